#include "analysis/grid/voxel_column_raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/benchmark_parts.h"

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

struct SliverFanCase {
    const char* name;
    int slivers;  // triangles of the fan
    double hubT;  // hub position in cells; k + 0.5001 lies on a column centre
    double hubU;
    bool rimOnRows;  // rim corners on the rows and columns of the centres
};

void PrintTo(const SliverFanCase& c, std::ostream* os) {
    *os << c.name;
}

class SliverFanColumns : public ::testing::TestWithParam<SliverFanCase> {};

// A square at z = 1 tiled by a fan of thin slivers from one hub to corners
// around its rim, at a cell size that is no simple fraction: every z column
// still meets exactly one sliver, however many slivers' boxes cover it and
// however close their edges pass to its centre.
TEST_P(SliverFanColumns, OneCrossingPerColumn) {
    const SliverFanCase& c = GetParam();
    constexpr int kCells = 9;
    constexpr double kCell = 0.37;
    const double side = kCells * kCell;
    FlatIndexedMesh mesh;
    // Rim corners counter-clockwise by their distance along the rim from (0, 0):
    // the square's own corners and `slivers` more.
    std::vector<double> rim{0.0, side, 2.0 * side, 3.0 * side};
    for (int i = 0; i < c.slivers; ++i) {
        double along = 4.0 * side * i / c.slivers;
        if (c.rimOnRows) {
            along = (std::floor(along / kCell) + 0.5001) * kCell;
        }
        rim.push_back(along);
    }
    std::sort(rim.begin(), rim.end());
    rim.erase(std::unique(rim.begin(), rim.end()), rim.end());
    // The hub's index lies amid the rim's, as a fan's centre point needs to
    // go to exactly one of its triangles.
    const auto n = static_cast<std::uint64_t>(rim.size());
    const std::uint64_t hub = n / 2;
    for (std::uint64_t i = 0; i < n; ++i) {
        if (i == hub) {
            mesh.vertices.push_back({c.hubT * kCell, c.hubU * kCell, 1.0});
        }
        const double along = rim[i];
        const int edge = std::min(static_cast<int>(along / side), 3);
        const double d = along - edge * side;
        const Vec3 points[4] = {{d, 0, 1}, {side, d, 1}, {side - d, side, 1}, {0, side - d, 1}};
        mesh.vertices.push_back(points[edge]);
    }
    const auto rimIndex = [hub](std::uint64_t i) { return i < hub ? i : i + 1; };
    for (std::uint64_t i = 0; i < n; ++i) {
        mesh.indices.insert(mesh.indices.end(), {hub, rimIndex(i), rimIndex((i + 1) % n)});
    }
    const Bounds3 bounds{{0, 0, 0}, {side, side, 2}};
    ColumnCrossingTable columns;
    rasterizeColumns(mesh, bounds, 2, {kCell, kCell, 2.0}, kCells, kCells, columns);
    ASSERT_EQ(columns.size(), static_cast<std::size_t>(kCells * kCells));
    for (std::size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(columns[i].size(), 1u) << "column " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SliverFanColumns,
    ::testing::Values(SliverFanCase{"HubOnCentre", 360, 4.5001, 4.5001, false},
                      SliverFanCase{"HubOnCentreRimOnRows", 97, 4.5001, 4.5001, true},
                      SliverFanCase{"HubOffCentre", 1000, 3.2, 5.7, false},
                      SliverFanCase{"HubOnColumnLineRimOnRows", 360, 4.5001, 2.9, true}),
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

constexpr int kPages = 60;
constexpr int kSide = 8;
const Bounds3 kPagesBox{{0, 0, 0}, {kSide, kSide, 8}};

// Pages of a book stacked over the same columns: 60 parallel squares, each
// crossing every z column once.
FlatIndexedMesh stackedPages() {
    FlatIndexedMesh mesh;
    for (int p = 0; p < kPages; ++p) {
        const double z = 1.0 + 0.1 * p;
        const auto b = static_cast<std::uint64_t>(mesh.vertices.size());
        mesh.vertices.insert(mesh.vertices.end(),
                             {{0, 0, z}, {kSide, 0, z}, {kSide, kSide, z}, {0, kSide, z}});
        mesh.indices.insert(mesh.indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    }
    return mesh;
}

// The table holds exactly the crossings, with no spare capacity growing with
// the stack.
TEST(RasterizeColumns, StackedPagesTakeExactlyTheirCrossings) {
    ColumnCrossingTable columns;
    rasterizeColumns(stackedPages(), kPagesBox, 2, {1.0, 1.0, 1.0}, kSide, kSide, columns);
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

struct BandCase {
    const char* name;
    std::size_t bandCrossings;
    std::size_t rowsPerBand;  // a row holds kSide * kPages = 480 crossings
};

class ColumnBands : public ::testing::TestWithParam<BandCase> {};

// Bands hold whole rows up to the budget, at least one, and together give the
// whole table's crossings column by column.
TEST_P(ColumnBands, HoldWholeRowsAndMatchTheWholeTable) {
    const FlatIndexedMesh mesh = stackedPages();
    ColumnCrossingTable whole;
    rasterizeColumns(mesh, kPagesBox, 2, {1.0, 1.0, 1.0}, kSide, kSide, whole);
    std::size_t expectedFirst = 0;
    rasterizeColumnBands(
        mesh, kPagesBox, 2, {1.0, 1.0, 1.0}, kSide, kSide, GetParam().bandCrossings,
        [&](std::size_t first, const ColumnCrossingTable& band) {
            EXPECT_EQ(first, expectedFirst);
            const std::size_t rows = std::min<std::size_t>(
                GetParam().rowsPerBand, static_cast<std::size_t>(kSide) - first / kSide);
            ASSERT_EQ(band.size(), rows * kSide);
            for (std::size_t c = 0; c < band.size(); ++c) {
                const ColumnCrossings got = band[c];
                const ColumnCrossings want = whole[first + c];
                ASSERT_EQ(got.size(), want.size());
                for (std::size_t i = 0; i < got.size(); ++i) {
                    EXPECT_EQ(got[i].t, want[i].t);
                    EXPECT_EQ(got[i].flag, want[i].flag);
                }
            }
            expectedFirst += band.size();
        });
    EXPECT_EQ(expectedFirst, whole.size());
}

INSTANTIATE_TEST_SUITE_P(Table, ColumnBands,
                         ::testing::Values(BandCase{"BelowOneRow", 1, 1},
                                           BandCase{"ExactlyOneRow", 480, 1},
                                           BandCase{"ThreeRows", 1500, 3},
                                           BandCase{"AllRows", 100000, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ClosedPagesCase {
    const char* name;
    int axis;
};

void PrintTo(const ClosedPagesCase& c, std::ostream* os) {
    *os << c.name;
}

class ClosedPagesColumns : public ::testing::TestWithParam<ClosedPagesCase> {};

// Closed tetrahedra fanned around one edge, most of them seen nearly edge-on
// from any axis: every column enters each page as often as it leaves it, so
// its flags sum to zero.
TEST_P(ClosedPagesColumns, EveryColumnLeavesWhatItEnters) {
    const IndexedMesh book = test::makeTetraBook(90);
    FlatIndexedMesh mesh;
    for (const Vec3& v : book.vertices) {
        // Tipped off the axes, so no page lies in a column plane.
        mesh.vertices.push_back({v.x + 0.13 * v.z, v.y - 0.07 * v.z, v.z + 0.05 * v.x});
    }
    for (const Face& f : book.faces) {
        mesh.indices.insert(mesh.indices.end(), {f[0], f[1], f[2]});
    }
    const Bounds3 box{{-12, -12, -2}, {12, 12, 12}};
    const int axis = GetParam().axis;
    const std::array<double, 3> cells{0.37, 0.29, 0.31};
    const std::array<double, 3> extent{24, 24, 14};
    const auto count = [&](int a) {
        const auto k = static_cast<std::size_t>(a);
        return static_cast<std::int32_t>(std::ceil(extent[k] / cells[k]));
    };
    ColumnCrossingTable columns;
    rasterizeColumns(mesh, box, axis, cells, count((axis + 1) % 3), count((axis + 2) % 3), columns);
    ASSERT_GT(columns.crossings.size(), 1000u);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const ColumnCrossings column = columns[c];
        int sum = 0;
        for (std::size_t i = 0; i < column.size(); ++i) {
            sum += column[i].flag;
        }
        EXPECT_EQ(sum, 0) << "column " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ClosedPagesColumns,
                         ::testing::Values(ClosedPagesCase{"AlongX", 0},
                                           ClosedPagesCase{"AlongY", 1},
                                           ClosedPagesCase{"AlongZ", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

class CoincidentPagesColumns : public ::testing::TestWithParam<int> {};

// Pages at one height, wound up and down by turns: their crossings tie on t,
// and a column of up to 16 keeps them in face order, which the winding depth
// read along the column depends on.
TEST_P(CoincidentPagesColumns, TiesKeepFaceOrder) {
    const int pages = GetParam();
    FlatIndexedMesh mesh;
    for (int p = 0; p < pages; ++p) {
        const auto b = static_cast<std::uint64_t>(mesh.vertices.size());
        mesh.vertices.insert(mesh.vertices.end(), {{0, 0, 3}, {2, 0, 3}, {2, 2, 3}, {0, 2, 3}});
        if (p % 2 == 0) {
            mesh.indices.insert(mesh.indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
        } else {
            mesh.indices.insert(mesh.indices.end(), {b, b + 2, b + 1, b, b + 3, b + 2});
        }
    }
    ColumnCrossingTable columns;
    rasterizeColumns(mesh, {{0, 0, 0}, {2, 2, 6}}, 2, {1.0, 1.0, 1.0}, 2, 2, columns);
    ASSERT_EQ(columns.size(), 4u);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const ColumnCrossings column = columns[c];
        ASSERT_EQ(column.size(), static_cast<std::size_t>(pages)) << "column " << c;
        for (int p = 0; p < pages; ++p) {
            EXPECT_EQ(column[static_cast<std::size_t>(p)].t, 3.0f);
            EXPECT_EQ(column[static_cast<std::size_t>(p)].flag, p % 2 == 0 ? 1 : -1)
                << "column " << c << " page " << p;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CoincidentPagesColumns, ::testing::Values(2, 3, 7, 16));

}  // namespace
}  // namespace vantrel
