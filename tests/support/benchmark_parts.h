#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "meshcore/mesh_types.h"

namespace vantrel::test {

// A closed solid whose top is a heightfield of sharp cones: a square of 100 x 100 mm centred
// on the z axis, split into cells x cells squares (two triangles each), over a 2 mm base, with a
// cone every 2 mm of a pseudo-random height between 4 and 10 mm (slopes up to 10:1). Its four
// sides are strips of one quad per cell edge down to z = 0, and its flat bottom holds only the
// perimeter vertices, triangulated in slivers parallel to one diagonal. Wound outward;
// 2 cells^2 + 12 cells - 2 faces.
IndexedMesh makeSpikyHeightfieldSolid(std::uint32_t cells);

// `pages` closed tetrahedra that all share one edge by index, the spine from (0, 0, 0) to
// (0, 0, 10), fanned around it like the pages of a book: page i spans the angles 2 pi i / pages
// to 2 pi (i + 0.5) / pages at radius 10 mm, so pages touch only along the spine. Each page is
// wound outward; 4 x pages faces, and the spine is an edge of 2 x pages faces.
IndexedMesh makeTetraBook(std::uint32_t pages);

// Two cones of radius 10 mm on one equator of `segments` vertices, poles at z = +-10 mm: each
// pole a fan of `segments` triangles that is not flat. Wound outward; 2 x segments faces.
IndexedMesh makeBicone(std::uint32_t segments);

// A torus (radii 50 and 20 mm, `around` x `tube` grid, 2 x around x tube faces) whose grid
// vertices alternate between a point and its mirror image through the centre: a self-crossing
// shell every face of which spans the part.
IndexedMesh makeFoldedTorus(std::uint32_t around, std::uint32_t tube);

// One input of the whole-run benchmark against a peer program.
struct BenchmarkPart {
    std::string name;
    std::string description;
    IndexedMesh (*make)();
};

// The whole-run inputs: "sphere", "spiky", "pins", "fancap", "book", "bicone", "fancaptetra",
// "fourcaps", "foldedtorus" and "sphere160k"; the last is the book's reference, a sphere of as many
// faces.
const std::vector<BenchmarkPart>& wholeRunBenchmarkParts();

}  // namespace vantrel::test
