/*
 * Tests the quality-evidence JSON writers for the thickness and gap stage: a byte-exact document
 * for two plates, the shape of a switched-off metric, null for non-finite numbers, the byte bound
 * on the component summary list, the reported sampling stride, and counts written regardless of
 * the stream locale. Most cases run the stage through StageInput and pass its thicknessEvidence
 * and gapEvidence, with options and the mesh face count, to writeThicknessGapQualityJson. The rest
 * build ScalarQualityEvidence by hand and call writeScalarQualityEvidenceJson directly.
 */
#include "bundle/manifest/thickness_gap_quality_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "analysis/stages/stage_thickness_gap.h"
#include "tests/analysis/stages/thickness_test_meshes.h"
#include "tests/support/json_io.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace {

using test::makeFanBox;
using test::StageInput;
using testmesh::box;
using testmesh::joined;

// Two 8 x 4 x 2 and 6 x 3 x 2 plates, 0.25 apart, every side a four-triangle
// fan: the gap rays between them form one component per facing side.
IndexedMesh platePair() {
    // The lower plate's top sits at z = 2 and the upper plate's bottom at z = 2.25, hence the 0.25
    // gap. Six sides of four triangles per box give the 48 faces the document reports.
    return joined({makeFanBox({0, 0, 0}, {8, 4, 2}), makeFanBox({1, 0.5, 2.25}, {7, 3.5, 4.25})});
}

