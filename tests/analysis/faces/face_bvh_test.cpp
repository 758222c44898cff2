#include "analysis/faces/face_bvh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {
namespace {

// Corner v has coordinates (v & 1, v >> 1 & 1, v >> 2 & 1). Faces, outward:
// 0-1 x=0, 2-3 x=1, 4-5 y=0, 6-7 y=1, 8-9 z=0, 10-11 z=1.
IndexedMesh unitCube() {
    IndexedMesh m;
    for (int v = 0; v < 8; ++v) {
        m.vertices.push_back({double(v & 1), double(v >> 1 & 1), double(v >> 2 & 1)});
    }
    m.faces = {{0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}, {0, 1, 5}, {0, 5, 4},
               {2, 6, 7}, {2, 7, 3}, {0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}};
    return m;
}

// A row of n unit right triangles in the z=0 plane, face i over x in [i, i+1].
IndexedMesh triangleRow(int n) {
    IndexedMesh m;
    for (int i = 0; i < n; ++i) {
        const auto b = static_cast<std::uint64_t>(m.vertices.size());
        m.vertices.push_back({double(i), 0, 0});
        m.vertices.push_back({double(i + 1), 0, 0});
        m.vertices.push_back({double(i), 1, 0});
        m.faces.push_back({b, b + 1, b + 2});
    }
    return m;
}

struct Hit {
    double t;
    std::uint64_t face;
    double cosine;
};

struct CubeRayCase {
    const char* name;
    Vec3 origin;
    Vec3 direction;
    std::vector<Hit> hits;  // sorted by t; faces of equal t in any order
};

class CubeRayTest : public ::testing::TestWithParam<CubeRayCase> {};

TEST_P(CubeRayTest, AllHitsSortedWithCosines) {
    const IndexedMesh cube = unitCube();
    FaceBvh bvh;
    buildFaceBvh(bvh, cube.vertices, cube.faces);
    const CubeRayCase& c = GetParam();
    std::vector<RayHit> out(3);  // stale content must be cleared
    rayAllHits(bvh, c.origin, c.direction, out);
    ASSERT_EQ(out.size(), c.hits.size());
    for (std::size_t i = 1; i < out.size(); ++i) {
        EXPECT_LE(out[i - 1].t, out[i].t);
    }
    std::set<std::pair<double, std::uint64_t>> got;
    std::set<std::pair<double, std::uint64_t>> want;
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_DOUBLE_EQ(out[i].t, c.hits[i].t);
        got.insert({out[i].t, out[i].face});
        want.insert({c.hits[i].t, c.hits[i].face});
        const auto match = std::find_if(c.hits.begin(), c.hits.end(),
                                        [&](const Hit& h) { return h.face == out[i].face; });
        ASSERT_NE(match, c.hits.end());
        EXPECT_DOUBLE_EQ(out[i].cosine, match->cosine);
    }
    EXPECT_EQ(got, want);

    // The nearest positive hit agrees with the sorted list.
    std::uint64_t face = 0;
    const double nearest = rayNearestHit(bvh, c.origin, c.direction, kNoFace, &face, 0.0);
    const auto positive =
        std::find_if(out.begin(), out.end(), [](const RayHit& h) { return h.t > 0; });
    if (positive == out.end()) {
        EXPECT_EQ(nearest, -1.0);
        EXPECT_EQ(face, kNoFace);
        EXPECT_TRUE(rayIsClear(bvh, c.origin, c.direction));
    } else {
        EXPECT_DOUBLE_EQ(nearest, positive->t);
        EXPECT_TRUE(std::any_of(out.begin(), out.end(),
                                [&](const RayHit& h) { return h.face == face && h.t == nearest; }));
        EXPECT_FALSE(rayIsClear(bvh, c.origin, c.direction));
    }
}

