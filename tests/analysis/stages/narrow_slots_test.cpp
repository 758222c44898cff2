#include "analysis/stages/narrow_slots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "meshcore/vec3_math.h"
#include "tests/analysis/stages/stage_fixtures.h"
#include "tests/support/feature_solids.h"
#include "tests/support/solid_meshes.h"
#include "tests/support/test_meshes.h"

namespace vantrel::test {
namespace {

using namespace vantrel::testmesh;

std::vector<double> grid(std::initializer_list<double> values) {
    return values;
}

// Two sx x sy x 2 plates, one above the other with `gap` between them.
IndexedMesh stackedPlates(double gap, double sx = 10.0, double sy = 10.0) {
    return makeCellSolid(grid({0, sx}), grid({0, sy}), grid({0, 2, 2 + gap, 4 + gap}),
                         [](std::size_t, std::size_t, std::size_t k) { return k != 1; });
}

// A 10 x 10 x 2 plate under an inverted L: a plate 0.3 above it that
// reaches 0.3 past its +x side and hangs down there, 2 thick. The lower
// plate's top and +x side form one gap group whose top faces are walls of x
// and y and whose side faces are walls of y and z.
IndexedMesh bentGap() {
    return makeCellSolid(grid({0, 10, 10.3, 12.3}), grid({0, 10}), grid({0, 2, 2.3, 4.3}),
                         [](std::size_t i, std::size_t, std::size_t k) {
                             return (i == 0 && k == 0) || k == 2 || i == 2;
                         });
}

// A 20 mm block holding a closed void 10 x 1 x 6 (y 9.5 to 10.5).
IndexedMesh blockWithThinVoid() {
    return makeCellSolid(
        grid({0, 5, 15, 20}), grid({0, 9.5, 10.5, 20}), grid({0, 2, 8, 20}),
        [](std::size_t i, std::size_t j, std::size_t k) { return i != 1 || j != 1 || k != 1; });
}

// The gaps that stage thicknessGap measures on these solids: across the
// empty space between two parallel faces facing each other within `reach`.
struct Gaps {
    std::vector<double> gap;
    std::vector<std::uint8_t> valid;
};

Gaps facingGaps(const PreparedMesh& p, double reach) {
    Gaps g{std::vector<double>(p.records.size(), -1.0),
           std::vector<std::uint8_t>(p.records.size(), 0)};
    for (std::size_t f = 0; f < p.records.size(); ++f) {
        const FaceRecord& r = p.records[f];
        std::uint64_t hit = kNoFace;
        const double t = rayNearestHit(p.bvh, r.centroid, r.normal, f, &hit, 0.0);
        if (t > 0.0 && t <= reach && fmaDot(p.records[hit].normal, r.normal) < -0.99) {
            g.gap[f] = t;
            g.valid[f] = 1;
        }
    }
    return g;
}

enum class Probe { bvh, none };

struct SlotCase {
    std::string name;
    IndexedMesh mesh;
    Probe probe;
    std::array<double, 4> wallArea;
    std::array<double, 4> maxDepth;
    double unexplained;
    std::size_t slotFaces;
    std::optional<double> gapValue = {};  // replaces every measured gap
};

TEST(NarrowSlots, SlotsOfSolids) {
    // clang-format off
    const std::vector<SlotCase> cases = {
        // name, mesh, probe, slotWallAreaDia, slotMaxDepthDia, unexplained,
        // slot faces, gap value.
        // The gap faces look along z; both x and y are open wall axes of equal
        // depth 10, and x, tried first, keeps the tie.
        {"plates 0.3 apart", stackedPlates(0.3), Probe::bvh, {0, 1.0, 0, 0}, {0, 10, 0, 0}, 0.0, 4},
        {"plates 1.0 apart", stackedPlates(1.0), Probe::bvh, {0, 1.0, 0, 0}, {0, 10, 0, 0}, 0.0, 4},
        // Plates 10 x 14: y is open too but deeper, so x wins with depth 10;
        // turned, y wins by being shallower.
        {"plates 10 x 14", stackedPlates(0.3, 10.0, 14.0), Probe::bvh,
         {0, 1.4, 0, 0}, {0, 10, 0, 0}, 0.0, 4},
        {"plates 14 x 10", stackedPlates(0.3, 14.0, 10.0), Probe::bvh,
         {0, 1.4, 0, 0}, {0, 10, 0, 0}, 0.0, 4},
        {"plates without probe", stackedPlates(0.3, 14.0, 10.0), Probe::none,
         {0, 1.4, 0, 0}, {0, 14, 0, 0}, 0.0, 4},
        {"plates 0.2 apart", stackedPlates(0.2), Probe::bvh, {1.0, 0, 0, 0}, {10, 0, 0, 0}, 0.0, 4},
        {"plates 2.0 apart", stackedPlates(2.0), Probe::bvh, {0, 0, 1.0, 0}, {0, 0, 10, 0}, 0.0, 4},
        // The bin limits are inclusive.
        {"gap of 4.08", stackedPlates(4.08), Probe::bvh, {0, 0, 0, 1.0}, {0, 0, 0, 10}, 0.0, 4, 4.08},
        {"gap of 4.09", stackedPlates(4.09), Probe::bvh, {0, 0, 0, 0}, {0, 0, 0, 0}, 0.0, 0, 4.09},
        {"gap of 0.204", stackedPlates(0.204), Probe::bvh, {1.0, 0, 0, 0}, {10, 0, 0, 0}, 0.0, 4, 0.204},
        {"gap of 1.02", stackedPlates(1.02), Probe::bvh, {0, 1.0, 0, 0}, {0, 10, 0, 0}, 0.0, 4, 1.02},
        // The lower plate's group is open along -x (only) and along y, both 10
        // deep: x, tried first, keeps the tie, so its side faces (no walls of
        // x) lose their bin. The upper plate's bottom adds 0.5 and the hanging
        // wall's face 0.1 (open down along z, 2 deep).
        {"bent gap", bentGap(), Probe::bvh, {0, 1.1, 0, 0}, {0, 10, 0, 0}, 0.0, 6},
        // Walls of z and x, both open; z is 5 deep against 20 along x.
        {"slot through a block", makeSlotBlock(), Probe::bvh, {0, 1.0, 0, 0}, {0, 5, 0, 0}, 0.0, 4},
        {"slot without probe", makeSlotBlock(), Probe::none, {0, 1.0, 0, 0}, {0, 5, 0, 0}, 0.0, 4},
        // Closed along every axis: half the area of both sides, 2 x 60 mm^2.
        {"closed thin void", blockWithThinVoid(), Probe::bvh, {0, 0, 0, 0}, {0, 0, 0, 0}, 0.6, 0},
        // Tiny plates (half area 0.25 mm^2) take the first wall axis, x,
        // unprobed and get no depth.
        {"tiny plates", stackedPlates(0.3, 1.0, 0.5), Probe::bvh, {0, 0.005, 0, 0}, {0, 0, 0, 0},
         0.0, 4},
    };
    // clang-format on
    for (const SlotCase& c : cases) {
        for (const bool inward : {false, true}) {
            SCOPED_TRACE(c.name + (inward ? ", wound inward" : ""));
            const auto p = prepare(inward ? reversed(c.mesh) : c.mesh);
            Gaps g = facingGaps(*p, 4.5);
            if (c.gapValue) {
                for (std::size_t f = 0; f < g.gap.size(); ++f) {
                    if (g.valid[f]) {
                        g.gap[f] = *c.gapValue;
                    }
                }
            }
            FaceMetrics m;
            int probes = 0;
            RayClearPredicate probe;
            if (c.probe == Probe::bvh) {
                probe = [&](const Vec3& o, const Vec3& d) {
                    ++probes;
                    return rayIsClear(p->bvh, o, d);
                };
            }
            const AnalysisResult r = calNarrowSlots(p->mesh.vertices, p->mesh.faces, p->records,
                                                    g.gap, g.valid, probe, {}, m);
            ASSERT_TRUE(r.ok) << r.message;
            EXPECT_EQ(r.message, "");
            EXPECT_EQ(m.slotsComputed, 1);
            for (int b = 0; b < 4; ++b) {
                EXPECT_NEAR(m.slotWallAreaDia[b], c.wallArea[b], 1e-12) << "bin " << b;
                EXPECT_NEAR(m.slotMaxDepthDia[b], c.maxDepth[b], 1e-9) << "bin " << b;
            }
            EXPECT_NEAR(m.slotUnexplainedWallArea, c.unexplained, 1e-12);
            EXPECT_EQ(m.slotFaces.size(), c.slotFaces);
            for (std::size_t i = 1; i < m.slotFaces.size(); ++i) {
                EXPECT_LT(m.slotFaces[i - 1].face, m.slotFaces[i].face);
            }
            for (const SlotFaceEntry& e : m.slotFaces) {
                EXPECT_TRUE(g.valid[e.face]);
            }
            if (c.name == "tiny plates") {
                EXPECT_EQ(probes, 0);
            }
        }
    }
}

// Hand-made fillet records on the slot block: faces that lie in a slot
// narrower than the fillet over at least 45 % of their gap area are a slot
// wall, not a corner.
TEST(NarrowSlots, FilletTakeBack) {
    const auto p = prepare(makeSlotBlock());
    const Gaps g = facingGaps(*p, 4.5);
    std::vector<std::uint32_t> wallFaces;
    std::vector<std::uint32_t> otherFaces;
    for (std::uint32_t f = 0; f < p->records.size(); ++f) {
        (g.valid[f] ? wallFaces : otherFaces).push_back(f);
    }
    ASSERT_EQ(wallFaces.size(), 4u);

    const auto fillet = [](std::vector<std::uint32_t> faces, double diameter, double depth,
                           std::uint32_t bin, bool deep) {
        AxialFilletRecord r;
        r.faces = std::move(faces);
        r.diameter = diameter;
        r.depth = depth;
        r.length = 2.0;
        r.bin = bin;
        r.deep = deep ? 1 : 0;
        return r;
    };
    FaceMetrics m;
    m.axialFillets = {
        fillet(wallFaces, 2.0, 20.0, 2, true),  // in a narrower slot: back
        fillet(wallFaces, 0.5, 1.0, 0, false),  // the slot is wider: stays
        fillet({wallFaces[0], wallFaces[1], otherFaces[0]}, 3.0, 3.0, 2, false),  // no gap there
        fillet({wallFaces[0], wallFaces[1]}, 3.0, 30.0, 2, true),                 // unreachable
    };
    m.axialFillets[3].unreachable = 1;
    m.axialCornerLenDia = {5.0, 0.0, 5.0, 0.0};
    m.axialCornerDeepLen = 3.0;
    m.axialFilletDeepCount = 2;
    m.axialFilletMaxDepthRatio = 10.0;
    m.axialFilletMaxDepthMm = 20.0;
    for (std::int32_t i = 0; i < 4; ++i) {
        AxialSegment s;
        s.bin = static_cast<std::int32_t>(m.axialFillets[i].bin);
        s.filletIndex = i;
        m.axialSegments.push_back(s);
    }

    ASSERT_TRUE(calNarrowSlots(p->mesh.vertices, p->mesh.faces, p->records, g.gap, g.valid,
                               p->clear(), {}, m)
                    .ok);
    EXPECT_EQ(m.slotExplainedFilletCount, 2u);
    EXPECT_EQ(m.axialFillets[0].excludedBySlot, 1);
    EXPECT_EQ(m.axialFillets[1].excludedBySlot, 0);
    // Its gap area lies wholly in the slot (the third face has no gap).
    EXPECT_EQ(m.axialFillets[2].excludedBySlot, 1);
    EXPECT_EQ(m.axialFillets[3].excludedBySlot, 0);
    EXPECT_DOUBLE_EQ(m.axialCornerLenDia[2], 1.0);
    EXPECT_DOUBLE_EQ(m.axialCornerLenDia[0], 5.0);
    EXPECT_DOUBLE_EQ(m.axialCornerDeepLen, 1.0);
    EXPECT_EQ(m.axialFilletDeepCount, 1u);
    EXPECT_EQ(m.axialSegments[0].bin, -3);
    EXPECT_EQ(m.axialSegments[1].bin, 0);
    EXPECT_EQ(m.axialSegments[2].bin, -3);
    EXPECT_EQ(m.axialSegments[3].bin, 2);
    // Only the record that stays counts: depth 1 over diameter 0.5.
    EXPECT_DOUBLE_EQ(m.axialFilletMaxDepthRatio, 2.0);
    EXPECT_DOUBLE_EQ(m.axialFilletMaxDepthMm, 1.0);
}

TEST(NarrowSlots, FilletBelowTheGapShareStays) {
    const auto p = prepare(makeSlotBlock());
    const Gaps g = facingGaps(*p, 4.5);
    // A face whose gap is 4.5 or less but beyond every bin, so it keeps no bin.
    std::vector<double> gap = g.gap;
    std::vector<std::uint8_t> valid = g.valid;
    std::vector<std::uint32_t> wallFaces;
    for (std::uint32_t f = 0; f < p->records.size(); ++f) {
        if (valid[f]) {
            wallFaces.push_back(f);
        }
    }
    // Give the bottom faces a gap of 4.2: valid, not binned, with far more
    // area than the slot walls.
    std::vector<std::uint32_t> faces = {wallFaces[0]};
    for (std::uint32_t f = 0; f < p->records.size(); ++f) {
        if (p->records[f].normal.z < -0.5) {
            gap[f] = 4.2;
            valid[f] = 1;
            faces.push_back(f);
        }
    }
    FaceMetrics m;
    AxialFilletRecord r;
    r.faces = faces;
    std::sort(r.faces.begin(), r.faces.end());
    r.diameter = 8.0;
    r.length = 1.0;
    r.bin = 4;
    m.axialFillets = {r};
    ASSERT_TRUE(
        calNarrowSlots(p->mesh.vertices, p->mesh.faces, p->records, gap, valid, p->clear(), {}, m)
            .ok);
    EXPECT_EQ(m.axialFillets[0].excludedBySlot, 0);
    EXPECT_EQ(m.slotExplainedFilletCount, 0u);
}

TEST(NarrowSlots, MismatchedSequencesResetAndFail) {
    const auto p = prepare(makeSlotBlock());
    const Gaps g = facingGaps(*p, 4.5);
    std::vector<double> shortGap = g.gap;
    shortGap.pop_back();
    std::vector<std::uint8_t> shortValid = g.valid;
    shortValid.pop_back();
    std::vector<FaceRecord> shortRecords = p->records;
    shortRecords.pop_back();
    struct Case {
        const std::vector<FaceRecord>* records;
        const std::vector<double>* gap;
        const std::vector<std::uint8_t>* valid;
    };
    for (const Case& c :
         {Case{&shortRecords, &g.gap, &g.valid}, Case{&p->records, &shortGap, &g.valid},
          Case{&p->records, &g.gap, &shortValid}}) {
        FaceMetrics m;
        m.slotWallAreaDia = {1, 2, 3, 4};
        m.slotMaxDepthDia = {1, 2, 3, 4};
        m.slotUnexplainedWallArea = 5.0;
        m.slotExplainedFilletCount = 2;
        m.slotsComputed = 1;
        m.slotFaces = {{3, 1}};
        const AnalysisResult r = calNarrowSlots(p->mesh.vertices, p->mesh.faces, *c.records, *c.gap,
                                                *c.valid, p->clear(), {}, m);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "calNarrowSlots: face / gap size mismatch");
        EXPECT_EQ(m.slotWallAreaDia, (std::array<double, 4>{}));
        EXPECT_EQ(m.slotMaxDepthDia, (std::array<double, 4>{}));
        EXPECT_EQ(m.slotUnexplainedWallArea, 0.0);
        EXPECT_EQ(m.slotExplainedFilletCount, 0u);
        EXPECT_EQ(m.slotsComputed, 0);
        EXPECT_TRUE(m.slotFaces.empty());
    }
}

}  // namespace
}  // namespace vantrel::test
