#include "meshcore/resolver/resolver_weld.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <utility>
#include <vector>

#include "meshcore/resolver/resolver_checks.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace {

// Axis-aligned box with outward winding, its own eight vertices appended.
void appendBox(IndexedMesh32& mesh, Vec3 lo, Vec3 hi) {
    mesh = testmesh::combined(std::move(mesh), testmesh::boxFlippedDiagonals32(lo, hi));
}

// Two unit cubes with separate vertices that touch along the edge x = y = 1.
IndexedMesh32 cubesTouchingAlongEdge() {
    IndexedMesh32 mesh;
    appendBox(mesh, {0, 0, 0}, {1, 1, 1});
    appendBox(mesh, {1, 1, 0}, {2, 2, 1});
    return mesh;
}

bool samePosition(const Vec3& a, const Vec3& b) {
    return std::memcmp(&a, &b, sizeof(Vec3)) == 0;
}

double distance(const Vec3& a, const Vec3& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                     (a.z - b.z) * (a.z - b.z));
}

struct WeldPairCase {
    const char* name;
    Vec3 a;
    Vec3 b;
    bool welded;
};
void PrintTo(const WeldPairCase& c, std::ostream* os) {
    *os << c.name;
}

class ResolverWeldPair : public ::testing::TestWithParam<WeldPairCase> {};

