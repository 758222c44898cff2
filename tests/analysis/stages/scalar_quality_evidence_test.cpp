#include "analysis/stages/scalar_quality_evidence.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "analysis/stages/stage_thickness_gap.h"
#include "tests/analysis/stages/thickness_test_meshes.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace {

using test::makeFanBox;
using test::StageInput;
using testmesh::box;
using testmesh::joined;

struct Surface {
    IndexedMesh mesh;
    std::vector<FaceRecord> records;
};

Surface surface(std::vector<Vec3> vertices, std::vector<Face> faces) {
    Surface s{{std::move(vertices), std::move(faces)}, {}};
    buildFaceRecords(s.mesh.vertices, s.mesh.faces, s.records);
    return s;
}

RayHitCandidate candidate(std::uint64_t face, double distance) {
    return {face, face, distance, 99, -1.0, 0};
}

// Faces 0 and 2 share the edge 1-2; face 1 stands apart. The union points
// face 0's root at face 2, so the components in root order are {1} and {0, 2}.
TEST(ScalarQualityEvidence, ComponentsAreNumberedInRootOrder) {
    const Surface s =
        surface({{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {4, 4, 0}, {10, 0, 0}, {14, 0, 0}, {10, 4, 0}},
                {{0, 1, 2}, {4, 5, 6}, {1, 3, 2}});
    std::vector<double> values(3, 0.3);
    std::vector<std::uint32_t> ids(3, 7);
    const ScalarQualityEvidence e = buildScalarQualityEvidence(
        {candidate(0, 0.3), candidate(1, 0.3), candidate(2, 0.3)}, s.mesh.vertices, s.mesh.faces,
        s.records, "gap", true, false, values, ids);
    EXPECT_EQ(e.componentCount, 2u);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{2, 1, 2}));
    ASSERT_EQ(e.components.size(), 2u);
    // Sorted by area: the pair (16 mm^2) before the single face (8 mm^2).
    EXPECT_EQ(e.components[0].componentId, 1u);
    EXPECT_EQ(e.components[0].faceCount, 2u);
    EXPECT_EQ(e.components[1].componentId, 0u);
    EXPECT_EQ(e.components[1].area, 8.0);
}

