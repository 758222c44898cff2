#include "meshcore/repair/repair_pipeline.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/exception_message.h"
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

double elapsedMs(std::chrono::steady_clock::time_point from,
                 std::chrono::steady_clock::time_point to) {
    return static_cast<double>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count()) /
           1'000'000.0;
}

std::uint64_t meshBytes(const IndexedMesh& mesh) {
    return mesh.vertices.size() * sizeof(Vec3) + mesh.faces.size() * sizeof(Face);
}

RepairResult runPipeline(RepairPipelineContext& context) {
    RepairResult& result = context.result;
    const RepairOptions& options = context.options;
    MeshRepairState& state = context.state;

    IndexedMesh candidate;
    {
        const StepTimer step("copySource");
        noteMeshCopy(meshBytes(state.sourceMesh));
        candidate = state.sourceMesh;
    }
    bool cleanupChanged = false;
    {
        const StepTimer step("cleanup");
        const std::array<std::uint64_t, 4> before = cleanupCounters(result);
        if (const MeshCheckResult cleaned = cleanInto(candidate, result); !cleaned.ok) {
            return reject(result, cleaned.message);
        }
        cleanupChanged = cleanupCounters(result) != before;
    }
    // The resolver works on a 32-bit form; the vertices move there and back,
    // since the resolver changes the mesh only when a rung repaired it.
    IndexedMesh32 narrow;
    {
        const StepTimer step("to32");
        if (!narrowFaces(candidate, narrow)) {
            return reject(result, "source mesh index conversion rejected");
        }
        narrow.vertices = std::move(candidate.vertices);
    }

    IndexedMesh32 welded;
    bool weldChanged = false;
    {
        const StepTimer step("resolver");
        const auto resolveStart = std::chrono::steady_clock::now();
        result.resolver = resolveNonManifold(narrow, options.resolver, {}, &welded, &weldChanged);
        result.loadModelResolveNonManifoldMs =
            elapsedMs(resolveStart, std::chrono::steady_clock::now());
    }

    // The resolver leaves the mesh alone when its weld alone closes it, but the
    // unwelded mesh may still hold the fault the weld removed (a repeated face,
    // a crack that only rounding closes): then the welded copy goes on. The
    // weld keeps vertex and triangle order, so it changed the mesh exactly
    // when it changed a count.
    const bool weldAdopted = result.resolver.action == ResolverAction::unchanged && weldChanged;
    const bool resolverFailed = result.resolver.action == ResolverAction::failed;
    const bool meshReplaced = weldAdopted || result.resolver.action == ResolverAction::repaired;
    if (weldAdopted) {
        // The evidence then shows the weld like an adopted rung: faces and vertices went.
        result.resolver.action = ResolverAction::repaired;
        result.resolver.rung = kWeldRungName;
        result.resolver.verticesAfter = welded.vertices.size();
        result.resolver.trianglesAfter = welded.triangles.size();
    }
    if (meshReplaced) {
        const StepTimer step("from32");
        candidate = fromIndexedMesh32(weldAdopted ? std::move(welded) : std::move(narrow));
    } else {
        candidate.vertices = std::move(narrow.vertices);
    }
    narrow = IndexedMesh32{};
    welded = IndexedMesh32{};

    bool facesDeduplicated = false;
    if (resolverFailed) {
        if (!options.allowBestEffort) {
            return reject(result, kResolverRejected);
        }
        // The resolver's partial work is discarded: the best-effort mesh is the
        // cleaned source.
        const StepTimer step("dropRepeatedFaces");
        facesDeduplicated = dropRepeatedFaces(candidate);
    } else if (meshReplaced || cleanupChanged) {
        // A cleanup that changed nothing would change nothing again on the
        // same mesh.
        const StepTimer step("cleanupAgain");
        if (const MeshCheckResult cleaned = cleanInto(candidate, result); !cleaned.ok) {
            return reject(result, cleaned.message);
        }
    }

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
    result.productionFanVerticesAdded = fanVertices;
    if (!valid.ok) {
        return reject(result, valid.message);
    }

    if (resolverFailed) {
        result.finalGateMessage = kResolverRejected;
        return acceptBestEffortCandidate(context, std::move(candidate), result.finalGateMessage,
                                         facesDeduplicated);
    }

    SeamCapResult caps;
    {
        const StepTimer step("seamCaps");
        caps = splitContainmentSeamCaps(candidate);
    }
    std::int32_t seamStatus = caps.status;
    std::string seamMessage = caps.message;
    IndexedMesh oriented;
    MeshCheckResult gate;
    bool gateSettled = false;
    std::optional<GateContainmentScan> scan;
    if (options.gateScanPairLimit) {
        scan.emplace();
        scan->ride.pairLimit = *options.gateScanPairLimit;
    }
    GateContainmentScan* const keep = scan ? &*scan : nullptr;
    if (caps.status == kSeamCapSplit) {
        const StepTimer step("finalGate");
        gate = containmentFinalGate(caps.mesh, oriented, keep);
        if (gate.ok) {
            candidate = std::move(caps.mesh);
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
        gate = containmentFinalGateOfValidMesh(candidate, oriented, keep);
        if (!gate.ok && seamStatus == kSeamCapRejected) {
            gate.message += "; seam repair rejected: " + seamMessage;
        }
    }
    result.finalGateMessage = gate.message;

    if (!gate.ok) {
        if (options.allowBestEffort) {
            return acceptBestEffortCandidate(context, std::move(candidate), gate.message, false);
        }
        return reject(result, gate.message);
    }

    if (options.additionalFinalGate) {
        if (auto refusal = askAdditionalGate(context, candidate, &result.finalGateMessage)) {
            return reject(result, std::move(*refusal));
        }
        if (result.finalGateMessage.empty()) {
            result.finalGateMessage = "containment and additional final gates accepted";
        }
    }

    if (!identitiesUnchanged(context)) {
        return reject(result, kIdentityChanged);
    }

    const bool repaired = weldAdopted || result.resolver.action != ResolverAction::unchanged ||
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
    status.materialVolume = gate.materialVolume;
    if (!commitRepairCandidate(state, context.sourceAtStart.generation,
                               context.sourceAtStart.serial, std::move(candidate),
                               std::move(oriented), status)) {
        return reject(result, kSourceChanged);
    }
    result.gateScan = std::move(scan);
    result.gateScanMesh = state.acceptedIdentity;
    return std::move(result);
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
