#include "analysis/faces/face_bvh_surface_area.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "analysis/faces/face_bvh_wedges.h"
#include "meshcore/vec3_math.h"

namespace vantrel {
namespace {

constexpr int kBins = 16;
constexpr std::uint32_t kSahMaxLeaf = 16;
// Ranges this small become leaves without weighing a split.
constexpr std::uint32_t kSahSmallLeaf = 8;
// Cost of one node visit relative to one face test. A visit is a dependent
// load from anywhere in the tree, while a leaf's faces lie side by side, so
// visits cost more than their arithmetic suggests.
constexpr double kSahTraversalCost = 3.0;
// Beyond this depth ranges are halved by count, so even 2^32 faces stay below
// the walk's 64 stack entries on inputs that the cost would peel one face at
// a time.
constexpr std::uint32_t kSahBalancedDepth = 32;

constexpr float kFloatInf = std::numeric_limits<float>::infinity();

// Ranges of at least this many faces whose boxes' centres gather within
// kAlongGather of the range's box on every axis, and whose best split leaves
// both sides' boxes at kAlongCover of the range's box area or more, are split
// by the faces' directions instead, and so is every range below them (see
// Builder::alongSplit). The faces of a fan or of pages around one edge, which
// the fan planes bound, spread their centres around the corner.
constexpr std::uint32_t kAlongMinFaces = 32;
constexpr float kAlongGather = 0.1f;
constexpr std::uint32_t kFanShare = 4;
constexpr float kAlongCover = 0.9f;
// Directions closer than this (in unit-vector components) are not split.
constexpr double kAlongMinSpread = 1e-6;

// Four floats, x y z and an unused lane, so that a box grows in two vector
// instructions.
using Float4 = float __attribute__((vector_size(16)));
using Int4 = std::int32_t __attribute__((vector_size(16)));

// Componentwise minimum and maximum that ignore a NaN in `v`.
inline Float4 lower(Float4 acc, Float4 v) {
    return v < acc ? v : acc;
}
inline Float4 upper(Float4 acc, Float4 v) {
    return v > acc ? v : acc;
}

struct Box4 {
    Float4 lo{kFloatInf, kFloatInf, kFloatInf, kFloatInf};
    Float4 hi{-kFloatInf, -kFloatInf, -kFloatInf, -kFloatInf};

    void grow(const Box4& b) {
        lo = lower(lo, b.lo);
        hi = upper(hi, b.hi);
    }
    void grow(Float4 p) {
        lo = lower(lo, p);
        hi = upper(hi, p);
    }
    // Half the surface area of a box that holds something.
    float halfArea() const {
        const Float4 d = hi - lo;
        const Float4 rotated{d[1], d[2], d[0], d[3]};
        const Float4 products = d * rotated;
        return products[0] + products[1] + products[2];
    }
};

inline Float4 centerOf(const Box4& b) {
    return (b.lo + b.hi) * 0.5f;
}

// Outward rounding to float; beyond the float range the bound becomes the
// range's end or infinity, and NaN stays NaN (ignored when boxes are grown).
float roundDown(double v) {
    constexpr float kMax = std::numeric_limits<float>::max();
    if (std::isnan(v)) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    if (v > kMax) {
        return kMax;
    }
    if (v < -kMax) {
        return -kFloatInf;
    }
    const auto f = static_cast<float>(v);
    if (double(f) <= v) {
        return f;
    }
    // The next float below f, which is finite here.
    if (f == 0.0f) {
        return -std::numeric_limits<float>::denorm_min();
    }
    const auto bits = std::bit_cast<std::uint32_t>(f);
    return std::bit_cast<float>(f > 0.0f ? bits - 1 : bits + 1);
}

float roundUp(double v) {
    return -roundDown(-v);
}

// The face test accepts points up to about 3e-9 of an edge outside the
// triangle, and the slab and face arithmetic round differently; a box widened
// by more than both never culls a face the test would accept.
Box4 widenedBox(const Vec3& lo, const Vec3& hi) {
    const double l[3] = {lo.x, lo.y, lo.z};
    const double h[3] = {hi.x, hi.y, hi.z};
    Box4 box;
    for (int a = 0; a < 3; ++a) {
        const double pad =
            1e-8 * (h[a] - l[a]) + 1e-12 * std::max(std::fabs(l[a]), std::fabs(h[a]));
        box.lo[a] = roundDown(l[a] - pad);
        box.hi[a] = roundUp(h[a] + pad);
    }
    box.lo[3] = 0.0f;
    box.hi[3] = 0.0f;
    return box;
}

// Boxes and centre bounds of a range of faces.
struct RangeBounds {
    Box4 box;
    Box4 centers;

