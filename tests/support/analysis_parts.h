// Parts on which every analysis overlay has something to draw, shared by the
// planner tests, the end-to-end runs and the benchmarks.
#pragma once

#include "meshcore/mesh_types.h"

namespace vantrel::testmesh {

// A 40 x 20 x 20 mm block with a blind T-slot from the top: a 2 mm neck
// (x 19..21, z 14..20) over a chamber x 8..32, z 4..14, both y 4..16, on a
// 1 mm lattice. The chamber's overhangs beside the neck are undercut and out
// of a 4 mm tool's reach; its concave edges are inner corners.
IndexedMesh makeTSlotBlock();

// Two 10 mm cubes, the second moved by (5.3, 4.1, 3.7), so that their faces
// cross through each other's interiors, away from every edge and diagonal.
IndexedMesh makeCrossingCubes();

// A 10 mm cube with an upside-down tetrahedron whose apex rests on the
// interior of the cube's top: two solids touching in one point that no
// vertex of the cube shares.
IndexedMesh makeTetrahedronStandingOnCube();

}  // namespace vantrel::testmesh
