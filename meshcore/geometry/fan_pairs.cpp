#include "meshcore/geometry/fan_pairs.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>

namespace vantrel {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTurn = 2.0 * kPi;
constexpr std::size_t kMostCorners = 32;
// atan2 is within a few ulps of the true direction: the arcs are widened by
// far more than that.
constexpr double kAnglePadding = 1e-9;

double coordOf(const Vec3& v, int axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

// The axis on which every corner of the faces has the apex's coordinate; -1
// when there is none.
int flatAxis(std::span<const Vec3> vertices, std::span<const Face> faces,
             std::span<const std::uint32_t> leafFaces, std::uint64_t apex) {
    const Vec3& a = vertices[apex];
    for (int axis = 0; axis < 3; ++axis) {
        const double level = coordOf(a, axis);
        bool flat = true;
        for (const std::uint32_t f : leafFaces) {
            for (const std::uint64_t v : faces[f]) {
                flat = flat && coordOf(vertices[v], axis) == level;
            }
        }
        if (flat) {
            return axis;
        }
    }
    return -1;
}

// fmod(d, kTurn) for the differences of two arc starts, which lie within two
// turns: one subtraction of a turn is then exact (the operands are within a
// factor of two), as fmod's result is, so the value is the same.
double withinOneTurn(double d) {
    if (d >= kTurn) {
        return d < 2.0 * kTurn ? d - kTurn : std::fmod(d, kTurn);
    }
    if (d <= -kTurn) {
        return d > -2.0 * kTurn ? d + kTurn : std::fmod(d, kTurn);
    }
    return d;
}

// The gap from the end of arc a to the start of arc b, going the positive
// way round; 0 when they overlap.
double gapAfter(double startA, double spanA, double startB, double spanB) {
    double d = withinOneTurn(startB - startA);
    if (d < 0.0) {
        d += kTurn;
    }
    if (d <= spanA) {
        return 0.0;
    }
    const double after = d - spanA;
    const double before = kTurn - d - spanB;
    if (before <= 0.0) {
        return 0.0;
    }
    return std::min(after, before);
}

// Whether product x sin(angle) >= limit, with angle in [0, pi / 2], as those
// numbers compute it, mostly without the sine: angle - angle^3 / 6 (less a
// margin for its rounding and the sine's) <= sin(angle) <= angle settles all
// but a sliver of cases, which take the sine.
bool sineProductReaches(double product, double angle, double limit) {
    if (!(product * angle >= limit)) {
        return false;
    }
    const double below = (angle - angle * angle * angle * (1.0 / 6.0)) * (1.0 - 1e-13);
    if (product * below >= limit) {
        return true;
    }
    return product * std::sin(angle) >= limit;
}

}  // namespace

FlatFanLeaf flatFanLeaf(std::span<const Vec3> vertices, std::span<const Face> faces,
                        std::span<const std::uint32_t> leafFaces, std::uint64_t apex) {
    FlatFanLeaf leaf;
    if (leafFaces.empty() || 2 * leafFaces.size() > kMostCorners || apex >= vertices.size()) {
        return leaf;
    }
    for (const std::uint32_t f : leafFaces) {
        const Face& face = faces[f];
        if (face[0] >= vertices.size() || face[1] >= vertices.size() ||
            face[2] >= vertices.size() || (face[0] != apex && face[1] != apex && face[2] != apex)) {
            return leaf;
        }
    }
    const int axis = flatAxis(vertices, faces, leafFaces, apex);
    if (axis < 0) {
        return leaf;
    }
    const int uAxis = axis == 0 ? 1 : 0;
    const int wAxis = axis == 2 ? 1 : 2;
    const Vec3& a = vertices[apex];
    std::array<double, kMostCorners> angles{};
    std::size_t count = 0;
    double nearest = HUGE_VAL;
    double farthest = 0.0;
    for (const std::uint32_t f : leafFaces) {
        for (const std::uint64_t v : faces[f]) {
            if (v == apex) {
                continue;
            }
            const double u = coordOf(vertices[v], uAxis) - coordOf(a, uAxis);
            const double w = coordOf(vertices[v], wAxis) - coordOf(a, wAxis);
            const double r = std::hypot(u, w);
            if (!(r > 0.0) || !std::isfinite(r)) {
                return leaf;
            }
            nearest = std::min(nearest, r);
            farthest = std::max(farthest, r);
            angles[count++] = std::atan2(w, u);
        }
    }
    // The smallest arc holding every direction lies opposite the widest gap
    // between neighbouring directions.
    std::sort(angles.begin(), angles.begin() + static_cast<std::ptrdiff_t>(count));
    double widest = angles[0] + kTurn - angles[count - 1];
    std::size_t start = 0;
    for (std::size_t k = 1; k < count; ++k) {
        if (angles[k] - angles[k - 1] > widest) {
            widest = angles[k] - angles[k - 1];
            start = k;
        }
    }
    const double span = kTurn - widest;
    if (!(span < kPi / 2)) {
        return leaf;
    }
    leaf.usable = true;
    leaf.apex = apex;
    leaf.axis = axis;
    leaf.arcStart = angles[start] - kAnglePadding;
    leaf.arcSpan = span + 2 * kAnglePadding;
    leaf.oppositeStart = leaf.arcStart + kPi;
    leaf.nearest = nearest;
    leaf.farthest = farthest;
    return leaf;
}

// Every orientation the pair test reads of a corner of one fan against a
// spoke of the other (an edge through the apex) is r1 r2 sin(angle) up to
// rounding, at least nearest x nearest x sin(gap) where the gap is the angle
// between the arc of one and the other's arc or its opposite. When that
// exceeds the pair test's tolerance (1e-14 of the squared largest coordinate
// difference, at most twice the farthest corner) and its rounding by far,
// both spokes of every face take their exact signs against every corner of
// the other fan. A corner outside a face's wedge is on opposite sides of its
// two spokes, so the point tests find it outside; the two faces meet only in
// the apex, so no strict edge crossing can be found either.
bool flatFanLeavesApart(const FlatFanLeaf& first, const FlatFanLeaf& second) {
    if (!first.usable || !second.usable || first.apex != second.apex || first.axis != second.axis) {
        return false;
    }
    const double gap =
        std::min(gapAfter(first.arcStart, first.arcSpan, second.arcStart, second.arcSpan),
                 gapAfter(first.arcStart, first.arcSpan, second.oppositeStart, second.arcSpan));
    if (!(gap > 0.0)) {
        return false;
    }
    const double scale = std::max(1.0, 2.0 * std::max(first.farthest, second.farthest));
    const double limit = 1e-12 * scale * scale;
    return std::isfinite(limit) &&
           sineProductReaches(first.nearest * second.nearest, std::min(gap, kPi / 2), limit);
}

namespace {

constexpr std::size_t kMostSideFaces = 16;

struct FanGroup {
    std::array<Vec3, kMostSideFaces> normals{};         // (B - A) x (C - A) in corner order
    std::array<double, kMostSideFaces> edgeProducts{};  // |B - A| |C - A|
    std::array<Vec3, 2 * kMostSideFaces> corners{};     // offsets from the apex
    std::size_t faceCount = 0;
    std::size_t cornerCount = 0;
    double farthest = 0.0;
};

Vec3 offset(const Vec3& p, const Vec3& apex) {
    return {p.x - apex.x, p.y - apex.y, p.z - apex.z};
}

bool gatherGroup(std::span<const Vec3> vertices, std::span<const Face> faces,
                 std::span<const std::uint32_t> list, std::uint64_t apex, FanGroup& group) {
    if (list.empty() || list.size() > kMostSideFaces || apex >= vertices.size()) {
        return false;
    }
    const Vec3& a = vertices[apex];
    for (const std::uint32_t f : list) {
        const Face& face = faces[f];
        bool around = false;
        for (const std::uint64_t v : face) {
            if (v >= vertices.size()) {
                return false;
            }
            around = around || v == apex;
        }
        if (!around) {
            return false;
        }
        const Vec3& p = vertices[face[0]];
        const Vec3 e1 = offset(vertices[face[1]], p);
        const Vec3 e2 = offset(vertices[face[2]], p);
        group.normals[group.faceCount] = {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z,
                                          e1.x * e2.y - e1.y * e2.x};
        group.edgeProducts[group.faceCount] = std::sqrt(e1.x * e1.x + e1.y * e1.y + e1.z * e1.z) *
                                              std::sqrt(e2.x * e2.x + e2.y * e2.y + e2.z * e2.z);
        ++group.faceCount;
        for (const std::uint64_t v : face) {
            if (v == apex) {
                continue;
            }
            const Vec3 o = offset(vertices[v], a);
            group.corners[group.cornerCount++] = o;
            group.farthest = std::max(group.farthest, std::sqrt(o.x * o.x + o.y * o.y + o.z * o.z));
        }
    }
    return std::isfinite(group.farthest);
}

// Every corner of `points` strictly on one side of each face plane of
// `planes`, by at least `margin` x the plane's edge product.
bool cornersOnOneSide(const FanGroup& points, const FanGroup& planes, double margin) {
    for (std::size_t f = 0; f < planes.faceCount; ++f) {
        const Vec3& n = planes.normals[f];
        const double least = margin * planes.edgeProducts[f];
        int side = 0;
        for (std::size_t k = 0; k < points.cornerCount; ++k) {
            const Vec3& o = points.corners[k];
            const double d = n.x * o.x + n.y * o.y + n.z * o.z;
            const int s = d >= least ? 1 : d <= -least ? -1 : 0;
            if (s == 0 || (side != 0 && s != side)) {
                return false;
            }
            side = s;
        }
    }
    return true;
}

}  // namespace

// The pair test of two faces sharing one corner judges each face's opposite
// edge against the other face. With both ends of that edge off the face's
// plane on one side by more than 1e-10 of (the largest offset) x (the plane's
// edge product), the faces are not taken as coplanar (that test's tolerance
// is 1e-14 of the same), and the edge's crossing parameter lies outside
// [0, 1] by far more than its rounding and its 1e-12 margins: the verdict is
// disjoint, at no inspection, on every path of the segment test.
bool fanGroupsOnOneSide(std::span<const Vec3> vertices, std::span<const Face> faces,
                        std::span<const std::uint32_t> first, std::span<const std::uint32_t> second,
                        std::uint64_t apex) {
    FanGroup a;
    FanGroup b;
    if (!gatherGroup(vertices, faces, first, apex, a) ||
        !gatherGroup(vertices, faces, second, apex, b)) {
        return false;
    }
    const double scale = std::max(1.0, 2.0 * std::max(a.farthest, b.farthest));
    const double margin = 1e-10 * scale;
    return cornersOnOneSide(a, b, margin) && cornersOnOneSide(b, a, margin);
}

namespace {

// x in single precision; infinite (which leaves a leaf unusable) beyond its
// range.
float toFloat(double x) {
    return std::fabs(x) <= FLT_MAX ? static_cast<float>(x) : HUGE_VALF;
}

// The nearest float at or above x: bounds kept in single precision stay
// bounds.
float roundedUp(double x) {
    const float f = toFloat(x);
    return static_cast<double>(f) < x ? std::nextafter(f, HUGE_VALF) : f;
}

double dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

double length(const Vec3& v) {
    return std::sqrt(dot(v, v));
}

Vec3 widened(const std::array<float, 3>& v) {
    return {v[0], v[1], v[2]};
}

std::array<float, 3> narrowed(const Vec3& v) {
    return {toFloat(v.x), toFloat(v.y), toFloat(v.z)};
}

// The point of `points` farthest from `from`.
const Vec3& farthestFrom(std::span<const Vec3> points, const Vec3& from) {
    std::size_t best = 0;
    double most = -1.0;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const double d = length(offset(points[k], from));
        if (d > most) {
            most = d;
            best = k;
        }
    }
    return points[best];
}

// `points` bounded around `centre` along the line between two points about
// farthest apart. Each bound is the largest value found, widened by far more
// than the rounding of the subtractions and products it came from (a few
// ulps of the offsets' lengths) and by `error`, several times the most each
// point may be off its true value.
AxisBounds boundsAlongAxis(std::span<const Vec3> points, const std::array<float, 3>& centre,
                           double error) {
    AxisBounds bounds;
    bounds.centre = centre;
    const Vec3& end = farthestFrom(points, points[0]);
    const Vec3 span = offset(farthestFrom(points, end), end);
    const double spanLength = length(span);
    if (spanLength > 0.0) {
        bounds.axis = narrowed({span.x / spanLength, span.y / spanLength, span.z / spanLength});
    }
    const Vec3 c = widened(centre);
    const Vec3 t = widened(bounds.axis);
    const double cc = dot(c, c);
    double along = 0.0;
    double depth = 0.0;
    double off = 0.0;
    double spread = 0.0;
    for (const Vec3& p : points) {
        const Vec3 b = offset(p, c);
        const double beta = dot(b, t);
        const double kappa = cc > 0.0 ? dot(b, c) / cc : 0.0;
        along = std::max(along, std::fabs(beta));
        depth = std::max(depth, std::fabs(kappa));
        off = std::max(off, length({b.x - beta * t.x - kappa * c.x, b.y - beta * t.y - kappa * c.y,
                                    b.z - beta * t.z - kappa * c.z}));
        spread = std::max(spread, length(b));
    }
    const double pad = 1e-13 * spread + error;
    bounds.along = roundedUp(along * (1.0 + 1e-12) + pad);
    // kappa's error, relative to |b| / |c|.
    bounds.depth = roundedUp(depth * (1.0 + 1e-12) + (cc > 0.0 ? pad / std::sqrt(cc) : 0.0));
    bounds.off = roundedUp(off * (1.0 + 1e-12) + pad);
    bounds.spread = roundedUp(spread * (1.0 + 1e-12) + pad);
    return bounds;
}

bool allFinite(const AxisBounds& b) {
    return std::isfinite(b.centre[0]) && std::isfinite(b.centre[1]) && std::isfinite(b.centre[2]) &&
           std::isfinite(b.axis[0]) && std::isfinite(b.axis[1]) && std::isfinite(b.axis[2]) &&
           std::isfinite(b.along) && std::isfinite(b.depth) && std::isfinite(b.off) &&
           std::isfinite(b.spread);
}

// Whether every corner of `points` lies beyond every face plane of `planes`,
// on one side, by limit x skew of `planes` (see fanConeLeavesApart). With u =
// m + a a unit normal of `planes` (a = alpha s + kappa m + q) and o = c + b an
// offset of `points` (b = beta t + lambda c + r):
// u . o = m . c + (beta (m . t) + lambda (m . c) + m . r)
//               + (alpha (s . c) + kappa (m . c) + q . c) + a . b.
bool cornersClearOfPlanes(const FanConeLeaf& planes, const FanConeLeaf& points, double limit) {
    const AxisBounds& n = planes.normals;
    const AxisBounds& o = points.corners;
    const Vec3 m = widened(n.centre);
    const Vec3 c = widened(o.centre);
    const double r = points.farthest;
    const double middle = dot(m, c);
    // |m| and |c| / farthest are at most a float's rounding above 1.
    const double reach =
        static_cast<double>(o.along) * std::fabs(dot(m, widened(o.axis))) +
        static_cast<double>(n.along) * std::fabs(dot(widened(n.axis), c)) +
        (static_cast<double>(o.depth) + static_cast<double>(n.depth)) * std::fabs(middle) +
        (static_cast<double>(o.off) + static_cast<double>(n.off) * r) * 1.000001 +
        static_cast<double>(n.spread) * static_cast<double>(o.spread);
    const double need = limit * static_cast<double>(planes.skew) + 1e-12 * (4.0 * r + reach);
    return middle + reach <= -need || middle - reach >= need;
}

}  // namespace