    void add(const Box4& b) {
        box.grow(b);
        centers.grow(centerOf(b));
    }
};

// Bin of every axis for one centre; NaN and negative keys fall into bin 0.
inline Int4 binsOf(Float4 center, Float4 lo, Float4 scale, Float4 last) {
    Float4 k = (center - lo) * scale;
    const Float4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
    k = k > zero ? k : zero;
    k = k < last ? k : last;
    return __builtin_convertvector(k, Int4);
}

struct Builder {
    std::vector<Box4>& boxes;
    std::vector<std::uint32_t>& ids;
    std::vector<FaceBvhNode>& nodes;

    const std::vector<Face>& faces;
    const std::vector<Vec3>& vertices;
    std::vector<std::uint32_t>& alongNodes;
    bool byDirection;

    // The centres of the range's boxes lie within a small part of its box
    // on every axis, and the box is not flat: its faces all cross one region
    // (faces in one plane, which the slabs bound, do not count).
    static bool gathered(const RangeBounds& range) {
        const Float4 centres = range.centers.hi - range.centers.lo;
        const Float4 box = range.box.hi - range.box.lo;
        for (int a = 0; a < 3; ++a) {
            if (!(box[a] > 0.0f) || !(centres[a] <= kAlongGather * box[a])) {
                return false;
            }
        }
        return true;
    }

    // A split that saves little of the cost of testing every face: the sides'
    // boxes, weighted by their face counts, are about as large as the range's.
    static bool splitSavesLittle(const RangeBounds& left, std::uint32_t leftCount,
                                 const RangeBounds& right, std::uint32_t rightCount,
                                 const RangeBounds& parent) {
        const double sides =
            double(left.box.halfArea()) * leftCount + double(right.box.halfArea()) * rightCount;
        return sides >= kAlongCover * double(parent.box.halfArea()) * (leftCount + rightCount);
    }

    // One corner of the range's first face lies, by position, on at least
    // 1 / kFanShare of its faces.
    bool aroundOneCorner(std::uint32_t first, std::uint32_t count) const {
        const Face& head = faces[ids[first]];
        for (const std::uint64_t corner : head) {
            const Vec3& p = vertices[corner];
            std::uint32_t on = 0;
            for (std::uint32_t i = first; i < first + count; ++i) {
                const Face& f = faces[ids[i]];
                const bool has = std::any_of(f.begin(), f.end(), [&](std::uint64_t v) {
                    const Vec3& q = vertices[v];
                    return q.x == p.x && q.y == p.y && q.z == p.z;
                });
                on += has ? 1 : 0;
            }
            if (on * kFanShare >= count) {
                return true;
            }
        }
        return false;
    }

    // The direction of a face's longest edge as a unit vector whose largest
    // component is positive, so that faces along one line get one key.
    Vec3 alongKey(std::uint32_t face) const {
        const Face& f = faces[face];
        const Vec3 edges[3] = {vecSub(vertices[f[1]], vertices[f[0]]),
                               vecSub(vertices[f[2]], vertices[f[1]]),
                               vecSub(vertices[f[0]], vertices[f[2]])};
        Vec3 e = edges[0];
        for (int k = 1; k < 3; ++k) {
            if (plainDot(edges[k], edges[k]) > plainDot(e, e)) {
                e = edges[k];
            }
        }
        const double ax = std::fabs(e.x);
        const double ay = std::fabs(e.y);
        const double az = std::fabs(e.z);
        const double big = ax >= ay ? (ax >= az ? e.x : e.z) : (ay >= az ? e.y : e.z);
        const double len = std::sqrt(plainDot(e, e));
        if (!(len > 0.0) || !std::isfinite(len)) {
            return {0.0, 0.0, 0.0};
        }
        const double s = big < 0.0 ? -1.0 / len : 1.0 / len;
        return {e.x * s, e.y * s, e.z * s};
    }

