#include "meshcore/resolver/vertex_fan_split.h"

#include <limits>
#include <unordered_map>
#include <vector>

#include "meshcore/input/mesh_checks32.h"

namespace vantrel {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

std::size_t findRoot(std::vector<std::size_t>& parent, std::size_t c) {
    while (parent[c] != c) {
        parent[c] = parent[parent[c]];
        c = parent[c];
    }
    return c;
}

}  // namespace

std::uint64_t splitVertexFans(IndexedMesh32& mesh) {
    const std::size_t triangleCount = mesh.triangles.size();
    if (triangleCount == 0) {
        return 0;
    }
    const std::size_t cornerCount = triangleCount * 3;
    auto vertexAt = [&](std::size_t c) { return mesh.triangles[c / 3][c % 3]; };
    auto successor = [](std::size_t c) { return c - c % 3 + (c % 3 + 1) % 3; };

    std::unordered_map<std::uint64_t, std::vector<std::size_t>, EdgeKeyHash> sides;
    sides.reserve(cornerCount);
    for (std::size_t c = 0; c < cornerCount; ++c) {
        sides[undirectedEdgeKey(vertexAt(c), vertexAt(successor(c)))].push_back(c);
    }

    // Corners of one vertex fall into one class when triangles sharing a side
    // there chain them together; the class is the fan.
    std::vector<std::size_t> parent(cornerCount);
    for (std::size_t c = 0; c < cornerCount; ++c) {
        parent[c] = c;
    }
    for (const auto& [key, corners] : sides) {
        const auto lo = static_cast<std::uint32_t>(key >> 32);
        std::size_t loSlot = cornerCount;
        std::size_t hiSlot = cornerCount;
        auto place = [&](std::size_t c) {
            std::size_t& slot = vertexAt(c) == lo ? loSlot : hiSlot;
            if (slot == cornerCount) {
                slot = c;
                return;
            }
            const std::size_t slotRoot = findRoot(parent, slot);
            const std::size_t root = findRoot(parent, c);
            if (root != slotRoot) {
                parent[root] = slotRoot;
            }
        };
        for (const std::size_t c : corners) {
            place(c);
            place(successor(c));
        }
    }

    const std::size_t oldVertexCount = mesh.vertices.size();
    std::vector<std::uint32_t> indexOfClass(cornerCount, kNone);
    std::vector<bool> vertexTaken(oldVertexCount, false);
    std::vector<Vec3> copies;
    std::vector<Triangle32> triangles = mesh.triangles;
    for (std::size_t c = 0; c < cornerCount; ++c) {
        const std::uint32_t v = vertexAt(c);
        const std::size_t root = findRoot(parent, c);
        if (indexOfClass[root] == kNone) {
            if (!vertexTaken[v]) {
                vertexTaken[v] = true;
                indexOfClass[root] = v;
            } else {
                indexOfClass[root] = static_cast<std::uint32_t>(oldVertexCount + copies.size());
                copies.push_back(mesh.vertices[v]);
            }
        }
        triangles[c / 3][c % 3] = indexOfClass[root];
    }
    if (copies.empty()) {
        return 0;
    }
    mesh.vertices.insert(mesh.vertices.end(), copies.begin(), copies.end());
    mesh.triangles = std::move(triangles);
    return copies.size();
}

}  // namespace vantrel
