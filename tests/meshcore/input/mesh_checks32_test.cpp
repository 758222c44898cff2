/*
 * Tests the 32-bit-index mesh checks: edge key packing and hashing, edge-manifold classification,
 * coordinate, index and count limits, consistent orientation of triangle windings, and welding of
 * coincident open edges. A unit tetrahedron wound outward, a reversal helper and a cyclic-rotation
 * comparison feed the direct and table-driven tests. orientLiterally is a plain queue-based
 * reference; the randomized and fan tests require orientTrianglesConsistently to match both its
 * returned flag and every resulting triangle. crackedSoup builds meshes with an exact number of
 * open edges to probe the weld's limit.
 */
#include "meshcore/input/mesh_checks32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <random>

namespace vantrel {
namespace {

std::vector<Vec3> tetraVertices() {
    return {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
}
// Outward winding (positive signed volume).
std::vector<Triangle32> tetraOutward() {
    return {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
}

// Swapping corners 1 and 2 reverses the winding but keeps corner 0 and the list order, so the
// result stays index-aligned with the input.
std::vector<Triangle32> reversed(std::vector<Triangle32> t) {
    for (Triangle32& tri : t) {
        std::swap(tri[1], tri[2]);
    }
    return t;
}

// True when b is a cyclic rotation of a, e.g. {1,2,3} matches {2,3,1} but not {1,3,2}, so
// comparisons accept any starting corner.
bool sameWinding(const Triangle32& a, const Triangle32& b) {
    for (int r = 0; r < 3; ++r) {
        if (a[0] == b[r] && a[1] == b[(r + 1) % 3] && a[2] == b[(r + 2) % 3]) {
            return true;
        }
    }
    return false;
}

TEST(EdgeKeys, KeysAndHash) {
    // The smaller index goes in the high 32 bits and the larger in the low bits, so (7,3) gives
    // 3<<32 | 7 and argument order does not matter.
    EXPECT_EQ(undirectedEdgeKey(7, 3), (std::uint64_t{3} << 32) | 7);
    EXPECT_EQ(undirectedEdgeKey(3, 7), undirectedEdgeKey(7, 3));
    const std::uint64_t k = undirectedEdgeKey(1, 2);
    // The expected hash is spelled out as xor-shift by 33, multiply, xor-shift by 33, and both the
    // free function and the functor must produce it.
    const std::uint64_t x = (k ^ (k >> 33)) * 0xff51afd7ed558ccdull;
    EXPECT_EQ(finaliseKeyHash(k), x ^ (x >> 33));
    EXPECT_EQ(EdgeKeyHash{}(k), x ^ (x >> 33));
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

// A repeated index gives a side from a vertex to itself, and a directed edge used twice fails even
// with only two users; two users running an edge in opposite directions pass.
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
    // 9e13 passes while 1e30 fails: 9e13 / 1e-5 is 9e18, still under 2^63 (about 9.22e18).
    EXPECT_TRUE(isWithinMeshLimits({{0, 0, 0}, {0, 9e13, 0}, {0, 1, 0}}, one));
    // Index 3 is out of range for three vertices.
    EXPECT_FALSE(isWithinMeshLimits({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 3}}));
}

TEST(MeshLimits, Counts) {
    // The counts are inclusive limits: 3,000,000 vertices with 1,000,000 triangles pass, and one
    // more of either fails.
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
    // Every face starts inward; the result must match the outward list, so the pass picks the
    // outward side by volume, not merely a consistent one.
    std::vector<Triangle32> t = reversed(tetraOutward());
    EXPECT_TRUE(orientTrianglesConsistently(tetraVertices(), t));
    const auto want = tetraOutward();
    for (std::size_t i = 0; i < t.size(); ++i) {
        EXPECT_TRUE(sameWinding(t[i], want[i])) << i;
    }
}

TEST(OrientTriangles, FixesOneReversedFace) {
    // Each face is flipped in turn, so the outcome must not depend on which face is wrong.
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
    // The second tetrahedron is shifted 5 along x, uses indices offset by 4 and starts inward;
    // sharing no vertices with the first, it must be turned outward on its own.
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
    // Vertices alternate between y = 0 and y = 1; the last triangle closes the strip back onto
    // vertices 1 and 0.
    for (int i = 0; i < 6; ++i) {
        band.push_back({static_cast<double>(i), static_cast<double>(i % 2), 0});
    }
    std::vector<Triangle32> strip{{0, 1, 2}, {2, 1, 3}, {2, 3, 4}, {4, 3, 5}, {4, 5, 1}, {1, 5, 0}};
    EXPECT_FALSE(orientTrianglesConsistently(band, strip));

    // Limits fail: nothing changes.
    std::vector<Triangle32> bad{{0, 2, 1}, {0, 1, 9}};
    // Index 9 is past the four vertices, so the limit check fails and the triangles must come back
    // untouched.
    const auto before = bad;
    EXPECT_FALSE(orientTrianglesConsistently(tetraVertices(), bad));
    EXPECT_EQ(bad, before);
}

// --- open-edge weld ---------------------------------------------------------

const Vec3 kO{0, 0, 0}, kX{1, 0, 0}, kY{0, 1, 0}, kS{0.5, -1, 0}, kW{2, 0, 0};

// The orientation pass written the plain way: every time a triangle is taken from the queue
// it compares itself with every other user of each of its edges.
bool orientLiterally(const std::vector<Vec3>& vertices, std::vector<Triangle32>& triangles) {
    // Each undirected edge maps to its users in ascending triangle order, one entry per side, so a
    // triangle using an edge twice appears twice.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint32_t>> users;
    for (std::uint32_t t = 0; t < triangles.size(); ++t) {
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = triangles[t][k];
            const std::uint32_t b = triangles[t][(k + 1) % 3];
            users[{std::min(a, b), std::max(a, b)}].push_back(t);
        }
    }
    // True when t runs e to f in the same direction; neighbours across a shared edge agree only
    // when they run it oppositely.
    const auto sameWay = [](const Triangle32& t, std::uint32_t e, std::uint32_t f) {
        return (t[0] == e && t[1] == f) || (t[1] == e && t[2] == f) || (t[2] == e && t[0] == f);
    };
    const std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> component(triangles.size(), none);
    bool consistent = true;
    std::uint32_t components = 0;
    // Breadth-first search per component: the seed keeps its winding, a newly reached neighbour
    // running the edge the same way is flipped before it is queued, and an already reached one
    // that still runs it the same way marks a conflict.
    for (std::uint32_t s = 0; s < triangles.size(); ++s) {
        if (component[s] != none) {
            continue;
        }
        component[s] = components;
        std::deque<std::uint32_t> queue{s};
        while (!queue.empty()) {
            const std::uint32_t c = queue.front();
            queue.pop_front();
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t e = triangles[c][k];
                const std::uint32_t f = triangles[c][(k + 1) % 3];
                // Every user of the edge is rescanned each time, quadratic around a shared edge.
                for (const std::uint32_t n : users[{std::min(e, f), std::max(e, f)}]) {
                    if (n == c) {
                        continue;
                    }
                    const bool same = sameWay(triangles[n], e, f);
                    if (component[n] == none) {
                        component[n] = components;
                        if (same) {
                            std::swap(triangles[n][1], triangles[n][2]);
                        }
                        queue.push_back(n);
                    } else if (same) {
                        consistent = false;
                    }
                }
            }
        }
        ++components;
    }
    // Each triangle adds a·(b×c), six times the signed volume of the tetrahedron it forms with the
    // origin; y holds the negated middle cross component, hence the minus on a.y.
    std::vector<double> volume(components, 0.0);
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        const Vec3& a = vertices[triangles[t][0]];
        const Vec3& b = vertices[triangles[t][1]];
        const Vec3& c = vertices[triangles[t][2]];
        const double x = std::fma(b.y, c.z, -(b.z * c.y));
        const double y = std::fma(b.x, c.z, -(b.z * c.x));
        const double z = std::fma(b.x, c.y, -(b.y * c.x));
        volume[component[t]] += std::fma(a.z, z, std::fma(a.x, x, -(a.y * y)));
    }
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        // Written as !(>= 0) so a NaN total also flips, while a total of exactly zero keeps the
        // winding.
        if (!(volume[component[t]] / 6.0 >= 0.0)) {
            std::swap(triangles[t][1], triangles[t][2]);
        }
    }
    return consistent;
}

