/*
 * Checks the thickness-and-gap stage against meshes whose answers can be worked out by hand, such
 * as boxes, stacked plates, a hollow cube, shims, a comb and small parts. Most tests build a
 * StageInput from a mesh, call its run with default or changed ThicknessGapOptions, and read
 * per-face thickness and gap values, validity flags, component ids, evidence summaries and
 * part-level ratios from the ThicknessGapResult. Each analytic case runs in both windings against
 * one shared check, so the stage must not depend on face orientation. A validation table calls
 * calThicknessAndGap directly with one argument changed per row. It checks the message, the order
 * in which the checks fire, and that a rejected call resets the result.
 */
#include "analysis/stages/stage_thickness_gap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "tests/analysis/stages/small_part_meshes.h"
#include "tests/analysis/stages/thickness_test_meshes.h"
#include "tests/support/feature_solids.h"
#include "tests/support/repair_fixtures.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace stage_thickness_gap_test {

using test::StageInput;
using testmesh::box;
using testmesh::inwardBox;
using testmesh::joined;

// Absolute tolerance for values that follow exactly from box dimensions.
constexpr double kTol = 1e-12;

// box face order: 0-1 at z lo, 2-3 z hi, 4-5 y lo, 6-7 y hi, 8-9 x lo, 10-11 x hi.
IndexedMesh plate() {
    // Faces 0-3 are the two 10 x 10 sides, 100 mm^2 each, measured 2 apart; the eight edge
    // triangles span 10 across the plate. Total area is 2 x 100 + 4 x 20 = 280.
    return box({0, 0, 0}, {10, 10, 2});
}
IndexedMesh thinPlate() {
    // Big sides 400 mm^2 each; the thin sides are 20 x 0.3 = 6 mm^2 each, so the total is 824.
    return box({0, 0, 0}, {20, 20, 0.3});
}
IndexedMesh foil() {
    return box({0, 0, 0}, {20, 20, 0.03});
}
IndexedMesh stackedPlates(double gap) {
    // The second plate's faces follow the first's, as 12-23. The first plate's top (faces 2, 3)
    // and the second's bottom (faces 12, 13) face each other across `gap`.
    return joined({plate(), box({0, 0, 2 + gap}, {10, 10, 4 + gap})});
}
IndexedMesh hollowBox() {
    return testmesh::cubeAroundCavity();
}

// The size check is fatal, so the loop never indexes past `values`; each failure names the face
// index.
void expectValues(const std::vector<double>& values, const std::vector<double>& want) {
    ASSERT_EQ(values.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(values[i], want[i], kTol) << "face " << i;
    }
}

// Expands run-length pairs; {{4, 2.0}, {8, 10.0}} gives four 2.0 followed by eight 10.0.
std::vector<double> repeated(std::initializer_list<std::pair<int, double>> runs) {
    std::vector<double> out;
    for (const auto& [count, value] : runs) {
        out.insert(out.end(), count, value);
    }
    return out;
}

struct AnalyticCase {
    const char* name;
    IndexedMesh (*mesh)();
    // One check serves both windings, so it may only assert what must not change under reversal.
    void (*check)(const ThicknessGapResult& r);
};

class AnalyticPart : public ::testing::TestWithParam<std::tuple<AnalyticCase, bool>> {};

TEST_P(AnalyticPart, SameResultsInEitherWinding) {
    const auto& [c, inward] = GetParam();
    // The inward variant reverses every face's winding of the same mesh.
    const StageInput input(inward ? testmesh::reversed(c.mesh()) : c.mesh());
    ThicknessGapResult r;
    const AnalysisResult status = input.run(r);
    ASSERT_TRUE(status.ok) << status.message;
    EXPECT_EQ(status.message, "");
    c.check(r);
}

