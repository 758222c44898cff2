#include "record/manufacturing_parts.h"

namespace vantrel {
namespace {

std::optional<PartAbsence> partAbsence(const MeshModel& model, AnalysisStage stage,
                                       ManufacturingPartStatus part, const char* fallback) {
    if (part == ManufacturingPartStatus::computed) {
        return std::nullopt;
    }
    const StageResult& result = stageResultAt(model, stage);
    PartAbsence absence;
    switch (result.status) {
        case StageStatus::success:
            // The stage delivered, so the part itself says what went wrong.
            absence.status = part == ManufacturingPartStatus::failed ? "failed" : "unavailable";
            break;
        case StageStatus::failed:
            absence.status = "failed";
            break;
        case StageStatus::pending:
        case StageStatus::skipped:
            absence.status = "skipped";
            break;
        default:
            absence.status = "unavailable";
            break;
    }
    absence.reason = result.message.empty() ? std::string(fallback) : result.message;
    return absence;
}

}  // namespace

std::optional<PartAbsence> innerCornersAbsence(const MeshModel& model) {
    return partAbsence(model, AnalysisStage::innerCorners, model.manufacturing.innerCornerStatus,
                       "inner_corners_stage_unavailable");
}

std::optional<PartAbsence> sharpEdgesAbsence(const MeshModel& model) {
    // The manufacturing metrics trace the sharp edges themselves, so stage sharpEdges only
    // explains a pass of theirs that did not run.
    return partAbsence(model, AnalysisStage::sharpEdges, model.manufacturing.sharpEdgesStatus,
                       "sharp_edges_unavailable");
}

}  // namespace vantrel
