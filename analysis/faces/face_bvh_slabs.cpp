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

struct SlabBuilder {
    FaceBvh& bvh;
    std::vector<SlabFace> faces;  // in faceOrder order

    // Returns the node's range of faceOrder positions, giving it and every
    // node below it a slab where one helps.
    std::pair<std::uint32_t, std::uint32_t> visit(std::uint32_t node) {
        std::uint32_t first = bvh.nodes[node].first;
        std::uint32_t end = first + bvh.nodes[node].count;
        if (bvh.nodes[node].count == 0) {
            const std::uint32_t left = bvh.nodes[node].left;
            first = visit(left).first;
            end = visit(left + 1).second;
        }
        bvh.slabs[node] = slabOf(node, first, end);
        return {first, end};
    }

    FaceBvhNodeSlab slabOf(std::uint32_t node, std::uint32_t first, std::uint32_t end) const {
        FaceBvhNodeSlab none;
        // The normal of the largest face sets the sense the others are summed in.
        std::uint32_t largest = first;
        double largestArea = -1.0;
        for (std::uint32_t i = first; i < end; ++i) {
            if (!std::isfinite(faces[i].pad)) {
                return none;
            }
            const double a = plainDot(faces[i].normal, faces[i].normal);
            if (a > largestArea) {
                largestArea = a;
                largest = i;
            }
        }
        Vec3 sum{0.0, 0.0, 0.0};
        for (std::uint32_t i = first; i < end; ++i) {
            const Vec3& n = faces[i].normal;
            sum = plainDot(n, faces[largest].normal) < 0.0 ? vecSub(sum, n) : vecAdd(sum, n);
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
        double lo = kUnbounded;
        double hi = -kUnbounded;
        for (std::uint32_t i = first; i < end; ++i) {
            const double pad = faces[i].pad;
            for (const std::uint64_t v : (*bvh.faces)[bvh.faceOrder[i]]) {
                const double d = plainDot(n, (*bvh.vertices)[v]);
                lo = std::min(lo, d - pad);
                hi = std::max(hi, d + pad);
            }
        }
        const FaceBvhNode& box = bvh.nodes[node];
        const double across = std::fabs(n.x) * (box.max.x - box.min.x) +
                              std::fabs(n.y) * (box.max.y - box.min.y) +
                              std::fabs(n.z) * (box.max.z - box.min.z);
        if (!(hi - lo < kUsefulRatio * across)) {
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
