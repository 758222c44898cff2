/*
 * Builds closed triangle meshes and outlines for the tests. makeCellSolid adds two triangles for
 * each face of a filled grid cell whose neighbour is empty or off the grid, taking corners from a
 * pool keyed by grid position so adjacent quads share vertex indices. makeWedge builds a
 * triangular prism and reverses every face if its signed volume is negative; cornerLoop traces a
 * rectangle with optional rounded corners.
 */
#include "tests/support/feature_solids.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <unordered_map>
#include <utility>

namespace vantrel::testmesh {
namespace {

// Collects vertices by a caller key so that faces share them.
class VertexPool {
public:
    explicit VertexPool(IndexedMesh& mesh) : mesh_(mesh) {}

    // Returns the index a key already has, or appends the position and gives it the next index;
    // for a repeated key the new position is ignored.
    std::uint64_t at(std::uint64_t key, const Vec3& position) {
        const auto [it, added] = ids_.try_emplace(key, mesh_.vertices.size());
        if (added) {
            mesh_.vertices.push_back(position);
        }
        return it->second;
    }

private:
    IndexedMesh& mesh_;
    std::unordered_map<std::uint64_t, std::uint64_t> ids_;
};

// Two triangles of the quad a, b, c, d, counter-clockwise seen from its front.
void addQuad(IndexedMesh& m, std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
    // Splits the quad along the diagonal a to c, and both triangles keep the quad's winding.
    m.faces.push_back({a, b, c});
    m.faces.push_back({a, c, d});
}

}  // namespace

IndexedMesh makeCellSolid(
    const std::vector<double>& xs, const std::vector<double>& ys, const std::vector<double>& zs,
    const std::function<bool(std::size_t, std::size_t, std::size_t)>& filled) {
    IndexedMesh mesh;
    VertexPool pool(mesh);
    const std::size_t nx = xs.size() - 1;
    const std::size_t ny = ys.size() - 1;
    const std::size_t nz = zs.size() - 1;
    using Corner = std::array<std::size_t, 3>;
    // Flattens a corner to a unique key; with 2, 4 and 3 coordinates, corner (1, 2, 1) is
    // (1·4+2)·3+1 = 19.
    const auto vertex = [&](const Corner& c) {
        return pool.at((c[0] * ys.size() + c[1]) * zs.size() + c[2],
                       Vec3{xs[c[0]], ys[c[1]], zs[c[2]]});
    };
    // New corners are numbered last corner first, in one order whatever the compiler's order
    // of evaluating arguments; the recorded digests of this solid depend on the numbering.
    const auto quad = [&](const Corner& a, const Corner& b, const Corner& c, const Corner& d) {
        const std::uint64_t vd = vertex(d);
        const std::uint64_t vc = vertex(c);
        const std::uint64_t vb = vertex(b);
        const std::uint64_t va = vertex(a);
        addQuad(mesh, va, vb, vc, vd);
    };
    const auto solid = [&](std::ptrdiff_t i, std::ptrdiff_t j, std::ptrdiff_t k) {
        // Cells outside the grid count as empty, so outer cells always get their boundary faces;
        // the signed indices let i − 1 go below zero.
        if (i < 0 || j < 0 || k < 0 || i >= std::ptrdiff_t(nx) || j >= std::ptrdiff_t(ny) ||
            k >= std::ptrdiff_t(nz)) {
            return false;
        }
        return filled(std::size_t(i), std::size_t(j), std::size_t(k));
    };
    for (std::size_t i = 0; i < nx; ++i) {
        for (std::size_t j = 0; j < ny; ++j) {
            for (std::size_t k = 0; k < nz; ++k) {
                if (!filled(i, j, k)) {
                    continue;
                }
                const std::ptrdiff_t si = i, sj = j, sk = k;
                // Each test adds the face toward +x, −x, +y, −y, +z or −z only when that neighbour
                // is empty, so no face between two filled cells is made.
                if (!solid(si + 1, sj, sk)) {
                    quad({i + 1, j, k}, {i + 1, j + 1, k}, {i + 1, j + 1, k + 1},
                         {i + 1, j, k + 1});
                }
                if (!solid(si - 1, sj, sk)) {
                    quad({i, j, k}, {i, j, k + 1}, {i, j + 1, k + 1}, {i, j + 1, k});
                }
                if (!solid(si, sj + 1, sk)) {
                    quad({i, j + 1, k}, {i, j + 1, k + 1}, {i + 1, j + 1, k + 1},
                         {i + 1, j + 1, k});
                }
                if (!solid(si, sj - 1, sk)) {
                    quad({i, j, k}, {i + 1, j, k}, {i + 1, j, k + 1}, {i, j, k + 1});
                }
                if (!solid(si, sj, sk + 1)) {
                    quad({i, j, k + 1}, {i + 1, j, k + 1}, {i + 1, j + 1, k + 1},
                         {i, j + 1, k + 1});
                }
                if (!solid(si, sj, sk - 1)) {
                    quad({i, j, k}, {i, j + 1, k}, {i + 1, j + 1, k}, {i + 1, j, k});
                }
            }
        }
    }
    return mesh;
}

Loop cornerLoop(double halfX, double halfY, const std::array<double, 4>& cornerRadius,
                int arcSegments) {
    const int signs[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    Loop loop;
    for (int c = 0; c < 4; ++c) {
        const double r = cornerRadius[c];
        // The arc centre lies r inside both edges, and corner c sweeps the quarter turn that
        // starts at c·90°.
        const double cx = signs[c][0] * (halfX - r);
        const double cy = signs[c][1] * (halfY - r);
        const int steps = r > 0.0 ? arcSegments : 0;
        for (int s = 0; s <= steps; ++s) {
            const double angle =
                (c + (steps == 0 ? 0.5 : double(s) / steps)) * std::numbers::pi / 2.0;
            loop.push_back({cx + r * std::cos(angle), cy + r * std::sin(angle)});
        }
    }
    return loop;
}

IndexedMesh makeSlotBlock() {
    // One cell in x, three bands in y and two in z; only cell (0, 1, 1), the top of the middle
    // band, is empty, so the slot opens upward and at both x ends.
    return makeCellSolid(
        {0, 20}, {0, 9.5, 10.5, 20}, {0, 5, 10},
        [](std::size_t, std::size_t j, std::size_t k) { return j != 1 || k != 1; });
}

IndexedMesh makeWedge(double apexDeg, double depth, double length, int stations) {
    // The half angle in radians is apexDeg·π/360; apexDeg 90 and depth 2 give halfWidth 2.
    const double halfWidth = depth * std::tan(apexDeg * std::numbers::pi / 360.0);
    const Vec3 section[3] = {{0.0, 0.0, 0.0}, {depth, 0.0, halfWidth}, {depth, 0.0, -halfWidth}};
    IndexedMesh m;
    for (int s = 0; s <= stations; ++s) {
        for (const Vec3& p : section) {
            m.vertices.push_back({p.x, length * s / stations, p.z});
        }
    }
    const auto v = [](int station, int corner) { return std::uint64_t(station * 3 + corner); };
    // Three side quads per slice, one per triangle edge, with corner 2 wrapping back to 0.
    for (int s = 0; s < stations; ++s) {
        for (int a = 0; a < 3; ++a) {
            const int b = (a + 1) % 3;
            addQuad(m, v(s, a), v(s, b), v(s + 1, b), v(s + 1, a));
        }
    }
    m.faces.push_back({v(0, 0), v(0, 2), v(0, 1)});
    m.faces.push_back({v(stations, 0), v(stations, 1), v(stations, 2)});
    // The section's corner order decides the sense; make it outward.
    double volume = 0.0;
    // Sums a·(b×c) over the faces, which is six times the signed enclosed volume; a negative sum
    // means inward winding, so every face then swaps two corners.
    for (const Face& f : m.faces) {
        const Vec3& a = m.vertices[f[0]];
        const Vec3& b = m.vertices[f[1]];
        const Vec3& c = m.vertices[f[2]];
        volume += a.x * (b.y * c.z - b.z * c.y) + a.y * (b.z * c.x - b.x * c.z) +
                  a.z * (b.x * c.y - b.y * c.x);
    }
    if (volume < 0.0) {
        for (Face& f : m.faces) {
            std::swap(f[1], f[2]);
        }
    }
    return m;
}

}  // namespace vantrel::testmesh
