#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "analysis/analysis_options.h"
#include "analysis/faces/face_bvh.h"
#include "analysis/grid/auto_cell_size.h"
#include "analysis/grid/volume_grid_records.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

// Directional volumes of the mesh on a grid over [frameMin, frameMax] in the
// frame whose rows are `axes`. `faceBvh` must be built over `vertices` and
// `faces`. Entry and exit are read in the outward orientation: a mesh of
// negative signed volume is classified as its reversed twin. Fails with "no
// faces", "bvh not built", "degenerate bounding box", "grid size collapsed to
// zero" or "volumes crossing budget exceeded", leaving `out` at its default.
AnalysisResult computeVolumes(const FaceBvh& faceBvh, const std::vector<Vec3>& vertices,
                              const std::vector<Face>& faces, const Mat3& axes,
                              const Vec3& frameMin, const Vec3& frameMax,
                              const VolumesOptions& options, DirectionalVolumes& out);
// The same in the analysis frame itself (identity axes).
AnalysisResult computeVolumesIdentity(const FaceBvh& faceBvh, const std::vector<Vec3>& vertices,
                                      const std::vector<Face>& faces, const Vec3& frameMin,
                                      const Vec3& frameMax, const VolumesOptions& options,
                                      DirectionalVolumes& out);

}  // namespace vantrel
