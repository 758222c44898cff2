#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/key_hash.h"
#include "meshcore/input/edge_use_index.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

// Edge keys of the 32-bit mesh routines.
inline std::uint64_t undirectedEdgeKey(std::uint32_t a, std::uint32_t b) {
    return a < b ? (std::uint64_t{a} << 32) | b : (std::uint64_t{b} << 32) | a;
}
// For hash containers keyed by an edge key.
using EdgeKeyHash = FinalisedKeyHash;

inline constexpr std::size_t kMaxMeshVertices = 3000000;
inline constexpr std::size_t kMaxMeshFaces = 1000000;

// Size limits, finite coordinates whose single-precision value scaled to the
// 1e-5 grid fits 64 bits, and indices in range. Empty input passes.
bool isWithinMeshLimits(const std::vector<Vec3>& vertices,
                        const std::vector<Triangle32>& triangles);

// No triangle repeats a vertex, no directed edge is used twice, no undirected
// edge more than twice. Open edges are allowed; positions are not looked at.
bool isEdgeManifold(const std::vector<Triangle32>& triangles);

// Makes the winding agree across shared edges and turns each component so that
// its signed volume is not negative. False when the limits fail (nothing
// changes) or a winding conflict remained (the windings are changed anyway).
bool orientTrianglesConsistently(const std::vector<Vec3>& vertices,
                                 std::vector<Triangle32>& triangles);

// The same on an index of the triangles' edges made by the caller.
bool orientTrianglesConsistently(const std::vector<Vec3>& vertices,
                                 std::vector<Triangle32>& triangles, const EdgeUseIndex& uses);

struct OrientationCheck {
    bool consistent = true;    // orientTrianglesConsistently's answer
    bool edgeManifold = true;  // isEdgeManifold of the triangles afterwards
};

// orientTrianglesConsistently, then isEdgeManifold of its result, on one
// shared index of the edges.
OrientationCheck orientAndCheckEdgeManifold(const std::vector<Vec3>& vertices,
                                            std::vector<Triangle32>& triangles);

// Merges the vertices of pairs of opposite open edges that lie on the same
// points of a 1e-4 grid; returns the number of welded pairs. Nothing changes
// when no pair is welded, the limits fail or the input has over 4096 open edges.
std::uint64_t weldCoincidentOpenEdges(std::vector<Vec3>& vertices,
                                      std::vector<Triangle32>& triangles);

// Open (one triangle side) and non-manifold (three or more) undirected edges.
struct EdgeUseCounts {
    std::uint64_t nonManifoldEdges = 0;  // three or more triangle sides
    std::uint64_t openEdges = 0;         // exactly one triangle side
    std::uint64_t triangles = 0;
};

EdgeUseCounts countEdgeUses(const IndexedMesh32& mesh);

}  // namespace vantrel
