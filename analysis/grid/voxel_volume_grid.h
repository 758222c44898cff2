#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "analysis/grid/volume_grid_records.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

inline constexpr std::uint64_t kVolumeGridMaxCells = 8388608;
inline constexpr std::int64_t kVolumeGridMaxPad = 512;
// cells x 38 + padded cells x 9 must stay below this many bytes.
inline constexpr std::uint64_t kVolumeGridMemoryLimit = 536870913;

// Whether every option lies within the limits the grid supports.
bool volumeGridOptionsWithinLimits(const VolumeGridOptions& options);

// The grid laid over a box: nominal and per-axis cell size, cells per axis and
// the padding the distance transform needs around them.
struct VolumeGridLayout {
    bool ok = false;
    std::string message;
    double gridSize = 0.0;
    std::array<std::int32_t, 3> gridDim{};
    std::array<double, 3> cellSize{};
    double meanCell = 0.0;
    std::int64_t pad = 0;
};

// Chooses the cell size for a box of the given extents (each finite and above
// 0) and checks the cell count and the memory estimate. An automatic size that
// would break either is raised in 0.01 steps to the smallest that keeps both;
// an explicit `cellSize` is never raised past them.
VolumeGridLayout planVolumeGridLayout(const std::array<double, 3>& extent,
                                      const VolumeGridOptions& options);

// Voxel volumes, undercut, tool reach and boundary meshes of a closed mesh
// given in the face frame. `result` is reset first; on failure it keeps what
// was computed before the failing step.
AnalysisResult computeVolumeGrid(const FlatIndexedMesh& mesh, const Bounds3& bounds,
                                 const VolumeGridOptions& options, VolumeGridResult& result);

}  // namespace vantrel
