#pragma once

// Run records for the artifact tests and benchmarks, built as the run leaves them.
#include <memory>

#include "driver/run_steps.h"
#include "record/mesh_model.h"

namespace vantrel::test {

// A loaded run of `source` through the run's repair and analysis, or the
// stand-ins `steps` names.
std::unique_ptr<MeshModel> analysedRun(const IndexedMesh& source,
                                       ToolKind toolKind = ToolKind::analyse,
                                       const RunSteps& steps = RunSteps{});

// Makes `model` a loaded run whose repair accepted `mesh` as it is: the source,
// accepted and metric meshes alike (identities {1, 1}, {1, 2} and {1, 3}), and
// the accepted mesh analysed. Nothing else is computed.
void acceptAsIs(MeshModel& model, const IndexedMesh& mesh);

}  // namespace vantrel::test
