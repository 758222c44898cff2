#include "meshcore/geometry/triangle_crossing.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "meshcore/geometry/triangle_pair.h"
#include "meshcore/vec3_math.h"

namespace vantrel {

namespace {

using Tri = std::array<Vec3, 3>;

// The corners of `t` against the plane of `plane`: their exact sides, their
// rounded signed distances (scaled by the plane normal's length), and whether
// a corner on each side lies clear of the coplanarity tolerance.
struct Sides {
    int exact[3] = {0, 0, 0};
    double value[3] = {0.0, 0.0, 0.0};
    bool clearOnBothSides = false;
};

Sides sidesOf(const Tri& t, const Tri& plane) {
    Sides s;
    const Vec3 n = fmaCross(vecSub(plane[1], plane[0]), vecSub(plane[2], plane[0]));
    double reach = 1.0;
    for (const Vec3& p : t) {
        reach = std::max(reach, fmaSq(vecSub(p, plane[0])));
    }
    const double tol = std::sqrt(fmaSq(n) * reach) * 1e-14;
    bool clearAbove = false;
    bool clearBelow = false;
    for (int i = 0; i < 3; ++i) {
        // exactOrientation is positive below the plane; negated, its sign is
        // that of the distance along n.
        const int o = exactOrientation(plane[0], plane[1], plane[2], t[i]);
        if (o != -1 && o != 0 && o != 1) {
            return s;
        }
        s.exact[i] = -o;
        s.value[i] = fmaDot(n, vecSub(t[i], plane[0]));
        clearAbove = clearAbove || (s.exact[i] > 0 && s.value[i] > tol);
        clearBelow = clearBelow || (s.exact[i] < 0 && s.value[i] < -tol);
    }
    s.clearOnBothSides = clearAbove && clearBelow;
    return s;
}

// Rotates the corners (keeping the winding) so that corner 0 is the one alone
// strictly on its side of the other plane.
void putLoneCornerFirst(Tri& t, Sides& s) {
    int lone = 0;
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        const int k = (i + 2) % 3;
        if (s.exact[i] != 0 && s.exact[j] != s.exact[i] && s.exact[k] != s.exact[i]) {
            lone = i;
            break;
        }
    }
    std::rotate(t.begin(), t.begin() + lone, t.end());
    std::rotate(std::begin(s.exact), std::begin(s.exact) + lone, std::end(s.exact));
    std::rotate(std::begin(s.value), std::begin(s.value) + lone, std::end(s.value));
}

// The span of `t` on the planes' line, as positions along `dir`: the ends lie
// on the edges from the lone corner 0 to corners 1 and 2.
std::pair<double, double> spanAlong(const Tri& t, const Sides& s, const Vec3& dir) {
    double ends[2] = {0.0, 0.0};
    for (int e = 0; e < 2; ++e) {
        const Vec3& far = t[e + 1];
        const double w = s.value[0] / (s.value[0] - s.value[e + 1]);
        const Vec3 p = s.exact[e + 1] == 0 ? far : vecAdd(t[0], vecScale(vecSub(far, t[0]), w));
        ends[e] = fmaDot(dir, p);
    }
    return std::minmax(ends[0], ends[1]);
}

double longestEdge(const Tri& a, const Tri& b) {
    double l = 0.0;
    for (const Tri* t : {&a, &b}) {
        for (int i = 0; i < 3; ++i) {
            l = std::max(l, fmaSq(vecSub((*t)[(i + 1) % 3], (*t)[i])));
        }
    }
    return std::sqrt(l);
}

}  // namespace

bool trianglesCrossAlongSegment(const Tri& triA, const Tri& triB) {
    Tri a = triA;
    Tri b = triB;
    Sides sa = sidesOf(a, b);
    Sides sb = sidesOf(b, a);
    if (!sa.clearOnBothSides || !sb.clearOnBothSides) {
        return false;
    }
    putLoneCornerFirst(a, sa);
    putLoneCornerFirst(b, sb);
    // With a0 and b0 the lone corners, the end Y of b's span on edge b0-bj
    // lies on one side of the end X of a's span on edge a0-ai along the planes'
    // line as bj lies on one side of the plane through a0, ai and b0: that
    // plane holds X and meets the line there, and Y lies between b0 (in the
    // plane) and bj. The plane's normal leans the same way along the line for
    // all four pairs of edges, so the spans overlap in more than a point
    // exactly when the four signs hold both +1 and -1.
    bool after = false;
    bool before = false;
    for (int i = 1; i <= 2; ++i) {
        for (int j = 1; j <= 2; ++j) {
            const int o = exactOrientation(a[i], b[0], b[j], a[0]);
            if (o != -1 && o != 0 && o != 1) {
                return false;
            }
            after = after || o == 1;
            before = before || o == -1;
        }
    }
    if (!after || !before) {
        return false;
    }
    const Vec3 nA = fmaCross(vecSub(a[1], a[0]), vecSub(a[2], a[0]));
    const Vec3 nB = fmaCross(vecSub(b[1], b[0]), vecSub(b[2], b[0]));
    const Vec3 d = fmaCross(nA, nB);
    const double length = std::sqrt(fmaSq(d));
    if (!(length > 0.0) || !std::isfinite(length)) {
        return false;
    }
    const Vec3 dir = vecScale(d, 1.0 / length);
    const auto [loA, hiA] = spanAlong(a, sa, dir);
    const auto [loB, hiB] = spanAlong(b, sb, dir);
    return std::min(hiA, hiB) - std::max(loA, loB) > longestEdge(a, b) * 1e-12;
}

}  // namespace vantrel
