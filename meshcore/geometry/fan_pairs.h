#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "meshcore/geometry/containment_sweep.h"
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
    double oppositeStart = 0.0;  // arcStart + pi: the start of the arc's opposite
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

// Points p bounded around `centre` along `axis` (of length about 1) and along
// the centre itself: p = centre + beta axis + kappa centre + r with |beta| <=
// along, |kappa| <= depth, |r| <= off and |p - centre| <= spread.
struct AxisBounds {
    std::array<float, 3> centre{};
    std::array<float, 3> axis{};
    float along = 0.0F;
    float depth = 0.0F;
    float off = 0.0F;
    float spread = 0.0F;
};

// A group of faces around `apex` (one leaf of a shell hierarchy) bounded as
// a whole, for settling fanGroupsOnOneSide of two such groups in constant
// time: the unit normals of its faces (each taken with the sign that agrees
// with the first face's) and the offsets from the apex of its other corners,
// each bounded along the direction they spread most in (around a cone's
// pole, a leaf's normals and corners each spread along one line), a face's
// edge product over its normal's length at most `skew`, every offset at most
// `farthest` long. Around a pole, what lies off those lines lies mostly
// along the centres, whose part the other group's plane nearly misses.
// Single precision, every bound rounded outward; computed from the normals,
// edge products and offsets fanGroupsOnOneSide computes.
struct FanConeLeaf {
    bool usable = false;  // false: a face without a normal, or numbers out of range
    std::uint64_t apex = 0;
    AxisBounds normals;  // centred on a unit vector
    AxisBounds corners;
    float skew = 0.0F;
    float farthest = 0.0F;
};

// false when fanGroupsOnOneSide would refuse the group on its own (not around
// `apex`, more than 16 faces, an index out of range); `leaf` is then left
// unusable.
bool fanConeLeaf(std::span<const Vec3> vertices, std::span<const Face> faces,
                 std::span<const std::uint32_t> leafFaces, std::uint64_t apex, FanConeLeaf& leaf);

// A sufficient condition for fanGroupsOnOneSide of the two groups, from their
// bounds alone: true only where that test is true. Settles groups far apart
// around a pole that is not flat; near neighbours are left to the face test.
bool fanConeLeavesApart(const FanConeLeaf& first, const FanConeLeaf& second);

// The promise of flatFanLeavesApart for one pair of faces that share exactly
// one vertex and lie flat in one plane normal to a coordinate axis, for walks
// that meet the pairs one by one: each orientation of a corner of one against
// a spoke of the other is checked itself. Other pairs are left to the pair
// test, which settles them about as fast as a proof could.
bool fanFacesApart(std::span<const Vec3> vertices, std::span<const Face> faces, std::uint32_t f,
                   std::uint32_t g);

// Whether two face boxes are flat at one level on some axis, as those of a
// flat fan are: the only pairs fanFacesApart can prove, told from the boxes a
// walk has at hand before it reads a vertex.
inline bool boxesFlatAtOneLevel(const TriangleBox& a, const TriangleBox& b) {
    return (a.min.x == a.max.x && b.min.x == b.max.x && a.min.x == b.min.x) ||
           (a.min.y == a.max.y && b.min.y == b.max.y && a.min.y == b.min.y) ||
           (a.min.z == a.max.z && b.min.z == b.max.z && a.min.z == b.min.z);
}

// The fan proofs of one walk over the self pairs of a shell hierarchy: per
// leaf, the smallest vertex all its faces share, and, described on first use,
// its faces as a flat fan around that vertex.
class FanLeafProofs {
public:
    static constexpr std::uint64_t kNoVertex = ~std::uint64_t{0};

    FanLeafProofs(std::span<const Vec3> vertices, std::span<const Face> faces, const ShellBvh& bvh);

    // The vertex every face of leaf `node` has, else kNoVertex.
    std::uint64_t sharedVertex(std::int32_t node) const {
        return shared_[static_cast<std::size_t>(node)];
    }
    // Whether two distinct leaves around one vertex are proven apart as a
    // whole: classifyTrianglePair with shared-vertex handling answers every
    // pair of them disjoint at no inspection (flat fans apart in angle,
    // others each off the other's face planes on one side: told from their
    // bounds when far apart, else from their faces).
    bool apart(std::int32_t x, std::int32_t y);

private:
    std::span<const std::uint32_t> leafFaces(std::int32_t node) const;
    std::uint32_t described(std::int32_t node);

    std::span<const Vec3> vertices_;
    std::span<const Face> faces_;
    const ShellBvh& bvh_;
    std::vector<std::uint64_t> shared_;
    // Per node, once a pair needed it: what the leaf is (low two bits) and
    // where its bounds are kept (the rest); 0 before that.
    std::vector<std::uint32_t> slots_;
    std::vector<FlatFanLeaf> flats_;
    std::vector<FanConeLeaf> cones_;
};

}  // namespace vantrel
