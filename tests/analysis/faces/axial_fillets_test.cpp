#include "analysis/faces/axial_fillets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <tuple>
#include <vector>

#include "analysis/faces/face_records.h"
#include "analysis/faces/surface_classification.h"
#include "tests/support/solid_meshes.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kMinTurnRad = 22.0 * 0.017453292519943295;

SurfaceClassification classify(const IndexedMesh& mesh) {
    std::vector<FaceRecord> records;
    EXPECT_TRUE(buildFaceRecords(mesh.vertices, mesh.faces, records).ok);
    SurfaceClassification out;
    const AnalysisResult r = classifySurface(mesh.vertices, mesh.faces, records, Mat3{}, {}, out);
    EXPECT_TRUE(r.ok) << r.message;
    return out;
}

// Every distinct radius in turn, re-sorting and re-sweeping its edges' events.
FilletCoverage coverageByEveryRadius(const std::vector<FilletSpanEdge>& edges, double minTurn) {
    std::vector<double> radii;
    for (const FilletSpanEdge& e : edges) {
        if (e.zMin < e.zMax) {
            radii.push_back(e.r);
        }
    }
    std::sort(radii.begin(), radii.end());
    radii.erase(std::unique(radii.begin(), radii.end()), radii.end());
    for (const double radius : radii) {
        std::vector<std::pair<double, double>> events;
        for (const FilletSpanEdge& e : edges) {
            if (e.r <= 2 * radius && e.zMin < e.zMax) {
                events.push_back({e.zMin, e.angleRad});
                events.push_back({e.zMax, -e.angleRad});
            }
        }
        std::sort(events.begin(), events.end());
        FilletCoverage c;
        double sum = 0;
        bool started = false;
        for (std::size_t i = 0; i < events.size(); ++i) {
            sum += events[i].second;
            if (i + 1 < events.size() && sum >= minTurn && events[i + 1].first > events[i].first) {
                if (!started) {
                    c.zLow = events[i].first;
                    started = true;
                }
                c.length += events[i + 1].first - events[i].first;
                c.zHigh = events[i + 1].first;
            }
        }
        if (c.length > 0) {
            c.radius = radius;
            return c;
        }
    }
    return {};
}

TEST(FilletCoverage, SameAsTryingEveryRadius) {
    std::mt19937 rng(12);
    std::uniform_int_distribution<int> zGrid(0, 12);
    std::uniform_int_distribution<int> count(1, 40);
    std::uniform_real_distribution<double> angle(0.0, 0.25);
    std::uniform_real_distribution<double> freeRadius(0.1, 6.0);
    const std::vector<double> radii = {0.5, 1.0, 1.5, 2.0, 3.0, 5.0};
    std::uniform_int_distribution<std::size_t> pick(0, radii.size());
    int covered = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        std::vector<FilletSpanEdge> edges(count(rng));
        for (FilletSpanEdge& e : edges) {
            const double a = zGrid(rng) * 0.5;
            const double b = zGrid(rng) * 0.5;
            e.zMin = std::min(a, b);
            e.zMax = std::max(a, b);
            const std::size_t k = pick(rng);
            e.r = k < radii.size() ? radii[k] : freeRadius(rng);
            e.angleRad = angle(rng);
        }
        const FilletCoverage want = coverageByEveryRadius(edges, kMinTurnRad);
        const FilletCoverage got = findFilletCoverage(edges, kMinTurnRad);
        ASSERT_EQ(got.radius, want.radius) << trial;
        ASSERT_EQ(got.length, want.length) << trial;
        ASSERT_EQ(got.zLow, want.zLow) << trial;
        ASSERT_EQ(got.zHigh, want.zHigh) << trial;
        covered += want.length > 0 ? 1 : 0;
    }
    // Both outcomes must be exercised for the comparison to mean anything.
    EXPECT_GT(covered, 300);
    EXPECT_LT(covered, 2700);
}

