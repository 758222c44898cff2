#include "analysis/faces/face_bvh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/large_meshes.h"
#include "tests/support/ray_face_reference.h"

namespace vantrel {
namespace face_bvh_test {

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

class CubeRayTest : public ::testing::TestWithParam<std::tuple<CubeRayCase, FaceBvhSplit>> {};

TEST_P(CubeRayTest, AllHitsSortedWithCosines) {
    const IndexedMesh cube = unitCube();
    FaceBvh bvh;
    buildFaceBvh(bvh, cube.vertices, cube.faces, std::get<1>(GetParam()));
    const CubeRayCase& c = std::get<0>(GetParam());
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
    ::testing::Combine(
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
            // A ray lying in a box's maximum plane grazes the same way as one in
            // its minimum plane.
            CubeRayCase{"inMaxPlaneZ", {-1, 0.25, 1}, {1, 0, 0}, {{1, 0, -1}, {2, 3, 1}}},
            CubeRayCase{"inMaxPlaneY", {-1, 1, 0.25}, {1, 0, 0}, {{1, 1, -1}, {2, 2, 1}}},
            CubeRayCase{"alongMaxEdge",
                        {2, 1, 1},
                        {-1, 0, 0},
                        {{1, 3, -1}, {1, 2, -1}, {2, 0, 1}, {2, 1, 1}}},
            CubeRayCase{"downInMaxPlaneX", {1, 0.5, 3}, {0, 0, -0.5}, {{4, 10, -0.5}, {6, 9, 0.5}}},
            CubeRayCase{"parallelAboveFace", {-1, 0.25, 1.5}, {1, 0, 0}, {}},
            CubeRayCase{"missesBeside", {2, 2, 2}, {1, 0, 0}, {}},
            CubeRayCase{"pointsAway", {-1, 0.5, 0.25}, {-1, 0, 0}, {}},
            CubeRayCase{"startsOnSurface", {0, 0.25, 0.6}, {1, 0, 0}, {{0, 0, -1}, {1, 3, 1}}},
            CubeRayCase{"fromInsideDown", {0.3, 0.6, 0.5}, {0, 0, -1}, {{0.5, 8, 1}}},
            CubeRayCase{"fromInsideOblique", {0.5, 0.25, 0.5}, {0.5, 0.25, 0.125}, {{1, 3, 0.5}}}),
        ::testing::Values(FaceBvhSplit::surfaceArea, FaceBvhSplit::median)),
    [](const ::testing::TestParamInfo<std::tuple<CubeRayCase, FaceBvhSplit>>& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == FaceBvhSplit::median ? "_median" : "_surfaceArea");
    });

TEST(FaceBvhBuild, MedianSplitOfEightFacesIsOneLeafAndOfNineFourAndFive) {
    const IndexedMesh eight = triangleRow(8);
    FaceBvh bvh;
    buildFaceBvh(bvh, eight.vertices, eight.faces, FaceBvhSplit::median);
    ASSERT_EQ(bvh.nodes.size(), 1u);
    EXPECT_EQ(bvh.nodes[0].count, 8u);
    EXPECT_EQ(bvh.nodes[0].first, 0u);

    const IndexedMesh nine = triangleRow(9);
    buildFaceBvh(bvh, nine.vertices, nine.faces, FaceBvhSplit::median);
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
            const double t = test::rayFaceReference(m, f, o, d);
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

// Deterministic generator shared by the randomised tests below.
struct Lcg {
    std::uint64_t state;
    double next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return double(state >> 11) / double(1ULL << 53);
    }
    std::size_t below(std::size_t n) { return std::min(n - 1, std::size_t(next() * double(n))); }
};

double coordinate(const Vec3& v, int axis) {
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}
void setCoordinate(Vec3& v, int axis, double value) {
    (axis == 0 ? v.x : (axis == 1 ? v.y : v.z)) = value;
}

struct Ray {
    Vec3 origin;
    Vec3 direction;
};

