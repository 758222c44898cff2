#pragma once

// Generated meshes shared by the tests, the benchmarks and the fuzz seeds.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "meshcore/mesh_types.h"

namespace vantrel::testmesh {

// Appends src after dst with src's indices shifted.
void append(IndexedMesh& dst, const IndexedMesh& src);
// The parts appended one after another.
IndexedMesh joined(std::initializer_list<IndexedMesh> parts);
IndexedMesh reversed(IndexedMesh m);

// Axis-aligned box wound outward: 8 shared vertices (index x + 2y + 4z) and 12 triangles,
// two per side in the order bottom, top, front (y min), back, left (x min), right.
IndexedMesh box(const Vec3& lo, const Vec3& hi);
IndexedMesh inwardBox(const Vec3& lo, const Vec3& hi);
IndexedMesh cube(double lo, double hi);
// cube(0, 10): the 10 mm cube at the origin.
IndexedMesh cube10();
inline constexpr std::uint32_t kBoxTop0 = 2;  // the top side is triangles 2 and 3
// The same box with its bottom and top squares split along their other diagonal.
IndexedMesh boxFlippedCaps(const Vec3& lo, const Vec3& hi);
// The same box with every square split along its other diagonal.
IndexedMesh32 boxFlippedDiagonals32(const Vec3& lo, const Vec3& hi);

// Corner tetrahedron with edges of length 10 along the axes, wound outward.
IndexedMesh tetrahedron();
// Corner tetrahedron of the given size at `at`, wound outward (volume size^3 / 6).
IndexedMesh cornerTetra(const Vec3& at = {}, double size = 1.0);

// Box whose sides are n x n grids of squares, welded along its edges, wound outward: 12 n^2
// faces.
IndexedMesh gridBox(const Vec3& lo, const Vec3& hi, int n);

// Double cone over n equator vertices: 2n faces whose boxes all overlap, because each holds an
// apex and an equator point on the axis planes.
IndexedMesh bipyramid(int n, const Vec3& centre);

// Sphere made by projecting gridBox onto the sphere: 12 n^2 faces, wound outward.
IndexedMesh cubeSphere(int n, double radius, const Vec3& centre);
// A closed UV sphere (radius 10 at the origin) whose ring vertices alternate
// between a point and its antipode: one edge-manifold shell crossing itself
// everywhere. 2 x segments x (rings - 1) faces.
IndexedMesh foldedUvSphere(int segments, int rings);
// A fine sphere of radius 1 inside the box [-2, 2]^3: two nested shells, no intersections.
IndexedMesh sphereInBox(int n);
// Two fine spheres of radius 1 whose centres lie 0.6 apart, crossing along a circle.
IndexedMesh crossingSpheres(int n);
// Grid sizes that give about 10k, 100k and 1M faces.
int sphereGrid(int faces);
int crossingGrid(int faces);

// Latitude-longitude sphere of radius 50: rings x segments quads between the poles, two
// triangles each, with fans at the poles.
IndexedMesh32 uvSphere32(std::uint32_t rings, std::uint32_t segments);

// 32-bit forms for the mesh-core steps that work on them.
IndexedMesh32 box32(const Vec3& lo = {}, const Vec3& hi = {1, 1, 1});
IndexedMesh32 cornerTetra32(const Vec3& at = {}, double size = 1.0);
// Every triangle gets three vertices of its own.
IndexedMesh32 separateVertices(const IndexedMesh32& in);
IndexedMesh32 withoutTriangles(IndexedMesh32 m, std::vector<std::uint32_t> drop);
IndexedMesh32 reversed(IndexedMesh32 m);
IndexedMesh32 combined(IndexedMesh32 a, const IndexedMesh32& b);
// A strip of `count` triangles (i, i + 1, i + 2) in the plane z = 0, with count + 2 open
// edges.
IndexedMesh32 strip(std::uint32_t count);

}  // namespace vantrel::testmesh
