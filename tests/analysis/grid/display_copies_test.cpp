/*
 * Checks the display copies built from a volume grid. makeGridUndercut turns a hand-made two-cell
 * grid with a one-quad undercut boundary into a DirectionalVolumes record: it copies the grid's
 * counts and occupancy and maps the boundary corners through the grid's transform. When cells are
 * too small for float output, it drops the mesh and sets a flag. buildDisplayVolumeMesh rejects
 * bad requests, and flatToIndexedMesh groups a flat index list into faces.
 */
#include "analysis/grid/display_copies.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vantrel {
namespace {

// A 2 x 1 x 1 cell grid whose undercut boundary is one quad of two triangles.
VolumeGridResult quadGrid(double cell, const Transform3x4& transform) {
    VolumeGridResult grid;
    grid.gridSize = cell;
    grid.cellSize = {cell, cell, cell};
    grid.gridDim = {2, 1, 1};
    grid.origin = {1.0, 2.0, 3.0};
    grid.sampleOrigin = {1.5, 2.5, 3.5};
    grid.analysisToDisplayTransform = transform;
    grid.undercutVol = 0.25;
    // Bit 1 is cell index 1, i.e. cell (1, 0, 0) of the 2 x 1 x 1 grid, the cell that the min/max
    // bounds and the count of one also name.
    grid.undercutBits = {0b10};
    grid.undercutMin = {1, 0, 0};
    grid.undercutMax = {1, 0, 0};
    grid.undercutCount = 1;
    VoxelMesh& boundary = grid.meshes[kVoxelMeshUndercutSlot];
    // Corners (1,0,0), (2,0,0), (2,1,0) and (1,1,0) in cell units form the k = 0 face of that
    // cell; the two triangles share the diagonal from corner 0 to corner 2.
    boundary.cornerIjk = {1, 0, 0, 2, 0, 0, 2, 1, 0, 1, 1, 0};
    boundary.triangleIndices = {0, 1, 2, 0, 2, 3};
    return grid;
}

// Frame axes x -> y, y -> -x, z -> z, shifted by (10, 20, 30).
constexpr Transform3x4 kRotated{{{
    {0.0, -1.0, 0.0, 10.0},
    {1.0, 0.0, 0.0, 20.0},
    {0.0, 0.0, 1.0, 30.0},
}}};

TEST(DisplayCopies, UndercutRecordCopiesTheGridAndMapsCornersToAnalysisCoordinates) {
    const VolumeGridResult grid = quadGrid(0.5, kRotated);
    const DirectionalVolumes record = makeGridUndercut(grid);

    EXPECT_EQ(record.gridOrigin, grid.sampleOrigin);  // sample origin, not the origin
    EXPECT_EQ(record.gridDim, grid.gridDim);
    EXPECT_EQ(record.occupancy, grid.undercutBits);
    EXPECT_EQ(record.occupiedCount, 1u);
    EXPECT_EQ(record.gridFaceFrame, 1);
    EXPECT_EQ(record.undercutVol, 0.25);
    EXPECT_EQ(record.cavityVol[0], 0.0);
    // Positions start from grid.origin, not the sample origin copied into gridOrigin, add the
    // corner times the cell size, then pass through the transform.
    ASSERT_EQ(record.volumeMeshPositions.size(), 4u);
    // Corner (2, 1, 0) sits at frame (2, 2.5, 3) and maps to (10 - 2.5, 20 + 2, 33).
    const Vec3 p = record.volumeMeshPositions[2];
    EXPECT_DOUBLE_EQ(p.x, 7.5);
    EXPECT_DOUBLE_EQ(p.y, 22.0);
    EXPECT_DOUBLE_EQ(p.z, 33.0);
    EXPECT_EQ(record.volumeMeshIndices, grid.meshes[kVoxelMeshUndercutSlot].triangleIndices);
    EXPECT_EQ(record.displayPrecisionBudgetExceeded, 0);
}

TEST(DisplayCopies, CellsBelowSixteenFloatUlpsDropThePositions) {
    // 1e-4 mm cells at coordinates near 1e4 mm: sixteen float32 ulps there are
    // about 1.9e-2 mm.
    Transform3x4 far = kIdentityTransform3x4;
    far.m[0][3] = 1e4;
    // A cell of 1e-4 mm is far under that limit, so positions and indices are both left empty and
    // the flag is 1.
    const DirectionalVolumes record = makeGridUndercut(quadGrid(1e-4, far));
    EXPECT_TRUE(record.volumeMeshPositions.empty());
    EXPECT_TRUE(record.volumeMeshIndices.empty());
    EXPECT_EQ(record.displayPrecisionBudgetExceeded, 1);
}

TEST(DisplayCopies, EmptyUndercutGivesAnEmptyVolumeMesh) {
    const DirectionalVolumes record = makeGridUndercut(VolumeGridResult{});
    EXPECT_EQ(record.undercutVol, 0.0);
    EXPECT_TRUE(record.volumeMeshPositions.empty());
    EXPECT_TRUE(record.volumeMeshIndices.empty());
    EXPECT_EQ(record.gridFaceFrame, 1);
    EXPECT_EQ(record.displayPrecisionBudgetExceeded, 0);
}

TEST(DisplayCopies, MalformedRequestsThrow) {
    VolumeGridResult grid = quadGrid(0.5, kRotated);
    DirectionalVolumes record;
    // Slot 8 lies beyond the grid's mesh slots, so the call raises std::out_of_range.
    EXPECT_THROW(buildDisplayVolumeMesh(grid, 8, record), std::out_of_range);
    // Ten values are three corners and one stray coordinate, which is refused with a
    // runtime_error.
    grid.meshes[kVoxelMeshToolUnreachableSlot].cornerIjk.assign(10, 0);
    try {
        buildDisplayVolumeMesh(grid, kVoxelMeshToolUnreachableSlot, record);
        FAIL() << "a corner list of 10 values was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "volume boundary corners must be ijk triplets");
    }
}

TEST(DisplayCopies, FlatMeshBecomesFacesInOrder) {
    FlatIndexedMesh flat;
    flat.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    flat.indices = {0, 2, 1, 0, 1, 3};
    // Indices are taken three at a time in order; the vertex list is carried over unchanged.
    const IndexedMesh mesh = flatToIndexedMesh(flat);
    EXPECT_EQ(mesh.vertices.size(), 4u);
    ASSERT_EQ(mesh.faces.size(), 2u);
    EXPECT_EQ(mesh.faces[0], (Face{0, 2, 1}));
    EXPECT_EQ(mesh.faces[1], (Face{0, 1, 3}));
}

}  // namespace
}  // namespace vantrel
