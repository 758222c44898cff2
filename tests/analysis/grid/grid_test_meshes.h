#pragma once

#include <algorithm>
#include <array>
#include <vector>

#include "analysis/grid/volume_grid_records.h"
#include "meshcore/mesh_types.h"
#include "tests/support/flat_meshes.h"
#include "tests/support/lattice_solid.h"
#include "tests/support/test_meshes.h"

namespace vantrel::test {

inline IndexedMesh cube(double size) {
    return testmesh::box({0, 0, 0}, {size, size, size});
}

// A 10 mm cube holding a centred cubic void of edge `voidSize`, the void's
// shell wound inward (as a cavity) or, with `cavityInward` false, outward like
// a second solid inside the first.
inline IndexedMesh hollowCube(double voidSize, bool cavityInward = true) {
    IndexedMesh m = cube(10);
    const double lo = (10 - voidSize) / 2;
    const double hi = lo + voidSize;
    testmesh::append(m, cavityInward ? testmesh::inwardBox({lo, lo, lo}, {hi, hi, hi})
                                     : testmesh::box({lo, lo, lo}, {hi, hi, hi}));
    return m;
}

// A 10 mm cube with a 4 x 4 mm pocket from the top, `depth` deep (10: a hole
// through along z).
inline IndexedMesh pocketedCube(int depth) {
    return testmesh::makeLatticeSolid(
        {{{0, 0, 0}, {10, 10, 10}, true}, {{3, 3, 10 - depth}, {7, 7, 10}, false}}, 1.0);
}

// A 40 x 20 x 20 mm block with a blind T-slot from the top: a neck of the
// given width centred on x = 20 (z 14..20) over a chamber x 8..32, z 4..14;
// both y 4..16. Half-millimetre lattice.
inline IndexedMesh tSlotBlock(int neckWidth) {
    const int neckLo = 2 * (20 - neckWidth / 2);
    const int neckHi = 2 * (20 + neckWidth / 2);
    return testmesh::makeLatticeSolid({{{0, 0, 0}, {80, 40, 40}, true},
                                       {{16, 8, 8}, {64, 32, 28}, false},
                                       {{neckLo, 8, 28}, {neckHi, 32, 40}, false}},
                                      0.5);
}

}  // namespace vantrel::test
