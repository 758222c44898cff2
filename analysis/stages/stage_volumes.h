#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "analysis/analysis_options.h"
#include "analysis/faces/face_bvh.h"
#include "analysis/grid/volume_grid_records.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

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

// Automatic cell edge for extents ex, ey, ez in millimetres, on a 0.01 mm grid.
double autoCellSize(double ex, double ey, double ez);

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

}  // namespace vantrel
