#pragma once

#include <cstdint>
#include <span>

#include "meshcore/mesh_types.h"

namespace vantrel {

// Whether every pair (a face of `first`, a face of `second`) is a pair that
// classifyTrianglePair, with shared-vertex handling, answers disjoint without
// spending an inspection, proven for the groups as a whole: every face of both
// has `apex` as a corner, all their corners lie exactly in one plane normal to
// a coordinate axis, a line through the apex has the other corners of one
// group strictly on one side and those of the other strictly on the other
// side, and no corner of either group lies within rounding of the line of an
// edge of the other group. False when that cannot be shown, which says nothing
// about the pairs. Groups of more than 8 faces are not taken.
bool planarFanGroupsApart(std::span<const Vec3> vertices, std::span<const Face> faces,
                          std::span<const std::uint32_t> first,
                          std::span<const std::uint32_t> second, std::uint64_t apex);

}  // namespace vantrel