    // Halves the range at the median of the faces' directions (alongKey)
    // along the axis they spread most on, so that each side gathers faces
    // along nearby lines, whose node planes then bound them closely; 0 when
    // the directions do not spread.
    std::uint32_t alongSplit(std::uint32_t first, std::uint32_t count, RangeBounds& left,
                             RangeBounds& right) {
        std::vector<Vec3> keys(count);
        Vec3 lo{kFloatInf, kFloatInf, kFloatInf};
        Vec3 hi{-kFloatInf, -kFloatInf, -kFloatInf};
        for (std::uint32_t k = 0; k < count; ++k) {
            keys[k] = alongKey(ids[first + k]);
            lo = {std::min(lo.x, keys[k].x), std::min(lo.y, keys[k].y), std::min(lo.z, keys[k].z)};
            hi = {std::max(hi.x, keys[k].x), std::max(hi.y, keys[k].y), std::max(hi.z, keys[k].z)};
        }
        const double spread[3] = {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
        int axis = 0;
        for (int a = 1; a < 3; ++a) {
            if (spread[a] > spread[axis]) {
                axis = a;
            }
        }
        if (!(spread[axis] > kAlongMinSpread)) {
            return 0;
        }
        const auto keyOf = [&](std::uint32_t i) {
            const Vec3& k = keys[i - first];
            return axis == 0 ? k.x : (axis == 1 ? k.y : k.z);
        };
        std::vector<std::uint32_t> order(count);
        std::iota(order.begin(), order.end(), first);
        const std::uint32_t half = count / 2;
        std::nth_element(order.begin(), order.begin() + half, order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return keyOf(a) < keyOf(b); });
        takeOrder(first, order, half, left, right);
        return half;
    }

    // Puts the faces at positions order[0], order[1], ... at first, first + 1,
    // ..., and the bounds of the first `half` of them in `left`, of the rest
    // in `right`.
    void takeOrder(std::uint32_t first, const std::vector<std::uint32_t>& order, std::uint32_t half,
                   RangeBounds& left, RangeBounds& right) {
        const std::size_t count = order.size();
        std::vector<Box4> movedBoxes(count);
        std::vector<std::uint32_t> movedIds(count);
        left = RangeBounds{};
        right = RangeBounds{};
        for (std::size_t k = 0; k < count; ++k) {
            movedBoxes[k] = boxes[order[k]];
            movedIds[k] = ids[order[k]];
            (k < half ? left : right).add(movedBoxes[k]);
        }
        std::copy(movedBoxes.begin(), movedBoxes.end(), boxes.begin() + first);
        std::copy(movedIds.begin(), movedIds.end(), ids.begin() + first);
    }

    void build(std::uint32_t node, std::uint32_t first, std::uint32_t count, std::uint32_t depth,
               const RangeBounds& bounds, bool along = false) {
        nodes[node].min = {bounds.box.lo[0], bounds.box.lo[1], bounds.box.lo[2]};
        nodes[node].max = {bounds.box.hi[0], bounds.box.hi[1], bounds.box.hi[2]};
        RangeBounds left;
        RangeBounds right;
        std::uint32_t split = 0;
        if (count > kSahSmallLeaf && depth < kSahBalancedDepth) {
            split = along ? 0 : costSplit(first, count, bounds, left, right);
            if (along ||
                (byDirection && count >= kAlongMinFaces && gathered(bounds) &&
                 (split == 0 || splitSavesLittle(left, split, right, count - split, bounds)) &&
                 !aroundOneCorner(first, count))) {
                const std::uint32_t half = alongSplit(first, count, left, right);
                if (half != 0) {
                    split = half;
                    along = true;
                    alongNodes.push_back(node);
                }
            }
        }
        if (split == 0) {
            if (count <= kSahMaxLeaf) {
                nodes[node].first = first;
                nodes[node].count = count;
                return;
            }
            split = countSplit(first, count, bounds.centers, left, right);
        }
        const auto child = static_cast<std::uint32_t>(nodes.size());
        nodes.emplace_back();
        nodes.emplace_back();
        nodes[node].count = 0;
        nodes[node].left = child;
        build(child, first, split, depth + 1, left, along);
        build(child + 1, first + split, count - split, depth + 1, right, along);
    }

