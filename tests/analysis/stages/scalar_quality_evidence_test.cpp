/*
 * Tests buildScalarQualityEvidence, directly on small hand-built surfaces and through the
 * thickness stage on a tile grid. Candidates on faces that share an edge join one component;
 * components are numbered from 1 in root order, and their summaries are sorted by area. It also
 * covers sharp-adjacency counts at a fold, the area and box filters that zero values only for
 * thickness, the unavailable paths that clear ids, and the cut of the summary list at
 * kComponentSummaryLimit.
 */
#include "analysis/stages/scalar_quality_evidence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/stages/stage_thickness_gap.h"
#include "tests/analysis/stages/thickness_test_meshes.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace {

using test::StageInput;
using testmesh::box;

struct Surface {
    IndexedMesh mesh;
    std::vector<FaceRecord> records;
};

Surface surface(std::vector<Vec3> vertices, std::vector<Face> faces) {
    Surface s{{std::move(vertices), std::move(faces)}, {}};
    // The build result is not checked; every surface here is a plain non-degenerate triangle set.
    buildFaceRecords(s.mesh.vertices, s.mesh.faces, s.records);
    return s;
}

RayHitCandidate candidate(std::uint64_t face, double distance) {
    // The face index fills both leading fields; distance is the candidate's measured value.
    return {face, face, distance, 99, -1.0, 0};
}

// Faces 0 and 2 share the edge 1-2; face 1 stands apart. The union points
// face 0's root at face 2, so the components in root order are {1} and {0, 2}.
TEST(ScalarQualityEvidence, ComponentsAreNumberedInRootOrder) {
    // Each triangle has area 8 (legs of 4), so the joined pair has 16.
    const Surface s =
        surface({{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {4, 4, 0}, {10, 0, 0}, {14, 0, 0}, {10, 4, 0}},
                {{0, 1, 2}, {4, 5, 6}, {1, 3, 2}});
    std::vector<double> values(3, 0.3);
    // Preset to 7 so the test sees every id rewritten.
    std::vector<std::uint32_t> ids(3, 7);
    const ScalarQualityEvidence e = buildScalarQualityEvidence(
        {candidate(0, 0.3), candidate(1, 0.3), candidate(2, 0.3)}, s.mesh.vertices, s.mesh.faces,
        s.records, "gap", true, false, values, ids);
    EXPECT_EQ(e.componentCount, 2u);
    // ids are 1-based while componentId is 0-based: the pair carries id 2 and componentId 1.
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
    // Face 0 lies in z = 0 and face 1 in y = 0, meeting at 90 degrees on the edge 0-1; face 2
    // stays in z = 0.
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
    // Min and max follow the candidates' distances, not the preset values of 0.3.
    EXPECT_EQ(c.minValue, 0.2);
    EXPECT_EQ(c.maxValue, 0.4);
    EXPECT_EQ(c.sharpAdjacentEdgeCount, 1u);
    // Only faces 0 and 1 touch the sharp edge: 2 of 3 faces and 16 of 24 mm^2.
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
    // Area = side²/2: 0.8944 gives about 0.39998 and is removed, while 1.0 gives 0.5 and is kept.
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
    // A kept face gets id 1; a removed one gets 0.
    EXPECT_EQ(ids[0], c.kept ? 1u : 0u);
    // Removal zeroes a thickness value but leaves a gap value at 0.3.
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
    // Empty vertices also make it unavailable, and ids are cleared again.
    e = buildScalarQualityEvidence({candidate(0, 0.3)}, {}, s.mesh.faces, s.records, "thickness",
                                   true, false, values, ids);
    EXPECT_EQ(e.unavailableReason, "source geometry unavailable for quality evidence");
    EXPECT_EQ(ids[0], 0u);
}

// 1,100 separate 1 x 1 x 0.2 tiles: 2,200 kept thickness components, more than
// the summary list may hold.
TEST(ScalarQualityEvidence, ManyComponentsAreListedUpToTheCountLimit) {
    const StageInput input(test::tileGrid());
    ThicknessGapResult r;
    ASSERT_TRUE(input.run(r).ok);
    const ScalarQualityEvidence& e = r.thicknessEvidence;
    EXPECT_EQ(e.componentCount, 2200u);
    EXPECT_EQ(e.survivingComponentCount, 2200u);
    EXPECT_TRUE(e.componentSummaryTruncated);
    EXPECT_EQ(e.componentSummaryCoverage, "bounded");
    EXPECT_EQ(e.componentSummaryCount, kComponentSummaryLimit);
    EXPECT_EQ(e.components.size(), kComponentSummaryLimit);
    EXPECT_EQ(e.omittedComponentCount, 2200u - kComponentSummaryLimit);
    // Every kept component is numbered, listed or not.
    std::size_t numbered = 0;
    for (const std::uint32_t id : r.thicknessComponentIds) {
        numbered += id != 0 ? 1 : 0;
    }
    // Two faces per kept component are numbered, including components beyond the listed limit.
    EXPECT_EQ(numbered, 4400u);
}

}  // namespace
}  // namespace vantrel
