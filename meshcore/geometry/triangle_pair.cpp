#include "meshcore/geometry/triangle_pair.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "meshcore/fma_clones.h"

namespace vantrel {

namespace {

using Class = TrianglePairClass;
using Tri = std::array<Vec3, 3>;

// NaN-transparent in the first operand: a NaN first value is kept.
double maxOf(double a, double b) {
    return a < b ? b : a;
}
double minOf(double a, double b) {
    return b < a ? b : a;
}

int signEps(double x, double eps) {
    if (x > eps) {
        return 1;
    }
    if (x < -eps) {
        return -1;
    }
    return 0;
}

// Exact sign of orient3d, for the few verdicts that the tolerances cannot
// settle on their own (contact claimed from a projection, or a parallel
// segment judged by one end). Numbers are non-overlapping expansions: sums of
// doubles in increasing magnitude, the last one carrying the sign.
constexpr int kExpansionTerms = 192;
constexpr int kUnknownSign = 2;

// Only the first n terms are ever read, so the storage is left uninitialised.
struct Expansion {
    double t[kExpansionTerms];
    int n = 0;
};

void twoSum(double a, double b, double& x, double& y) {
    x = a + b;
    const double bv = x - a;
    const double av = x - bv;
    y = (a - av) + (b - bv);
}

// e += b, in place; zero terms are dropped.
void growExpansion(Expansion& e, double b) {
    double q = b;
    int k = 0;
    for (int i = 0; i < e.n; ++i) {
        double x = 0.0;
        double y = 0.0;
        twoSum(q, e.t[i], x, y);
        q = x;
        if (y != 0.0) {
            e.t[k++] = y;
        }
    }
    if (q != 0.0 || k == 0) {
        e.t[k++] = q;
    }
    e.n = k;
}

void addExpansion(Expansion& e, const Expansion& f) {
    for (int i = 0; i < f.n; ++i) {
        growExpansion(e, f.t[i]);
    }
}

// h += e * b.
void addScaledExpansion(Expansion& h, const Expansion& e, double b) {
    Expansion product;
    double q = e.t[0] * b;
    double low = std::fma(e.t[0], b, -q);
    if (low != 0.0) {
        product.t[product.n++] = low;
    }
    for (int i = 1; i < e.n; ++i) {
        const double hi = e.t[i] * b;
        const double lo = std::fma(e.t[i], b, -hi);
        double sum = 0.0;
        double err = 0.0;
        twoSum(q, lo, sum, err);
        if (err != 0.0) {
            product.t[product.n++] = err;
        }
        q = hi + sum;
        err = sum - (q - hi);
        if (err != 0.0) {
            product.t[product.n++] = err;
        }
    }
    if (q != 0.0 || product.n == 0) {
        product.t[product.n++] = q;
    }
    addExpansion(h, product);
}

// out = a * b; out starts empty.
void multiply(const Expansion& a, const Expansion& b, Expansion& out) {
    for (int i = 0; i < b.n; ++i) {
        addScaledExpansion(out, a, b.t[i]);
    }
}

void setDifference(double a, double b, Expansion& e) {
    double x = 0.0;
    double y = 0.0;
    twoSum(a, -b, x, y);
    e.n = 0;
    if (y != 0.0) {
        e.t[e.n++] = y;
    }
    e.t[e.n++] = x;
}

void negate(Expansion& e) {
    for (int i = 0; i < e.n; ++i) {
        e.t[i] = -e.t[i];
    }
}

// m = p * q - r * s; m starts empty.
void setMinor(const Expansion& p, const Expansion& q, const Expansion& r, const Expansion& s,
              Expansion& m) {
    multiply(p, q, m);
    Expansion rs;
    multiply(r, s, rs);
    negate(rs);
    addExpansion(m, rs);
}

// Sign of the determinant from rounded arithmetic when its error bound proves
// it, else 0. The bound (7 + 56 u) u times the permanent holds for this order
// of evaluation without contraction, as long as nothing overflows or
// underflows: every nonzero difference is kept within [2^-300, 2^300], so the
// exact expansion could not have overflowed either.
int filteredOrient3d(double adx, double ady, double adz, double bdx, double bdy, double bdz,
                     double cdx, double cdy, double cdz) {
    constexpr double kLargest = 0x1p300;
    constexpr double kSmallest = 0x1p-300;
    // Every difference checked, without a branch each: a NaN fails the first
    // test, and a magnitude that is not zero and below kSmallest the second.
    const double differences[9] = {adx, ady, adz, bdx, bdy, bdz, cdx, cdy, cdz};
    bool outOfRange = false;
    for (const double v : differences) {
        const double m = std::fabs(v);
        const bool tooLarge = !(m <= kLargest);
        outOfRange |= tooLarge | ((0.0 < m) & (m < kSmallest));
    }
    if (outOfRange) {
        return 0;
    }
    constexpr double u = 0x1p-53;
    constexpr double kBound = (7.0 + 56.0 * u) * u;
    const double bdxcdy = bdx * cdy;
    const double cdxbdy = cdx * bdy;
    const double cdxady = cdx * ady;
    const double adxcdy = adx * cdy;
    const double adxbdy = adx * bdy;
    const double bdxady = bdx * ady;
    const double det = adz * (bdxcdy - cdxbdy) + bdz * (cdxady - adxcdy) + cdz * (adxbdy - bdxady);
    const double permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * std::fabs(adz) +
                             (std::fabs(cdxady) + std::fabs(adxcdy)) * std::fabs(bdz) +
                             (std::fabs(adxbdy) + std::fabs(bdxady)) * std::fabs(cdz);
    const double bound = kBound * permanent;
    if (det > bound) {
        return 1;
    }
    if (-det > bound) {
        return -1;
    }
    return 0;
}

// exactOrient3d in exact expansion arithmetic. Kept out of line: it is rarely
// reached, and inlined into every caller it would multiply the hot tests' code.
[[gnu::noinline]] int expandedOrient3d(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
    Expansion adx, ady, adz, bdx, bdy, bdz, cdx, cdy, cdz;
    setDifference(a.x, d.x, adx);
    setDifference(a.y, d.y, ady);
    setDifference(a.z, d.z, adz);
    setDifference(b.x, d.x, bdx);
    setDifference(b.y, d.y, bdy);
    setDifference(b.z, d.z, bdz);
    setDifference(c.x, d.x, cdx);
    setDifference(c.y, d.y, cdy);
    setDifference(c.z, d.z, cdz);
    Expansion minor;
    Expansion term;
    Expansion det;
    setMinor(bdy, cdz, bdz, cdy, minor);
    multiply(adx, minor, det);
    minor.n = 0;
    setMinor(cdy, adz, cdz, ady, minor);
    multiply(bdx, minor, term);
    addExpansion(det, term);
    minor.n = 0;
    term.n = 0;
    setMinor(ady, bdz, adz, bdy, minor);
    multiply(cdx, minor, term);
    addExpansion(det, term);
    const double top = det.t[det.n - 1];
    if (!std::isfinite(top)) {
        return kUnknownSign;
    }
    return top > 0.0 ? 1 : top < 0.0 ? -1 : 0;
}

// Sign of det[a - d; b - d; c - d]: positive when d lies below the plane of a,
// b, c as seen with a, b, c counter-clockwise; kUnknownSign on overflow.
int exactOrient3d(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
    // Most calls are far from degenerate and settle in rounded arithmetic.
    const int quick = filteredOrient3d(a.x - d.x, a.y - d.y, a.z - d.z, b.x - d.x, b.y - d.y,
                                       b.z - d.z, c.x - d.x, c.y - d.y, c.z - d.z);
    if (quick != 0) {
        return quick;
    }
    return expandedOrient3d(a, b, c, d);
}

bool exactlyInPlane(const Tri& t, const Vec3& p) {
    return exactOrient3d(t[0], t[1], t[2], p) == 0;
}

bool exactlyCoplanar(const Tri& a, const Tri& b) {
    return exactlyInPlane(a, b[0]) && exactlyInPlane(a, b[1]) && exactlyInPlane(a, b[2]);
}

// Both ends strictly on one side of the triangle's plane.
bool exactlyOffPlane(const Tri& t, const Vec3& p, const Vec3& q) {
    const int sp = exactOrient3d(t[0], t[1], t[2], p);
    const int sq = exactOrient3d(t[0], t[1], t[2], q);
    return (sp == 1 || sp == -1) && sp == sq;
}

// Worst-case rounding of a computed triple product relative to the product of
// its three vector lengths, input differences included, with a wide margin.
constexpr double kTripleProductError = 64.0 * 1.1102230246251565e-16;

struct P2 {
    double u = 0.0;
    double v = 0.0;
};

// Left of the directed line a->b is positive.
double orient2d(const P2& a, const P2& b, const P2& p) {
    return std::fma(b.u - a.u, p.v - a.v, -((b.v - a.v) * (p.u - a.u)));
}

// Drops the coordinate of the largest normal component; ties keep x, then y.
struct Projection {
    int dropped = 2;