INSTANTIATE_TEST_SUITE_P(
    UnitCube, CubeRayTest,
    ::testing::Values(
        CubeRayCase{"throughXFaces", {-1, 0.25, 0.6}, {1, 0, 0}, {{1, 0, -1}, {2, 3, 1}}},
        CubeRayCase{"scaledDirection", {-1, 0.25, 0.6}, {2, 0, 0}, {{0.5, 0, -2}, {1, 3, 2}}},
        CubeRayCase{"throughVerticalEdges",
                    {-1, -1, 0.5},
                    {1, 1, 0},
                    {{1, 0, -1}, {1, 5, -1}, {2, 2, 1}, {2, 7, 1}}},
        CubeRayCase{"throughFaceDiagonal",
                    {-1, 0.5, 0.5},
                    {1, 0, 0},
                    {{1, 0, -1}, {1, 1, -1}, {2, 2, 1}, {2, 3, 1}}},
        CubeRayCase{"inPlaneOfFace", {-1, 0.25, 0}, {1, 0, 0}, {{1, 1, -1}, {2, 2, 1}}},
        CubeRayCase{"parallelAboveFace", {-1, 0.25, 1.5}, {1, 0, 0}, {}},
        CubeRayCase{"missesBeside", {2, 2, 2}, {1, 0, 0}, {}},
        CubeRayCase{"pointsAway", {-1, 0.5, 0.25}, {-1, 0, 0}, {}},
        CubeRayCase{"startsOnSurface", {0, 0.25, 0.6}, {1, 0, 0}, {{0, 0, -1}, {1, 3, 1}}},
        CubeRayCase{"fromInsideDown", {0.3, 0.6, 0.5}, {0, 0, -1}, {{0.5, 8, 1}}},
        CubeRayCase{"fromInsideOblique", {0.5, 0.25, 0.5}, {0.5, 0.25, 0.125}, {{1, 3, 0.5}}}),
    [](const ::testing::TestParamInfo<CubeRayCase>& info) { return std::string(info.param.name); });

TEST(FaceBvhBuild, EightFacesMakeOneLeafAndNineSplitFourFive) {
    const IndexedMesh eight = triangleRow(8);
    FaceBvh bvh;
    buildFaceBvh(bvh, eight.vertices, eight.faces);
    ASSERT_EQ(bvh.nodes.size(), 1u);
    EXPECT_EQ(bvh.nodes[0].count, 8u);
    EXPECT_EQ(bvh.nodes[0].first, 0u);

    const IndexedMesh nine = triangleRow(9);
    buildFaceBvh(bvh, nine.vertices, nine.faces);
    ASSERT_EQ(bvh.nodes.size(), 3u);
    EXPECT_EQ(bvh.nodes[0].count, 0u);
    EXPECT_EQ(bvh.nodes[0].left, 1u);
    EXPECT_EQ(bvh.nodes[1].count, 4u);
    EXPECT_EQ(bvh.nodes[2].count, 5u);
    EXPECT_EQ(bvh.nodes[2].first, 4u);
    // Split along x: the left leaf holds the four leftmost faces.
    std::vector<std::uint32_t> left(bvh.faceOrder.begin(), bvh.faceOrder.begin() + 4);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(bvh.nodes[1].max.x, 4.0);
    EXPECT_EQ(bvh.nodes[2].min.x, 4.0);
    EXPECT_EQ(bvh.nodes[0].min.x, 0.0);
    EXPECT_EQ(bvh.nodes[0].max.x, 9.0);
}

TEST(FaceBvhBuild, RebuildOverNoFacesLeavesNoNode) {
    const IndexedMesh cube = unitCube();
    FaceBvh bvh;
    buildFaceBvh(bvh, cube.vertices, cube.faces);
    ASSERT_FALSE(bvh.nodes.empty());
    const IndexedMesh empty;
    buildFaceBvh(bvh, empty.vertices, empty.faces);
    EXPECT_TRUE(bvh.nodes.empty());
    EXPECT_TRUE(bvh.faceOrder.empty());
    EXPECT_TRUE(bvh.centroids.empty());

    std::vector<RayHit> out(2);
    rayAllHits(bvh, {0, 0, 0}, {1, 0, 0}, out);
    EXPECT_TRUE(out.empty());
    std::uint64_t face = 7;
    EXPECT_EQ(rayNearestHit(bvh, {0, 0, 0}, {1, 0, 0}, kNoFace, &face, 0.0), -1.0);
    EXPECT_EQ(face, kNoFace);
    EXPECT_TRUE(rayIsClear(bvh, {0, 0, 0}, {1, 0, 0}));
}

