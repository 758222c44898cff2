#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "meshcore/mesh_types.h"

namespace vantrel {

struct InnerCornerEdge {
    std::uint32_t v0 = 0;  // smaller vertex index
    std::uint32_t v1 = 0;  // larger vertex index
    double length = 0.0;
    Vec3 direction;             // unit, from v0 to v1
    double angleDeg = 0.0;      // opening angle
    std::uint8_t axis = 0;      // frame axis the edge runs along
    std::int8_t approach = -1;  // frame axis of a straight approach, -1 none
};

struct InnerCornerSummary {
    std::uint32_t warnedCount = 0;
    std::uint32_t relievedCount = 0;
    double warnedLen = 0.0;
    double relievedLen = 0.0;
    double minOpeningDeg = 0.0;
    std::uint32_t droppedShortCount = 0;
    std::array<std::uint32_t, 3> countByAxis{};
    std::array<double, 3> lenByAxis{};
};

// Both edge lists ascending by (v0, v1).
struct InnerCornersResult {
    std::vector<InnerCornerEdge> warnedEdges;
    std::vector<InnerCornerEdge> relievedEdges;
    InnerCornerSummary summary;
};

}  // namespace vantrel
