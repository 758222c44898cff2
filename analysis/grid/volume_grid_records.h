#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "meshcore/mesh_types.h"

namespace vantrel {

// A mesh in the manufacturing face frame: three indices per face.
struct FlatIndexedMesh {
    std::vector<Vec3> vertices;
    std::vector<std::uint64_t> indices;
};

struct Bounds3 {
    Vec3 min;
    Vec3 max;
};

// Maps frame coordinates (u, v, w) to analysis coordinates: row r gives
// m[r][0] u + m[r][1] v + m[r][2] w + m[r][3]. The columns of the 3x3 part are
// the frame axes. All zero by default; holders that start from the identity
// use kIdentityTransform3x4.
struct Transform3x4 {
    std::array<std::array<double, 4>, 3> m{};
};

inline constexpr Transform3x4 kIdentityTransform3x4{{{
    {1.0, 0.0, 0.0, 0.0},
    {0.0, 1.0, 0.0, 0.0},
    {0.0, 0.0, 1.0, 0.0},
}}};

// Slots of VolumeGridResult::meshes: 0..5 the process directions, then these.
inline constexpr std::size_t kVoxelMeshUndercutSlot = 6;
inline constexpr std::size_t kVoxelMeshToolUnreachableSlot = 7;
inline constexpr std::size_t kVoxelMeshCount = 8;

// Options of one grid computation. The defaults are the values the analysis
// run passes, with every emit switch off (the run turns some on per tool kind).
struct VolumeGridOptions {
    double cellSize = 0.0;  // mm; 0 chooses it automatically
    double toolDiameter = 4.0;
    std::uint32_t fibonacciDirections = 128;
    std::uint32_t extraFibonacciDirections = 256;
    std::uint8_t snapHeightMapToGrid = 1;
    std::uint32_t maxCellsPerAxis = 512;
    double undercutDepthFactor = 1.0;
    std::uint8_t emitAllMeshes = 0;
    std::uint8_t emitToolUnreachableShell = 0;
    std::uint8_t emitToolUnreachableMesh = 0;
    std::uint8_t emitUndercutMesh = 0;
};

struct VoxelMesh {
    std::vector<std::int32_t> cornerIjk;         // i, j, k triplets of grid corners
    std::vector<std::uint32_t> triangleIndices;  // three per triangle, into the corners
    std::vector<std::int32_t> shellCells;        // i, j, k triplets of boundary cells
};

// Phase times of one grid computation, in ms.
struct VolumeGridTimings {
    double rasterize = 0.0;
    double solidGrid = 0.0;
    double process = 0.0;
    double undercut = 0.0;
    double toolReach = 0.0;
    double mesh = 0.0;
};

// Volumes in cm^3, lengths in mm. Per-direction arrays are indexed Px, Nx, Py,
// Ny, Pz, Nz (d = 2a for the positive direction of axis a, 2a + 1 the negative).
struct VolumeGridResult {
    double gridSize = 0.0;
    std::array<double, 3> cellSize{};
    std::array<std::int32_t, 3> gridDim{};
    std::array<double, 3> origin{};
    std::array<double, 3> sampleOrigin{};
    Transform3x4 analysisToDisplayTransform = kIdentityTransform3x4;
    std::array<double, 6> cavityVol{};
    std::array<double, 6> supportVol{};
    std::array<double, 6> processVol{};
    std::array<double, 3> penetrateVol{};
    double undercutVol = 0.0;
    std::vector<std::uint64_t> undercutBits;  // bit n % 64 of word n / 64 for cell n
    std::array<std::int32_t, 3> undercutMin{-1, -1, -1};
    std::array<std::int32_t, 3> undercutMax{-1, -1, -1};
    std::uint32_t undercutCount = 0;
    double toolUnreachableVol = 0.0;
    std::int32_t processDirectionCount = 2;
    VolumeGridTimings ms;
    double voidVol = 0.0;
    double solidVol = 0.0;
    std::uint64_t openLineCount = 0;
    bool undercutBoundaryOversized = false;
    std::array<VoxelMesh, kVoxelMeshCount> meshes;
};

// The outcome of one adoption; `available` and `adopted` are set together.
struct VolumeGridAdoption {
    bool available = false;
    bool adopted = false;
    std::string reason;
    VolumeGridResult grid;
};

// Volumes in cm^3, lengths in mm; directions 0..5 are the frame's +X, -X, +Y,
// -Y, +Z, -Z.
struct DirectionalVolumes {
    double gridSize = 0.0;
    std::array<std::int32_t, 3> gridDim{};
    std::array<double, 3> gridOrigin{};
    std::array<double, 3> gridCellSize{};
    Transform3x4 gridToDisplayTransform = kIdentityTransform3x4;
    std::array<double, 6> cavityVol{};
    std::array<double, 6> supportVol{};
    std::array<double, 3> penetrateVol{};
    std::array<double, 6> processVol{};
    double undercutVol = 0.0;
    std::int32_t processDirectionCount = 2;
    std::vector<float> exportedCellPositions;      // x, y, z per exported cell
    std::vector<std::uint8_t> exportedCellLabels;  // 1..6 direction + 1, 7 undercut
    std::uint32_t voxelTotal = 0;
    std::uint32_t voxelStride = 1;
    std::vector<std::uint64_t> occupancy;  // undercut cells
    std::array<std::int32_t, 3> occupiedMin{-1, -1, -1};
    std::array<std::int32_t, 3> occupiedMax{-1, -1, -1};
    std::uint32_t occupiedCount = 0;
    std::uint8_t gridFaceFrame = 0;
    std::uint8_t boundaryOversized = 0;
    std::uint8_t displayPrecisionBudgetExceeded = 0;
    std::vector<Vec3> volumeMeshPositions;
    std::vector<std::uint32_t> volumeMeshIndices;
    std::array<std::vector<std::uint8_t>, 6> visibleFaces;  // per direction, one per face
};

}  // namespace vantrel
