#include "analysis/grid/voxel_column_raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "meshcore/vec3_math.h"
#include "tests/support/benchmark_parts.h"
#include "tests/support/flat_meshes.h"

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

// The plain rule the raster must match bit for bit: every sample of each
// face's projected box through the exact edge test, faces in index order, each
// column then sorted by t with equal t kept in face order up to 16 crossings
// (and in std::sort's order beyond, as the raster sorts them).
double coordinate(const Vec3& v, int axis) {
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

struct Corner {
    double t;
    double u;
    std::uint64_t index;
};

bool insideEdge(const Corner& s, const Corner& e, double pt, double pu) {
    const double first = (e.t - s.t) * (pu - s.u);
    const double second = (e.u - s.u) * (pt - s.t);
    const double cross = first - second;
    const double tolerance = 1e-11 * (std::fabs(first) + std::fabs(second) + 1.0);
    if (cross > tolerance) {
        return true;
    }
    if (cross < -tolerance) {
        return false;
    }
    return s.index < e.index;
}

std::pair<std::int32_t, std::int32_t> boxSamples(double lo, double hi, double gridMin, double cell,
                                                 std::int32_t count) {
    const double first = std::ceil(((lo - gridMin) - kVoxelSampleOffset * cell) / cell);
    const double last = std::floor(((hi - gridMin) - kVoxelSampleOffset * cell) / cell);
    return {static_cast<std::int32_t>(std::clamp(first, 0.0, static_cast<double>(count))),
            static_cast<std::int32_t>(std::clamp(last, -1.0, count - 1.0))};
}

using ReferenceColumns = std::vector<std::vector<ColumnCrossing>>;

ReferenceColumns referenceColumns(const FlatIndexedMesh& mesh, const Bounds3& bounds, int axis,
                                  const std::array<double, 3>& cell, std::int32_t countT,
                                  std::int32_t countU) {
    const int axisT = (axis + 1) % 3;
    const int axisU = (axis + 2) % 3;
    const double minA = coordinate(bounds.min, axis);
    const double minT = coordinate(bounds.min, axisT);
    const double minU = coordinate(bounds.min, axisU);
    const double cellT = cell[static_cast<std::size_t>(axisT)];
    const double cellU = cell[static_cast<std::size_t>(axisU)];
    const double extent = coordinate(bounds.max, axis) - minA;
    const double slack = (extent + 1.0) * 1e-6;
    ReferenceColumns columns(static_cast<std::size_t>(countT) * static_cast<std::size_t>(countU));
    for (std::size_t f = 0; f < mesh.indices.size() / 3; ++f) {
        std::array<Corner, 3> p{};
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint64_t i = mesh.indices[3 * f + k];
            p[k] = {coordinate(mesh.vertices[i], axisT), coordinate(mesh.vertices[i], axisU), i};
        }
        const Vec3& a = mesh.vertices[p[0].index];
        const Vec3 n =
            fmaCross(vecSub(mesh.vertices[p[1].index], a), vecSub(mesh.vertices[p[2].index], a));
        const double along = coordinate(n, axis);
        if (along == 0.0) {
            continue;
        }
        if (along < 0.0) {
            std::swap(p[1], p[2]);
        }
        const auto [t0, t1] = boxSamples(std::min({p[0].t, p[1].t, p[2].t}),
                                         std::max({p[0].t, p[1].t, p[2].t}), minT, cellT, countT);
        const auto [u0, u1] = boxSamples(std::min({p[0].u, p[1].u, p[2].u}),
                                         std::max({p[0].u, p[1].u, p[2].u}), minU, cellU, countU);
        for (std::int32_t u = u0; u <= u1; ++u) {
            const double pu = std::fma(u + kVoxelSampleOffset, cellU, minU);
            for (std::int32_t t = t0; t <= t1; ++t) {
                const double pt = std::fma(t + kVoxelSampleOffset, cellT, minT);
                if (!insideEdge(p[0], p[1], pt, pu) || !insideEdge(p[1], p[2], pt, pu) ||
                    !insideEdge(p[2], p[0], pt, pu)) {
                    continue;
                }
                const double hit =
                    (fmaDot(n, a) - coordinate(n, axisT) * pt - coordinate(n, axisU) * pu) / along -
                    minA;
                if (hit >= -slack && hit <= extent + slack) {
                    columns[static_cast<std::size_t>(u) * static_cast<std::size_t>(countT) +
                            static_cast<std::size_t>(t)]
                        .push_back({static_cast<float>(hit),
                                    along > 0.0 ? std::int8_t{1} : std::int8_t{-1}});
                }
            }
        }
    }
    const auto less = [](const ColumnCrossing& l, const ColumnCrossing& r) { return l.t < r.t; };
    for (std::vector<ColumnCrossing>& column : columns) {
        if (column.size() > 16) {
            std::sort(column.begin(), column.end(), less);
        } else {
            std::stable_sort(column.begin(), column.end(), less);
        }
    }
    return columns;
}