// Checked by hand: the lower plate's top (faces 4-7) is component 0 with area
// 32, the upper plate's bottom (faces 24-27) component 1 with area 18. Each
// fan's corners are symmetric, so the covariance is diagonal: eigenvalues
// 8 x 4^2 / 12 and 8 x 2^2 / 12 (6 and 1.5 for the upper plate), principal
// axes x, y, z and a box of the side's own size with no thickness.
const char* const kPlatePairQualityJson =
    R"({"schemaVersion":1,"source":"calThicknessAndGap","scalarPolicy":"opposed_face_area_floor",)"
    R"("lengthUnit":"mm","areaUnit":"mm2","units":{"lengthUnit":"mm","areaUnit":"mm2"},)"
    R"("thresholds":{"thicknessCandidateLimit":0.5,"gapCandidateLimit":0.40000000000000002,)"
    R"("scalarOpposedMinDeg":155,"scalarMeshNoiseRelativeFloor":9.9999999999999995e-07,)"
    R"("scalarMinimumPatchAreaMm2":8,"minimumComponentAreaFilter":0.5,)"
    R"("obbFilterThreshold":0.050000000000000003,"sharpAdjacentAngleThresholdDeg":45,)"
    R"("rayHitOpposingNormalDotThreshold":-0.5},"faceCount":48,"sampledFaceCount":48,)"
    R"("sampleStride":1,)"
    R"("thickness":{"available":true,"unavailableReason":"","candidateFaceCount":0,)"
    R"("componentCount":0,"componentSummaryCount":0,"componentSummaryLimit":2048,)"
    R"("componentSummaryTruncated":false,"omittedComponentCount":0,"survivingComponentCount":0,)"
    R"("componentSummaryCoverage":"exhaustive","areaRemovedFaceCount":0,"obbRemovedFaceCount":0,)"
    R"("sharpAdjacentAngleThresholdDeg":45,"sharpAdjacentCandidateEdgeCount":0,)"
    R"("sharpAdjacentCandidateFaceCount":0,"sharpAdjacentCandidateFaceArea":0,"components":[]},)"
    R"("gap":{"available":true,"unavailableReason":"","candidateFaceCount":8,)"
    R"("componentCount":2,"componentSummaryCount":2,"componentSummaryLimit":2048,)"
    R"("componentSummaryTruncated":false,"omittedComponentCount":0,"survivingComponentCount":2,)"
    R"("componentSummaryCoverage":"exhaustive","areaRemovedFaceCount":0,"obbRemovedFaceCount":0,)"
    R"("sharpAdjacentAngleThresholdDeg":45,"sharpAdjacentCandidateEdgeCount":0,)"
    R"("sharpAdjacentCandidateFaceCount":0,"sharpAdjacentCandidateFaceArea":0,"components":[)"
    R"({"componentId":0,"metricKind":"gap","filterOutcome":"kept","filterReason":"none",)"
    R"("faceCount":4,"area":32,"minValue":0.25,"maxValue":0.25,"sharpAdjacentEdgeCount":0,)"
    R"("sharpAdjacentFaceCount":0,"sharpAdjacentFaceRatio":0,"sharpAdjacentFaceArea":0,)"
    R"("sharpAdjacentFaceAreaRatio":0,"surfaceReliefCandidateShallowObbDimension":0,)"
    R"("surfaceReliefCandidateSpanObbDimension":8,"surfaceReliefCandidateThinnessRatio":0,)"
    R"("obbDimensions":[8,4,0],"sortedObbDimensions":[0,4,8],"degenerateDimensionCount":1,)"
    R"("geometryClass":"planar_surface","geometryClassReason":"pca_plane_distance_within_epsilon",)"
    R"("planeRmsDistance":0,"planeMaxDistance":0,"planarThicknessRatio":0,)"
    R"("pcaEigenvalues":[0,2.6666666666666665,10.666666666666666],)"
    R"("defectAxis":"obb_z","defectAxisIndex":2,"defectAxisDimension":0,)"
    R"("defectFootprintDimensions":[8,4],"defectFootprintArea":32,"defectAxisConfidence":1,)"
    R"("defectAxisSource":"face_normal_obb_alignment","rayHitSampleCount":4,"rayHitPointCount":4,)"
    R"("rayHitOpposingFaceCount":4,"rayHitAdjacentFaceCount":0,"rayHitNonOpposingFaceCount":0,)"
    R"("rayHitLocalFeatureCount":0,"rayHitAverageNormalDot":-1,"rayHitOpposingFaceRatio":1,)"
    R"("rayHitAdjacentFaceRatio":0,"rayHitNonOpposingFaceRatio":0,"rayHitLocalFeatureRatio":0,)"
    R"("rayHitOpposingWallConfidence":1,"rayHitNormalDotThreshold":-0.5,)"
    R"("rayHitLocalFeatureSource":"face_normal_and_adjacency"},)"
    R"({"componentId":1,"metricKind":"gap","filterOutcome":"kept","filterReason":"none",)"
    R"("faceCount":4,"area":18,"minValue":0.25,"maxValue":0.25,"sharpAdjacentEdgeCount":0,)"
    R"("sharpAdjacentFaceCount":0,"sharpAdjacentFaceRatio":0,"sharpAdjacentFaceArea":0,)"
    R"("sharpAdjacentFaceAreaRatio":0,"surfaceReliefCandidateShallowObbDimension":0,)"
    R"("surfaceReliefCandidateSpanObbDimension":6,"surfaceReliefCandidateThinnessRatio":0,)"
    R"("obbDimensions":[6,3,0],"sortedObbDimensions":[0,3,6],"degenerateDimensionCount":1,)"
    R"("geometryClass":"planar_surface","geometryClassReason":"pca_plane_distance_within_epsilon",)"
    R"("planeRmsDistance":0,"planeMaxDistance":0,"planarThicknessRatio":0,)"
    R"("pcaEigenvalues":[0,1.5,6],)"
    R"("defectAxis":"obb_z","defectAxisIndex":2,"defectAxisDimension":0,)"
    R"("defectFootprintDimensions":[6,3],"defectFootprintArea":18,"defectAxisConfidence":1,)"
    R"("defectAxisSource":"face_normal_obb_alignment","rayHitSampleCount":4,"rayHitPointCount":4,)"
    R"("rayHitOpposingFaceCount":4,"rayHitAdjacentFaceCount":0,"rayHitNonOpposingFaceCount":0,)"
    R"("rayHitLocalFeatureCount":0,"rayHitAverageNormalDot":-1,"rayHitOpposingFaceRatio":1,)"
    R"("rayHitAdjacentFaceRatio":0,"rayHitNonOpposingFaceRatio":0,"rayHitLocalFeatureRatio":0,)"
    R"("rayHitOpposingWallConfidence":1,"rayHitNormalDotThreshold":-0.5,)"
    R"("rayHitLocalFeatureSource":"face_normal_and_adjacency"}]}})";