TEST(FaceBvhNearest, StrictTMinAndExcludedFace) {
    const IndexedMesh cube = unitCube();
    FaceBvh bvh;
    buildFaceBvh(bvh, cube.vertices, cube.faces);
    const Vec3 o{-1, 0.25, 0.6};
    const Vec3 d{1, 0, 0};
    std::uint64_t face = 0;
    EXPECT_EQ(rayNearestHit(bvh, o, d, kNoFace, &face, 0.0), 1.0);
    EXPECT_EQ(face, 0u);
    EXPECT_EQ(rayNearestHit(bvh, o, d, kNoFace, &face, 1.0), 2.0);  // t == tMin is not taken
    EXPECT_EQ(face, 3u);
    EXPECT_EQ(rayNearestHit(bvh, o, d, 0, &face, 0.0), 2.0);
    EXPECT_EQ(face, 3u);
    EXPECT_EQ(rayNearestHit(bvh, o, d, kNoFace, &face, 2.0), -1.0);
    EXPECT_EQ(face, kNoFace);
    EXPECT_EQ(rayNearestHit(bvh, o, d, kNoFace, nullptr, 1.5), 2.0);
}

TEST(FaceBvhNearest, TieOnSharedEdgeYieldsEitherFaceAndExclusionYieldsTheOther) {
    const IndexedMesh cube = unitCube();
    FaceBvh bvh;
    buildFaceBvh(bvh, cube.vertices, cube.faces);
    const Vec3 o{-1, 0.5, 0.5};  // meets the diagonal shared by faces 0 and 1
    const Vec3 d{1, 0, 0};
    std::uint64_t first = kNoFace;
    EXPECT_EQ(rayNearestHit(bvh, o, d, kNoFace, &first, 0.0), 1.0);
    ASSERT_TRUE(first == 0 || first == 1);
    std::uint64_t other = kNoFace;
    EXPECT_EQ(rayNearestHit(bvh, o, d, first, &other, 0.0), 1.0);
    EXPECT_EQ(other, 1 - first);
}

TEST(FaceBvhClear, ClosedCubeBlocksEveryRayFromInside) {
    const IndexedMesh cube = unitCube();
    FaceBvh bvh;
    buildFaceBvh(bvh, cube.vertices, cube.faces);
    const std::vector<Vec3> dirs = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0},
                                    {0, 0, 1}, {0, 0, -1}, {1, 1, 1}, {-0.3, 0.7, -0.2}};
    for (const Vec3& d : dirs) {
        EXPECT_FALSE(rayIsClear(bvh, {0.4, 0.55, 0.35}, d));
        EXPECT_TRUE(rayIsClear(bvh, {2 + d.x, 2 + d.y, 2 + d.z}, d));
    }
    // Leaving from a point on the surface: the face at t = 0 does not block.
    EXPECT_TRUE(rayIsClear(bvh, {0, 0.25, 0.6}, {-1, 0, 0}));
}

struct TriangleTolCase {
    const char* name;
    double scale;
    double x;
    double y;
    bool clear;
};

class TriangleToleranceTest : public ::testing::TestWithParam<TriangleTolCase> {};

// Triangle (0,0,0), (s,0,0), (0,s,0), shot straight down at (x, y) * s. A
// decoy face behind the ray widens the box, so only the face test decides.
TEST_P(TriangleToleranceTest, BarycentricAndDeterminantLimits) {
    const TriangleTolCase& c = GetParam();
    IndexedMesh m;
    m.vertices = {{0, 0, 0},     {c.scale, 0, 0}, {0, c.scale, 0},
                  {-10, -10, 5}, {10, 10, 5},     {10, 10, 6}};
    m.faces = {{0, 1, 2}, {3, 4, 5}};
    FaceBvh bvh;
    buildFaceBvh(bvh, m.vertices, m.faces);
    EXPECT_EQ(rayIsClear(bvh, {c.x * c.scale, c.y * c.scale, 1}, {0, 0, -1}), c.clear);
}

INSTANTIATE_TEST_SUITE_P(
    Tolerances, TriangleToleranceTest,
    ::testing::Values(TriangleTolCase{"inside", 1, 0.25, 0.25, false},
                      TriangleTolCase{"uJustBelowZero", 1, -5e-10, 0.5, false},
                      TriangleTolCase{"uBeyondTolerance", 1, -2e-9, 0.5, true},
                      TriangleTolCase{"vJustBelowZero", 1, 0.5, -5e-10, false},
                      TriangleTolCase{"vBeyondTolerance", 1, 0.5, -2e-9, true},
                      TriangleTolCase{"sumJustAboveOne", 1, 0.5 + 5e-10, 0.5, false},
                      TriangleTolCase{"sumBeyondTolerance", 1, 0.5 + 2e-9, 0.5, true},
                      TriangleTolCase{"atVertex", 1, 1, 0, false},
                      // det = scale^2 for this ray: 1e-10 passes, 1e-14 is below 1e-12.
                      TriangleTolCase{"smallButAboveDet", 1e-5, 0.25, 0.25, false},
                      TriangleTolCase{"belowDet", 1e-7, 0.25, 0.25, true}),
    [](const ::testing::TestParamInfo<TriangleTolCase>& info) {
        return std::string(info.param.name);
    });

