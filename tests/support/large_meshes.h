#pragma once

#include <cstdint>

#include "meshcore/mesh_types.h"

namespace vantrel::test {

// A closed, outward-wound torus around the z axis centred at the origin:
// `around` steps of the major circle times `tube` steps of the minor circle,
// 2 x around x tube faces, all of them well shaped.
IndexedMesh makeTorus(std::uint32_t around, std::uint32_t tube, double majorRadius,
                      double minorRadius);

// The smooth large input: a torus of exactly 1,000,000 faces (R 50 mm, r 20 mm).
IndexedMesh makeLargeSmoothMesh();

// A CAD-like part: a 100 x 100 x 3 mm plate (top face at z = 0) whose faces
// are tessellated as strips of `plateStrips` long slivers spanning the full
// 100 mm width, with blocksPerSide^2 separate box-shaped pins standing on it
// (12 faces each, varied heights of 0.5 to 2.25 mm, tall thin sides). Every
// shell is closed and wound outward. Faces: 12 b^2 + 8 s + 4.
IndexedMesh makeBlockPlate(std::uint32_t blocksPerSide, std::uint32_t plateStrips);

// The feature-dense large input: 283^2 = 80,089 pins on a plate of 4,866
// strips, exactly 1,000,000 faces.
IndexedMesh makeLargeFeatureDenseMesh();

// A closed cylinder along z (radius 10 mm, height 200 mm) of `segments` facets:
// each facet two long sliver triangles, each cap a fan of `segments`
// triangles around a centre vertex, so every two cap triangles of one cap
// share that vertex and their boxes overlap. 4 x segments faces, wound outward.
IndexedMesh makeFanCappedCylinder(std::uint32_t segments);

// `count` separate closed boxes of varied sizes on a grid, 12 faces each,
// wound outward; no two touch.
IndexedMesh makeSeparateBoxes(std::uint32_t count);

// A part as exports deliver it: a torus of 2 x around x tube faces (R 50,
// r 20) with `pairs` pairs of 4 mm cubes inside its hole, the two cubes of a
// pair sharing one edge by index (an edge of four faces), and one pair of
// coincident but distinct vertices on the torus (a crack the weld closes).
IndexedMesh makeTouchingCubesPart(std::uint32_t around, std::uint32_t tube, std::uint32_t pairs);

}  // namespace vantrel::test