// Expects columns [first, first + band.size()) of the reference in `band`, bit
// for bit; reports at most a few differing columns.
void expectSameColumns(const ColumnCrossingTable& band, const ReferenceColumns& want,
                       std::size_t first) {
    int reported = 0;
    for (std::size_t c = 0; c < band.size() && reported < 5; ++c) {
        const ColumnCrossings got = band[c];
        const std::vector<ColumnCrossing>& expected = want[first + c];
        bool same = got.size() == expected.size();
        for (std::size_t i = 0; same && i < got.size(); ++i) {
            same = std::bit_cast<std::uint32_t>(got[i].t) ==
                       std::bit_cast<std::uint32_t>(expected[i].t) &&
                   got[i].flag == expected[i].flag;
        }
        if (!same) {
            ++reported;
            ADD_FAILURE() << "column " << first + c << ": " << got.size() << " crossings, "
                          << expected.size() << " expected";
        }
    }
}

// A grid of count[a] cells of cell[a] per axis from `min`.
struct Grid {
    Vec3 min;
    std::array<double, 3> cell;
    std::array<std::int32_t, 3> count;

    Bounds3 bounds() const {
        return {
            min,
            {min.x + count[0] * cell[0], min.y + count[1] * cell[1], min.z + count[2] * cell[2]}};
    }
    // Position of sample k along `axis`, as the raster places it.
    double sample(int axis, double k) const {
        return std::fma(k + kVoxelSampleOffset, cell[static_cast<std::size_t>(axis)],
                        coordinate(min, axis));
    }
    double extent(int axis) const {
        return count[static_cast<std::size_t>(axis)] * cell[static_cast<std::size_t>(axis)];
    }
};

// Deterministic numbers in [0, 1).
class Sequence {
public:
    double next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<double>(state_ >> 11) * 0x1.0p-53;
    }

private:
    std::uint64_t state_ = 0x9e3779b97f4a7c15u;
};

Vec3 onAxes(int axis, double along, double t, double u) {
    std::array<double, 3> v{};
    v[static_cast<std::size_t>(axis)] = along;
    v[static_cast<std::size_t>((axis + 1) % 3)] = t;
    v[static_cast<std::size_t>((axis + 2) % 3)] = u;
    return {v[0], v[1], v[2]};
}

void addFace(FlatIndexedMesh& mesh, const Vec3& a, const Vec3& b, const Vec3& c) {
    const auto i = static_cast<std::uint64_t>(mesh.vertices.size());
    mesh.vertices.insert(mesh.vertices.end(), {a, b, c});
    mesh.indices.insert(mesh.indices.end(), {i, i + 1, i + 2});
}

