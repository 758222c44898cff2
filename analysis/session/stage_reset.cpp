/*
 * Returns analysis stages to their not-yet-run state. resetStage chooses pending or skipped from
 * the switches in the session's stored options, while clearStage takes the status and reason from
 * its caller; both clear the stage's result fields through clearStageResult. Clearing thicknessGap
 * also calls undoNarrowSlotRefinements, because the narrow-slot pass writes into the shared face
 * metrics rather than into the stage's own result.
 */
#include "analysis/session/stage_reset.h"

#include <cstdint>

#include "analysis/faces/diameter_bins.h"
#include "analysis/stages/stage_inner_corners.h"

namespace vantrel {
namespace {

// The switch covers every stage; any other value counts as disabled, so resetStage would mark it
// skipped.
bool stageEnabled(const AnalysisOptions& options, AnalysisStage stage) {
    switch (stage) {
        case AnalysisStage::topology:
            return options.topologyEnabled != 0;
        case AnalysisStage::innerCorners:
            return options.innerCornersEnabled != 0;
        case AnalysisStage::sharpEdges:
            return options.sharpEdgesEnabled != 0;
        case AnalysisStage::thicknessGap:
            return options.thicknessGapEnabled != 0;
        case AnalysisStage::volumes:
            return options.volumesEnabled != 0;
    }
    return false;
}

void clearStageResult(SessionResults& results, AnalysisStage stage) {
    switch (stage) {
        case AnalysisStage::topology:
            results.topology = TopologyResult{};
            results.topologyOk = 0;
            results.msTopology = 0.0;
            break;
        case AnalysisStage::innerCorners:
            results.innerCorners = InnerCornersResult{};
            results.msInnerCorners = 0.0;
            break;
        case AnalysisStage::sharpEdges:
            results.sharpEdges = SharpEdgesResult{};
            results.msSharpEdges = 0.0;
            break;
        case AnalysisStage::thicknessGap:
            results.thicknessGap = ThicknessGapResult{};
            results.thicknessGapOk = 0;
            results.thicknessGapMessage.clear();
            results.msThicknessGap = 0.0;
            // The slot pass run after the gap computation changed the face metrics, which other
            // stages read too, so clearing this stage must take those changes back.
            undoNarrowSlotRefinements(results.faceMetrics);
            break;
        case AnalysisStage::volumes:
            results.directionalVolumes = DirectionalVolumes{};
            results.volumesOk = 0;
            results.volumesMessage.clear();
            results.msVolumes = 0.0;
            break;
    }
}

}  // namespace

void resetStage(AnalysisSessionState& state, AnalysisStage stage) {
    SessionStage& entry = state.stages[static_cast<std::uint32_t>(stage)];
    // Reads the options already in the session, so a caller installing new options must store them
    // before resetting.
    if (stageEnabled(state.options, stage)) {
        entry.status = StageStatus::pending;
        entry.reason = StageReason::none;
        entry.message.clear();
    } else {
        entry.status = StageStatus::skipped;
        entry.reason = StageReason::disabled;
        entry.message = "stage disabled";
    }
    clearStageResult(state.results, stage);
}

void clearStage(AnalysisSessionState& state, AnalysisStage stage, StageStatus status,
                StageReason reason) {
    clearStageResult(state.results, stage);
    SessionStage& entry = state.stages[static_cast<std::uint32_t>(stage)];
    entry.status = status;
    entry.reason = reason;
    entry.message.clear();
}

void undoNarrowSlotRefinements(FaceMetrics& metrics) {
    bool restored = false;
    for (AxialFilletRecord& rec : metrics.axialFillets) {
        // Only records the slot pass excluded are restored; each flag is cleared as it is
        // restored, so a second call adds no length twice.
        if (rec.excludedBySlot == 0) {
            continue;
        }
        rec.excludedBySlot = 0;
        restored = true;
        // A record whose bin is out of range adds to no per-diameter total but still counts toward
        // the deep totals below.
        if (rec.bin < kDiameterBinCount) {
            metrics.axialCornerLenDia[rec.bin] += rec.length;
        }
        if (rec.deep != 0) {
            metrics.axialCornerDeepLen += rec.length;
            metrics.axialFilletDeepCount += 1;
        }
    }
    if (restored) {
        const auto recordCount = static_cast<std::int64_t>(metrics.axialFillets.size());
        for (AxialSegment& seg : metrics.axialSegments) {
            // Only segments holding the bin value -3 with a fillet index inside the record list
            // take back their fillet's bin.
            if (seg.bin == -3 && seg.filletIndex >= 0 && seg.filletIndex < recordCount) {
                seg.bin = static_cast<std::int32_t>(metrics.axialFillets[seg.filletIndex].bin);
            }
        }
        // With every record restored, this ranges over every reachable fillet.
        recomputeAxialFilletMaxDepth(metrics);
    }
    // Cleared whether or not anything was restored, so afterwards the metrics never hold a slot
    // result.
    metrics.slotWallAreaDia = {};
    metrics.slotMaxDepthDia = {};
    metrics.slotExplainedFilletCount = 0;
    metrics.slotUnexplainedWallArea = 0.0;
    metrics.slotsComputed = 0;
    metrics.slotFaces.clear();
}

}  // namespace vantrel
