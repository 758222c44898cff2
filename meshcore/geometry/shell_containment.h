#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "meshcore/geometry/self_intersections.h"
#include "meshcore/geometry/topology.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

// Floor of the candidate budget; the run record presets it before any call.
inline constexpr std::uint32_t kContainmentMinCandidateBudget = 2000000;

// Components and component pairs a containment proof may examine.
inline constexpr std::uint32_t kContainmentComponentBudget = 256;
inline constexpr std::uint32_t kContainmentPairCheckBudget = 4096;

// Names: "none", "invalid_input", "component_budget", "component_pair_budget",
// "candidate_budget", "geometry_budget", "unproven_contact", "point_in_shell".
enum class ContainmentFailureKind : std::uint8_t {
    none = 0,
    invalidInput = 1,
    componentBudget = 2,
    componentPairBudget = 3,
    candidateBudget = 4,
    geometryBudget = 5,
    unprovenContact = 6,
    pointInShell = 7,
};

// Names: "none", "self_pair", "cross_pair", "boundary_margin", "point_in_shell".
enum class ContainmentWitnessKind : std::uint8_t {
    none = 0,
    selfPair = 1,
    crossPair = 2,
    boundaryMargin = 3,
    pointInShell = 4,
};

struct ShellComponentContainment {
    bool geometryContainmentChecked = false;
    bool exact = false;
    std::uint32_t nestingDepth = 0;
    std::vector<std::uint32_t> containingComponents;  // 0-based, ascending
};

struct ContainmentWitness {
    ContainmentWitnessKind kind = ContainmentWitnessKind::none;
    bool ambiguous = false;
    std::uint32_t firstComponent = 0;
    std::uint32_t secondComponent = 0;
    std::optional<std::uint32_t> firstFace;
    std::optional<std::uint32_t> secondFace;
    std::optional<std::uint32_t> vertex;
    std::vector<std::uint32_t> sharedVertexIndices;  // ascending
};

struct ShellContainmentResult {
    EvidenceState state = EvidenceState::unknown;
    ContainmentFailureKind failureKind = ContainmentFailureKind::none;
    std::optional<std::uint32_t> cavityCount;  // present only after success
    std::vector<ShellComponentContainment> components;
    std::uint32_t pairChecks = 0;
    std::uint32_t candidatePairs = 0;
    std::uint32_t candidateBudget = kContainmentMinCandidateBudget;
    std::uint32_t bvhNodeChecks = 0;
    std::uint32_t bvhLeafChecks = 0;
    bool bvhBudgetExceeded = false;
    std::uint32_t geometryInspections = 0;
    bool geometryBudgetExceeded = false;
    bool candidateBudgetExceeded = false;
    std::uint32_t pairCount = 0;
    std::uint32_t ambiguousPairCount = 0;
    ContainmentWitness witness;
};

// Candidate face pairs a mesh may spend: about 1024 per face, at least
// 2,000,000; shared by containment and self-intersection collection.
std::uint32_t containmentCandidateBudget(std::uint64_t faceCount);

// Proves which closed shells of `components` (the topology of this mesh) lie
// inside which others, that no two of them cross, and counts the cavities.
// Failure leaves `result` in the invalid or unavailable state with the failure
// kind; counters, pair counts and the witness keep what was reached, also when
// a self pass runs out of a budget.
AnalysisResult computeStrictShellContainment(const std::vector<Vec3>& vertices,
                                             const std::vector<Face>& faces,
                                             const std::vector<TopologyComponent>& components,
                                             ShellContainmentResult& result);

// A self-intersection collection of the same mesh that may ride on the
// containment's walk. When the mesh is one closed shell whose component lists
// the faces in order, the self pass walks exactly the candidates of the
// collection in its order and classifies each pair as the collection does, so
// it collects them as it goes: `collected` is then set, and `result` and
// `report` are what collectSelfIntersections(pairLimit) gives on the mesh,
// also when the walk runs out of a budget.
struct SelfIntersectionRide {
    std::uint32_t pairLimit = 0;
    bool collected = false;
    AnalysisResult result;
    SelfIntersectionReport report;
};

// computeStrictShellContainment, collecting the self-intersections of the
// same mesh along its walk where it can (see SelfIntersectionRide).
AnalysisResult computeStrictShellContainmentCollecting(
    const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
    const std::vector<TopologyComponent>& components, ShellContainmentResult& result,
    SelfIntersectionRide& ride);

// Whether a containment proof reads the two component lists alike: on the same
// mesh, it then gives the same result from either.
bool sameContainmentComponents(const std::vector<TopologyComponent>& a,
                               const std::vector<TopologyComponent>& b);

// computeStrictShellContainment for a caller that reads only its verdict: the
// answer, state, failure kind, cavity count, budget counters and nesting are
// the same. Self pairs, whose classes only feed the witness, the pair counts
// and the exact flags, are not classified beyond what the inspection budget
// needs, so those fields are left as they fall.
AnalysisResult computeShellContainmentVerdict(const std::vector<Vec3>& vertices,
                                              const std::vector<Face>& faces,
                                              const std::vector<TopologyComponent>& components,
                                              ShellContainmentResult& result);

}  // namespace vantrel