// Random triangles over few vertices: shared, non-manifold, duplicated and opposite edges,
// fans and books, each triangle wound either way.
TEST(OrientTriangles, AgreesWithThePlainPassOnTangledMeshes) {
    // A fixed seed keeps the 400 rounds reproducible; each has 4 to 15 vertices and 1 to 40
    // triangles.
    std::mt19937 rng(20261214);
    for (int round = 0; round < 400; ++round) {
        const std::uint32_t vertexCount = 4 + rng() % 12;
        std::vector<Vec3> vertices;
        std::uniform_real_distribution<double> coordinate(-5.0, 5.0);
        for (std::uint32_t v = 0; v < vertexCount; ++v) {
            vertices.push_back({coordinate(rng), coordinate(rng), coordinate(rng)});
        }
        std::vector<Triangle32> triangles;
        const std::uint32_t triangleCount = 1 + rng() % 40;
        while (triangles.size() < triangleCount) {
            const std::uint32_t a = rng() % vertexCount;
            const std::uint32_t b = rng() % vertexCount;
            const std::uint32_t c = rng() % vertexCount;
            // Only a side from a vertex to itself is excluded; repeated triangles, opposite copies
            // and edges with many users are all allowed.
            if (a != b && b != c && a != c) {
                triangles.push_back({a, b, c});
            }
        }
        std::vector<Triangle32> expected = triangles;
        const bool expectedConsistent = orientLiterally(vertices, expected);
        const bool consistent = orientTrianglesConsistently(vertices, triangles);
        ASSERT_EQ(consistent, expectedConsistent) << "round " << round;
        // Exact equality, not sameWinding, so the pass must also flip by swapping corners 1 and 2
        // and choose the same seeds as the reference.
        ASSERT_EQ(triangles, expected) << "round " << round;
    }
}