    P2 operator()(const Vec3& p) const {
        switch (dropped) {
            case 0:
                return {p.y, p.z};
            case 1:
                return {p.x, p.z};
            default:
                return {p.x, p.y};
        }
    }
};

Projection projectionFor(const Vec3& n) {
    const double ax = std::fabs(n.x);
    const double ay = std::fabs(n.y);
    const double az = std::fabs(n.z);
    if (az > maxOf(ax, ay)) {
        return {2};
    }
    if (ay > ax) {
        return {1};
    }
    return {0};
}

// Largest |kept coordinate| over the given difference vectors.
double largestKeptDifference(const Projection& proj, std::initializer_list<Vec3> diffs) {
    double s = 0.0;
    for (const Vec3& d : diffs) {
        const P2 q = proj(d);
        s = maxOf(s, std::fabs(q.u));
        s = maxOf(s, std::fabs(q.v));
    }
    return s;
}

// 1 inside, 0 on the boundary, -1 outside, from the signs of a point's
// orientation against a triangle's three edges in turn; `thirdSign` is asked
// only when the first two leave the answer open.
template <typename ThirdSign>
int insideFromSigns(int s0, int s1, ThirdSign thirdSign) {
    if (s0 * s1 < 0) {
        return -1;  // both signs already: the third cannot change the answer
    }
    const int s2 = thirdSign();
    const bool pos = s0 > 0 || s1 > 0 || s2 > 0;
    const bool neg = s0 < 0 || s1 < 0 || s2 < 0;
    if (pos && neg) {
        return -1;
    }
    if (s0 == 0 || s1 == 0 || s2 == 0) {
        return 0;
    }
    return 1;
}

// 1 inside, 0 on the boundary, -1 outside. Either winding counts: callers
// project along an axis whose sign carries no meaning.
int pointInTriangle2d(const P2& p, const P2& t0, const P2& t1, const P2& t2, double eps) {
    const int s0 = signEps(orient2d(t0, t1, p), eps);
    const int s1 = signEps(orient2d(t1, t2, p), eps);
    return insideFromSigns(s0, s1, [&] { return signEps(orient2d(t2, t0, p), eps); });
}

// The signs of the orientations that the point and edge tests of two
// projected triangles read, each computed once: pointInTriangle2d of a vertex
// of one triangle reads the same three orientations as the edge tests against
// that vertex. sign_eps(orient(b[j], b[j+1], a[k])) and the same with the
// triangles' roles swapped; the values are those the plain tests compute.
class ProjectedPair {
public:
    ProjectedPair(const std::array<P2, 3>& a, const std::array<P2, 3>& b, double eps)
        : a_(a), b_(b), eps_(eps) {}