// The whole document is compared as one string, so any change in key order, spacing or number
// formatting fails here. The expected text writes whole values without a decimal point and others
// with round-trip digits such as 0.40000000000000002.
TEST(ThicknessGapQualityJson, PlatePairByteForByte) {
    const StageInput input(platePair());
    ThicknessGapResult r;
    ASSERT_TRUE(input.run(r).ok);
    // The premises of the expected text: exact distances on the facing sides.
    for (const std::size_t f : {4, 5, 6, 7, 24, 25, 26, 27}) {
        // Exact equality, not a tolerance: the expected text writes minValue and maxValue as the
        // bare 0.25.
        ASSERT_EQ(r.gap[f], 0.25) << f;
        // The per-face ids are 1 for the lower plate's faces and 2 for the upper's, while the
        // document lists the same two components as componentId 0 and 1.
        EXPECT_EQ(r.gapComponentIds[f], f < 24 ? 1u : 2u) << f;
    }
    // The face count passed here, 48, is what fills faceCount, sampledFaceCount and sampleStride;
    // the evidence objects carry no face total.
    const std::string json = writeThicknessGapQualityJson(
        r.thicknessEvidence, r.gapEvidence, ThicknessGapOptions{}, input.mesh.faces.size());
    EXPECT_EQ(json, kPlatePairQualityJson);
    EXPECT_TRUE(test::isJson(json));
}

// With scalarGap at 0 the gap object still keeps its full key set, but with available false, a
// reason, zero counts and no components. The limit and angle threshold still come out as 2048 and
// 45.
TEST(ThicknessGapQualityJson, MetricSwitchedOff) {
    const StageInput input(platePair());
    ThicknessGapOptions options;
    options.scalarGap = 0;
    ThicknessGapResult r;
    ASSERT_TRUE(input.run(r, options).ok);
    const std::string json = writeThicknessGapQualityJson(r.thicknessEvidence, r.gapEvidence,
                                                          options, input.mesh.faces.size());
    // Thickness is still on, so all 48 faces count as sampled even though gap is off.
    const std::string tail =
        R"("sampledFaceCount":48,"sampleStride":1,"thickness":{"available":true,)";
    EXPECT_NE(json.find(tail), std::string::npos);
    const std::string gap =
        R"("gap":{"available":false,"unavailableReason":"gap not computed",)"
        R"("candidateFaceCount":0,"componentCount":0,"componentSummaryCount":0,)"
        R"("componentSummaryLimit":2048,"componentSummaryTruncated":false,)"
        R"("omittedComponentCount":0,"survivingComponentCount":0,)"
        R"("componentSummaryCoverage":"exhaustive","areaRemovedFaceCount":0,)"
        R"("obbRemovedFaceCount":0,"sharpAdjacentAngleThresholdDeg":45,)"
        R"("sharpAdjacentCandidateEdgeCount":0,"sharpAdjacentCandidateFaceCount":0,)"
        R"("sharpAdjacentCandidateFaceArea":0,"components":[]}})";
    // Guards the subtraction below: without it, a short result would wrap size() - gap.size() and
    // make substr throw instead of failing the test.
    ASSERT_GE(json.size(), gap.size());
    // The gap object is the document's last member, so its text must end the string, closing brace
    // of the document included.
    EXPECT_EQ(json.substr(json.size() - gap.size()), gap);

    // Reuses the evidence of the thickness-only run: the sampled count follows the options alone,
    // dropping to 0 once both metrics are off, and 48 is passed as the face count.
    options.scalarThickness = 0;
    EXPECT_NE(writeThicknessGapQualityJson(r.thicknessEvidence, r.gapEvidence, options, 48)
                  .find(R"("sampledFaceCount":0,)"),
              std::string::npos);
}

// Infinity and NaN have no JSON form; the writer must print null in their place, both for a plain
// field and for one element inside an array.
TEST(ThicknessGapQualityJson, NonFiniteEvidenceNumbersAreNull) {
    ScalarQualityEvidence e;
    e.sharpAdjacentCandidateFaceArea = std::numeric_limits<double>::infinity();
    ComponentSummary s;
    // Marks the summary as having OBB dimensions, so the expected obbDimensions array is present
    // with its NaN element.
    s.hasObbDimensions = 1;
    s.obbDimensions = {1.0, std::numeric_limits<double>::quiet_NaN(), 2.0};
    s.area = std::numeric_limits<double>::quiet_NaN();
    e.components.push_back(s);
    // Default options, an empty gap evidence and zero faces: only the thickness object carries the
    // planted values.
    const std::string json = writeThicknessGapQualityJson(e, ScalarQualityEvidence{}, {}, 0);
    EXPECT_NE(json.find(R"("sharpAdjacentCandidateFaceArea":null,)"), std::string::npos);
    EXPECT_NE(json.find(R"("area":null,)"), std::string::npos);
    EXPECT_NE(json.find(R"("obbDimensions":[1,null,2],)"), std::string::npos);
    // Confirms that the null substitutions leave text that still parses.
    EXPECT_TRUE(test::isJson(json));
}