// Slivers `width` cells wide: between random points of the grid, in both
// windings, as fan blades (a tip and a short base) and as strips (a short edge
// at one end); at special angles in each axis' column plane (along an axis,
// within 1e-12 of one, diagonal); and along lines through sample centres in
// each column plane, one long edge shared by a sliver on either side of it, so
// the samples on that edge go by the tie rule.
FlatIndexedMesh slivers(const Grid& g, double width) {
    FlatIndexedMesh mesh;
    Sequence random;
    const double cell = std::min({g.cell[0], g.cell[1], g.cell[2]});
    const double w = width * cell;
    const auto inside = [&](int axis) {
        return coordinate(g.min, axis) + (0.05 + 0.9 * random.next()) * g.extent(axis);
    };
    for (int i = 0; i < 60; ++i) {
        const Vec3 p{inside(0), inside(1), inside(2)};
        const Vec3 q{inside(0), inside(1), inside(2)};
        const Vec3 r{random.next() - 0.5, random.next() - 0.5, random.next() - 0.5};
        const Vec3 across = fmaCross(vecSub(q, p), r);
        const Vec3 side = vecScale(across, w / std::sqrt(fmaDot(across, across)));
        const Vec3 baseA = vecAdd(q, vecScale(side, 0.5));
        const Vec3 baseB = vecSub(q, vecScale(side, 0.5));
        if (i % 2 == 0) {
            addFace(mesh, p, baseA, baseB);
        } else {
            addFace(mesh, q, p, vecAdd(q, side));
        }
    }
    constexpr double kAngles[] = {0.0,
                                  1e-12,
                                  1e-6,
                                  0.3,
                                  std::numbers::pi / 4,
                                  std::numbers::pi / 2 - 1e-12,
                                  std::numbers::pi / 2,
                                  2.0,
                                  std::numbers::pi - 1e-9,
                                  std::numbers::pi + 0.7};
    for (int axis = 0; axis < 3; ++axis) {
        const int axisT = (axis + 1) % 3;
        const int axisU = (axis + 2) % 3;
        const double length = 0.4 * std::min(g.extent(axisT), g.extent(axisU));
        for (const double angle : kAngles) {
            const double t = coordinate(g.min, axisT) + 0.5 * g.extent(axisT);
            const double u = coordinate(g.min, axisU) + 0.5 * g.extent(axisU);
            const double dt = std::cos(angle);
            const double du = std::sin(angle);
            const double along = inside(axis);
            addFace(mesh, onAxes(axis, along, t, u),
                    onAxes(axis, along + 0.3 * length, t + length * dt - w * du,
                           u + length * du + w * dt),
                    onAxes(axis, along - 0.2 * length, t + length * dt, u + length * du));
        }
        constexpr std::array<std::array<int, 2>, 7> kSteps{
            {{1, 0}, {0, 1}, {1, 1}, {2, 1}, {1, 3}, {-1, 2}, {3, -2}}};
        for (const auto& [stepT, stepU] : kSteps) {
            const double i0 = std::floor(0.3 * g.count[static_cast<std::size_t>(axisT)]);
            const double j0 = std::floor(0.4 * g.count[static_cast<std::size_t>(axisU)]);
            const int steps = 5;
            const Vec3 a = onAxes(axis, inside(axis), g.sample(axisT, i0), g.sample(axisU, j0));
            const Vec3 b = onAxes(axis, inside(axis), g.sample(axisT, i0 + steps * stepT),
                                  g.sample(axisU, j0 + steps * stepU));
            const double norm = std::hypot(stepT, stepU);
            const double offT = -w * stepU / norm;
            const double offU = w * stepT / norm;
            const double middleT = 0.5 * (coordinate(a, axisT) + coordinate(b, axisT));
            const double middleU = 0.5 * (coordinate(a, axisU) + coordinate(b, axisU));
            // a, b shared by index, the third corners on either side.
            const auto ia = static_cast<std::uint64_t>(mesh.vertices.size());
            mesh.vertices.insert(mesh.vertices.end(),
                                 {a, b, onAxes(axis, inside(axis), middleT + offT, middleU + offU),
                                  onAxes(axis, inside(axis), middleT - offT, middleU - offU)});
            mesh.indices.insert(mesh.indices.end(), {ia, ia + 1, ia + 2, ia + 1, ia, ia + 3});
        }
    }
    return mesh;
}