bool fanConeLeaf(std::span<const Vec3> vertices, std::span<const Face> faces,
                 std::span<const std::uint32_t> leafFaces, std::uint64_t apex, FanConeLeaf& leaf) {
    leaf = FanConeLeaf{};
    FanGroup group;
    if (!gatherGroup(vertices, faces, leafFaces, apex, group)) {
        return false;
    }
    std::array<Vec3, kMostSideFaces> units{};
    Vec3 sum{0.0, 0.0, 0.0};
    double skew = 0.0;
    const Vec3& first = group.normals[0];
    for (std::size_t f = 0; f < group.faceCount; ++f) {
        Vec3 n = group.normals[f];
        if (dot(n, first) < 0.0) {
            n = {-n.x, -n.y, -n.z};
        }
        const double l = length(n);
        if (!(l > 0.0) || !std::isfinite(l)) {
            return true;
        }
        units[f] = {n.x / l, n.y / l, n.z / l};
        skew = std::max(skew, group.edgeProducts[f] / l);
        sum = {sum.x + units[f].x, sum.y + units[f].y, sum.z + units[f].z};
    }
    const double l = length(sum);
    if (!(l > 0.0)) {
        return true;
    }
    // Each unit normal is within a few ulps (1e-16 each) of its true value.
    leaf.normals = boundsAlongAxis(std::span<const Vec3>(units).first(group.faceCount),
                                   narrowed({sum.x / l, sum.y / l, sum.z / l}), 1e-14);
    // The offsets' mean, within the farthest of them.
    const std::span<const Vec3> corners =
        std::span<const Vec3>(group.corners).first(group.cornerCount);
    Vec3 mean{0.0, 0.0, 0.0};
    for (const Vec3& o : corners) {
        mean = {mean.x + o.x, mean.y + o.y, mean.z + o.z};
    }
    const double count = static_cast<double>(corners.size());
    leaf.corners =
        boundsAlongAxis(corners, narrowed({mean.x / count, mean.y / count, mean.z / count}), 0.0);
    leaf.skew = roundedUp(skew);
    leaf.farthest = roundedUp(group.farthest * (1.0 + 1e-12));
    leaf.apex = apex;
    leaf.usable = allFinite(leaf.normals) && allFinite(leaf.corners) && std::isfinite(leaf.skew) &&
                  std::isfinite(leaf.farthest);
    return true;
}