    // pointInTriangle2d(a[k], b[0], b[1], b[2], eps).
    int pointOfAInB(int k) { return pointIn<true>(k); }
    // pointInTriangle2d(b[k], a[0], a[1], a[2], eps).
    int pointOfBInA(int k) { return pointIn<false>(k); }

    // Whether an edge of a and an edge of b each cross the other's line strictly.
    bool edgesCross2d() {
        for (int i = 0; i < 3; ++i) {
            const int i1 = i == 2 ? 0 : i + 1;
            for (int j = 0; j < 3; ++j) {
                const int j1 = j == 2 ? 0 : j + 1;
                // segmentsCross2d(a[i], a[i1], b[j], b[j1], eps)
                const int sa0 = signB(j, i);
                if (sa0 == 0) {
                    continue;
                }
                if (sa0 * signB(j, i1) != -1) {
                    continue;
                }
                const int sb0 = signA(i, j);
                if (sb0 == 0) {
                    continue;
                }
                if (sb0 * signA(i, j1) == -1) {
                    return true;
                }
            }
        }
        return false;
    }

private:
    static constexpr std::int8_t kUnknown = 2;

    // sign_eps(orient(b[j], b[j+1], a[k])).
    int signB(int j, int k) {
        std::int8_t& s = ofB_[j][k];
        if (s == kUnknown) {
            s = static_cast<std::int8_t>(
                signEps(orient2d(b_[j], b_[j == 2 ? 0 : j + 1], a_[k]), eps_));
        }
        return s;
    }
    // sign_eps(orient(a[i], a[i+1], b[k])).
    int signA(int i, int k) {
        std::int8_t& s = ofA_[i][k];
        if (s == kUnknown) {
            s = static_cast<std::int8_t>(
                signEps(orient2d(a_[i], a_[i == 2 ? 0 : i + 1], b_[k]), eps_));
        }
        return s;
    }