// Brute-force reference with the same face test, to check the tree culling.
double referenceHit(const IndexedMesh& m, std::size_t f, const Vec3& o, const Vec3& d) {
    const Vec3& a = m.vertices[m.faces[f][0]];
    const Vec3& b = m.vertices[m.faces[f][1]];
    const Vec3& c = m.vertices[m.faces[f][2]];
    const Vec3 e1{b.x - a.x, b.y - a.y, b.z - a.z};
    const Vec3 e2{c.x - a.x, c.y - a.y, c.z - a.z};
    const Vec3 p{d.y * e2.z - d.z * e2.y, d.z * e2.x - d.x * e2.z, d.x * e2.y - d.y * e2.x};
    const double det = e1.x * p.x + e1.y * p.y + e1.z * p.z;
    if (std::fabs(det) < 1e-12) {
        return -1;
    }
    const Vec3 s{o.x - a.x, o.y - a.y, o.z - a.z};
    const double u = (s.x * p.x + s.y * p.y + s.z * p.z) / det;
    const Vec3 q{s.y * e1.z - s.z * e1.y, s.z * e1.x - s.x * e1.z, s.x * e1.y - s.y * e1.x};
    const double v = (d.x * q.x + d.y * q.y + d.z * q.z) / det;
    const double t = (e2.x * q.x + e2.y * q.y + e2.z * q.z) / det;
    const bool in = u >= -1e-9 && u <= 1.000000001 && v >= -1e-9 && u + v <= 1.000000001;
    return in ? t : -1;
}

TEST(FaceBvhTraversal, MatchesBruteForceOnScatteredTriangles) {
    std::uint64_t state = 12345;
    auto next = [&state]() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return double(state >> 11) / double(1ULL << 53);
    };
    IndexedMesh m;
    for (int i = 0; i < 600; ++i) {
        const Vec3 c{next() * 10, next() * 10, next() * 10};
        const auto b = static_cast<std::uint64_t>(m.vertices.size());
        for (int k = 0; k < 3; ++k) {
            m.vertices.push_back({c.x + next() - 0.5, c.y + next() - 0.5, c.z + next() - 0.5});
        }
        m.faces.push_back({b, b + 1, b + 2});
    }
    FaceBvh bvh;
    buildFaceBvh(bvh, m.vertices, m.faces);
    std::vector<std::uint32_t> order = bvh.faceOrder;
    std::sort(order.begin(), order.end());
    for (std::uint32_t i = 0; i < order.size(); ++i) {
        ASSERT_EQ(order[i], i);
    }
    std::vector<RayHit> out;
    for (int r = 0; r < 200; ++r) {
        const Vec3 o{next() * 10, next() * 10, next() * 10};
        // Every fourth ray is axis-aligned, exercising the zero components.
        Vec3 d{next() - 0.5, next() - 0.5, next() - 0.5};
        if (r % 4 == 0) {
            d = Vec3{r % 8 == 0 ? 1.0 : 0.0, 0.0, r % 8 == 0 ? 0.0 : -1.0};
        }
        std::set<std::pair<double, std::uint64_t>> want;
        double best = -1;
        for (std::size_t f = 0; f < m.faces.size(); ++f) {
            const double t = referenceHit(m, f, o, d);
            if (t >= 0) {
                want.insert({t, f});
            }
            if (t > 0 && (best < 0 || t < best)) {
                best = t;
            }
        }
        rayAllHits(bvh, o, d, out);
        std::set<std::pair<double, std::uint64_t>> got;
        for (const RayHit& h : out) {
            got.insert({h.t, h.face});
        }
        EXPECT_EQ(got, want) << "ray " << r;
        EXPECT_EQ(rayNearestHit(bvh, o, d, kNoFace, nullptr, 0.0), best) << "ray " << r;
    }
}

}  // namespace
}  // namespace vantrel
