#pragma once

#include <array>

#include "meshcore/mesh_types.h"

namespace vantrel {

// Whether the interiors of two triangles cross along a segment: each has
// corners on both sides of the other's plane, clear of the coplanarity
// tolerance, and their spans on the line where the planes meet overlap by more
// than 1e-12 of the triangles' longest edge. Sides and the order of the spans'
// ends are decided exactly, so a pair that only touches (in a point, along an
// edge, or face on face) never passes.
bool trianglesCrossAlongSegment(const std::array<Vec3, 3>& a, const std::array<Vec3, 3>& b);

}  // namespace vantrel
