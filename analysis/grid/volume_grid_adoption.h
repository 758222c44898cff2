#pragma once

#include "analysis/grid/volume_grid_records.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

// The one entry to the voxel volume grid: validates the mesh in the face frame,
// its bounds, the transform back to analysis coordinates and the options, runs
// the grid and keeps it only when every number it reports is finite.
// `closedValid` says whether the caller knows the mesh to be closed and valid;
// an open mesh is refused. Never throws; on failure the returned message equals
// `adoption.reason`.
AnalysisResult adoptVolumeGrid(const FlatIndexedMesh& mesh, const Bounds3& bounds,
                               const Transform3x4& transform, bool closedValid,
                               const VolumeGridOptions& options, VolumeGridAdoption& adoption);

}  // namespace vantrel
