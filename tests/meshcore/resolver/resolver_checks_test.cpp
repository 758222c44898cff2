/*
 * Tests the resolver's mesh checks on small hand-built meshes: counting edge uses, counting
 * edge-connected components, the closure check, the extents of used corners, and the
 * bounds-and-volume comparison with its message strings. Parameterized suites pair each mesh with
 * its expected numbers and use the case name as the test name. checkClosedMesh fills a
 * ClosureCheck and may rewind the mesh in place. Its signedVolume is what checkBoundsAndVolume
 * later judges, as the flat-pair test shows by feeding one into the other.
 */
#include "meshcore/resolver/resolver_checks.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "tests/support/test_meshes.h"

namespace vantrel {
namespace resolver_checks_test {

using testmesh::box32;
using testmesh::combined;
using testmesh::cornerTetra32;
using testmesh::reversed;
using testmesh::withoutTriangles;

// Two closed tetrahedra on the same edge (0,0,0)-(1,0,0): that edge has four uses.
IndexedMesh32 tetrasSharingEdge() {
    // Vertices 0 and 1 of cornerTetra32 are the shared edge's ends, and the two pushed vertices
    // get indices 4 and 5.
    IndexedMesh32 m = cornerTetra32();
    m.vertices.push_back({0, -1, 0});
    m.vertices.push_back({0, 0, -1});
    // Second tetrahedron (0, 1, 4, 5) in the y < 0, z < 0 quadrant, outward.
    m.triangles.push_back({0, 1, 4});
    m.triangles.push_back({0, 5, 1});
    m.triangles.push_back({0, 4, 5});
    // Faces {0,1,4} and {0,5,1} both use edge 0-1, adding two uses to the first tetrahedron's two.
    m.triangles.push_back({1, 5, 4});
    return m;
}

struct EdgeCountCase {
    const char* name;
    IndexedMesh32 mesh;
    EdgeUseCounts expected;
};

class ResolverChecksEdgeUses : public ::testing::TestWithParam<EdgeCountCase> {};

// The aggregate order of expected is nonManifoldEdges, openEdges, triangles, as the cases show:
// tetraMissingFace is {0, 3, 3}.
TEST_P(ResolverChecksEdgeUses, CountsRunsOfEqualKeys) {
    const EdgeUseCounts c = countEdgeUses(GetParam().mesh);
    EXPECT_EQ(c.nonManifoldEdges, GetParam().expected.nonManifoldEdges);
    EXPECT_EQ(c.openEdges, GetParam().expected.openEdges);
    EXPECT_EQ(c.triangles, GetParam().expected.triangles);
}

// Worked case: boxMissingTop removes the top's two triangles, leaving 10 and the top square's four
// border edges used once each; the top's diagonal vanishes entirely rather than counting as open.
INSTANTIATE_TEST_SUITE_P(
    Meshes, ResolverChecksEdgeUses,
    ::testing::Values(
        EdgeCountCase{"closedTetra", cornerTetra32(), {0, 0, 4}},
        EdgeCountCase{"tetraMissingFace", withoutTriangles(cornerTetra32(), {3}), {0, 3, 3}},
        EdgeCountCase{"tetrasSharingEdge", tetrasSharingEdge(), {1, 0, 8}},
        EdgeCountCase{"boxMissingTop",
                      withoutTriangles(box32(), {testmesh::kBoxTop0, testmesh::kBoxTop0 + 1}),
                      {0, 4, 10}},
        // A triangle and its reverse: every edge used twice.
        EdgeCountCase{"flatPair",
                      IndexedMesh32{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 1}}},
                      {0, 0, 2}},
        EdgeCountCase{"empty", IndexedMesh32{}, {0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ComponentCase {
    const char* name;
    IndexedMesh32 mesh;
    std::uint64_t expected;
};

class ResolverChecksComponents : public ::testing::TestWithParam<ComponentCase> {};

TEST_P(ResolverChecksComponents, JoinsTrianglesThroughSharedEdges) {
    EXPECT_EQ(countComponents(GetParam().mesh), GetParam().expected);
}

IndexedMesh32 trianglesSharingVertex() {
    // The triangles meet only at vertex 0 with no common edge, so they count as two components.
    return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}}, {{0, 1, 2}, {0, 3, 4}}};
}

// Triangles 0 and 1 are separate until triangle 2 bridges them.
IndexedMesh32 bridgedLaterOn() {
    // Triangle 2 shares edge 0-1 with triangle 0 and edge 1-3 with triangle 1, so a join that
    // shows up only late must still merge everything into one component.
    return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}},
            {{0, 1, 2}, {1, 3, 4}, {0, 1, 3}}};
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, ResolverChecksComponents,
    ::testing::Values(ComponentCase{"empty", IndexedMesh32{}, 0},
                      ComponentCase{"closedTetra", cornerTetra32(), 1},
                      ComponentCase{"sharedVertexOnly", trianglesSharingVertex(), 2},
                      ComponentCase{"bridgedLaterOn", bridgedLaterOn(), 1},
                      ComponentCase{"tetrasSharingEdge", tetrasSharingEdge(), 1},
                      ComponentCase{"twoBoxes", combined(box32(), box32({3, 0, 0}, {4, 1, 1})), 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResolverChecksClosure, InwardTetraIsTurnedOutward) {
    // checkClosedMesh must rewind the reversed triangles back to cornerTetra32's exact order and
    // report the unit corner tetrahedron's volume, 1/6.
    IndexedMesh32 mesh = reversed(cornerTetra32());
    ClosureCheck check;
    ASSERT_TRUE(checkClosedMesh(mesh, check));
    EXPECT_EQ(mesh.triangles, cornerTetra32().triangles);
    EXPECT_DOUBLE_EQ(check.signedVolume, 1.0 / 6.0);
    EXPECT_EQ(check.componentCount, 1u);
    EXPECT_EQ(check.openEdges, 0u);
    EXPECT_EQ(check.nonManifoldEdges, 0u);
}

TEST(ResolverChecksClosure, TwoBoxesReportTheirComponentsAndVolume) {
    // The second box is 2x1x1 and inward, so a total of 3.0 means each component is oriented on
    // its own before the volumes are summed.
    IndexedMesh32 mesh = combined(box32(), reversed(box32({3, 0, 0}, {5, 1, 1})));
    ClosureCheck check;
    ASSERT_TRUE(checkClosedMesh(mesh, check));
    EXPECT_EQ(check.componentCount, 2u);
    EXPECT_DOUBLE_EQ(check.signedVolume, 3.0);
}

TEST(ResolverChecksClosure, OpenMeshFailsBeforeOrienting) {
    // With one face gone, three edges stay open, and the call must return false without touching
    // the triangles.
    const IndexedMesh32 input = withoutTriangles(reversed(cornerTetra32()), {3});
    IndexedMesh32 mesh = input;
    ClosureCheck check;
    EXPECT_FALSE(checkClosedMesh(mesh, check));
    EXPECT_EQ(check.openEdges, 3u);
    EXPECT_EQ(check.nonManifoldEdges, 0u);
    EXPECT_EQ(mesh.triangles, input.triangles);
}

TEST(ResolverChecksClosure, RefusesNonManifoldEmptyAndNonFiniteVolume) {
    ClosureCheck check;
    IndexedMesh32 shared = tetrasSharingEdge();
    // The same ClosureCheck is reused across calls, so only fields a failing call is expected to
    // set are asserted.
    EXPECT_FALSE(checkClosedMesh(shared, check));
    EXPECT_EQ(check.nonManifoldEdges, 1u);

    IndexedMesh32 empty;
    EXPECT_FALSE(checkClosedMesh(empty, check));

    // Closed, but the volume overflows.
    IndexedMesh32 huge = box32({0, 0, 0}, {1e200, 1e200, 1e200});
    ClosureCheck hugeCheck;
    EXPECT_FALSE(checkClosedMesh(huge, hugeCheck));
    EXPECT_EQ(hugeCheck.componentCount, 0u);
}

TEST(ResolverChecksClosure, FlatPairIsClosedWithZeroVolume) {
    IndexedMesh32 mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 1}}};
    ClosureCheck check;
    ASSERT_TRUE(checkClosedMesh(mesh, check));
    EXPECT_EQ(check.signedVolume, 0.0);
    std::string message;
    // The mesh's own extents serve as the reference, so no drift is possible and only the zero
    // volume can fail it.
    EXPECT_FALSE(checkBoundsAndVolume(mesh, check, meshExtents(mesh), message, 1.0, 0.01));
    EXPECT_EQ(message, ":부피<=0");
}