TEST(FilletCoverage, TightEdgesAloneTurnTooLittle) {
    // Radius 1 turns 0.2 over [0, 4]; radius 3 adds 0.3 over [1, 3]. Only
    // radius 3 lets both count (r <= 6), covering [1, 3].
    const std::vector<FilletSpanEdge> edges = {
        {0, 4, 1.0, 0.2}, {1, 3, 3.0, 0.3}, {2, 2, 0.5, 1.0}};
    const FilletCoverage c = findFilletCoverage(edges, kMinTurnRad);
    EXPECT_EQ(c.radius, 3.0);
    EXPECT_EQ(c.length, 2.0);
    EXPECT_EQ(c.zLow, 1.0);
    EXPECT_EQ(c.zHigh, 3.0);
    // A radius whose double reaches the other edge takes both in.
    const std::vector<FilletSpanEdge> near = {{0, 4, 1.6, 0.2}, {1, 3, 3.0, 0.3}};
    EXPECT_EQ(findFilletCoverage(near, kMinTurnRad).radius, 1.6);
    EXPECT_EQ(findFilletCoverage({{0, 4, 1.0, 0.2}}, kMinTurnRad).length, 0.0);
}

// A pocket 20 deep in a 25 high block, its four vertical inner corners
// rounded with radius 1.5 in 8 facets each.
TEST(AxialFillets, RoundedPocketCornersAreDeepFillets) {
    const int k = 8;
    const double facet = 0.5 * kPi / k;
    const double r = 2.0 * 1.5 * std::sin(0.5 * facet) / facet;
    const SurfaceClassification s = classify(testmesh::makeRoundedPocketBlock(20.0, 1.5, k));
    ASSERT_EQ(s.axialFillets.size(), 4u);
    for (const AxialFilletRecord& f : s.axialFillets) {
        EXPECT_NEAR(f.diameter, 2 * r, 1e-9);
        EXPECT_EQ(f.bin, 3u);
        EXPECT_NEAR(f.length, 20.0, 1e-9);
        EXPECT_NEAR(f.depth, 20.0, 1e-9);
        EXPECT_EQ(f.deep, 1);
        EXPECT_EQ(f.faces.size(), 2u * k);
        EXPECT_TRUE(std::is_sorted(f.faces.begin(), f.faces.end()));
    }
    // Regions come in the order of their smallest face.
    for (std::size_t i = 1; i < s.axialFillets.size(); ++i) {
        EXPECT_LT(s.axialFillets[i - 1].faces.front(), s.axialFillets[i].faces.front());
    }
    EXPECT_EQ(s.axialFilletDeepCount, 4u);
    EXPECT_NEAR(s.axialCornerDeepLen, 80.0, 1e-9);
    EXPECT_NEAR(s.axialCornerLenDia[3], 80.0, 1e-9);
    EXPECT_EQ(s.axialCornerLenDia[0] + s.axialCornerLenDia[1] + s.axialCornerLenDia[2], 0.0);
    EXPECT_NEAR(s.axialFilletMaxDepthRatio, 20.0 / (2 * r), 1e-9);
    EXPECT_NEAR(s.axialFilletMaxDepthMm, 20.0, 1e-9);
    EXPECT_NEAR(s.axialInnerRadiusMin, r, 1e-9);
    // The facets between two arc faces are below the 2 mm limit; the first and
    // last, next to the flat walls, read a large radius.
    EXPECT_NEAR(s.axialInnerRadiusUnderGateLen, 4 * (k - 1) * 20.0, 1e-9);
    EXPECT_EQ(s.axialInnerRadiusUnderGateCount, 4u);
    ASSERT_EQ(s.axialUnderGateEdges.size(), 4u * (k - 1));
    EXPECT_TRUE(std::is_sorted(s.axialUnderGateEdges.begin(), s.axialUnderGateEdges.end(),
                               [](const AxialUnderGateEdge& a, const AxialUnderGateEdge& b) {
                                   return std::tie(a.vMin, a.vMax) < std::tie(b.vMin, b.vMax);
                               }));
    EXPECT_EQ(s.axialCornerChainCount, 0u);

    // One segment per fillet from the floor to the rim, through the middle of
    // the arc's inner facet edges. The two corners on each side of x = 0 have
    // equal x up to rounding, so which comes first is left open here.
    ASSERT_EQ(s.axialSegments.size(), 4u);
    for (const AxialSegment& seg : s.axialSegments) {
        const double cx = seg.start.x < 0 ? -8.5 : 8.5;
        const double cy = seg.start.y < 0 ? -5.5 : 5.5;
        // The arc turns through the quadrant of its corner.
        const double a0 = std::atan2(cy > 0 ? 1.0 : -1.0, cx > 0 ? 1.0 : -1.0) - 0.25 * kPi;
        double mx = 0;
        double my = 0;
        for (int j = 1; j < k; ++j) {
            mx += 1.5 * std::cos(a0 + j * facet) / (k - 1);
            my += 1.5 * std::sin(a0 + j * facet) / (k - 1);
        }
        EXPECT_NEAR(seg.start.x, cx + mx, 1e-9);
        EXPECT_NEAR(seg.start.y, cy + my, 1e-9);
        EXPECT_NEAR(seg.start.z, 5.0, 1e-9);
        EXPECT_NEAR(seg.end.x, seg.start.x, 1e-12);
        EXPECT_NEAR(seg.end.y, seg.start.y, 1e-12);
        EXPECT_NEAR(seg.end.z, 25.0, 1e-9);
        EXPECT_EQ(seg.bin, 3);
        EXPECT_EQ(seg.deep, 1);
        EXPECT_NEAR(seg.depth, 20.0, 1e-9);
        EXPECT_EQ(seg.chainIndex, -1);
        ASSERT_GE(seg.filletIndex, 0);
        EXPECT_EQ(s.axialFillets[seg.filletIndex].diameter, seg.diameter);
    }
}

