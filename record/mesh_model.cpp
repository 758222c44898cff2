/*
 * Chooses which mesh supplies the winding the analysis reads: the metric mesh or the analysis
 * mesh.
 */
#include "record/mesh_model.h"

#include "meshcore/mesh_comparison.h"

namespace vantrel {

const IndexedMesh& analysisWinding(const MeshModel& model) {
    const MeshRepairState& state = model.repairState;
    // The metric mesh is used only if it has a nonzero serial and matches the accepted mesh.
    if (model.analysisUsesAcceptedMesh && state.metricIdentity.serial != 0 &&
        sameVertices(state.acceptedMesh.vertices, state.metricMesh.vertices) &&
        sameFaceTriples(state.acceptedMesh.faces, state.metricMesh.faces)) {
        return state.metricMesh;
    }
    return analysisMesh(model);
}

}  // namespace vantrel