// fanGroupsOnOneSide asks, for each face f of one group with normal n (its
// computed cross product) and each corner offset o of the other, that the
// computed n . o be beyond margin x (edge product of f), one sign per face,
// where margin = 1e-10 x max(1, 2 x the farther group's farthest corner).
// With u the unit normal of n, n . o = |n| (u . o), and cornersClearOfPlanes
// bounds u . o from both sides over every face and corner. Products of floats
// are exact in double; the sums' rounding, the dot product's rounding in the
// face test and the few-ulp errors the stored bounds do not already cover
// are far below 1e-12 x (4 x farthest + the reach), and a millionth more
// margin covers the roundings of margin x edge product and of the edge
// product over |n|. So the computed n . o is beyond the face test's margin,
// on the side found, for every face and corner; normals taken with the
// opposite sign only flip that side.
bool fanConeLeavesApart(const FanConeLeaf& first, const FanConeLeaf& second) {
    if (!first.usable || !second.usable || first.apex != second.apex) {
        return false;
    }
    const double scale =
        std::max(1.0, 2.0 * static_cast<double>(std::max(first.farthest, second.farthest)));
    const double limit = 1.000001e-10 * scale;
    return cornersClearOfPlanes(first, second, limit) && cornersClearOfPlanes(second, first, limit);
}

