#pragma once

#include <cstdint>
#include <vector>

#include "analysis/faces/face_bvh.h"

namespace vantrel {

// One surface crossing of a volumes column: +1 the ray leaves material, -1 it
// enters, 0 it grazes a face.
struct VolumeCrossing {
    double t = 0.0;
    std::int8_t cls = 0;
};

// Hits whose t lies within this fraction of a cell beyond a group's first hit
// belong to that group: the faces around one edge or vertex that a ray passes.
inline constexpr double kCrossingGroupFraction = 1e-6;

// Groups the sorted hits of one ray and classifies each group from the
// cosines times `orientation` (+1, or -1 for a mesh wound inward); runs of
// groups with one class merge into one crossing at the run's last group.
void groupVolumeCrossings(const std::vector<RayHit>& hits, double cellSize, double orientation,
                          std::vector<VolumeCrossing>& out);

// The distances at which a ray changes between inside and outside, one per
// group of hits at one distance. A group holding faces seen from both sides
// is a ray touching a ridge or a silhouette and changes nothing.
void solidToggleDistances(const std::vector<RayHit>& hits, double cellSize,
                          std::vector<double>& out);

}  // namespace vantrel
