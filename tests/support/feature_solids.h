#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

#include "meshcore/mesh_types.h"
#include "tests/support/solid_meshes.h"

namespace vantrel::testmesh {

// The union of the filled cells of a rectilinear grid (cell (i, j, k) spans
// xs[i]..xs[i+1], ys[j]..ys[j+1], zs[k]..zs[k+1]), as its closed boundary
// wound outward. Every boundary cell face is two triangles, so neighbouring
// faces always share whole edges. Cells that touch only along an edge make
// that edge non-manifold; callers avoid such fillings.
IndexedMesh makeCellSolid(
    const std::vector<double>& xs, const std::vector<double>& ys, const std::vector<double>& zs,
    const std::function<bool(std::size_t i, std::size_t j, std::size_t k)>& filled);

// A 20 mm cell solid with a slot 1 wide (y 9.5 to 10.5) and 5 deep from its
// top, running through it along x.
IndexedMesh makeSlotBlock();

// The rectangle of half sizes (halfX, halfY) centred on the origin,
// counter-clockwise, whose corners, counter-clockwise from (+x, +y), are sharp
// (radius 0) or rounded with `arcSegments` chords.
Loop cornerLoop(double halfX, double halfY, const std::array<double, 4>& cornerRadius,
                int arcSegments);

// A prism along +y of `length`, split into `stations` equal slices, whose
// cross-section is an isosceles triangle with its apex on the y axis opening
// `apexDeg` degrees toward +x and `depth` deep: a knife edge along the y axis.
IndexedMesh makeWedge(double apexDeg, double depth, double length, int stations);

}  // namespace vantrel::testmesh
