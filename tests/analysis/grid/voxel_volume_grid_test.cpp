/*
 * Checks that computeVolumeGrid, adoptVolumeGrid and planVolumeGridLayout compute volumes, sizes
 * and messages for small test parts, and that adoptVolumeGrid refuses an open mesh. Each fixture
 * is flattened and bounded by its own vertices in computeOk. Volumes come out in cubic millimetres
 * divided by 1000, so a 10 mm cube on a 1 mm grid has 1000 cells and a solid volume of 1.0.
 * Undercut cells come packed 64 to a word, and undercutCells unpacks them. componentSizes then
 * splits them into 6-connected pieces. The table suites vary one input at a time: the part for
 * GridFixtures, the extent for AutomaticCellSize and a mutation of a valid cube for GridFailures.
 */
#include "analysis/grid/voxel_volume_grid.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "analysis/grid/volume_grid_adoption.h"
#include "tests/analysis/grid/grid_test_meshes.h"

namespace vantrel {
namespace voxel_volume_grid_test {

using test::boundsOf;
using test::cube;
using test::toFlat;

// Direction slots +z and -z of the six (+x, -x, +y, -y, +z, -z).
constexpr std::size_t Pz = 4, Nz = 5;

// Uses the flattened mesh's own bounding box. Success and an empty message are checked with EXPECT
// rather than ASSERT, so the result is returned even on failure and the caller's expectations
// still run against it.
VolumeGridResult computeOk(const IndexedMesh& mesh, const VolumeGridOptions& options) {
    const FlatIndexedMesh flat = toFlat(mesh);
    VolumeGridResult result;
    const AnalysisResult r = computeVolumeGrid(flat, boundsOf(flat), options, result);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "");
    return result;
}

// Setting cellSize fixes the grid spacing, so planVolumeGridLayout does not choose a size. The
// snap flag is stored as the integer 1 or 0.
VolumeGridOptions explicitCell(double cellSize, bool snap = true) {
    VolumeGridOptions o;
    o.cellSize = cellSize;
    o.snapHeightMapToGrid = snap ? 1 : 0;
    return o;
}

// Bits of the packed undercut mask, one byte per cell.
std::vector<std::uint8_t> undercutCells(const VolumeGridResult& r) {
    // The product is taken in size_t so that large grids do not overflow int32 arithmetic.
    const std::size_t cells = static_cast<std::size_t>(r.gridDim[0]) *
                              static_cast<std::size_t>(r.gridDim[1]) *
                              static_cast<std::size_t>(r.gridDim[2]);
    std::vector<std::uint8_t> out(cells, 0);
    // Cell n sits in word n / 64 at bit n % 64, so cell 130 reads bit 2 of word 2. The size check
    // leaves every cell 0 when undercutBits is empty, as it is when nothing is undercut.
    for (std::size_t n = 0; n < cells && n / 64 < r.undercutBits.size(); ++n) {
        out[n] = (r.undercutBits[n / 64] >> (n % 64)) & 1u;
    }
    return out;
}

// Sizes of the 6-connected components of a cell set.
std::vector<std::size_t> componentSizes(const std::vector<std::uint8_t>& cells,
                                        const std::array<std::int32_t, 3>& dim) {
    // The values are signed, so a neighbour one step below index 0 becomes -1 and fails the bounds
    // test. It does not wrap around.
    const long nx = dim[0], ny = dim[1], nz = dim[2];
    std::vector<std::uint8_t> seen(cells.size(), 0);
    std::vector<std::size_t> sizes;
    // Each set cell not yet reached starts a breadth-first search. The queue is never popped, so
    // its final length is the size of the component.
    for (std::size_t start = 0; start < cells.size(); ++start) {
        if (cells[start] == 0 || seen[start] != 0) {
            continue;
        }
        std::vector<long> queue{static_cast<long>(start)};
        seen[start] = 1;
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const long c = queue[head];
            // Flat indices run x fastest, so c = i + nx * (j + ny * k). With nx = ny = 10, c = 123
            // decodes to i = 3, j = 2, k = 1.
            const long i = c % nx, j = (c / nx) % ny, k = c / (nx * ny);
            const long next[6][3] = {{i + 1, j, k}, {i - 1, j, k}, {i, j + 1, k},
                                     {i, j - 1, k}, {i, j, k + 1}, {i, j, k - 1}};
            for (const auto& q : next) {
                // Bounds are tested on i, j and k rather than on the flat index. Otherwise a step
                // past the end of a row would land on the start of the next row.
                if (q[0] < 0 || q[1] < 0 || q[2] < 0 || q[0] >= nx || q[1] >= ny || q[2] >= nz) {
                    continue;
                }
                const auto n = static_cast<std::size_t>(q[0] + nx * (q[1] + ny * q[2]));
                if (cells[n] != 0 && seen[n] == 0) {
                    seen[n] = 1;
                    queue.push_back(static_cast<long>(n));
                }
            }
        }
        // Sizes are listed in order of each component's lowest flat index.
        sizes.push_back(queue.size());
    }
    return sizes;
}

