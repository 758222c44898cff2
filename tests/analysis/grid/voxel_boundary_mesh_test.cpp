/*
 * Tests that the boundary mesh built for one label is a closed, outward-facing surface, and that
 * its shell cells match what the shell-only collector returns. Each label grid is built flat with
 * x varying fastest. Each mesh is then checked four ways: by its counts, by the signed volume and
 * area summed from its triangles, by whether its corners are distinct, and by how a byte cap stops
 * the build.
 */
#include "analysis/grid/voxel_boundary_mesh.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace vantrel {
namespace {

using Dim = std::array<std::int32_t, 3>;
using Cell = std::array<std::int32_t, 3>;

// Cells not listed stay 0. The index is i + nx (j + ny k), so in a 3 x 3 x 3 grid cell (1, 1, 1)
// lands at 1 + 3 (1 + 3) = 13.
std::vector<std::uint8_t> labelGrid(const Dim& dim,
                                    const std::vector<std::pair<Cell, std::uint8_t>>& set) {
    std::vector<std::uint8_t> labels(static_cast<std::size_t>(dim[0] * dim[1] * dim[2]), 0);
    for (const auto& [c, label] : set) {
        labels[static_cast<std::size_t>(c[0] + dim[0] * (c[1] + dim[1] * c[2]))] = label;
    }
    return labels;
}

struct MeshMeasure {
    double signedVolume = 0.0;  // in cells; positive when every triangle faces outward
    double area = 0.0;          // in cell faces
};

// Rectangles merged on one side meet the other sides in T-junctions, so the
// check is by the divergence theorem and the area, not by edge pairing.
MeshMeasure measure(const VoxelMesh& mesh) {
    MeshMeasure m;
    // Each corner is stored as three integers, so corner n starts at entry 3n.
    const auto corner = [&](std::uint32_t n) {
        return std::array<double, 3>{double(mesh.cornerIjk[3 * n]),
                                     double(mesh.cornerIjk[3 * n + 1]),
                                     double(mesh.cornerIjk[3 * n + 2])};
    };
    for (std::size_t t = 0; t + 2 < mesh.triangleIndices.size(); t += 3) {
        const auto a = corner(mesh.triangleIndices[t]);
        const auto b = corner(mesh.triangleIndices[t + 1]);
        const auto c = corner(mesh.triangleIndices[t + 2]);
        // Each triangle adds a · (b x c) / 6, the signed volume of its tetrahedron with the
        // origin. Summed over a closed surface this is the enclosed volume wherever the origin
        // lies, such as 1.0 for a single cell.
        m.signedVolume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                           a[2] * (b[0] * c[1] - b[1] * c[0])) /
                          6.0;
        const std::array<double, 3> u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const std::array<double, 3> v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double x = u[1] * v[2] - u[2] * v[1];
        const double y = u[2] * v[0] - u[0] * v[2];
        const double z = u[0] * v[1] - u[1] * v[0];
        // Half the cross product's length is the triangle's area, so a single cell's twelve
        // triangles sum to 6.0.
        m.area += std::sqrt(x * x + y * y + z * z) / 2.0;
    }
    return m;
}

// Collecting into a set makes the comparison ignore the order in which the shell cells were
// emitted.
std::set<Cell> shellSet(const VoxelMesh& mesh) {
    std::set<Cell> cells;
    for (std::size_t n = 0; n + 2 < mesh.shellCells.size(); n += 3) {
        cells.insert({mesh.shellCells[n], mesh.shellCells[n + 1], mesh.shellCells[n + 2]});
    }
    return cells;
}

struct RegionCase {
    const char* name;
    Dim dim;
    std::vector<std::pair<Cell, std::uint8_t>> cells;  // label 1 is the region
    // These are the expected counts of distinct corners, triangles and shell cells; the mesh
    // stores three integers for each.
    std::size_t corners;
    std::size_t triangles;
    std::size_t shellCells;
    double volume;
    double area;
};

// Builds a 5 x 5 x 5 block of label 1 with only the centre left 0, giving 124 cells. The outer
// area of 150 plus the cavity's 6 gives 156, and the cavity adds its own 8 corners and 12
// triangles.
std::vector<std::pair<Cell, std::uint8_t>> hollowBlock() {
    std::vector<std::pair<Cell, std::uint8_t>> cells;
    for (int k = 0; k < 5; ++k) {
        for (int j = 0; j < 5; ++j) {
            for (int i = 0; i < 5; ++i) {
                if (i != 2 || j != 2 || k != 2) {
                    cells.push_back({{i, j, k}, 1});
                }
            }
        }
    }
    return cells;
}

class VoxelBoundaryMeshTest : public ::testing::TestWithParam<RegionCase> {};