// Rays that stress the culling: random ones, axis-parallel ones lying in the
// planes of face and node boxes (their cross coordinates are vertex
// coordinates), and rays through points on face edges, where two faces meet.
std::vector<Ray> stressRays(const IndexedMesh& m, std::uint64_t seed) {
    Vec3 lo{1e300, 1e300, 1e300};
    Vec3 hi{-1e300, -1e300, -1e300};
    for (const Vec3& v : m.vertices) {
        for (int a = 0; a < 3; ++a) {
            setCoordinate(lo, a, std::min(coordinate(lo, a), coordinate(v, a)));
            setCoordinate(hi, a, std::max(coordinate(hi, a), coordinate(v, a)));
        }
    }
    Lcg rng{seed};
    std::vector<Ray> rays;
    for (int i = 0; i < 300; ++i) {
        Vec3 o;
        for (int a = 0; a < 3; ++a) {
            const double span = coordinate(hi, a) - coordinate(lo, a);
            setCoordinate(o, a, coordinate(lo, a) - 0.2 * span + 1.4 * span * rng.next());
        }
        rays.push_back({o, {rng.next() - 0.5, rng.next() - 0.5, rng.next() - 0.5}});
    }
    for (int i = 0; i < 300; ++i) {
        const Face& f = m.faces[rng.below(m.faces.size())];
        Vec3 o = m.vertices[f[rng.below(3)]];
        // A second vertex for one cross axis puts the ray on other planes too.
        const Vec3& other = m.vertices[m.faces[rng.below(m.faces.size())][0]];
        const int axis = static_cast<int>(rng.below(3));
        const bool up = rng.next() < 0.5;
        if (rng.next() < 0.5) {
            setCoordinate(o, (axis + 1) % 3, coordinate(other, (axis + 1) % 3));
        }
        const double start = up ? coordinate(lo, axis) - 1.0 : coordinate(hi, axis) + 1.0;
        if (rng.next() < 0.7) {
            setCoordinate(o, axis, start);  // else the ray starts on the vertex
        }
        Vec3 d{0, 0, 0};
        setCoordinate(d, axis, up ? 1.0 : -0.75);
        rays.push_back({o, d});
    }
    for (int i = 0; i < 300; ++i) {
        const Face& f = m.faces[rng.below(m.faces.size())];
        const int k = static_cast<int>(rng.below(3));
        const Vec3& a = m.vertices[f[k]];
        const Vec3& b = m.vertices[f[(k + 1) % 3]];
        const double s = rng.below(4) * 0.25 + 0.125;
        const Vec3 p{a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s, a.z + (b.z - a.z) * s};
        const Vec3 d{rng.next() - 0.5, rng.next() - 0.5, rng.next() - 0.5};
        rays.push_back({{p.x - 2 * d.x, p.y - 2 * d.y, p.z - 2 * d.z}, d});
    }
    return rays;
}

std::set<std::pair<double, std::uint64_t>> hitSet(const std::vector<RayHit>& hits) {
    std::set<std::pair<double, std::uint64_t>> out;
    for (const RayHit& h : hits) {
        out.insert({h.t, h.face});
    }
    return out;
}

struct DifferentialCase {
    const char* name;
    IndexedMesh mesh;
};

// Brute-force answers of the three queries from the face test alone.
struct Expected {
    std::set<std::pair<double, std::uint64_t>> all;  // t >= 0
    double nearest(double tMin, std::uint64_t exclude) const {
        double best = -1;
        for (const auto& [t, f] : all) {
            if (f != exclude && t > tMin && (best < 0 || t < best)) {
                best = t;
            }
        }
        return best;
    }
};

Expected expectedHits(const IndexedMesh& m, const Ray& ray) {
    Expected e;
    for (std::size_t f = 0; f < m.faces.size(); ++f) {
        const double t = test::rayFaceReference(m, f, ray.origin, ray.direction);
        if (t >= 0) {
            e.all.insert({t, f});
        }
    }
    return e;
}

