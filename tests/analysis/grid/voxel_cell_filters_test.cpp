#include "analysis/grid/voxel_cell_filters.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace vantrel {
namespace voxel_cell_filters_test {

using Dim = std::array<std::int32_t, 3>;

std::size_t flat(const Dim& dim, int i, int j, int k) {
    return static_cast<std::size_t>(i + dim[0] * (j + dim[1] * k));
}

// Bit n of the mask is cell i + nx (j + ny k); a 5 x 4 x 8 grid keeps the
// axes apart, and the first set cell is not the smallest on every axis.
TEST(PackCellMask, BitOrderBoundsAndCount) {
    const Dim dim{5, 4, 8};
    std::vector<std::uint8_t> cells(160, 0);
    cells[flat(dim, 3, 0, 3)] = 1;  // cell 63
    cells[flat(dim, 4, 0, 3)] = 1;  // cell 64
    cells[flat(dim, 0, 2, 6)] = 7;  // cell 130, any non-zero byte
    cells[flat(dim, 4, 3, 7)] = 1;  // cell 159, the last
    const CellMask mask = packCellMask(cells, dim);
    ASSERT_EQ(mask.words.size(), 3u);
    EXPECT_EQ(mask.words[0], std::uint64_t{1} << 63);
    EXPECT_EQ(mask.words[1], std::uint64_t{1});
    EXPECT_EQ(mask.words[2], (std::uint64_t{1} << 2) | (std::uint64_t{1} << 31));
    EXPECT_EQ(mask.min, (std::array<std::int32_t, 3>{0, 0, 3}));
    EXPECT_EQ(mask.max, (std::array<std::int32_t, 3>{4, 3, 7}));
    EXPECT_EQ(mask.count, 4u);
}

TEST(PackCellMask, EmptySetHasNoWordsAndNoBounds) {
    const CellMask mask = packCellMask(std::vector<std::uint8_t>(60, 0), {3, 4, 5});
    EXPECT_TRUE(mask.words.empty());
    EXPECT_EQ(mask.min, (std::array<std::int32_t, 3>{-1, -1, -1}));
    EXPECT_EQ(mask.max, (std::array<std::int32_t, 3>{-1, -1, -1}));
    EXPECT_EQ(mask.count, 0u);
}

struct FilterCase {
    const char* name;
    double deepest;  // the largest squared distance inside the component
    bool stays;
};

class FilterUndercutComponentsTest : public ::testing::TestWithParam<FilterCase> {};

// One cell = 0.5 mm, so the limit is 0.25 x 1.000000001: a component no
// deeper than one cell goes, up to rounding noise in the distance.
TEST_P(FilterUndercutComponentsTest, KeepsOnlyComponentsDeeperThanOneCell) {
    const FilterCase& c = GetParam();
    const Dim dim{7, 3, 3};
    const std::int32_t pad = 2;
    const Dim padded{11, 7, 7};
    const double limit = 0.25 * 1.000000001;
    std::vector<std::uint8_t> candidates(63, 0);
    std::vector<double> distance(11 * 7 * 7, 0.0);
    const auto paddedAt = [&](int i, int j, int k) {
        return static_cast<std::size_t>((i + pad) +
                                        padded[0] * ((j + pad) + padded[1] * (k + pad)));
    };
    // The component under test: an L of three cells, the deepest at its end.
    for (const auto& [i, j, k] : std::vector<std::array<int, 3>>{{1, 1, 1}, {2, 1, 1}, {2, 2, 1}}) {
        candidates[flat(dim, i, j, k)] = 1;
        distance[paddedAt(i, j, k)] = 0.25;
    }
    distance[paddedAt(2, 2, 1)] = c.deepest;
    // A separate, deep component that always stays; it also sits where an
    // unpadded read of the first component would look.
    candidates[flat(dim, 5, 1, 2)] = 1;
    distance[paddedAt(5, 1, 2)] = 4.0;
    distance[flat(padded, 1, 1, 1)] = 4.0;

    const std::uint64_t cleared =
        filterUndercutComponents(candidates, dim, distance, padded, pad, limit);
    EXPECT_EQ(cleared, c.stays ? 0u : 3u);
    EXPECT_EQ(candidates[flat(dim, 1, 1, 1)], c.stays ? 1 : 0);
    EXPECT_EQ(candidates[flat(dim, 2, 2, 1)], c.stays ? 1 : 0);
    EXPECT_EQ(candidates[flat(dim, 5, 1, 2)], 1);
}

INSTANTIATE_TEST_SUITE_P(
    Depths, FilterUndercutComponentsTest,
    ::testing::Values(FilterCase{"exactlyOneCell", 0.25, false},
                      FilterCase{"oneCellPlusRounding", 0.25 * (1.0 + 1e-12), false},
                      FilterCase{"justBeyondTolerance", 0.25 * (1.0 + 1e-8), true},
                      FilterCase{"diagonalNeighbour", 0.5, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct ClearanceCase {
    const char* name;
    Dim dim;
    std::vector<std::array<int, 3>> solid;
    std::int32_t radius;
};

class SolidClearanceTest : public ::testing::TestWithParam<ClearanceCase> {};

// A cell is clear exactly when no solid cell lies within the radius on every
// axis at once; bits set before stay, and only the given bit is added.
TEST_P(SolidClearanceTest, ClearWhereNoSolidCellIsWithinTheCube) {
    const ClearanceCase& c = GetParam();
    const Dim& dim = c.dim;
    std::vector<std::uint8_t> solid(static_cast<std::size_t>(dim[0] * dim[1] * dim[2]), 0);
    for (const auto& s : c.solid) {
        solid[flat(dim, s[0], s[1], s[2])] = 1;
    }
    std::vector<std::uint8_t> clearance(solid.size(), 0);
    clearance[0] = 4;
    markSolidClearance(solid, dim, c.radius, 2, clearance);
    for (int k = 0; k < dim[2]; ++k) {
        for (int j = 0; j < dim[1]; ++j) {
            for (int i = 0; i < dim[0]; ++i) {
                bool near = false;
                for (const auto& s : c.solid) {
                    near =
                        near || (std::abs(s[0] - i) <= c.radius && std::abs(s[1] - j) <= c.radius &&
                                 std::abs(s[2] - k) <= c.radius);
                }
                const std::size_t n = flat(dim, i, j, k);
                const int before = n == 0 ? 4 : 0;
                ASSERT_EQ(clearance[n], before | (near ? 0 : 2)) << i << " " << j << " " << k;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cubes, SolidClearanceTest,
    ::testing::Values(ClearanceCase{"oneCellInside", {9, 7, 8}, {{4, 3, 5}}, 2},
                      ClearanceCase{
                          "cornersAndEdges", {10, 6, 5}, {{0, 0, 0}, {9, 5, 4}, {5, 0, 2}}, 3},
                      ClearanceCase{"radiusBeyondTheGrid", {4, 5, 6}, {{1, 4, 2}}, 7},
                      ClearanceCase{"noSolid", {3, 3, 3}, {}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace voxel_cell_filters_test
}  // namespace vantrel