namespace {

// The one vertex index two faces share; kNoCorner when they share none or
// more than one.
constexpr std::uint64_t kNoCorner = ~std::uint64_t{0};

std::uint64_t onlySharedVertex(const Face& a, const Face& b) {
    std::uint64_t shared = kNoCorner;
    for (const std::uint64_t v : a) {
        if (v == b[0] || v == b[1] || v == b[2]) {
            if (shared != kNoCorner) {
                return kNoCorner;
            }
            shared = v;
        }
    }
    return shared;
}

// The two corners of a face other than `apex`, as offsets from it in the
// plane of `axis` (u, w as flatFanLeaf takes them).
struct Spokes {
    double u[2];
    double w[2];
};

Spokes spokesOf(std::span<const Vec3> vertices, const Face& face, std::uint64_t apex, int axis) {
    const int uAxis = axis == 0 ? 1 : 0;
    const int wAxis = axis == 2 ? 1 : 2;
    const Vec3& a = vertices[apex];
    Spokes s{};
    int k = 0;
    for (const std::uint64_t v : face) {
        if (v != apex) {
            s.u[k] = coordOf(vertices[v], uAxis) - coordOf(a, uAxis);
            s.w[k] = coordOf(vertices[v], wAxis) - coordOf(a, wAxis);
            ++k;
        }
    }
    return s;
}

// Every corner of `corners` off the line of every spoke of `spokes` by at
// least `least` (as u1 w2 - w1 u2 computes it, rounding included), and on
// the same side of both spokes' lines: outside the face's wedge and its
// opposite.
bool cornersClearOfSpokes(const Spokes& corners, const Spokes& spokes, double least) {
    for (int k = 0; k < 2; ++k) {
        int side = 0;
        for (int s = 0; s < 2; ++s) {
            const double a = spokes.u[s] * corners.w[k];
            const double b = spokes.w[s] * corners.u[k];
            // The offsets' rounding and the products' and difference's.
            const double rounding = 1e-15 * (std::fabs(a) + std::fabs(b));
            const double d = a - b;
            const int sign = d >= least + rounding ? 1 : d <= -(least + rounding) ? -1 : 0;
            if (sign == 0 || (side != 0 && sign != side)) {
                return false;
            }
            side = sign;
        }
    }
    return true;
}

// flatFanLeavesApart for two single faces around `apex`, flat on `axis`:
// each orientation the pair test reads of a corner against a spoke is
// checked itself, against the same tolerance, instead of bounded through the
// arcs. Corners clear of the other's wedge and its opposite on both sides
// put each face's arc inside one of the sectors the other's spoke lines
// leave, apart from its wedge and the opposite.
bool flatFacesApart(std::span<const Vec3> vertices, const Face& f, const Face& g,
                    std::uint64_t apex, int axis) {
    const Spokes a = spokesOf(vertices, f, apex, axis);
    const Spokes b = spokesOf(vertices, g, apex, axis);
    // Each wedge narrower than a quarter turn, as flatFanLeaf takes them.
    for (const Spokes* s : {&a, &b}) {
        if (!(s->u[0] * s->u[1] + s->w[0] * s->w[1] > 0.0)) {
            return false;
        }
    }
    double farthest = 0.0;
    for (const Spokes* s : {&a, &b}) {
        for (int k = 0; k < 2; ++k) {
            farthest = std::max(farthest, std::hypot(s->u[k], s->w[k]));
        }
    }
    const double scale = std::max(1.0, 2.0 * farthest);
    const double limit = 1e-12 * scale * scale;
    return std::isfinite(limit) && cornersClearOfSpokes(b, a, limit) &&
           cornersClearOfSpokes(a, b, limit);
}

}  // namespace

