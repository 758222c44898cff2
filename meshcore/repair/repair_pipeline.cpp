#include "meshcore/repair/repair_pipeline.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/exception_message.h"
#include "common/monotonic_clock.h"
#include "meshcore/repair/containment_final_gate.h"
#include "meshcore/repair/containment_seam_caps.h"
#include "meshcore/repair/production_cleanup.h"
#include "meshcore/resolver/vertex_fan_split.h"
#include "meshcore/step_trace.h"

namespace vantrel {
namespace {

constexpr const char* kResolverRejected = "resolver candidate rejected";
constexpr const char* kGateNotIntegrated = "additional final gate is not integrated";
constexpr const char* kIdentityChanged = "mesh identity changed before candidate commit";
constexpr const char* kSourceChanged = "source identity changed before candidate commit";

RepairResult reject(RepairResult& result, std::string message) {
    result.outcome = RepairOutcome::rejected;
    result.message = std::move(message);
    return std::move(result);
}

bool identitiesUnchanged(const RepairPipelineContext& context) {
    return context.state.sourceIdentity == context.sourceAtStart &&
           context.state.acceptedIdentity == context.acceptedAtStart;
}

MeshCheckResult cleanInto(IndexedMesh& mesh, RepairResult& result) {
    return cleanProductionMesh(mesh, result.productionOpposingDuplicateFacesDropped,
                               result.productionDegenerateFacesDropped,
                               result.productionDegenerateSeamsSplit,
                               result.productionOrphanVerticesRemoved);
}

// Every change the cleanup makes moves one of its counters.
std::array<std::uint64_t, 4> cleanupCounters(const RepairResult& result) {
    return {result.productionOpposingDuplicateFacesDropped, result.productionDegenerateFacesDropped,
            result.productionDegenerateSeamsSplit, result.productionOrphanVerticesRemoved};
}

// The 32-bit form of the faces, as toIndexedMesh32 gives them; false when an
// index or the vertex count does not fit. The vertices are the caller's.
bool narrowFaces(const IndexedMesh& mesh, IndexedMesh32& out) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    if (mesh.vertices.size() > kMax) {
        return false;
    }
    noteMeshCopy(mesh.faces.size() * sizeof(Triangle32));
    out.triangles.clear();
    out.triangles.reserve(mesh.faces.size());
    for (const Face& f : mesh.faces) {
        if (f[0] > kMax || f[1] > kMax || f[2] > kMax) {
            return false;
        }
        out.triangles.push_back({static_cast<std::uint32_t>(f[0]), static_cast<std::uint32_t>(f[1]),
                                 static_cast<std::uint32_t>(f[2])});
    }
    return true;
}

// Keeps the first face of every vertex set, in order; true when any went.
bool dropRepeatedFaces(IndexedMesh& mesh) {
    std::set<Face> seen;
    std::vector<Face> kept;
    kept.reserve(mesh.faces.size());
    for (const Face& face : mesh.faces) {
        Face key = face;
        std::sort(key.begin(), key.end());
        if (seen.insert(key).second) {
            kept.push_back(face);
        }
    }
    const bool dropped = kept.size() != mesh.faces.size();
    mesh.faces = std::move(kept);
    return dropped;
}

// Empty when the candidate passes; the rejection message otherwise.
std::optional<std::string> askAdditionalGate(const RepairPipelineContext& context,
                                             const IndexedMesh& candidate,
                                             std::string* gateMessage) {
    const AdditionalGateVerdict verdict = context.options.additionalFinalGate(candidate);
    if (gateMessage != nullptr) {
        *gateMessage = verdict.message;
    }
    if (verdict.verdict == 1) {
        return std::nullopt;
    }
    return verdict.verdict == 0 ? std::string(kGateNotIntegrated) : verdict.message;
}

std::uint64_t meshBytes(const IndexedMesh& mesh) {
    return mesh.vertices.size() * sizeof(Vec3) + mesh.faces.size() * sizeof(Face);
}

// What the phases of one repair share besides the context.
struct PipelineRun {
    RepairPipelineContext& context;
    IndexedMesh candidate{};
    bool cleanupChanged = false;
    bool weldAdopted = false;
    bool resolverFailed = false;
    bool meshReplaced = false;
    bool facesDeduplicated = false;
};

// The containment gate's verdict on the candidate, with what a commit needs.
struct GateRun {
    MeshCheckResult gate{};
    IndexedMesh oriented{};
    std::optional<GateContainmentScan> scan{};
};

// A copy of the source, cleaned; empty, or why it was rejected.
std::optional<std::string> cleanSourceCopy(PipelineRun& run) {
    RepairResult& result = run.context.result;
    {
        const StepTimer step("copySource");
        const IndexedMesh& source = run.context.state.sourceMesh;
        noteMeshCopy(meshBytes(source));
        run.candidate = source;
    }
    const StepTimer step("cleanup");
    const std::array<std::uint64_t, 4> before = cleanupCounters(result);
    if (const MeshCheckResult cleaned = cleanInto(run.candidate, result); !cleaned.ok) {
        return cleaned.message;
    }
    run.cleanupChanged = cleanupCounters(result) != before;
    return std::nullopt;
}

// Runs the resolver on the candidate and takes its mesh, or its weld's, where
// either changed it; empty, or why the candidate was rejected.
std::optional<std::string> resolveCandidate(PipelineRun& run) {
    RepairResult& result = run.context.result;
    IndexedMesh& candidate = run.candidate;
    // The resolver works on a 32-bit form; the vertices move there and back,
    // since the resolver changes the mesh only when a rung repaired it.
    IndexedMesh32 narrow;
    {
        const StepTimer step("to32");
        if (!narrowFaces(candidate, narrow)) {
            return "source mesh index conversion rejected";
        }
        narrow.vertices = std::move(candidate.vertices);
    }

    IndexedMesh32 welded;
    bool weldChanged = false;
    {
        const StepTimer step("resolver");
        const std::int64_t resolveStart = monotonicNowNs();
        result.resolver =
            resolveNonManifold(narrow, run.context.options.resolver, {}, &welded, &weldChanged);
        result.loadModelResolveNonManifoldMs = msSince(resolveStart);
    }

    // The resolver leaves the mesh alone when its weld alone closes it, but the
    // unwelded mesh may still hold the fault the weld removed (a repeated face,
    // a crack that only rounding closes): then the welded copy goes on. The
    // weld keeps vertex and triangle order, so it changed the mesh exactly
    // when it changed a count.
    run.weldAdopted = result.resolver.action == ResolverAction::unchanged && weldChanged;
    run.resolverFailed = result.resolver.action == ResolverAction::failed;
    run.meshReplaced = run.weldAdopted || result.resolver.action == ResolverAction::repaired;
    if (run.weldAdopted) {
        // The evidence then shows the weld like an adopted rung: faces and vertices went.
        result.resolver.action = ResolverAction::repaired;
        result.resolver.rung = kWeldRungName;
        result.resolver.verticesAfter = welded.vertices.size();
        result.resolver.trianglesAfter = welded.triangles.size();
    }
    if (run.meshReplaced) {
        const StepTimer step("from32");
        candidate = fromIndexedMesh32(run.weldAdopted ? std::move(welded) : std::move(narrow));
    } else {
        candidate.vertices = std::move(narrow.vertices);
    }
    return std::nullopt;
}

// After a failed resolver, the best-effort mesh is the cleaned source without
// repeated faces; after a change, the cleanup runs again. Empty, or why the
// candidate was rejected.
std::optional<std::string> settleCandidate(PipelineRun& run) {
    if (run.resolverFailed) {
        if (!run.context.options.allowBestEffort) {
            return std::string(kResolverRejected);
        }
        // The resolver's partial work is discarded: the best-effort mesh is the
        // cleaned source.
        const StepTimer step("dropRepeatedFaces");
        run.facesDeduplicated = dropRepeatedFaces(run.candidate);
    } else if (run.meshReplaced || run.cleanupChanged) {
        // A cleanup that changed nothing would change nothing again on the
        // same mesh.
        const StepTimer step("cleanupAgain");
        if (const MeshCheckResult cleaned = cleanInto(run.candidate, run.context.result);
            !cleaned.ok) {
            return cleaned.message;
        }
    }
    return std::nullopt;
}

// Validates the candidate and, when valid, splits its vertex fans.
MeshCheckResult validateSplittingFans(PipelineRun& run) {
    IndexedMesh& candidate = run.candidate;
    MeshCheckResult valid;
    {
        const StepTimer step("validate");
        valid = validateMeshFaces(candidate);
    }
    std::uint64_t fanVertices = 0;
    if (valid.ok) {
        const StepTimer step("vertexFans");
        IndexedMesh32 fans;
        if (narrowFaces(candidate, fans)) {
            // The split only appends vertices, so they can move there and back.
            fans.vertices = std::move(candidate.vertices);
            fanVertices = splitVertexFans(fans);
            if (fanVertices > 0) {
                candidate = fromIndexedMesh32(std::move(fans));
                valid = validateMeshFaces(candidate);
            } else {
                candidate.vertices = std::move(fans.vertices);
            }
        }
    }
    run.context.result.productionFanVerticesAdded = fanVertices;
    return valid;
}

// The containment final gate, on the candidate with its seam caps split where
// that passes, and on the candidate as it stands otherwise.
GateRun runFinalGate(PipelineRun& run) {
    const RepairOptions& options = run.context.options;
    RepairResult& result = run.context.result;
    SeamCapResult caps;
    {
        const StepTimer step("seamCaps");
        caps = splitContainmentSeamCaps(run.candidate);
    }
    std::int32_t seamStatus = caps.status;
    std::string seamMessage = caps.message;
    GateRun out;
    MeshCheckResult& gate = out.gate;
    bool gateSettled = false;
    if (options.gateScanPairLimit) {
        out.scan.emplace();
        out.scan->ride.pairLimit = *options.gateScanPairLimit;
    }
    GateContainmentScan* const keep = out.scan ? &*out.scan : nullptr;
    if (caps.status == kSeamCapSplit) {
        const StepTimer step("finalGate");
        gate = containmentFinalGate(caps.mesh, out.oriented, keep);
        if (gate.ok) {
            run.candidate = std::move(caps.mesh);
            seamStatus = kSeamCapSplitAdopted;
            result.productionDegenerateSeamsSplit += caps.capCount;
            gateSettled = true;
        } else {
            seamStatus = kSeamCapRejected;
            seamMessage = gate.message;
        }
    }
    if (!gateSettled) {
        const StepTimer step("finalGate");
        gate = containmentFinalGateOfValidMesh(run.candidate, out.oriented, keep);
        if (!gate.ok && seamStatus == kSeamCapRejected) {
            gate.message += "; seam repair rejected: " + seamMessage;
        }
    }
    return out;
}

// Commits the candidate the gates accepted as the accepted mesh and its
// oriented copy as the metric mesh.
RepairResult commitAccepted(PipelineRun& run, GateRun& gated) {
    RepairPipelineContext& context = run.context;
    RepairResult& result = context.result;
    const bool repaired = run.weldAdopted || result.resolver.action != ResolverAction::unchanged ||
                          result.productionFanVerticesAdded != 0 ||
                          result.productionOpposingDuplicateFacesDropped != 0 ||
                          result.productionDegenerateFacesDropped != 0 ||
                          result.productionDegenerateSeamsSplit != 0 ||
                          result.productionOrphanVerticesRemoved != 0;
    result.outcome = repaired ? RepairOutcome::repaired : RepairOutcome::unchanged;
    result.message = repaired ? "repaired and accepted by the containment final gate"
                              : "source required no resolver repair and passed the containment "
                                "final gate";

    const StepTimer commitStep("commit");
    MeshRepairStatus status;
    status.acceptedByFinalGate = true;
    status.materialVolume = gated.gate.materialVolume;
    if (!commitRepairCandidate(context.state, context.sourceAtStart.generation,
                               context.sourceAtStart.serial, std::move(run.candidate),
                               std::move(gated.oriented), status)) {
        return reject(result, kSourceChanged);
    }
    result.gateScan = std::move(gated.scan);
    result.gateScanMesh = context.state.acceptedIdentity;
    return std::move(result);
}

RepairResult runPipeline(RepairPipelineContext& context) {
    RepairResult& result = context.result;
    const RepairOptions& options = context.options;
    PipelineRun run{context};
    for (auto* phase : {cleanSourceCopy, resolveCandidate, settleCandidate}) {
        if (std::optional<std::string> refusal = phase(run)) {
            return reject(result, std::move(*refusal));
        }
    }
    if (const MeshCheckResult valid = validateSplittingFans(run); !valid.ok) {
        return reject(result, valid.message);
    }

    if (run.resolverFailed) {
        result.finalGateMessage = kResolverRejected;
        return acceptBestEffortCandidate(context, std::move(run.candidate), result.finalGateMessage,
                                         run.facesDeduplicated);
    }

    GateRun gated = runFinalGate(run);
    result.finalGateMessage = gated.gate.message;
    if (!gated.gate.ok) {
        if (options.allowBestEffort) {
            return acceptBestEffortCandidate(context, std::move(run.candidate), gated.gate.message,
                                             false);
        }
        return reject(result, gated.gate.message);
    }

    if (options.additionalFinalGate) {
        if (auto refusal = askAdditionalGate(context, run.candidate, &result.finalGateMessage)) {
            return reject(result, std::move(*refusal));
        }
        if (result.finalGateMessage.empty()) {
            result.finalGateMessage = "containment and additional final gates accepted";
        }
    }

    if (!identitiesUnchanged(context)) {
        return reject(result, kIdentityChanged);
    }
    return commitAccepted(run, gated);
}

}  // namespace

