/*
 * Validates a mesh and an options record, then installs them in the session, reusing cached work
 * wherever digests show nothing it depends on changed. prepare runs the cheap size, finiteness and
 * index checks first, then hands off to prepareValidated, which copies the mesh only when its
 * digest changed. It recomputes face metrics, face records and vertex bounds when the mesh or the
 * common options changed, and resets each stage that is stale or disabled. Every failure,
 * including a thrown exception, goes through a full session reset with a stored message.
 */
#include "analysis/session/session_prepare.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>

#include "analysis/faces/face_metrics.h"
#include "analysis/faces/face_records.h"
#include "analysis/option_digests.h"
#include "analysis/session/stage_reset.h"
#include "common/exception_message.h"
#include "common/monotonic_clock.h"
#include "meshcore/vec3_math.h"

namespace vantrel {
namespace {

// Limit applied separately to the vertex count and to the face count; either above 3000000 makes
// prepare fail with invalidInput.
constexpr std::size_t kMaxPrepareElements = 3000000;

// Copying the text can throw; the message is then left empty instead, so no failure path lets an
// exception out.
void setLastError(AnalysisSessionState& state, const std::string& text) {
    try {
        state.lastError = text;
    } catch (...) {
        state.lastError.clear();
    }
}

// The message is written after the reset, so it is the one the session keeps; the returned result
// carries that stored copy, which is empty if copying failed.
AnalysisResult failPrepare(AnalysisSessionState& state, PrepareStatus status,
                           const std::string& text) {
    resetSessionState(state, status);
    setLastError(state, text);
    return {false, state.lastError};
}

// One NaN or infinite coordinate rejects the whole mesh. An empty list passes, but prepare has
// already refused empty input.
bool verticesFinite(const std::vector<Vec3>& vertices) {
    for (const Vec3& v : vertices) {
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) {
            return false;
        }
    }
    return true;
}

bool faceIndicesInRange(const std::vector<Face>& faces, std::size_t vertexCount) {
    for (const Face& f : faces) {
        // With 4 vertices the valid indices are 0 to 3, so any face holding index 4 fails.
        if (f[0] >= vertexCount || f[1] >= vertexCount || f[2] >= vertexCount) {
            return false;
        }
    }
    return true;
}

bool stageEnabled(const AnalysisOptions& options, std::uint32_t stage) {
    // Entry order must follow AnalysisStage's numbering, since `stage` indexes it directly;
    // callers pass only indices below kAnalysisStageCount.
    const std::array<std::uint8_t, kAnalysisStageCount> switches = {
        options.topologyEnabled, options.innerCornersEnabled, options.sharpEdgesEnabled,
        options.thicknessGapEnabled, options.volumesEnabled};
    return switches[stage] != 0;
}

// The face metrics' records as buildSessionFaceRecords makes them. The metrics
// scaled a flipped normal by -1, which is its negation except perhaps for a
// NaN component, whose sign a product need not flip; such a face's record is
// made again and negated as the session negates it.
void adoptMetricFaceRecords(SessionResults& r) {
    if (!r.faceMetrics.orientationFlipped) {
        return;
    }
    for (std::size_t i = 0; i < r.faceRecords.size(); ++i) {
        FaceRecord& rec = r.faceRecords[i];
        // Only records with a NaN normal component are rebuilt; every other record from the
        // metrics is kept as it is.
        if (!std::isnan(rec.normal.x) && !std::isnan(rec.normal.y) && !std::isnan(rec.normal.z)) {
            continue;
        }
        std::vector<FaceRecord> made;
        // Record i belongs to face i, so rebuilding just that one face reproduces what
        // buildSessionFaceRecords would give for it.
        buildFaceRecords(r.mesh.vertices, {r.mesh.faces[i]}, made);
        rec = made[0];
        rec.normal = {-rec.normal.x, -rec.normal.y, -rec.normal.z};
    }
}

// Face metrics, face records and vertex bounds of the session mesh; false
// after failPrepare.
bool computeFaceGeometry(AnalysisSessionState& state, AnalysisResult& failure) {
    SessionResults& r = state.results;
    // Records are cleared and the built flag dropped first, so a failed computation never leaves
    // old records marked as built.
    r.faceRecords.clear();
    state.faceRecordsBuilt = 0;
    // The per-face axis codes are always wanted by the session's readers.
    FaceMetricOptions metricOptions = state.options;
    // Only this copy is changed; the options stored in the session keep the caller's value.
    metricOptions.computeFaceAxisCodes = 1;
    r.faceMetrics = FaceMetrics{};
    const std::int64_t start = monotonicNowNs();
    const AnalysisResult step = computeFaceMetrics(r.mesh.vertices, r.mesh.faces, metricOptions,
                                                   r.faceMetrics, r.faceRecords);
    r.msFaceMetrics = msSince(start);
    if (!step.ok) {
        r.faceRecords.clear();
        // A face-metric failure resets the whole session, not just the face data.
        failure = failPrepare(state, PrepareStatus::faceMetricFailure, step.message);
        return false;
    }
    // Adoption runs before the flag is set, so records flagged as built always match what
    // buildSessionFaceRecords makes.
    adoptMetricFaceRecords(r);
    state.faceRecordsBuilt = 1;
    return true;
}

void computeVertexBounds(SessionResults& r) {
    strictVertexBounds(r.mesh.vertices, r.vertexMin, r.vertexMax);
}

AnalysisResult prepareValidated(AnalysisSessionState& state, const std::vector<Vec3>& vertices,
                                const std::vector<Face>& faces, const AnalysisOptions& options) {
    const std::uint64_t geometryDigest = meshDigest(vertices, faces);
    const std::uint64_t commonDigest = commonOptionsDigest(kFnvStart, options);
    std::array<std::uint64_t, kAnalysisStageCount> stageDigests{};
    for (std::uint32_t i = 0; i < kAnalysisStageCount; ++i) {
        stageDigests[i] = stageOptionsDigest(static_cast<AnalysisStage>(i), options);
    }
    // Never prepared, mesh handed over, or a different digest: any one of these counts as a new
    // mesh.
    const bool geometryChanged =
        state.prepared == 0 || state.meshHandedOver != 0 || geometryDigest != state.geometryDigest;
    // Example: the same mesh with only a stage option changed keeps the face geometry, and below
    // only that stage's digest differs, so only that stage is reset.
    const bool faceGeometryKept = !geometryChanged && commonDigest == state.commonOptionsDigest;

    if (!faceGeometryKept) {
        if (geometryChanged) {
            // The face BVH points into the mesh, so both go together.
            state.results = SessionResults{};
            state.results.mesh.vertices = vertices;
            state.results.mesh.faces = faces;
            state.bvhBuilt = 0;
            state.meshHandedOver = 0;
        }
        // The face metrics read the common options, so they are recomputed
        // whenever those change, even on the same mesh.
        state.options = options;
        AnalysisResult failure;
        if (!computeFaceGeometry(state, failure)) {
            return failure;
        }
        computeVertexBounds(state.results);
    }

    // Needed again on the kept path, and before the loop, because resetStage reads the switches
    // from state.options.
    state.options = options;
    for (std::uint32_t i = 0; i < kAnalysisStageCount; ++i) {
        const auto stage = static_cast<AnalysisStage>(i);
        SessionStage& entry = state.stages[i];
        const bool stale = geometryChanged || entry.status == StageStatus::failed ||
                           entry.status == StageStatus::unavailable ||
                           entry.optionsDigest != stageDigests[i];
        // A disabled stage is reset even when its digest matches, which turns it into skipped with
        // reason disabled.
        if (stale || !stageEnabled(options, i)) {
            resetStage(state, stage);
        }
        // Stored for reset and kept stages alike, so the next prepare compares against these
        // options.
        entry.optionsDigest = stageDigests[i];
    }

    state.geometryDigest = geometryDigest;
    state.commonOptionsDigest = commonDigest;
    state.optionsDigest = combineStageDigests(options);
    state.prepareStatus = PrepareStatus::ok;
    state.lastError.clear();
    state.prepared = 1;
    // Advances once per successful prepare, whether or not anything was recomputed.
    state.prepareGeneration += 1;
    return {true, {}};
}

}  // namespace

