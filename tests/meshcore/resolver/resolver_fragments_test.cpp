/*
 * Tests three resolver steps that edit a mesh in place: dropping small edge-connected fragments,
 * dropping components with negligible volume, and splitting vertices where surfaces meet
 * non-manifoldly. Parts builds each input from boxes, zigzag strips and flat pairs, and records in
 * order the triangles a step should keep. expectKept compares the result with that list and
 * requires the vertex array to stay byte-identical. The split tests instead compare corner
 * positions triangle by triangle, then check vertex counts, countEdgeUses and checkClosedMesh on
 * the result.
 */
#include "meshcore/resolver/resolver_fragments.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <utility>
#include <vector>

#include "meshcore/resolver/resolver_checks.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace {

// Builds a mesh from parts and remembers, in order, the triangles of the parts
// that a step is expected to keep.
struct Parts {
    IndexedMesh32 mesh;
    // Holds global indices in insertion order, so it matches the step's output only if the step
    // keeps the survivors' order.
    std::vector<Triangle32> kept;

    void add(const std::vector<Vec3>& vertices, const std::vector<Triangle32>& local, bool keep) {
        // Local indices are shifted by the current vertex count, so parts never share vertices.
        // For example, a second box after a first one uses indices 8 to 15.
        const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
        mesh.vertices.insert(mesh.vertices.end(), vertices.begin(), vertices.end());
        for (const Triangle32& t : local) {
            const Triangle32 g{base + t[0], base + t[1], base + t[2]};
            mesh.triangles.push_back(g);
            if (keep) {
                kept.push_back(g);
            }
        }
    }
    // Axis-aligned box, outward unless `inward`.
    Parts& box(Vec3 lo, double side, bool keep, bool inward = false) {
        IndexedMesh32 b =
            testmesh::boxFlippedDiagonals32(lo, {lo.x + side, lo.y + side, lo.z + side});
        if (inward) {
            b = testmesh::reversed(std::move(b));
        }
        add(b.vertices, b.triangles, keep);
        return *this;
    }
    // n edge-connected triangles in a zigzag band.
    Parts& strip(int n, Vec3 at, bool keep) {
        std::vector<Vec3> v;
        std::vector<Triangle32> f;
        // n triangles need n + 2 vertices. x advances 0.5 per vertex and y alternates 0 and 1, so
        // triangle k shares edge (k+1, k+2) with triangle k+1.
        for (int i = 0; i < n + 2; ++i) {
            v.push_back({at.x + i * 0.5, at.y + (i % 2), at.z});
        }
        for (int i = 0; i < n; ++i) {
            const auto k = static_cast<std::uint32_t>(i);
            f.push_back({k, k + 1, k + 2});
        }
        add(v, f, keep);
        return *this;
    }
    // The same triangle in both windings: closed, but without volume.
    Parts& flatPair(Vec3 at, bool keep) {
        add({at, {at.x + 1, at.y, at.z}, {at.x, at.y + 1, at.z}}, {{0, 1, 2}, {0, 2, 1}}, keep);
        return *this;
    }
};

bool sameVertices(const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
    // The empty check keeps memcmp from being handed the possibly null data pointer of an empty
    // vector.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Vec3)) == 0);
}

struct KeepCase {
    const char* name;
    Parts parts;
};
// Lets gtest print the case name instead of dumping the Parts bytes.
void PrintTo(const KeepCase& c, std::ostream* os) {
    *os << c.name;
}

// Both dropping steps keep every vertex and the surviving triangles in order.
void expectKept(void (*step)(IndexedMesh32&), const Parts& parts) {
    // The step works on a copy so that parts.mesh stays the reference for the vertex comparison.
    IndexedMesh32 mesh = parts.mesh;
    step(mesh);
    EXPECT_TRUE(sameVertices(mesh.vertices, parts.mesh.vertices));
    EXPECT_EQ(mesh.triangles, parts.kept);
}

class ResolverDropSmallFragments : public ::testing::TestWithParam<KeepCase> {};

TEST_P(ResolverDropSmallFragments, KeepsLargeComponents) {
    expectKept(dropSmallFragments, GetParam().parts);
}