// Cavity, support and process use the six direction slots (+x, -x, +y, -y, +z, -z). Penetrate uses
// the three axes. Fields left unset are expected to be zero.
struct Volumes {
    double solid = 0;
    double empty = 0;
    std::array<double, 6> cavity{};
    std::array<double, 6> support{};
    std::array<double, 6> process{};
    std::array<double, 3> penetrate{};
    double undercut = 0;
    double unreachable = 0;
};

// A fresh mesh is built from the factory for each test. The snap flag goes to explicitCell.
struct FixtureCase {
    const char* name;
    std::function<IndexedMesh()> mesh;
    bool snap;
    Volumes expected;
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const FixtureCase& c, std::ostream* os) {
    *os << c.name;
}

class GridFixtures : public ::testing::TestWithParam<FixtureCase> {};

// Integer-aligned parts on a 1 mm grid, so every volume is a count of cells or
// whole columns.
TEST_P(GridFixtures, Volumes) {
    const FixtureCase& c = GetParam();
    const VolumeGridResult r = computeOk(c.mesh(), explicitCell(1.0, c.snap));
    const Volumes& e = c.expected;
    constexpr double tol = 1e-9;
    // Every fixture is a 10 mm cube, so a 1 mm cell gives 10 cells per axis.
    EXPECT_EQ(r.gridDim, (std::array<std::int32_t, 3>{10, 10, 10}));
    EXPECT_NEAR(r.solidVol, e.solid, tol);
    EXPECT_NEAR(r.voidVol, e.empty, tol);
    for (std::size_t d = 0; d < 6; ++d) {
        EXPECT_NEAR(r.cavityVol[d], e.cavity[d], tol) << "cavity " << d;
        EXPECT_NEAR(r.supportVol[d], e.support[d], tol) << "support " << d;
        EXPECT_NEAR(r.processVol[d], e.process[d], tol) << "process " << d;
    }
    for (std::size_t a = 0; a < 3; ++a) {
        EXPECT_NEAR(r.penetrateVol[a], e.penetrate[a], tol) << "penetrate " << a;
    }
    EXPECT_NEAR(r.undercutVol, e.undercut, tol);
    EXPECT_NEAR(r.toolUnreachableVol, e.unreachable, tol);
    // Each 1 mm cell adds 0.001, so the count is the volume times 1000. lround absorbs the
    // rounding error, since 0.064 * 1000 may not be exactly 64.
    EXPECT_EQ(r.undercutCount, static_cast<std::uint32_t>(std::lround(e.undercut * 1000)));
    EXPECT_EQ(r.processDirectionCount, 2);
    EXPECT_EQ(r.openLineCount, 0u);
    // With no undercut, the packed mask stays empty and both corner bounds keep the -1 sentinel.
    if (e.undercut == 0) {
        EXPECT_TRUE(r.undercutBits.empty());
        EXPECT_EQ(r.undercutMin, (std::array<std::int32_t, 3>{-1, -1, -1}));
        EXPECT_EQ(r.undercutMax, (std::array<std::int32_t, 3>{-1, -1, -1}));
    }
}

// All 1000 cells are solid and every other volume is zero.
Volumes solidBox() {
    Volumes v;
    v.solid = 1.0;
    return v;
}

// The pocket covers 4 x 4 x 5 = 80 cells, which is 0.08. It opens only one way, so cavity and
// process land in the Nz slot.
Volumes blindHole() {
    Volumes v;
    v.solid = 0.92;
    v.empty = 0.08;
    v.cavity[Nz] = 0.08;
    v.process[Nz] = 0.08;
    // x and y columns through the pocket leave 4 mm of it behind their solid.
    v.support = {0.08, 0.08, 0.08, 0.08, 0.0, 0.08};
    return v;
}

