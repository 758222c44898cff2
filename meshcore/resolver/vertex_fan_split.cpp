#include "meshcore/resolver/vertex_fan_split.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "common/union_find.h"

namespace vantrel {
namespace {

constexpr std::uint32_t kNoFanIndex = std::numeric_limits<std::uint32_t>::max();

// One end of a side at a corner: the corner's position in its vertex's list
// and the vertex at the side's other end.
struct Spoke {
    std::uint32_t other;
    std::uint32_t position;
};

}  // namespace

// Two corners of one vertex share a class exactly when a chain of sides with
// that vertex as an end joins them: every side groups the corners at each of
// its two ends. Which side a corner meets first does not change the classes,
// so they are built per vertex from the corners' two sides there (the
// "spokes" to the other ends) instead of from one list of uses per side.
std::uint64_t splitVertexFans(IndexedMesh32& mesh) {
    const std::size_t triangleCount = mesh.triangles.size();
    if (triangleCount == 0) {
        return 0;
    }
    const std::size_t cornerCount = triangleCount * 3;
    const std::vector<Triangle32>& tris = mesh.triangles;
    const auto vertexAt = [&tris](std::size_t c) { return tris[c / 3][c % 3]; };

    // Corners grouped by vertex (counting sort), in ascending corner order.
    std::uint32_t vertexLimit = 0;
    for (const Triangle32& t : tris) {
        vertexLimit = std::max({vertexLimit, t[0], t[1], t[2]});
    }
    const std::size_t slots = std::size_t{vertexLimit} + 1;
    std::vector<std::uint32_t> begin(slots + 1, 0);
    for (const Triangle32& t : tris) {
        ++begin[t[0] + 1];
        ++begin[t[1] + 1];
        ++begin[t[2] + 1];
    }
    for (std::size_t v = 0; v < slots; ++v) {
        begin[v + 1] += begin[v];
    }
    std::vector<std::uint32_t> corners(cornerCount);
    {
        std::vector<std::uint32_t> next(begin.begin(), begin.end() - 1);
        for (std::size_t c = 0; c < cornerCount; ++c) {
            corners[next[vertexAt(c)]++] = static_cast<std::uint32_t>(c);
        }
    }

    // Per corner the first corner of its class (in corner order).
    std::vector<std::uint32_t> classOf(cornerCount);
    BasicUnionFind<std::uint32_t> sets;
    std::vector<Spoke> spokes;
    bool split = false;
    for (std::size_t v = 0; v < slots; ++v) {
        const std::uint32_t first = begin[v];
        const std::uint32_t n = begin[v + 1] - first;
        if (n == 0) {
            continue;
        }
        const std::uint32_t* list = corners.data() + first;
        if (n == 1) {
            classOf[list[0]] = list[0];
            continue;
        }
        spokes.clear();
        for (std::uint32_t p = 0; p < n; ++p) {
            const Triangle32& t = tris[list[p] / 3];
            const std::uint32_t k = list[p] % 3;
            spokes.push_back({t[(k + 1) % 3], p});
            spokes.push_back({t[(k + 2) % 3], p});
        }
        std::sort(spokes.begin(), spokes.end(), [](const Spoke& a, const Spoke& b) {
            return a.other < b.other || (a.other == b.other && a.position < b.position);
        });
        sets.reset(n);
        std::uint32_t classes = n;
        for (std::size_t i = 1; i < spokes.size(); ++i) {
            if (spokes[i].other != spokes[i - 1].other) {
                continue;
            }
            // The smaller position stays the root: the class's first corner.
            if (sets.uniteKeepSmaller(spokes[i - 1].position, spokes[i].position)) {
                --classes;
            }
        }
        split = split || classes > 1;
        for (std::uint32_t p = 0; p < n; ++p) {
            classOf[list[p]] = list[sets.find(p)];
        }
    }
    if (!split) {
        return 0;
    }

    // The first class met of a vertex keeps its index; every further class
    // gets a copy of the vertex at the end, in the order met.
    const std::size_t oldVertexCount = mesh.vertices.size();
    std::vector<std::uint32_t> indexOfClass(cornerCount, kNoFanIndex);
    std::vector<bool> vertexTaken(oldVertexCount, false);
    std::vector<std::uint32_t> newIndex(cornerCount);
    std::vector<Vec3> copies;
    for (std::size_t c = 0; c < cornerCount; ++c) {
        const std::uint32_t v = vertexAt(c);
        const std::uint32_t root = classOf[c];
        if (indexOfClass[root] == kNoFanIndex) {
            if (!vertexTaken[v]) {
                vertexTaken[v] = true;
                indexOfClass[root] = v;
            } else {
                indexOfClass[root] = static_cast<std::uint32_t>(oldVertexCount + copies.size());
                copies.push_back(mesh.vertices[v]);
            }
        }
        newIndex[c] = indexOfClass[root];
    }
    for (std::size_t c = 0; c < cornerCount; ++c) {
        mesh.triangles[c / 3][c % 3] = newIndex[c];
    }
    mesh.vertices.insert(mesh.vertices.end(), copies.begin(), copies.end());
    return copies.size();
}

}  // namespace vantrel