// The surface-area hierarchy answers every query exactly as the face test over
// all faces does. The median split answers the same wherever its exact boxes
// reach every accepted face; near a box plane it can lose a face whose
// accepted point lies a rounding error outside its box (a ray along y = 0
// past a torus vertex at y = 8.6e-16 is one), never gain one.
TEST(FaceBvhDifferential, SurfaceAreaSplitAnswersLikeTheFaceTest) {
    IndexedMesh soup;
    Lcg rng{7};
    for (int i = 0; i < 400; ++i) {
        const Vec3 c{rng.next() * 10, rng.next() * 10, rng.next() * 10};
        const auto b = static_cast<std::uint64_t>(soup.vertices.size());
        for (int k = 0; k < 3; ++k) {
            // Sliver-prone: one long random edge per triangle.
            const double reach = k == 1 ? 4.0 : 0.5;
            soup.vertices.push_back({c.x + reach * (rng.next() - 0.5),
                                     c.y + reach * (rng.next() - 0.5),
                                     c.z + reach * (rng.next() - 0.5)});
        }
        soup.faces.push_back({b, b + 1, b + 2});
    }
    const DifferentialCase cases[] = {
        {"blockPlate", test::makeBlockPlate(7, 13)},
        {"torus", test::makeTorus(24, 12, 5.0, 2.0)},
        {"soup", soup},
    };
    for (const DifferentialCase& c : cases) {
        SCOPED_TRACE(c.name);
        const IndexedMesh& m = c.mesh;
        FaceBvh median;
        FaceBvh area;
        buildFaceBvh(median, m.vertices, m.faces, FaceBvhSplit::median);
        buildFaceBvh(area, m.vertices, m.faces, FaceBvhSplit::surfaceArea);
        std::vector<RayHit> medianHits;
        std::vector<RayHit> areaHits;
        const std::vector<Ray> rays = stressRays(m, 99);
        for (std::size_t r = 0; r < rays.size(); ++r) {
            SCOPED_TRACE(r);
            const Ray& ray = rays[r];
            const Expected want = expectedHits(m, ray);
            rayAllHits(area, ray.origin, ray.direction, areaHits);
            EXPECT_EQ(hitSet(areaHits), want.all);
            const double nearest = want.nearest(0.0, kNoFace);
            std::uint64_t face = kNoFace;
            EXPECT_EQ(rayNearestHit(area, ray.origin, ray.direction, kNoFace, &face, 0.0), nearest);
            EXPECT_EQ(rayIsClear(area, ray.origin, ray.direction), nearest < 0);
            if (nearest >= 0) {
                EXPECT_TRUE(want.all.count({nearest, face}));
                // Past the first hit, and without its face.
                EXPECT_EQ(rayNearestHit(area, ray.origin, ray.direction, kNoFace, nullptr, nearest),
                          want.nearest(nearest, kNoFace));
                EXPECT_EQ(rayNearestHit(area, ray.origin, ray.direction, face, nullptr, 0.0),
                          want.nearest(0.0, face));
            }

            rayAllHits(median, ray.origin, ray.direction, medianHits);
            const auto medianSet = hitSet(medianHits);
            EXPECT_TRUE(std::includes(want.all.begin(), want.all.end(), medianSet.begin(),
                                      medianSet.end()));
            if (r < 300) {
                EXPECT_EQ(medianSet, want.all);  // random rays meet no box plane
            }
            if (medianSet == want.all) {
                // Its exact boxes can also prune the nearer of two faces met
                // at one edge when the face test rounds that hit to just
                // before the box's entry.
                EXPECT_NEAR(rayNearestHit(median, ray.origin, ray.direction, kNoFace, nullptr, 0.0),
                            nearest, 1e-12 * std::max(1.0, nearest));
                EXPECT_EQ(rayIsClear(median, ray.origin, ray.direction), nearest < 0);
            }
        }
    }
}