const AnalyticCase kAnalyticCases[] = {
    {"plate", plate,
     [](const ThicknessGapResult& r) {
         // Faces 0-3 measure the plate's 2 mm; the eight edge triangles measure the 10 mm width.
         expectValues(r.thickness, repeated({{4, 2.0}, {8, 10.0}}));
         EXPECT_EQ(r.thicknessValid, std::vector<std::uint8_t>(12, 1));
         // A lone plate has nothing facing it from outside, so each gap is -1 and flagged invalid.
         expectValues(r.gap, repeated({{12, -1.0}}));
         EXPECT_EQ(r.gapValid, std::vector<std::uint8_t>(12, 0));
         EXPECT_NEAR(r.minThickness, 2.0, kTol);
         EXPECT_EQ(r.minGap, -1.0);
         EXPECT_EQ(r.dominantWallThickness, 2.0);
         // 200 of the 280 mm^2 lie on the 2 mm wall and the other 80 on the edges.
         EXPECT_NEAR(r.wallAreaRatio, 200.0 / 280.0, kTol);
         EXPECT_NEAR(r.edgeAreaRatio, 80.0 / 280.0, kTol);
         EXPECT_NEAR(r.wallConsistency, 1.0, kTol);
         // 10 mm across over 2 mm thick gives 5.
         EXPECT_NEAR(r.plateAspect, 5.0, kTol);
         EXPECT_EQ(r.axisAlignedRatio, 1.0);
         EXPECT_TRUE(r.isSheet);
         EXPECT_EQ(r.thinFaceAreaRatio, 0.0);
         EXPECT_EQ(r.narrowGapAreaRatio, 0.0);
         EXPECT_TRUE(r.thicknessEvidence.available);
         // Neither the 2 mm wall nor the empty gap yields candidates under default options, so
         // every component id below is 0.
         EXPECT_EQ(r.thicknessEvidence.candidateFaceCount, 0u);
         EXPECT_EQ(r.gapEvidence.candidateFaceCount, 0u);
         EXPECT_EQ(r.thicknessComponentIds, std::vector<std::uint32_t>(12, 0));
     }},
    {"thinPlate", thinPlate,
     [](const ThicknessGapResult& r) {
         // Edge triangles measure across the 20 mm plate.
         expectValues(r.thickness, repeated({{4, 0.3}, {8, 20.0}}));
         EXPECT_NEAR(r.minThickness, 0.3, kTol);
         const ScalarQualityEvidence& e = r.thicknessEvidence;
         // The four candidates are the big-side triangles, split into one component per side of
         // two faces and 400 mm^2 each.
         EXPECT_EQ(e.candidateFaceCount, 4u);
         EXPECT_EQ(e.componentCount, 2u);
         EXPECT_EQ(e.survivingComponentCount, 2u);
         ASSERT_EQ(e.components.size(), 2u);
         for (const ComponentSummary& s : e.components) {
             EXPECT_NEAR(s.area, 400.0, 1e-9);
             EXPECT_EQ(s.faceCount, 2u);
             EXPECT_NEAR(s.minValue, 0.3, kTol);
             EXPECT_EQ(s.geometryClass, "planar_surface");
             EXPECT_EQ(s.hasDefectAxis, 1);
             EXPECT_EQ(s.defectAxis, "obb_z");
             EXPECT_EQ(s.defectAxisIndex, 2);
             EXPECT_NEAR(s.defectAxisConfidence, 1.0, kTol);
             // Twice the component's own 400 mm^2.
             EXPECT_NEAR(s.defectFootprintArea, 800.0, 1e-9);
         }
         // Each big side is one component; the thin sides have none.
         const auto& ids = r.thicknessComponentIds;
         ASSERT_EQ(ids.size(), 12u);
         // Id 0 means the face belongs to no component.
         EXPECT_NE(ids[0], 0u);
         EXPECT_EQ(ids[0], ids[1]);
         EXPECT_NE(ids[2], 0u);
         EXPECT_EQ(ids[2], ids[3]);
         EXPECT_NE(ids[0], ids[2]);
         EXPECT_EQ(std::vector<std::uint32_t>(ids.begin() + 4, ids.end()),
                   std::vector<std::uint32_t>(8, 0));
         // Both candidate sides (800) over the whole 824 mm^2.
         EXPECT_NEAR(r.thinFaceAreaRatio, 800.0 / 824.0, kTol);
     }},
    {"foil", foil,
     [](const ThicknessGapResult& r) {
         // The big sides are slivers under the box filter: their values become
         // 0, but they still set the minimum.
         expectValues(r.thickness, repeated({{4, 0.0}, {8, 20.0}}));
         EXPECT_EQ(r.thicknessValid, std::vector<std::uint8_t>(12, 1));
         EXPECT_NEAR(r.minThickness, 0.03, kTol);
         EXPECT_EQ(r.thicknessEvidence.componentCount, 2u);
         // The OBB filter removes all four candidates, so no component survives, no ids are set
         // and the thin area ratio stays 0.
         EXPECT_EQ(r.thicknessEvidence.obbRemovedFaceCount, 4u);
         EXPECT_EQ(r.thicknessEvidence.survivingComponentCount, 0u);
         EXPECT_TRUE(r.thicknessEvidence.components.empty());
         EXPECT_EQ(r.thicknessComponentIds, std::vector<std::uint32_t>(12, 0));
         EXPECT_EQ(r.thinFaceAreaRatio, 0.0);
         // With the big sides' values set to 0, the dominant wall is the edges' 20 mm.
         EXPECT_EQ(r.dominantWallThickness, 20.0);
     }},
    {"platesGap03", [] { return stackedPlates(0.3); },
     [](const ThicknessGapResult& r) {
         // The plates themselves still measure their own 2 mm thickness.
         EXPECT_NEAR(r.minGap, 0.3, kTol);
         EXPECT_NEAR(r.minThickness, 2.0, kTol);
         // Exactly the two facing sides of the two plates carry the 0.3 gap.
         for (const std::size_t f : {2, 3, 12, 13}) {
             EXPECT_NEAR(r.gap[f], 0.3, kTol) << f;
             EXPECT_EQ(r.gapValid[f], 1) << f;
         }
         EXPECT_EQ(r.gapEvidence.survivingComponentCount, 2u);
         EXPECT_EQ(r.gapEvidence.candidateFaceCount, 4u);
         // The facing sides, 100 + 100 mm^2, over both plates' 560 mm^2.
         EXPECT_NEAR(r.narrowGapAreaRatio, 200.0 / 560.0, kTol);
     }},
    {"platesGap10", [] { return stackedPlates(1.0); },
     [](const ThicknessGapResult& r) {
         // A 1 mm gap is measured but is not a candidate under the default limits, so it adds
         // nothing to the narrow gap ratio.
         EXPECT_NEAR(r.minGap, 1.0, kTol);
         EXPECT_EQ(r.gapEvidence.candidateFaceCount, 0u);
         EXPECT_EQ(r.narrowGapAreaRatio, 0.0);
         EXPECT_NEAR(r.minThickness, 2.0, kTol);
     }},
    {"hollowBox", hollowBox,
     [](const ThicknessGapResult& r) {
         // All 24 faces, the 12 outer ones and the 12 around the cavity, measure the 2 mm wall.
         expectValues(r.thickness, repeated({{24, 2.0}}));
         expectValues(r.gap, repeated({{12, -1.0}, {12, 6.0}}));
         for (std::size_t f = 0; f < 24; ++f) {
             // Only the 12 cavity faces see a gap, the 6 mm across the cavity; the outer faces
             // have none.
             EXPECT_EQ(r.gapValid[f], f < 12 ? 0 : 1) << f;
         }
         EXPECT_NEAR(r.minThickness, 2.0, kTol);
         EXPECT_NEAR(r.minGap, 6.0, kTol);
         EXPECT_EQ(r.dominantWallThickness, 2.0);
         // Every face lies on the 2 mm wall, so no area counts as edge.
         EXPECT_NEAR(r.wallAreaRatio, 1.0, kTol);
         EXPECT_EQ(r.edgeAreaRatio, 0.0);
     }},
};

