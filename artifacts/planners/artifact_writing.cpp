#include "artifacts/planners/artifact_writing.h"

#include "artifacts/planners/analysis_artifact_planner.h"
#include "artifacts/planners/mesh_artifact_planner.h"
#include "artifacts/writers/artifact_budget.h"
#include "record/mesh_model.h"

namespace vantrel {

ArtifactSet writeArtifacts(const MeshModel& model, const OutputDir& filesDir) {
    ArtifactSet set;
    if (!model.loaded) {
        return set;
    }
    // One budget for every writer of the run, so that the staged files always
    // pass bundle verification.
    ArtifactBudget budget;
    writeMeshArtifacts(set, model, filesDir, budget);
    writeAnalysisArtifacts(set, model, filesDir, budget);
    set.files = listStagedFiles(filesDir, set.copies);
    checkComputedArtifacts(set, filesDir);
    return set;
}

}  // namespace vantrel