bool fanFacesApart(std::span<const Vec3> vertices, std::span<const Face> faces, std::uint32_t f,
                   std::uint32_t g) {
    const Face& ff = faces[f];
    const Face& fg = faces[g];
    const std::uint64_t apex = onlySharedVertex(ff, fg);
    if (apex == kNoCorner) {
        return false;
    }
    const Vec3& a = vertices[apex];
    const std::uint64_t corners[6] = {ff[0], ff[1], ff[2], fg[0], fg[1], fg[2]};
    for (int axis = 0; axis < 3; ++axis) {
        const double level = coordOf(a, axis);
        int k = 0;
        while (k < 6 && coordOf(vertices[corners[k]], axis) == level) {
            ++k;
        }
        if (k == 6) {
            return flatFacesApart(vertices, ff, fg, apex, axis);
        }
    }
    return false;
}

FanLeafProofs::FanLeafProofs(std::span<const Vec3> vertices, std::span<const Face> faces,
                             const ShellBvh& bvh)
    : vertices_(vertices),
      faces_(faces),
      bvh_(bvh),
      shared_(bvh.nodes.size(), kNoVertex),
      slots_(bvh.nodes.size(), 0) {
    for (std::size_t n = 0; n < bvh.nodes.size(); ++n) {
        const ShellBvhNode& node = bvh.nodes[n];
        if (node.left >= 0) {
            continue;
        }
        Face common = faces[bvh.faces[node.first]];
        std::sort(common.begin(), common.end());
        std::size_t count = 3;
        for (std::uint64_t p = node.first + 1; p < node.end && count > 0; ++p) {
            const Face& f = faces[bvh.faces[p]];
            std::size_t kept = 0;
            for (std::size_t c = 0; c < count; ++c) {
                if (common[c] == f[0] || common[c] == f[1] || common[c] == f[2]) {
                    common[kept++] = common[c];
                }
            }
            count = kept;
        }
        if (count > 0) {
            shared_[n] = common[0];
        }
    }
}

