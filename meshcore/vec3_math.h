#pragma once

#include <cmath>
#include <limits>
#include <vector>

#include "meshcore/mesh_types.h"

namespace vantrel {

// Vector arithmetic shared by every geometric routine. Results of the fma forms depend on the
// order of their fused multiply-adds, which is fixed here once:
//   dot   = fma(a.z, b.z, fma(a.x, b.x, a.y * b.y))
//   cross = (fma(a.y, b.z, -(a.z * b.y)), fma(a.z, b.x, -(a.x * b.z)), fma(a.x, b.y, -(a.y * b.x)))
// The plain forms round every product and sum separately, left to right; routines whose results
// are defined by that rounding use them instead.

inline Vec3 vecSub(const Vec3& a, const Vec3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 vecAdd(const Vec3& a, const Vec3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 vecScale(const Vec3& a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}

inline double fmaDot(const Vec3& a, const Vec3& b) {
    return std::fma(a.z, b.z, std::fma(a.x, b.x, a.y * b.y));
}
inline double fmaSq(const Vec3& v) {
    return fmaDot(v, v);
}
inline Vec3 fmaCross(const Vec3& a, const Vec3& b) {
    return {std::fma(a.y, b.z, -(a.z * b.y)), std::fma(a.z, b.x, -(a.x * b.z)),
            std::fma(a.x, b.y, -(a.y * b.x))};
}

inline double plainDot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec3 plainCross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Per-axis minimum and maximum of the points, starting from +inf and -inf. Only a strictly
// smaller or larger coordinate moves a bound, so NaN never does, and a bound that no point moved
// keeps its infinity.
inline void strictVertexBounds(const std::vector<Vec3>& points, Vec3& lo, Vec3& hi) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    lo = {inf, inf, inf};
    hi = {-inf, -inf, -inf};
    for (const Vec3& p : points) {
        if (p.x < lo.x)
            lo.x = p.x;
        if (p.y < lo.y)
            lo.y = p.y;
        if (p.z < lo.z)
            lo.z = p.z;
        if (p.x > hi.x)
            hi.x = p.x;
        if (p.y > hi.y)
            hi.y = p.y;
        if (p.z > hi.z)
            hi.z = p.z;
    }
}

}  // namespace vantrel
