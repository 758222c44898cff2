/*
 * Exercises computeStrictShellContainment, its ride-along variant
 * computeStrictShellContainmentCollecting, sameContainmentComponents and
 * containmentCandidateBudget on meshes built by the testmesh helpers. Most tests derive topology
 * with topologyOf, hand its components to the containment call, and then read the filled
 * ShellContainmentResult: its evidence state, failure kind, per-component nesting, witness and
 * work counters. Parameter tables cover proven nestings, crossing shells, topology evidence that
 * disagrees with the mesh, each work budget, and the self-intersection collection riding on the
 * same walk, whose report is compared against a separate collectSelfIntersections scan. Results
 * are out-parameters, so one test reuses a result object to show that each call resets it.
 */
#include "meshcore/geometry/shell_containment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "meshcore/geometry/self_intersections.h"
#include "meshcore/geometry/triangle_pair.h"
#include "tests/meshcore/containment_expectations.h"
#include "tests/meshcore/shell_meshes.h"
#include "tests/support/large_meshes.h"

namespace vantrel {
namespace shell_containment_test {

using namespace testmesh;

// Bundles the call status, the topology the call was given and the containment evidence it filled,
// so one helper call serves every assertion a test makes.
struct ContainmentRun {
    AnalysisResult result;
    TopologyResult topology;
    ShellContainmentResult containment;
};

// Topology is computed first because the containment call takes its component list as evidence
// about the same mesh; the containment evidence is filled through the out-parameter and returned
// alongside the status.
ContainmentRun containmentOf(const IndexedMesh& m) {
    ContainmentRun run;
    run.topology = topologyOf(m);
    run.result = computeStrictShellContainment(m.vertices, m.faces, run.topology.components,
                                               run.containment);
    return run;
}

// ---------------------------------------------------------------------------
// Shell arrangements that must be proven.

struct NestingCase {
    const char* name;
    std::function<IndexedMesh()> mesh;
    // Expected containingComponents list for each component, in component order; the test also
    // takes the list's size as the expected nesting depth.
    std::vector<std::vector<std::uint32_t>> containing;  // per component
    // Expected cavityCount once the proof succeeds.
    std::uint32_t cavities;
    // Expected number of component pairs examined; in every row it equals the number of pairs
    // whose bounding boxes meet or touch, so a single shell or two far-apart shells expect zero.
    std::uint32_t pairChecks;
};

// gtest prints parameters through PrintTo, so failure messages name the case instead of dumping
// the struct's bytes.
void PrintTo(const NestingCase& c, std::ostream* os) {
    *os << c.name;
}

class ShellNesting : public testing::TestWithParam<NestingCase> {};

// Every arrangement must succeed with valid evidence and no crossing pairs, and every component
// must be checked exactly and list the expected containers.
TEST_P(ShellNesting, ProvesDepthsAndCavities) {
    const NestingCase& c = GetParam();
    const ContainmentRun run = containmentOf(c.mesh());
    ASSERT_TRUE(run.result.ok) << run.result.message;
    EXPECT_EQ(run.result.message, "");
    const ShellContainmentResult& r = run.containment;
    EXPECT_EQ(r.state, EvidenceState::valid);
    EXPECT_EQ(r.failureKind, ContainmentFailureKind::none);
    ASSERT_TRUE(r.cavityCount.has_value());
    EXPECT_EQ(*r.cavityCount, c.cavities);
    EXPECT_EQ(r.pairChecks, c.pairChecks);
    // Even the touching row expects zero, so contact confined to a shared plane is not counted as
    // a crossing pair, although it still leaves a witness.
    EXPECT_EQ(r.pairCount, 0u);
    EXPECT_EQ(r.ambiguousPairCount, 0u);
    ASSERT_EQ(r.components.size(), c.containing.size());
    for (std::size_t i = 0; i < c.containing.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(r.components[i].geometryContainmentChecked);
        EXPECT_TRUE(r.components[i].exact);
        EXPECT_EQ(r.components[i].containingComponents, c.containing[i]);
        // Depth is the count of containers, not the index of the parent: in SolidInCavityInSolid
        // the innermost cube lists both 0 and 1 and so has depth 2.
        EXPECT_EQ(r.components[i].nestingDepth, c.containing[i].size());
    }
    // All these meshes are small, so the candidate budget stays at its floor instead of scaling
    // with face count.
    EXPECT_EQ(r.candidateBudget, kContainmentMinCandidateBudget);
    EXPECT_FALSE(r.candidateBudgetExceeded);
    EXPECT_FALSE(r.geometryBudgetExceeded);
}

INSTANTIATE_TEST_SUITE_P(
    Arrangements, ShellNesting,
    testing::Values(
        NestingCase{"SingleCube", [] { return cube(0, 10); }, {{}}, 0, 0},
        NestingCase{"CubeInCube",
                    [] {
                        // An outward-wound cube inside the first still counts as one cavity, the
                        // same as the inward-wound one in the next row, so winding does not change
                        // the cavity count here.
                        return joined({cube(0, 10), cube(2, 8)});
                    },
                    {{}, {0}},
                    1,
                    1},
        NestingCase{"CavityWoundInward",
                    [] {
                        return joined({cube(0, 10), reversed(cube(2, 8))});
                    },
                    {{}, {0}},
                    1,
                    1},
        NestingCase{"InnerListedFirst",
                    [] {
                        // Listing order does not matter: the inner cube is component 0 and is
                        // reported as contained by component 1.
                        return joined({cube(2, 8), cube(0, 10)});
                    },
                    {{1}, {}},
                    1,
                    1},
        NestingCase{"SolidInCavityInSolid",
                    [] {
                        // Three nested shells give three pair checks but only one cavity: the
                        // innermost cube, at depth 2, is not counted.
                        return joined({cube(0, 10), reversed(cube(2, 8)), cube(4, 6)});
                    },
                    {{}, {0}, {0, 1}},
                    1,
                    3},
        NestingCase{"TwoCavities",
                    [] {
                        // The two reversed cubes span 1 to 3 and 5 to 8, so their boxes never
                        // meet; only their pairs with the outer cube are checked, giving 2 checks
                        // and 2 cavities.
                        return joined({cube(0, 10), reversed(cube(1, 3)), reversed(cube(5, 8))});
                    },
                    {{}, {0}, {0}},
                    2,
                    2},
        NestingCase{"FarApart",
                    [] {
                        // Disjoint bounding boxes need no pair check at all, so this row expects
                        // zero.
                        return joined({cube(0, 1), cube(5, 6)});
                    },
                    {{}, {}},
                    0,
                    0},
        // Contact only in the plane x = 1 that bounds both shells.
        NestingCase{"TouchingSideBySide",
                    [] {
                        // Boxes that only touch still cost one pair check, and that check must
                        // prove that neither shell contains the other.
                        return joined({cube(0, 1), box({1, 0, 0}, {2, 1, 1})});
                    },
                    {{}, {}},
                    0,
                    1},
        NestingCase{"FineShellInCube",
                    [] {
                        // A subdivided box from gridBox inside a plain cube spanning -1 to 11
                        // shows that containment is proven even when the two shells' tessellations
                        // differ.
                        return joined({cube(-1, 11), gridBox({0, 0, 0}, {10, 10, 10}, 6)});
                    },
                    {{}, {0}},
                    1,
                    1}),
    [](const testing::TestParamInfo<NestingCase>& info) { return std::string(info.param.name); });

// Contact in a shared plane does not fail the call but is still reported: the witness is the first
// cross pair found, with one face from each shell.
TEST(ShellContainment, TouchingCubesKeepTheFirstContactAsWitness) {
    const ContainmentRun run = containmentOf(joined({cube(0, 1), box({1, 0, 0}, {2, 1, 1})}));
    ASSERT_TRUE(run.result.ok) << run.result.message;
    const ContainmentWitness& w = run.containment.witness;
    EXPECT_EQ(w.kind, ContainmentWitnessKind::crossPair);
    EXPECT_EQ(w.firstComponent, 0u);
    EXPECT_EQ(w.secondComponent, 1u);
    ASSERT_TRUE(w.firstFace && w.secondFace);
    // The assertions treat faces below 12 as the first cube's in the joined mesh, so these bounds
    // show each witness face comes from its own shell.
    EXPECT_LT(*w.firstFace, 12u);
    EXPECT_GE(*w.secondFace, 12u);
    // A face-pair witness carries no vertex and no shared vertex indices.
    EXPECT_FALSE(w.vertex.has_value());
    EXPECT_TRUE(w.sharedVertexIndices.empty());
}

// A closed cube next to a lone triangle: the open component is left unchecked instead of failing
// the whole call.
TEST(ShellContainment, OpenComponentStaysUnchecked) {
    IndexedMesh m = cube(0, 10);
    IndexedMesh triangle;
    // A single triangle far from the cube has open edges, so it cannot bound a volume.
    triangle.vertices = {{20, 0, 0}, {21, 0, 0}, {20, 1, 0}};
    triangle.faces = {{0, 1, 2}};
    append(m, triangle);
    const ContainmentRun run = containmentOf(m);
    ASSERT_TRUE(run.result.ok) << run.result.message;
    ASSERT_EQ(run.containment.components.size(), 2u);
    EXPECT_TRUE(run.containment.components[0].geometryContainmentChecked);
    EXPECT_TRUE(run.containment.components[0].exact);
    EXPECT_FALSE(run.containment.components[1].geometryContainmentChecked);
    EXPECT_FALSE(run.containment.components[1].exact);
    // The unchecked component contributes no cavity.
    EXPECT_EQ(*run.containment.cavityCount, 0u);
}

// A box whose lid is a pyramid dented down through its floor: one closed
// shell crossing itself.
IndexedMesh dentedBox() {
    IndexedMesh m = cube(0, 10);
    m.faces.erase(m.faces.begin() + 2, m.faces.begin() + 4);  // the lid at z = 10
    // The new apex becomes vertex 8 and sits at z = -5, below the floor, so the four faces fanned
    // to it from vertices 4 to 7 close the hole left by the lid while passing through the floor.
    m.vertices.push_back({4, 3, -5});
    m.faces.push_back({4, 5, 8});
    m.faces.push_back({5, 7, 8});
    m.faces.push_back({7, 6, 8});
    m.faces.push_back({6, 4, 8});
    return m;
}

// A shell that crosses itself is not a containment failure: the evidence stays valid and records
// the crossing pairs, with a self-pair witness on component 0.
TEST(ShellContainment, SelfCrossingShellIsCountedNotFailed) {
    const IndexedMesh m = dentedBox();
    const ContainmentRun run = containmentOf(m);
    ASSERT_TRUE(run.result.ok) << run.result.message;
    const ShellContainmentResult& r = run.containment;
    EXPECT_EQ(r.state, EvidenceState::valid);
    EXPECT_GT(r.pairCount, 0u);
    EXPECT_EQ(r.witness.kind, ContainmentWitnessKind::selfPair);
    EXPECT_EQ(r.witness.firstComponent, 0u);
    EXPECT_EQ(r.witness.secondComponent, 0u);
    // Whether the component is exact follows whether any pair could not be classified.
    EXPECT_EQ(r.components[0].exact, r.ambiguousPairCount == 0);

    // The whole-mesh collection sees the same pairs.
    SelfIntersectionReport report;
    // A separate whole-mesh scan with a pair limit of 5000 must report the same total and
    // ambiguous counts, tying the two walks together.
    ASSERT_TRUE(collectSelfIntersections(m.vertices, m.faces, 5000, report).ok);
    EXPECT_EQ(report.totalPairCount, r.pairCount);
    EXPECT_EQ(report.ambiguousPairCountLowerBound, r.ambiguousPairCount);
}

// ---------------------------------------------------------------------------
// Shells that cross.

struct CrossingCase {
    const char* name;
    // Each mesh is built once, when the table is created, rather than for each test.
    IndexedMesh mesh;
};

void PrintTo(const CrossingCase& c, std::ostream* os) {
    *os << c.name;
}

class CrossingShells : public testing::TestWithParam<CrossingCase> {};

// Shells whose surfaces cross must fail with unprovenContact after exactly one pair check, and
// they leave no cavity count.
TEST_P(CrossingShells, LackANoCrossingProof) {
    const ContainmentRun run = containmentOf(GetParam().mesh);
    EXPECT_FALSE(run.result.ok);
    EXPECT_EQ(run.result.message, "cross-shell contact lacks a no-crossing proof");
    const ShellContainmentResult& r = run.containment;
    EXPECT_EQ(r.state, EvidenceState::unavailable);
    EXPECT_EQ(r.failureKind, ContainmentFailureKind::unprovenContact);
    EXPECT_FALSE(r.cavityCount.has_value());
    EXPECT_EQ(r.pairChecks, 1u);
    EXPECT_EQ(r.witness.kind, ContainmentWitnessKind::crossPair);
    EXPECT_EQ(r.witness.firstComponent, 0u);
    EXPECT_EQ(r.witness.secondComponent, 1u);
    ASSERT_TRUE(r.witness.firstFace && r.witness.secondFace);
    EXPECT_LT(*r.witness.firstFace, 12u);
    EXPECT_GE(*r.witness.secondFace, 12u);
    // Both shells passed their own check before the cross pass failed.
    EXPECT_TRUE(r.components[0].exact);
    EXPECT_TRUE(r.components[1].exact);
}

// Interpenetrating cubes overlap in the volume from 1 to 2 on every axis; in the second row the
// box shares the plane z = 2 with the cube, but its walls at x = 1 and y = 1 still pass through
// the cube.
INSTANTIATE_TEST_SUITE_P(
    Overlaps, CrossingShells,
    testing::Values(CrossingCase{"Interpenetrating", joined({cube(0, 2), cube(1, 3)})},
                    // Flush lids in the bounding plane z = 2 do not excuse the
                    // crossing walls.
                    CrossingCase{"SharedBoundingPlane",
                                 joined({cube(0, 2), box({1, 1, 0}, {3, 3, 2})})}),
    [](const testing::TestParamInfo<CrossingCase>& info) { return std::string(info.param.name); });

TEST(ShellContainment, CoincidentShellsCannotBeSampled) {
    // All contact lies in the bounding planes, but every sample lies on the
    // other shell, so no ray decides.
    const ContainmentRun run = containmentOf(joined({cube(0, 2), cube(0, 2)}));
    // The failure is of the point-in-shell kind and the budget flag stays clear, so it comes from
    // undecided samples rather than from running out of work.
    EXPECT_FALSE(run.result.ok);
    EXPECT_EQ(run.result.message, "point-in-shell samples are ambiguous or conflicting");
    EXPECT_EQ(run.containment.state, EvidenceState::unavailable);
    EXPECT_EQ(run.containment.failureKind, ContainmentFailureKind::pointInShell);
    EXPECT_FALSE(run.containment.geometryBudgetExceeded);
}

// ---------------------------------------------------------------------------
// Evidence that does not describe the mesh.

struct InputCase {
    const char* name;
    // Edits the mesh or its topology after topologyOf has run, so that the evidence no longer
    // describes the mesh.
    std::function<void(IndexedMesh&, TopologyResult&)> spoil;
    // Expected refusal message, which also selects the expected failure kind.
    const char* message;
    // Expected evidence state; some refusals are invalid and others only unavailable.
    EvidenceState state;
};

void PrintTo(const InputCase& c, std::ostream* os) {
    *os << c.name;
}

class ContainmentInput : public testing::TestWithParam<InputCase> {};

// Each case starts from two nested cubes with correct evidence and spoils one thing; the call must
// refuse it before any walk runs.
TEST_P(ContainmentInput, IsRefused) {
    const InputCase& c = GetParam();
    IndexedMesh m = joined({cube(0, 10), cube(2, 8)});
    TopologyResult topology = topologyOf(m);
    c.spoil(m, topology);
    ShellContainmentResult r;
    const AnalysisResult result =
        computeStrictShellContainment(m.vertices, m.faces, topology.components, r);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(r.state, c.state);
    // The failure kind follows the message: only the component budget has its own kind, and every
    // other refusal in the table is invalidInput, including the cases whose state is unavailable.
    const ContainmentFailureKind kind =
        std::string(c.message) == "containment component budget exceeded"
            ? ContainmentFailureKind::componentBudget
            : ContainmentFailureKind::invalidInput;
    EXPECT_EQ(r.failureKind, kind);
    EXPECT_FALSE(r.cavityCount.has_value());
    // Even a refused call sizes components to match the list it was given.
    EXPECT_EQ(r.components.size(), topology.components.size());
    // Zero candidate pairs and zero inspections show that these checks happen before any geometry
    // work.
    EXPECT_EQ(r.candidatePairs, 0u);
    EXPECT_EQ(r.geometryInspections, 0u);
}

// NaN and infinity are used to make a vertex coordinate or a bound non-finite.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The indices below rely on each cube contributing 12 faces and 8 vertices to the joined mesh, so
// face 24 and vertex 16 are each one past the end. Resizing to 257 components reports the
// component budget rather than anything about the empty entries that were added.
INSTANTIATE_TEST_SUITE_P(
    Evidence, ContainmentInput,
    testing::Values(
        InputCase{"TooManyComponents",
                  [](IndexedMesh&, TopologyResult& t) { t.components.resize(257); },
                  "containment component budget exceeded", EvidenceState::unavailable},
        InputCase{"NonFiniteVertex",
                  [](IndexedMesh& m, TopologyResult&) { m.vertices[9].y = kNaN; },
                  "non-finite vertex coordinate", EvidenceState::invalid},
        InputCase{"NotValid",
                  [](IndexedMesh&, TopologyResult& t) { t.components[1].valid = false; },
                  "invalid topology component evidence", EvidenceState::invalid},
        InputCase{"FaceCountMismatch",
                  [](IndexedMesh&, TopologyResult& t) { t.components[0].faceCount = 11; },
                  "invalid topology component evidence", EvidenceState::invalid},
        InputCase{"BoundsNotFinite",
                  [](IndexedMesh&, TopologyResult& t) { t.components[0].bboxMax.z = kInf; },
                  "invalid topology component evidence", EvidenceState::invalid},
        InputCase{"BoundsFlagClear",
                  [](IndexedMesh&, TopologyResult& t) { t.components[0].boundsFinite = false; },
                  "invalid topology component evidence", EvidenceState::invalid},
        InputCase{"EmptyFaceList",
                  [](IndexedMesh&, TopologyResult& t) {
                      // The list and its count are cleared together so they stay consistent, and
                      // only the emptiness check can refuse the component.
                      t.components[1].faces.clear();
                      t.components[1].faceCount = 0;
                  },
                  "empty topology component evidence", EvidenceState::invalid},
        InputCase{"FaceListedTwice",
                  [](IndexedMesh&, TopologyResult& t) {
                      // The count is raised with the list, so the count check passes and the
                      // repeated face must be caught by the partition check.
                      t.components[0].faces.push_back(t.components[0].faces[0]);
                      ++t.components[0].faceCount;
                  },
                  "component face evidence is not a partition", EvidenceState::invalid},
        InputCase{"FaceListedByTwoComponents",
                  [](IndexedMesh&, TopologyResult& t) { t.components[1].faces[5] = 3; },
                  "component face evidence is not a partition", EvidenceState::invalid},
        InputCase{"FacePastTheEnd",
                  [](IndexedMesh&, TopologyResult& t) { t.components[1].faces[11] = 24; },
                  "component face evidence is not a partition", EvidenceState::invalid},
        InputCase{"VertexPastTheEnd", [](IndexedMesh& m, TopologyResult&) { m.faces[20][1] = 16; },
                  "face vertex index out of range", EvidenceState::invalid},
        InputCase{"RepeatedIndex",
                  [](IndexedMesh& m, TopologyResult&) {
                      // A repeated vertex index makes a zero-area triangle, which is refused with
                      // state unavailable rather than invalid.
                      m.faces[13] = {8, 9, 8};
                  },
                  "degenerate containment triangle", EvidenceState::unavailable},
        InputCase{"CollapsedEdge",
                  [](IndexedMesh& m, TopologyResult&) { m.vertices[1] = m.vertices[0]; },
                  "degenerate containment triangle", EvidenceState::unavailable},
        InputCase{"ClosedWithEdgeUse",
                  [](IndexedMesh&, TopologyResult& t) {
                      // A component marked closed that reports an open edge use contradicts
                      // itself.
                      t.components[1].openEdgeUses.push_back({8, 9, 3});
                  },
                  "closed component has non-manifold topology evidence",
                  EvidenceState::unavailable},
        InputCase{"ClosedWithVertexFans",
                  [](IndexedMesh&, TopologyResult& t) {
                      // A non-manifold vertex fan on a closed component is refused with the same
                      // message.
                      t.components[0].nonManifoldVertexFans.push_back({0, 2});
                  },
                  "closed component has non-manifold topology evidence",
                  EvidenceState::unavailable},
        InputCase{"FacesLeftOut", [](IndexedMesh&, TopologyResult& t) { t.components.pop_back(); },
                  "component face evidence does not cover the input mesh", EvidenceState::invalid}),
    [](const testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Budgets.

TEST(ShellContainmentBudget, ComponentPairs) {
    // 92 nested cubes: every pair of boxes overlaps, 4186 pairs in all.
    IndexedMesh m;
    // Cube i spans i to 200 - i, so every cube contains all the later ones and every one of the 92
    // × 91 / 2 = 4186 box pairs overlaps.
    for (int i = 0; i < 92; ++i) {
        append(m, cube(i, 200 - i));
    }
    const ContainmentRun run = containmentOf(m);
    EXPECT_FALSE(run.result.ok);
    EXPECT_EQ(run.result.message, "containment component-pair budget exceeded");
    EXPECT_EQ(run.containment.state, EvidenceState::unavailable);
    EXPECT_EQ(run.containment.failureKind, ContainmentFailureKind::componentPairBudget);
    // The pair walk stops exactly at its budget, well short of 4186.
    EXPECT_EQ(run.containment.pairChecks, kContainmentPairCheckBudget);
    // The pairs examined before the limit were proven.
    EXPECT_EQ(run.containment.components[1].containingComponents, std::vector<std::uint32_t>{0});
}

TEST(ShellContainmentBudget, BvhTraversal) {
    // 2200 faces whose boxes all overlap: the sweep estimate exceeds the
    // budget, so the hierarchy is walked until its checks reach it.
    const ContainmentRun run = containmentOf(bipyramid(1100, {0, 0, 0}));
    const ShellContainmentResult& r = run.containment;
    // The budget scales at 1024 per face: 2200 × 1024 = 2252800, above the 2000000 floor, and the
    // failure message reports that same number.
    EXPECT_EQ(r.candidateBudget, 2200u * 1024u);
    EXPECT_FALSE(run.result.ok);
    EXPECT_EQ(run.result.message, "containment BVH traversal budget exceeded: 2252800");
    EXPECT_EQ(r.state, EvidenceState::unavailable);
    EXPECT_EQ(r.failureKind, ContainmentFailureKind::candidateBudget);
    EXPECT_TRUE(r.bvhBudgetExceeded);
    EXPECT_TRUE(r.candidateBudgetExceeded);
    // Node and leaf checks together are what the hierarchy walk charges, and their sum stops
    // exactly at the budget.
    EXPECT_EQ(std::uint64_t{r.bvhNodeChecks} + r.bvhLeafChecks, r.candidateBudget);
    EXPECT_LT(r.candidatePairs, r.candidateBudget);
    // A component whose walk ran out is not marked exact.
    EXPECT_FALSE(r.components[0].exact);
}

// n triangles in vertical planes through the z axis, each crossing every
// other one near the axis; no two share a vertex.
IndexedMesh crossingFan(int n) {
    IndexedMesh m;
    const double pi = 3.14159265358979323846;
    for (int k = 0; k < n; ++k) {
        // Triangle k lies in the vertical plane at angle a = pi·k/n, so the n planes spread over
        // half a turn and meet only along the z axis.
        const double a = pi * k / n;
        const double c = std::cos(a);
        const double sn = std::sin(a);
        // s raises the second base corner by up to 0.5 so that the triangles differ; for n = 2 and
        // k = 1 it is 0.25, giving corners (0, 10, -1), (0, -10, -0.75) and (0, 0.1, 1) up to
        // rounding.
        const double s = 0.5 * k / n;
        // Each triangle appends three fresh vertices and indexes them from base, so no two
        // triangles share a vertex.
        const std::uint64_t base = m.vertices.size();
        m.vertices.insert(m.vertices.end(),
                          {Vec3{10 * c, 10 * sn, -1}, Vec3{-10 * c, -10 * sn, -1 + s},
                           Vec3{0.1 * c, 0.1 * sn, 1}});
        m.faces.push_back({base, base + 1, base + 2});
    }
    return m;
}

struct FailingWalkCase {
    const char* name;
    std::function<IndexedMesh()> mesh;
    const char* message;
    ContainmentFailureKind kind;
    // Expected value of both budget flags, candidate and BVH, which the test requires to agree.
    bool candidateBudgetExceeded;
    // Expected geometry inspection count when the walk stops.
    std::uint32_t geometryInspections;
};

void PrintTo(const FailingWalkCase& c, std::ostream* os) {
    *os << c.name;
}

class FailingWalk : public testing::TestWithParam<FailingWalkCase> {};

// A self pass whose walk will run out of its candidate budget fails with the
// budget that a pair-by-pair walk meets first, at the same count.
TEST_P(FailingWalk, FailsOnTheBudgetMetFirst) {
    const FailingWalkCase& c = GetParam();
    const IndexedMesh m = c.mesh();
    // One shell whatever its edges, so that its self pass runs.
    std::vector<TopologyComponent> components(1);
    TopologyComponent& shell = components[0];
    // Marking the hand-built component valid, closed and with finite bounds, over every face in
    // index order, lets it pass the input checks so that its self pass runs.
    shell.valid = true;
    shell.closed = true;
    shell.boundsFinite = true;
    shell.faces.resize(m.faces.size());
    std::iota(shell.faces.begin(), shell.faces.end(), 0u);
    shell.faceCount = shell.faces.size();
    // Bounds start from the first vertex, so the mesh must not be empty.
    shell.bboxMin = shell.bboxMax = m.vertices[0];
    for (const Vec3& v : m.vertices) {
        shell.bboxMin = {std::min(shell.bboxMin.x, v.x), std::min(shell.bboxMin.y, v.y),
                         std::min(shell.bboxMin.z, v.z)};
        shell.bboxMax = {std::max(shell.bboxMax.x, v.x), std::max(shell.bboxMax.y, v.y),
                         std::max(shell.bboxMax.z, v.z)};
    }
    ShellContainmentResult r;
    const AnalysisResult result = computeStrictShellContainment(m.vertices, m.faces, components, r);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(r.state, EvidenceState::unavailable);
    EXPECT_EQ(r.failureKind, c.kind);
    EXPECT_EQ(r.candidateBudgetExceeded, c.candidateBudgetExceeded);
    // The BVH flag must equal the candidate flag, so a candidate budget failure in this table
    // always comes from the hierarchy walk.
    EXPECT_EQ(r.bvhBudgetExceeded, c.candidateBudgetExceeded);
    EXPECT_EQ(r.geometryInspections, c.geometryInspections);
    EXPECT_FALSE(r.cavityCount.has_value());
}

// With 2100 triangles the fan has 2100 × 2099 / 2 = 2203950 pairs, more than the 2100 × 1024 =
// 2150400 candidates that the per-face scaling allows, yet the inspection budget is reached first,
// so the candidate flag stays clear.
INSTANTIATE_TEST_SUITE_P(
    Budgets, FailingWalk,
    testing::Values(FailingWalkCase{"Candidates",
                                    [] {
                                        return bipyramid(1100, {0, 0, 0});
                                    },
                                    "containment BVH traversal budget exceeded: 2252800",
                                    ContainmentFailureKind::candidateBudget, true, 0},
                    // Every pair crosses: the full tests run out before the candidates.
                    FailingWalkCase{"InspectionsBeforeCandidates", [] { return crossingFan(2100); },
                                    "containment geometry inspection budget exceeded",
                                    ContainmentFailureKind::geometryBudget, false,
                                    kGeometryInspectionBudget}),
    [](const testing::TestParamInfo<FailingWalkCase>& info) {
        return std::string(info.param.name);
    });

// A fan-capped cylinder whose caps hold far more pairs than the budget: the
// walk fails on it with the counters the pair-by-pair walk reaches (the pairs
// of two caps' arcs apart are disjoint and cost nothing), finding no pair.
TEST(ShellContainmentBudget, FlatFanCapsFailWithThePairByPairCounters) {
    // The message's 49152000 is 48000 × 1024, and the counters add up to it: 46446113 candidate
    // pairs plus 2705887 node checks.
    const ContainmentRun run = containmentOf(test::makeFanCappedCylinder(12000));
    const ShellContainmentResult& r = run.containment;
    EXPECT_FALSE(run.result.ok);
    EXPECT_EQ(run.result.message, "containment BVH traversal budget exceeded: 49152000");
    EXPECT_EQ(r.failureKind, ContainmentFailureKind::candidateBudget);
    EXPECT_TRUE(r.bvhBudgetExceeded);
    EXPECT_EQ(r.geometryInspections, 0u);
    EXPECT_EQ(r.candidatePairs, 46446113u);
    EXPECT_EQ(r.bvhNodeChecks, 2705887u);
    // No crossing pair was found before the budget ran out, so the witness stays empty.
    EXPECT_EQ(r.pairCount, 0u);
    EXPECT_EQ(r.ambiguousPairCount, 0u);
    EXPECT_EQ(r.witness.kind, ContainmentWitnessKind::none);
}

struct CrossingWalkCase {
    const char* name;
    bool farTetrahedron;  // a second shell: the collection no longer rides
};

void PrintTo(const CrossingWalkCase& c, std::ostream* os) {
    *os << c.name;
}

class SelfCrossingPastTheBudget : public testing::TestWithParam<CrossingWalkCase> {};

// What the walk reached before its budget ran out stays in the evidence: the
// pair counts and the witness, and the riding collection, which holds what
// the collection's own scan finds.
TEST_P(SelfCrossingPastTheBudget, KeepsWhatTheWalkReached) {
    // The folded sphere crosses itself in more than 100000 pairs, enough to exhaust a budget
    // before the walk ends.
    IndexedMesh m = foldedUvSphere(40, 40);
    ASSERT_GT(m.faces.size(), 3000u);
    if (GetParam().farTetrahedron) {
        m = joined({m, cornerTetra({1000, 0, 0})});
    }
    const TopologyResult topology = topologyOf(m);
    ShellContainmentResult r;
    SelfIntersectionRide ride;
    // The ride's pair limit matches the separate scan's, so the two reports can be compared.
    ride.pairLimit = 5000;
    const AnalysisResult result =
        computeStrictShellContainmentCollecting(m.vertices, m.faces, topology.components, r, ride);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(r.candidateBudgetExceeded || r.geometryBudgetExceeded);
    EXPECT_GT(r.pairCount, 100000u);
    EXPECT_EQ(r.witness.kind, ContainmentWitnessKind::selfPair);
    // The ride collects only when the mesh is the single folded shell; adding the far tetrahedron
    // makes it step aside.
    ASSERT_EQ(ride.collected, !GetParam().farTetrahedron);
    if (ride.collected) {
        SelfIntersectionReport separate;
        const AnalysisResult separateResult =
            collectSelfIntersections(m.vertices, m.faces, 5000, separate);
        EXPECT_EQ(ride.result.ok, separateResult.ok);
        EXPECT_EQ(ride.result.message, separateResult.message);
        expectSameReport(ride.report, separate);
        // The report keeps only pairLimit pairs, even though far more were counted.
        EXPECT_EQ(ride.report.pairs.size(), 5000u);
    }
}

INSTANTIATE_TEST_SUITE_P(Shells, SelfCrossingPastTheBudget,
                         testing::Values(CrossingWalkCase{"Alone", false},
                                         CrossingWalkCase{"WithAFarTetrahedron", true}),
                         [](const testing::TestParamInfo<CrossingWalkCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ShellContainmentBudget, CandidatePairsAcrossShells) {
    // Each shell's sweep fits the budget on its own; the second runs it out.
    const ContainmentRun run =
        containmentOf(joined({bipyramid(1100, {0, 0, 0}), bipyramid(1100, {1000, 0, 0})}));
    const ShellContainmentResult& r = run.containment;
    // The budget counts the faces of the whole mesh: two 2200-face bipyramids give 4400 × 1024 =
    // 4505600, while either shell needs only the 2252800 it would get alone.
    EXPECT_EQ(r.candidateBudget, 4400u * 1024u);
    EXPECT_FALSE(run.result.ok);
    EXPECT_EQ(run.result.message, "containment candidate pair budget exceeded: 4505600");
    EXPECT_EQ(r.failureKind, ContainmentFailureKind::candidateBudget);
    EXPECT_TRUE(r.candidateBudgetExceeded);
    // No hierarchy walk ran; this failure comes from the sweep's candidate count, which stops
    // exactly at the budget and carries a different message from the BVH failure.
    EXPECT_FALSE(r.bvhBudgetExceeded);
    EXPECT_EQ(r.candidatePairs, r.candidateBudget);
    EXPECT_EQ(r.bvhNodeChecks, 0u);
    // The first shell finished exact; the second, during which the budget ran out, did not.
    EXPECT_TRUE(r.components[0].exact);
    EXPECT_FALSE(r.components[1].exact);
}

TEST(ShellContainmentBudget, GeometryInspectionsOfThePointInShellTest) {
    // Touching fine boxes: contact rules out the strict margin, so every
    // sample casts its rays against all 4800 faces of the other shell.
    const ContainmentRun run = containmentOf(
        joined({gridBox({0, 0, 0}, {1, 1, 1}, 20), gridBox({1, 0, 0}, {2, 1, 1}, 20)}));
    const ShellContainmentResult& r = run.containment;
    EXPECT_FALSE(run.result.ok);
    EXPECT_EQ(run.result.message, "containment geometry inspection budget exceeded");
    EXPECT_EQ(r.state, EvidenceState::unavailable);
    EXPECT_EQ(r.failureKind, ContainmentFailureKind::geometryBudget);
    EXPECT_TRUE(r.geometryBudgetExceeded);
    EXPECT_FALSE(r.candidateBudgetExceeded);
    // The inspection counter stops exactly at kGeometryInspectionBudget.
    EXPECT_EQ(r.geometryInspections, kGeometryInspectionBudget);
}

// Reuses one result object: a failing crossing run leaves a witness behind, then a clean single
// cube must clear the witness, the counters, the failure kind and the component list.
TEST(ShellContainment, EveryCallStartsAfresh) {
    ShellContainmentResult r;
    IndexedMesh crossing = joined({cube(0, 2), cube(1, 3)});
    TopologyResult t = topologyOf(crossing);
    ASSERT_FALSE(
        computeStrictShellContainment(crossing.vertices, crossing.faces, t.components, r).ok);
    ASSERT_NE(r.witness.kind, ContainmentWitnessKind::none);

    const IndexedMesh single = cube(0, 1);
    t = topologyOf(single);
    ASSERT_TRUE(computeStrictShellContainment(single.vertices, single.faces, t.components, r).ok);
    EXPECT_EQ(r.witness.kind, ContainmentWitnessKind::none);
    EXPECT_FALSE(r.witness.firstFace.has_value());
    EXPECT_EQ(r.pairChecks, 0u);
    EXPECT_EQ(r.failureKind, ContainmentFailureKind::none);
    EXPECT_EQ(r.components.size(), 1u);
    // cavityCount is compared as an optional that holds zero.
    EXPECT_EQ(r.cavityCount, 0u);
}

// ---------------------------------------------------------------------------
// The self-intersection collection riding on the containment walk.

struct RideCase {
    const char* name;
    std::function<IndexedMesh()> mesh;
    // Limit passed to both the ride and the separate scan.
    std::uint32_t pairLimit;
    // Expected value of ride.collected after the shared run.
    bool collected;  // the containment walk is the collection's own
    // Expected scanTruncated of the ride's report.
    bool truncated;
    // Optional edit applied to the topology before all three runs; null means no edit.
    std::function<void(TopologyResult&)> tweak = nullptr;
};

void PrintTo(const RideCase& c, std::ostream* os) {
    *os << c.name;
}

class SelfIntersectionRideTable : public testing::TestWithParam<RideCase> {};

// One walk serving both gives each exactly what its own scan gives; where the
// two walks differ, the containment goes alone.
TEST_P(SelfIntersectionRideTable, GivesWhatSeparateScansGive) {
    const RideCase& c = GetParam();
    const IndexedMesh m = c.mesh();
    TopologyResult topology = topologyOf(m);
    if (c.tweak) {
        c.tweak(topology);
    }
    // The containment run alone is the reference that the shared run must match exactly, whether
    // or not the ride collects.
    ShellContainmentResult alone;
    const AnalysisResult aloneResult =
        computeStrictShellContainment(m.vertices, m.faces, topology.components, alone);
    SelfIntersectionReport separate;
    const AnalysisResult separateResult =
        collectSelfIntersections(m.vertices, m.faces, c.pairLimit, separate);

    ShellContainmentResult shared;
    SelfIntersectionRide ride;
    ride.pairLimit = c.pairLimit;
    const AnalysisResult sharedResult = computeStrictShellContainmentCollecting(
        m.vertices, m.faces, topology.components, shared, ride);
    EXPECT_EQ(sharedResult.ok, aloneResult.ok);
    EXPECT_EQ(sharedResult.message, aloneResult.message);
    expectSameContainment(shared, alone);

    ASSERT_EQ(ride.collected, c.collected);
    // When the ride steps aside, its report is not compared with the separate scan.
    if (!c.collected) {
        return;
    }
    EXPECT_EQ(ride.result.ok, separateResult.ok);
    EXPECT_EQ(ride.result.message, separateResult.message);
    EXPECT_EQ(ride.report.scanTruncated, c.truncated);
    expectSameReport(ride.report, separate);
}

// CrossingSpheres and SphereInBox are expected not to ride; on the self-crossing box a pair limit
// of 1 truncates only the collection, while the containment evidence must still match the run
// alone.
INSTANTIATE_TEST_SUITE_P(
    Meshes, SelfIntersectionRideTable,
    testing::Values(RideCase{"CleanSphere",
                             [] {
                                 return cubeSphere(12, 1.0, {0, 0, 0});
                             },
                             5000, true, false},
                    RideCase{"CrossingSpheres", [] { return crossingSpheres(crossingGrid(2000)); },
                             5000, false, false},
                    RideCase{"SphereInBox", [] { return sphereInBox(sphereGrid(2000)); }, 5000,
                             false, false},
                    RideCase{"SelfCrossingShell", dentedBox, 5000, true, false},
                    // The collection ends at its limit while the containment walks on.
                    RideCase{"SelfCrossingShellPastThePairLimit", dentedBox, 1, true, true},
                    // Its hierarchy walk runs out of budget in both consumers at once.
                    RideCase{"OverBudget",
                             [] {
                                 return bipyramid(1100, {0, 0, 0});
                             },
                             5000, true, false},
                    // Listed out of face order the hierarchy would differ from the
                    // collection's: the containment goes alone.
                    RideCase{"FacesListedOutOfOrder",
                             [] {
                                 return bipyramid(1100, {0, 0, 0});
                             },
                             5000, false, false,
                             [](TopologyResult& t) {
                                 // A reversed face list is still a valid partition, so only the
                                 // ride is affected, not the containment result.
                                 std::reverse(t.components[0].faces.begin(),
                                              t.components[0].faces.end());
                             }}),
    [](const testing::TestParamInfo<RideCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Component lists a proof reads alike.

struct ComponentChange {
    const char* name;
    // Edits a copy of the two-component list.
    std::function<void(std::vector<TopologyComponent>&)> change;
    // Whether sameContainmentComponents should still report the two lists as alike.
    bool readAlike;
};

void PrintTo(const ComponentChange& c, std::ostream* os) {
    *os << c.name;
}

class SameContainmentComponents : public testing::TestWithParam<ComponentChange> {};

// A change of any field the proof reads makes the lists differ; the others
// do not matter to it.
TEST_P(SameContainmentComponents, TellsChangesTheProofReads) {
    const IndexedMesh m = joined({cube(0, 10), cube(3, 7)});
    const std::vector<TopologyComponent> original = topologyOf(m).components;
    ASSERT_EQ(original.size(), 2u);
    std::vector<TopologyComponent> changed = original;
    GetParam().change(changed);
    // Both argument orders are checked, so the comparison must be symmetric.
    EXPECT_EQ(sameContainmentComponents(original, changed), GetParam().readAlike);
    EXPECT_EQ(sameContainmentComponents(changed, original), GetParam().readAlike);
}

// Negating signedVolume is the only change that is read alike, so the proof ignores that field;
// face order, counts, flags, bounds and non-manifold evidence all matter.
INSTANTIATE_TEST_SUITE_P(
    Changes, SameContainmentComponents,
    testing::Values(
        ComponentChange{"None", [](auto&) {}, true},
        ComponentChange{"SignedVolume", [](auto& c) { c[1].signedVolume = -c[1].signedVolume; },
                        true},
        ComponentChange{"OpenEdgeUseCount",
                        [](auto& c) {
                            // Replaces the open edge uses with a single entry, changing their
                            // count.
                            c[0].openEdgeUses = {{0, 1, 1}};
                        },
                        false},
        ComponentChange{"OneComponentFewer", [](auto& c) { c.pop_back(); }, false},
        ComponentChange{"FaceOrder", [](auto& c) { std::swap(c[0].faces[0], c[0].faces[1]); },
                        false},
        ComponentChange{"Closed", [](auto& c) { c[1].closed = false; }, false},
        ComponentChange{"Valid", [](auto& c) { c[0].valid = false; }, false},
        ComponentChange{"FaceCount", [](auto& c) { ++c[0].faceCount; }, false},
        ComponentChange{"BoundsFinite", [](auto& c) { c[0].boundsFinite = false; }, false},
        ComponentChange{"BoxCorner", [](auto& c) { c[1].bboxMax.z = 8.0; }, false},
        ComponentChange{"NonManifoldFan",
                        [](auto& c) {
                            c[1].nonManifoldVertexFans = {{3, 2}};
                        },
                        false}),
    [](const testing::TestParamInfo<ComponentChange>& info) {
        return std::string(info.param.name);
    });

// The budget is 1024 per face, held between a floor of 2000000 and a cap of 2048000000: 1953 ×
// 1024 = 1999872 stays at the floor, 1954 × 1024 = 2000896 passes it, and the cap equals 2000000 ×
// 1024, so 5000000 faces also get the cap.
TEST(ContainmentCandidateBudget, ScalesWithFacesBetweenItsBounds) {
    EXPECT_EQ(containmentCandidateBudget(0), 2000000u);
    EXPECT_EQ(containmentCandidateBudget(1953), 2000000u);
    EXPECT_EQ(containmentCandidateBudget(1954), 1954u * 1024u);
    EXPECT_EQ(containmentCandidateBudget(2000000), 2048000000u);
    EXPECT_EQ(containmentCandidateBudget(5000000), 2048000000u);
}

}  // namespace shell_containment_test
}  // namespace vantrel