// A through bore too narrow to count as a full ring is a fillet: a full turn
// of diameter below axialMinWidth.
TEST(AxialFillets, NarrowBoreIsReportedAsAFillet) {
    const int n = 64;
    const double r = 0.45 * std::sin(kPi / n) / (kPi / n);
    const SurfaceClassification s = classify(testmesh::makeBoredBox(0.45, n));
    ASSERT_EQ(s.axialFillets.size(), 1u);
    EXPECT_NEAR(s.axialFillets[0].diameter, 2 * r, 1e-9);
    EXPECT_EQ(s.axialFillets[0].bin, 1u);
    EXPECT_NEAR(s.axialFillets[0].length, 10.0, 1e-9);
    // Neither end touches a floor or a ceiling: the shorter way, here both 10.
    EXPECT_NEAR(s.axialFillets[0].depth, 10.0, 1e-9);
    EXPECT_EQ(s.axialFillets[0].faces.size(), 2u * n);
    EXPECT_NEAR(s.axialInnerRadiusUnderGateLen, n * 10.0, 1e-9);
    EXPECT_EQ(s.axialUnderGateEdges.size(), static_cast<std::size_t>(n));
}

// Sharp vertical inner corners of a rectangular pocket, kept only when at
// least axialMinLength long.
TEST(AxialFillets, SharpPocketCornersFormChains) {
    struct Case {
        double depth;
        std::uint32_t chains;
    };
    for (const Case& c : std::vector<Case>{{10.0, 4}, {1.0, 4}, {0.5, 0}}) {
        SCOPED_TRACE(c.depth);
        const IndexedMesh m =
            testmesh::makeHoledPrism(testmesh::rectangleLoop(-20, -15, 20, 15),
                                     testmesh::rectangleLoop(-10, -7, 10, 7), 0, 25 - c.depth, 25);
        const SurfaceClassification s = classify(m);
        EXPECT_TRUE(s.axialFillets.empty());
        ASSERT_EQ(s.axialCornerChainCount, c.chains);
        ASSERT_EQ(s.axialCornerChains.size(), c.chains);
        EXPECT_NEAR(s.axialCornerLenSharp, c.chains * c.depth, 1e-9);
        ASSERT_EQ(s.axialSegments.size(), c.chains);
        for (std::size_t i = 0; i < s.axialSegments.size(); ++i) {
            const AxialSegment& seg = s.axialSegments[i];
            EXPECT_EQ(seg.bin, -1);
            EXPECT_EQ(seg.filletIndex, -1);
            EXPECT_NEAR(seg.start.z, 25 - c.depth, 1e-12);
            EXPECT_NEAR(seg.end.z, 25, 1e-12);
            EXPECT_NEAR(std::fabs(seg.start.x), 10, 1e-12);
            EXPECT_NEAR(std::fabs(seg.start.y), 7, 1e-12);
            const AxialCornerChain& chain = s.axialCornerChains[seg.chainIndex];
            EXPECT_NEAR(chain.length, c.depth, 1e-12);
            ASSERT_EQ(chain.edges.size(), 1u);
            EXPECT_EQ(chain.accessible, 0);
        }
    }
}

