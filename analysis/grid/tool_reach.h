#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "analysis/grid/reach_directions.h"
#include "analysis/grid/volume_grid_records.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

// The voxel grid as tool reach sees it. Cell (i, j, k) has the flat index
// i + nx (j + ny k) and its centre at ((i + sampleOffset) cellSize.x, ...),
// measured from the grid's minimum corner.
struct VoxelGridFrame {
    std::array<std::int32_t, 3> gridDim{};
    std::array<double, 3> cellSize{};  // mm
    double sampleOffset = 0.5001;
    double infinity = 0.0;  // the distance transform's INF, larger than any length in the grid
};

// Thrown by computeToolReach when its work budget runs out; the text is the
// failure reason the volume grid reports.
class ToolReachBudgetExceeded : public std::runtime_error {
public:
    ToolReachBudgetExceeded() : std::runtime_error("tool reach work budget exceeded") {}
};

// Work units of one computeToolReach call: one per target and direction, one
// per height-map cell and disc row of four disc passes over each map, one per
// height laid out and one per march step. The largest legal grids at the
// run's options (8.4M cells, a 4 mm tool, 518 directions) need at most about
// 7.1e9: a hollow 512 x 512 x 32 panel and a hollow 203^3 box whose drain
// hole is too narrow for the tool, so that every target meets every
// direction (bench/tool_reach.cpp). The budget leaves three times that.
inline constexpr double kToolReachWorkBudget = 2.0e10;

// Returns the number of cells set in `unreachable` (a copy of `undercut` less
// the reached cells). Throws ToolReachBudgetExceeded when the work would pass
// the budget (checked before each direction's height map is laid out), and
// std::invalid_argument for a grid beyond 65535 cells per axis or 2^32 cells,
// which the volume grid never builds.
std::uint64_t computeToolReach(const FlatIndexedMesh& mesh, const VoxelGridFrame& frame,
                               const VolumeGridOptions& options,
                               const std::vector<std::uint8_t>& solid,
                               const std::vector<std::uint8_t>& undercut,
                               std::vector<std::uint8_t>& unreachable);
std::uint64_t computeToolReach(const FlatIndexedMesh& mesh, const VoxelGridFrame& frame,
                               const VolumeGridOptions& options,
                               const std::vector<std::uint8_t>& solid,
                               const std::vector<std::uint8_t>& undercut,
                               std::vector<std::uint8_t>& unreachable, double workBudget);

}  // namespace vantrel
