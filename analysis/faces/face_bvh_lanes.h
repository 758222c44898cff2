#pragma once

// The box, slab and keep tests of the four lanes of a wide face-hierarchy
// node (FaceBvhWideNode), kWidth lanes at a time: 2 with SSE2, 4 with AVX
// where the caller is compiled for it. Every lane gets the operations,
// comparisons and selections of the face hierarchy's one-node tests in the
// same order, so its values match them bit for bit. Vectors pass by
// reference: a call that is not inlined then keeps the same ABI with and
// without AVX.
#include <cstdint>
#include <limits>

#include "analysis/faces/face_bvh.h"

namespace vantrel::wide_lanes {

inline constexpr double kInf = std::numeric_limits<double>::infinity();

template <int kWidth>
struct LaneTypes;
template <>
struct LaneTypes<2> {
    using Doubles = double __attribute__((vector_size(16)));
    using Mask = std::int64_t __attribute__((vector_size(16)));
};
template <>
struct LaneTypes<4> {
    using Doubles = double __attribute__((vector_size(32)));
    using Mask = std::int64_t __attribute__((vector_size(32)));
};
template <int kWidth>
using Doubles = typename LaneTypes<kWidth>::Doubles;
template <int kWidth>
using Mask = typename LaneTypes<kWidth>::Mask;

// Lanes are built whole and read through plain arrays: GCC 12's bounds
// sanitizer miscompiles subscripts of vectors held by reference.
template <int kWidth, typename T>
[[gnu::always_inline]] inline void load(Doubles<kWidth>& out, const T* v) {
    if constexpr (kWidth == 2) {
        out = Doubles<2>{double(v[0]), double(v[1])};
    } else {
        out = Doubles<4>{double(v[0]), double(v[1]), double(v[2]), double(v[3])};
    }
}

template <int kWidth>
[[gnu::always_inline]] inline void fill(Doubles<kWidth>& out, double v) {
    if constexpr (kWidth == 2) {
        out = Doubles<2>{v, v};
    } else {
        out = Doubles<4>{v, v, v, v};
    }
}

template <int kWidth>
[[gnu::always_inline]] inline void store(double* out, const Doubles<kWidth>& v) {
    __builtin_memcpy(out, &v, sizeof(v));
}

template <int kWidth>
[[gnu::always_inline]] inline unsigned bitsOf(const Mask<kWidth>& m) {
    std::int64_t lanes[kWidth];
    __builtin_memcpy(lanes, &m, sizeof(lanes));
    unsigned bits = 0;
    for (int k = 0; k < kWidth; ++k) {
        bits |= (lanes[k] != 0 ? 1u : 0u) << k;
    }
    return bits;
}

// The ranges of the four lanes as the one-node box test gives them; bit k is
// set when lane k is in use and a direction component of 0 (flat) does not
// leave the ray outside its box.
template <int kWidth>
[[gnu::always_inline]] inline unsigned boxRanges(const FaceBvhWideNode& node,
                                                 const double (&origin)[3], const double (&inv)[3],
                                                 const bool (&flat)[3], double (&near)[4],
                                                 double (&far)[4]) {
    using V = Doubles<kWidth>;
    using M = Mask<kWidth>;
    unsigned lanes = 0;
    for (int h = 0; h < 4; h += kWidth) {
        V t0[3] = {};
        V t1[3] = {};
        V zero;
        fill<kWidth>(zero, 0.0);
        M inside = zero == zero;
        for (int k = 0; k < 3; ++k) {
            V lo;
            V hi;
            V o;
            load<kWidth>(lo, node.min[k] + h);
            load<kWidth>(hi, node.max[k] + h);
            fill<kWidth>(o, origin[k]);
            if (flat[k]) {
                inside &= (o >= lo) & (o <= hi);
                fill<kWidth>(t0[k], -kInf);
                fill<kWidth>(t1[k], kInf);
                continue;
            }
            V i;
            fill<kWidth>(i, inv[k]);
            const V p = (lo - o) * i;
            const V q = (hi - o) * i;
            // std::min(p, q) and std::max(p, q)
            t0[k] = q < p ? q : p;
            t1[k] = p < q ? q : p;
        }
        // std::max(std::max(x, y), z) and std::min(std::min(x, y), z)
        V tNear = t0[0] < t0[1] ? t0[1] : t0[0];
        tNear = tNear < t0[2] ? t0[2] : tNear;
        V tFar = t1[1] < t1[0] ? t1[1] : t1[0];
        tFar = t1[2] < tFar ? t1[2] : tFar;
        store<kWidth>(near + h, tNear);
        store<kWidth>(far + h, tFar);
        lanes |= bitsOf<kWidth>(inside) << h;
    }
    for (int k = 0; k < 4; ++k) {
        lanes &= ~((node.id[k] == kFaceBvhNoLane ? 1u : 0u) << k);
    }
    return lanes;
}

// Narrows each lane's range to where the ray lies within the lane's slab, as
// the one-node slab clip does.
template <int kWidth>
[[gnu::always_inline]] inline void clipToSlabs(const FaceBvhWideSlabs& slabs, const Vec3& origin,
                                               const Vec3& direction, double (&near)[4],
                                               double (&far)[4]) {
    using V = Doubles<kWidth>;
    using M = Mask<kWidth>;
    V ox, oy, oz, dx, dy, dz, zero, inf, negInf;
    fill<kWidth>(ox, origin.x);
    fill<kWidth>(oy, origin.y);
    fill<kWidth>(oz, origin.z);
    fill<kWidth>(dx, direction.x);
    fill<kWidth>(dy, direction.y);
    fill<kWidth>(dz, direction.z);
    fill<kWidth>(zero, 0.0);
    fill<kWidth>(inf, kInf);
    fill<kWidth>(negInf, -kInf);
    for (int h = 0; h < 4; h += kWidth) {
        V lo, hi;
        load<kWidth>(lo, slabs.lo + h);
        load<kWidth>(hi, slabs.hi + h);
        const M has = lo <= hi;
        if (bitsOf<kWidth>(has) == 0) {
            continue;
        }
        V nx, ny, nz, tNear, tFar;
        load<kWidth>(nx, slabs.normal[0] + h);
        load<kWidth>(ny, slabs.normal[1] + h);
        load<kWidth>(nz, slabs.normal[2] + h);
        load<kWidth>(tNear, near + h);
        load<kWidth>(tFar, far + h);
        const V across = nx * ox + ny * oy + nz * oz;
        const V along = nx * dx + ny * dy + nz * dz;
        const M parallel = along == zero;
        const M outside = (across < lo) | (across > hi);
        const V a = (lo - across) / along;
        const V b = (hi - across) / along;
        // std::max(tNear, std::min(a, b)) and std::min(tFar, std::max(a, b))
        const V least = b < a ? b : a;
        const V most = a < b ? b : a;
        const V clippedNear = tNear < least ? least : tNear;
        const V clippedFar = most < tFar ? most : tFar;
        const V missNear = outside ? inf : tNear;
        const V missFar = outside ? negInf : tFar;
        const V newNear = has ? (parallel ? missNear : clippedNear) : tNear;
        const V newFar = has ? (parallel ? missFar : clippedFar) : tFar;
        store<kWidth>(near + h, newNear);
        store<kWidth>(far + h, newFar);
    }
}

// What keep(tNear, tFar) of a single-hit walk accepts: tFar >= max(tNear,
// reach) && tNear <= limit, or for a two-sided walk that or the same of the
// negated, swapped range with backLimit.
struct Bounds {
    double reach = 0.0;
    double limit = kInf;
    bool twoSided = false;
    double backLimit = 0.0;
};

// The lanes whose ranges `bounds` accepts.
template <int kWidth>
[[gnu::always_inline]] inline unsigned keptLanes(const double (&near)[4], const double (&far)[4],
                                                 const Bounds& bounds) {
    using V = Doubles<kWidth>;
    using M = Mask<kWidth>;
    V reach, limit, backLimit;
    fill<kWidth>(reach, bounds.reach);
    fill<kWidth>(limit, bounds.limit);
    fill<kWidth>(backLimit, bounds.backLimit);
    unsigned lanes = 0;
    for (int h = 0; h < 4; h += kWidth) {
        V n, f;
        load<kWidth>(n, near + h);
        load<kWidth>(f, far + h);
        // std::max(tNear, reach)
        const V from = n < reach ? reach : n;
        M kept = (f >= from) & (n <= limit);
        if (bounds.twoSided) {
            const V backNear = -f;
            const V backFar = -n;
            const V backFrom = backNear < reach ? reach : backNear;
            kept |= (backFar >= backFrom) & (backNear <= backLimit);
        }
        lanes |= bitsOf<kWidth>(kept) << h;
    }
    return lanes;
}

}  // namespace vantrel::wide_lanes