std::span<const std::uint32_t> FanLeafProofs::leafFaces(std::int32_t node) const {
    const ShellBvhNode& n = bvh_.nodes[static_cast<std::size_t>(node)];
    return std::span<const std::uint32_t>(bvh_.faces)
        .subspan(static_cast<std::size_t>(n.first), static_cast<std::size_t>(n.end - n.first));
}

namespace {

// What a leaf is, in the low two bits of its slot.
constexpr std::uint32_t kFlatLeaf = 1;  // a usable flat fan
constexpr std::uint32_t kConeLeaf = 2;  // any other group fanGroupsOnOneSide takes
constexpr std::uint32_t kNoLeaf = 3;    // a group it refuses

}  // namespace

// A leaf is described once, when a pair first needs it: most leaves of a walk
// never meet another around the same vertex.
std::uint32_t FanLeafProofs::described(std::int32_t node) {
    std::uint32_t& slot = slots_[static_cast<std::size_t>(node)];
    if (slot == 0) {
        const std::span<const std::uint32_t> list = leafFaces(node);
        const std::uint64_t apex = shared_[static_cast<std::size_t>(node)];
        const FlatFanLeaf flat = flatFanLeaf(vertices_, faces_, list, apex);
        FanConeLeaf cone;
        if (flat.usable) {
            slot = static_cast<std::uint32_t>(flats_.size()) << 2 | kFlatLeaf;
            flats_.push_back(flat);
        } else if (fanConeLeaf(vertices_, faces_, list, apex, cone)) {
            slot = static_cast<std::uint32_t>(cones_.size()) << 2 | kConeLeaf;
            cones_.push_back(cone);
        } else {
            slot = kNoLeaf;
        }
    }
    return slot;
}

// The same answers as flat fans by their arcs and other groups by their
// faces: the bounds of two groups only ever settle pairs the faces would.
bool FanLeafProofs::apart(std::int32_t x, std::int32_t y) {
    const std::uint64_t v = sharedVertex(x);
    if (x == y || v == kNoVertex || v != sharedVertex(y)) {
        return false;
    }
    const std::uint32_t sx = described(x);
    const std::uint32_t sy = described(y);
    const std::uint32_t kx = sx & 3U;
    const std::uint32_t ky = sy & 3U;
    if (kx == kFlatLeaf && ky == kFlatLeaf) {
        return flatFanLeavesApart(flats_[sx >> 2], flats_[sy >> 2]);
    }
    if (kx == kNoLeaf || ky == kNoLeaf) {
        return false;
    }
    if (kx == kConeLeaf && ky == kConeLeaf &&
        fanConeLeavesApart(cones_[sx >> 2], cones_[sy >> 2])) {
        return true;
    }
    return fanGroupsOnOneSide(vertices_, faces_, leafFaces(x), leafFaces(y), v);
}

}  // namespace vantrel
