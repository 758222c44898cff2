#pragma once

#include <cstdint>
#include <vector>

#include "meshcore/mesh_types.h"

namespace vantrel::testmesh {

// Generated closed solids with flat and faceted round walls, wound outward,
// shared by the tests and the benchmarks. Every one is edge-manifold: each
// edge is used by exactly two faces.

struct Point2 {
    double x = 0.0;
    double y = 0.0;
};

// Appends the point and answers its index.
std::uint64_t addVertex(IndexedMesh& mesh, double x, double y, double z);

// Appends the triangle (a, b, c), or (a, c, b) when that is the winding whose
// normal points along `want`.
void addFaceFacing(IndexedMesh& m, std::uint64_t a, std::uint64_t b, std::uint64_t c,
                   const Vec3& want);

// A closed loop in the xy-plane, counter-clockwise, without repeating its
// first point.
using Loop = std::vector<Point2>;

Loop rectangleLoop(double xMin, double yMin, double xMax, double yMax);
// `segments` chords; the first point sits at angle `phase` (radians).
Loop circleLoop(double cx, double cy, double radius, int segments, double phase = 0.0);
// Corners rounded with quarter arcs of `radius`, each made of `segmentsPerCorner` chords.
Loop roundedRectangleLoop(double xMin, double yMin, double xMax, double yMax, double radius,
                          int segmentsPerCorner);

// The loop extruded from z0 to z1; its caps are fans from the first point,
// so the loop must be star-shaped from there.
IndexedMesh makePrism(const Loop& loop, double z0, double z1);

// `outer` extruded from zBottom to zTop with `inner` cut into it from the top
// down to zFloor: a through hole when zFloor == zBottom, else a blind pocket
// with a floor at zFloor. Both loops must be star-shaped around one common
// centre, and `inner` convex.
IndexedMesh makeHoledPrism(const Loop& outer, const Loop& inner, double zBottom, double zFloor,
                           double zTop);

// A 20 x 20 x 10 box with a 6 x 6 square through-hole along z, both centred
// on the origin, z from 0 to 10.
IndexedMesh makeBoxWithSquareHole();

// A 20 x 20 x 10 box (z from 0 to 10) with a through bore along z of the given
// radius made of `segments` flat facets, centred on the origin.
IndexedMesh makeBoredBox(double radius, int segments);

// A cylinder along z from 0 to `height` around the z axis with `segments` side facets.
IndexedMesh makeCylinder(double radius, double height, int segments);

// An L-shaped profile (legs of length `leg` and thickness `thickness` along +x
// and +y from the origin) extruded along z from 0 to `height`; its one inner
// corner is a vertical concave edge at (thickness, thickness).
IndexedMesh makeLBracket(double leg, double thickness, double height);

// A 40 x 30 x 25 block (z from 0 to 25, centred on the z axis) with a
// 20 x 14 pocket open at the top, `depth` deep, whose vertical inner corners
// are rounded with `cornerRadius`, `segmentsPerCorner` facets each.
IndexedMesh makeRoundedPocketBlock(double depth, double cornerRadius, int segmentsPerCorner);

}  // namespace vantrel::testmesh
