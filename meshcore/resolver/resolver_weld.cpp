/*
 * Snaps vertices to a fixed grid to merge near-coincident ones and, separately, pushes apart
 * distinct vertices that share a grid cell. weldInto maps each vertex to a cell key, numbers cells
 * in order of first appearance, rewrites triangles through that remap and drops collapsed or
 * repeated ones. The two public weld entry points differ only in whether an unchanged result is
 * skipped. spreadPinchedVertices uses the same cell keys to find coincident groups, moves them
 * along their accumulated normals, and judges each attempt with weldMeshVertices plus
 * countEdgeUses, so both parts depend on weldKey giving the same cell for the same float-rounded
 * coordinate.
 */
#include "meshcore/resolver/resolver_weld.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "common/flat_key_index.h"
#include "common/round_half_away.h"
#include "meshcore/resolver/resolver_checks.h"

namespace vantrel {
namespace {

// Cell size of the grid; weldKey and spreadPinchedVertices must agree on it, since the spread
// judges success by re-welding on this same grid.
constexpr double kWeldCell = kWeldTolerance;
// Smallest spread step: three weld cells, so a moved vertex leaves its cell.
constexpr double kMinSpreadStep = 3.0 * kWeldCell;
// Step sizes as fractions of the largest absolute coordinate (at least 1), tried smallest first;
// e.g. with coordinates up to 500 the steps are 5e-4, 5e-3, 5e-2 and 0.5, each raised to
// kMinSpreadStep when below it.
constexpr std::array<double, 4> kSpreadFactors{1e-6, 1e-5, 1e-4, 1e-3};

using WeldKey = std::array<std::int64_t, 3>;

// Round half away from zero of the single-precision coordinate on the grid.
// Out-of-range cells (only reachable after a spread moved a vertex far away)
// saturate instead of overflowing the integer conversion.
std::int64_t weldCoordinate(double c) {
    // Rounding through float first means doubles that differ only below single precision fall in
    // the same cell; e.g. 2.5 cells rounds to 3 and -2.5 to -3.
    const double s = roundHalfAway(static_cast<double>(static_cast<float>(c)) / kWeldCell);
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    // NaN coordinates all land in cell 0 rather than reaching an undefined conversion.
    if (std::isnan(s)) {
        return 0;
    }
    // 2^63 itself does not fit in int64, so the test uses >=, while -2^63 does fit, so only values
    // below it saturate.
    if (s >= kLimit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (s < -kLimit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(s);
}

WeldKey weldKey(const Vec3& p) {
    return {weldCoordinate(p.x), weldCoordinate(p.y), weldCoordinate(p.z)};
}

// Folds the three cell coordinates in x, y, z order into one hash.
struct WeldKeyHash {
    std::size_t operator()(const WeldKey& k) const {
        std::uint64_t h = kFnvStart;
        for (const std::int64_t word : k) {
            h = fnvMixWord(h, static_cast<std::uint64_t>(word));
        }
        return static_cast<std::size_t>(h);
    }
};

// Vertex indices of a triangle in ascending order, so every rotation and reversal of the same
// three vertices compares equal.
struct SortedTriple {
    std::uint32_t s0;
    std::uint32_t s1;
    std::uint32_t s2;
    friend bool operator==(const SortedTriple&, const SortedTriple&) = default;
};

struct SortedTripleHash {
    std::size_t operator()(const SortedTriple& t) const {
        const std::uint64_t h =
            (std::uint64_t{t.s0} * 1000003u + t.s1) * 1000033u + std::uint64_t{t.s2};
        return static_cast<std::size_t>(h);
    }
};

SortedTriple sortedTriple(const Triangle32& t) {
    std::array<std::uint32_t, 3> s = t;
    std::sort(s.begin(), s.end());
    return {s[0], s[1], s[2]};
}

// Precondition: kept has exactly as many entries as mesh.vertices; the spread never changes the
// vertex count.
void restorePositions(IndexedMesh32& mesh, const std::vector<Vec3>& kept) {
    std::copy(kept.begin(), kept.end(), mesh.vertices.begin());
}

}  // namespace

namespace {

// The weld into `out`. With `skipUnchanged`, a weld that would merge no vertex
// and drop no triangle (and so return the mesh itself) writes nothing and
// answers false.
bool weldInto(const IndexedMesh32& mesh, bool removeDuplicates, bool skipUnchanged,
              IndexedMesh32& out) {
    const std::size_t vertexCount = mesh.vertices.size();

    // Cells are numbered in order of first appearance, so a cell's index is
    // also its new vertex index, and its first vertex gives the position.
    std::vector<std::uint32_t> remap;
    remap.reserve(vertexCount);
    std::vector<std::uint32_t> cellFirst;
    {
        // The cell index lives only in this block, so its memory is freed before the triangle
        // pass.
        FlatKeyIndex<WeldKey, WeldKeyHash> cells(vertexCount);
        cellFirst.reserve(vertexCount);
        for (std::size_t i = 0; i < vertexCount; ++i) {
            const auto [index, inserted] = cells.insert(weldKey(mesh.vertices[i]));
            if (inserted) {
                cellFirst.push_back(static_cast<std::uint32_t>(i));
            }
            remap.push_back(index);
        }
    }
    // A triangle drops when the remap gives it a repeated corner or, with removeDuplicates, when
    // its sorted triple was already inserted; the first occurrence of a triple is the one kept.
    const auto dropsTriangle = [&](const Triangle32& m,
                                   FlatKeyIndex<SortedTriple, SortedTripleHash>& seen) {
        if (m[0] == m[1] || m[1] == m[2] || m[0] == m[2]) {
            return true;
        }
        return removeDuplicates && !seen.insert(sortedTriple(m)).second;
    };
    // With no merge, only degenerate or repeated input triangles could change the result, so
    // finding none means out is left untouched.
    if (skipUnchanged && cellFirst.size() == vertexCount) {
        // Every vertex is its own cell, so remap is the identity.
        FlatKeyIndex<SortedTriple, SortedTripleHash> seen(removeDuplicates ? mesh.triangles.size()
                                                                           : 0);
        bool drops = false;
        for (const Triangle32& t : mesh.triangles) {
            if (dropsTriangle(t, seen)) {
                drops = true;
                break;
            }
        }
        if (!drops) {
            return false;
        }
    }

    out.vertices.clear();
    out.vertices.reserve(cellFirst.size());
    for (const std::uint32_t first : cellFirst) {
        out.vertices.push_back(mesh.vertices[first]);
    }
    // A fresh set is needed because the check above may have stopped early with a partial one.
    FlatKeyIndex<SortedTriple, SortedTripleHash> seen(removeDuplicates ? mesh.triangles.size() : 0);
    out.triangles.clear();
    out.triangles.reserve(mesh.triangles.size());
    for (const Triangle32& t : mesh.triangles) {
        // E.g. with vertices 0 and 2 in one cell and 1 in another, remap is 0, 1, 0, so triangle
        // (0,1,2) becomes (0,1,0) and is dropped.
        const Triangle32 m{remap[t[0]], remap[t[1]], remap[t[2]]};
        if (!dropsTriangle(m, seen)) {
            out.triangles.push_back(m);
        }
    }
    return true;
}

}  // namespace

IndexedMesh32 weldMeshVertices(const IndexedMesh32& mesh, bool removeDuplicates) {
    IndexedMesh32 out;
    // Without skipUnchanged the weld always writes out, so the answer is not needed.
    weldInto(mesh, removeDuplicates, false, out);
    return out;
}

bool weldMeshVerticesIfChanged(const IndexedMesh32& mesh, bool removeDuplicates,
                               IndexedMesh32& out) {
    return weldInto(mesh, removeDuplicates, true, out);
}

bool spreadPinchedVertices(IndexedMesh32& mesh) {
    const std::size_t vertexCount = mesh.vertices.size();

    // Coincident groups; members of a group are ranked by vertex index.
    struct Record {
        WeldKey key;
        std::uint32_t vertex;
    };
    std::vector<Record> records(vertexCount);
    for (std::size_t i = 0; i < vertexCount; ++i) {
        records[i] = {weldKey(mesh.vertices[i]), static_cast<std::uint32_t>(i)};
    }
    // Sorting by key, then index, puts each coincident group together with its members in
    // ascending vertex order.
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        return a.key != b.key ? a.key < b.key : a.vertex < b.vertex;
    });
    std::vector<std::uint32_t> rank(vertexCount, 0);
    bool pinched = false;
    for (std::size_t begin = 0; begin < vertexCount;) {
        std::size_t end = begin + 1;
        while (end < vertexCount && records[end].key == records[begin].key) {
            ++end;
        }
        // Singletons keep rank 0 and never move; in a group of three the members get ranks 1, 2
        // and 3 and so move by one, two and three steps.
        if (end - begin >= 2) {
            pinched = true;
            for (std::size_t j = begin; j < end; ++j) {
                rank[records[j].vertex] = static_cast<std::uint32_t>(j - begin + 1);
            }
        }
        begin = end;
    }
    if (!pinched) {
        return false;
    }

