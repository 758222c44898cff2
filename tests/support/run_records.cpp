/*
 * Builds MeshModel run records: analysedRun installs a source mesh and runs runLoadedAnalysis on
 * it, while acceptAsIs writes the repair state's meshes and identities directly and computes
 * nothing.
 */
#include "tests/support/run_records.h"

#include "meshcore/input/mesh_repair_state.h"

namespace vantrel::test {

std::unique_ptr<MeshModel> analysedRun(const IndexedMesh& source, ToolKind toolKind,
                                       const RunSteps& steps) {
    auto model = std::make_unique<MeshModel>();
    model->toolKind = toolKind;
    model->loaded = true;
    installSourceMesh(model->repairState, source, MeshRepairStatus{});
    runLoadedAnalysis(*model, steps);
    return model;
}

void acceptAsIs(MeshModel& model, const IndexedMesh& mesh) {
    model.loaded = true;
    MeshRepairState& state = model.repairState;
    state.sourceMesh = mesh;
    state.acceptedMesh = mesh;
    state.metricMesh = mesh;
    state.sourceIdentity = {1, 1};
    state.acceptedIdentity = {1, 2};
    state.metricIdentity = {1, 3};
    model.analysisUsesAcceptedMesh = true;
}

}  // namespace vantrel::test