// Faces spaced ever wider apart make the cheapest split peel one face at a
// time; the tree must still stay shallow enough for the walk's fixed stack.
TEST(FaceBvhBuild, DeepInputStillReportsEveryHit) {
    IndexedMesh m;
    double x = 1.0;
    for (int i = 0; i < 600; ++i) {
        const auto b = static_cast<std::uint64_t>(m.vertices.size());
        m.vertices.push_back({x, -1, -1});
        m.vertices.push_back({x, 2, -1});
        m.vertices.push_back({x, -1, 2});
        m.faces.push_back({b, b + 1, b + 2});
        x *= 1.5;
    }
    for (FaceBvhSplit split : {FaceBvhSplit::surfaceArea, FaceBvhSplit::median}) {
        FaceBvh bvh;
        buildFaceBvh(bvh, m.vertices, m.faces, split);
        std::vector<RayHit> hits;
        rayAllHits(bvh, {0, 0, 0}, {1, 0, 0}, hits);
        ASSERT_EQ(hits.size(), m.faces.size());
        for (std::size_t i = 0; i < hits.size(); ++i) {
            EXPECT_EQ(hits[i].face, i);
        }
        EXPECT_EQ(rayNearestHit(bvh, {0, 0, 0}, {1, 0, 0}, kNoFace, nullptr, 2.0), 2.25);
    }
}

// Every face sits in exactly one leaf, and every node box holds the boxes of
// all faces below it.
TEST(FaceBvhBuild, SurfaceAreaTreeCoversEveryFaceOnce) {
    const IndexedMesh m = test::makeBlockPlate(9, 20);
    FaceBvh bvh;
    buildFaceBvh(bvh, m.vertices, m.faces);
    std::vector<int> seen(m.faces.size(), 0);
    std::vector<std::uint32_t> stack = {0};
    while (!stack.empty()) {
        const FaceBvhNode& node = bvh.nodes[stack.back()];
        stack.pop_back();
        if (node.count == 0) {
            ASSERT_LT(node.left + 1, bvh.nodes.size());
            for (std::uint32_t child : {node.left, node.left + 1}) {
                const FaceBvhNode& c = bvh.nodes[child];
                EXPECT_TRUE(node.min.x <= c.min.x && node.min.y <= c.min.y &&
                            node.min.z <= c.min.z && c.max.x <= node.max.x &&
                            c.max.y <= node.max.y && c.max.z <= node.max.z);
                stack.push_back(child);
            }
            continue;
        }
        for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
            const std::uint32_t f = bvh.faceOrder[i];
            ++seen[f];
            // The face's box is its corners' bounds.
            for (const std::uint64_t v : m.faces[f]) {
                const Vec3& p = m.vertices[v];
                EXPECT_TRUE(node.min.x <= p.x && node.min.y <= p.y && node.min.z <= p.z &&
                            p.x <= node.max.x && p.y <= node.max.y && p.z <= node.max.z)
                    << "face " << f;
            }
        }
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(m.faces.size()));
}

// The face test accepts a point a little outside its triangle. The surface-area
// boxes are wide enough to reach it; the median split's exact boxes cull it
// when no neighbouring face widens them.
TEST(FaceBvhDifferential, ToleranceBandOfALoneFace) {
    IndexedMesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.faces = {{0, 1, 2}};
    const Vec3 o{-5e-10, 0.5, 1};
    const Vec3 d{0, 0, -1};
    ASSERT_EQ(test::rayFaceReference(m, 0, o, d), 1.0);
    FaceBvh area;
    buildFaceBvh(area, m.vertices, m.faces);
    EXPECT_FALSE(rayIsClear(area, o, d));
    FaceBvh median;
    buildFaceBvh(median, m.vertices, m.faces, FaceBvhSplit::median);
    EXPECT_TRUE(rayIsClear(median, o, d));
}

}  // namespace face_bvh_test
}  // namespace vantrel
