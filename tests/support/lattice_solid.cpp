/*
 * Turns a list of filling and carving lattice boxes into the triangle boundary of the resulting
 * set of cells. It bounds the filling boxes, paints an occupancy grid over those bounds in box
 * order so later boxes override earlier ones, then emits a quad for each face of a filled cell
 * whose neighbour is empty or outside the grid. Corners go through a hash map keyed by grid
 * coordinates, so faces meeting at a corner share one vertex index.
 */
#include "tests/support/lattice_solid.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>

namespace vantrel::testmesh {

IndexedMesh makeLatticeSolid(const std::vector<LatticeBox>& boxes, double unit) {
    std::array<int, 3> lo{std::numeric_limits<int>::max(), std::numeric_limits<int>::max(),
                          std::numeric_limits<int>::max()};
    std::array<int, 3> hi{std::numeric_limits<int>::min(), std::numeric_limits<int>::min(),
                          std::numeric_limits<int>::min()};
    // Only filling boxes set the bounds; carving boxes reaching past them are clipped below.
    for (const LatticeBox& b : boxes) {
        if (b.fill) {
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], b.lo[a]);
                hi[a] = std::max(hi[a], b.hi[a]);
            }
        }
    }
    IndexedMesh mesh;
    // With no filling box lo stays at INT_MAX, above hi, and the result is an empty mesh.
    if (lo[0] > hi[0]) {
        return mesh;
    }
    const std::array<long, 3> n{hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
    std::vector<std::uint8_t> filled(static_cast<std::size_t>(n[0] * n[1] * n[2]), 0);
    const auto at = [&](long i, long j, long k) {
        // Cell (i, j, k) sits at i + n0 (j + n1 k), with i fastest.
        return static_cast<std::size_t>(i + n[0] * (j + n[1] * k));
    };
    for (const LatticeBox& b : boxes) {
        std::array<long, 3> from{};
        std::array<long, 3> to{};
        for (int a = 0; a < 3; ++a) {
            from[a] = std::max<long>(b.lo[a] - lo[a], 0);
            // Box bounds are shifted into grid coordinates and clipped to [0, n); a box wholly
            // outside gets from >= to on some axis and paints nothing.
            to[a] = std::min<long>(b.hi[a] - lo[a], n[a]);
        }
        for (long k = from[2]; k < to[2]; ++k) {
            for (long j = from[1]; j < to[1]; ++j) {
                for (long i = from[0]; i < to[0]; ++i) {
                    filled[at(i, j, k)] = b.fill ? 1 : 0;
                }
            }
        }
    }
    const auto isFilled = [&](std::array<long, 3> c) {
        for (int a = 0; a < 3; ++a) {
            // Cells outside the grid count as empty, so cells on the bounding box expose their
            // outer faces.
            if (c[a] < 0 || c[a] >= n[a]) {
                return false;
            }
        }
        return filled[at(c[0], c[1], c[2])] != 0;
    };
    std::unordered_map<std::uint64_t, std::uint64_t> corners;
    const auto corner = [&](std::array<long, 3> c) {
        // Corner coordinates run from 0 to n inclusive and are packed 21 bits per axis, which
        // holds while every extent is below 2^21.
        const std::uint64_t key = (static_cast<std::uint64_t>(c[0]) << 42) |
                                  (static_cast<std::uint64_t>(c[1]) << 21) |
                                  static_cast<std::uint64_t>(c[2]);
        // The next free index is offered first; if the corner exists, its stored index comes back
        // and no vertex is added, so vertices appear in order of first use.
        const auto [it, added] = corners.emplace(key, mesh.vertices.size());
        if (added) {
            mesh.vertices.push_back({static_cast<double>(c[0] + lo[0]) * unit,
                                     static_cast<double>(c[1] + lo[1]) * unit,
                                     static_cast<double>(c[2] + lo[2]) * unit});
        }
        return it->second;
    };
    // Cells touching only along an edge or at a corner reuse the same corner vertices, giving
    // edges of four faces or vertices shared by separate shells.
    for (long k = 0; k < n[2]; ++k) {
        for (long j = 0; j < n[1]; ++j) {
            for (long i = 0; i < n[0]; ++i) {
                if (filled[at(i, j, k)] == 0) {
                    continue;
                }
                for (int a = 0; a < 3; ++a) {
                    const int b = (a + 1) % 3;
                    const int c = (a + 2) % 3;
                    for (const int side : {1, -1}) {
                        std::array<long, 3> neighbour{i, j, k};
                        neighbour[a] += side;
                        if (isFilled(neighbour)) {
                            continue;
                        }
                        // Corners O, O + e_b, O + e_b + e_c, O + e_c turn about
                        // e_b x e_c = e_a: counter-clockwise seen from +a.
                        std::array<long, 3> o{i, j, k};
                        // o is the cell's minimum corner, moved one unit along a for the + side so
                        // it lies on the exposed face; for cell (0, 0, 0), a = x, side +1, the
                        // quad is (1,0,0), (1,1,0), (1,1,1), (1,0,1).
                        o[a] += side > 0 ? 1 : 0;
                        std::array<long, 3> ob = o;
                        ob[b] += 1;
                        std::array<long, 3> obc = ob;
                        obc[c] += 1;
                        std::array<long, 3> oc = o;
                        oc[c] += 1;
                        std::uint64_t q[4] = {corner(o), corner(ob), corner(obc), corner(oc)};
                        if (side < 0) {
                            // Swapping the second and fourth corners reverses the turn, so the -
                            // side quad is counter-clockwise seen from -a, again away from the
                            // cell.
                            std::swap(q[1], q[3]);
                        }
                        mesh.faces.push_back({q[0], q[1], q[2]});
                        mesh.faces.push_back({q[0], q[2], q[3]});
                    }
                }
            }
        }
    }
    return mesh;
}

}  // namespace vantrel::testmesh
