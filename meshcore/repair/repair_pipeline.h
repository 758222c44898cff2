#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <optional>

#include "meshcore/input/mesh_repair_state.h"
#include "meshcore/mesh_types.h"
#include "meshcore/repair/containment_final_gate.h"
#include "meshcore/resolver/nonmanifold_resolver.h"

namespace vantrel {

// Manifest repair "status": "unchanged", "repaired", "best_effort", "rejected", "exception".
// The analysis uses the accepted mesh when the outcome is below rejected.
enum class RepairOutcome : std::int32_t {
    unchanged = 0,
    repaired = 1,
    bestEffort = 2,
    rejected = 3,
    exception = 4,
};

// verdict: 1 accept, 0 not integrated, any other value reject.
struct AdditionalGateVerdict {
    std::int32_t verdict = 0;
    std::string message;
};

// Optional gate consulted on the candidate mesh after the containment final gate.
using AdditionalFinalGate = std::function<AdditionalGateVerdict(const IndexedMesh&)>;

// The defaults are the values the analysis run passes.
struct RepairOptions {
    ResolverOptions resolver;
    AdditionalFinalGate additionalFinalGate;
    bool allowBestEffort = true;
    // When set, the final gate keeps its containment proof of the accepted mesh
    // for a later step (RepairResult::gateScan), the self-intersections
    // collected along its walk up to this many pairs.
    std::optional<std::uint32_t> gateScanPairLimit;
};

struct RepairResult {
    RepairOutcome outcome = RepairOutcome::rejected;
    ResolverResult resolver;
    std::string finalGateMessage;
    double loadModelResolveNonManifoldMs = 0.0;
    bool bestEffort = false;
    bool bestEffortFaceDeduplication = false;
    std::uint64_t productionFanVerticesAdded = 0;
    std::uint64_t productionOpposingDuplicateFacesDropped = 0;
    std::uint64_t productionDegenerateFacesDropped = 0;
    std::uint64_t productionDegenerateSeamsSplit = 0;
    std::uint64_t productionOrphanVerticesRemoved = 0;
    std::string message;
    // The gate's proof of the mesh committed as the accepted mesh of identity
    // gateScanMesh, when the options asked for it and the gate accepted.
    std::optional<GateContainmentScan> gateScan;
    MeshIdentity gateScanMesh;
};

// Cleans the source mesh, runs the resolver ladder, caps containment seams and
// passes the containment final gate, then commits the accepted and metric
// meshes onto the source they came from. Every failure, exceptions included,
// comes back in the result.
RepairResult repairMesh(MeshRepairState& state, const RepairOptions& options);

// What the best-effort acceptance needs from a running repair.
struct RepairPipelineContext {
    const RepairOptions& options;
    RepairResult& result;  // under construction
    MeshRepairState& state;
    MeshIdentity sourceAtStart;
    MeshIdentity acceptedAtStart;
};

// Commits `candidate` as both the accepted and the metric mesh, without the
// final gate's approval. Only repairMesh calls it.
RepairResult acceptBestEffortCandidate(RepairPipelineContext& context, IndexedMesh candidate,
                                       const std::string& reason, bool facesDeduplicated);

}  // namespace vantrel
