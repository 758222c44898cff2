/*
 * Builds a triangle mesh of the outer faces of one labelled region of a voxel grid, along with the
 * region's boundary cells. buildVoxelBoundaryMesh first scans the cells in flat-index order and
 * files each exposed face by direction and slice. For each slice it then draws the filed faces
 * into a bitmap, merges them greedily into rectangles and emits two triangles per rectangle.
 * Corners are shared through a VoxelCornerMap via cornerVertexIndex. collectShellCells repeats
 * only the boundary-cell test of the first pass.
 */
#include "analysis/grid/voxel_boundary_mesh.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace vantrel {
namespace {

// Ordered so that face 2a is the +a neighbour and face 2a + 1 the -a neighbour, matching the
// direction order used elsewhere.
constexpr std::array<std::array<std::int32_t, 3>, 6> kNeighbourOffset{{
    {1, 0, 0},
    {-1, 0, 0},
    {0, 1, 0},
    {0, -1, 0},
    {0, 0, 1},
    {0, 0, -1},
}};

// Four new corners and six indices, the most one rectangle can add.
constexpr std::uint64_t kRectangleBytes = 72;

struct CellGrid {
    const std::vector<std::uint8_t>& labels;
    std::array<std::int32_t, 3> dim;

    // Flat index i + nx (j + ny k), computed in size_t so large grids do not overflow int32.
    std::size_t index(std::int32_t i, std::int32_t j, std::int32_t k) const {
        return static_cast<std::size_t>(i) +
               static_cast<std::size_t>(dim[0]) *
                   (static_cast<std::size_t>(j) +
                    static_cast<std::size_t>(dim[1]) * static_cast<std::size_t>(k));
    }
    // Whether the neighbour across face direction `face` is outside the grid
    // or holds another byte.
    bool exposed(const std::array<std::int32_t, 3>& c, int face, std::uint8_t label) const {
        const auto& o = kNeighbourOffset[static_cast<std::size_t>(face)];
        const std::array<std::int32_t, 3> n{c[0] + o[0], c[1] + o[1], c[2] + o[2]};
        for (int a = 0; a < 3; ++a) {
            // A cell on the grid's edge counts as exposed on that side.
            if (n[a] < 0 || n[a] >= dim[a]) {
                return true;
            }
        }
        return labels[index(n[0], n[1], n[2])] != label;
    }
};

// Counts 4 bytes per stored element of either vector; reserved capacity is not counted.
std::uint64_t heldBytes(const VoxelMesh& mesh) {
    return (static_cast<std::uint64_t>(mesh.cornerIjk.size()) +
            static_cast<std::uint64_t>(mesh.triangleIndices.size())) *
           4;
}

}  // namespace

std::uint32_t cornerVertexIndex(VoxelCornerMap& cornerMap, VoxelMesh& mesh, std::int32_t i,
                                std::int32_t j, std::int32_t k) {
    // Each coordinate gets its own 21-bit field, so distinct corners with coordinates below 2^21
    // get distinct keys.
    const std::uint64_t key = (static_cast<std::uint64_t>(i) << 42) |
                              (static_cast<std::uint64_t>(j) << 21) | static_cast<std::uint64_t>(k);
    // A new corner's index is the current corner count, so indices follow first use; try_emplace
    // leaves an existing entry unchanged.
    const auto [it, inserted] =
        cornerMap.try_emplace(key, static_cast<std::uint32_t>(mesh.cornerIjk.size() / 3));
    if (inserted) {
        mesh.cornerIjk.push_back(i);
        mesh.cornerIjk.push_back(j);
        mesh.cornerIjk.push_back(k);
    }
    return it->second;
}