// Many triangles around one edge, and closed tetrahedra sharing one axis: the pass must not
// compare every pair of them, and must still find the conflicts.
TEST(OrientTriangles, FanAndBookAroundOneEdge) {
    // Every leaf runs 0 to 1 the same way: with two leaves the second is flipped, and any third
    // leaf conflicts with one of the first two, hence consistent only when leaves <= 2.
    for (const std::uint32_t leaves : {1u, 2u, 3u, 50u}) {
        std::vector<Vec3> vertices{{0, 0, 0}, {0, 0, 1}};
        std::vector<Triangle32> fan;
        for (std::uint32_t i = 0; i < leaves; ++i) {
            const double angle = 6.283185307179586 * i / leaves;
            vertices.push_back({std::cos(angle), std::sin(angle), 0.5});
            fan.push_back({0, 1, i + 2});
        }
        std::vector<Triangle32> expected = fan;
        const bool expectedConsistent = orientLiterally(vertices, expected);
        EXPECT_EQ(orientTrianglesConsistently(vertices, fan), expectedConsistent) << leaves;
        EXPECT_EQ(fan, expected) << leaves;
        EXPECT_EQ(expectedConsistent, leaves <= 2) << leaves;
    }
}

TEST(OpenEdgeWeld, ClosesACrackBetweenTwoTriangles) {
    // Edge 0->1 (O->X) and edge 3->4 (X->O + 3e-5) lie on the same grid points.
    std::vector<Vec3> v{kO, kX, kY, {1, 0, 0.00003}, {0.00002, 0, 0}, kS};
    std::vector<Triangle32> t{{0, 1, 2}, {3, 4, 5}};
    EXPECT_EQ(weldCoincidentOpenEdges(v, t), 1u);
    ASSERT_EQ(v.size(), 4u);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_TRUE(isEdgeManifold(t));
    // O and X become shared, and the shared edge runs in opposite directions in the two triangles.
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
    // Each call appends three fresh vertices, so isolated triangles share nothing and each
    // contributes three open edges.
    auto add = [&](Vec3 a, Vec3 b, Vec3 c) {
        const auto n = static_cast<std::uint32_t>(v.size());
        v.insert(v.end(), {a, b, c});
        t.push_back({n, n + 1, n + 2});
    };
    add(kO, kX, kY);
    // Runs X to O against the first triangle's O to X, the only pair meant to weld.
    add(kX, kO, kS);
    for (int i = 2; i < isolated; ++i) {
        // Offsetting by 10 in z keeps the remaining triangles away from each other and from the
        // weldable pair.
        const double z = 10.0 * i;
        add({0, 0, z}, {1, 0, z}, {0, 1, z});
    }
    for (int i = 0; i < pairs; ++i) {
        const double z = -10.0 * (i + 1);
        const auto n = static_cast<std::uint32_t>(v.size());
        // A unit square split along the side between vertices n+1 and n+2, which its halves run
        // oppositely, leaving four open edges.
        v.insert(v.end(), {{0, 0, z}, {1, 0, z}, {0, 1, z}, {1, 1, z}});
        t.push_back({n, n + 1, n + 2});
        t.push_back({n + 2, n + 1, n + 3});
    }
}

TEST(OpenEdgeWeld, OpenEdgeLimit) {
    std::vector<Vec3> v;
    std::vector<Triangle32> t;
    // 1364 × 3 + 4 = 4096 open edges; 1363 × 3 + 2 × 4 = 4097 below, one over the limit, where
    // even the valid pair must be left alone.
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
