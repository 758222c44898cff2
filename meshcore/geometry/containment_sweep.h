#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "meshcore/geometry/triangle_pair.h"

namespace vantrel {

// Faces sorted along the axis whose box intervals overlap least. For a cross
// sweep, secondFaces holds the second list sorted the same way.
struct ShellSweep {
    std::uint64_t axis = 0;  // 0 x, 1 y, 2 z
    std::vector<std::uint32_t> faces;
    std::vector<std::uint32_t> secondFaces;
    std::uint64_t candidateEstimate = 0;
};

struct ShellBvhNode {
    TriangleBox box;
    std::uint64_t first = 0;  // range of positions in ShellBvh::faces
    std::uint64_t end = 0;
    std::int32_t left = -1;  // -1 in a leaf
    std::int32_t right = -1;
};

// Median-split hierarchy over one face list; nodes in preorder, root first.
struct ShellBvh {
    std::vector<std::uint32_t> faces;
    std::vector<ShellBvhNode> nodes;
};

// Owned by the caller and accumulated over all traversals of its run; a check
// is refused once nodeChecks + leafChecks reaches the limit.
struct BvhTraversalBudget {
    std::uint32_t& nodeChecks;
    std::uint32_t& leafChecks;
    std::uint32_t limit;
    bool& exceeded;
};

// Receives a candidate face pair; returns false to stop the enumeration.
using FacePairVisitor = std::function<bool(std::uint32_t faceA, std::uint32_t faceB)>;

inline constexpr std::uint64_t kShellBvhLeafSize = 8;

// `boxes` is the face box table, indexed by face index.
ShellSweep chooseSweepAxis(std::span<const std::uint32_t> faces,
                           std::span<const TriangleBox> boxes);
ShellSweep estimateCrossSweep(std::span<const std::uint32_t> facesA,
                              std::span<const std::uint32_t> facesB,
                              std::span<const TriangleBox> boxes);
ShellBvh buildShellBvh(std::span<const std::uint32_t> faces, std::span<const TriangleBox> boxes);

// The enumerations return true when they ran to the end, false when the
// visitor (or, for the BVH, the budget) stopped them.

// Pairs of sweep.faces whose intervals overlap on the sweep axis, the earlier
// face in sweep order first; the visitor does the full box test.
bool enumerateSelfSweep(const ShellSweep& sweep, std::span<const TriangleBox> boxes,
                        const FacePairVisitor& visit);
// Pairs (face of sweep.faces, face of sweep.secondFaces) that may overlap on
// the sweep axis; the visitor does the full box test.
bool enumerateCrossSweep(const ShellSweep& sweep, std::span<const TriangleBox> boxes,
                         const FacePairVisitor& visit);
// Box-overlapping pairs within one tree, each once, smaller face index first.
bool traverseShellBvhSelf(const ShellBvh& bvh, std::span<const TriangleBox> boxes,
                          BvhTraversalBudget& budget, const FacePairVisitor& visit);
// Box-overlapping pairs (face of a, face of b).
bool traverseShellBvhPair(const ShellBvh& a, const ShellBvh& b, std::span<const TriangleBox> boxes,
                          BvhTraversalBudget& budget, const FacePairVisitor& visit);

}  // namespace vantrel