    template <bool ofA>
    int pointIn(int k) {
        const int s0 = ofA ? signB(0, k) : signA(0, k);
        const int s1 = ofA ? signB(1, k) : signA(1, k);
        return insideFromSigns(s0, s1, [&] { return ofA ? signB(2, k) : signA(2, k); });
    }

    const std::array<P2, 3>& a_;
    const std::array<P2, 3>& b_;
    double eps_;
    std::int8_t ofB_[3][3] = {{kUnknown, kUnknown, kUnknown},
                              {kUnknown, kUnknown, kUnknown},
                              {kUnknown, kUnknown, kUnknown}};
    std::int8_t ofA_[3][3] = {{kUnknown, kUnknown, kUnknown},
                              {kUnknown, kUnknown, kUnknown},
                              {kUnknown, kUnknown, kUnknown}};
};

std::array<P2, 3> projectTriangle(const Projection& proj, const Tri& t) {
    return {proj(t[0]), proj(t[1]), proj(t[2])};
}

// Largest |coordinate| over the corners of both triangles, NaNs skipped: the
// scale of every axis's tolerance, the same for all axes of one pair.
double largestCoordinate(const Tri& a, const Tri& b) {
    // maxOf keeps its first operand when the second is NaN, so a NaN
    // coordinate is skipped without a test of its own.
    double m = 0.0;
    for (const Tri* t : {&a, &b}) {
        for (const Vec3& p : *t) {
            m = maxOf(m, std::fabs(p.x));
            m = maxOf(m, std::fabs(p.y));
            m = maxOf(m, std::fabs(p.z));
        }
    }
    return m;
}

// `m` is largestCoordinate(a, b).
bool separatesOnAxis(const Vec3& axis, const Tri& a, const Tri& b, double m) {
    const double axisSq = fmaSq(axis);
    if (axisSq <= kToleranceFloor) {
        return false;
    }
    double minA = fmaDot(axis, a[0]);
    double maxA = minA;
    double minB = fmaDot(axis, b[0]);
    double maxB = minB;
    for (int i = 1; i < 3; ++i) {
        const double pa = fmaDot(axis, a[i]);
        minA = minOf(minA, pa);
        maxA = maxOf(maxA, pa);
        const double pb = fmaDot(axis, b[i]);
        minB = minOf(minB, pb);
        maxB = maxOf(maxB, pb);
    }
    // Projections that overlap cannot be separated by any tolerance, which
    // is never negative: most axes of a nearby pair end here.
    if (!(maxA < minB) && !(maxB < minA)) {
        return false;
    }
    double extent = std::fabs(minA);
    extent = maxOf(extent, std::fabs(maxA));
    extent = maxOf(extent, std::fabs(minB));
    extent = maxOf(extent, std::fabs(maxB));
    const double scale = maxOf(std::sqrt(axisSq) * m, extent);
    const double tol = maxOf(scale * 1e-14, kToleranceFloor);
    return maxA < minB - tol || maxB < minA - tol;
}

bool separatedBySatAxes(const Tri& a, const Tri& b) {
    const std::array<Vec3, 3> eA = {vecSub(a[1], a[0]), vecSub(a[2], a[1]), vecSub(a[0], a[2])};
    const std::array<Vec3, 3> eB = {vecSub(b[1], b[0]), vecSub(b[2], b[1]), vecSub(b[0], b[2])};
    const Vec3 nA = fmaCross(eA[0], eA[1]);
    const Vec3 nB = fmaCross(eB[0], eB[1]);
    const double m = largestCoordinate(a, b);
    if (separatesOnAxis(nA, a, b, m) || separatesOnAxis(nB, a, b, m)) {
        return true;
    }
    for (int i = 0; i < 3; ++i) {
        if (separatesOnAxis(fmaCross(nA, eA[i]), a, b, m)) {
            return true;
        }
        for (int j = 0; j < 3; ++j) {
            if (separatesOnAxis(fmaCross(eA[i], eB[j]), a, b, m)) {
                return true;
            }
        }
    }
    for (int j = 0; j < 3; ++j) {
        if (separatesOnAxis(fmaCross(nB, eB[j]), a, b, m)) {
            return true;
        }
    }
    return false;
}

bool areTrianglesCoplanar(const Tri& a, const Tri& b) {
    const Vec3 nA = fmaCross(vecSub(a[1], a[0]), vecSub(a[2], a[0]));
    const Vec3 nB = fmaCross(vecSub(b[1], b[0]), vecSub(b[2], b[0]));
    const Vec3 c = fmaCross(nA, nB);
    const double g = std::sqrt(fmaSq(nA) * fmaSq(nB));
    if (fmaSq(c) > g * g * 1e-28) {
        return false;
    }
    double d = fmaSq(vecSub(b[0], a[0]));
    d = maxOf(d, fmaSq(vecSub(b[1], a[0])));
    d = maxOf(d, fmaSq(vecSub(b[2], a[0])));
    const double tol = std::sqrt(fmaSq(nA) * maxOf(d, 1.0)) * 1e-14;
    for (const Vec3& p : b) {
        if (!(std::fabs(fmaDot(nA, vecSub(p, a[0]))) <= tol)) {
            return false;
        }
    }
    return true;
}

Class classifySegmentTriangle(const Vec3& p, const Vec3& q, const Tri& t) {
    const Vec3 d = vecSub(q, p);
    const Vec3 e1 = vecSub(t[1], t[0]);
    const Vec3 e2 = vecSub(t[2], t[0]);
    const Vec3 pv = fmaCross(d, e2);
    const double det = fmaDot(e1, pv);
    const double norm = std::sqrt(fmaSq(d) * fmaSq(e1) * fmaSq(e2));
    const double tolDet = maxOf(norm * 1e-14, kToleranceFloor);
    const Vec3 s = vecSub(p, t[0]);
    if (std::fabs(det) > tolDet) {
        const double inv = 1.0 / det;
        const double u = fmaDot(s, pv) * inv;
        if (u < -1e-12) {
            // The first term of the disjoint verdict's proof below, which
            // needs neither v nor t: most segments that miss are settled here.
            const double errU = kTripleProductError / std::fabs(det) *
                                (std::sqrt(fmaSq(s)) * std::sqrt(fmaSq(d)) * std::sqrt(fmaSq(e2)) +
                                 std::fabs(u) * norm);
            if (u < -errU) {
                return Class::disjoint;
            }
        }
        const Vec3 qv = fmaCross(s, e1);
        const double v = fmaDot(d, qv) * inv;
        if (v < -1e-12) {
            // The second term of the same proof, settling most of the
            // remaining misses before t is needed.
            const double errV = kTripleProductError / std::fabs(det) *
                                (std::sqrt(fmaSq(s)) * std::sqrt(fmaSq(d)) * std::sqrt(fmaSq(e1)) +
                                 std::fabs(v) * norm);
            if (v < -errV) {
                return Class::disjoint;
            }
        }
        const double tt = fmaDot(e2, qv) * inv;
        Class verdict = Class::intersecting;
        if (u < -1e-12 || v < -1e-12) {
            verdict = Class::disjoint;
        } else if (u + v > 1.000000000001 || tt < -1e-12 || tt > 1.000000000001) {
            verdict = Class::disjoint;
        } else if (u <= 1e-12 || v <= 1e-12 || tt <= 1e-12 || maxOf(tt, u + v) >= 0.999999999999) {
            return Class::ambiguous;
        }
        // Close to parallel the rounding of u, v and t can outgrow the fixed
        // margins; a verdict that the rounding could flip is not given.
        const double ls = std::sqrt(fmaSq(s));
        const double ld = std::sqrt(fmaSq(d));
        const double l1 = std::sqrt(fmaSq(e1));
        const double l2 = std::sqrt(fmaSq(e2));
        const double scale = kTripleProductError / std::fabs(det);
        const double errU = scale * (ls * ld * l2 + std::fabs(u) * norm);
        const double errV = scale * (ls * ld * l1 + std::fabs(v) * norm);
        const double errT = scale * (ls * l1 * l2 + std::fabs(tt) * norm);
        if (verdict == Class::disjoint) {
            const bool sure = (u < -1e-12 && u < -errU) || (v < -1e-12 && v < -errV) ||
                              (u + v > 1.000000000001 && u + v - 1.0 > errU + errV) ||
                              (tt < -1e-12 && tt < -errT) ||
                              (tt > 1.000000000001 && tt - 1.0 > errT);
            return sure ? Class::disjoint : Class::ambiguous;
        }
        const bool sure =
            u > errU && v > errV && tt > errT && 1.0 - tt > errT && 1.0 - (u + v) > errU + errV;
        return sure ? Class::intersecting : Class::ambiguous;
    }

    // Parallel to the plane: either off it, or lying in it.
    const Vec3 n = fmaCross(e1, e2);
    const double offTol =
        maxOf(std::sqrt(fmaSq(s) * fmaSq(e1) * fmaSq(e2)) * 1e-14, kToleranceFloor);
    if (std::fabs(fmaDot(s, n)) > offTol) {
        // Judged by P alone; a long, nearly parallel segment may still reach
        // the plane.
        return exactlyOffPlane(t, p, q) ? Class::disjoint : Class::ambiguous;
    }
    // Overlap seen in projection proves contact only for a segment exactly
    // in the plane.
    const auto overlap = [&] {
        return exactlyInPlane(t, p) && exactlyInPlane(t, q) ? Class::intersecting
                                                            : Class::ambiguous;
    };
    const Projection proj = projectionFor(n);
    const double big = maxOf(1.0, largestKeptDifference(proj, {s, vecSub(q, t[0]), e1, e2}));
    const double eps = big * big * 1e-14;
    const double slack = big * 1e-14;
    const P2 p2 = proj(p);
    const P2 q2 = proj(q);
    const std::array<P2, 3> t2 = projectTriangle(proj, t);
    const int r1 = pointInTriangle2d(p2, t2[0], t2[1], t2[2], eps);
    const int r2 = pointInTriangle2d(q2, t2[0], t2[1], t2[2], eps);
    if (r1 == 1 || r2 == 1) {
        return overlap();
    }
    bool touch = r1 == 0 || r2 == 0;
    const auto overlapWithin = [slack](double a0, double a1, double b0, double b1) {
        const double lo = maxOf(minOf(a0, a1), minOf(b0, b1));
        const double hi = minOf(maxOf(a0, a1), maxOf(b0, b1));
        return lo <= hi + slack;
    };
    for (int i = 0; i < 3; ++i) {
        const P2& a = t2[i];
        const P2& b = t2[(i + 1) % 3];
        const int sa = signEps(orient2d(p2, q2, a), eps);
        const int sb = signEps(orient2d(p2, q2, b), eps);
        const int sp = signEps(orient2d(a, b, p2), eps);
        const int sq = signEps(orient2d(a, b, q2), eps);
        if (sa * sb < 0 && sp * sq < 0) {
            return overlap();
        }
        if (overlapWithin(p2.u, q2.u, a.u, b.u) && overlapWithin(p2.v, q2.v, a.v, b.v) &&
            sa * sb < 1 && sp * sq < 1) {
            touch = true;
        }
    }
    return touch ? Class::ambiguous : Class::disjoint;
}

Class classifyTrianglePairGeometry(const Tri& a, const Tri& b) {
    if (areTrianglesCoplanar(a, b)) {
        const Vec3 nA = fmaCross(vecSub(a[1], a[0]), vecSub(a[2], a[0]));
        const Projection proj = projectionFor(nA);
        const double big =
            maxOf(1.0, largestKeptDifference(proj, {vecSub(a[1], a[0]), vecSub(a[2], a[0]),
                                                    vecSub(b[1], b[0]), vecSub(b[2], b[0])}));
        const double eps = big * big * 1e-14;
        const std::array<P2, 3> a2 = projectTriangle(proj, a);
        const std::array<P2, 3> b2 = projectTriangle(proj, b);
        // Overlap in projection is contact only between exactly coplanar faces.
        const auto overlap = [&] {
            return exactlyCoplanar(a, b) ? Class::intersecting : Class::ambiguous;
        };
        ProjectedPair pair(a2, b2, eps);
        bool onBoundary = false;
        for (int k = 0; k < 3; ++k) {
            const int r = pair.pointOfAInB(k);
            if (r == 1) {
                return overlap();
            }
            onBoundary = onBoundary || r == 0;
        }
        for (int k = 0; k < 3; ++k) {
            const int r = pair.pointOfBInA(k);
            if (r == 1) {
                return overlap();
            }
            onBoundary = onBoundary || r == 0;
        }
        if (pair.edgesCross2d()) {
            return overlap();
        }
        return onBoundary ? Class::ambiguous : Class::disjoint;
    }

    bool touch = false;
    for (const auto& [seg, tri] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        for (int i = 0; i < 3; ++i) {
            const Class c = classifySegmentTriangle((*seg)[i], (*seg)[(i + 1) % 3], *tri);
            if (c == Class::intersecting) {
                return Class::intersecting;
            }
            touch = touch || c == Class::ambiguous;
        }
    }
    return touch ? Class::ambiguous : Class::disjoint;
}

Tri corners(std::span<const Vec3> vertices, const Face& f) {
    return {vertices[f[0]], vertices[f[1]], vertices[f[2]]};
}

// Corner of `f` holding vertex index `v`; 3 when there is none.
int cornerOf(const Face& f, std::uint64_t v) {
    for (int i = 0; i < 3; ++i) {
        if (f[i] == v) {
            return i;
        }
    }
    return 3;
}

// sharedVertexIndices without the allocation, for the per-pair path.
struct SharedCorners {
    std::array<std::uint32_t, 9> index{};
    std::size_t count = 0;