bool buildVoxelBoundaryMesh(const std::vector<std::uint8_t>& labels, std::uint8_t label,
                            const std::array<std::int32_t, 3>& gridDim, std::uint64_t byteCap,
                            VoxelMesh& mesh) {
    const CellGrid grid{labels, gridDim};
    // Exposed faces per direction and slice, as (coordinate on b, coordinate on c).
    std::array<std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>>, 6> filed;
    for (int face = 0; face < 6; ++face) {
        filed[static_cast<std::size_t>(face)].resize(
            static_cast<std::size_t>(gridDim[static_cast<std::size_t>(face / 2)]));
    }
    std::size_t n = 0;
    for (std::int32_t k = 0; k < gridDim[2]; ++k) {
        for (std::int32_t j = 0; j < gridDim[1]; ++j) {
            for (std::int32_t i = 0; i < gridDim[0]; ++i, ++n) {
                if (labels[n] != label) {
                    continue;
                }
                const std::array<std::int32_t, 3> c{i, j, k};
                bool shell = false;
                for (int face = 0; face < 6; ++face) {
                    if (!grid.exposed(c, face, label)) {
                        continue;
                    }
                    shell = true;
                    const int a = face / 2;
                    // The other two axes are taken in cyclic order. For face 3 (-Y), a = 1, b = 2
                    // (z) and cc = 0 (x).
                    const int b = (a + 1) % 3;
                    const int cc = (a + 2) % 3;
                    filed[static_cast<std::size_t>(face)][static_cast<std::size_t>(c[a])]
                        .emplace_back(c[b], c[cc]);
                }
                // A cell is listed once, however many of its faces are exposed.
                if (shell) {
                    mesh.shellCells.insert(mesh.shellCells.end(), {i, j, k});
                }
            }
        }
    }

    VoxelCornerMap cornerMap;
    std::vector<std::uint8_t> bitmap;
    for (int face = 0; face < 6; ++face) {
        const int a = face / 2;
        const int b = (a + 1) % 3;
        const int c = (a + 2) % 3;
        // Positive-direction faces lie on the cell's far plane s + 1, negative ones on plane s.
        const bool far = face % 2 == 0;
        auto& slices = filed[static_cast<std::size_t>(face)];
        for (std::size_t s = 0; s < slices.size(); ++s) {
            const auto& pairs = slices[s];
            if (pairs.empty()) {
                continue;
            }
            // The bitmap covers only this slice's bounding box of faces. Faces in columns 4..6 and
            // rows 2..3 give a 3 x 2 bitmap.
            std::int32_t colMin = pairs[0].first, colMax = pairs[0].first;
            std::int32_t rowMin = pairs[0].second, rowMax = pairs[0].second;
            for (const auto& [u, v] : pairs) {
                colMin = std::min(colMin, u);
                colMax = std::max(colMax, u);
                rowMin = std::min(rowMin, v);
                rowMax = std::max(rowMax, v);
            }
            const std::size_t cols = static_cast<std::size_t>(colMax - colMin) + 1;
            const std::size_t rows = static_cast<std::size_t>(rowMax - rowMin) + 1;
            bitmap.assign(cols * rows, 0);
            for (const auto& [u, v] : pairs) {
                bitmap[static_cast<std::size_t>(v - rowMin) * cols +
                       static_cast<std::size_t>(u - colMin)] = 1;
            }
            const std::int32_t plane = static_cast<std::int32_t>(s) + (far ? 1 : 0);
            for (std::size_t v = 0; v < rows; ++v) {
                for (std::size_t u = 0; u < cols; ++u) {
                    if (bitmap[v * cols + u] == 0) {
                        continue;
                    }
                    // Greedy merge: extend along u while bits are set, then add rows while the
                    // whole span u..u+g-1 is set. A full 3 x 2 block becomes one rectangle with g
                    // = 3 and h = 2.
                    std::size_t g = 1;
                    while (u + g < cols && bitmap[v * cols + u + g] != 0) {
                        ++g;
                    }
                    std::size_t h = 1;
                    while (v + h < rows &&
                           std::all_of(
                               bitmap.begin() + static_cast<std::ptrdiff_t>((v + h) * cols + u),
                               bitmap.begin() + static_cast<std::ptrdiff_t>((v + h) * cols + u + g),
                               [](std::uint8_t bit) { return bit != 0; })) {
                        ++h;
                    }
                    // Clearing the merged bits makes later scan positions skip them, so each face
                    // lands in exactly one rectangle.
                    for (std::size_t dv = 0; dv < h; ++dv) {
                        std::fill_n(
                            bitmap.begin() + static_cast<std::ptrdiff_t>((v + dv) * cols + u), g,
                            std::uint8_t{0});
                    }
                    // Checked before each rectangle is written. On overflow, the corners and
                    // indices are emptied and their memory released, while the shell cells
                    // gathered in the first pass remain.
                    if (heldBytes(mesh) + kRectangleBytes > byteCap) {
                        mesh.cornerIjk.clear();
                        mesh.cornerIjk.shrink_to_fit();
                        mesh.triangleIndices.clear();
                        mesh.triangleIndices.shrink_to_fit();
                        return false;
                    }
                    const auto corner = [&](std::size_t du, std::size_t dv) {
                        std::array<std::int32_t, 3> p{};
                        p[a] = plane;
                        p[b] = colMin + static_cast<std::int32_t>(u + du);
                        p[c] = rowMin + static_cast<std::int32_t>(v + dv);
                        return cornerVertexIndex(cornerMap, mesh, p[0], p[1], p[2]);
                    };
                    // o, r, d and hh are the rectangle's corners in order around it. Since b x c =
                    // a in cyclic order, o, r, d has its normal along +a. The near-side order is
                    // reversed, so triangles face out of the region on both sides.
                    const std::uint32_t o = corner(0, 0);
                    const std::uint32_t r = corner(g, 0);
                    const std::uint32_t d = corner(g, h);
                    const std::uint32_t hh = corner(0, h);
                    if (far) {
                        mesh.triangleIndices.insert(mesh.triangleIndices.end(),
                                                    {o, r, d, o, d, hh});
                    } else {
                        mesh.triangleIndices.insert(mesh.triangleIndices.end(),
                                                    {o, d, r, o, hh, d});
                    }
                }
            }
        }
    }
    return true;
}

void collectShellCells(const std::vector<std::uint8_t>& labels, std::uint8_t label,
                       const std::array<std::int32_t, 3>& gridDim, VoxelMesh& mesh) {
    const CellGrid grid{labels, gridDim};
    std::size_t n = 0;
    for (std::int32_t k = 0; k < gridDim[2]; ++k) {
        for (std::int32_t j = 0; j < gridDim[1]; ++j) {
            for (std::int32_t i = 0; i < gridDim[0]; ++i, ++n) {
                if (labels[n] != label) {
                    continue;
                }
                // A cell on the grid's border always has a neighbour outside the grid, so it is
                // marked as shell without testing its faces.
                const bool inner = i > 0 && i < gridDim[0] - 1 && j > 0 && j < gridDim[1] - 1 &&
                                   k > 0 && k < gridDim[2] - 1;
                bool shell = !inner;
                // The loop stops at the first exposed face; the result matches the shell test in
                // buildVoxelBoundaryMesh.
                for (int face = 0; face < 6 && !shell; ++face) {
                    shell = grid.exposed({i, j, k}, face, label);
                }
                if (shell) {
                    mesh.shellCells.insert(mesh.shellCells.end(), {i, j, k});
                }
            }
        }
    }
}

}  // namespace vantrel
