#pragma once

#include <cstdint>
#include <vector>

#include "analysis/grid/volume_grid_records.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

struct ReachDirection {
    Vec3 direction;              // unit length
    std::uint8_t thinProbe = 0;  // 1: probed with a single height-map cell instead of the disc
};

struct CreaseCandidate {
    double edgeLength = 0.0;  // summed length of the voting edges, mm
    Vec3 sum;                 // length-weighted sum of their unit crease axes
};

// Appends n sphere directions (thinProbe 0) with the given phase.
void appendFibonacciDirections(std::vector<ReachDirection>& list, std::uint32_t n, double phase);

// The probing directions in probing order: the six axis directions, the crease
// directions (only with snapHeightMapToGrid) and the Fibonacci sets.
std::vector<ReachDirection> collectReachDirections(const FlatIndexedMesh& mesh,
                                                   const VolumeGridOptions& options);

}  // namespace vantrel
