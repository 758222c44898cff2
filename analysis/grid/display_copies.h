#pragma once

#include <cstddef>

#include "analysis/grid/volume_grid_records.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

// The adopted grid's undercut in the record form of the directional-volumes
// stage, with the undercut boundary mesh in analysis coordinates, so that the
// undercut artifacts can be written from either source.
DirectionalVolumes makeGridUndercut(const VolumeGridResult& grid);

// Appends the display positions of voxel mesh `slot` and, when they keep
// sixteen float32 ulps per cell edge, its triangle indices; otherwise drops
// every position and flags `displayPrecisionBudgetExceeded`. Throws
// std::out_of_range for a slot above 7 and std::runtime_error for a corner
// list that is not made of ijk triplets.
void buildDisplayVolumeMesh(const VolumeGridResult& grid, std::size_t slot,
                            DirectionalVolumes& record);

// The face-frame mesh the grid was computed on, as an indexed mesh.
IndexedMesh flatToIndexedMesh(const FlatIndexedMesh& flat);

}  // namespace vantrel
