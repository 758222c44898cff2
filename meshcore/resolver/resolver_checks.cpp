/*
 * Measures a triangle mesh and judges whether a resolver result is acceptable. countEdgeUses
 * buckets every triangle side by its smaller vertex with a counting sort and classifies each
 * undirected edge by how many sides use it. triangleComponentRoots joins triangles that share an
 * edge, and countComponents counts the resulting roots. checkClosedMesh combines the edge counts,
 * orientation, the signed volume from triangleVolumeTerm and the component count into a
 * ClosureCheck, which checkBoundsAndVolume then reads together with meshExtents.
 */
#include "meshcore/resolver/resolver_checks.h"
#include "meshcore/resolver/resolver_texts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

#include "meshcore/input/edge_use_index.h"
#include "meshcore/input/mesh_checks32.h"

namespace vantrel {
namespace {

// Path halving: each step points x at its grandparent, so later searches along the same chain get
// shorter.
std::uint32_t findCheckRoot(std::vector<std::uint32_t>& parent, std::uint32_t x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

}  // namespace

// Three keys per triangle, duplicates kept, so the uses of one edge end up next to each other
// after the sort.
std::vector<std::uint64_t> sortedUndirectedEdgeKeys(const IndexedMesh32& mesh) {
    std::vector<std::uint64_t> keys;
    keys.reserve(mesh.triangles.size() * 3);
    for (const Triangle32& t : mesh.triangles) {
        keys.push_back(undirectedEdgeKey(t[0], t[1]));
        keys.push_back(undirectedEdgeKey(t[1], t[2]));
        keys.push_back(undirectedEdgeKey(t[2], t[0]));
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

EdgeUseCounts countEdgeUses(const IndexedMesh32& mesh) {
    EdgeUseCounts counts;
    counts.triangles = mesh.triangles.size();
    if (mesh.triangles.empty()) {
        return counts;
    }
    // The larger ends of the sides, grouped by their smaller end (a counting
    // sort); the uses of one edge are then equal values of one small group.
    std::uint32_t limit = 0;
    for (const Triangle32& t : mesh.triangles) {
        limit = std::max({limit, t[0], t[1], t[2]});
    }
    // Slot v+1 counts the sides whose smaller end is v, so after the prefix sum [begin[v],
    // begin[v+1]) is v's range. Triangle (0,1,2) gives counts [0,2,1,0], prefix sums [0,2,3,3],
    // and vertex 0 then owns slots 0 and 1, which hold 1 and 2.
    std::vector<std::uint32_t> begin(std::size_t{limit} + 2, 0);
    for (const Triangle32& t : mesh.triangles) {
        ++begin[std::size_t{std::min(t[0], t[1])} + 1];
        ++begin[std::size_t{std::min(t[1], t[2])} + 1];
        ++begin[std::size_t{std::min(t[2], t[0])} + 1];
    }
    for (std::size_t v = 1; v < begin.size(); ++v) {
        begin[v] += begin[v - 1];
    }
    std::vector<std::uint32_t> higher(mesh.triangles.size() * 3);
    {
        // Write cursors, one per vertex, starting at each range's start; the final total is not
        // needed.
        std::vector<std::uint32_t> next(begin.begin(), begin.end() - 1);
        for (const Triangle32& t : mesh.triangles) {
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t a = t[k];
                const std::uint32_t b = t[(k + 1) % 3];
                higher[next[std::min(a, b)]++] = std::max(a, b);
            }
        }
    }
    for (std::size_t v = 0; v + 1 < begin.size(); ++v) {
        const auto first = higher.begin() + begin[v];
        const auto last = higher.begin() + begin[v + 1];
        std::sort(first, last);
        for (auto i = first; i != last;) {
            auto j = i + 1;
            while (j != last && *j == *i) {
                ++j;
            }
            // A run is the number of sides using one edge: 1 counts as open, 2 is the manifold
            // case and is not counted, and 3 or more counts as non-manifold.
            const auto run = j - i;
            if (run == 1) {
                ++counts.openEdges;
            } else if (run >= 3) {
                ++counts.nonManifoldEdges;
            }
            i = j;
        }
    }
    return counts;
}

std::vector<std::uint32_t> triangleComponentRoots(const IndexedMesh32& mesh) {
    const std::size_t count = mesh.triangles.size();
    std::vector<std::uint32_t> parent(count);
    for (std::size_t i = 0; i < count; ++i) {
        parent[i] = static_cast<std::uint32_t>(i);
    }
    // Triangles that use one edge are joined; the smaller root wins, so every
    // component ends up rooted at its first triangle.
    const EdgeUseIndex uses(mesh.triangles);
    for (std::uint32_t g = 0; g < uses.edgeCount(); ++g) {
        const std::span<const std::uint32_t> corners = uses.corners(g);
        for (std::size_t i = 1; i < corners.size(); ++i) {
            // corner / 3 is the triangle that owns the corner.
            std::uint32_t a = findCheckRoot(parent, corners[0] / 3);
            std::uint32_t b = findCheckRoot(parent, corners[i] / 3);
            if (a != b) {
                // The smaller root wins, which is what makes roots[i] == i true only for the first
                // triangle of each component.
                if (b < a) {
                    std::swap(a, b);
                }
                parent[b] = a;
            }
        }
    }
    // The final pass flattens every entry to its root, so callers can index by root directly.
    for (std::size_t i = 0; i < count; ++i) {
        parent[i] = findCheckRoot(parent, static_cast<std::uint32_t>(i));
    }
    return parent;
}

std::uint64_t countComponents(const IndexedMesh32& mesh) {
    const std::vector<std::uint32_t> roots = triangleComponentRoots(mesh);
    std::uint64_t components = 0;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        if (roots[i] == i) {
            ++components;
        }
    }
    return components;
}

// a · (b × c) / 6, the signed volume of the tetrahedron from the origin; y is the negated middle
// cross term, hence its subtraction. For a=(1,0,0), b=(0,1,0), c=(0,0,1) the result is 1/6.
double triangleVolumeTerm(const Vec3& a, const Vec3& b, const Vec3& c) {
    const double x = std::fma(b.y, c.z, -(b.z * c.y));
    const double y = std::fma(b.x, c.z, -(b.z * c.x));
    const double z = std::fma(b.x, c.y, -(b.y * c.x));
    return std::fma(a.z, z, std::fma(a.x, x, -(a.y * y))) / 6.0;
}

bool checkClosedMesh(IndexedMesh32& mesh, ClosureCheck& check) {
    EdgeUseCounts counts = countEdgeUses(mesh);
    check.nonManifoldEdges = counts.nonManifoldEdges;
    check.openEdges = counts.openEdges;
    // An empty mesh has no open edges, so it is rejected here explicitly.
    if (counts.openEdges != 0 || counts.nonManifoldEdges != 0 || mesh.triangles.empty()) {
        return false;
    }
    if (!orientAndCheckEdgeManifold(mesh.vertices, mesh.triangles).edgeManifold) {
        return false;
    }
    // Counted again so the counts stored in the check describe the mesh as orientation left it.
    counts = countEdgeUses(mesh);
    check.nonManifoldEdges = counts.nonManifoldEdges;
    check.openEdges = counts.openEdges;
    if (counts.openEdges != 0 || counts.nonManifoldEdges != 0) {
        return false;
    }
    double volume = 0.0;
    for (const Triangle32& t : mesh.triangles) {
        volume += triangleVolumeTerm(mesh.vertices[t[0]], mesh.vertices[t[1]], mesh.vertices[t[2]]);
    }
    // A non-finite sum fails even though orientation may already have rewound triangles.
    if (!std::isfinite(volume)) {
        return false;
    }
    // Flipping every triangle negates each term, so the stored volume is positive for a mesh that
    // encloses space inside-out.
    if (volume < 0.0) {
        for (Triangle32& t : mesh.triangles) {
            std::swap(t[1], t[2]);
        }
        volume = -volume;
    }
    check.signedVolume = volume;
    check.componentCount = countComponents(mesh);
    return true;
}

Vec3 meshExtents(const IndexedMesh32& mesh) {
    if (mesh.triangles.empty()) {
        return {};
    }
    // The box starts at the first used corner, so vertices that no triangle references never widen
    // it.
    Vec3 lo = mesh.vertices[mesh.triangles.front()[0]];
    Vec3 hi = lo;
    for (const Triangle32& t : mesh.triangles) {
        for (const std::uint32_t index : t) {
            const Vec3& p = mesh.vertices[index];
            lo.x = std::min(lo.x, p.x);
            lo.y = std::min(lo.y, p.y);
            lo.z = std::min(lo.z, p.z);
            hi.x = std::max(hi.x, p.x);
            hi.y = std::max(hi.y, p.y);
            hi.z = std::max(hi.z, p.z);
        }
    }
    return {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
}

bool checkBoundsAndVolume(const IndexedMesh32& mesh, const ClosureCheck& check,
                          const Vec3& reference, std::string& message, double diagonal,
                          double limit) {
    // Drift is the largest per-axis change in extent over the diagonal. With reference (10,10,10),
    // diagonal 17.32 and new extents (10,10,10.2), drift is 0.2/17.32 ≈ 0.0115, which fails a 0.01
    // limit and reports about 1.15.
    const Vec3 e = meshExtents(mesh);
    const double drift = std::max({std::fabs(e.x - reference.x), std::fabs(e.y - reference.y),
                                   std::fabs(e.z - reference.z)}) /
                         diagonal;
    if (!std::isfinite(e.x) || !std::isfinite(e.y) || !std::isfinite(e.z) ||
        !std::isfinite(drift) || drift > limit) {
        char text[64];
        std::snprintf(text, sizeof text, resolver_text::kBoundsDriftFormat, drift * 100.0);
        message = text;
        return false;
    }
    // Written negated so that a NaN volume also fails.
    if (!(check.signedVolume > 0.0)) {
        message = resolver_text::kVolumeNotPositive;
        return false;
    }
    return true;
}

}  // namespace vantrel
