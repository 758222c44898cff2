#pragma once

#include <cstdint>
#include <vector>

#include "meshcore/mesh_types.h"

namespace vantrel {

// A node's children are `left` and `left + 1`; a leaf has count > 0.
struct FaceBvhNode {
    Vec3 min;
    Vec3 max;
    std::uint32_t first = 0;  // start of a leaf's range in faceOrder
    std::uint32_t count = 0;  // faces of a leaf, 0 for an inner node
    std::uint32_t left = 0;
};

// A node of the surface-area hierarchy as the ray walk reads it: float boxes
// (the build rounds every box outward to float anyway) in half the bytes.
struct FaceBvhPackedNode {
    float min[3];
    std::uint32_t index = 0;  // leaf: start in faceOrder; inner node: pair of its children
    float max[3];
    std::uint32_t count = 0;  // faces of a leaf, 0 for an inner node
};

// The two children of a node share one cache line.
struct alignas(64) FaceBvhNodePair {
    FaceBvhPackedNode node[2];
};

// A face as the ray test reads it: corner A and the edges B - A and C - A.
struct FaceBvhTriangle {
    Vec3 a;
    Vec3 e1;
    Vec3 e2;
};

// A pair of parallel planes u . p = lo and u . p = hi around all faces of a
// node, for rays along an axis that u is exactly perpendicular to: such a ray
// keeps u . p = u . origin all along, so a ray outside [lo, hi] meets none of
// the node's faces. A fan of long thin faces around one vertex fills boxes
// that the axis planes cannot trim, but its slivers lie in narrow strips
// across the fan. A node without planes has u = (1, 1, 1), never
// perpendicular to an axis.
struct FaceBvhWedge {
    float u[3] = {1.0f, 1.0f, 1.0f};
    float lo = 0.0f;
    float hi = 0.0f;
};

// The planes of the two children of a node, as FaceBvhNodePair holds them.
struct FaceBvhWedgePair {
    FaceBvhWedge node[2];
};

// Faces 2k and 2k + 1 of a sequence side by side, coordinate by coordinate
// (a[axis][face]), so that the ray test reads both in whole vectors.
struct FaceBvhTrianglePair {
    double a[3][2];
    double e1[3][2];
    double e2[3][2];
};

// A plane slab around a node's faces: lo <= normal . p <= hi for every point
// of them the face test accepts. A node without one has lo > hi.
struct FaceBvhNodeSlab {
    float normal[3] = {0.0f, 0.0f, 0.0f};
    float lo = 1.0f;
    float hi = 0.0f;
};

// Two half-spaces u . p >= lo around a node whose faces all share one corner
// (a fan): their boundary planes pass through the corner and bound the angle
// the faces span around it. A cone's fan faces all reach its axis, and so
// does every box of them, but a ray that crosses the axis away from the
// corner, or passes the faces beside the node's, meets the planes of the
// node's slab and these two at different places. A node without them has lo
// at -infinity. A node of faces along nearby lines (see FaceBvhSplit) may
// hold a beam in their place: the two half-spaces of a second slab, across
// the first slab's normal and the faces' direction, so that the node's faces
// lie within a thin prism along the lines.
struct FaceBvhNodeFan {
    float normal[2][3] = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    float lo[2] = {-__builtin_inff(), -__builtin_inff()};
};

// Four nodes of the packed tree side by side, for the walks whose answer does
// not depend on the order they visit nodes in: a node of the binary tree with
// its children and grandchildren collapsed, so that one pass over the lanes
// tests the boxes two levels down. Lane k holds packed node id[k] >> 5 (pair
// p, slot s as 2p + s), which names its slab and planes; id[k] & 31 is the
// face count of a leaf lane and 0 for an inner lane, whose wide node is
// child[k]; a leaf lane's child[k] is its start in faceOrder. Unused lanes
// have id kFaceBvhNoLane.
struct alignas(64) FaceBvhWideNode {
    float min[3][4];
    float max[3][4];
    std::uint32_t child[4];
    std::uint32_t id[4];
};

inline constexpr std::uint32_t kFaceBvhNoLane = 0xffffffffu;

// The slabs (FaceBvhNodeSlab) of a wide node's lanes, lane by lane; a lane
// without one has lo > hi.
struct FaceBvhWideSlabs {
    float normal[3][4];
    float lo[4];
    float hi[4];
};

// How the build partitions the faces. The median split halves the longest box
// axis at the median centroid; on parts full of long slivers it cannot
// separate them and every ray tests much of the mesh. The default, a binned
// surface-area split, widens its boxes past the face test's tolerance and so
// reports exactly the faces that test accepts; the median split's exact boxes
// agree except that they may drop a face whose accepted point lies a rounding
// error outside its box. Where the best split by boxes leaves both sides'
// boxes about as large as both together (long faces that all cross one
// region, as in a shell folded through itself), the surface-area split halves
// the faces by the direction of their longest edge instead, so that each
// node gathers faces along nearby lines, which its slab and beam bound. The
// median split serves as the reference in tests.
enum class FaceBvhSplit : std::uint8_t { surfaceArea = 0, median = 1 };

// The order rayAllHits met faces in where the build made no direction split,
// for hits at equal distances: the packed tree the build makes without those
// splits (its boxes decide which child the walk enters first), where the faces
// of the second child of pair p start in its leaf order (rightStart[p]), and
// the faces in that order (faceOrder) and every face's place in it
// (position, by face). rayNearestHit, whose answer among equal hits is the
// first it meets, walks this tree. Empty where the build made no direction
// split.
struct FaceBvhHitOrder {
    FaceBvhPackedNode root;
    std::vector<FaceBvhNodePair> pairs;
    std::vector<std::uint32_t> rightStart;
    std::vector<std::uint32_t> faceOrder;
    std::vector<std::uint32_t> position;
};

// Hierarchy over the faces of one mesh. It points at the mesh's vertex and
// face sequences, which must outlive it unchanged.
struct FaceBvh {
    const std::vector<Vec3>* vertices = nullptr;
    const std::vector<Face>* faces = nullptr;
    std::vector<FaceBvhNode> nodes;  // node 0 is the root; empty without faces
    std::vector<std::uint32_t> faceOrder;
    std::vector<Vec3> centroids;  // median split only
    std::vector<Vec3> boxMin;     // the faces' boxes while the build runs, empty after it
    std::vector<Vec3> boxMax;
    FaceBvhSplit split = FaceBvhSplit::surfaceArea;
    // While the surface-area build runs: the nodes it split by the faces'
    // directions, in the order it made them (a node before those below it).
    std::vector<std::uint32_t> alongNodes;
    // Surface-area split only (empty otherwise): the tree once more, packed
    // for the walk (the root; pair p holds nodes 2p + 1 and 2p + 2), and the
    // faces in faceOrder order, so that a leaf's faces lie side by side (the
    // last pair's second face repeats its first when the count is odd).
    FaceBvhPackedNode packedRoot;
    std::vector<FaceBvhNodePair> packedPairs;
    std::vector<FaceBvhTrianglePair> triangles;
    // Planes of the packed nodes, indexed as they are; wedgeMarks[p] is
    // nonzero when a node of pair p has planes, so that walks read the
    // planes of those pairs alone.
    FaceBvhWedge wedgeRoot;
    std::vector<FaceBvhWedgePair> wedgePairs;
    std::vector<std::uint8_t> wedgeMarks;
    // Surface-area split only: a slab per node of `nodes`, which the walks
    // that answer a single hit read for rays starting between the gate's
    // corners.
    std::vector<FaceBvhNodeSlab> slabs;
    Vec3 slabGateMin;
    Vec3 slabGateMax;
    // Where many faces sit in fan or beam nodes: a fan (or beam) per node of
    // `nodes`, read with the slabs; empty otherwise.
    std::vector<FaceBvhNodeFan> fans;
    // Surface-area split only, when the root is not a leaf: the packed tree
    // four-wide (wide[0] stands for the root's children and grandchildren),
    // for rayIsClear, rayFirstHitFrom and rayFirstHitsBothWays.
    std::vector<FaceBvhWideNode> wide;
    std::vector<FaceBvhWideSlabs> wideSlabs;  // by wide node, where there are slabs
    FaceBvhHitOrder hitOrder;
};

struct RayHit {
    double t = 0.0;  // in units of the direction's length
    std::uint64_t face = 0;
    double cosine = 0.0;  // unit face normal . direction as given
};

inline constexpr std::uint64_t kNoFace = 0xffffffffffffffffULL;

void buildFaceBvh(FaceBvh& bvh, const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                  FaceBvhSplit split = FaceBvhSplit::surfaceArea);

// Every face the ray meets at t >= 0, sorted by t ascending; `out` is cleared first.
void rayAllHits(const FaceBvh& bvh, const Vec3& origin, const Vec3& direction,
                std::vector<RayHit>& out);

// Distance of the nearest hit with tMin < t, skipping `excludeFace`, or -1 without one.
// `outFace`, when given, is set to kNoFace first and then to the hit's face.
double rayNearestHit(const FaceBvh& bvh, const Vec3& origin, const Vec3& direction,
                     std::uint64_t excludeFace, std::uint64_t* outFace, double tMin);

// True when the ray meets no face at any positive distance; unbounded.
bool rayIsClear(const FaceBvh& bvh, const Vec3& origin, const Vec3& direction);

// The first face the ray meets at t >= tMin (inclusive, unlike rayNearestHit),
// skipping `excludeFace`; of faces at equal t the lowest index. Stops looking
// past the best hit so far, which a search over rayAllHits cannot. False
// without a hit; `hit.cosine` is not computed.
bool rayFirstHitFrom(const FaceBvh& bvh, const Vec3& origin, const Vec3& direction,
                     std::uint64_t excludeFace, double tMin, RayHit& hit);

// rayFirstHitFrom along `direction` into `forward` and along its negation into
// `backward`, the same answers in one walk: the faces around the origin are
// tested once for both senses. `found` bit 0 is set for a forward hit, bit 1
// for a backward one; a sense without a hit leaves its RayHit untouched.
unsigned rayFirstHitsBothWays(const FaceBvh& bvh, const Vec3& origin, const Vec3& direction,
                              std::uint64_t excludeFace, double tMin, RayHit& forward,
                              RayHit& backward);

}  // namespace vantrel