// The cases set the size limit: a 10-triangle strip survives while a 9-triangle strip is dropped.
// When no component reaches 10, as in only_small_fragments, every triangle is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolverDropSmallFragments,
    ::testing::Values(
        KeepCase{"empty", Parts{}},
        KeepCase{
            "cube_between_strays",
            Parts{}.strip(1, {5, 0, 0}, false).box({0, 0, 0}, 1, true).strip(1, {9, 0, 0}, false)},
        KeepCase{"only_small_fragments",
                 Parts{}.strip(8, {0, 0, 0}, true).strip(8, {0, 5, 0}, true)},
        KeepCase{"single_small_component", Parts{}.strip(9, {0, 0, 0}, true)},
        KeepCase{"ten_is_large_nine_is_not",
                 Parts{}.strip(9, {0, 5, 0}, false).strip(10, {0, 0, 0}, true)},
        KeepCase{"all_large", Parts{}.strip(10, {0, 0, 0}, true).box({0, 5, 0}, 1, true)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResolverDropSmallFragments, SharedVertexDoesNotJoinFragments) {
    Parts parts;
    parts.box({0, 0, 0}, 1, true).strip(9, {1, 1, 1}, false);
    // The box's 12 triangles come first, so triangle 12 is the band's first. The band now shares
    // only a vertex with the cube, stays its own 9-triangle component, and is dropped.
    parts.mesh.triangles[12][0] = 7;  // the band starts at the cube's corner (1, 1, 1)
    expectKept(dropSmallFragments, parts);
}

class ResolverDropFlatLumps : public ::testing::TestWithParam<KeepCase> {};

TEST_P(ResolverDropFlatLumps, KeepsSolidComponents) {
    expectKept(dropFlatLumps, GetParam().parts);
}

// Worked numbers: relative_threshold keeps 11^3 = 1331 and drops 9^3 = 729 against a threshold of
// 1000. absolute_floor drops 0.005^3 = 1.25e-7, which is under 1e-6, and keeps 0.05^3.
// all_below_floor expects everything kept when every component is under the floor.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolverDropFlatLumps,
    ::testing::Values(
        KeepCase{"empty", Parts{}},
        KeepCase{"cube_and_flat_pair", Parts{}.flatPair({5, 0, 0}, false).box({0, 0, 0}, 1, true)},
        KeepCase{"only_flat_pairs", Parts{}.flatPair({0, 0, 0}, true).flatPair({5, 0, 0}, true)},
        KeepCase{"all_solid", Parts{}.box({0, 0, 0}, 1, true).box({5, 0, 0}, 2, true)},
        // An inward cube counts by its absolute volume.
        KeepCase{"inward_cube_and_flat_pair",
                 Parts{}.box({0, 0, 0}, 1, true, true).flatPair({5, 0, 0}, false)},
        // Threshold 1e-6 of the largest: 1e9 x 1e-6 = 1000 mm3.
        KeepCase{"relative_threshold", Parts{}
                                           .box({0, 0, 0}, 1000, true)
                                           .box({2000, 0, 0}, 9, false)
                                           .box({3000, 0, 0}, 11, true)},
        // The floor of 1e-6 mm3 rules when the largest is small.
        KeepCase{"absolute_floor", Parts{}.box({0, 0, 0}, 0.05, true).box({1, 0, 0}, 0.005, false)},
        KeepCase{"all_below_floor",
                 Parts{}.box({0, 0, 0}, 0.005, true).box({1, 0, 0}, 0.005, true)}),
    [](const auto& info) { return std::string(info.param.name); });

// Every triangle keeps its corner positions through the split.
void expectSameCornerPositions(const IndexedMesh32& before, const IndexedMesh32& after) {
    // Triangles are compared by index, so the split must keep their count and order.
    ASSERT_EQ(before.triangles.size(), after.triangles.size());
    for (std::size_t t = 0; t < before.triangles.size(); ++t) {
        for (int k = 0; k < 3; ++k) {
            const Vec3& p = before.vertices[before.triangles[t][k]];
            const Vec3& q = after.vertices[after.triangles[t][k]];
            // memcmp demands bit-identical positions, not merely equal ones.
            EXPECT_TRUE(std::memcmp(&p, &q, sizeof(Vec3)) == 0) << t << ":" << k;
        }
    }
}

IndexedMesh32 cubesSharingEdge() {
    Parts parts;
    // The second cube's edge at x = y = 1, from z = 0 to 1, coincides with the first cube's
    // corners 3 and 7.
    parts.box({0, 0, 0}, 1, true).box({1, 1, 0}, 1, true);
    // Cube B's corners 0 (1,1,0) and 4 (1,1,1) become cube A's 3 and 7.
    IndexedMesh32 mesh;
    // Copies 16 vertices but skips B's corners 8 and 12, giving 14.
    for (std::uint32_t i = 0; i < 16; ++i) {
        if (i != 8 && i != 12) {
            mesh.vertices.push_back(parts.mesh.vertices[i]);
        }
    }
    auto remap = [](std::uint32_t i) -> std::uint32_t {
        if (i == 8)
            return 3;
        if (i == 12)
            return 7;
        // Indices above each removed vertex shift down, so 9 to 11 become 8 to 10 and 13 to 15
        // become 11 to 13.
        return i < 8 ? i : (i < 12 ? i - 1 : i - 2);
    };
    for (const Triangle32& t : parts.mesh.triangles) {
        mesh.triangles.push_back({remap(t[0]), remap(t[1]), remap(t[2])});
    }
    return mesh;
}