// 1,100 separate 1 x 1 x 0.2 tiles: 2,200 kept thickness components, more than
// the summary list may hold in count or in bytes.
TEST(ThicknessGapQualityJson, ManyComponentsStayWithinTheByteBound) {
    // Each tile is a 12-face box, which is where the face count of 13200 passed below comes from
    // (1,100 x 12). Its top and bottom make two components per tile.
    const StageInput input(test::tileGrid());
    ThicknessGapResult r;
    ASSERT_TRUE(input.run(r).ok);
    const ScalarQualityEvidence& e = r.thicknessEvidence;
    ASSERT_EQ(e.survivingComponentCount, 2200u);

    const std::string json = writeThicknessGapQualityJson(r.thicknessEvidence, r.gapEvidence,
                                                          ThicknessGapOptions{}, 13200);
    // 14 is the length of "components":[, so open is the first byte after the bracket. The first
    // match is the thickness list because thickness is written before gap.
    const std::size_t open = json.find(R"("components":[)") + 14;
    // The end of the thickness list is the bracket just before the gap object, so close - open
    // counts only the summaries and their commas.
    const std::size_t close = json.find(R"(]},"gap":)");
    ASSERT_LT(open, close);
    const std::size_t listBytes = close - open;
    EXPECT_LE(listBytes, kComponentSummaryByteLimit);
    const nlohmann::json parsed = test::parseJson(json);
    const nlohmann::json& thickness = parsed["thickness"];
    const std::uint64_t listed = thickness["components"].size();
    // Fewer than the count limit: the bytes cut the list, and the counts say so.
    EXPECT_LT(listed, kComponentSummaryLimit);
    EXPECT_EQ(thickness["componentSummaryCount"], listed);
    EXPECT_EQ(thickness["omittedComponentCount"], 2200u - listed);
    EXPECT_EQ(thickness["survivingComponentCount"], 2200u);
    EXPECT_EQ(thickness["componentSummaryTruncated"], true);
    EXPECT_EQ(thickness["componentSummaryCoverage"], "bounded");
    // The list is filled up to the bound, not cut short.
    EXPECT_GT(listBytes + 2 * (listBytes / listed), kComponentSummaryByteLimit);
    // The listed summaries are the evidence's leading ones, in order.
    for (std::uint64_t i = 0; i < listed; i += 97) {
        EXPECT_EQ(thickness["components"][i]["componentId"], e.components[i].componentId) << i;
    }
}

// Hand-made summaries of known size around the byte bound: the cut falls
// exactly where the next summary and its comma would pass it.
TEST(ThicknessGapQualityJson, ByteBoundCountsTheCommas) {
    // A default summary has a fixed text length, so the size of one summary measured below holds
    // for every copy.
    ComponentSummary summary;
    summary.metricKind = "gap";
    std::ostringstream one;
    ScalarQualityEvidence single;
    single.components.push_back(summary);
    single.componentSummaryCount = 1;
    single.survivingComponentCount = 1;
    writeScalarQualityEvidenceJson(one, single);
    const std::string text = one.str();
    const std::size_t open = text.find(R"("components":[)") + 14;
    // The list is the evidence object's last member, so the text ends with "]}". Removing those
    // two bytes and everything up to the bracket leaves the bytes of exactly one summary.
    const std::uint64_t size = text.size() - 2 - open;  // without "]}"
    // n summaries take n x size + (n - 1) bytes.
    const std::uint64_t fit = (kComponentSummaryByteLimit + 1) / (size + 1);
    // fit summaries must all be written; one more must be dropped, which puts the cut exactly at
    // the comma-inclusive bound.
    for (const std::uint64_t count : {fit, fit + 1}) {
        ScalarQualityEvidence e;
        e.available = true;
        e.components.assign(count, summary);
        e.componentCount = count;
        e.survivingComponentCount = count;
        e.componentSummaryCount = count;
        std::ostringstream out;
        writeScalarQualityEvidenceJson(out, e);
        const nlohmann::json parsed = test::parseJson(out.str());
        // The writer replaces the given componentSummaryCount and omitted count with what it
        // actually wrote, so both follow fit rather than count.
        EXPECT_EQ(parsed["components"].size(), fit) << count;
        EXPECT_EQ(parsed["componentSummaryCount"], fit) << count;
        EXPECT_EQ(parsed["omittedComponentCount"], count - fit) << count;
        EXPECT_EQ(parsed["componentSummaryTruncated"], count > fit) << count;
        EXPECT_EQ(parsed["componentSummaryCoverage"], count > fit ? "bounded" : "exhaustive")
            << count;
    }
}

