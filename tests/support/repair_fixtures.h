#pragma once

// Meshes with the faults that the repair pipeline and its resolver ladder
// meet, shared by their tests, the end-to-end runs and the comparison of the
// two merge backends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "meshcore/mesh_types.h"

namespace vantrel::testmesh {

struct NamedMesh32 {
    std::string name;
    IndexedMesh32 mesh;
};

// A stand-in for a scanned part: cubeSphere(n) of radius 30 mm (12 n^2 faces) whose vertices
// move along their radius by a few smooth lobes and a 0.05 mm jitter, with holes of irregular
// outline grown face by face from random faces until the open edges number at least
// `openEdges`. Holes keep one face apart from each other; a rim may pinch at a vertex or
// enclose an island. Before them, `seams` rows of 40 quads become T-junction seams: one long
// open side with the 39 vertices of the row above lying along it (within 0.008 mm), so that
// the ladder's split passes run to their limit (seams need n >= 46). The same seed gives the same
// mesh on every platform.
IndexedMesh32 noisySphereWithHoles(int n, std::size_t openEdges, int seams, std::uint64_t seed);

// uvSphere32(130, 260) (67,600 faces) less 18 holes of five quads in a row, twelve open
// edges each, spread over six ring bands.
IndexedMesh32 sphereWithTwelveEdgeHoles();

// Small unit-box meshes that the ladder closes or gives up on: holes, cracks,
// membranes, flaps, strays, boxes on one edge, open strips.
std::vector<NamedMesh32> brokenMeshes32();

// 10 mm cubes at the origin with one fault each.
IndexedMesh cubeWithOrphan();    // vertex 0 is used by no face
IndexedMesh cubeWithFlap();      // a double-sided flap hanging on the edge 0-1
IndexedMesh cubeMissingFace();   // the bottom square (the first two triangles) is missing
IndexedMesh cubeInCube();        // a second outward cube inside
IndexedMesh cubeAroundCavity();  // an inward cube inside
// cubeAroundCavity whose outer bottom square (its first two triangles) is missing.
IndexedMesh cubeAroundCavityMissingFace();
IndexedMesh interpenetratingCubes();
// Triangle 0 once more at the end, wound the same way or reversed.
IndexedMesh cubeWithRepeatedFacet(bool reversedCopy);

// The box [100, 200] x [100, 200] x [100, 199.999993] whose top square has
// corners of its own at z = 200.000007: 1.4e-5 apart, more than the source
// weld's 1e-5, yet the same single-precision value.
IndexedMesh boxWithRoundingCrack();

// Two open triangles pinched at vertex 0.
IndexedMesh bowtie();
// The same open triangle twice, wound the same way.
IndexedMesh repeatedTriangle();
IndexedMesh collinearOnly();
// Closed outward unit corner tetrahedron whose face (0, 1, 3) is fanned at the
// apex 4, leaving the cap (0, 1, 4).
IndexedMesh cappedTetraAt(const Vec3& apex);
// cappedTetraAt an apex at 40 % of edge 0-1, lifted off it by 1e-15: a sliver.
IndexedMesh cappedTetra();
// cappedTetra with the cap and the face across its long edge flipped to the
// apex-to-far-vertex edge.
IndexedMesh cappedTetraSplit();

// Solids that touch. The 10 mm cubes at the origin and at (-10, -10, 0) share
// the edge from (0, 0, 0) to (0, 0, 10), which four triangles use. In file
// order the first cube's triangles come first; `crossed` moves the first
// cube's triangle that runs (0, 0, 10) -> (0, 0, 0) to the front and its
// other edge triangle behind the second cube, so that pairing the edge's uses
// in triangle order joins a triangle of each cube.
IndexedMesh cubesSharingEdge(bool crossed);
// The 10 mm cubes [0, 10]^3 and [10, 20]^3 on one corner vertex.
IndexedMesh cubesSharingCorner();
// Cells (i, j, k) with i + j + k even of an n x n x n grid of 10 mm cells.
IndexedMesh cubeCheckerboard(int n);
// Seven cells of a 3 x 3 ring whose two ends touch along one edge only.
IndexedMesh ringTouchingAlongAnEdge();
// Three triangular prisms around the z axis, 60 degrees wide and 60 degrees
// apart: the axis edge is used six times.
IndexedMesh wedgesOnOneEdge();

}  // namespace vantrel::testmesh