AnalysisResult buildSessionFaceRecords(AnalysisSessionState& state) {
    SessionResults& r = state.results;
    // Cleared first; on failure it stays 0, so a later stage that needs the records builds them
    // again.
    state.faceRecordsBuilt = 0;
    AnalysisResult step = buildFaceRecords(r.mesh.vertices, r.mesh.faces, r.faceRecords);
    if (!step.ok) {
        return step;
    }
    if (r.faceMetrics.orientationFlipped) {
        // Negated the same way adoptMetricFaceRecords negates its rebuilt records, so both routes
        // give the same normals.
        for (FaceRecord& rec : r.faceRecords) {
            rec.normal = {-rec.normal.x, -rec.normal.y, -rec.normal.z};
        }
    }
    state.faceRecordsBuilt = 1;
    return step;
}

AnalysisResult prepare(AnalysisSession& session, const std::vector<Vec3>& vertices,
                       const std::vector<Face>& faces, const AnalysisOptions& options) {
    AnalysisSessionState& state = *session.state();
    // Emptiness, size limits and option validation come before the per-element scans, which cost a
    // pass over the input.
    if (vertices.empty() || faces.empty() || vertices.size() > kMaxPrepareElements ||
        faces.size() > kMaxPrepareElements || !validateAnalysisOptions(options)) {
        return failPrepare(state, PrepareStatus::invalidInput, "invalid prepare input or options");
    }
    if (!verticesFinite(vertices)) {
        return failPrepare(state, PrepareStatus::invalidInput, "non-finite point");
    }
    if (!faceIndicesInRange(faces, vertices.size())) {
        return failPrepare(state, PrepareStatus::invalidInput, "face index out of range");
    }
    try {
        return prepareValidated(state, vertices, faces, options);
    } catch (...) {
        const std::string message = currentExceptionMessage("prepare exception: unknown");
        resetSessionState(state, PrepareStatus::exception);
        setLastError(state, message);
        return {false, state.lastError};
    }
}

}  // namespace vantrel
