#pragma once

#include <cstdint>
#include <span>

#include "meshcore/mesh_types.h"

namespace vantrel {

// A group of faces (one leaf of a shell hierarchy) seen as a flat fan around
// one vertex: every face has `apex` as a corner and every corner lies exactly
// in the plane through the apex normal to coordinate `axis`. The directions of
// the other corners from the apex fill the arc [arcStart, arcStart + arcSpan]
// (radians), and their distances from the apex lie in [nearest, farthest].
struct FlatFanLeaf {
    bool usable = false;  // false: not such a fan, or an arc of a quarter turn or more
    std::uint64_t apex = 0;
    int axis = 0;
    double arcStart = 0.0;
    double arcSpan = 0.0;
    double nearest = 0.0;
    double farthest = 0.0;
};

FlatFanLeaf flatFanLeaf(std::span<const Vec3> vertices, std::span<const Face> faces,
                        std::span<const std::uint32_t> leafFaces, std::uint64_t apex);

// Whether every pair (a face of `first`, a face of `second`) is one that
// classifyTrianglePair, with shared-vertex handling, answers disjoint without
// spending an inspection. Shown for the groups at once: both are usable fans
// around the same apex in the same plane, and every corner direction of one
// lies clear of every line through the apex along a corner direction of the
// other, by a margin far beyond the pair test's tolerance and rounding. False
// says nothing about the pairs.
bool flatFanLeavesApart(const FlatFanLeaf& first, const FlatFanLeaf& second);

// The same promise for two groups of faces around `apex` whatever their
// planes: for every face of one group, the corners of the other group other
// than the apex lie strictly on one side of that face's plane, by a margin far
// beyond the pair test's tolerances and rounding. The pair test then finds no
// pair coplanar and sees every opposite edge miss the other face, as around
// the pole of a convex part. Groups of more than 16 faces are not taken.
bool fanGroupsOnOneSide(std::span<const Vec3> vertices, std::span<const Face> faces,
                        std::span<const std::uint32_t> first, std::span<const std::uint32_t> second,
                        std::uint64_t apex);

}  // namespace vantrel
