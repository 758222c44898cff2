#include "meshcore/input/mesh_checks32.h"

#include <gtest/gtest.h>

#include <limits>

namespace vantrel {
namespace {

std::vector<Vec3> tetraVertices() {
    return {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
}
// Outward winding (positive signed volume).
std::vector<Triangle32> tetraOutward() {
    return {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
}

std::vector<Triangle32> reversed(std::vector<Triangle32> t) {
    for (Triangle32& tri : t) {
        std::swap(tri[1], tri[2]);
    }
    return t;
}

bool sameWinding(const Triangle32& a, const Triangle32& b) {
    for (int r = 0; r < 3; ++r) {
        if (a[0] == b[r] && a[1] == b[(r + 1) % 3] && a[2] == b[(r + 2) % 3]) {
            return true;
        }
    }
    return false;
}

TEST(EdgeKeys, KeysAndHash) {
    EXPECT_EQ(undirectedEdgeKey(7, 3), (std::uint64_t{3} << 32) | 7);
    EXPECT_EQ(undirectedEdgeKey(3, 7), undirectedEdgeKey(7, 3));
    EXPECT_EQ(directedEdgeKey(7, 3), (std::uint64_t{7} << 32) | 3);
    const std::uint64_t k = undirectedEdgeKey(1, 2);
    const std::uint64_t x = (k ^ (k >> 33)) * 0xff51afd7ed558ccdull;
    EXPECT_EQ(edgeKeyHash(k), x ^ (x >> 33));
}

struct ManifoldCase {
    const char* name;
    std::vector<Triangle32> triangles;
    bool manifold;
};

class EdgeManifold : public ::testing::TestWithParam<ManifoldCase> {};

TEST_P(EdgeManifold, Classifies) {
    EXPECT_EQ(isEdgeManifold(GetParam().triangles), GetParam().manifold);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EdgeManifold,
    ::testing::Values(ManifoldCase{"empty", {}, true},
                      ManifoldCase{"single_triangle", {{0, 1, 2}}, true},
                      ManifoldCase{"closed_tetrahedron", tetraOutward(), true},
                      ManifoldCase{"repeated_index", {{1, 1, 2}}, false},
                      ManifoldCase{"same_directed_edge", {{0, 1, 2}, {0, 1, 3}}, false},
                      ManifoldCase{"three_on_one_edge", {{0, 1, 2}, {1, 0, 3}, {0, 4, 1}}, false},
                      ManifoldCase{"two_on_one_edge_opposite", {{0, 1, 2}, {1, 0, 3}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MeshLimits, CoordinatesAndIndices) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Triangle32> one{{0, 1, 2}};
    EXPECT_TRUE(isWithinMeshLimits({}, {}));
    EXPECT_TRUE(isWithinMeshLimits({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, one));
    EXPECT_FALSE(isWithinMeshLimits({{0, 0, 0}, {nan, 0, 0}, {0, 1, 0}}, one));
    EXPECT_FALSE(isWithinMeshLimits({{0, 0, 0}, {1, 0, 0}, {0, 0, -inf}}, one));
    // Finite as a double, infinite as a float.
    EXPECT_FALSE(isWithinMeshLimits({{0, 0, 0}, {1e300, 0, 0}, {0, 1, 0}}, one));
    // float(1e30) / 1e-5 exceeds 2^63.
    EXPECT_FALSE(isWithinMeshLimits({{0, 0, 0}, {0, 1e30, 0}, {0, 1, 0}}, one));
    EXPECT_TRUE(isWithinMeshLimits({{0, 0, 0}, {0, 9e13, 0}, {0, 1, 0}}, one));
    EXPECT_FALSE(isWithinMeshLimits({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 3}}));
}

TEST(MeshLimits, Counts) {
    std::vector<Vec3> vertices(3000000);
    std::vector<Triangle32> triangles(1000000, Triangle32{0, 1, 2});
    EXPECT_TRUE(isWithinMeshLimits(vertices, triangles));
    triangles.push_back({0, 1, 2});
    EXPECT_FALSE(isWithinMeshLimits(vertices, triangles));
    triangles.pop_back();
    vertices.emplace_back();
    EXPECT_FALSE(isWithinMeshLimits(vertices, triangles));
}

TEST(OrientTriangles, TurnsAnInwardShellOutward) {
    std::vector<Triangle32> t = reversed(tetraOutward());
    EXPECT_TRUE(orientTrianglesConsistently(tetraVertices(), t));
    const auto want = tetraOutward();
    for (std::size_t i = 0; i < t.size(); ++i) {
        EXPECT_TRUE(sameWinding(t[i], want[i])) << i;
    }
}

TEST(OrientTriangles, FixesOneReversedFace) {
    for (std::size_t flipped = 0; flipped < 4; ++flipped) {
        std::vector<Triangle32> t = tetraOutward();
        std::swap(t[flipped][1], t[flipped][2]);
        EXPECT_TRUE(orientTrianglesConsistently(tetraVertices(), t));
        const auto want = tetraOutward();
        for (std::size_t i = 0; i < t.size(); ++i) {
            EXPECT_TRUE(sameWinding(t[i], want[i])) << flipped << " " << i;
        }
    }
}

TEST(OrientTriangles, OrientsEachComponentOnItsOwn) {
    std::vector<Vec3> v = tetraVertices();
    for (const Vec3& p : tetraVertices()) {
        v.push_back({p.x + 5, p.y, p.z});
    }
    std::vector<Triangle32> t = tetraOutward();
    for (Triangle32 tri : reversed(tetraOutward())) {
        t.push_back({tri[0] + 4, tri[1] + 4, tri[2] + 4});
    }
    EXPECT_TRUE(orientTrianglesConsistently(v, t));
    for (std::size_t i = 0; i < 4; ++i) {
        const Triangle32 w = tetraOutward()[i];
        EXPECT_TRUE(sameWinding(t[i], w));
        EXPECT_TRUE(sameWinding(t[i + 4], Triangle32{w[0] + 4, w[1] + 4, w[2] + 4}));
    }
}

TEST(OrientTriangles, ReportsConflicts) {
    // An edge used by three triangles.
    std::vector<Vec3> v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
    std::vector<Triangle32> fan{{0, 1, 2}, {1, 0, 3}, {0, 4, 1}};
    EXPECT_FALSE(orientTrianglesConsistently(v, fan));

    // A one-sided (Moebius) band of six triangles.
    std::vector<Vec3> band;
    for (int i = 0; i < 6; ++i) {
        band.push_back({static_cast<double>(i), static_cast<double>(i % 2), 0});
    }
    std::vector<Triangle32> strip{{0, 1, 2}, {2, 1, 3}, {2, 3, 4}, {4, 3, 5}, {4, 5, 1}, {1, 5, 0}};
    EXPECT_FALSE(orientTrianglesConsistently(band, strip));

    // Limits fail: nothing changes.
    std::vector<Triangle32> bad{{0, 2, 1}, {0, 1, 9}};
    const auto before = bad;
    EXPECT_FALSE(orientTrianglesConsistently(tetraVertices(), bad));
    EXPECT_EQ(bad, before);
}

// --- open-edge weld ---------------------------------------------------------

const Vec3 kO{0, 0, 0}, kX{1, 0, 0}, kY{0, 1, 0}, kS{0.5, -1, 0}, kW{2, 0, 0};

TEST(OpenEdgeWeld, ClosesACrackBetweenTwoTriangles) {
    // Edge 0->1 (O->X) and edge 3->4 (X->O + 3e-5) lie on the same grid points.
    std::vector<Vec3> v{kO, kX, kY, {1, 0, 0.00003}, {0.00002, 0, 0}, kS};
    std::vector<Triangle32> t{{0, 1, 2}, {3, 4, 5}};
    EXPECT_EQ(weldCoincidentOpenEdges(v, t), 1u);
    ASSERT_EQ(v.size(), 4u);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_TRUE(isEdgeManifold(t));
    EXPECT_EQ(t[0][0], t[1][1]);
    EXPECT_EQ(t[0][1], t[1][0]);
}

TEST(OpenEdgeWeld, DropsATriangleWhoseCornersMerge) {
    // Triangle 2 joins vertex 1 to vertex 3, which the weld merges.
    std::vector<Vec3> v{kO, kX, kY, kX, kO, kS, kW};
    std::vector<Triangle32> t{{0, 1, 2}, {3, 4, 5}, {1, 3, 6}};
    EXPECT_EQ(weldCoincidentOpenEdges(v, t), 2u);
    EXPECT_EQ(v.size(), 5u);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_TRUE(isEdgeManifold(t));
}

TEST(OpenEdgeWeld, LeavesAmbiguousOrSameDirectionEdges) {
    // Same direction: O->X twice.
    std::vector<Vec3> v{kO, kX, kY, kO, kX, kS};
    std::vector<Triangle32> t{{0, 1, 2}, {3, 4, 5}};
    const auto vBefore = v.size();
    const auto tBefore = t;
    EXPECT_EQ(weldCoincidentOpenEdges(v, t), 0u);
    EXPECT_EQ(v.size(), vBefore);
    EXPECT_EQ(t, tBefore);

    // Three open edges on the key O->X (and one on X->O).
    std::vector<Vec3> v3{kO, kX, kY, kO, kX, kS, kO, kX, {0, 0, 1}, kX, kO, {0, 0, -1}};
    std::vector<Triangle32> t3{{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9, 10, 11}};
    EXPECT_EQ(weldCoincidentOpenEdges(v3, t3), 0u);
    EXPECT_EQ(v3.size(), 12u);
}

// `isolated` separate triangles (3 open edges each) and `pairs` of triangles
// sharing an edge (4 each); the first two isolated triangles have a weldable
// pair of open edges.
void crackedSoup(int isolated, int pairs, std::vector<Vec3>& v, std::vector<Triangle32>& t) {
    auto add = [&](Vec3 a, Vec3 b, Vec3 c) {
        const auto n = static_cast<std::uint32_t>(v.size());
        v.insert(v.end(), {a, b, c});
        t.push_back({n, n + 1, n + 2});
    };
    add(kO, kX, kY);
    add(kX, kO, kS);
    for (int i = 2; i < isolated; ++i) {
        const double z = 10.0 * i;
        add({0, 0, z}, {1, 0, z}, {0, 1, z});
    }
    for (int i = 0; i < pairs; ++i) {
        const double z = -10.0 * (i + 1);
        const auto n = static_cast<std::uint32_t>(v.size());
        v.insert(v.end(), {{0, 0, z}, {1, 0, z}, {0, 1, z}, {1, 1, z}});
        t.push_back({n, n + 1, n + 2});
        t.push_back({n + 2, n + 1, n + 3});
    }
}

TEST(OpenEdgeWeld, OpenEdgeLimit) {
    std::vector<Vec3> v;
    std::vector<Triangle32> t;
    crackedSoup(1364, 1, v, t);  // 4096 open edges
    EXPECT_EQ(weldCoincidentOpenEdges(v, t), 1u);

    v.clear();
    t.clear();
    crackedSoup(1363, 2, v, t);  // 4097 open edges
    const auto vBefore = v.size();
    const auto tBefore = t;
    EXPECT_EQ(weldCoincidentOpenEdges(v, t), 0u);
    EXPECT_EQ(v.size(), vBefore);
    EXPECT_EQ(t, tBefore);
}

}  // namespace
}  // namespace vantrel
