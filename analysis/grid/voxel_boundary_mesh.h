#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "analysis/grid/volume_grid_records.h"

namespace vantrel {

// Packed corner key (i << 42) | (j << 21) | k to the corner's index; lives for
// one mesh build.
using VoxelCornerMap = std::unordered_map<std::uint64_t, std::uint32_t>;

inline constexpr std::uint64_t kNoVoxelMeshByteCap = ~std::uint64_t{0};

// Appends the outer faces of the cells whose byte equals `label`, coplanar
// faces merged into rectangles, in grid-corner coordinates, and the region's
// shell cells. False when the corner and index bytes would pass `byteCap`:
// the corners and indices are then empty, the shell cells complete.
bool buildVoxelBoundaryMesh(const std::vector<std::uint8_t>& labels, std::uint8_t label,
                            const std::array<std::int32_t, 3>& gridDim, std::uint64_t byteCap,
                            VoxelMesh& mesh);

// The corner's index in `mesh.cornerIjk`, appending it on first use.
std::uint32_t cornerVertexIndex(VoxelCornerMap& cornerMap, VoxelMesh& mesh, std::int32_t i,
                                std::int32_t j, std::int32_t k);

// Appends the region's boundary cells to `mesh.shellCells` only.
void collectShellCells(const std::vector<std::uint8_t>& labels, std::uint8_t label,
                       const std::array<std::int32_t, 3>& gridDim, VoxelMesh& mesh);

}  // namespace vantrel
