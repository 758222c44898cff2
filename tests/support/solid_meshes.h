#pragma once

#include <cstdint>
#include <vector>

#include "meshcore/mesh_types.h"

namespace vantrel::test {

// Closed solids with known areas, edges and radii, wound outward.

// A prism over the polygon `profile` (x, y of each point; z ignored),
// counter-clockwise seen from +z and star-shaped around its first point, from
// z = z0 to z = z1. Its caps are fans from the first point.
IndexedMesh makeExtrudedPolygon(const std::vector<Vec3>& profile, double z0, double z1);

// An L-shaped bracket: the profile (0,0) (40,0) (40,5) (5,5) (5,30) (0,30)
// extruded from z = 0 to z = 20; one concave edge, the vertical inner corner.
IndexedMesh makeLBracket();

// A square block of side `side` centred on the z axis, from z = 0 to
// z = `height`, with a through-hole along z whose rim is the polygon `hole`
// (counter-clockwise, its first point towards the block's (+x, +y) corner, a
// multiple of four points with every quarter turn at a block corner). Each
// hole point is joined to the point of the block's rim on the same ray from
// the axis.
IndexedMesh makeBlockWithHole(double side, double height, const std::vector<Vec3>& hole);

// The rim of a round bore: `segments` points on the circle of `radius`, the
// first at 45 degrees.
std::vector<Vec3> boreRim(double radius, std::uint32_t segments);

// A cylinder of `segments` flat sides around the z axis, from z = 0 to
// z = `height`, its rim corners on the circle of `radius`, the first at
// `phaseDeg`; caps are fans from their centres.
IndexedMesh makeFacetedCylinder(double radius, double height, std::uint32_t segments,
                                double phaseDeg = 0.0);

// The mesh turned by `degrees` about the z axis.
IndexedMesh turnedAboutZ(IndexedMesh mesh, double degrees);

// The mesh with every face's winding reversed.
IndexedMesh withReversedWinding(IndexedMesh mesh);

}  // namespace vantrel::test