// Face 1 folds up at 90 degrees along the edge 0-1 of face 0; face 2 continues
// face 0 flat along the edge 1-2.
TEST(ScalarQualityEvidence, SharpAdjacencyCountsFoldedNeighbours) {
    const Surface s = surface({{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 4}, {4, 4, 0}},
                              {{0, 1, 2}, {0, 3, 1}, {1, 4, 2}});
    std::vector<double> values(3, 0.3);
    std::vector<std::uint32_t> ids(3, 0);
    const ScalarQualityEvidence e = buildScalarQualityEvidence(
        {candidate(0, 0.3), candidate(1, 0.2), candidate(2, 0.4)}, s.mesh.vertices, s.mesh.faces,
        s.records, "thickness", true, false, values, ids);
    ASSERT_EQ(e.components.size(), 1u);
    const ComponentSummary& c = e.components[0];
    EXPECT_EQ(c.faceCount, 3u);
    EXPECT_EQ(c.minValue, 0.2);
    EXPECT_EQ(c.maxValue, 0.4);
    EXPECT_EQ(c.sharpAdjacentEdgeCount, 1u);
    EXPECT_EQ(c.sharpAdjacentFaceCount, 2u);
    EXPECT_EQ(c.sharpAdjacentFaceArea, 16.0);
    EXPECT_DOUBLE_EQ(c.sharpAdjacentFaceRatio, 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(c.sharpAdjacentFaceAreaRatio, 16.0 / 24.0);
    EXPECT_EQ(c.geometryClass, "non_planar_surface");
    EXPECT_EQ(e.sharpAdjacentCandidateEdgeCount, 1u);
    EXPECT_EQ(e.sharpAdjacentCandidateFaceArea, 16.0);
}

struct FilterCase {
    const char* name;
    const char* metric;
    double side;      // leg of the right triangle: area side^2 / 2
    double distance;  // the candidate's hit distance
    bool kept;
    std::uint64_t areaRemoved;
    std::uint64_t obbRemoved;
    double valueAfter;  // the face's value, 0.3 before
};

class ComponentFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(ComponentFilter, RemovesNoiseAndErasesThicknessOnly) {
    const FilterCase& c = GetParam();
    const Surface s = surface({{0, 0, 0}, {c.side, 0, 0}, {0, c.side, 0}}, {{0, 1, 2}});
    std::vector<double> values{0.3};
    std::vector<std::uint32_t> ids{0};
    const ScalarQualityEvidence e =
        buildScalarQualityEvidence({candidate(0, c.distance)}, s.mesh.vertices, s.mesh.faces,
                                   s.records, c.metric, true, false, values, ids);
    EXPECT_EQ(e.componentCount, 1u);
    EXPECT_EQ(e.survivingComponentCount, c.kept ? 1u : 0u);
    EXPECT_EQ(e.areaRemovedFaceCount, c.areaRemoved);
    EXPECT_EQ(e.obbRemovedFaceCount, c.obbRemoved);
    EXPECT_EQ(ids[0], c.kept ? 1u : 0u);
    EXPECT_EQ(values[0], c.valueAfter);
}

// A flat triangle's box is 0 thick, so the box filter turns on the distance.
INSTANTIATE_TEST_SUITE_P(
    Table, ComponentFilter,
    ::testing::Values(FilterCase{"smallThickness", "thickness", 0.8944, 0.3, false, 1, 0, 0.0},
                      FilterCase{"smallGap", "gap", 0.8944, 0.3, false, 1, 0, 0.3},
                      FilterCase{"atAreaFloor", "thickness", 1.0, 0.3, true, 0, 0, 0.3},
                      FilterCase{"sliverThickness", "thickness", 2.0, 0.04, false, 0, 1, 0.0},
                      FilterCase{"sliverGap", "gap", 2.0, 0.04, true, 0, 0, 0.3},
                      FilterCase{"thickEnough", "thickness", 2.0, 0.05, true, 0, 0, 0.3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScalarQualityEvidence, UnavailableMetricClearsIds) {
    const Surface s = surface({{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {{0, 1, 2}});
    std::vector<double> values{0.3};
    std::vector<std::uint32_t> ids{5};
    ScalarQualityEvidence e =
        buildScalarQualityEvidence({candidate(0, 0.3)}, s.mesh.vertices, s.mesh.faces, s.records,
                                   "gap", false, true, values, ids);
    EXPECT_FALSE(e.available);
    EXPECT_EQ(e.unavailableReason, "gap not computed");
    EXPECT_EQ(e.componentSummaryCoverage, "exhaustive");
    EXPECT_EQ(ids[0], 0u);
    ids[0] = 5;
    e = buildScalarQualityEvidence({candidate(0, 0.3)}, {}, s.mesh.faces, s.records, "thickness",
                                   true, false, values, ids);
    EXPECT_EQ(e.unavailableReason, "source geometry unavailable for quality evidence");
    EXPECT_EQ(ids[0], 0u);
}

// Two 8 x 4 x 2 and 6 x 3 x 2 plates, 0.25 apart, every side a four-triangle
// fan: the gap rays between them form one component per facing side.
IndexedMesh platePair() {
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

TEST(ThicknessGapQualityJson, PlatePairByteForByte) {
    const StageInput input(platePair());
    ThicknessGapResult r;
    ASSERT_TRUE(input.run(r).ok);
    // The premises of the expected text: exact distances on the facing sides.
    for (const std::size_t f : {4, 5, 6, 7, 24, 25, 26, 27}) {
        ASSERT_EQ(r.gap[f], 0.25) << f;
        EXPECT_EQ(r.gapComponentIds[f], f < 24 ? 1u : 2u) << f;
    }
    const std::string json = writeThicknessGapQualityJson(
        r.thicknessEvidence, r.gapEvidence, ThicknessGapOptions{}, input.mesh.faces.size());
    EXPECT_EQ(json, kPlatePairQualityJson);
    EXPECT_TRUE(nlohmann::json::accept(json));
}

TEST(ThicknessGapQualityJson, MetricSwitchedOff) {
    const StageInput input(platePair());
    ThicknessGapOptions options;
    options.scalarGap = 0;
    ThicknessGapResult r;
    ASSERT_TRUE(input.run(r, options).ok);
    const std::string json = writeThicknessGapQualityJson(r.thicknessEvidence, r.gapEvidence,
                                                          options, input.mesh.faces.size());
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
    ASSERT_GE(json.size(), gap.size());
    EXPECT_EQ(json.substr(json.size() - gap.size()), gap);

    options.scalarThickness = 0;
    EXPECT_NE(writeThicknessGapQualityJson(r.thicknessEvidence, r.gapEvidence, options, 48)
                  .find(R"("sampledFaceCount":0,)"),
              std::string::npos);
}

TEST(ThicknessGapQualityJson, NonFiniteEvidenceNumbersAreNull) {
    ScalarQualityEvidence e;
    e.sharpAdjacentCandidateFaceArea = std::numeric_limits<double>::infinity();
    ComponentSummary s;
    s.hasObbDimensions = 1;
    s.obbDimensions = {1.0, std::numeric_limits<double>::quiet_NaN(), 2.0};
    s.area = std::numeric_limits<double>::quiet_NaN();
    e.components.push_back(s);
    const std::string json = writeThicknessGapQualityJson(e, ScalarQualityEvidence{}, {}, 0);
    EXPECT_NE(json.find(R"("sharpAdjacentCandidateFaceArea":null,)"), std::string::npos);
    EXPECT_NE(json.find(R"("area":null,)"), std::string::npos);
    EXPECT_NE(json.find(R"("obbDimensions":[1,null,2],)"), std::string::npos);
    EXPECT_TRUE(nlohmann::json::accept(json));
}

// 1,100 separate 1 x 1 x 0.2 tiles: 2,200 kept thickness components, more than
// the summary list may hold in count or in bytes.
TEST(ThicknessGapQualityJson, ManyComponentsStayWithinTheByteBound) {
    IndexedMesh tiles;
    for (int i = 0; i < 1100; ++i) {
        const double x = 2.0 * (i % 40);
        const double y = 2.0 * (i / 40);
        testmesh::append(tiles, box({x, y, 0}, {x + 1, y + 1, 0.2}));
    }
    const StageInput input(std::move(tiles));
    ThicknessGapResult r;
    ASSERT_TRUE(input.run(r).ok);
    const ScalarQualityEvidence& e = r.thicknessEvidence;
    EXPECT_EQ(e.componentCount, 2200u);
    EXPECT_EQ(e.survivingComponentCount, 2200u);
    EXPECT_TRUE(e.componentSummaryTruncated);
    EXPECT_EQ(e.componentSummaryCoverage, "bounded");
    EXPECT_EQ(e.componentSummaryCount, e.components.size());
    EXPECT_LT(e.componentSummaryCount, kComponentSummaryLimit);
    EXPECT_EQ(e.componentSummaryCount + e.omittedComponentCount, 2200u);
    // Every kept component is numbered, listed or not.
    std::size_t numbered = 0;
    for (const std::uint32_t id : r.thicknessComponentIds) {
        numbered += id != 0 ? 1 : 0;
    }
    EXPECT_EQ(numbered, 4400u);

    const std::string json = writeThicknessGapQualityJson(r.thicknessEvidence, r.gapEvidence,
                                                          ThicknessGapOptions{}, 13200);
    const std::size_t open = json.find(R"("components":[)") + 14;
    const std::size_t close = json.find(R"(]},"gap":)");
    ASSERT_LT(open, close);
    const std::size_t listBytes = close - open;
    EXPECT_LE(listBytes, kComponentSummaryByteLimit);
    // The list is filled up to the bound, not cut short.
    EXPECT_GT(listBytes + 2 * (listBytes / e.componentSummaryCount), kComponentSummaryByteLimit);
    const nlohmann::json parsed = nlohmann::json::parse(json);
    EXPECT_EQ(parsed["thickness"]["components"].size(), e.componentSummaryCount);
    EXPECT_EQ(parsed["thickness"]["omittedComponentCount"], e.omittedComponentCount);
}

}  // namespace
}  // namespace vantrel
