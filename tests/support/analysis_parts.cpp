/*
 * Builds three fixed test parts from the shared box, append and lattice helpers. They are a T-slot
 * block cut from a lattice solid, two cubes overlapping at offsets off every edge, and a
 * tetrahedron whose apex rests on a cube's top.
 */
#include "tests/support/analysis_parts.h"

#include "tests/support/lattice_solid.h"
#include "tests/support/test_meshes.h"

namespace vantrel::testmesh {

IndexedMesh makeTSlotBlock() {
    // The true entry is the solid block, and the two false entries are the chamber and the neck
    // carved out of it.
    return makeLatticeSolid({{{0, 0, 0}, {40, 20, 20}, true},
                             {{8, 4, 4}, {32, 16, 14}, false},
                             {{19, 4, 14}, {21, 16, 20}, false}},
                            1.0);
}

IndexedMesh makeCrossingCubes() {
    IndexedMesh m = box({0, 0, 0}, {10, 10, 10});
    append(m, box({5.3, 4.1, 3.7}, {15.3, 14.1, 13.7}));
    return m;
}

IndexedMesh makeTetrahedronStandingOnCube() {
    IndexedMesh m = box({0, 0, 0}, {10, 10, 10});
    IndexedMesh tip;
    // Vertex 0, the apex at (2, 5, 10), lies inside the cube's top face, and the base sits at z =
    // 14.
    tip.vertices = {{2, 5, 10}, {0, 3, 14}, {4, 3, 14}, {2, 7, 14}};
    tip.faces = {{0, 2, 1}, {0, 3, 2}, {0, 1, 3}, {1, 2, 3}};
    append(m, tip);
    return m;
}

}  // namespace vantrel::testmesh
