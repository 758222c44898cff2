#pragma once

#include <string>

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

}  // namespace vantrel
