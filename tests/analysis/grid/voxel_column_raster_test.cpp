#include "analysis/grid/voxel_column_raster.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vantrel {
namespace {

struct PlaneCase {
    const char* name;
    std::vector<Vec3> vertices;
    std::vector<std::uint64_t> indices;
    int side;          // cells per side of the square, 1 mm each
    std::int8_t flag;  // expected flag of every crossing
};

void PrintTo(const PlaneCase& c, std::ostream* os) {
    *os << c.name;
}

class FlatSquareColumns : public ::testing::TestWithParam<PlaneCase> {};

// A square at z = 1 made of several triangles whose shared edges and vertices
// pass exactly through column centres: every z column meets it once.
TEST_P(FlatSquareColumns, OneCrossingPerColumn) {
    const PlaneCase& c = GetParam();
    FlatIndexedMesh mesh{c.vertices, c.indices};
    const double side = c.side;
    const Bounds3 bounds{{0, 0, 0}, {side, side, side}};
    ColumnCrossingTable columns;
    rasterizeColumns(mesh, bounds, 2, {1.0, 1.0, 1.0}, c.side, c.side, columns);
    ASSERT_EQ(columns.size(), static_cast<std::size_t>(c.side * c.side));
    for (std::size_t i = 0; i < columns.size(); ++i) {
        ASSERT_EQ(columns[i].size(), 1u) << "column " << i;
        EXPECT_EQ(columns[i][0].t, 1.0f);
        EXPECT_EQ(columns[i][0].flag, c.flag);
    }
}

// Square [0, 2]^2 split along the diagonal through the centres (0.5001,
// 0.5001) and (1.5001, 1.5001).
const std::vector<Vec3> kSquare2{{0, 0, 1}, {2, 0, 1}, {2, 2, 1}, {0, 2, 1}};
// Square [0, 3]^2 fanned around a vertex on the centre (1.5001, 1.5001); the
// centre's index lies between its neighbours', so the edge rules give the
// point to one triangle of the fan.
const std::vector<Vec3> kFan3{{0, 0, 1}, {3, 0, 1}, {1.5001, 1.5001, 1}, {3, 3, 1}, {0, 3, 1}};

INSTANTIATE_TEST_SUITE_P(
    Table, FlatSquareColumns,
    ::testing::Values(PlaneCase{"DiagonalFacingUp", kSquare2, {0, 1, 2, 0, 2, 3}, 2, 1},
                      PlaneCase{"DiagonalFacingDown", kSquare2, {0, 2, 1, 0, 3, 2}, 2, -1},
                      PlaneCase{"DiagonalReversedRoles", kSquare2, {2, 0, 1, 2, 3, 0}, 2, 1},
                      PlaneCase{"FanFacingUp", kFan3, {2, 0, 1, 2, 1, 3, 2, 3, 4, 2, 4, 0}, 3, 1},
                      PlaneCase{
                          "FanFacingDown", kFan3, {2, 1, 0, 2, 3, 1, 2, 4, 3, 2, 0, 4}, 3, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RasterizeColumns, CrossingsSortedAlongColumnAndMeasuredFromMinimum) {
    // Three parallel unit squares at z = 7, 3 and 5 in a box starting at z = 2.
    FlatIndexedMesh mesh;
    for (const double z : {7.0, 3.0, 5.0}) {
        const auto b = static_cast<std::uint64_t>(mesh.vertices.size());
        mesh.vertices.insert(mesh.vertices.end(), {{0, 0, z}, {1, 0, z}, {1, 1, z}, {0, 1, z}});
        mesh.indices.insert(mesh.indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    }
    ColumnCrossingTable columns;
    rasterizeColumns(mesh, {{0, 0, 2}, {1, 1, 8}}, 2, {1.0, 1.0, 6.0}, 1, 1, columns);
    ASSERT_EQ(columns.size(), 1u);
    ASSERT_EQ(columns[0].size(), 3u);
    EXPECT_EQ(columns[0][0].t, 1.0f);
    EXPECT_EQ(columns[0][1].t, 3.0f);
    EXPECT_EQ(columns[0][2].t, 5.0f);
}

// Pages of a book stacked over the same columns: each of the 60 parallel
// squares crosses every column once, and the table holds exactly those
// crossings, with no spare capacity growing with the stack.
TEST(RasterizeColumns, StackedPagesTakeExactlyTheirCrossings) {
    constexpr int kPages = 60;
    constexpr int kSide = 8;
    FlatIndexedMesh mesh;
    for (int p = 0; p < kPages; ++p) {
        const double z = 1.0 + 0.1 * p;
        const auto b = static_cast<std::uint64_t>(mesh.vertices.size());
        mesh.vertices.insert(mesh.vertices.end(),
                             {{0, 0, z}, {kSide, 0, z}, {kSide, kSide, z}, {0, kSide, z}});
        mesh.indices.insert(mesh.indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    }
    ColumnCrossingTable columns;
    rasterizeColumns(mesh, {{0, 0, 0}, {kSide, kSide, 8}}, 2, {1.0, 1.0, 1.0}, kSide, kSide,
                     columns);
    ASSERT_EQ(columns.size(), static_cast<std::size_t>(kSide * kSide));
    EXPECT_EQ(columns.crossings.size(), static_cast<std::size_t>(kSide * kSide * kPages));
    EXPECT_EQ(columns.crossings.capacity(), columns.crossings.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const ColumnCrossings column = columns[c];
        ASSERT_EQ(column.size(), static_cast<std::size_t>(kPages)) << "column " << c;
        for (int p = 0; p < kPages; ++p) {
            EXPECT_EQ(column[static_cast<std::size_t>(p)].t, static_cast<float>(1.0 + 0.1 * p));
        }
    }
}

}  // namespace
}  // namespace vantrel