// Fans over whole squares of sample centres in each column plane, tipped
// along the axis: every edge runs through centres or along a row or a column
// of them, and the hub and the rim corners lie on centres, so the tie rule
// decides every sample on an edge, and the squares' inner samples lie inside
// by far.
FlatIndexedMesh centredFans(const Grid& g) {
    FlatIndexedMesh mesh;
    for (int axis = 0; axis < 3; ++axis) {
        const int axisT = (axis + 1) % 3;
        const int axisU = (axis + 2) % 3;
        constexpr int kSide = 8;
        const double i0 = std::floor(0.2 * g.count[static_cast<std::size_t>(axisT)]);
        const double j0 = std::floor(0.2 * g.count[static_cast<std::size_t>(axisU)]);
        const double height = coordinate(g.min, axis) + 0.3 * g.extent(axis);
        const auto corner = [&](double i, double j) {
            return onAxes(axis, height + 0.05 * i * g.cell[0] + 0.11 * j * g.cell[1],
                          g.sample(axisT, i0 + i), g.sample(axisU, j0 + j));
        };
        // The rim counter-clockwise, with the hub's index amid the rim's.
        std::vector<std::array<int, 2>> rim;
        for (int k = 0; k < kSide; ++k) {
            rim.push_back({k, 0});
        }
        for (int k = 0; k < kSide; ++k) {
            rim.push_back({kSide, k});
        }
        for (int k = kSide; k > 0; --k) {
            rim.push_back({k, kSide});
        }
        for (int k = kSide; k > 0; --k) {
            rim.push_back({0, k});
        }
        const auto base = static_cast<std::uint64_t>(mesh.vertices.size());
        const auto n = static_cast<std::uint64_t>(rim.size());
        const std::uint64_t hub = base + n / 2;
        std::vector<std::uint64_t> rimIndex;
        for (std::uint64_t k = 0; k < n; ++k) {
            if (k == n / 2) {
                mesh.vertices.push_back(corner(kSide / 2, kSide / 2 - 1));
            }
            rimIndex.push_back(static_cast<std::uint64_t>(mesh.vertices.size()));
            mesh.vertices.push_back(corner(rim[k][0], rim[k][1]));
        }
        for (std::uint64_t k = 0; k < n; ++k) {
            mesh.indices.insert(mesh.indices.end(), {hub, rimIndex[k], rimIndex[(k + 1) % n]});
        }
        // A second square beside it in two triangles, wound the other way.
        const auto q = static_cast<std::uint64_t>(mesh.vertices.size());
        mesh.vertices.insert(mesh.vertices.end(),
                             {corner(kSide + 2, 0), corner(2 * kSide + 2, 0),
                              corner(2 * kSide + 2, kSide), corner(kSide + 2, kSide)});
        mesh.indices.insert(mesh.indices.end(), {q, q + 2, q + 1, q, q + 3, q + 2});
        // And one more wound as the fan, its corners indexed the other way
        // round, so that its rows of samples on a horizontal side go by the
        // tie too.
        const auto r = static_cast<std::uint64_t>(mesh.vertices.size());
        mesh.vertices.insert(mesh.vertices.end(),
                             {corner(3 * kSide + 4, kSide), corner(3 * kSide + 4, 0),
                              corner(2 * kSide + 4, 0), corner(2 * kSide + 4, kSide)});
        mesh.indices.insert(mesh.indices.end(), {r + 2, r + 1, r, r + 2, r, r + 3});
    }
    return mesh;
}

