#pragma once

#include <cstdint>
#include <vector>

#include "meshcore/mesh_types.h"

namespace vantrel {

// One undirected edge of a mesh: its first two faces in face-then-corner order
// and how many face corners use it.
struct EdgeMapEntry {
    std::uint32_t vMin = 0;  // smaller vertex index
    std::uint32_t vMax = 0;  // larger vertex index
    std::uint64_t faceA = 0;
    std::uint64_t faceB = 0;  // meaningful when uses >= 2
    std::uint32_t uses = 0;
};

// Replaces `edges` with every edge of the faces (corner k to corner k + 1),
// skipping edges whose two ends are equal, sorted ascending by (vMin, vMax).
// A sorted array instead of a hash map keeps every walk over the edges
// deterministic and the index compact. Returns false, leaving `edges` empty,
// when a vertex index does not fit 32 bits.
bool buildEdgeMap(const std::vector<Face>& faces, std::vector<EdgeMapEntry>& edges);

}  // namespace vantrel