RepairResult acceptBestEffortCandidate(RepairPipelineContext& context, IndexedMesh candidate,
                                       const std::string& reason, bool facesDeduplicated) {
    RepairResult& result = context.result;
    if (context.options.additionalFinalGate) {
        if (auto refusal = askAdditionalGate(context, candidate, nullptr)) {
            return reject(result, std::move(*refusal));
        }
    }
    if (!identitiesUnchanged(context)) {
        return reject(result, kIdentityChanged);
    }
    result.outcome = RepairOutcome::bestEffort;
    result.bestEffort = true;
    result.bestEffortFaceDeduplication = facesDeduplicated;
    result.message = "topology best-effort analysis mesh accepted: " + reason;

    const StepTimer step("bestEffortCommit");
    noteMeshCopy(meshBytes(candidate));
    IndexedMesh metric = candidate;
    if (!commitRepairCandidate(context.state, context.sourceAtStart.generation,
                               context.sourceAtStart.serial, std::move(candidate),
                               std::move(metric), MeshRepairStatus{})) {
        return reject(result, kSourceChanged);
    }
    return std::move(result);
}

RepairResult repairMesh(MeshRepairState& state, const RepairOptions& options) {
    RepairResult result;
    resetRepairStatus(state);
    if (state.sourceIdentity.serial == 0) {
        return reject(result, "source mesh is not loaded");
    }
    const StepTimer step("repair");
    RepairPipelineContext context{options, result, state, state.sourceIdentity,
                                  state.acceptedIdentity};
    try {
        return runPipeline(context);
    } catch (...) {
        if (identitiesUnchanged(context)) {
            resetRepairStatus(state);
        }
        result.outcome = RepairOutcome::exception;
        result.message = currentExceptionMessage("mesh repair exception");
    }
    return result;
}

}  // namespace vantrel