// Chains come in the order of their smallest edge, whatever the face order.
TEST(AxialFillets, ChainOrderFollowsVertexIndices) {
    // Bracket A (10 high) owns the low vertex indices but its faces come last.
    const IndexedMesh a = testmesh::makeLBracket(20, 5, 10);
    IndexedMesh b = testmesh::makeLBracket(20, 5, 5);
    for (Vec3& v : b.vertices) {
        v.x += 50;
    }
    IndexedMesh m;
    m.vertices = a.vertices;
    m.vertices.insert(m.vertices.end(), b.vertices.begin(), b.vertices.end());
    const std::uint64_t offset = a.vertices.size();
    for (const Face& f : b.faces) {
        m.faces.push_back({f[0] + offset, f[1] + offset, f[2] + offset});
    }
    m.faces.insert(m.faces.end(), a.faces.begin(), a.faces.end());
    const SurfaceClassification s = classify(m);
    ASSERT_EQ(s.axialCornerChains.size(), 2u);
    EXPECT_NEAR(s.axialCornerChains[0].length, 10.0, 1e-12);
    EXPECT_NEAR(s.axialCornerChains[1].length, 5.0, 1e-12);
    const AxialCornerEdgeEntry& e = s.axialCornerChains[0].edges[0];
    EXPECT_EQ(e.vMin, 3u);  // the inner corner (5, 5) at z 0 and z 10
    EXPECT_EQ(e.vMax, 9u);
    EXPECT_LT(e.faceA, e.faceB);  // met in face order
    EXPECT_GE(e.faceA, b.faces.size());
}

// Segments: chains (bin -1) before fillets, then by start x, y, z.
TEST(AxialFillets, SegmentsSortedByBinThenStart) {
    IndexedMesh m = testmesh::makeRoundedPocketBlock(20.0, 1.5, 8);
    IndexedMesh bracket = testmesh::makeLBracket(20, 5, 10);
    for (Vec3& v : bracket.vertices) {
        v.x += 100;
    }
    testmesh::append(m, bracket);
    const SurfaceClassification s = classify(m);
    ASSERT_EQ(s.axialSegments.size(), 5u);
    EXPECT_EQ(s.axialSegments[0].bin, -1);
    EXPECT_NEAR(s.axialSegments[0].start.x, 105.0, 1e-12);
    for (std::size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(s.axialSegments[i].bin, 3);
    }
    EXPECT_LT(s.axialSegments[2].start.x, 0.0);
    EXPECT_GT(s.axialSegments[3].start.x, 0.0);
    for (std::size_t i = 2; i < 5; ++i) {
        const Vec3& p = s.axialSegments[i - 1].start;
        const Vec3& q = s.axialSegments[i].start;
        EXPECT_LE(std::tie(p.x, p.y, p.z), std::tie(q.x, q.y, q.z)) << i;
    }
}

}  // namespace
}  // namespace vantrel
