#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "meshcore/mesh_types.h"

namespace vantrel {

// Undirected edge with lo = min and hi = max of its two vertex indices.
struct UndirectedEdge {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    friend bool operator==(const UndirectedEdge&, const UndirectedEdge&) = default;
};

inline UndirectedEdge makeUndirectedEdge(std::uint64_t a, std::uint64_t b) {
    return a < b ? UndirectedEdge{a, b} : UndirectedEdge{b, a};
}

struct UndirectedEdgeHash {
    std::size_t operator()(const UndirectedEdge& e) const noexcept {
        return static_cast<std::size_t>(e.lo ^ (e.hi + 0x9e3779b9ull + (e.lo << 6) + (e.lo >> 2)));
    }
};

using UndirectedEdgeSet = std::unordered_set<UndirectedEdge, UndirectedEdgeHash>;

// Corner k names the face's edge (face[k], face[(k + 1) mod 3]).
struct EdgeFaceUse {
    std::uint64_t face = 0;
    std::int32_t corner = 0;
};

// Uses of the tracked edges of one mesh, kept current while faces are
// replaced through it. Untracked edges are not indexed at all. Not the
// edge-use index of the 32-bit routines: that one is built once over every
// edge and cannot follow faces being overwritten and appended, while the
// cleanup tracks a handful of edges of a 64-bit mesh and edits it in place.
struct EdgeFaceIndex {
    explicit EdgeFaceIndex(IndexedMesh& boundMesh) : mesh(&boundMesh) {
        uses.max_load_factor(1.0f);
    }

    IndexedMesh* mesh;
    std::unordered_map<UndirectedEdge, std::vector<EdgeFaceUse>, UndirectedEdgeHash> uses;
};

// Starts tracking the edges not tracked yet, with their uses in ascending face
// order; one scan of the mesh, none when every edge was tracked already.
void trackEdges(EdgeFaceIndex& index, const UndirectedEdgeSet& edges);
// Appends the face's corners on tracked edges.
void registerFace(EdgeFaceIndex& index, std::uint64_t face);
// Overwrites `face` with newFaces[0] and appends the rest to the mesh; does
// nothing for an empty list.
void replaceFace(EdgeFaceIndex& index, std::uint64_t face, std::span<const Face> newFaces);
// The other use of a tracked edge with exactly two uses, one of them `face`.
std::optional<EdgeFaceUse> otherFaceAcross(const EdgeFaceIndex& index, const UndirectedEdge& edge,
                                           std::uint64_t face);
// Null for an untracked edge.
const std::vector<EdgeFaceUse>* trackedUses(const EdgeFaceIndex& index, const UndirectedEdge& edge);

// a-b is the face's strictly longest edge and t projects strictly inside it.
struct DegenerateSeam {
    std::uint64_t a = 0;
    std::uint64_t t = 0;
    std::uint64_t b = 0;
};

// Does not require the face to be degenerate; indices must be in range.
bool findDegenerateSeam(const IndexedMesh& mesh, const Face& face, DegenerateSeam& seam);

// Drops opposing flap pairs and degenerate faces, re-triangulates across the
// collapsed seams and removes unused vertices. The counters only grow.
MeshCheckResult cleanProductionMesh(IndexedMesh& mesh, std::uint64_t& opposingDuplicatesDropped,
                                    std::uint64_t& degenerateFacesDropped,
                                    std::uint64_t& degenerateSeamsSplit,
                                    std::uint64_t& orphanVerticesRemoved);

}  // namespace vantrel