    bool empty() const { return count == 0; }
    std::size_t size() const { return count; }
    std::uint32_t operator[](std::size_t i) const { return index[i]; }
    const std::uint32_t* begin() const { return index.data(); }
    const std::uint32_t* end() const { return index.data() + count; }
};

SharedCorners sharedCorners(const Face& faceA, const Face& faceB) {
    SharedCorners shared;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (faceA[i] == faceB[j]) {
                shared.index[shared.count++] = static_cast<std::uint32_t>(faceA[i]);
            }
        }
    }
    // Insertion sort: there are at most nine entries, almost always one or two.
    for (std::size_t i = 1; i < shared.count; ++i) {
        const std::uint32_t v = shared.index[i];
        std::size_t j = i;
        for (; j > 0 && v < shared.index[j - 1]; --j) {
            shared.index[j] = shared.index[j - 1];
        }
        shared.index[j] = v;
    }
    return shared;
}

// `shared` is sharedCorners(fa, fb).
Class classifySharedVertexPair(std::span<const Vec3> vertices, const Face& fa, const Face& fb,
                               const SharedCorners& shared) {
    const Tri a = corners(vertices, fa);
    const Tri b = corners(vertices, fb);
    if (shared.empty()) {
        return classifyTrianglePairGeometry(a, b);
    }
    if (shared.size() >= 3) {
        return Class::ambiguous;
    }
    const auto isShared = [&shared](std::uint64_t v) {
        return std::find(shared.begin(), shared.end(), v) != shared.end();
    };
    if (areTrianglesCoplanar(a, b)) {
        const Vec3 nA = fmaCross(vecSub(a[1], a[0]), vecSub(a[2], a[0]));
        const Projection proj = projectionFor(nA);
        const double big = maxOf(
            1.0,
            largestKeptDifference(proj, {vecSub(a[1], a[0]), vecSub(a[2], a[0]), vecSub(b[0], a[0]),
                                         vecSub(b[1], a[0]), vecSub(b[2], a[0])}));
        const double eps = big * big * 1e-14;
        const std::array<P2, 3> a2 = projectTriangle(proj, a);
        const std::array<P2, 3> b2 = projectTriangle(proj, b);
        // Overlap in projection is contact only between exactly coplanar faces.
        const auto overlap = [&] {
            return exactlyCoplanar(a, b) ? Class::intersecting : Class::ambiguous;
        };
        if (shared.size() == 2) {
            const P2 r = a2[cornerOf(fa, shared[0])];
            const P2 r2 = a2[cornerOf(fa, shared[1])];
            int thirdA = 0;
            int thirdB = 0;
            for (int i = 0; i < 3; ++i) {
                if (!isShared(fa[i])) {
                    thirdA = i;
                }
                if (!isShared(fb[i])) {
                    thirdB = i;
                }
            }
            const int sA = signEps(orient2d(r, r2, a2[thirdA]), eps);
            const int sB = signEps(orient2d(r, r2, b2[thirdB]), eps);
            if (sA != 0 && sB != 0) {
                return sA == sB ? overlap() : Class::disjoint;
            }
            return Class::ambiguous;
        }
        ProjectedPair pair(a2, b2, eps);
        bool onBoundary = false;
        for (int i = 0; i < 3; ++i) {
            if (isShared(fa[i])) {
                continue;
            }
            const int res = pair.pointOfAInB(i);
            if (res == 1) {
                return overlap();
            }
            onBoundary = onBoundary || res == 0;
        }
        for (int i = 0; i < 3; ++i) {
            if (isShared(fb[i])) {
                continue;
            }
            const int res = pair.pointOfBInA(i);
            if (res == 1) {
                return overlap();
            }
            onBoundary = onBoundary || res == 0;
        }
        if (pair.edgesCross2d()) {
            return overlap();
        }
        return onBoundary ? Class::ambiguous : Class::disjoint;
    }

    if (shared.size() == 2) {
        // Two planes through a common edge meet in that edge alone; faces
        // that are in truth coplanar are not known to lie apart.
        int third = 0;
        while (isShared(fb[third])) {
            ++third;
        }
        const int side = exactOrient3d(a[0], a[1], a[2], b[third]);
        return side == 1 || side == -1 ? Class::disjoint : Class::ambiguous;
    }
    // One shared corner: only the edge opposite it can reach the other face
    // anywhere but at that corner.
    const int ca = cornerOf(fa, shared[0]);
    const int cb = cornerOf(fb, shared[0]);
    // Corner order: the two other corners in ascending corner position.
    const auto orderedOthers = [](const Tri& t, int c) {
        return c == 0   ? std::pair{t[1], t[2]}
               : c == 1 ? std::pair{t[0], t[2]}
                        : std::pair{t[0], t[1]};
    };
    const auto [pa, qa] = orderedOthers(a, ca);
    const auto [pb, qb] = orderedOthers(b, cb);
    const Class ra = classifySegmentTriangle(pa, qa, b);
    const Class rb = classifySegmentTriangle(pb, qb, a);
    if (ra == Class::intersecting || rb == Class::intersecting) {
        return Class::intersecting;
    }
    if (ra == Class::ambiguous || rb == Class::ambiguous) {
        return Class::ambiguous;
    }
    return Class::disjoint;
}

}  // namespace

