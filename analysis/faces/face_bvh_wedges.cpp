#include "analysis/faces/face_bvh_wedges.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "meshcore/vec3_math.h"

namespace vantrel {
namespace {

constexpr double kUnbounded = std::numeric_limits<double>::infinity();

// A node is flat when its faces' corners spread this much less on one axis
// than on another.
constexpr double kFlatRatio = 1e-3;
// Planes wider than this share of the box's own width across them are not worth a test.
constexpr double kUsefulShare = 0.5;
// Faces seen along the ray narrower than this share of their longest edge
// squared leave their nodes without planes: their barycentric quotients may
// round far enough to accept points well off the face.
constexpr double kThinnest = 1e-6;

double coordinate(const Vec3& v, int axis) {
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

float floatAtOrBelow(double v) {
    auto f = static_cast<float>(v);
    if (static_cast<double>(f) > v) {
        f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    }
    return f;
}

float floatAtOrAbove(double v) {
    auto f = static_cast<float>(v);
    if (static_cast<double>(f) < v) {
        f = std::nextafter(f, std::numeric_limits<float>::infinity());
    }
    return f;
}

struct WedgeBuilder {
    const std::vector<FaceBvhNode>& nodes;
    const std::vector<std::uint32_t>& order;
    const std::vector<Vec3>& vertices;
    const std::vector<Face>& faces;
    std::vector<FaceBvhWedge>& wedges;  // by node index

    // A node's range of faceOrder and the bounds of its faces' corners.
    struct Span {
        std::uint32_t first = 0;
        std::uint32_t end = 0;
        Vec3 lo{kUnbounded, kUnbounded, kUnbounded};
        Vec3 hi{-kUnbounded, -kUnbounded, -kUnbounded};
    };

    // Fills the wedges of the node and everything below it.
    Span visit(std::uint32_t index) {
        const FaceBvhNode& node = nodes[index];
        Span span;
        if (node.count == 0) {
            const Span left = visit(node.left);
            const Span right = visit(node.left + 1);
            span = {left.first, right.end, left.lo, left.hi};
            grow(span, right.lo);
            grow(span, right.hi);
        } else {
            span.first = node.first;
            span.end = node.first + node.count;
            for (std::uint32_t n = span.first; n < span.end; ++n) {
                for (const std::uint64_t v : faces[order[n]]) {
                    grow(span, vertices[v]);
                }
            }
        }
        wedges[index] = wedgeOf(span);
        return span;
    }

    static void grow(Span& span, const Vec3& p) {
        span.lo = {std::min(span.lo.x, p.x), std::min(span.lo.y, p.y), std::min(span.lo.z, p.z)};
        span.hi = {std::max(span.hi.x, p.x), std::max(span.hi.y, p.y), std::max(span.hi.z, p.z)};
    }

    FaceBvhWedge wedgeOf(const Span& span) const {
        const std::uint32_t first = span.first;
        const std::uint32_t end = span.end;
        const double extent[3] = {span.hi.x - span.lo.x, span.hi.y - span.lo.y,
                                  span.hi.z - span.lo.z};
        int k = 0;
        for (int a = 1; a < 3; ++a) {
            if (extent[a] < extent[k]) {
                k = a;
            }
        }
        const int i = k == 0 ? 1 : 0;
        const int j = k == 2 ? 1 : 2;
        if (!(extent[k] <= kFlatRatio * std::max(extent[i], extent[j])) ||
            !std::isfinite(extent[i]) || !std::isfinite(extent[j])) {
            return {};
        }
        // The strip runs along the major axis of the faces' corners (taken
        // about the box's centre), so u is the minor one.
        const double ci = 0.5 * (coordinate(span.lo, i) + coordinate(span.hi, i));
        const double cj = 0.5 * (coordinate(span.lo, j) + coordinate(span.hi, j));
        double sii = 0.0, sjj = 0.0, sij = 0.0, si = 0.0, sj = 0.0;
        for (std::uint32_t n = first; n < end; ++n) {
            for (const std::uint64_t v : faces[order[n]]) {
                const double x = coordinate(vertices[v], i) - ci;
                const double y = coordinate(vertices[v], j) - cj;
                si += x;
                sj += y;
                sii += x * x;
                sjj += y * y;
                sij += x * y;
            }
        }
        const double count = 3.0 * (end - first);
        const double cii = sii / count - (si / count) * (si / count);
        const double cjj = sjj / count - (sj / count) * (sj / count);
        const double cij = sij / count - (si / count) * (sj / count);
        const double angle = 0.5 * std::atan2(2.0 * cij, cii - cjj);
        FaceBvhWedge wedge;
        wedge.u[i] = static_cast<float>(-std::sin(angle));
        wedge.u[j] = static_cast<float>(std::cos(angle));
        wedge.u[k] = 0.0f;
        const double ui = wedge.u[i];
        const double uj = wedge.u[j];
        // Along an axis plane the planes would only repeat the box.
        if (!(ui != 0.0 && uj != 0.0)) {
            return {};
        }
        double lo = kUnbounded;
        double hi = -kUnbounded;
        for (std::uint32_t n = first; n < end; ++n) {
            const Face& f = faces[order[n]];
            const Vec3& a = vertices[f[0]];
            const Vec3& b = vertices[f[1]];
            const Vec3& c = vertices[f[2]];
            const double pa = ui * coordinate(a, i) + uj * coordinate(a, j);
            const double pb = ui * coordinate(b, i) + uj * coordinate(b, j);
            const double pc = ui * coordinate(c, i) + uj * coordinate(c, j);
            const double margin = marginOf(a, b, c, i, j, k, ui, uj);
            const double fLo = std::min({pa, pb, pc}) - margin;
            const double fHi = std::max({pa, pb, pc}) + margin;
            if (!std::isfinite(fLo) || !std::isfinite(fHi)) {
                return {};
            }
            lo = std::min(lo, fLo);
            hi = std::max(hi, fHi);
        }
        if (!(hi - lo <= kUsefulShare * (std::fabs(ui) * extent[i] + std::fabs(uj) * extent[j]))) {
            return {};
        }
        wedge.lo = floatAtOrBelow(lo);
        wedge.hi = floatAtOrAbove(hi);
        return wedge;
    }

    // How far past its corners' span along u a point the face test accepts
    // for a ray along axis k may lie. The box's padding (a face's box is
    // widened by 1e-8 of its extent plus 1e-12 of its coordinates on every
    // axis) covers the test's tolerance and the rounding of coordinates; the
    // last term covers the rounding of the barycentric quotients, which grows
    // as the face seen along the ray narrows (infinite for a face seen edge
    // on, or nearly so, which leaves its nodes without planes).
    static double marginOf(const Vec3& a, const Vec3& b, const Vec3& c, int i, int j, int k,
                           double ui, double uj) {
        const auto pad = [&](int axis) {
            const double l =
                std::min({coordinate(a, axis), coordinate(b, axis), coordinate(c, axis)});
            const double h =
                std::max({coordinate(a, axis), coordinate(b, axis), coordinate(c, axis)});
            return 1e-8 * (h - l) + 1e-12 * std::max(std::fabs(l), std::fabs(h));
        };
        const Vec3 e1 = vecSub(b, a);
        const Vec3 e2 = vecSub(c, a);
        const Vec3 e3 = vecSub(c, b);
        const double longest =
            std::sqrt(std::max({plainDot(e1, e1), plainDot(e2, e2), plainDot(e3, e3)}));
        const double seen = std::fabs(coordinate(plainCross(e1, e2), k));
        if (!(seen > kThinnest * longest * longest)) {
            return kUnbounded;
        }
        return std::fabs(ui) * pad(i) + std::fabs(uj) * pad(j) + 1e-12 * longest +
               1e-13 * longest * longest * longest / seen;
    }
};

}  // namespace

void buildFaceBvhWedges(FaceBvh& bvh) {
    bvh.wedgeRoot = FaceBvhWedge{};
    bvh.wedgePairs.clear();
    bvh.wedgeMarks.clear();
    if (bvh.nodes.empty()) {
        return;
    }
    std::vector<FaceBvhWedge> wedges(bvh.nodes.size());
    WedgeBuilder builder{bvh.nodes, bvh.faceOrder, *bvh.vertices, *bvh.faces, wedges};
    builder.visit(0);
    // Node i >= 1 is slot (i - 1) % 2 of pair (i - 1) / 2, as in packedPairs.
    bvh.wedgeRoot = wedges[0];
    bvh.wedgePairs.resize((bvh.nodes.size() - 1) / 2);
    bvh.wedgeMarks.assign(bvh.wedgePairs.size(), 0);
    for (std::size_t n = 1; n < wedges.size(); ++n) {
        bvh.wedgePairs[(n - 1) / 2].node[(n - 1) % 2] = wedges[n];
        // A node without planes has no coordinate of u at 0.
        const float* u = wedges[n].u;
        if (u[0] == 0.0f || u[1] == 0.0f || u[2] == 0.0f) {
            bvh.wedgeMarks[(n - 1) / 2] = 1;
        }
    }
}

}  // namespace vantrel