TEST(ResolverSplitNonManifoldVertices, CubesSharingAnEdgeFallApart) {
    IndexedMesh32 mesh = cubesSharingEdge();
    // The shared edge is used four times, giving one non-manifold edge.
    ASSERT_EQ(mesh.vertices.size(), 14u);
    ASSERT_EQ(countEdgeUses(mesh).nonManifoldEdges, 1u);
    const IndexedMesh32 before = mesh;
    splitNonManifoldVertices(mesh);
    // Going from 14 to 16 vertices means exactly the two shared corners were duplicated again.
    EXPECT_EQ(mesh.vertices.size(), 16u);
    expectSameCornerPositions(before, mesh);
    const EdgeUseCounts counts = countEdgeUses(mesh);
    EXPECT_EQ(counts.nonManifoldEdges, 0u);
    EXPECT_EQ(counts.openEdges, 0u);
    ClosureCheck check;
    EXPECT_TRUE(checkClosedMesh(mesh, check));
    EXPECT_EQ(check.componentCount, 2u);
}

TEST(ResolverSplitNonManifoldVertices, TetrahedraPinchedAtOneVertex) {
    // Two closed tetrahedra that touch only at vertex 0, the origin, with no shared edge.
    IndexedMesh32 mesh{
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}},
        {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}, {0, 5, 4}, {0, 4, 6}, {0, 6, 5}, {4, 5, 6}}};
    const IndexedMesh32 before = mesh;
    splitNonManifoldVertices(mesh);
    EXPECT_EQ(mesh.vertices.size(), 8u);
    expectSameCornerPositions(before, mesh);
    // Only the pinched origin was duplicated.
    int origins = 0;
    for (const Vec3& p : mesh.vertices) {
        origins += (p.x == 0 && p.y == 0 && p.z == 0) ? 1 : 0;
    }
    EXPECT_EQ(origins, 2);
    // Triangle 0, from the first tetrahedron, and triangle 4, from the second, now use different
    // copies of the origin.
    EXPECT_NE(mesh.triangles[0][0], mesh.triangles[4][0]);
}

TEST(ResolverSplitNonManifoldVertices, ClosedManifoldKeepsItsVertices) {
    Parts parts;
    parts.box({0, 0, 0}, 1, true);
    IndexedMesh32 mesh = parts.mesh;
    splitNonManifoldVertices(mesh);
    EXPECT_EQ(mesh.vertices.size(), 8u);
    expectSameCornerPositions(parts.mesh, mesh);
}

TEST(ResolverSplitNonManifoldVertices, DropsUnusedAndRenumbersByFirstUse) {
    // Vertex 0 is unused and is removed. Numbering follows first use in {3,1,2}, so old 3 becomes
    // 0, 1 stays 1 and 2 stays 2.
    IndexedMesh32 mesh{{{9, 9, 9}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}}, {{3, 1, 2}}};
    splitNonManifoldVertices(mesh);
    ASSERT_EQ(mesh.vertices.size(), 3u);
    EXPECT_EQ(mesh.vertices[0].x, 0.0);
    EXPECT_EQ(mesh.vertices[1].x, 1.0);
    EXPECT_EQ(mesh.vertices[2].y, 1.0);
    EXPECT_EQ(mesh.triangles, (std::vector<Triangle32>{{0, 1, 2}}));
}

TEST(ResolverSplitNonManifoldVertices, ThreeSheetsOnOneEdgeSeparate) {
    IndexedMesh32 mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}},
                       {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}};
    splitNonManifoldVertices(mesh);
    // Each of the three triangles on edge 0-1 ends up with its own three corners: 3 x 3 = 9.
    EXPECT_EQ(mesh.vertices.size(), 9u);
    EXPECT_EQ(countEdgeUses(mesh).nonManifoldEdges, 0u);
}

TEST(ResolverSplitNonManifoldVertices, EmptyMeshKeepsItsVertices) {
    // With no triangles the lone unused vertex survives, unlike the unused vertex that is dropped
    // when triangles exist.
    IndexedMesh32 mesh{{{1, 2, 3}}, {}};
    splitNonManifoldVertices(mesh);
    EXPECT_EQ(mesh.vertices.size(), 1u);
}

}  // namespace
}  // namespace vantrel