    void swapFaces(std::uint32_t i, std::uint32_t j) {
        std::swap(boxes[i], boxes[j]);
        std::swap(ids[i], ids[j]);
    }

    // Splits the range at the cheapest bin boundary and returns the size of
    // the left part, or 0 when a leaf is cheaper or no boundary separates the
    // centres.
    std::uint32_t costSplit(std::uint32_t first, std::uint32_t count, const RangeBounds& bounds,
                            RangeBounds& left, RangeBounds& right) {
        // Small ranges need fewer candidate boundaries.
        const int nb = static_cast<int>(std::min<std::uint32_t>(kBins, count));
        const Float4 lo = bounds.centers.lo;
        Float4 scale = {0.0f, 0.0f, 0.0f, 0.0f};
        bool usable[3] = {false, false, false};
        for (int a = 0; a < 3; ++a) {
            const float extent = bounds.centers.hi[a] - lo[a];
            const float s = extent > 0.0f ? float(nb) / extent : 0.0f;
            usable[a] = std::isfinite(s) && s > 0.0f;
            scale[a] = usable[a] ? s : 0.0f;  // all in bin 0, never a boundary
        }
        if (!usable[0] && !usable[1] && !usable[2]) {
            return 0;
        }
        const float lastBin = float(nb - 1);
        const Float4 last = {lastBin, lastBin, lastBin, lastBin};

        Box4 bins[3][kBins];
        std::uint32_t counts[3][kBins] = {};
        for (std::uint32_t i = first; i < first + count; ++i) {
            const Box4& b = boxes[i];
            const Int4 k = binsOf(centerOf(b), lo, scale, last);
            bins[0][k[0]].grow(b);
            bins[1][k[1]].grow(b);
            bins[2][k[2]].grow(b);
            ++counts[0][k[0]];
            ++counts[1][k[1]];
            ++counts[2][k[2]];
        }

        double bestCost = std::numeric_limits<double>::infinity();
        int bestAxis = -1;
        int bestBin = 0;
        for (int a = 0; a < 3; ++a) {
            if (!usable[a]) {
                continue;
            }
            double rightCost[kBins] = {};
            Box4 acc;
            std::uint32_t n = 0;
            // An empty bin leaves the sums as they are, so its boundary costs
            // what the one before it does and can never be strictly cheaper.
            for (int b = nb - 1; b > 0; --b) {
                if (counts[a][b] == 0) {
                    rightCost[b] = b + 1 < nb ? rightCost[b + 1] : 0.0;
                    continue;
                }
                acc.grow(bins[a][b]);
                n += counts[a][b];
                rightCost[b] = double(acc.halfArea()) * n;
            }
            acc = Box4{};
            n = 0;
            for (int b = 0; b < nb - 1; ++b) {
                if (counts[a][b] == 0) {
                    continue;
                }
                acc.grow(bins[a][b]);
                n += counts[a][b];
                if (n == 0 || n == count) {
                    continue;
                }
                const double cost = double(acc.halfArea()) * n + rightCost[b + 1];
                if (cost < bestCost) {
                    bestCost = cost;
                    bestAxis = a;
                    bestBin = b;
                }
            }
        }
        if (bestAxis < 0) {
            return 0;
        }
        const double area = bounds.box.halfArea();  // count > 0: never empty
        if (count <= kSahMaxLeaf && kSahTraversalCost * area + bestCost >= area * count) {
            return 0;
        }
        // Faces of the bins up to bestBin to the front, gathering the bounds
        // of both parts on the way (in locals, which stay in registers).
        RangeBounds leftBounds;
        RangeBounds rightBounds;
        std::uint32_t i = first;
        std::uint32_t j = first + count;
        while (i < j) {
            if (binsOf(centerOf(boxes[i]), lo, scale, last)[bestAxis] <= bestBin) {
                leftBounds.add(boxes[i]);
                ++i;
            } else {
                --j;
                swapFaces(i, j);
                rightBounds.add(boxes[j]);
            }
        }
        left = leftBounds;
        right = rightBounds;
        return i - first;
    }

