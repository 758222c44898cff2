#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "meshcore/mesh_types.h"

namespace vantrel {

// Angles in degrees, fractions of the total area, the gain in percent. The
// defaults are the values the manufacturing frame passes.
struct FaceFrameOptions {
    double tolDeg = 1.0;
    double minDominantAreaFraction = 0.02;
    double snapAngleDeg = 1.0;
    double minGainPct = 2.0;
    double minSecondaryAreaFraction = 0.05;
    double areaSlack = 0.15;
};

struct FaceFrame {
    bool ok = false;
    Mat3 axes;  // rows X, Y, Z
    double primaryAreaFraction = 0.0;
    double secondaryAreaFraction = 0.0;
    double axisAlignedAreaFraction = 0.0;
    std::string reason;  // empty unless a fallback was taken
};

// The dominant plane's normal becomes Z, a large plane perpendicular to it X
// (the original X projected when there is none), Y = Z x X. A near-axis frame
// is taken as it is, any other only when it shrinks the bounding box of the
// face corners by more than `minGainPct` percent. `indices` holds three
// vertex indices per face, each within `vertices`. A failure leaves `frame` at
// its default.
AnalysisResult computeFaceFrame(const std::vector<Vec3>& vertices,
                                const std::vector<std::uint64_t>& indices,
                                const FaceFrameOptions& options, FaceFrame& frame);

// True when each of the three vectors lies within `snapAngleDeg` of a
// coordinate axis.
bool isNearAxisFrame(const Vec3& x, const Vec3& y, const Vec3& z, double snapAngleDeg);

}  // namespace vantrel