// Two vertices plus a far third so the triangle only collapses when they weld.
TEST_P(ResolverWeldPair, SharesCellExactly) {
    const WeldPairCase& c = GetParam();
    IndexedMesh32 mesh{{c.a, c.b, {1, 1, 1}}, {{0, 1, 2}}};
    const IndexedMesh32 out = weldMeshVertices(mesh, false);
    if (c.welded) {
        ASSERT_EQ(out.vertices.size(), 2u);
        EXPECT_TRUE(samePosition(out.vertices[0], c.a));  // the cell keeps its first vertex
        EXPECT_TRUE(out.triangles.empty());
    } else {
        ASSERT_EQ(out.vertices.size(), 3u);
        EXPECT_EQ(out.triangles.size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolverWeldPair,
    ::testing::Values(
        WeldPairCase{"same_cell", {0, 0, 0}, {4e-6, 0, 0}, true},
        WeldPairCase{"across_cell_border", {4.9e-6, 0, 0}, {5.1e-6, 0, 0}, false},
        WeldPairCase{"negative_rounds_toward_zero", {-4.9e-6, 0, 0}, {4.9e-6, 0, 0}, true},
        WeldPairCase{"negative_rounds_away_from_zero", {-5.1e-6, 0, 0}, {-4.9e-6, 0, 0}, false},
        // -0.046875 / 1e-5 is exactly -4687.5, a tie that goes away from zero.
        WeldPairCase{"negative_tie_away_from_zero", {-0.046875, 0, 0}, {-0.04688, 0, 0}, true},
        WeldPairCase{"other_axis_differs", {0, 0, 0}, {0, 0, 2e-5}, false},
        // Both round to the same single-precision value although they lie
        // two grid cells apart as doubles.
        WeldPairCase{"single_precision_first", {1000.0, 0, 0}, {1000.00002, 0, 0}, true},
        WeldPairCase{"single_precision_next", {1000.0, 0, 0}, {1000.00004, 0, 0}, false},
        // Out-of-range cells saturate instead of overflowing.
        WeldPairCase{"beyond_float_range_same_side", {1e300, 0, 0}, {2e300, 0, 0}, true},
        WeldPairCase{"beyond_float_range_opposite_sides", {-1e300, 0, 0}, {1e300, 0, 0}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResolverWeld, NumbersVerticesByFirstAppearanceAndKeepsUnusedOnes) {
    // 0 and 2 share a cell, 3 is used by no triangle.
    IndexedMesh32 mesh{{{0, 0, 0}, {1, 0, 0}, {2e-6, 0, 0}, {5, 5, 5}, {0, 1, 0}},
                       {{2, 1, 4}, {0, 4, 1}}};
    const IndexedMesh32 out = weldMeshVertices(mesh, false);
    ASSERT_EQ(out.vertices.size(), 4u);
    EXPECT_TRUE(samePosition(out.vertices[0], mesh.vertices[0]));
    EXPECT_TRUE(samePosition(out.vertices[1], mesh.vertices[1]));
    EXPECT_TRUE(samePosition(out.vertices[2], mesh.vertices[3]));
    EXPECT_TRUE(samePosition(out.vertices[3], mesh.vertices[4]));
    ASSERT_EQ(out.triangles.size(), 2u);
    EXPECT_EQ(out.triangles[0], (Triangle32{0, 1, 3}));
    EXPECT_EQ(out.triangles[1], (Triangle32{0, 3, 1}));
    EXPECT_EQ(mesh.vertices.size(), 5u);  // the input stays as it was
}

struct DuplicateCase {
    const char* name;
    std::vector<Triangle32> triangles;
    bool removeDuplicates;
    std::vector<Triangle32> expected;
};
void PrintTo(const DuplicateCase& c, std::ostream* os) {
    *os << c.name;
}

class ResolverWeldDuplicates : public ::testing::TestWithParam<DuplicateCase> {};

TEST_P(ResolverWeldDuplicates, KeepsExpectedTriangles) {
    const DuplicateCase& c = GetParam();
    // Vertex 4 shares a cell with vertex 0.
    IndexedMesh32 mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1e-6, 0, 0}}, c.triangles};
    EXPECT_EQ(weldMeshVertices(mesh, c.removeDuplicates).triangles, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolverWeldDuplicates,
    ::testing::Values(
        DuplicateCase{
            "rotation_and_reverse_removed", {{0, 1, 2}, {1, 2, 0}, {2, 1, 0}}, true, {{0, 1, 2}}},
        DuplicateCase{"rotation_and_reverse_kept",
                      {{0, 1, 2}, {1, 2, 0}, {2, 1, 0}},
                      false,
                      {{0, 1, 2}, {1, 2, 0}, {2, 1, 0}}},
        DuplicateCase{"different_triples_kept",
                      {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}},
                      true,
                      {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}}},
        DuplicateCase{"duplicate_only_after_weld", {{0, 1, 2}, {4, 2, 1}}, true, {{0, 1, 2}}},
        DuplicateCase{"collapsed_dropped", {{0, 4, 1}, {0, 1, 2}}, false, {{0, 1, 2}}},
        DuplicateCase{"collapsed_dropped_with_removal", {{0, 4, 1}, {0, 1, 2}}, true, {{0, 1, 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResolverSpread, WithoutCoincidentVerticesReturnsFalseUnchanged) {
    IndexedMesh32 mesh;
    appendBox(mesh, {0, 0, 0}, {1, 1, 1});
    const IndexedMesh32 before = mesh;
    EXPECT_FALSE(spreadPinchedVertices(mesh));
    ASSERT_EQ(mesh.vertices.size(), before.vertices.size());
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        EXPECT_TRUE(samePosition(mesh.vertices[i], before.vertices[i]));
    }
    EXPECT_EQ(mesh.triangles, before.triangles);
}

TEST(ResolverSpread, SeparatesCubesTouchingAlongAnEdge) {
    IndexedMesh32 mesh = cubesTouchingAlongEdge();
    const EdgeUseCounts welded = countEdgeUses(weldMeshVertices(mesh, false));
    EXPECT_EQ(weldMeshVertices(mesh, false).vertices.size(), 14u);
    EXPECT_EQ(welded.nonManifoldEdges, 1u);
    EXPECT_EQ(welded.openEdges, 0u);

    const IndexedMesh32 before = mesh;
    ASSERT_TRUE(spreadPinchedVertices(mesh));

    const double g = 3.0000000000000004e-05;  // the floor wins over 2 x 1e-6
    // Cube A's corners 3 (1,1,0) and 7 (1,1,1) coincide with cube B's 8 and 12;
    // the lower index ranks first.
    const struct {
        std::uint32_t vertex;
        int rank;
    } moved[] = {{3, 1}, {7, 1}, {8, 2}, {12, 2}};
    for (const auto& m : moved) {
        const Vec3& p = mesh.vertices[m.vertex];
        const Vec3& q = before.vertices[m.vertex];
        EXPECT_NEAR(distance(p, q), g * m.rank, 1e-12) << m.vertex;
        // Inward: cube A's corner towards -x -y, cube B's towards +x +y.
        const double sign = m.vertex < 8 ? -1.0 : 1.0;
        EXPECT_GT(sign * (p.x - q.x), 0.0) << m.vertex;
        EXPECT_GT(sign * (p.y - q.y), 0.0) << m.vertex;
    }
    for (std::uint32_t i = 0; i < mesh.vertices.size(); ++i) {
        if (i != 3 && i != 7 && i != 8 && i != 12) {
            EXPECT_TRUE(samePosition(mesh.vertices[i], before.vertices[i])) << i;
        }
    }
    EXPECT_EQ(mesh.triangles, before.triangles);
    const EdgeUseCounts after = countEdgeUses(weldMeshVertices(mesh, false));
    EXPECT_EQ(after.nonManifoldEdges, 0u);
    EXPECT_EQ(after.openEdges, 0u);
}

TEST(ResolverSpread, VertexWithoutNormalStaysWhileItsGroupMoves) {
    IndexedMesh32 mesh = cubesTouchingAlongEdge();
    mesh.vertices.push_back({0, 0, 0});  // coincides with vertex 0, used by no triangle
    const IndexedMesh32 before = mesh;
    ASSERT_TRUE(spreadPinchedVertices(mesh));
    EXPECT_GT(distance(mesh.vertices[0], before.vertices[0]), 0.0);  // rank 1 moves too
    EXPECT_TRUE(samePosition(mesh.vertices[16], before.vertices[16]));
}

TEST(ResolverSpread, FailureRestoresEveryPosition) {
    // Two open triangles pinched at one point: no spread can close them.
    IndexedMesh32 mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {-1, 0, 0}, {0, 0, 1}},
                       {{0, 1, 2}, {3, 4, 5}}};
    const IndexedMesh32 before = mesh;
    EXPECT_FALSE(spreadPinchedVertices(mesh));
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        EXPECT_TRUE(samePosition(mesh.vertices[i], before.vertices[i])) << i;
    }
}

TEST(ResolverSpread, LargeMeshScalesTheStep) {
    // Coordinates around 1e4 make the first step 1e4 x 1e-6 = 1e-2.
    IndexedMesh32 mesh;
    appendBox(mesh, {1e4, 1e4, 0}, {1e4 + 1, 1e4 + 1, 1});
    appendBox(mesh, {1e4 + 1, 1e4 + 1, 0}, {1e4 + 2, 1e4 + 2, 1});
    const IndexedMesh32 before = mesh;
    ASSERT_TRUE(spreadPinchedVertices(mesh));
    const double s = 1e4 + 2;
    EXPECT_NEAR(distance(mesh.vertices[3], before.vertices[3]), s * 1e-6, 1e-9);
    EXPECT_NEAR(distance(mesh.vertices[8], before.vertices[8]), 2 * s * 1e-6, 1e-9);
}

}  // namespace
}  // namespace vantrel
