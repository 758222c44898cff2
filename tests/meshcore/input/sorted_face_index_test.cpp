#include "meshcore/input/sorted_face_index.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace vantrel {
namespace {

struct SortedFaceIndexCase {
    const char* name;
    std::size_t faceCount;      // around powers of two, where the slot's bit split moves
    std::uint64_t vertexCount;  // few vertices give many repeated vertex sets
};

class SortedFaceIndexTable : public ::testing::TestWithParam<SortedFaceIndexCase> {};

// Every insert answers what a map of sorted vertex sets answers: the first face added with
// the same set, or none; a face of the same set in any rotation or winding counts.
TEST_P(SortedFaceIndexTable, AnswersTheFirstFaceOfEachVertexSet) {
    const SortedFaceIndexCase& c = GetParam();
    std::mt19937_64 random(c.faceCount * 31 + c.vertexCount);
    std::uniform_int_distribution<std::uint64_t> vertex(0, c.vertexCount - 1);
    std::vector<Face> faces;
    while (faces.size() < c.faceCount) {
        const Face f{vertex(random), vertex(random), vertex(random)};
        if (f[0] != f[1] && f[1] != f[2] && f[0] != f[2]) {
            faces.push_back(f);
        }
    }
    SortedFaceIndex index(faces, faces.size());
    std::map<Face, std::uint32_t> first;
    std::size_t repeats = 0;
    for (std::uint32_t i = 0; i < faces.size(); ++i) {
        const auto [it, added] = first.try_emplace(sortedFace(faces[i]), i);
        const std::uint32_t expected = added ? SortedFaceIndex::kNone : it->second;
        ASSERT_EQ(index.insert(i), expected) << "face " << i;
        repeats += added ? 0 : 1;
    }
    EXPECT_GT(repeats, 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SortedFaceIndexTable,
                         ::testing::Values(SortedFaceIndexCase{"one_below_a_power", 1023, 24},
                                           SortedFaceIndexCase{"a_power", 1024, 24},
                                           SortedFaceIndexCase{"one_above_a_power", 1025, 24},
                                           SortedFaceIndexCase{"many_vertices", 40000, 200},
                                           SortedFaceIndexCase{"few_vertices", 40000, 12}),
                         [](const ::testing::TestParamInfo<SortedFaceIndexCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace vantrel
