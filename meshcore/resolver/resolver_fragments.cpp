/*
 * Cleanup steps that resolver rungs apply to an indexed mesh. dropSmallFragments and dropFlatLumps
 * group triangles with triangleComponentRoots and keep whole components through keepTriangles, but
 * only when some components survive and some do not; the vertex array is left as it is.
 * splitNonManifoldVertices rebuilds the vertices so that each fan of corners joined across two-use
 * edges gets its own vertex.
 */
#include "meshcore/resolver/resolver_fragments.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "meshcore/input/mesh_checks32.h"
#include "meshcore/resolver/resolver_checks.h"

namespace vantrel {
namespace {

// Components with fewer triangles than this count as fragments.
constexpr std::size_t kMinFragmentTriangles = 10;
// The flat-lump threshold is max(largest volume × 1e-6, 1e-6); a largest volume of 5000 gives
// 0.005.
constexpr double kFlatLumpRatio = 1e-6;
constexpr double kFlatLumpFloor = 1e-6;

// Path halving, as in the other union-find searches.
std::uint32_t findFragmentRoot(std::vector<std::uint32_t>& parent, std::uint32_t x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

// Keeps, in order, the triangles whose component root is marked.
void keepTriangles(IndexedMesh32& mesh, const std::vector<std::uint32_t>& roots,
                   const std::vector<char>& keepRoot) {
    // The original order of the surviving triangles is kept; unreferenced vertices stay in the
    // vertex array.
    std::vector<Triangle32> kept;
    kept.reserve(mesh.triangles.size());
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
        if (keepRoot[roots[t]]) {
            kept.push_back(mesh.triangles[t]);
        }
    }
    mesh.triangles = std::move(kept);
}

}  // namespace

void dropSmallFragments(IndexedMesh32& mesh) {
    if (mesh.triangles.empty()) {
        return;
    }
    const std::vector<std::uint32_t> roots = triangleComponentRoots(mesh);
    // Roots are triangle indices, so per-root tallies fit arrays sized by triangle count.
    std::vector<std::size_t> size(mesh.triangles.size(), 0);
    for (const std::uint32_t r : roots) {
        ++size[r];
    }
    std::size_t components = 0;
    std::size_t large = 0;
    std::vector<char> keepRoot(mesh.triangles.size(), 0);
    for (std::size_t r = 0; r < size.size(); ++r) {
        if (size[r] == 0) {
            continue;
        }
        ++components;
        if (size[r] >= kMinFragmentTriangles) {
            ++large;
            keepRoot[r] = 1;
        }
    }
    // Nothing is dropped if no component is large (that would empty the mesh) or if every
    // component is large.
    if (large == 0 || large == components) {
        return;
    }
    keepTriangles(mesh, roots, keepRoot);
}

void splitNonManifoldVertices(IndexedMesh32& mesh) {
    const std::size_t triangleCount = mesh.triangles.size();
    if (triangleCount == 0) {
        return;
    }
    const std::size_t cornerCount = 3 * triangleCount;
    // Union-find over corners; each final set of corners becomes one output vertex.
    std::vector<std::uint32_t> parent(cornerCount);
    for (std::size_t c = 0; c < cornerCount; ++c) {
        parent[c] = static_cast<std::uint32_t>(c);
    }
    auto vertexOf = [&](std::uint32_t corner) { return mesh.triangles[corner / 3][corner % 3]; };

    // (edge key, corner) sorted: each key's corners stay in corner order.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> sides(cornerCount);
    for (std::size_t t = 0; t < triangleCount; ++t) {
        const Triangle32& tri = mesh.triangles[t];
        for (std::size_t k = 0; k < 3; ++k) {
            sides[3 * t + k] = {undirectedEdgeKey(tri[k], tri[(k + 1) % 3]),
                                static_cast<std::uint32_t>(3 * t + k)};
        }
    }
    // Sorting the pairs puts the uses of each edge together, ordered by corner.
    std::sort(sides.begin(), sides.end());

    // Links corner `from` under the corner of triangle `other` that holds the
    // same vertex, when that corner lies on the shared side (b or b').
    auto joinAcross = [&](std::uint32_t from, std::uint32_t b, std::uint32_t bNext) {
        const std::uint32_t vertex = vertexOf(from);
        const std::uint32_t base = b - b % 3;
        for (std::uint32_t k = 0; k < 3; ++k) {
            if (mesh.triangles[base / 3][k] != vertex) {
                continue;
            }
            const std::uint32_t match = base + k;
            if (match == b || match == bNext) {
                const std::uint32_t rootFrom = findFragmentRoot(parent, from);
                const std::uint32_t rootMatch = findFragmentRoot(parent, match);
                if (rootFrom != rootMatch) {
                    parent[rootFrom] = rootMatch;
                }
            }
            return;
        }
    };
    // Next corner of the same triangle, wrapping around: corner 5 maps to 3.
    auto nextCorner = [](std::uint32_t c) { return c - c % 3 + (c % 3 + 1) % 3; };

    for (std::size_t begin = 0; begin < cornerCount;) {
        std::size_t end = begin + 1;
        while (end < cornerCount && sides[end].first == sides[begin].first) {
            ++end;
        }
        // Only edges used exactly twice join their fans. Open edges and edges used three or more
        // times join nothing, so fans meeting only through such edges get separate vertices.
        if (end - begin == 2) {
            const std::uint32_t a = sides[begin].second;
            const std::uint32_t b = sides[begin + 1].second;
            // Both ends of side a are joined to the matching ends of side b, whichever way round b
            // runs.
            joinAcross(a, b, nextCorner(b));
            joinAcross(nextCorner(a), b, nextCorner(b));
        }
        begin = end;
    }

    constexpr std::uint32_t kUnassigned = 0xFFFFFFFFu;
    std::vector<std::uint32_t> newIndex(cornerCount, kUnassigned);
    std::vector<Vec3> vertices;
    std::vector<Triangle32> triangles(triangleCount);
    for (std::size_t t = 0; t < triangleCount; ++t) {
        for (std::size_t k = 0; k < 3; ++k) {
            const auto corner = static_cast<std::uint32_t>(3 * t + k);
            const std::uint32_t root = findFragmentRoot(parent, corner);
            // The first corner of each fan, in triangle order, creates the vertex, so the output
            // holds only used positions in that order.
            if (newIndex[root] == kUnassigned) {
                newIndex[root] = static_cast<std::uint32_t>(vertices.size());
                vertices.push_back(mesh.vertices[vertexOf(corner)]);
            }
            triangles[t][k] = newIndex[root];
        }
    }
    mesh.vertices = std::move(vertices);
    mesh.triangles = std::move(triangles);
}

// Volumes are summed per component, and components whose absolute volume does not exceed the
// threshold are removed.
void dropFlatLumps(IndexedMesh32& mesh) {
    if (mesh.triangles.empty()) {
        return;
    }
    const std::vector<std::uint32_t> roots = triangleComponentRoots(mesh);
    std::vector<double> volume(mesh.triangles.size(), 0.0);
    std::vector<char> present(mesh.triangles.size(), 0);
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
        const Triangle32& tri = mesh.triangles[t];
        volume[roots[t]] +=
            triangleVolumeTerm(mesh.vertices[tri[0]], mesh.vertices[tri[1]], mesh.vertices[tri[2]]);
        present[roots[t]] = 1;
    }
    double largest = 0.0;
    for (std::size_t r = 0; r < volume.size(); ++r) {
        if (present[r] && std::abs(volume[r]) > largest) {
            largest = std::abs(volume[r]);
        }
    }
    const double threshold = std::max(largest * kFlatLumpRatio, kFlatLumpFloor);
    std::size_t components = 0;
    std::size_t solid = 0;
    std::vector<char> keepRoot(mesh.triangles.size(), 0);
    for (std::size_t r = 0; r < volume.size(); ++r) {
        if (!present[r]) {
            continue;
        }
        ++components;
        if (std::abs(volume[r]) > threshold) {
            ++solid;
            keepRoot[r] = 1;
        }
    }
    // The same guard as for fragments: the mesh stays as it is when no component, or every
    // component, passes.
    if (solid == 0 || solid == components) {
        return;
    }
    keepTriangles(mesh, roots, keepRoot);
}

}  // namespace vantrel