// The hole covers 4 x 4 x 10 = 160 cells and opens both ways along z, so it counts as penetration
// on axis 2 and not as a cavity.
Volumes throughHole() {
    Volumes v;
    v.solid = 0.84;
    v.empty = 0.16;
    v.penetrate[2] = 0.16;
    // Pz and Nz score alike; the higher direction labels first.
    v.process[Nz] = 0.16;
    v.support = {0.16, 0.16, 0.16, 0.16, 0.0, 0.0};
    return v;
}

// voidSize and core are edge lengths in cells. For example, hollow(6, 4, 0.064) gives empty = 216
// / 1000 = 0.216, solid = 0.784 and undercut = 64 / 1000 = 0.064. Support in all six directions
// equals the whole void.
Volumes hollow(double voidSize, double core, double unreachable) {
    Volumes v;
    const double empty = voidSize * voidSize * voidSize / 1000;
    v.solid = 1.0 - empty;
    v.empty = empty;
    v.support.fill(empty);
    v.undercut = core * core * core / 1000;
    v.unreachable = unreachable;
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Parts, GridFixtures,
    ::testing::Values(
        FixtureCase{"SolidBox", [] { return cube(10); }, true, solidBox()},
        FixtureCase{"BlindHoleFromTop", [] { return test::pocketedCube(5); }, true, blindHole()},
        FixtureCase{"ThroughHoleAlongZ", [] { return test::pocketedCube(10); }, true,
                    throughHole()},
        // The void's first cell layer touches the solid; its 4-cell core is
        // undercut and, sealed in, unreachable.
        FixtureCase{"HollowVoid6", [] { return test::hollowCube(6); }, true, hollow(6, 4, 0.064)},
        // A 2-cell core has no cell whose 26 neighbours are all unreachable:
        // removed as thin with snapping, kept without.
        FixtureCase{"HollowVoid4Snap", [] { return test::hollowCube(4); }, true, hollow(4, 2, 0.0)},
        FixtureCase{"HollowVoid4NoSnap", [] { return test::hollowCube(4); }, false,
                    hollow(4, 2, 0.008)},
        // A second shell wound like the first lies inside the outer interval of
        // every column: no void, no support.
        FixtureCase{"InnerShellWoundOutward", [] { return test::hollowCube(6, false); }, true,
                    solidBox()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VolumeGrid, HollowBoxCoreIndependentOfMeanCellRounding) {
    // At 21 cells per axis the mean cell size squared falls just below the
    // squared cell size, the distance of the void's first layer.
    const double cs = 10.0 / 21.0;
    // The sum is written in this order to reproduce the rounding of a mean taken over the three
    // cell sizes. With cs = 10 / 21, the assertion confirms that the square of that mean is
    // smaller.
    const double mean = (cs + (cs + cs)) / 3.0;
    ASSERT_LT(mean * mean, cs * cs);

    const VolumeGridResult r = computeOk(test::hollowCube(6), explicitCell(cs));
    ASSERT_EQ(r.gridDim, (std::array<std::int32_t, 3>{21, 21, 21}));
    // A cell is in the void when its centre lies strictly between 2 and 8 mm. The 0.5001 offset
    // keeps a centre from falling exactly on a boundary. For example, i = 4 gives 2.14 (in) and i
    // = 3 gives 1.67 (out), so cells 4 to 16 make up the 13 void cells.
    const auto inVoid = [&](int i) {
        const double centre = (i + 0.5001) * r.cellSize[0];
        return centre > 2 && centre < 8;
    };
    // A core cell has void cells on both sides along the axis, so cells 5 to 15 make 11 per axis.
    // The undercut is expected to be the cube of that count, with matching corner bounds.
    const auto core = [&](int i) { return inVoid(i) && inVoid(i - 1) && inVoid(i + 1); };
    int voidCells = 0, coreCells = 0, coreMin = 21, coreMax = -1;
    for (int i = 0; i < 21; ++i) {
        voidCells += inVoid(i) ? 1 : 0;
        if (core(i)) {
            ++coreCells;
            coreMin = std::min(coreMin, i);
            coreMax = std::max(coreMax, i);
        }
    }
    ASSERT_EQ(voidCells, 13);
    EXPECT_EQ(r.undercutCount, static_cast<std::uint32_t>(coreCells * coreCells * coreCells));
    EXPECT_EQ(r.undercutMin, (std::array<std::int32_t, 3>{coreMin, coreMin, coreMin}));
    EXPECT_EQ(r.undercutMax, (std::array<std::int32_t, 3>{coreMax, coreMax, coreMax}));
    // cellSize is the extent divided by 21, so the cell volume is taken from the result rather
    // than from cs.
    const double cellVolume = r.cellSize[0] * r.cellSize[1] * r.cellSize[2] / 1000;
    EXPECT_NEAR(r.undercutVol, cellVolume * coreCells * coreCells * coreCells, 1e-12);
    EXPECT_NEAR(r.toolUnreachableVol, r.undercutVol, 1e-12);
}

TEST(VolumeGrid, TSlotChamberIsUndercutAndUnreachableThroughNarrowNeck) {
    // 80 x 40 x 40 cells of 0.5 mm span 40 x 20 x 20 mm.
    const VolumeGridResult r = computeOk(test::tSlotBlock(2), explicitCell(0.5));
    ASSERT_EQ(r.gridDim, (std::array<std::int32_t, 3>{80, 40, 40}));
    // Beside the neck's column, 21 x 22 x 18 half-millimetre cells per side lie
    // more than a cell from the solid.
    EXPECT_NEAR(r.undercutVol, 2.079, 1e-9);
    // Each side holds 21 * 22 * 18 = 8316 cells. At 0.125 mm^3 per cell, the two sides give 2 *
    // 1.0395 = 2.079, and the chambers form two separate components.
    const std::vector<std::size_t> parts = componentSizes(undercutCells(r), r.gridDim);
    EXPECT_EQ(parts, (std::vector<std::size_t>{8316, 8316}));
    EXPECT_NEAR(r.toolUnreachableVol, r.undercutVol, 1e-9);
    EXPECT_NEAR(r.processVol[Nz], (2.0 * 12 * 6 + 2.0 * 12 * 10) / 1000, 1e-9);
}

TEST(VolumeGrid, TSlotChamberPartlyReachableThroughWideNeck) {
    const VolumeGridResult r = computeOk(test::tSlotBlock(12), explicitCell(0.5));
    // The wide neck leaves 11 x 22 x 18 cells per side undercut. Each cell is 0.5^3 = 0.125 mm^3.
    EXPECT_NEAR(r.undercutVol, 2 * 11 * 22 * 18 * 0.125 / 1000, 1e-9);
    EXPECT_GE(r.toolUnreachableVol, 0.0);
    // Some of the undercut is reachable, so the unreachable volume must be strictly smaller than
    // the undercut.
    EXPECT_LT(r.toolUnreachableVol, r.undercutVol);
}

TEST(VolumeGrid, OpenMeshCountsOddColumnsAndIsRefusedWhenCallerSaysOpen) {
    IndexedMesh open = cube(10);
    // Drop the top face (the second quad of the box).
    open.faces.erase(open.faces.begin() + 2, open.faces.begin() + 4);
    const VolumeGridResult r = computeOk(open, explicitCell(1.0));
    // Every z column meets the bottom only; x and y columns meet both sides.
    EXPECT_EQ(r.openLineCount, 100u);

    const FlatIndexedMesh flat = toFlat(open);
    VolumeGridAdoption adoption;
    // Both flags start true, so the test shows that refusal clears them.
    adoption.available = adoption.adopted = true;
    // The false argument reports the mesh as not closed.
    const AnalysisResult refused = adoptVolumeGrid(flat, boundsOf(flat), kIdentityTransform3x4,
                                                   false, explicitCell(1.0), adoption);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, "closed valid mesh required for volume-grid adoption");
    EXPECT_EQ(adoption.reason, refused.message);
    EXPECT_FALSE(adoption.available);
    EXPECT_FALSE(adoption.adopted);
}

TEST(VolumeGrid, VolumesNeverReportedBelowZero) {
    // The bottom face lies 1e-7 mm below the box handed in (within the
    // accepted slack): its crossings sit at a negative depth.
    IndexedMesh m = cube(10);
    for (Vec3& v : m.vertices) {
        // An exact comparison works because cube vertices sit on whole millimetres.
        if (v.z == 0) {
            v.z = -1e-7;
        }
    }
    const FlatIndexedMesh flat = toFlat(m);
    Bounds3 b = boundsOf(flat);
    // Raises the lower z bound to 0, so the bottom face now lies below the box passed in.
    b.min.z = 0;
    VolumeGridResult r;
    ASSERT_TRUE(computeVolumeGrid(flat, b, explicitCell(1.0), r).ok);
    // The crossings below the box must not yield a cavity in +z, not even a tiny one.
    EXPECT_EQ(r.cavityVol[Pz], 0.0);
    for (const double v : r.cavityVol) {
        EXPECT_GE(v, 0.0);
    }
    for (const double v : r.supportVol) {
        EXPECT_GE(v, 0.0);
    }
}

TEST(VolumeGrid, RequestedMeshesOnly) {
    VolumeGridOptions all = explicitCell(1.0);
    all.emitAllMeshes = 1;
    const VolumeGridResult blind = computeOk(test::pocketedCube(5), all);
    // With emitAllMeshes set, each slot gets a mesh only where cells carry its label.
    for (std::size_t slot = 0; slot < kVoxelMeshCount; ++slot) {
        // Only the pocket, labelled by Nz, has cells.
        EXPECT_EQ(blind.meshes[slot].triangleIndices.empty(), slot != Nz) << slot;
    }
    // The pocket's 4 x 4 x 5 cells less the 2 x 2 x 3 with all six neighbours in it.
    EXPECT_EQ(blind.meshes[Nz].shellCells.size(), 3u * (80 - 12));

    VolumeGridOptions shell = explicitCell(1.0);
    shell.emitToolUnreachableShell = 1;
    shell.emitUndercutMesh = 1;
    const VolumeGridResult hollow = computeOk(test::hollowCube(6), shell);
    // A 4-cell cube: six 4 x 4 faces, each one rectangle.
    EXPECT_EQ(hollow.meshes[kVoxelMeshUndercutSlot].triangleIndices.size(), 6u * 2 * 3);
    EXPECT_EQ(hollow.meshes[kVoxelMeshUndercutSlot].cornerIjk.size(), 8u * 3);
    EXPECT_FALSE(hollow.undercutBoundaryOversized);
    const VoxelMesh& unreachable = hollow.meshes[kVoxelMeshToolUnreachableSlot];
    EXPECT_TRUE(unreachable.cornerIjk.empty());
    // A 4^3 block has 64 cells, less the 2^3 = 8 interior cells, leaving 56 shell cells at three
    // entries each. No corners are emitted for this slot.
    EXPECT_EQ(unreachable.shellCells.size(), 3u * (64 - 8));
    for (std::size_t slot = 0; slot < 6; ++slot) {
        // emitAllMeshes is not set, so the six direction slots stay empty.
        EXPECT_TRUE(hollow.meshes[slot].shellCells.empty());
    }

    // Without emit flags, no mesh data is produced for any slot.
    const VolumeGridResult none = computeOk(test::hollowCube(6), explicitCell(1.0));
    for (const VoxelMesh& m : none.meshes) {
        EXPECT_TRUE(m.shellCells.empty() && m.cornerIjk.empty());
    }
    EXPECT_EQ(none.ms.mesh, 0.0);
}

struct SizeCase {
    const char* name;
    std::array<double, 3> extent;
    double gridSize;
    std::array<std::int32_t, 3> gridDim;
};

class AutomaticCellSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(AutomaticCellSize, Layout) {
    const SizeCase& c = GetParam();
    // Default options carry no explicit cell size, so the size is chosen automatically.
    const VolumeGridLayout layout = planVolumeGridLayout(c.extent, VolumeGridOptions{});
    ASSERT_TRUE(layout.ok) << layout.message;
    EXPECT_DOUBLE_EQ(layout.gridSize, c.gridSize);
    EXPECT_EQ(layout.gridDim, c.gridDim);
    for (std::size_t a = 0; a < 3; ++a) {
        // The per-axis cell size is the extent divided by the count. It can differ from gridSize;
        // for example, 10 / 63 = 0.1587 against 0.16.
        EXPECT_DOUBLE_EQ(layout.cellSize[a], c.extent[a] / c.gridDim[a]);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AutomaticCellSize,
                         ::testing::Values(
                             // cbrt(30) / 10 - 0.15 = 0.1607; 10 / 0.16 = 62.5 rounds up.
                             SizeCase{"Cube10", {10, 10, 10}, 0.16, {63, 63, 63}},
                             SizeCase{"Cube100", {100, 100, 100}, 0.52, {192, 192, 192}},
                             // The formula's 0.58 (0.56) gives 205^3 (204^3) cells, above the
                             // limit; the smallest hundredth that fits is taken.
                             SizeCase{"Cube119", {119, 119, 119}, 0.59, {202, 202, 202}},
                             SizeCase{"Cube114", {114, 114, 114}, 0.57, {200, 200, 200}},
                             SizeCase{"Cube118Fits", {118, 118, 118}, 0.58, {203, 203, 203}},
                             // 600 / 512 cells per axis beats the formula's 0.82.
                             SizeCase{"LongBar", {600, 10, 10}, 1.18, {508, 8, 8}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VolumeGrid, LargeCubeFitsWithRaisedAutomaticSize) {
    // Checks that the raised automatic size carries through the full computation: 119^3 / 1000 of
    // solid and no void.
    const VolumeGridResult r = computeOk(cube(119), VolumeGridOptions{});
    EXPECT_DOUBLE_EQ(r.gridSize, 0.59);
    EXPECT_NEAR(r.solidVol, 119.0 * 119 * 119 / 1000, 1e-6);
    EXPECT_EQ(r.voidVol, 0.0);
}

struct FailureCase {
    const char* name;
    // Mutates the inputs of a valid 10 mm cube with default options before the call. Each case
    // then expects exactly the message shown.
    std::function<void(FlatIndexedMesh&, Bounds3&, VolumeGridOptions&)> change;
    const char* message;
};

class GridFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(GridFailures, Message) {
    FlatIndexedMesh mesh = toFlat(cube(10));
    Bounds3 bounds = boundsOf(mesh);
    VolumeGridOptions options;
    GetParam().change(mesh, bounds, options);
    VolumeGridResult r;
    const AnalysisResult result = computeVolumeGrid(mesh, bounds, options, r);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, GetParam().message);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Table, GridFailures,
    ::testing::Values(FailureCase{"NoIndices", [](auto& m, auto&, auto&) { m.indices.clear(); },
                                  "mesh is empty"},
                      FailureCase{"NoTool", [](auto&, auto&, auto& o) { o.toolDiameter = 0; },
                                  "volume grid options exceed supported limits"},
                      FailureCase{"NaNBound", [](auto&, auto& b, auto&) { b.max.y = kNaN; },
                                  "non-finite bounding box"},
                      FailureCase{"ExtentOverflows",
                                  [](auto&, auto& b, auto&) {
                                      // Both bounds are finite, but max - min = 3e308 overflows to
                                      // infinity, so this case fails as non-finite.
                                      b.min.x = -1.5e308;
                                      b.max.x = 1.5e308;
                                  },
                                  "non-finite bounding box"},
                      FailureCase{"FlatBox", [](auto&, auto& b, auto&) { b.max.z = b.min.z; },
                                  "degenerate bounding box"},
                      FailureCase{"SizeOverflows",
                                  [](auto&, auto& b, auto&) {
                                      // The extent is finite, and this case expects the message
                                      // "grid size collapsed to zero".
                                      b.min = {0, 0, 0};
                                      b.max = {1e308, 1e308, 1e308};
                                  },
                                  "grid size collapsed to zero"},
                      // An explicit size is never raised to fit.
                      FailureCase{"ExplicitSizeTooFine",
                                  [](auto&, auto& b, auto& o) {
                                      b.max = {119, 119, 119};
                                      // 119 / 0.58 = 205 cells per axis. An automatic size would
                                      // be raised to fit, but this explicit one is refused.
                                      o.cellSize = 0.58;
                                  },
                                  "volume grid cell count exceeds limit"},
                      // Even a single cell would need a padding beyond 512 cells.
                      FailureCase{"ToolDwarfsPart",
                                  [](auto&, auto& b, auto& o) {
                                      b.max = {1, 1, 1};
                                      // A toolDiameter of 1000 on a 1 mm part.
                                      o.toolDiameter = 1000;
                                  },
                                  "volume grid estimated memory exceeds limit"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace voxel_volume_grid_test
}  // namespace vantrel