TEST_P(VoxelBoundaryMeshTest, OutwardMergedSurfaceAndShell) {
    const RegionCase& c = GetParam();
    const std::vector<std::uint8_t> labels = labelGrid(c.dim, c.cells);
    VoxelMesh mesh;
    // With kNoVoxelMeshByteCap the build has no byte limit, so it must succeed.
    ASSERT_TRUE(buildVoxelBoundaryMesh(labels, 1, c.dim, kNoVoxelMeshByteCap, mesh));
    EXPECT_EQ(mesh.cornerIjk.size(), 3 * c.corners);
    EXPECT_EQ(mesh.triangleIndices.size(), 3 * c.triangles);
    EXPECT_EQ(mesh.shellCells.size(), 3 * c.shellCells);
    const MeshMeasure m = measure(mesh);
    EXPECT_DOUBLE_EQ(m.signedVolume, c.volume);
    EXPECT_DOUBLE_EQ(m.area, c.area);
    // Every corner is used, each once in the list.
    std::set<std::tuple<int, int, int>> distinct;
    for (std::size_t n = 0; n + 2 < mesh.cornerIjk.size(); n += 3) {
        distinct.insert({mesh.cornerIjk[n], mesh.cornerIjk[n + 1], mesh.cornerIjk[n + 2]});
    }
    EXPECT_EQ(distinct.size(), c.corners);

    VoxelMesh shellOnly;
    // The shell-only path must leave the corners empty and give the same shell cells, in the same
    // order, as the full build.
    collectShellCells(labels, 1, c.dim, shellOnly);
    EXPECT_TRUE(shellOnly.cornerIjk.empty());
    EXPECT_EQ(shellOnly.shellCells, mesh.shellCells);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, VoxelBoundaryMeshTest,
    ::testing::Values(
        RegionCase{"oneCellFillingTheGrid", {1, 1, 1}, {{{0, 0, 0}, 1}}, 8, 12, 1, 1.0, 6.0},
        RegionCase{"oneCellAmongOthers", {3, 3, 3}, {{{1, 1, 1}, 1}}, 8, 12, 1, 1.0, 6.0},
        // The shared face disappears and the four long sides merge.
        RegionCase{
            "twoAdjacentCells", {3, 2, 2}, {{{1, 0, 1}, 1}, {{2, 0, 1}, 1}}, 8, 12, 2, 2.0, 10.0},
        // Top and bottom are L-shaped: two rectangles each, with a T-junction.
        RegionCase{"lOfThreeCells",
                   {2, 2, 1},
                   {{{0, 0, 0}, 1}, {{1, 0, 0}, 1}, {{0, 1, 0}, 1}},
                   14,
                   20,
                   3,
                   3.0,
                   14.0},
        // A neighbour with another label still bounds the region.
        RegionCase{"touchingAnotherRegion",
                   {2, 1, 1},
                   {{{0, 0, 0}, 1}, {{1, 0, 0}, 2}},
                   8,
                   12,
                   1,
                   1.0,
                   6.0},
        // The cavity's six neighbours join the outer surface cells in the shell.
        RegionCase{"hollowBlock", {5, 5, 5}, hollowBlock(), 8 + 8, 12 + 12, 98 + 6, 124.0, 156.0},
        RegionCase{"emptyRegion", {2, 2, 2}, {{{0, 0, 0}, 2}}, 0, 0, 0, 0.0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The region is a bar along x through (1, 1, 1) and a bar along y at k = 2, each three cells long,
// so the surface needs more than one rectangle.
TEST(VoxelBoundaryMesh, ByteCapStopsBeforeTheSecondRectangleButKeepsTheShell) {
    const Dim dim{4, 4, 4};
    std::vector<std::pair<Cell, std::uint8_t>> set;
    for (int i = 0; i < 3; ++i) {
        set.push_back({{i, 1, 1}, 1});
        set.push_back({{1, i, 2}, 1});
    }
    const std::vector<std::uint8_t> labels = labelGrid(dim, set);
    VoxelMesh full;
    ASSERT_TRUE(buildVoxelBoundaryMesh(labels, 1, dim, kNoVoxelMeshByteCap, full));

    VoxelMesh capped;
    // A 72-byte cap fails the build and leaves no corners or triangles, yet the shell still comes
    // out complete.
    EXPECT_FALSE(buildVoxelBoundaryMesh(labels, 1, dim, 72, capped));
    EXPECT_TRUE(capped.cornerIjk.empty());
    EXPECT_TRUE(capped.triangleIndices.empty());
    EXPECT_EQ(shellSet(capped), shellSet(full));

    // Room for the whole mesh plus one rectangle's worst case lets it through.
    const std::uint64_t fullBytes = 4 * (full.cornerIjk.size() + full.triangleIndices.size());
    VoxelMesh roomy;
    EXPECT_TRUE(buildVoxelBoundaryMesh(labels, 1, dim, fullBytes + 72, roomy));
    EXPECT_EQ(roomy.triangleIndices, full.triangleIndices);
}

TEST(VoxelBoundaryMesh, CornerIndicesAreSharedAcrossLookups) {
    VoxelCornerMap map;
    VoxelMesh mesh;
    // Indices are handed out in first-lookup order. Looking up a known corner again returns its
    // old index and appends nothing to cornerIjk.
    EXPECT_EQ(cornerVertexIndex(map, mesh, 3, 0, 512), 0u);
    EXPECT_EQ(cornerVertexIndex(map, mesh, 0, 3, 512), 1u);
    EXPECT_EQ(cornerVertexIndex(map, mesh, 3, 0, 512), 0u);
    EXPECT_EQ(mesh.cornerIjk, (std::vector<std::int32_t>{3, 0, 512, 0, 3, 512}));
}

}  // namespace
}  // namespace vantrel