    // Halves the range at the median centre of its widest centre axis.
    std::uint32_t countSplit(std::uint32_t first, std::uint32_t count, const Box4& centers,
                             RangeBounds& left, RangeBounds& right) {
        int axis = 0;
        for (int a = 1; a < 3; ++a) {
            if (centers.hi[a] - centers.lo[a] > centers.hi[axis] - centers.lo[axis]) {
                axis = a;
            }
        }
        std::vector<std::uint32_t> order(count);
        std::iota(order.begin(), order.end(), first);
        const std::uint32_t half = count / 2;
        // NaN keys go last so the comparator stays a strict weak order.
        std::nth_element(order.begin(), order.begin() + half, order.end(),
                         [&](std::uint32_t a, std::uint32_t b) {
                             const float ka = centerOf(boxes[a])[axis];
                             const float kb = centerOf(boxes[b])[axis];
                             if (std::isnan(kb)) {
                                 return !std::isnan(ka);
                             }
                             return ka < kb;
                         });
        takeOrder(first, order, half, left, right);
        return half;
    }
};

FaceBvhPackedNode pack(const FaceBvhNode& node) {
    FaceBvhPackedNode p;
    // The boxes hold float values already.
    p.min[0] = static_cast<float>(node.min.x);
    p.min[1] = static_cast<float>(node.min.y);
    p.min[2] = static_cast<float>(node.min.z);
    p.max[0] = static_cast<float>(node.max.x);
    p.max[1] = static_cast<float>(node.max.y);
    p.max[2] = static_cast<float>(node.max.z);
    p.count = node.count;
    p.index = node.count > 0 ? node.first : (node.left - 1) / 2;
    return p;
}

}  // namespace

void buildSurfaceAreaHierarchy(FaceBvh& bvh, bool byDirection) {
    const auto n = static_cast<std::uint32_t>(bvh.boxMin.size());
    std::vector<Box4> boxes;
    boxes.reserve(n);
    RangeBounds all;
    for (std::uint32_t i = 0; i < n; ++i) {
        boxes.push_back(widenedBox(bvh.boxMin[i], bvh.boxMax[i]));
        all.add(boxes.back());
    }
    std::vector<std::uint32_t> ids(n);
    std::iota(ids.begin(), ids.end(), 0u);
    // Every leaf holds a face, so 2n - 1 nodes always suffice; pages that the
    // tree does not reach are never touched.
    bvh.nodes.reserve(2 * std::size_t{n} - 1);
    bvh.nodes.emplace_back();
    bvh.alongNodes.clear();
    Builder builder{boxes, ids, bvh.nodes, *bvh.faces, *bvh.vertices, bvh.alongNodes, byDirection};
    builder.build(0, 0, n, 0, all);

    bvh.faceOrder = std::move(ids);
    bvh.triangles.resize((std::size_t{n} + 1) / 2);
    const std::vector<Vec3>& vertices = *bvh.vertices;
    for (std::size_t i = 0; i < bvh.triangles.size() * 2; ++i) {
        const Face& f = (*bvh.faces)[bvh.faceOrder[std::min<std::size_t>(i, n - 1)]];
        const Vec3& a = vertices[f[0]];
        const Vec3 e1 = vecSub(vertices[f[1]], a);
        const Vec3 e2 = vecSub(vertices[f[2]], a);
        FaceBvhTrianglePair& pair = bvh.triangles[i / 2];
        const std::size_t lane = i % 2;
        pair.a[0][lane] = a.x;
        pair.a[1][lane] = a.y;
        pair.a[2][lane] = a.z;
        pair.e1[0][lane] = e1.x;
        pair.e1[1][lane] = e1.y;
        pair.e1[2][lane] = e1.z;
        pair.e2[0][lane] = e2.x;
        pair.e2[1][lane] = e2.y;
        pair.e2[2][lane] = e2.z;
    }
    // Children are appended in pairs after the root, so node i >= 1 is slot
    // (i - 1) % 2 of pair (i - 1) / 2.
    bvh.packedRoot = pack(bvh.nodes[0]);
    bvh.packedPairs.resize((bvh.nodes.size() - 1) / 2);
    for (std::size_t i = 1; i < bvh.nodes.size(); ++i) {
        bvh.packedPairs[(i - 1) / 2].node[(i - 1) % 2] = pack(bvh.nodes[i]);
    }
    buildFaceBvhWedges(bvh);
}

}  // namespace vantrel
