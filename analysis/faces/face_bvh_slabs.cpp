#include "analysis/faces/face_bvh_slabs.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "meshcore/vec3_math.h"

namespace vantrel {
namespace {

constexpr double kUnbounded = std::numeric_limits<double>::infinity();
// A slab is kept only when it is this much thinner than the box across it.
constexpr double kUsefulRatio = 0.5;
// Faces whose corner angle at their first corner is this flat get no slab:
// the ray test's rounding across their plane grows as 1 / sin of that angle.
constexpr double kMaxSkew = 1e6;

// What the slabs need of one face besides its corners: its area-weighted
// normal and how far the face test may accept a point off its plane.
struct SlabFace {
    Vec3 normal;  // e1 x e2
    double pad = 0.0;
};

float floatDown(double v) {
    auto f = static_cast<float>(v);
    if (double(f) > v) {
        f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    }
    return f;
}

float floatUp(double v) {
    return -floatDown(-v);
}

double slabLength(const Vec3& v) {
    return std::sqrt(plainDot(v, v));
}

// The accepted points of a face lie within pad of its corners' span along any
// unit normal: the barycentric tolerance adds a few 1e-9 of its edges, and
// the rounding of the ray's distance moves the point across the plane by a
// few units in the last place of the ray's length over the sine of the first
// corner's angle. `reach` bounds the distance from a gated ray origin to any
// point the walk can accept; `scale` bounds every coordinate.
SlabFace slabFaceOf(const std::vector<Vec3>& vertices, const Face& f, double reach, double scale) {
    SlabFace s;
    const Vec3& a = vertices[f[0]];
    const Vec3 e1 = vecSub(vertices[f[1]], a);
    const Vec3 e2 = vecSub(vertices[f[2]], a);
    s.normal = plainCross(e1, e2);
    const double l1 = slabLength(e1);
    const double l2 = slabLength(e2);
    const double area = slabLength(s.normal);
    const double skew = area > 0.0 ? l1 * l2 / area : kUnbounded;
    if (!(skew <= kMaxSkew) || !std::isfinite(l1 + l2)) {
        s.pad = kUnbounded;
        return s;
    }
    s.pad = 1e-8 * (l1 + l2) + 1e-13 * skew * reach + 1e-12 * scale;
    return s;
}

// A node's range of faceOrder positions and what its slab needs of all its
// faces, gathered from its children: whether a face has no pad, and the first
// face of largest normal.
struct SlabRange {
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    bool unbounded = false;
    std::uint32_t largest = 0;
    double largestArea = -1.0;
};

// Faces of a node at least this many first look at a sparse sample: a sample
// that already spreads too far across the slab saves the full pass.
constexpr std::uint32_t kSampledFrom = 256;
constexpr std::uint32_t kSampleStride = 16;

struct SlabBuilder {
    FaceBvh& bvh;
    std::vector<SlabFace> faces;  // in faceOrder order

    // Gives the node and every node below it a slab where one helps.
    SlabRange visit(std::uint32_t node) {
        const FaceBvhNode& box = bvh.nodes[node];
        SlabRange range;
        if (box.count == 0) {
            const SlabRange left = visit(box.left);
            const SlabRange right = visit(box.left + 1);
            // The right child's largest face comes after the left's, so it
            // wins only when strictly larger, as in one scan over both.
            range = right.largestArea > left.largestArea ? right : left;
            range.first = left.first;
            range.end = right.end;
            range.unbounded = left.unbounded || right.unbounded;
        } else {
            range.first = box.first;
            range.end = box.first + box.count;
            range.largest = range.first;
            for (std::uint32_t i = range.first; i < range.end; ++i) {
                range.unbounded = range.unbounded || !std::isfinite(faces[i].pad);
                const double a = plainDot(faces[i].normal, faces[i].normal);
                if (a > range.largestArea) {
                    range.largestArea = a;
                    range.largest = i;
                }
            }
        }
        bvh.slabs[node] = range.unbounded ? FaceBvhNodeSlab{} : slabOf(node, range);
        return range;
    }

