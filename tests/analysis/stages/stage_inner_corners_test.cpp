#include "analysis/stages/stage_inner_corners.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "tests/analysis/stages/stage_fixtures.h"
#include "tests/support/feature_solids.h"
#include "tests/support/solid_meshes.h"
#include "tests/support/test_meshes.h"

namespace vantrel::test {
namespace stage_inner_corners_test {

using namespace vantrel::testmesh;

// Two flat strips meeting along a hinge polyline, the second opening
// `openingDeg` from the first about the hinge, both normals facing into the
// opening so that the hinge edges are concave. The hinge runs from the origin
// along +z in `segments` equal edges of total `length`; with `kinkDeg` the
// second half of it leans that much toward +y.
IndexedMesh makeHinge(double openingDeg, double length, int segments, double kinkDeg = 0.0) {
    const double rad = openingDeg * std::numbers::pi / 180.0;
    const Vec3 sideA{4.0, 0.0, 0.0};
    const Vec3 sideB{4.0 * std::cos(rad), 4.0 * std::sin(rad), 0.0};
    std::vector<Vec3> hinge{{0.0, 0.0, 0.0}};
    const double step = length / segments;
    const double kink = kinkDeg * std::numbers::pi / 180.0;
    for (int s = 1; s <= segments; ++s) {
        const Vec3& prev = hinge.back();
        const bool bent = 2 * s > segments;
        hinge.push_back({prev.x, prev.y + (bent ? step * std::sin(kink) : 0.0),
                         prev.z + (bent ? step * std::cos(kink) : step)});
    }
    IndexedMesh m;
    const std::uint64_t n = hinge.size();
    for (const Vec3& p : hinge) {
        m.vertices.push_back(p);
    }
    for (const Vec3& p : hinge) {
        m.vertices.push_back({p.x + sideA.x, p.y + sideA.y, p.z + sideA.z});
    }
    for (const Vec3& p : hinge) {
        m.vertices.push_back({p.x + sideB.x, p.y + sideB.y, p.z + sideB.z});
    }
    for (std::uint64_t i = 0; i + 1 < n; ++i) {
        m.faces.push_back({i, i + 1, n + i + 1});
        m.faces.push_back({i, n + i + 1, n + i});
    }
    for (std::uint64_t i = 0; i + 1 < n; ++i) {
        m.faces.push_back({i, 2 * n + i, 2 * n + i + 1});
        m.faces.push_back({i, 2 * n + i + 1, i + 1});
    }
    return m;
}

std::vector<double> grid(std::initializer_list<double> values) {
    return values;
}

// A block 40 x 32 x 10 with a pocket 20 x 12, 6 deep: corners (+x, +y) and
// (-x, -y) rounded with radius 2, the other two sharp.
IndexedMesh pocketWithMixedCorners() {
    return makeHoledPrism(rectangleLoop(-20, -16, 20, 16), cornerLoop(10, 6, {2, 0, 2, 0}, 8), 0, 4,
                          10);
}

IndexedMesh lBracket() {
    return makeLBracket(30.0, 5.0, 20.0);
}

enum class Probe { bvh, none, blocked };

struct SolidCase {
    std::string name;
    IndexedMesh mesh;
    Probe probe;
    std::uint32_t warned, relieved;
    double warnedLen, relievedLen, minOpening;
    std::array<std::uint32_t, 3> countByAxis;
    std::array<double, 3> lenByAxis;
};

TEST(InnerCorners, SolidsCountWarnedAndRelievedChains) {
    // clang-format off
    const std::vector<SolidCase> cases = {
        // name, mesh, probe, warned, relieved, warnedLen, relievedLen, minOpening,
        // countByAxis, lenByAxis.
        // The pocket's sharp vertical corners are reached along no axis (the
        // pocket walls block every side way, z runs along them); its floor
        // edges open upward.
        {"pocket", pocketWithMixedCorners(), Probe::bvh, 2, 4, 12.0, 56.0, 90.0,
         {2, 2, 2}, {36.0, 20.0, 12.0}},
        {"pocket without probe", pocketWithMixedCorners(), Probe::none, 0, 6, 0.0, 68.0, 0.0,
         {2, 2, 2}, {36.0, 20.0, 12.0}},
        {"L-bracket", lBracket(), Probe::bvh, 0, 1, 0.0, 20.0, 0.0,
         {0, 0, 1}, {0.0, 0.0, 20.0}},
        {"L-bracket, every probe blocked", lBracket(), Probe::blocked, 1, 0, 20.0, 0.0, 90.0,
         {0, 0, 1}, {0.0, 0.0, 20.0}},
        {"box with hole", makeBoxWithSquareHole(), Probe::bvh, 4, 0, 40.0, 0.0, 90.0,
         {0, 0, 4}, {0.0, 0.0, 40.0}},
        {"box with hole without probe", makeBoxWithSquareHole(), Probe::none, 0, 4, 0.0, 40.0, 0.0,
         {0, 0, 4}, {0.0, 0.0, 40.0}},
        {"cube", cube10(), Probe::bvh, 0, 0, 0.0, 0.0, 0.0, {0, 0, 0}, {0.0, 0.0, 0.0}},
        {"knife-edge wedge", makeWedge(20.0, 10.0, 10.0, 4), Probe::bvh, 0, 0, 0.0, 0.0, 0.0,
         {0, 0, 0}, {0.0, 0.0, 0.0}},
    };
    // clang-format on
    for (const SolidCase& c : cases) {
        for (const bool inward : {false, true}) {
            SCOPED_TRACE(c.name + (inward ? ", wound inward" : ""));
            const auto p = prepare(inward ? reversed(c.mesh) : c.mesh);
            RayClearPredicate probe;
            if (c.probe == Probe::bvh) {
                probe = p->clear();
            } else if (c.probe == Probe::blocked) {
                probe = [](const Vec3&, const Vec3&) { return false; };
            }
            InnerCornersResult out;
            const AnalysisResult r = findInnerCornerEdges(p->mesh.vertices, p->mesh.faces,
                                                          p->records, Mat3{}, {}, probe, out);
            ASSERT_TRUE(r.ok) << r.message;
            const InnerCornerSummary& s = out.summary;
            EXPECT_EQ(s.warnedCount, c.warned);
            EXPECT_EQ(s.relievedCount, c.relieved);
            EXPECT_NEAR(s.warnedLen, c.warnedLen, 1e-9);
            EXPECT_NEAR(s.relievedLen, c.relievedLen, 1e-9);
            EXPECT_NEAR(s.minOpeningDeg, c.minOpening, 1e-9);
            EXPECT_EQ(s.droppedShortCount, 0u);
            EXPECT_EQ(s.countByAxis, c.countByAxis);
            for (int a = 0; a < 3; ++a) {
                EXPECT_NEAR(s.lenByAxis[a], c.lenByAxis[a], 1e-9) << "axis " << a;
            }
            double listed = 0.0;
            for (const InnerCornerEdge& e : out.warnedEdges) {
                listed += e.length;
                EXPECT_EQ(e.approach, -1);
            }
            EXPECT_NEAR(listed, c.warnedLen, 1e-9);
            for (const auto* list : {&out.warnedEdges, &out.relievedEdges}) {
                for (std::size_t i = 1; i < list->size(); ++i) {
                    const auto& a = (*list)[i - 1];
                    const auto& b = (*list)[i];
                    EXPECT_TRUE(a.v0 < b.v0 || (a.v0 == b.v0 && a.v1 < b.v1));
                }
            }
        }
    }
}

// The L-bracket's one concave edge: its record, and the side way along +x
// that relieves it (the first qualifying axis).
TEST(InnerCorners, LBracketEdgeRecord) {
    const auto p = prepare(lBracket());
    InnerCornersResult out;
    ASSERT_TRUE(findInnerCornerEdges(p->mesh.vertices, p->mesh.faces, p->records, Mat3{}, {},
                                     p->clear(), out)
                    .ok);
    ASSERT_EQ(out.relievedEdges.size(), 1u);
    const InnerCornerEdge& e = out.relievedEdges[0];
    EXPECT_LT(e.v0, e.v1);
    const Vec3& a = p->mesh.vertices[e.v0];
    const Vec3& b = p->mesh.vertices[e.v1];
    EXPECT_EQ(a.x, 5.0);
    EXPECT_EQ(a.y, 5.0);
    EXPECT_EQ(b.x, 5.0);
    EXPECT_EQ(b.y, 5.0);
    EXPECT_DOUBLE_EQ(e.length, 20.0);
    EXPECT_DOUBLE_EQ(e.direction.z, b.z > a.z ? 1.0 : -1.0);
    EXPECT_NEAR(e.angleDeg, 90.0, 1e-9);
    EXPECT_EQ(e.axis, 2);
    EXPECT_EQ(e.approach, 0);
}

struct HingeCase {
    std::string name;
    double opening;
    double length;
    int segments;
    double kinkDeg;
    bool blocked;
    InnerCornerOptions options;
    std::uint32_t warned, relieved, dropped, counted;
    std::size_t warnedEdges, relievedEdges;
    double minOpening;
};

InnerCornerOptions alignWithin(double deg) {
    InnerCornerOptions o;
    o.cornerAxisAlignDeg = deg;
    return o;
}

TEST(InnerCorners, HingeOpeningsAndChains) {
    const std::vector<HingeCase> cases = {
        // 40 degrees is inside the 135-degree limit; no axis qualifies for
        // an approach, so the corner is warned even without a probe.
        {"40 degrees", 40.0, 10.0, 1, 0.0, false, {}, 1, 0, 0, 1, 1, 0, 40.0},
        {"150 degrees", 150.0, 10.0, 1, 0.0, false, {}, 0, 0, 0, 0, 0, 0, 0.0},
        // At 130 degrees +y has one face looking along it and the other
        // within the approach tolerance past perpendicular.
        {"130 degrees", 130.0, 10.0, 1, 0.0, false, {}, 0, 1, 0, 1, 0, 1, 0.0},
        // Too short a chain is dropped but still counted per axis.
        {"0.8 mm chain", 90.0, 0.8, 4, 0.0, false, {}, 0, 0, 1, 4, 0, 0, 0.0},
        // Collinear warned edges are one chain.
        {"three warned edges", 90.0, 3.0, 3, 0.0, true, {}, 1, 0, 0, 3, 3, 0, 90.0},
        {"three relieved edges", 90.0, 3.0, 3, 0.0, false, {}, 0, 1, 0, 3, 0, 3, 0.0},
        // A 3-degree kink keeps one chain; a 10-degree kink splits it.
        {"3-degree kink", 90.0, 4.0, 2, 3.0, false, alignWithin(12.0), 0, 1, 0, 2, 0, 2, 0.0},
        {"10-degree kink", 90.0, 4.0, 2, 10.0, false, alignWithin(12.0), 0, 2, 0, 2, 0, 2, 0.0},
        // The leaning edge runs off the axis by more than cornerAxisAlignDeg;
        // only the straight one counts.
        {"3-degree kink, 1-degree alignment", 90.0, 4.0, 2, 3.0, false, {}, 0, 1, 0, 1, 0, 1, 0.0},
    };
    for (const HingeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const IndexedMesh m = makeHinge(c.opening, c.length, c.segments, c.kinkDeg);
        std::vector<FaceRecord> records;
        ASSERT_TRUE(buildFaceRecords(m.vertices, m.faces, records).ok);
        RayClearPredicate probe;
        if (c.blocked) {
            probe = [](const Vec3&, const Vec3&) { return false; };
        }
        InnerCornersResult out;
        ASSERT_TRUE(
            findInnerCornerEdges(m.vertices, m.faces, records, Mat3{}, c.options, probe, out).ok);
        const InnerCornerSummary& s = out.summary;
        EXPECT_EQ(s.warnedCount, c.warned);
        EXPECT_EQ(s.relievedCount, c.relieved);
        EXPECT_EQ(s.droppedShortCount, c.dropped);
        EXPECT_EQ(s.countByAxis[0] + s.countByAxis[1] + s.countByAxis[2], c.counted);
        EXPECT_EQ(out.warnedEdges.size(), c.warnedEdges);
        EXPECT_EQ(out.relievedEdges.size(), c.relievedEdges);
        EXPECT_NEAR(s.minOpeningDeg, c.minOpening, 1e-9);
        for (const InnerCornerEdge& e : out.warnedEdges) {
            EXPECT_NEAR(e.angleDeg, c.opening, 1e-9);
        }
    }
}

TEST(InnerCorners, EmptyMeshAndMismatchedRecords) {
    InnerCornersResult out;
    out.summary.warnedCount = 7;
    const AnalysisResult empty = findInnerCornerEdges({}, {}, {}, Mat3{}, {}, {}, out);
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(out.summary.warnedCount, 0u);

    const IndexedMesh m = makeHinge(90.0, 10.0, 1);
    std::vector<FaceRecord> records;
    buildFaceRecords(m.vertices, m.faces, records);
    records.pop_back();
    const AnalysisResult r =
        findInnerCornerEdges(m.vertices, m.faces, records, Mat3{}, {}, {}, out);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "triangles/faces size mismatch");
    EXPECT_TRUE(out.relievedEdges.empty());
}

// The axial sharp-corner chains that surface classification found, tested
// with a 6 mm tool coming straight along a frame axis.
TEST(CornerToolAccess, ChainsOfSolids) {
    struct Case {
        std::string name;
        IndexedMesh mesh;
        std::size_t chains;
        std::size_t accessible;
        double chainLen;
    };
    const std::vector<Case> cases = {
        {"L-bracket", lBracket(), 1, 1, 20.0},
        {"box with hole", makeBoxWithSquareHole(), 4, 0, 10.0},
        {"pocket", pocketWithMixedCorners(), 2, 0, 6.0},
    };
    for (const Case& c : cases) {
        for (const bool inward : {false, true}) {
            SCOPED_TRACE(c.name + (inward ? ", wound inward" : ""));
            const auto p = prepare(inward ? reversed(c.mesh) : c.mesh);
            FaceMetrics m = sessionFaceMetrics(*p);
            ASSERT_EQ(m.axialCornerChains.size(), c.chains);
            const double sharpBefore = m.axialCornerLenSharp;
            EXPECT_NEAR(sharpBefore, c.chainLen * c.chains, 1e-9);
            ASSERT_TRUE(
                checkCornerToolAccess(p->mesh.vertices, p->records, m.axes, {}, p->clear(), m).ok);
            std::size_t accessible = 0;
            for (std::size_t i = 0; i < m.axialCornerChains.size(); ++i) {
                const bool open = m.axialCornerChains[i].accessible != 0;
                accessible += open ? 1 : 0;
                for (const AxialSegment& seg : m.axialSegments) {
                    if (seg.chainIndex == static_cast<std::int32_t>(i)) {
                        EXPECT_EQ(seg.bin, open ? -2 : -1);
                    }
                }
            }
            EXPECT_EQ(accessible, c.accessible);
            EXPECT_EQ(m.axialCornerChainCount, c.chains - c.accessible);
            EXPECT_EQ(m.axialCornerAccessibleCount, c.accessible);
            EXPECT_NEAR(m.axialCornerAccessibleLen, c.chainLen * c.accessible, 1e-9);
            EXPECT_NEAR(m.axialCornerLenSharp, c.chainLen * (c.chains - c.accessible), 1e-9);
        }
    }
}

// A tool too wide for the gap beside the corner: an L whose inner leg leaves
// only 4 mm in front of the wall does not take a 6 mm tool, a 2 mm tool fits.
TEST(CornerToolAccess, ToolDiameterAgainstRoomBesideTheWall) {
    // Channel: floor leg y in [0, 5], walls x in [0, 5] and x in [9, 14] up to y = 20.
    const IndexedMesh channel =
        makeCellSolid(grid({0, 5, 9, 14}), grid({0, 5, 20}), grid({0, 10}),
                      [](std::size_t i, std::size_t j, std::size_t) { return j == 0 || i != 1; });
    const auto p = prepare(channel);
    for (const double diameter : {6.0, 2.0}) {
        SCOPED_TRACE(diameter);
        FaceMetrics m = sessionFaceMetrics(*p);
        ASSERT_EQ(m.axialCornerChains.size(), 2u);
        InnerCornerOptions options;
        options.cornerToolDiameter = diameter;
        checkCornerToolAccess(p->mesh.vertices, p->records, m.axes, options, p->clear(), m);
        EXPECT_EQ(m.axialCornerAccessibleCount, diameter < 4.0 ? 2u : 0u);
    }
}

TEST(CornerToolAccess, NoProbeOrBadFaceLeavesChainsAlone) {
    const auto p = prepare(lBracket());
    FaceMetrics m = sessionFaceMetrics(*p);
    ASSERT_EQ(m.axialCornerChains.size(), 1u);
    const FaceMetrics before = m;
    ASSERT_TRUE(checkCornerToolAccess(p->mesh.vertices, p->records, Mat3{}, {}, {}, m).ok);
    EXPECT_EQ(m.axialCornerChains[0].accessible, 0);
    EXPECT_EQ(m.axialCornerLenSharp, before.axialCornerLenSharp);

    // A face index past the records ends the chain's test instead of reading past them.
    m.axialCornerChains[0].edges[0].faceB = static_cast<std::uint32_t>(p->records.size());
    ASSERT_TRUE(checkCornerToolAccess(p->mesh.vertices, p->records, m.axes, {}, p->clear(), m).ok);
    EXPECT_EQ(m.axialCornerChains[0].accessible, 0);
    EXPECT_EQ(m.axialCornerAccessibleCount, 0u);
}

// A pocket 22 deep in a 30 mm block with two rounded corners of different
// radii; a lid over the x > 0 half closes the pocket above the (+x, +y) corner.
IndexedMesh deepPocket(bool lid, bool through = false) {
    IndexedMesh m = makeHoledPrism(rectangleLoop(-20, -16, 20, 16),
                                   cornerLoop(10, 6, {1.5, 0, 2, 0}, 8), 0, through ? 0 : 8, 30);
    if (lid) {
        append(m, box({0.0, -16.0, 30.0}, {20.0, 16.0, 32.0}));
    }
    return m;
}

TEST(FilletToolAccess, PocketFilletsReachableUnlessCovered) {
    for (const bool inward : {false, true}) {
        SCOPED_TRACE(inward ? "wound inward" : "outward");
        const auto open = prepare(inward ? reversed(deepPocket(false)) : deepPocket(false));
        const auto covered = prepare(inward ? reversed(deepPocket(true)) : deepPocket(true));
        FaceMetrics m = sessionFaceMetrics(*open);
        ASSERT_EQ(m.axialFillets.size(), 2u);
        // Radii 1.5 and 2 as diameters 3 and 4 (bin 3), both deeper than 5 diameters.
        std::size_t small = m.axialFillets[0].diameter < m.axialFillets[1].diameter ? 0 : 1;
        const AxialFilletRecord& s = m.axialFillets[small];
        const AxialFilletRecord& l = m.axialFillets[1 - small];
        EXPECT_NEAR(s.diameter, 3.0, 0.05);
        EXPECT_NEAR(l.diameter, 4.0, 0.05);
        EXPECT_EQ(s.bin, 3u);
        EXPECT_EQ(l.bin, 3u);
        EXPECT_EQ(m.axialFilletDeepCount, 2u);
        EXPECT_NEAR(m.axialFilletMaxDepthRatio, s.depth / s.diameter, 1e-12);
        const FaceMetrics before = m;

        ASSERT_TRUE(checkFilletToolAccess(open->records, m.axes, {}, open->clear(), m).ok);
        EXPECT_EQ(m.axialFillets[0].unreachable, 0);
        EXPECT_EQ(m.axialFillets[1].unreachable, 0);
        EXPECT_EQ(m.axialSegments.size(), before.axialSegments.size());
        EXPECT_EQ(m.axialCornerLenDia, before.axialCornerLenDia);

        // Under the lid the small fillet's probes meet the lid above and the
        // floor below; it leaves the totals, its segment goes, and the
        // largest ratio falls to the other fillet's.
        FaceMetrics c = sessionFaceMetrics(*covered);
        ASSERT_EQ(c.axialFillets.size(), 2u);
        ASSERT_TRUE(checkFilletToolAccess(covered->records, c.axes, {}, covered->clear(), c).ok);
        EXPECT_EQ(c.axialFillets[small].unreachable, 1);
        EXPECT_EQ(c.axialFillets[1 - small].unreachable, 0);
        EXPECT_NEAR(c.axialCornerLenDia[3], before.axialCornerLenDia[3] - s.length, 1e-9);
        EXPECT_NEAR(c.axialCornerDeepLen, before.axialCornerDeepLen - s.length, 1e-9);
        EXPECT_EQ(c.axialFilletDeepCount, 1u);
        EXPECT_NEAR(c.axialFilletMaxDepthRatio, l.depth / l.diameter, 1e-12);
        EXPECT_NEAR(c.axialFilletMaxDepthMm, l.depth, 1e-12);
        EXPECT_EQ(c.axialSegments.size(), before.axialSegments.size() - 1);
        for (const AxialSegment& seg : c.axialSegments) {
            EXPECT_NE(seg.filletIndex, static_cast<std::int32_t>(small));
        }
    }
}

// Through the block, the covered corner is still reached from below.
TEST(FilletToolAccess, CoveredThroughHoleReachedFromBelow) {
    const auto p = prepare(deepPocket(true, true));
    FaceMetrics m = sessionFaceMetrics(*p);
    ASSERT_EQ(m.axialFillets.size(), 2u);
    const FaceMetrics before = m;
    ASSERT_TRUE(checkFilletToolAccess(p->records, Mat3{}, {}, p->clear(), m).ok);
    EXPECT_EQ(m.axialFillets[0].unreachable, 0);
    EXPECT_EQ(m.axialFillets[1].unreachable, 0);
    EXPECT_EQ(m.axialSegments.size(), before.axialSegments.size());
}

TEST(FilletToolAccess, RecordsWithoutSamplesBecomeUnreachable) {
    const auto p = prepare(deepPocket(false));
    FaceMetrics m;
    AxialFilletRecord valid;
    valid.diameter = 3.0;
    valid.depth = 6.0;
    valid.length = 2.0;
    valid.bin = 3;
    valid.faces = {0};
    AxialFilletRecord outside = valid;
    outside.faces = {static_cast<std::uint32_t>(p->records.size())};
    outside.depth = 30.0;
    outside.deep = 1;
    AxialFilletRecord noDiameter = outside;
    noDiameter.diameter = 0.0;
    m.axialFillets = {valid, outside, noDiameter};
    m.axialCornerLenDia = {0.0, 0.0, 0.0, 3.0};
    m.axialCornerDeepLen = 1.0;
    m.axialFilletDeepCount = 1;
    m.axialFilletMaxDepthRatio = 10.0;
    ASSERT_TRUE(checkFilletToolAccess(p->records, m.axes, {}, p->clear(), m).ok);
    EXPECT_EQ(m.axialFillets[0].unreachable, 0);  // a top face sees open space above
    EXPECT_EQ(m.axialFillets[1].unreachable, 1);
    EXPECT_EQ(m.axialFillets[2].unreachable, 0);  // no diameter: not tested
    EXPECT_DOUBLE_EQ(m.axialCornerLenDia[3], 1.0);
    EXPECT_DOUBLE_EQ(m.axialCornerDeepLen, 0.0);  // clamped at 0
    EXPECT_EQ(m.axialFilletDeepCount, 0u);
    EXPECT_DOUBLE_EQ(m.axialFilletMaxDepthRatio, 2.0);
    EXPECT_DOUBLE_EQ(m.axialFilletMaxDepthMm, 6.0);
}

}  // namespace stage_inner_corners_test
}  // namespace vantrel::test
