#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

#include "meshcore/mesh_types.h"

namespace vantrel::test {

// The union of the filled cells of a rectilinear grid (cell (i, j, k) spans
// xs[i]..xs[i+1], ys[j]..ys[j+1], zs[k]..zs[k+1]), as its closed boundary
// wound outward. Every boundary cell face is two triangles, so neighbouring
// faces always share whole edges. Cells that touch only along an edge make
// that edge non-manifold; callers avoid such fillings.
IndexedMesh makeCellSolid(
    const std::vector<double>& xs, const std::vector<double>& ys, const std::vector<double>& zs,
    const std::function<bool(std::size_t i, std::size_t j, std::size_t k)>& filled);

// A block centred on the z axis, `height` tall from z = 0, with a rectangular
// pocket of half sizes (halfX, halfY) sunk `depth` from its top (a through
// hole when depth >= height). The block's half sizes are the pocket's plus
// `margin`. The pocket's vertical corners, counter-clockwise from (+x, +y),
// are sharp (radius 0) or rounded with `arcSegments` flat facets (even).
struct PocketBlockSpec {
    double halfX = 10.0;
    double halfY = 6.0;
    double margin = 10.0;
    double height = 10.0;
    double depth = 6.0;
    std::array<double, 4> cornerRadius{};
    int arcSegments = 8;
};
IndexedMesh makePocketBlock(const PocketBlockSpec& spec);

// A prism along +y of `length`, split into `stations` equal slices, whose
// cross-section is an isosceles triangle with its apex on the y axis opening
// `apexDeg` degrees toward +x and `depth` deep: a knife edge along the y axis.
IndexedMesh makeWedge(double apexDeg, double depth, double length, int stations);

}  // namespace vantrel::test