    // Unnormalised cross products are summed per corner, so larger triangles weigh more in the
    // direction a vertex moves.
    std::vector<Vec3> normals(vertexCount);
    for (const Triangle32& t : mesh.triangles) {
        const Vec3& a = mesh.vertices[t[0]];
        const Vec3& b = mesh.vertices[t[1]];
        const Vec3& c = mesh.vertices[t[2]];
        const Vec3 u{b.x - a.x, b.y - a.y, b.z - a.z};
        const Vec3 v{c.x - a.x, c.y - a.y, c.z - a.z};
        const Vec3 n{std::fma(u.y, v.z, -(u.z * v.y)), std::fma(u.z, v.x, -(u.x * v.z)),
                     std::fma(u.x, v.y, -(u.y * v.x))};
        for (const std::uint32_t corner : t) {
            Vec3& acc = normals[corner];
            acc.x += n.x;
            acc.y += n.y;
            acc.z += n.z;
        }
    }

    // Starts at 1, so small models still get steps of at least the factor itself.
    double scale = 1.0;
    for (const Vec3& p : mesh.vertices) {
        scale = std::max({scale, std::abs(p.x), std::abs(p.y), std::abs(p.z)});
    }
    const std::vector<Vec3> kept = mesh.vertices;

    // Every attempt starts again from the kept positions, so steps from earlier factors do not
    // accumulate.
    for (const double factor : kSpreadFactors) {
        double g = scale * factor;
        if (g < kMinSpreadStep) {
            g = kMinSpreadStep;
        }
        for (std::size_t i = 0; i < vertexCount; ++i) {
            Vec3& p = mesh.vertices[i];
            p = kept[i];
            if (rank[i] == 0) {
                continue;
            }
            const Vec3& n = normals[i];
            const double length = std::sqrt(std::fma(n.z, n.z, std::fma(n.x, n.x, n.y * n.y)));
            // A zero, NaN or infinite summed normal gives no direction, so that vertex stays put
            // while the rest of its group moves.
            if (!(length > 0.0) || !std::isfinite(length)) {
                continue;
            }
            const double step = g * static_cast<double>(rank[i]);
            // Moves against the summed normal by rank times g.
            p.x = std::fma(-n.x / length, step, p.x);
            p.y = std::fma(-n.y / length, step, p.y);
            p.z = std::fma(-n.z / length, step, p.z);
            // An overflowing move abandons the whole spread at once, with every vertex restored.
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
                restorePositions(mesh, kept);
                return false;
            }
        }
        // The re-weld keeps duplicate triangles, so they still add edge uses; success needs no
        // open and no non-manifold edge, and then the moved positions stay.
        const EdgeUseCounts counts = countEdgeUses(weldMeshVertices(mesh, false));
        if (counts.nonManifoldEdges == 0 && counts.openEdges == 0) {
            return true;
        }
    }
    // No factor succeeded, so every vertex goes back and the answer is false.
    restorePositions(mesh, kept);
    return false;
}

}  // namespace vantrel
