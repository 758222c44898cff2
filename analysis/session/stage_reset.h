#pragma once

#include "analysis/faces/face_metrics.h"
#include "analysis/session/analysis_session.h"

namespace vantrel {

// Back to pending (switch set) or skipped with reason disabled and "stage
// disabled" (switch clear, read from the options in force), with the stage's
// result, flags, messages and timing cleared. Stage thicknessGap also takes
// back what the narrow-slot pass wrote into the face metrics; the tool-access
// refinements of stage innerCorners stay until the face metrics are
// recomputed.
void resetStage(AnalysisSessionState& state, AnalysisStage stage);

// Clears the stage's result as resetStage does, then sets `status` and
// `reason` and empties the stage's message.
void clearStage(AnalysisSessionState& state, AnalysisStage stage, StageStatus status,
                StageReason reason);

// Restores the fillet totals, segment bins and deepest-fillet values that the
// narrow-slot pass took back, and clears the slot fields.
void undoNarrowSlotRefinements(FaceMetrics& metrics);

}  // namespace vantrel
