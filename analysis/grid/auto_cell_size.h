#pragma once

#include <algorithm>
#include <cmath>

namespace vantrel {

// The automatic cell size grows with the cube root of the summed extents, plus a linear term
// once they pass 300 mm; it never goes below 0.05 mm and is kept on a 0.01 mm grid.
inline constexpr double kAutoCellCubeRootScale = 10.0;
inline constexpr double kAutoCellOffset = 0.15;
inline constexpr double kAutoCellLinearFrom = 300.0;
inline constexpr double kAutoCellLinearSlope = 0.00036666666666666667;
inline constexpr double kAutoCellMin = 0.05;
inline constexpr double kAutoCellSteps = 100.0;

// Automatic cell edge for extents ex, ey, ez in millimetres, on a 0.01 mm grid (halves away
// from zero). Both the directional volumes and the voxel volume grid start from it.
inline double autoCellSize(double ex, double ey, double ez) {
    const double s = (ex + ey) + ez;
    double c = std::pow(s, 0.3333333333333333) / kAutoCellCubeRootScale - kAutoCellOffset;
    if (s >= kAutoCellLinearFrom) {
        c += (s - kAutoCellLinearFrom) * kAutoCellLinearSlope;
    }
    c = std::max(c, kAutoCellMin);
    return std::round(c * kAutoCellSteps) / kAutoCellSteps;
}

}  // namespace vantrel
