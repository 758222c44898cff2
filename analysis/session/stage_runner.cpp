/*
 * Runs one analysis stage on a prepared session and records its outcome. runStageSlot checks the
 * stage index, the prepared flag, a cached non-pending outcome and a handed-over mesh. It then
 * builds the face records and face BVH on demand, runs the stage's own computation or a supplied
 * slot, and stores success or failure in the stage entry. A shared edge map is built by
 * innerCorners only when sharpEdges is enabled and still pending; it survives an innerCorners run
 * and is freed after every other stage, so sharpEdges reuses it and then releases it.
 */
#include "analysis/session/stage_runner.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "analysis/faces/face_bvh.h"
#include "analysis/session/session_prepare.h"
#include "analysis/session/stage_reset.h"
#include "analysis/stages/narrow_slots.h"
#include "analysis/stages/stage_inner_corners.h"
#include "analysis/stages/stage_sharp_edges.h"
#include "analysis/stages/stage_thickness_gap.h"
#include "analysis/stages/stage_volumes.h"
#include "common/exception_message.h"
#include "common/monotonic_clock.h"
#include "meshcore/geometry/topology.h"

namespace vantrel {
namespace {

// Fixed budget handed to computeTopology on every run.
constexpr std::uint32_t kTopologyComponentBudget = 256;
constexpr double kRunnerInf = std::numeric_limits<double>::infinity();

void releaseStageEdgeMap(SessionResults& r) {
    // Assigning a fresh map releases the old map's storage instead of just emptying it.
    r.stageEdgeMap = EdgeMap{};
    r.stageEdgeMapBuilt = 0;
}

RayClearPredicate clearRayPredicate(const FaceBvh& bvh) {
    // Captures the BVH by reference, so the predicate is valid only while the session's BVH stays
    // in place; each stage uses it only during its own call.
    return [&bvh](const Vec3& origin, const Vec3& direction) {
        return rayIsClear(bvh, origin, direction);
    };
}

AnalysisResult runTopology(AnalysisSessionState& state) {
    SessionResults& r = state.results;
    const std::int64_t start = monotonicNowNs();
    AnalysisResult result = computeTopology(r.mesh.vertices, r.mesh.faces, r.faceRecords,
                                            r.topology, kTopologyComponentBudget);
    r.msTopology = msSince(start);
    r.topologyOk = result.ok ? 1 : 0;
    return result;
}

AnalysisResult runInnerCorners(AnalysisSessionState& state) {
    SessionResults& r = state.results;
    const InnerCornerOptions& options = state.options;
    const RayClearPredicate isClear = clearRayPredicate(r.faceBvh);
    const Mat3& axes = r.faceMetrics.axes;
    const std::int64_t start = monotonicNowNs();
    // The sharp-edge stage, still to run, walks the same edges right after these stages.
    const SessionStage& sharp = state.stages[static_cast<std::uint32_t>(AnalysisStage::sharpEdges)];
    // Built only when the map will be reused; if building fails the flag stays 0 and both stages
    // get a null map.
    if (state.options.sharpEdgesEnabled != 0 && sharp.status == StageStatus::pending &&
        r.stageEdgeMapBuilt == 0) {
        r.stageEdgeMapBuilt = buildEdgeMap(r.mesh.faces, r.stageEdgeMap) ? 1 : 0;
    }
    AnalysisResult result =
        findInnerCornerEdges(r.mesh.vertices, r.mesh.faces, r.faceRecords, axes, options, isClear,
                             r.stageEdgeMapBuilt != 0 ? &r.stageEdgeMap : nullptr, r.innerCorners);
    if (result.ok) {
        // The tool-access checks run only after corner finding succeeds, and they write into the
        // face metrics, which resetting this stage does not undo.
        result = checkCornerToolAccess(r.mesh.vertices, r.faceRecords, axes, options, isClear,
                                       r.faceMetrics);
    }
    if (result.ok) {
        result = checkFilletToolAccess(r.faceRecords, axes, options, isClear, r.faceMetrics);
    }
    r.msInnerCorners = msSince(start);
    return result;
}

AnalysisResult runSharpEdges(AnalysisSessionState& state) {
    SessionResults& r = state.results;
    const std::int64_t start = monotonicNowNs();
    AnalysisResult result =
        findSharpEdges(r.mesh.vertices, r.mesh.faces, r.faceRecords, state.options,
                       r.stageEdgeMapBuilt != 0 ? &r.stageEdgeMap : nullptr, r.sharpEdges);
    r.msSharpEdges = msSince(start);
    return result;
}

AnalysisResult runThicknessGap(AnalysisSessionState& state) {
    SessionResults& r = state.results;
    const AnalysisOptions& options = state.options;
    const double largestExtent =
        std::max({r.vertexMax.x - r.vertexMin.x, r.vertexMax.y - r.vertexMin.y,
                  r.vertexMax.z - r.vertexMin.z});
    double alignedArea = 0.0;
    for (double area : r.faceMetrics.axisFaceArea) {
        alignedArea += area;
    }
    const double totalArea = r.faceMetrics.totalArea;
    // Example: aligned faces summing 40 out of a total area of 100 give 0.4; a mesh with zero
    // total area gives 0 rather than dividing by zero.
    const double axisAlignedRatio = totalArea > 0.0 ? alignedArea / totalArea : 0.0;

    const std::int64_t start = monotonicNowNs();
    AnalysisResult result = calThicknessAndGap(
        r.faceBvh, r.mesh.vertices, r.mesh.faces, r.faceRecords, r.faceMetrics.curvedFaceFlags,
        options, r.thicknessGap, largestExtent, axisAlignedRatio);
    r.msThicknessGap = msSince(start);
    r.thicknessGapOk = result.ok ? 1 : 0;
    if (!result.ok) {
        r.thicknessGapMessage = result.message;
        return result;
    }
    // Slots are read from the gaps of every face; a sampled run leaves most
    // faces without one and would report slots that are not there.
    const std::size_t faceCount = r.mesh.faces.size();
    const bool everyFace =
        r.thicknessGap.thickness.size() == faceCount && r.thicknessGap.gap.size() == faceCount;
    // A limit of 0 means no sampling. With 1000 faces a limit of 500 samples, so the slot pass
    // below is skipped.
    const bool unsampled =
        options.scalarMaxSampledFaces == 0 || options.scalarMaxSampledFaces >= faceCount;
    if (everyFace && unsampled) {
        // Fixed slot settings, except the end-facing angle, which comes from the options.
        const NarrowSlotOptions slotOptions{10.0, options.cornerEndFacingDeg, 0.45, 0.5};
        // The slot pass refines the face metrics; its own outcome is not the stage's.
        calNarrowSlots(r.mesh.vertices, r.mesh.faces, r.faceRecords, r.thicknessGap.gap,
                       r.thicknessGap.gapValid, clearRayPredicate(r.faceBvh), slotOptions,
                       r.faceMetrics);
    }
    return result;
}

AnalysisResult runVolumes(AnalysisSessionState& state) {
    SessionResults& r = state.results;
    const std::int64_t start = monotonicNowNs();
    Vec3 min;
    Vec3 max;
    AnalysisResult result;
    // A failed frame box becomes a stage failure; its message has neither trigger word, so the
    // stage ends failed rather than unavailable.
    if (!frameBounds(r.mesh.vertices, r.faceMetrics.axes, min, max)) {
        result = {false, "face frame bounds unavailable"};
    } else {
        result = computeVolumes(r.faceBvh, r.mesh.vertices, r.mesh.faces, r.faceMetrics.axes, min,
                                max, state.options, r.directionalVolumes);
    }
    r.msVolumes = msSince(start);
    r.volumesOk = result.ok ? 1 : 0;
    if (!result.ok) {
        r.volumesMessage = result.message;
    }
    return result;
}

AnalysisResult runOwnSlot(AnalysisSessionState& state, AnalysisStage stage) {
    switch (stage) {
        case AnalysisStage::topology:
            return runTopology(state);
        case AnalysisStage::innerCorners:
            return runInnerCorners(state);
        case AnalysisStage::sharpEdges:
            return runSharpEdges(state);
        case AnalysisStage::thicknessGap:
            return runThicknessGap(state);
        case AnalysisStage::volumes:
            return runVolumes(state);
    }
    // Reached only for a value outside the enumerated stages.
    return {false, "invalid stage"};
}

void setStageMessage(AnalysisSessionState& state, AnalysisStage stage, const std::string& text) {
    SessionStage& entry = state.stages[static_cast<std::uint32_t>(stage)];
    std::string* copy = nullptr;
    // These two stages keep a second copy of their message in the results block, and both copies
    // are written together.
    if (stage == AnalysisStage::thicknessGap) {
        copy = &state.results.thicknessGapMessage;
    } else if (stage == AnalysisStage::volumes) {
        copy = &state.results.volumesMessage;
    }
    try {
        entry.message = text;
        if (copy != nullptr) {
            *copy = text;
        }
    } catch (...) {
        // If either copy throws, both are emptied, so the two never disagree.
        entry.message.clear();
        if (copy != nullptr) {
            copy->clear();
        }
    }
}

bool tellsOfDegenerateInput(std::string_view message) {
    // Plain substring match: a message such as "collapsed axis" makes the stage unavailable, and
    // prepare then treats it as stale.
    return message.find("degenerate") != std::string_view::npos ||
           message.find("collapsed") != std::string_view::npos;
}

AnalysisResult recordStageResult(AnalysisSessionState& state, AnalysisStage stage,
                                 AnalysisResult result) {
    SessionStage& entry = state.stages[static_cast<std::uint32_t>(stage)];
    if (result.ok) {
        entry.status = StageStatus::success;
        entry.reason = StageReason::none;
        entry.message.clear();
        return {true, {}};
    }
    const StageStatus status =
        tellsOfDegenerateInput(result.message) ? StageStatus::unavailable : StageStatus::failed;
    // clearStage empties the message fields, so the message is written only after it.
    clearStage(state, stage, status, StageReason::computationFailure);
    setStageMessage(state, stage, result.message);
    return {false, std::move(result.message)};
}

AnalysisResult runStageSlot(AnalysisSession& session, AnalysisStage stage, const StageSlot* slot) {
    const auto index = static_cast<std::uint32_t>(stage);
    if (index >= kAnalysisStageCount) {
        return {false, "invalid stage"};
    }
    AnalysisSessionState& state = *session.state();
    SessionStage& entry = state.stages[index];
    // Only the reason and message change; the status stays as it was.
    if (state.prepared == 0) {
        entry.reason = StageReason::notPrepared;
        entry.message = "prepare() first";
        return {false, entry.message};
    }
    if (entry.status != StageStatus::pending) {
        // A cached outcome is returned without running: success gives true, while failed,
        // unavailable or skipped give false with the stored message.
        return {entry.status == StageStatus::success, entry.message};
    }
    if (state.meshHandedOver != 0) {
        entry.reason = StageReason::notPrepared;
        entry.message = "the session mesh was handed over";
        return {false, entry.message};
    }
    try {
        // Counts every attempt that gets this far, failed ones included.
        entry.runCount += 1;
        SessionResults& r = state.results;
        if (stageReadsFaceRecords(stage) && state.faceRecordsBuilt == 0) {
            AnalysisResult built = buildSessionFaceRecords(state);
            if (!built.ok) {
                // A failure to build the records is recorded as this stage's own failure.
                return recordStageResult(state, stage, std::move(built));
            }
        }
        if (stageReadsFaceBvh(stage) && state.bvhBuilt == 0) {
            const std::int64_t start = monotonicNowNs();
            buildFaceBvh(r.faceBvh, r.mesh.vertices, r.mesh.faces);
            r.msBvh = msSince(start);
            state.bvhBuilt = 1;
            // Advances each time the BVH is rebuilt, including after releaseFaceBvh.
            state.bvhGeneration += 1;
        }
        AnalysisResult result = slot != nullptr ? (*slot)(state) : runOwnSlot(state, stage);
        // After innerCorners the map is kept for sharpEdges; after any other stage it is freed.
        if (stage != AnalysisStage::innerCorners) {
            releaseStageEdgeMap(r);
        }
        return recordStageResult(state, stage, std::move(result));
    } catch (...) {
        // The map is freed here too, so an exception never leaves it held.
        releaseStageEdgeMap(state.results);
        std::string message = currentExceptionMessage("unknown analysis exception");
        clearStage(state, stage, StageStatus::failed, StageReason::exception);
        setStageMessage(state, stage, message);
        return {false, std::move(message)};
    }
}

}  // namespace

bool stageReadsFaceRecords(AnalysisStage stage) {
    return stage == AnalysisStage::topology || stage == AnalysisStage::innerCorners ||
           stage == AnalysisStage::sharpEdges || stage == AnalysisStage::thicknessGap;
}

bool stageReadsFaceBvh(AnalysisStage stage) {
    return stage == AnalysisStage::innerCorners || stage == AnalysisStage::thicknessGap ||
           stage == AnalysisStage::volumes;
}

void releaseFaceRecords(AnalysisSession& session) {
    AnalysisSessionState& state = *session.state();
    // Assigning a new empty vector releases the storage, where clear would keep the capacity.
    state.results.faceRecords = std::vector<FaceRecord>();
    state.faceRecordsBuilt = 0;
}

void releaseFaceBvh(AnalysisSession& session) {
    AnalysisSessionState& state = *session.state();
    state.results.faceBvh = FaceBvh{};
    state.bvhBuilt = 0;
}

AnalysisResult runStage(AnalysisSession& session, AnalysisStage stage) {
    return runStageSlot(session, stage, nullptr);
}

AnalysisResult runStageWithSlot(AnalysisSession& session, AnalysisStage stage,
                                const StageSlot& slot) {
    return runStageSlot(session, stage, &slot);
}

bool frameBounds(const std::vector<Vec3>& vertices, const Mat3& axes, Vec3& min, Vec3& max) {
    if (vertices.empty()) {
        return false;
    }
    // A non-finite axis element fails the box before any vertex is read.
    for (const Vec3& a : {axes.x, axes.y, axes.z}) {
        if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(a.z)) {
            return false;
        }
    }
    // The projection order is part of the frame's bounds: z last, fused.
    const auto project = [](const Vec3& p, const Vec3& a) {
        return std::fma(p.z, a.z, std::fma(p.x, a.x, p.y * a.y));
    };
    // A projection that is not finite would be an infinite bound (or none, for
    // NaN), so it fails the box at once.
    Vec3 lo{kRunnerInf, kRunnerInf, kRunnerInf};
    Vec3 hi{-kRunnerInf, -kRunnerInf, -kRunnerInf};
    for (const Vec3& p : vertices) {
        const Vec3 q{project(p, axes.x), project(p, axes.y), project(p, axes.z)};
        if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) {
            return false;
        }
        lo = {std::min(lo.x, q.x), std::min(lo.y, q.y), std::min(lo.z, q.z)};
        hi = {std::max(hi.x, q.x), std::max(hi.y, q.y), std::max(hi.z, q.z)};
    }
    min = lo;
    max = hi;
    return true;
}

}  // namespace vantrel
