#pragma once

#include <functional>
#include <vector>

#include "analysis/session/analysis_session.h"

namespace vantrel {

// Computes one stage of a prepared session at most once per prepare that
// kept or reset it, building the face BVH the first time stage innerCorners,
// thicknessGap or volumes needs it, and the face records again when they were
// released. A later call returns the recorded outcome without computing. A
// failure whose message tells of a degenerate or collapsed input makes the
// stage unavailable, any other failed; an exception fails it with reason
// exception. A stage still pending when the session has handed its mesh over
// fails with reason notPrepared. Nothing throws out of it.
AnalysisResult runStage(AnalysisSession& session, AnalysisStage stage);

// Whether a stage reads the session's face records, or its face BVH.
bool stageReadsFaceRecords(AnalysisStage stage);
bool stageReadsFaceBvh(AnalysisStage stage);

// Frees the face records or the face BVH of a session, for a caller whose
// remaining stages do not read them; a stage that reads them builds them
// again first, so every outcome stays the same.
void releaseFaceRecords(AnalysisSession& session);
void releaseFaceBvh(AnalysisSession& session);

// The computation of one stage: it writes the stage's result into the state's
// results block and answers with its outcome.
using StageSlot = std::function<AnalysisResult(AnalysisSessionState& state)>;

// runStage with `slot` in place of the stage's own computation; the
// bookkeeping around it (cache, run count, BVH, timing, status, exception
// boundary) is the same. Lets a test stand in a computation that fails or
// throws in a chosen way.
AnalysisResult runStageWithSlot(AnalysisSession& session, AnalysisStage stage,
                                const StageSlot& slot);

// The box of `vertices` in the frame whose rows are `axes`: per axis the least
// and greatest projection. False without a vertex, with a non-finite axis
// element, or when a bound is not finite.
bool frameBounds(const std::vector<Vec3>& vertices, const Mat3& axes, Vec3& min, Vec3& max);

}  // namespace vantrel