VANTREL_FMA_CLONES bool isDegenerateTriangle(const Vec3& a, const Vec3& b, const Vec3& c) {
    double l = fmaSq(vecSub(b, a));
    l = maxOf(l, fmaSq(vecSub(c, b)));
    l = maxOf(l, fmaSq(vecSub(a, c)));
    if (l == 0.0) {
        return true;
    }
    const Vec3 n = fmaCross(vecSub(b, a), vecSub(c, a));
    return fmaSq(n) <= l * l * 1e-28;
}

TriangleBox triangleBounds(const Vec3& a, const Vec3& b, const Vec3& c) {
    TriangleBox box;
    box.min = {std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::min({a.z, b.z, c.z})};
    box.max = {std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}), std::max({a.z, b.z, c.z})};
    return box;
}

int exactOrientation(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
    return exactOrient3d(a, b, c, d);
}

std::vector<std::uint32_t> sharedVertexIndices(const Face& faceA, const Face& faceB) {
    std::vector<std::uint32_t> shared;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (faceA[i] == faceB[j]) {
                shared.push_back(static_cast<std::uint32_t>(faceA[i]));
            }
        }
    }
    std::sort(shared.begin(), shared.end());
    return shared;
}

VANTREL_FMA_CLONES std::optional<bool> chargeTrianglePairInspection(
    const TrianglePairContext& context, std::uint32_t faceA, std::uint32_t faceB,
    std::uint32_t& geometryInspections, bool& geometryBudgetExceeded) {
    const Face& fa = context.faces[faceA];
    const Face& fb = context.faces[faceB];
    for (std::uint64_t v : fa) {
        if (cornerOf(fb, v) < 3) {
            return false;
        }
    }
    if (separatedBySatAxes(corners(context.vertices, fa), corners(context.vertices, fb))) {
        return false;
    }
    if (geometryInspections >= kGeometryInspectionBudget) {
        geometryBudgetExceeded = true;
        return std::nullopt;
    }
    ++geometryInspections;
    return true;
}

VANTREL_FMA_CLONES std::optional<TrianglePairClass> classifyTrianglePair(
    const TrianglePairContext& context, std::uint32_t faceA, std::uint32_t faceB,
    bool checkSharedVertices, std::uint32_t& geometryInspections, bool& geometryBudgetExceeded) {
    const Face& fa = context.faces[faceA];
    const Face& fb = context.faces[faceB];
    if (checkSharedVertices) {
        const SharedCorners shared = sharedCorners(fa, fb);
        if (!shared.empty()) {
            return classifySharedVertexPair(context.vertices, fa, fb, shared);
        }
    }
    const Tri a = corners(context.vertices, fa);
    const Tri b = corners(context.vertices, fb);
    if (separatedBySatAxes(a, b)) {
        return Class::disjoint;
    }
    if (geometryInspections >= kGeometryInspectionBudget) {
        geometryBudgetExceeded = true;
        return std::nullopt;
    }
    ++geometryInspections;
    return classifyTrianglePairGeometry(a, b);
}

}  // namespace vantrel
