/*
 * Tests openEdgeStage, which either ends the stage early (returns null and writes the outcome into
 * result) or returns the edge map to use. That map is the caller's when one is passed; otherwise
 * the stage builds its own from the faces.
 */
#include "analysis/stages/edge_stage_opening.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vantrel {
namespace edge_stage_opening_test {

const std::vector<Face> kTriangle{{0, 1, 2}};

TEST(OpenEdgeStage, EndsEarlyWithTheStageOutcome) {
    struct Case {
        const char* name;
        std::vector<Face> faces;
        std::size_t records;
        bool ok;
        const char* message;
    };
    // An empty mesh ends early yet stays ok with an empty message; a record count that differs
    // from the face count and a vertex index of 2^32 both fail.
    const Case cases[] = {
        {"no faces", {}, 0, true, ""},
        {"records do not match faces", kTriangle, 2, false, "triangles/faces size mismatch"},
        {"index past 32 bits",
         {{0, 1, std::uint64_t{1} << 32}},
         1,
         false,
         "vertex index exceeds 32-bit range"},
    };
    for (const Case& c : cases) {
        EdgeMap own;
        // Starts ok with a marker message, so each row shows that result was overwritten.
        AnalysisResult result{true, "untouched"};
        EXPECT_EQ(openEdgeStage(c.faces, std::vector<FaceRecord>(c.records), nullptr, own, result),
                  nullptr)
            << c.name;
        EXPECT_EQ(result.ok, c.ok) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
    }
}

// The stage runner builds one map for both edge stages; a stage called alone builds its own.
TEST(OpenEdgeStage, ReadsTheCallersMapOrBuildsItsOwn) {
    // One default record, matching kTriangle's single face.
    const std::vector<FaceRecord> records(1);
    EdgeMap built;
    EdgeMap own;
    AnalysisResult result;
    EXPECT_EQ(openEdgeStage(kTriangle, records, &built, own, result), &built);
    // Given the caller's map, the stage leaves its own map untouched.
    EXPECT_TRUE(own.corners.empty());
    EXPECT_EQ(openEdgeStage(kTriangle, records, nullptr, own, result), &own);
    // Without one, the stage fills its own map: three corners from the single triangle.
    EXPECT_EQ(own.corners.size(), 3u);
}

}  // namespace edge_stage_opening_test
}  // namespace vantrel