// Each analytic case runs once per winding, and the test name gets an Inward or Outward suffix.
INSTANTIATE_TEST_SUITE_P(Parts, AnalyticPart,
                         ::testing::Combine(::testing::ValuesIn(kAnalyticCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Inward" : "Outward");
                         });

// Faces 0, 3, 6, 9 and 11 of twelve are sampled with stride 3.
TEST(ThicknessGapSampling, PerSampleValuesAndCandidatePositions) {
    const StageInput input(thinPlate());
    ThicknessGapOptions options;
    // With per-face output off, each result sequence has one entry per sampled face, in sample
    // order (faces 0, 3, 6, 9, 11).
    options.scalarMaxSampledFaces = 5;
    options.scalarPerFaceOutput = 0;
    ThicknessGapResult r;
    ASSERT_TRUE(input.run(r, options).ok);
    // Two big-side samples measure 0.3, and the three edge samples measure 20.
    expectValues(r.thickness, {0.3, 0.3, 20.0, 20.0, 20.0});
    ASSERT_EQ(r.thicknessComponentIds.size(), 5u);
    // Faces 0 and 3 lie on opposite sides: two components at positions 0 and 1.
    EXPECT_NE(r.thicknessComponentIds[0], 0u);
    EXPECT_NE(r.thicknessComponentIds[1], 0u);
    EXPECT_NE(r.thicknessComponentIds[0], r.thicknessComponentIds[1]);
    // The first edge sample belongs to no component.
    EXPECT_EQ(r.thicknessComponentIds[2], 0u);
    EXPECT_EQ(r.gap, std::vector<double>(5, -1.0));
    EXPECT_EQ(r.gapComponentIds.size(), 5u);
    EXPECT_EQ(r.thicknessEvidence.componentSummaryCoverage, "bounded");
    // Weights are area x 3: 2 x 600 on the big sides, 3 x 9 on the thin ones.
    EXPECT_NEAR(r.thinFaceAreaRatio, 1200.0 / 1227.0, kTol);
    EXPECT_NEAR(r.minThickness, 0.3, kTol);

    // With per-face output on, all 12 faces get an entry; faces that were not sampled read -1, and
    // the ratio and minimum stay the same.
    options.scalarPerFaceOutput = 1;
    ASSERT_TRUE(input.run(r, options).ok);
    expectValues(r.thickness, {0.3, -1, -1, 0.3, -1, -1, 20, -1, -1, 20, -1, 20});
    EXPECT_NEAR(r.thinFaceAreaRatio, 1200.0 / 1227.0, kTol);
    EXPECT_NEAR(r.minThickness, 0.3, kTol);
}

// An 8 x 8 x 0.5 plate: the big sides' rays travel exactly 0.5.
TEST(ThicknessGapLimits, CandidateLimitAndNoiseFloorAreInclusive) {
    const StageInput input(box({0, 0, 0}, {8, 8, 0.5}));
    ThicknessGapOptions options;
    // 0.0625 of the part's 8 mm extent.
    options.scalarMeshNoiseRelativeFloor = 0.0625;  // floor 0.5
    ThicknessGapResult r;
    ASSERT_TRUE(input.run(r, options).ok);
    ASSERT_EQ(r.thickness[0], 0.5);
    EXPECT_EQ(r.thicknessEvidence.candidateFaceCount, 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(r.thicknessValid.begin(), r.thicknessValid.begin() + 4),
              std::vector<std::uint8_t>(4, 1));

    // The smallest double above 0.0625 lifts the floor just past 0.5, so the big sides' exact 0.5
    // now falls below it.
    options.scalarMeshNoiseRelativeFloor = std::nextafter(0.0625, 1.0);
    ASSERT_TRUE(input.run(r, options).ok);
    EXPECT_EQ(r.thickness[0], 0.5);  // the value stays, the hit does not count
    EXPECT_EQ(r.thicknessValid[0], 0);
    // With the 0.5 faces invalid, the minimum comes from the edge faces' 8 mm.
    EXPECT_EQ(r.minThickness, 8.0);
}

// Two plates 5e-7 apart: below selfEps (1e-6 for a 10 mm part), so the gap ray
// passes the near wall and meets the far side of the other plate, which faces
// the same way and does not count.
TEST(ThicknessGapLimits, HitsCloserThanSelfEpsAreSkipped) {
    const StageInput input(stackedPlates(5e-7));
    ThicknessGapResult r;
    ASSERT_TRUE(input.run(r).ok);
    // 2 mm through the second plate plus the 5e-7 offset: the far face, not the near wall.
    EXPECT_NEAR(r.gap[2], 2.0000005, 1e-9);
    EXPECT_EQ(r.gapValid[2], 0);
    // The thickness ray stays inside the first plate and is unaffected.
    EXPECT_NEAR(r.thickness[2], 2.0, kTol);
}

// A degenerate face (three collinear corners on the plate's edge) stays without
// value and weight; the rest is the plate's result.
TEST(ThicknessGapInput, ZeroAreaFaceHasNoValueAndNoWeight) {
    for (const bool inward : {false, true}) {
        IndexedMesh mesh = inward ? testmesh::reversed(plate()) : plate();
        // Vertex 8 is appended after the plate's eight corners.
        mesh.vertices.push_back({5, 0, 0});
        mesh.faces.push_back({0, 8, 1});
        const StageInput input(std::move(mesh));
        // The stage input derives the face records, and this face gets zero area.
        ASSERT_EQ(input.records.back().area, 0.0);
        ThicknessGapResult r;
        const AnalysisResult status = input.run(r);
        ASSERT_TRUE(status.ok) << status.message;
        // Thirteen entries: the plate's twelve followed by -1 for the degenerate face.
        expectValues(r.thickness, repeated({{4, 2.0}, {8, 10.0}, {1, -1.0}}));
        EXPECT_EQ(r.thicknessValid.back(), 0);
        EXPECT_EQ(r.gap.back(), -1.0);
        // The ratios stay at the plate's own values, showing that the zero-area face adds no
        // weight.
        EXPECT_NEAR(r.wallAreaRatio, 200.0 / 280.0, kTol);
        EXPECT_NEAR(r.edgeAreaRatio, 80.0 / 280.0, kTol);
        EXPECT_TRUE(r.isSheet);
    }
}

// The arguments of one call, each open to a change.
struct CallInputs {
    std::vector<Vec3> vertices;
    std::vector<FaceRecord> records;
    std::vector<std::uint8_t> curved;
    ThicknessGapOptions options;
    // Overwritten from the input's largest extent before each row's change runs.
    double extent = 0.0;
    double ratio = 1.0;
    // When set, the call gets a default-constructed FaceBvh instead of the built one.
    bool emptyBvh = false;
};

struct FailureCase {
    const char* name;
    void (*change)(CallInputs&);
    const char* message;  // empty: accepted
};

class ThicknessGapValidation : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ThicknessGapValidation, Message) {
    const StageInput input(plate());
    // Starts from the plate's valid inputs, with no curved flags, default options and ratio 1, so
    // each row changes only what it names.
    CallInputs in{input.mesh.vertices, input.records, {}, {}, input.largestExtent, 1.0, false};
    GetParam().change(in);
    const FaceBvh none{};
    ThicknessGapResult r;
    r.minThickness = 7.0;  // stale content is reset
    const AnalysisResult status =
        calThicknessAndGap(in.emptyBvh ? none : input.bvh, in.vertices, input.mesh.faces,
                           in.records, in.curved, in.options, r, in.extent, in.ratio);
    const std::string want = GetParam().message;
    EXPECT_EQ(status.ok, want.empty());
    EXPECT_EQ(status.message, want);
    if (!want.empty()) {
        // A rejected call leaves the result reset: minimum -1 and no per-face values, whatever it
        // held before.
        EXPECT_EQ(r.minThickness, -1.0);
        EXPECT_TRUE(r.thickness.empty());
    }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr const char* kInvalid = "invalid thickness/gap input or options";

INSTANTIATE_TEST_SUITE_P(
    Table, ThicknessGapValidation,
    ::testing::Values(
        FailureCase{"noRecords",
                    [](CallInputs& in) {
                        // Clearing the records and the BVH gives "no triangles", so the
                        // empty-record check runs before the BVH check.
                        in.records.clear();
                        in.emptyBvh = true;
                    },
                    "no triangles"},
        FailureCase{"noBvh",
                    [](CallInputs& in) {
                        in.emptyBvh = true;
                        // The NaN option is also invalid, yet the message is the BVH one, so the
                        // BVH check precedes option validation.
                        in.options.scalarOpposedMinDeg = kNaN;
                    },
                    "bvh not built"},
        FailureCase{"negativeExtent", [](CallInputs& in) { in.extent = -1e-300; }, kInvalid},
        FailureCase{"infiniteExtent", [](CallInputs& in) { in.extent = kInf; }, kInvalid},
        FailureCase{"zeroExtent", [](CallInputs& in) { in.extent = 0.0; }, ""},
        FailureCase{"nanRatio", [](CallInputs& in) { in.ratio = kNaN; }, kInvalid},
        FailureCase{"negativeZeroOption", [](CallInputs& in) { in.options.edgeFactor = -0.0; }, ""},
        FailureCase{"negativeOption",
                    [](CallInputs& in) { in.options.scalarMinimumPatchAreaMm2 = -1.0; }, kInvalid},
        FailureCase{"opposedAt180", [](CallInputs& in) { in.options.scalarOpposedMinDeg = 180.0; },
                    ""},
        FailureCase{"opposedAbove180",
                    [](CallInputs& in) { in.options.scalarOpposedMinDeg = 180.5; }, kInvalid},
        FailureCase{"toleranceBelow1",
                    [](CallInputs& in) { in.options.dominantWallTolerance = 0.999; }, ""},
        FailureCase{"toleranceAt1", [](CallInputs& in) { in.options.dominantWallTolerance = 1.0; },
                    kInvalid},
        FailureCase{"wallAreaRatioAbove1",
                    [](CallInputs& in) { in.options.sheetMinWallAreaRatio = 1.01; }, kInvalid},
        FailureCase{"consistencyAbove1",
                    [](CallInputs& in) { in.options.sheetMinWallConsistency = 1.01; }, kInvalid},
        FailureCase{"axisRatioAbove1",
                    [](CallInputs& in) { in.options.sheetMinAxisAlignedRatio = 1.01; }, kInvalid},
        FailureCase{
            "sheetBoundsEqual",
            [](CallInputs& in) { in.options.sheetMinThickness = in.options.sheetMaxThickness; },
            ""},
        FailureCase{"sheetBoundsCrossed",
                    [](CallInputs& in) { in.options.sheetMinThickness = 6.0; }, kInvalid},
        FailureCase{"curvedFlagsOnePerFace", [](CallInputs& in) { in.curved.assign(12, 1); }, ""},
        FailureCase{"curvedFlagsShort", [](CallInputs& in) { in.curved.assign(11, 0); }, kInvalid},
        FailureCase{"recordCountMismatch", [](CallInputs& in) { in.records.pop_back(); }, kInvalid},
        FailureCase{"nonFinitePoint",
                    [](CallInputs& in) {
                        in.vertices[3].y = kNaN;
                        // A bad option together with a NaN point reports the option error, so
                        // options are checked before points.
                        in.options.edgeFactor = -1.0;
                    },
                    kInvalid},
        FailureCase{"nonFinitePointAfterOptions", [](CallInputs& in) { in.vertices[3].y = kInf; },
                    "non-finite point"},
        FailureCase{"indexPastVertices", [](CallInputs& in) { in.vertices.pop_back(); },
                    "invalid triangle data"},
        FailureCase{"nonFiniteNormal", [](CallInputs& in) { in.records[5].normal.z = kNaN; },
                    "invalid triangle data"},
        FailureCase{"nonFiniteCentroid", [](CallInputs& in) { in.records[5].centroid.x = kInf; },
                    "invalid triangle data"},
        FailureCase{"nanArea", [](CallInputs& in) { in.records[5].area = kNaN; },
                    "invalid triangle data"},
        FailureCase{"infiniteArea", [](CallInputs& in) { in.records[5].area = kInf; },
                    "invalid triangle data"},
        FailureCase{"negativeArea", [](CallInputs& in) { in.records[5].area = -1.0; },
                    "invalid triangle data"},
        FailureCase{"zeroArea", [](CallInputs& in) { in.records[5].area = 0.0; }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ThicknessGapSwitches, DisabledMetricHasNoSequencesAndAReason) {
    const StageInput input(thinPlate());
    ThicknessGapOptions options;
    // With gap off, thickness still runs on all 12 faces, while the gap sequences stay empty and
    // the evidence carries a reason.
    options.scalarGap = 0;
    ThicknessGapResult r;
    ASSERT_TRUE(input.run(r, options).ok);
    EXPECT_EQ(r.thickness.size(), 12u);
    EXPECT_TRUE(r.gap.empty());
    EXPECT_TRUE(r.gapValid.empty());
    EXPECT_TRUE(r.gapComponentIds.empty());
    EXPECT_FALSE(r.gapEvidence.available);
    EXPECT_EQ(r.gapEvidence.unavailableReason, "gap not computed");
    EXPECT_EQ(r.narrowGapAreaRatio, 0.0);

    options.scalarGap = 1;
    // `r` is reused from the first run, so this also shows the gap sequences refill and the
    // thickness ones empty when the switches swap.
    options.scalarThickness = 0;
    ASSERT_TRUE(input.run(r, options).ok);
    EXPECT_TRUE(r.thickness.empty());
    EXPECT_EQ(r.thicknessEvidence.unavailableReason, "thickness not computed");
    // With no thickness, there is no dominant wall (-1) and no thin area.
    EXPECT_EQ(r.dominantWallThickness, -1.0);
    EXPECT_EQ(r.thinFaceAreaRatio, 0.0);
}

// A 1 mm cube beside the plate measures 1 on only 6 mm^2, less than the 8 mm^2
// floor, so the robust minimum is the plate's 2.
TEST(ThicknessGapMinimum, AreaFloorSkipsSmallPatches) {
    // The cube's six 1 mm^2 sides measure 1, adding 6 mm^2 to the plate's 280 for 286 counted.
    const StageInput input(joined({plate(), box({20, 0, 0}, {21, 1, 1})}));
    ThicknessGapResult r;
    ASSERT_TRUE(input.run(r).ok);
    EXPECT_NEAR(r.minThickness, 2.0, kTol);

    ThicknessGapOptions options;
    // A zero floor lets any area set the minimum, so the cube's 1 wins.
    options.scalarMinimumPatchAreaMm2 = 0.0;  // the plain minimum
    ASSERT_TRUE(input.run(r, options).ok);
    EXPECT_NEAR(r.minThickness, 1.0, kTol);

    // Never reached: the floor drops to a tenth of the counted area (28.6 of
    // 286 mm^2), which the plate's 2 covers, not the largest value 10.
    options.scalarMinimumPatchAreaMm2 = 1e9;
    ASSERT_TRUE(input.run(r, options).ok);
    // A floor of 28.6 is past the cube's 6 mm^2 but within the plate's 200 mm^2 at 2.
    EXPECT_NEAR(r.minThickness, 2.0, kTol);
}

// The floor holds whenever the counted area is at least ten times the floor;
// below that, the floor is a tenth of the counted area.
struct AreaFloorCase {
    const char* name;
    IndexedMesh (*mesh)();
    // Value for scalarMinimumPatchAreaMm2.
    double floor;
    double minThickness;
    double minGap;
};

class ThicknessGapAreaFloor : public ::testing::TestWithParam<AreaFloorCase> {};

TEST_P(ThicknessGapAreaFloor, RobustMinimum) {
    const AreaFloorCase& c = GetParam();
    const StageInput input(c.mesh());
    ThicknessGapOptions options;
    // Example: the shim counts 8.1 mm^2, under 10 x 8, so the floor becomes 0.81; its 6 mm^2 at
    // 0.3 covers that. Plate and cube at floor 5 count 286, at least 50, so 5 holds and the cube's
    // 6 mm^2 keeps 1.
    options.scalarMinimumPatchAreaMm2 = c.floor;
    ThicknessGapResult r;
    ASSERT_TRUE(input.run(r, options).ok);
    EXPECT_NEAR(r.minThickness, c.minThickness, kTol);
    EXPECT_NEAR(r.minGap, c.minGap, kTol);
}

IndexedMesh shim() {
    // 2 x 1.5 x 0.3: big sides 3 mm^2 each, 2 x 0.3 sides 0.6 each and 1.5 x 0.3 sides 0.45 each.
    return box({0, 0, 0}, {2, 1.5, 0.3});
}
// Three shims: one 0.3 above the first, one 1 beside it. Gaps: 6 mm^2 at 0.3
// (the stacked pair) and 0.9 at 1 (the side by side pair).
IndexedMesh shimStack() {
    // Gap areas total 6.9 mm^2, so the floor drops to 0.69, which the 6 mm^2 at 0.3 covers.
    return joined({shim(), box({0, 0, 0.6}, {2, 1.5, 0.9}), box({3, 0, 0}, {5, 1.5, 0.3})});
}

// A comb of three prongs 0.3 thick on a base 0.5 thick, 1 deep: a slot 0.3 wide
// beside the first prong, which rises 0.5 above the base, and a slot 1.2 wide
// between the two others, which rise 1.5. The narrow slot's flanks carry 1 of
// the 4 mm^2 of counted gaps; nothing else counts a gap.
IndexedMesh comb() {
    // The predicate is true for the whole bottom layer, for even columns in the middle layer, and
    // for columns 2 and 4 in the top layer. With 4 mm^2 of gaps the floor is 0.4, and the narrow
    // slot's 1 mm^2 passes it.
    return testmesh::makeCellSolid({0, 0.3, 0.6, 0.9, 2.1, 2.4}, {0, 1}, {0, 0.5, 1.0, 2.0},
                                   [](std::size_t i, std::size_t, std::size_t k) {
                                       return k == 0 || (k == 1 && i % 2 == 0) ||
                                              (k == 2 && (i == 2 || i == 4));
                                   });
}

// shim: 6 mm^2 at 0.3, 1.2 at 1.5, 0.9 at 2; 8.1 mm^2 in all.
// plate and cube: 6 mm^2 at 1, 200 at 2, 80 at 10; 286 in all; the cube's
// side facing the plate sees it 10 away.
const AreaFloorCase kAreaFloorCases[] = {
    {"shimTakesItsDominantWall", shim, 8.0, 0.3, -1.0},
    {"plateUnchanged", plate, 8.0, 2.0, -1.0},
    {"largePartKeepsTheSmallPatch",
     [] {
         // Same part as the area floor test above, now at floor 5, where the cube's 6 mm^2 patch
         // counts; the cube's side facing the plate gives the gap of 10.
         return joined({plate(), box({20, 0, 0}, {21, 1, 1})});
     },
     5.0, 1.0, 10.0},
    {"smallGapAreaTakesATenth", shimStack, 8.0, 0.3, 0.3},
    {"narrowSlotOnAQuarterOfTheGaps", comb, 8.0, 0.3, 0.3},
};

INSTANTIATE_TEST_SUITE_P(Parts, ThicknessGapAreaFloor, ::testing::ValuesIn(kAreaFloorCases),
                         [](const auto& info) { return std::string(info.param.name); });

class SmallPartMinimum : public ::testing::TestWithParam<test::SmallPart> {};

// Each part reports its thinnest wall, although on most of them that wall
// carries less than half of the measured area.
TEST_P(SmallPartMinimum, IsTheThinnestWall) {
    const test::SmallPart& part = GetParam();
    const StageInput input(part.mesh);
    ThicknessGapResult r;
    ASSERT_TRUE(input.run(r).ok);
    // Each part's expected minimum comes with the part's own definition.
    EXPECT_NEAR(r.minThickness, part.minWall, kTol);
}

INSTANTIATE_TEST_SUITE_P(Parts, SmallPartMinimum, ::testing::ValuesIn(test::smallParts()),
                         [](const auto& info) { return info.param.name; });

// The U-part's prongs measure their 0.3 on about a third of the counted area;
// the rest measures 0.6 and more.
TEST(SmallPartMinimum, UPartProngsCarryAThird) {
    const StageInput input(test::uPart().mesh);
    ThicknessGapResult r;
    ASSERT_TRUE(input.run(r).ok);
    double prongs = 0.0;
    double counted = 0.0;
    for (std::size_t i = 0; i < r.thickness.size(); ++i) {
        // Every U-part face must be valid, so `counted` is the whole mesh area.
        ASSERT_EQ(r.thicknessValid[i], 1) << "face " << i;
        counted += input.records[i].area;
        if (std::abs(r.thickness[i] - 0.3) < kTol) {
            prongs += input.records[i].area;
        } else {
            EXPECT_GE(r.thickness[i], 0.6 - kTol) << "face " << i;
        }
    }
    // Whole surface area of the U-part.
    EXPECT_NEAR(counted, 13.32, 1e-9);
    // The 0.01 tolerance covers "about a third"; the exact share depends on the part's dimensions.
    EXPECT_NEAR(prongs / counted, 1.0 / 3.0, 0.01);
    EXPECT_NEAR(r.minThickness, 0.3, kTol);
}

}  // namespace stage_thickness_gap_test
}  // namespace vantrel
