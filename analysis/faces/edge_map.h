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
    std::uint32_t faceA = 0;
    std::uint32_t faceB = 0;  // meaningful when uses >= 2
    std::uint32_t uses = 0;
};

// A face corner's edge, filed under its smaller end.
struct EdgeMapCorner {
    std::uint32_t vMax = 0;  // slot of the larger end
    std::uint32_t use = 0;   // face * 3 + corner
};

// Every edge of a mesh (corner k to corner k + 1, edges with equal ends
// skipped), its corners bucketed by the smaller end and sorted by the larger
// end, then by use. A sorted array instead of a hash map keeps every walk
// deterministic and touches little memory; the edges themselves are produced
// on each walk rather than stored. It reads faces in the same order as the
// mesh core's edge-use index but is not that index: it renumbers sparse vertex
// indices (the index sizes its buckets by the largest one), skips sides whose
// two ends are one vertex, and keeps one 8-byte record per corner where the
// index keeps about 14 bytes and sorts twice (the same swap in the mesh
// topology measured 1.5 times slower on a million faces).
struct EdgeMap {
    std::vector<std::uint32_t> bucketEnd;  // per slot, the end of its corners
    std::vector<EdgeMapCorner> corners;
    // Vertex index of each slot when sparse indices were compacted; empty when
    // slots are vertex indices.
    std::vector<std::uint32_t> slotVertex;
};

// Returns false, leaving the map empty, when a vertex index does not fit 32
// bits or the corners of all faces cannot be numbered in 32 bits (far beyond
// any mesh the reader accepts).
bool buildEdgeMap(const std::vector<Face>& faces, EdgeMap& map);

// Calls visit(const EdgeMapEntry&) for every edge, ascending by (vMin, vMax).
template <class Visit>
void forEachEdge(const EdgeMap& map, Visit&& visit) {
    const bool compacted = !map.slotVertex.empty();
    std::uint32_t begin = 0;
    for (std::size_t v = 0; v < map.bucketEnd.size(); ++v) {
        const std::uint32_t end = map.bucketEnd[v];
        for (std::uint32_t i = begin; i < end;) {
            std::uint32_t j = i + 1;
            while (j < end && map.corners[j].vMax == map.corners[i].vMax) {
                ++j;
            }
            EdgeMapEntry e;
            e.vMin = compacted ? map.slotVertex[v] : static_cast<std::uint32_t>(v);
            e.vMax = compacted ? map.slotVertex[map.corners[i].vMax] : map.corners[i].vMax;
            e.faceA = map.corners[i].use / 3;
            e.faceB = j - i >= 2 ? map.corners[i + 1].use / 3 : 0;
            e.uses = j - i;
            visit(e);
            i = j;
        }
        begin = end;
    }
}

}  // namespace vantrel
