#pragma once

// The range of a ray through a node of the face hierarchy: its box, its axis
// planes, its plane slab and its fan's half-spaces, as every walk of the
// hierarchy reads them.
#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/faces/face_bvh.h"

namespace vantrel::face_ray {

inline constexpr double kInf = std::numeric_limits<double>::infinity();

struct RaySlab {
    Vec3 origin;
    Vec3 inv;
    bool flat[3];  // the direction component is exactly 0
    Vec3 direction;
    int axis;  // the one axis the direction has a component on, or -1
};

inline RaySlab makeSlab(const Vec3& origin, const Vec3& direction) {
    RaySlab ray{
        origin, {}, {direction.x == 0.0, direction.y == 0.0, direction.z == 0.0}, direction, -1};
    ray.inv = {ray.flat[0] ? 0.0 : 1.0 / direction.x, ray.flat[1] ? 0.0 : 1.0 / direction.y,
               ray.flat[2] ? 0.0 : 1.0 / direction.z};
    if (ray.flat[0] + ray.flat[1] + ray.flat[2] == 2) {
        ray.axis = ray.flat[0] ? (ray.flat[1] ? 2 : 1) : 0;
    }
    return ray;
}

// False when a ray along an axis lies outside a node's planes (see
// FaceBvhWedge); the ray's coordinates off its axis never change, so its
// distance along u is the origin's.
[[gnu::always_inline]] inline bool wedgeKeeps(const RaySlab& ray, const FaceBvhWedge& wedge) {
    if (ray.axis < 0 || wedge.u[ray.axis] != 0.0f) {
        return true;
    }
    const double along = double(wedge.u[0]) * (ray.axis == 0 ? 0.0 : ray.origin.x) +
                         double(wedge.u[1]) * (ray.axis == 1 ? 0.0 : ray.origin.y) +
                         double(wedge.u[2]) * (ray.axis == 2 ? 0.0 : ray.origin.z);
    return !(along < wedge.lo || along > wedge.hi);
}

// Entry and exit distances of one axis. A ray parallel to the axis's planes
// never crosses them: inside the closed slab it is unconstrained, outside it
// misses, even when it lies exactly in a bounding plane.
[[gnu::always_inline]] inline bool axisRange(double origin, double inv, bool flat, double lo,
                                             double hi, double& t0, double& t1) {
    if (flat) {
        t0 = -kInf;
        t1 = kInf;
        return origin >= lo && origin <= hi;
    }
    const double a = (lo - origin) * inv;
    const double b = (hi - origin) * inv;
    t0 = std::min(a, b);
    t1 = std::max(a, b);
    return true;
}

// Entry and exit distances of the ray through a node's box; false when a
// direction component of 0 leaves the ray outside the box.
[[gnu::always_inline]] inline bool slabRange(const RaySlab& ray, const FaceBvhNode& node,
                                             double& tNear, double& tFar) {
    double x0, x1, y0, y1, z0, z1;
    if (!axisRange(ray.origin.x, ray.inv.x, ray.flat[0], node.min.x, node.max.x, x0, x1) ||
        !axisRange(ray.origin.y, ray.inv.y, ray.flat[1], node.min.y, node.max.y, y0, y1) ||
        !axisRange(ray.origin.z, ray.inv.z, ray.flat[2], node.min.z, node.max.z, z0, z1)) {
        return false;
    }
    tNear = std::max(std::max(x0, y0), z0);
    tFar = std::min(std::min(x1, y1), z1);
    return true;
}

[[gnu::always_inline]] inline bool slabRange(const RaySlab& ray, const FaceBvhPackedNode& node,
                                             double& tNear, double& tFar) {
    double x0, x1, y0, y1, z0, z1;
    if (!axisRange(ray.origin.x, ray.inv.x, ray.flat[0], node.min[0], node.max[0], x0, x1) ||
        !axisRange(ray.origin.y, ray.inv.y, ray.flat[1], node.min[1], node.max[1], y0, y1) ||
        !axisRange(ray.origin.z, ray.inv.z, ray.flat[2], node.min[2], node.max[2], z0, z1)) {
        return false;
    }
    tNear = std::max(std::max(x0, y0), z0);
    tFar = std::min(std::min(x1, y1), z1);
    return true;
}

// slabRange of both nodes of a pair for a ray without a direction component
// of 0, lane by lane the same operations, comparisons and selections in the
// same order, so the ranges match it bit for bit.
[[gnu::always_inline]] inline void slabRangePair(const RaySlab& ray, const FaceBvhNodePair& pair,
                                                 double& nearL, double& farL, double& nearR,
                                                 double& farR) {
    using Double2 = double __attribute__((vector_size(16)));
    const FaceBvhPackedNode& a = pair.node[0];
    const FaceBvhPackedNode& b = pair.node[1];
    const double origin[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const double inv[3] = {ray.inv.x, ray.inv.y, ray.inv.z};
    Double2 t0[3];
    Double2 t1[3];
    for (int k = 0; k < 3; ++k) {
        const Double2 lo = {a.min[k], b.min[k]};
        const Double2 hi = {a.max[k], b.max[k]};
        const Double2 o = {origin[k], origin[k]};
        const Double2 i = {inv[k], inv[k]};
        const Double2 p = (lo - o) * i;
        const Double2 q = (hi - o) * i;
        // std::min(p, q) and std::max(p, q)
        t0[k] = q < p ? q : p;
        t1[k] = p < q ? q : p;
    }
    // std::max(std::max(x, y), z) and std::min(std::min(x, y), z)
    Double2 tNear = t0[0] < t0[1] ? t0[1] : t0[0];
    tNear = tNear < t0[2] ? t0[2] : tNear;
    Double2 tFar = t1[1] < t1[0] ? t1[1] : t1[0];
    tFar = t1[2] < tFar ? t1[2] : tFar;
    nearL = tNear[0];
    nearR = tNear[1];
    farL = tFar[0];
    farR = tFar[1];
}

// Narrows [tNear, tFar] to where the ray lies within a node's plane slab; an
// empty result when it never does. A NaN bound (an origin on the slab's
// boundary of a ray parallel to it) narrows nothing.
[[gnu::always_inline]] inline void clipToSlab(const RaySlab& ray, const FaceBvhNodeSlab& slab,
                                              double& tNear, double& tFar) {
    if (!(slab.lo <= slab.hi)) {
        return;
    }
    const double nx = slab.normal[0];
    const double ny = slab.normal[1];
    const double nz = slab.normal[2];
    const double across = nx * ray.origin.x + ny * ray.origin.y + nz * ray.origin.z;
    const double along = nx * ray.direction.x + ny * ray.direction.y + nz * ray.direction.z;
    const double lo = slab.lo;
    const double hi = slab.hi;
    if (along == 0.0) {
        if (across < lo || across > hi) {
            tNear = kInf;
            tFar = -kInf;
        }
        return;
    }
    const double a = (lo - across) / along;
    const double b = (hi - across) / along;
    tNear = std::max(tNear, std::min(a, b));
    tFar = std::min(tFar, std::max(a, b));
}

// Narrows [tNear, tFar] to where the ray lies within both half-spaces of a
// node's fan; an empty result when it never does. Like the slab, a NaN bound
// narrows nothing.
[[gnu::always_inline]] inline void clipToFan(const RaySlab& ray, const FaceBvhNodeFan& fan,
                                             double& tNear, double& tFar) {
    if (fan.lo[0] == -std::numeric_limits<float>::infinity()) {
        return;
    }
    for (int k = 0; k < 2; ++k) {
        const double nx = fan.normal[k][0];
        const double ny = fan.normal[k][1];
        const double nz = fan.normal[k][2];
        const double across = nx * ray.origin.x + ny * ray.origin.y + nz * ray.origin.z;
        const double along = nx * ray.direction.x + ny * ray.direction.y + nz * ray.direction.z;
        const double lo = fan.lo[k];
        if (along == 0.0) {
            if (across < lo) {
                tNear = kInf;
                tFar = -kInf;
            }
            continue;
        }
        const double t = (lo - across) / along;
        if (along > 0.0) {
            tNear = std::max(tNear, t);
        } else {
            tFar = std::min(tFar, t);
        }
    }
}

// The fans of the nodes of packed pair 0 onwards, read where the slabs are.
inline const FaceBvhNodeFan* fansFor(const FaceBvh& bvh, const FaceBvhNodeSlab* slabs) {
    return slabs != nullptr && bvh.fans.size() == bvh.slabs.size() ? bvh.fans.data() + 1 : nullptr;
}

// The slabs of the nodes of packed pair 0 onwards when the walk may read
// them: a ray starting at the gate and a finite nonzero direction (the
// rounding the slabs allow for holds only there). A walk that keeps the
// first of equal hits it meets (rayNearestHit) reads none: they would change
// the order it meets them in.
inline const FaceBvhNodeSlab* slabsFor(const FaceBvh& bvh, const Vec3& origin,
                                       const Vec3& direction) {
    if (bvh.slabs.empty()) {
        return nullptr;
    }
    const bool gated = origin.x >= bvh.slabGateMin.x && origin.x <= bvh.slabGateMax.x &&
                       origin.y >= bvh.slabGateMin.y && origin.y <= bvh.slabGateMax.y &&
                       origin.z >= bvh.slabGateMin.z && origin.z <= bvh.slabGateMax.z;
    const bool finite =
        std::isfinite(direction.x) && std::isfinite(direction.y) && std::isfinite(direction.z);
    const bool nonzero = direction.x != 0.0 || direction.y != 0.0 || direction.z != 0.0;
    return gated && finite && nonzero ? bvh.slabs.data() + 1 : nullptr;
}

}  // namespace vantrel::face_ray