TEST(ResolverChecksExtents, CountsOnlyUsedCorners) {
    IndexedMesh32 mesh = box32({-1, 2, 3}, {1, 2.5, 7});
    // A far, unused vertex must not widen the extents, which stay 2, 0.5 and 4.
    mesh.vertices.push_back({100, 100, 100});  // used by no triangle
    const Vec3 e = meshExtents(mesh);
    EXPECT_EQ(e.x, 2.0);
    EXPECT_EQ(e.y, 0.5);
    EXPECT_EQ(e.z, 4.0);
    // Without triangles no corner is used, so every extent is zero even though a vertex exists.
    const Vec3 none = meshExtents(IndexedMesh32{{{5, 5, 5}}, {}});
    EXPECT_EQ(none.x, 0.0);
    EXPECT_EQ(none.y, 0.0);
    EXPECT_EQ(none.z, 0.0);
}

struct BoundsCase {
    const char* name;
    Vec3 hi;        // the checked box runs from the origin to hi
    double volume;  // the closure check's volume
    bool ok;
    const char* message;  // expected message; "" means untouched
};

class ResolverChecksBounds : public ::testing::TestWithParam<BoundsCase> {};

// The mesh is checked against unit reference extents with a drift limit of 0.01: 1.005 passes
// while 1.02 fails with a 2.00% drift.
TEST_P(ResolverChecksBounds, ComparesDriftAndVolume) {
    const BoundsCase& c = GetParam();
    const IndexedMesh32 mesh = box32({0, 0, 0}, c.hi);
    ClosureCheck check;
    check.signedVolume = c.volume;
    // The sentinel detects whether a passing call wrote the message at all.
    std::string message = "untouched";
    EXPECT_EQ(checkBoundsAndVolume(mesh, check, {1, 1, 1}, message, 1.0, 0.01), c.ok);
    EXPECT_EQ(message, *c.message ? c.message : "untouched");
}

