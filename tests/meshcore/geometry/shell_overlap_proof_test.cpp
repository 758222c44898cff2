/*
 * Checks the strict shell-containment proof on pairs of boxes that meet in shared planes. Boxes
 * that overlap in volume must have the proof withheld with a point-in-shell failure. Boxes that
 * only touch must keep a valid proof with their containment lists and cavity count. proofOf runs
 * topology first, then containment on its components. Lower-level tests drive
 * proveFacesOutsideShell through a stub point test that records what it is asked. They also drive
 * cavityTouchingItsContainer on hand-built containment records.
 */
#include "meshcore/geometry/shell_overlap_proof.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "meshcore/geometry/shell_containment.h"
#include "tests/meshcore/shell_meshes.h"

namespace vantrel {
namespace shell_overlap_proof_test {

using namespace testmesh;

// Pairs the call's pass/fail result with the containment record that the same call fills, so a
// test can check both.
struct Proof {
    AnalysisResult result;
    ShellContainmentResult containment;
};

// Topology runs first because the containment proof takes its component list. The containment
// output is written into the returned Proof through the last argument.
Proof proofOf(const IndexedMesh& m) {
    Proof p;
    const TopologyResult topology = topologyOf(m);
    p.result =
        computeStrictShellContainment(m.vertices, m.faces, topology.components, p.containment);
    return p;
}

// The 20 x 12 x 8 box, its long side along `axis`, and the same box moved
// half its length along that axis: the two share the four planes of the other
// two axes, and every contact lies in them.
IndexedMesh halfShiftedBoxes(int axis) {
    // The long side of 20 goes on the chosen axis. For axis 1 the box is 12 x 20 x 8.
    const Vec3 size = axis == 0 ? Vec3{20, 12, 8} : axis == 1 ? Vec3{12, 20, 8} : Vec3{12, 8, 20};
    // A shift of 10 is half the long side. For axis 0 the second box spans x 10..30, so the two
    // share the slab x 10..20.
    const Vec3 shift = axis == 0 ? Vec3{10, 0, 0} : axis == 1 ? Vec3{0, 10, 0} : Vec3{0, 0, 10};
    return joined({box({0, 0, 0}, size), box(shift, vecAdd(shift, size))});
}

// ---------------------------------------------------------------------------
// Shells that overlap in volume while their contacts all lie in planes that
// bound both.

struct OverlapCase {
    const char* name;
    // A factory rather than a mesh, so each case builds its mesh only when its test runs.
    std::function<IndexedMesh()> mesh;
};

// gtest picks up this overload to print a parameter in failure output. Only the name is printed,
// since the factory has nothing readable to show.
void PrintTo(const OverlapCase& c, std::ostream* os) {
    *os << c.name;
}

class OverlapOnSharedPlanes : public testing::TestWithParam<OverlapCase> {};

// Every case here must fail on ambiguous point samples, not on a budget, and must keep the contact
// pair as evidence.
TEST_P(OverlapOnSharedPlanes, IsNotProvenApart) {
    const Proof p = proofOf(GetParam().mesh());
    EXPECT_FALSE(p.result.ok);
    EXPECT_EQ(p.result.message, "point-in-shell samples are ambiguous or conflicting");
    const ShellContainmentResult& r = p.containment;
    EXPECT_EQ(r.state, EvidenceState::unavailable);
    EXPECT_EQ(r.failureKind, ContainmentFailureKind::pointInShell);
    EXPECT_FALSE(r.cavityCount.has_value());
    // Both budget flags stay false, so the failure comes from the samples themselves and not from
    // running out of work.
    EXPECT_FALSE(r.geometryBudgetExceeded);
    EXPECT_FALSE(r.candidateBudgetExceeded);
    // The count is one per pair of components. Even the grid case, with many faces in contact,
    // must count 1.
    EXPECT_EQ(r.pairChecks, 1u);
    // The contact that was explained away stays the witness.
    EXPECT_EQ(r.witness.kind, ContainmentWitnessKind::crossPair);
    EXPECT_EQ(r.witness.firstComponent, 0u);
    EXPECT_EQ(r.witness.secondComponent, 1u);
    ASSERT_EQ(r.components.size(), 2u);
    EXPECT_TRUE(r.components[0].exact);
    EXPECT_TRUE(r.components[1].exact);
}

// The name generator turns each case name into the test name, so names must stay valid gtest
// identifiers: letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Boxes, OverlapOnSharedPlanes,
    testing::Values(
        OverlapCase{"HalfShiftedAlongX", [] { return halfShiftedBoxes(0); }},
        OverlapCase{"HalfShiftedAlongY", [] { return halfShiftedBoxes(1); }},
        OverlapCase{"HalfShiftedAlongZ", [] { return halfShiftedBoxes(2); }},
        OverlapCase{"ShiftedBoxListedFirst",
                    [] {
                        // The X case with the boxes listed in the other order. The witness is
                        // still expected as component 0 then component 1.
                        return joined({box({10, 0, 0}, {30, 12, 8}), box({0, 0, 0}, {20, 12, 8})});
                    }},
        // Only the end face of the second box enters the first.
        OverlapCase{"SlightOverlap",
                    [] {
                        // The overlap is the slab x 19..20, one unit of the 20.
                        return joined({box({0, 0, 0}, {20, 12, 8}), box({19, 0, 0}, {39, 12, 8})});
                    }},
        // A cavity flush with three sides of the shell around it has no wall
        // there: a solid sunk into the corner as much as a cavity.
        OverlapCase{"SunkFlushIntoCorner",
                    [] {
                        // The smaller box shares the planes x = 0, y = 0 and z = 0 with the larger
                        // one.
                        return joined({box({0, 0, 0}, {20, 12, 8}), box({0, 0, 0}, {10, 6, 4})});
                    }},
        OverlapCase{"InnerTouchingContainerCorner",
                    [] {
                        return joined({cube(0, 10), cube(0, 5)});
                    }},
        OverlapCase{"FlushCavityWoundInward",
                    [] {
                        // The inner box is reversed so that it winds inward like a cavity, and its
                        // x range starts at 0, the cube's lower bound.
                        return joined({cube(0, 10), reversed(box({0, 2, 2}, {5, 8, 8}))});
                    }},
        // Finer sides: many faces in contact, each tested once.
        OverlapCase{"GridBoxesHalfShifted",
                    [] {
                        return joined({gridBox({0, 0, 0}, {20, 12, 8}, 4),
                                       gridBox({10, 0, 0}, {30, 12, 8}, 4)});
                    }}),
    [](const testing::TestParamInfo<OverlapCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Shells that meet in bounding planes without overlapping keep their proof.

struct ApartCase {
    const char* name;
    std::function<IndexedMesh()> mesh;
    std::vector<std::vector<std::uint32_t>> containing;  // per component
    std::uint32_t cavities;
    // Decides whether the witness must be crossPair or none. Only the nested-cube case sets it
    // false.
    bool touch = true;
};

void PrintTo(const ApartCase& c, std::ostream* os) {
    *os << c.name;
}

class TouchingWithoutOverlap : public testing::TestWithParam<ApartCase> {};

// A touching case must keep a valid proof while still reporting its contact as the witness.
TEST_P(TouchingWithoutOverlap, StaysValid) {
    const ApartCase& c = GetParam();
    const Proof p = proofOf(c.mesh());
    ASSERT_TRUE(p.result.ok) << p.result.message;
    const ShellContainmentResult& r = p.containment;
    EXPECT_EQ(r.state, EvidenceState::valid);
    ASSERT_TRUE(r.cavityCount.has_value());
    EXPECT_EQ(*r.cavityCount, c.cavities);
    ASSERT_EQ(r.components.size(), c.containing.size());
    for (std::size_t i = 0; i < c.containing.size(); ++i) {
        // Labels a failing comparison with the component index.
        SCOPED_TRACE(i);
        EXPECT_EQ(r.components[i].containingComponents, c.containing[i]);
    }
    EXPECT_EQ(r.witness.kind,
              c.touch ? ContainmentWitnessKind::crossPair : ContainmentWitnessKind::none);
}

INSTANTIATE_TEST_SUITE_P(
    Controls, TouchingWithoutOverlap,
    testing::Values(
        ApartCase{"FaceToFace",
                  [] {
                      // The only contact is the plane x = 20.
                      return joined({box({0, 0, 0}, {20, 12, 8}), box({20, 0, 0}, {40, 12, 8})});
                  },
                  {{}, {}},
                  0},
        ApartCase{"EdgeToEdge",
                  [] {
                      // The boxes meet only along the line x = 20, y = 12.
                      return joined({box({0, 0, 0}, {20, 12, 8}), box({20, 12, 0}, {40, 24, 8})});
                  },
                  {{}, {}},
                  0},
        ApartCase{"RestingOnAnother",
                  [] {
                      // The small box sits on the top face z = 8, inside its outline.
                      return joined({box({0, 0, 0}, {20, 12, 8}), box({5, 3, 8}, {15, 9, 12})});
                  },
                  {{}, {}},
                  0},
        ApartCase{"RestingFlushOnAnother",
                  [] {
                      // The boxes share the side planes x = 0, x = 20, y = 0 and y = 12, as in the
                      // overlap cases, yet do not overlap.
                      return joined({box({0, 0, 0}, {20, 12, 8}), box({0, 0, 8}, {20, 12, 12})});
                  },
                  {{}, {}},
                  0},
        ApartCase{"CubeNestedInHollowBox",
                  [] {
                      // Solid, inward-wound cavity, then a solid inside it. The innermost lists
                      // both outer shells as containers, and nothing touches, so the witness is
                      // none.
                      return joined({cube(0, 20), reversed(cube(2, 18)), cube(6, 12)});
                  },
                  {{}, {0}, {0, 1}},
                  1,
                  false},
        // A solid lying on the floor of a cavity meets only material.
        ApartCase{
            "CubeRestingInHollowBox",
            [] {
                // The solid's lowest z of 2 equals the lower bound passed to the reversed cube.
                return joined({cube(0, 20), reversed(cube(2, 18)), box({5, 5, 2}, {10, 10, 7})});
            },
            {{}, {0}, {0, 1}},
            1},
        ApartCase{"CubeInHollowBoxCorner",
                  [] {
                      // Unlike InnerTouchingContainerCorner, the shared corner belongs to the
                      // cavity wall, and the cavity lies between this solid and the outer shell.
                      return joined({cube(0, 20), reversed(cube(2, 18)), cube(2, 7)});
                  },
                  {{}, {0}, {0, 1}},
                  1}),
    [](const testing::TestParamInfo<ApartCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The proof's own rules.

IndexedMesh twoTriangles() {
    // Two triangles with the same footprint, one at z = 0 and one at z = 5.
    IndexedMesh m;
    m.vertices = {{0, 0, 0}, {3, 0, 0}, {0, 3, 0}, {0, 0, 5}, {3, 0, 5}, {0, 3, 5}};
    m.faces = {{0, 1, 2}, {3, 4, 5}};
    return m;
}

TEST(ShellOverlapProof, TestsEachFaceOnceInFaceOrderAndOnlyInsideTheBox) {
    const IndexedMesh m = twoTriangles();
    // Face indices in contact, out of order and repeated. Faces 0 and 1 must each be tested once,
    // face 0 first.
    std::vector<std::uint32_t> contact = {1, 0, 1, 1, 0};
    std::vector<Vec3> asked;
    // The stub records every point it is given and answers outside, so no face ends the proof
    // early.
    const ShellPointTest test = [&](const Vec3& p) {
        asked.push_back(p);
        return ShellPointAnswer::outside;
    };
    // A box that holds both triangles with room on every side.
    const TriangleBox around{{-1, -1, -1}, {4, 4, 6}};
    EXPECT_EQ(proveFacesOutsideShell(m.vertices, m.faces, contact, around, test),
              ShellOverlapProof::proven);
    ASSERT_EQ(asked.size(), 2u);
    // (1, 1, 0) is the centroid of face 0: ((0 + 3 + 0) / 3, (0 + 0 + 3) / 3, 0).
    EXPECT_EQ(asked[0].x, 1.0);
    EXPECT_EQ(asked[0].y, 1.0);
    EXPECT_EQ(asked[0].z, 0.0);
    EXPECT_EQ(asked[1].z, 5.0);

    // Face 0 lies in the box's bottom plane and face 1 above it: neither
    // point can be strictly inside the shell, so none is tested.
    asked.clear();
    contact = {0, 1};
    // The box's z runs 0..4, so face 0 lies on its floor and face 1 lies above its top.
    const TriangleBox below{{-1, -1, 0}, {4, 4, 4}};
    EXPECT_EQ(proveFacesOutsideShell(m.vertices, m.faces, contact, below, test),
              ShellOverlapProof::proven);
    EXPECT_TRUE(asked.empty());
}

struct AnswerCase {
    ShellPointAnswer answer;
    ShellOverlapProof proof;
};

class FacePointAnswer : public testing::TestWithParam<AnswerCase> {};

TEST_P(FacePointAnswer, EndsTheProofUnlessOutside) {
    const IndexedMesh m = twoTriangles();
    std::vector<std::uint32_t> contact = {0, 1};
    int calls = 0;
    // The stub gives the same answer for every point. Any answer other than outside stops at the
    // first face, so only the proven case asks twice.
    const ShellPointTest test = [&](const Vec3&) {
        ++calls;
        return GetParam().answer;
    };
    const TriangleBox around{{-1, -1, -1}, {4, 4, 6}};
    EXPECT_EQ(proveFacesOutsideShell(m.vertices, m.faces, contact, around, test), GetParam().proof);
    EXPECT_EQ(calls, GetParam().proof == ShellOverlapProof::proven ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FacePointAnswer,
    testing::Values(AnswerCase{ShellPointAnswer::outside, ShellOverlapProof::proven},
                    AnswerCase{ShellPointAnswer::inside, ShellOverlapProof::faceInside},
                    AnswerCase{ShellPointAnswer::undecided, ShellOverlapProof::faceInside},
                    AnswerCase{ShellPointAnswer::budgetExceeded,
                               ShellOverlapProof::budgetExceeded}));

TEST(ShellOverlapProof, CavityTouchingTheShellRightAroundIt) {
    // 0 solid, 1 cavity in 0, 2 solid in 1, 3 cavity in 2.
    std::vector<ShellComponentContainment> c(4);
    c[1].containingComponents = {0};
    c[1].nestingDepth = 1;
    c[2].containingComponents = {0, 1};
    c[2].nestingDepth = 2;
    c[3].containingComponents = {0, 1, 2};
    c[3].nestingDepth = 3;
    // With no contact pairs there is nothing to report.
    EXPECT_FALSE(cavityTouchingItsContainer(c, {}));
    EXPECT_TRUE(cavityTouchingItsContainer(c, {{0, 1}}));
    // A pair counts in either order.
    EXPECT_TRUE(cavityTouchingItsContainer(c, {{1, 0}}));
    EXPECT_FALSE(cavityTouchingItsContainer(c, {{1, 2}}));  // a solid resting in a cavity
    // One qualifying pair is enough: cavity 3 touches solid 2, the shell directly around it, even
    // though the first pair does not qualify.
    EXPECT_TRUE(cavityTouchingItsContainer(c, {{1, 2}, {2, 3}}));
    EXPECT_FALSE(cavityTouchingItsContainer(c, {{0, 3}}));  // not the shell right around it
}

}  // namespace shell_overlap_proof_test
}  // namespace vantrel
