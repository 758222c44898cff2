#pragma once

#include <cstdint>
#include <vector>

#include "meshcore/mesh_types.h"

namespace vantrel {

// A small-radius fillet candidate edge by its smaller and larger vertex index.
struct AxialUnderGateEdge {
    std::uint32_t vMin = 0;
    std::uint32_t vMax = 0;
};

struct AxialCornerEdgeEntry {
    std::uint32_t vMin = 0;
    std::uint32_t vMax = 0;
    std::uint32_t faceA = 0;
    std::uint32_t faceB = 0;
};

// A sharp inner corner chain parallel to the tool axis.
struct AxialCornerChain {
    double length = 0.0;                      // axial extent, mm
    std::vector<AxialCornerEdgeEntry> edges;  // ascending by all four fields
    std::uint8_t accessible = 0;              // set by the tool-access test
};

// Fillet diameter bins: <= 0.204 bin 0, <= 1.02 bin 1, <= 2.04 bin 2, <= 4.08
// bin 3, larger bin 4.
struct AxialFilletRecord {
    double length = 0.0;  // covered axial length, mm
    double diameter = 0.0;
    double depth = 0.0;
    std::uint32_t bin = 0;
    std::uint8_t deep = 0;
    std::vector<std::uint32_t> faces;  // ascending
    std::uint8_t excludedBySlot = 0;   // set by the narrow-slot pass
    std::uint8_t unreachable = 0;      // set by the tool-access test
};

// bin: -1 sharp corner chain, 0..4 fillet diameter bin, -2 accessible chain,
// -3 fillet explained by a slot. The index of the other kind is -1.
struct AxialSegment {
    Vec3 start;
    Vec3 end;
    std::int32_t bin = 0;
    double diameter = 0.0;
    double depth = 0.0;
    std::uint8_t deep = 0;
    std::int32_t chainIndex = -1;
    std::int32_t filletIndex = -1;
};

}  // namespace vantrel