// negativeZeroVolume shows -0.0 also fails the volume test. driftWinsOverVolume shows that a 3
// against 1 drift, reported as 200.00%, takes precedence over the zero-volume message.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolverChecksBounds,
    ::testing::Values(BoundsCase{"same", {1, 1, 1}, 1.0, true, ""},
                      BoundsCase{"wider", {1.02, 1, 1}, 1.0, false, ":경계상자 2.00%"},
                      BoundsCase{"narrowerInZ", {1, 1, 0.95}, 1.0, false, ":경계상자 5.00%"},
                      BoundsCase{"withinLimit", {1, 1.005, 1}, 1.0, true, ""},
                      BoundsCase{"zeroVolume", {1, 1, 1}, 0.0, false, ":부피<=0"},
                      BoundsCase{"negativeZeroVolume", {1, 1, 1}, -0.0, false, ":부피<=0"},
                      BoundsCase{
                          "driftWinsOverVolume", {3, 1, 1}, 0.0, false, ":경계상자 200.00%"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResolverChecksBoundsLimits, NonFiniteExtentsFail) {
    const double big = std::numeric_limits<double>::max();
    // The x extent is 2 x max, which overflows to infinity. Only the message prefix is checked,
    // through rfind at position 0.
    const IndexedMesh32 mesh = box32({-big, 0, 0}, {big, 1, 1});
    ClosureCheck check;
    check.signedVolume = 1.0;
    std::string message;
    EXPECT_FALSE(checkBoundsAndVolume(mesh, check, {1, 1, 1}, message, 1.0, 0.01));
    EXPECT_EQ(message.rfind(":경계상자 ", 0), 0u) << message;
}

}  // namespace resolver_checks_test
}  // namespace vantrel
