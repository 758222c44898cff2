/*
 * Decides how a stage that walks mesh edges starts: it either ends the stage with a result, or
 * returns the caller's prebuilt edge map or one built into `own`.
 */
#include "analysis/stages/edge_stage_opening.h"

namespace vantrel {

const EdgeMap* openEdgeStage(const std::vector<Face>& faces,
                             const std::vector<FaceRecord>& faceRecords, const EdgeMap* built,
                             EdgeMap& own, AnalysisResult& result) {
    // Checked first, so a mesh without faces succeeds whatever the records hold.
    if (faces.empty()) {
        result = makeResult(true, "");
        return nullptr;
    }
    if (faceRecords.size() != faces.size()) {
        result = makeResult(false, "triangles/faces size mismatch");
        return nullptr;
    }
    if (built != nullptr) {
        return built;
    }
    if (!buildEdgeMap(faces, own)) {
        result = makeResult(false, "vertex index exceeds 32-bit range");
        return nullptr;
    }
    return &own;
}

}  // namespace vantrel