    // The span of the faces' padded corners along n, from +inf and -inf; stops
    // early, with the span so far, once it is as wide as `limit` (it only
    // grows).
    void spanAlong(const Vec3& n, std::uint32_t first, std::uint32_t end, std::uint32_t stride,
                   double limit, double& lo, double& hi) const {
        for (std::uint32_t i = first; i < end; i += stride) {
            const double pad = faces[i].pad;
            for (const std::uint64_t v : (*bvh.faces)[bvh.faceOrder[i]]) {
                const double d = plainDot(n, (*bvh.vertices)[v]);
                lo = std::min(lo, d - pad);
                hi = std::max(hi, d + pad);
            }
            if (!(hi - lo < limit)) {
                return;
            }
        }
    }

    FaceBvhNodeSlab slabOf(std::uint32_t node, const SlabRange& range) const {
        FaceBvhNodeSlab none;
        const std::uint32_t first = range.first;
        const std::uint32_t end = range.end;
        // The normal of the largest face sets the sense the others are summed in.
        const Vec3 largest = faces[range.largest].normal;
        Vec3 sum{0.0, 0.0, 0.0};
        for (std::uint32_t i = first; i < end; ++i) {
            const Vec3& n = faces[i].normal;
            sum = plainDot(n, largest) < 0.0 ? vecSub(sum, n) : vecAdd(sum, n);
        }
        const double len = slabLength(sum);
        if (!(len > 0.0) || !std::isfinite(len)) {
            return none;
        }
        // The slab's normal as the walk reads it, in floats; nothing needs it
        // to be of unit length.
        const float nf[3] = {static_cast<float>(sum.x / len), static_cast<float>(sum.y / len),
                             static_cast<float>(sum.z / len)};
        const Vec3 n{nf[0], nf[1], nf[2]};
        const FaceBvhNode& box = bvh.nodes[node];
        const double across = std::fabs(n.x) * (box.max.x - box.min.x) +
                              std::fabs(n.y) * (box.max.y - box.min.y) +
                              std::fabs(n.z) * (box.max.z - box.min.z);
        const double limit = kUsefulRatio * across;
        double lo = kUnbounded;
        double hi = -kUnbounded;
        // The span of a subset is no wider than the whole span, so a sample
        // too wide already rules the slab out.
        if (end - first >= kSampledFrom) {
            spanAlong(n, first, end, kSampleStride, limit, lo, hi);
            if (!(hi - lo < limit)) {
                return none;
            }
            lo = kUnbounded;
            hi = -kUnbounded;
        }
        spanAlong(n, first, end, 1, limit, lo, hi);
        if (!(hi - lo < limit)) {
            return none;
        }
        FaceBvhNodeSlab slab;
        slab.normal[0] = nf[0];
        slab.normal[1] = nf[1];
        slab.normal[2] = nf[2];
        slab.lo = floatDown(lo);
        slab.hi = floatUp(hi);
        return slab;
    }
};

}  // namespace

void buildFaceBvhSlabs(FaceBvh& bvh) {
    bvh.slabs.clear();
    if (bvh.nodes.empty()) {
        return;
    }
    const FaceBvhNode& root = bvh.nodes[0];
    const Vec3 extent = vecSub(root.max, root.min);
    const double diagonal = slabLength(extent);
    const double scale =
        std::max({std::fabs(root.min.x), std::fabs(root.min.y), std::fabs(root.min.z),
                  std::fabs(root.max.x), std::fabs(root.max.y), std::fabs(root.max.z)});
    if (!std::isfinite(diagonal) || !std::isfinite(scale)) {
        return;
    }
    // A gated origin lies within one diagonal of the root box, so it is
    // within three of any corner and a hit within four.
    bvh.slabGateMin = vecSub(root.min, {diagonal, diagonal, diagonal});
    bvh.slabGateMax = vecAdd(root.max, {diagonal, diagonal, diagonal});
    const double reach = 8.0 * diagonal;
    const double gateScale = scale + 2.0 * diagonal;
    SlabBuilder builder{bvh, {}};
    builder.faces.reserve(bvh.faceOrder.size());
    for (const std::uint32_t f : bvh.faceOrder) {
        builder.faces.push_back(slabFaceOf(*bvh.vertices, (*bvh.faces)[f], reach, gateScale));
    }
    bvh.slabs.resize(bvh.nodes.size());
    builder.visit(0);
}

}  // namespace vantrel