// One sampling scenario: the face count and sampling limit go in with the two metric switches, and
// the expected sampledFaceCount and sampleStride come out.
struct SamplingCase {
    std::uint64_t faceCount;
    std::uint64_t maxSampled;
    std::uint8_t thickness;
    std::uint8_t gap;
    std::uint64_t sampled;
    std::uint64_t stride;
};

class QualityJsonSampling : public testing::TestWithParam<SamplingCase> {};

TEST_P(QualityJsonSampling, StrideAndSampledFaces) {
    const SamplingCase& c = GetParam();
    ThicknessGapOptions options;
    options.scalarMaxSampledFaces = c.maxSampled;
    options.scalarThickness = c.thickness;
    options.scalarGap = c.gap;
    // Both evidence objects are empty, so only the options and the face count decide the three
    // fields checked.
    const nlohmann::json parsed = test::parseJson(writeThicknessGapQualityJson(
        ScalarQualityEvidence{}, ScalarQualityEvidence{}, options, c.faceCount));
    EXPECT_EQ(parsed["faceCount"], c.faceCount);
    EXPECT_EQ(parsed["sampledFaceCount"], c.sampled);
    EXPECT_EQ(parsed["sampleStride"], c.stride);
}

// Faces 0, stride, 2 x stride, ... and the last face.
INSTANTIATE_TEST_SUITE_P(
    ThicknessGapQualityJson, QualityJsonSampling,
    testing::Values(SamplingCase{48, 0, 1, 1, 48, 1},   // no limit
                    SamplingCase{12, 5, 1, 1, 5, 3},    // 0, 3, 6, 9 and 11
                    SamplingCase{12, 4, 1, 1, 5, 3},    // 0, 3, 6, 9 and the last, 11
                    SamplingCase{13, 5, 1, 1, 5, 3},    // 0, 3, 6, 9 and 12, the last
                    SamplingCase{12, 12, 1, 1, 12, 1},  // a limit equal to the count
                    SamplingCase{13, 12, 1, 1, 7, 2},   // 0, 2, ..., 12
                    SamplingCase{10, 3, 0, 1, 4, 4},    // 0, 4, 8 and 9; gap alone
                    SamplingCase{10, 3, 0, 0, 0, 4},    // neither metric
                    SamplingCase{0, 0, 1, 1, 0, 1},     // no face
                    SamplingCase{1, 1, 1, 0, 1, 1}));   // one face

// The sampled plate of the thickness stage: faces 0, 3, 6, 9 and 11 of twelve.
TEST(ThicknessGapQualityJson, SampledRunShowsItsStride) {
    // A two-triangle-per-side box has 12 faces, so a limit of 5 gives stride 3, as in the
    // parameterized case for 12 and 5.
    const StageInput input(box({0, 0, 0}, {20, 20, 0.3}));
    ThicknessGapOptions options;
    options.scalarMaxSampledFaces = 5;
    ThicknessGapResult r;
    ASSERT_TRUE(input.run(r, options).ok);
    const std::string json = writeThicknessGapQualityJson(r.thicknessEvidence, r.gapEvidence,
                                                          options, input.mesh.faces.size());
    EXPECT_NE(json.find("\"faceCount\":12,\"sampledFaceCount\":5,\"sampleStride\":3,"),
              std::string::npos);
    EXPECT_NE(json.find(R"("thickness":{"available":true,)"), std::string::npos);
    // A sampled run reports its summary coverage as "bounded" rather than "exhaustive".
    EXPECT_NE(json.find(R"("componentSummaryCoverage":"bounded")"), std::string::npos);
}

// Digit grouping in the style of many locales.
struct GroupedDigits : std::numpunct<char> {
    char do_thousands_sep() const override { return '\''; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(ThicknessGapQualityJson, CountsIgnoreTheStreamLocale) {
    ScalarQualityEvidence e;
    e.candidateFaceCount = 1234567;
    std::ostringstream out;
    // The locale takes over the facet allocated with new, since its reference count defaults to 0.
    out.imbue(std::locale(std::locale::classic(), new GroupedDigits));
    writeScalarQualityEvidenceJson(out, e);
    // The count must come out ungrouped, so the writer's number output must not follow the
    // stream's imbued locale.
    EXPECT_NE(out.str().find(R"("candidateFaceCount":1234567,)"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace vantrel
