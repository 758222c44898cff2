#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

#include "meshcore/mesh_types.h"

namespace vantrel {

// The box and number of the points an overlay exports, for the viewer's focus.
struct DisplayBounds {
    bool has = false;
    std::array<double, 3> min{0.0, 0.0, 0.0};
    std::array<double, 3> max{0.0, 0.0, 0.0};
    std::uint64_t pointCount = 0;
};

// Widens the box to the point (the first point sets it); `pointCount` is the
// writer's own to count.
void extendDisplayBounds(DisplayBounds& bounds, const Vec3& point);

// Appends `,"displaySummary":{...}`; its numbers use the stream's precision.
void writeDisplaySummary(std::ostream& stream, const DisplayBounds& bounds, const std::string& key,
                         const std::string& source, std::uint64_t defectCount, bool warning,
                         bool danger);

}  // namespace vantrel