// 150 pages over every z column, each two triangles tipped a little its own
// way, so that each z column crosses all of them at distinct heights; with
// `ties`, some pages are doubled wound the other way and two lie on z = 0
// facing either way (t = -0 and +0, equal as numbers), so columns tie.
FlatIndexedMesh stackedTippedPages(const Grid& g, bool ties) {
    FlatIndexedMesh mesh;
    const double sideX = g.extent(0);
    const double sideY = g.extent(1);
    const auto page = [&](double z, double tipX, double tipY, bool up) {
        const auto b = static_cast<std::uint64_t>(mesh.vertices.size());
        const auto at = [&](double x, double y) {
            return Vec3{g.min.x + x, g.min.y + y, g.min.z + z + tipX * x + tipY * y};
        };
        mesh.vertices.insert(mesh.vertices.end(),
                             {at(0, 0), at(sideX, 0), at(sideX, sideY), at(0, sideY)});
        if (up) {
            mesh.indices.insert(mesh.indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
        } else {
            mesh.indices.insert(mesh.indices.end(), {b, b + 2, b + 1, b, b + 3, b + 2});
        }
    };
    for (int k = 0; k < 150; ++k) {
        const double z = 0.3 + 0.021 * k;
        const double tipX = 0.003 * ((k * 7) % 11 - 5);
        const double tipY = 0.002 * ((k * 5) % 13 - 6);
        page(z, tipX, tipY, k % 2 == 0);
        if (ties && k % 37 == 0) {
            page(z, tipX, tipY, k % 2 != 0);
        }
    }
    if (ties) {
        page(0.0, 0.0, 0.0, true);
        page(0.0, 0.0, 0.0, false);
    }
    return mesh;
}

// The mesh moved so that its bounds' minimum lands on the grid's.
FlatIndexedMesh movedInto(const Grid& g, FlatIndexedMesh mesh) {
    const Bounds3 from = test::boundsOf(mesh);
    for (Vec3& v : mesh.vertices) {
        v = vecAdd(vecSub(v, from.min), g.min);
    }
    return mesh;
}

struct RasterCase {
    const char* name;
    Grid grid;
    FlatIndexedMesh (*make)(const Grid&);
};

void PrintTo(const RasterCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr std::array<double, 3> kOddCells{0.37, 0.29, 0.31};
const Grid kSliverGrid{{-3, 2, 1}, kOddCells, {40, 52, 48}};

const RasterCase kRasterCases[] = {
    {"SliversHalfCell", kSliverGrid, [](const Grid& g) { return slivers(g, 0.5); }},
    {"Slivers1em2", kSliverGrid, [](const Grid& g) { return slivers(g, 1e-2); }},
    {"Slivers1em5", kSliverGrid, [](const Grid& g) { return slivers(g, 1e-5); }},
    {"Slivers1em9", kSliverGrid, [](const Grid& g) { return slivers(g, 1e-9); }},
    {"CentredFans", kSliverGrid, centredFans},
    {"Bicone",
     {{0, 0, 0}, {0.53, 0.47, 0.51}, {38, 43, 40}},
     [](const Grid& g) { return movedInto(g, test::toFlat(test::makeBicone(1000))); }},
    {"FoldedTorus",
     {{0, 0, 0}, {4.1, 3.7, 1.9}, {35, 38, 22}},
     [](const Grid& g) { return movedInto(g, test::toFlat(test::makeFoldedTorus(24, 16))); }},
    // Columns of over a hundred crossings, with and without ties of t.
    {"StackedPages",
     {{0, 0, 0}, kOddCells, {12, 12, 12}},
     [](const Grid& g) { return stackedTippedPages(g, false); }},
    {"StackedPagesWithTies",
     {{0, 0, 0}, kOddCells, {12, 12, 12}},
     [](const Grid& g) { return stackedTippedPages(g, true); }},
    {"FarOffSlivers",
     {{1.5e6, -2.25e6, 3e5}, kOddCells, {40, 52, 48}},
     [](const Grid& g) { return slivers(g, 1e-3); }},
    {"FarOffFans", {{1.5e6, -2.25e6, 3e5}, kOddCells, {40, 52, 48}}, centredFans},
    // Too far out for a sample's precision in a row's bound: every sample of
    // the box goes to the exact test.
    {"FarBeyondBoundsSlivers",
     {{1e9, -2e9, 3e9}, kOddCells, {40, 52, 48}},
     [](const Grid& g) { return slivers(g, 1e-2); }},
};

class RasterMatchesReference : public ::testing::TestWithParam<std::tuple<RasterCase, int>> {};

// Whatever samples the raster skips, it keeps exactly the crossings, flags
// and order of the plain rule, column by column.
TEST_P(RasterMatchesReference, SameCrossingsBitForBit) {
    const auto& [c, axis] = GetParam();
    const FlatIndexedMesh mesh = c.make(c.grid);
    const Bounds3 bounds = c.grid.bounds();
    const std::int32_t countT = c.grid.count[static_cast<std::size_t>((axis + 1) % 3)];
    const std::int32_t countU = c.grid.count[static_cast<std::size_t>((axis + 2) % 3)];
    const ReferenceColumns want = referenceColumns(mesh, bounds, axis, c.grid.cell, countT, countU);
    std::size_t total = 0;
    for (const std::vector<ColumnCrossing>& column : want) {
        total += column.size();
    }
    ASSERT_GT(total, 20u) << "the case should cross columns";
    ColumnCrossingTable got;
    rasterizeColumns(mesh, bounds, axis, c.grid.cell, countT, countU, got);
    ASSERT_EQ(got.size(), want.size());
    expectSameColumns(got, want, 0);
    // And band by band with a budget of a few rows.
    std::size_t next = 0;
    rasterizeColumnBands(mesh, bounds, axis, c.grid.cell, countT, countU, total / 7,
                         [&](std::size_t first, const ColumnCrossingTable& band) {
                             EXPECT_EQ(first, next);
                             expectSameColumns(band, want, first);
                             next = first + band.size();
                         });
    EXPECT_EQ(next, want.size());
}

INSTANTIATE_TEST_SUITE_P(Table, RasterMatchesReference,
                         ::testing::Combine(::testing::ValuesIn(kRasterCases),
                                            ::testing::Values(0, 1, 2)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "Axis" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace vantrel
