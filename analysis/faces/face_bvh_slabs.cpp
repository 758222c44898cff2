#include "analysis/faces/face_bvh_slabs.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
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
    // The vertices every face of the range has.
    std::uint64_t shared[3] = {0, 0, 0};
    int sharedCount = 0;
    // Faces of the range in nodes with a fan.
    std::size_t inFans = 0;
};

// Keeps of `range`'s shared vertices those that `others` has too.
void keepShared(SlabRange& range, const std::uint64_t* others, int otherCount) {
    int kept = 0;
    for (int i = 0; i < range.sharedCount; ++i) {
        if (std::find(others, others + otherCount, range.shared[i]) != others + otherCount) {
            range.shared[kept++] = range.shared[i];
        }
    }
    range.sharedCount = kept;
}

// Nodes with fewer faces get no fan: leaves are cheap to test anyway.
constexpr std::uint32_t kFanMinFaces = 32;
// Fans are kept only where fan nodes hold at least this share of the faces,
// so that other parts read no fans at all.
constexpr double kFanMinShare = 0.05;
// Fans whose faces span more than this angle (radians) around their corner
// bound little.
constexpr double kFanMaxAngle = 2.0;

// Faces of a node at least this many first look at a sparse sample: a sample
// that already spreads too far across the slab saves the full pass.
constexpr std::uint32_t kSampledFrom = 256;
constexpr std::uint32_t kSampleStride = 16;

struct SlabBuilder {
    FaceBvh& bvh;
    std::vector<SlabFace> faces;  // in faceOrder order
    // The nodes with a fan, which go to bvh.fans only where they hold enough
    // of the faces.
    std::vector<std::pair<std::uint32_t, FaceBvhNodeFan>> fans;
    // Nodes the build split by the faces' directions (empty when it split
    // none), sorted.
    std::vector<std::uint32_t> alongNodes;

    // Gives the node and every node below it a slab where one helps, and a
    // fan or a beam (`along`: at or below a node split by directions).
    SlabRange visit(std::uint32_t node, bool along) {
        const FaceBvhNode& box = bvh.nodes[node];
        SlabRange range;
        along = along || std::binary_search(alongNodes.begin(), alongNodes.end(), node);
        if (box.count == 0) {
            const SlabRange left = visit(box.left, along);
            const SlabRange right = visit(box.left + 1, along);
            // The right child's largest face comes after the left's, so it
            // wins only when strictly larger, as in one scan over both.
            range = right.largestArea > left.largestArea ? right : left;
            range.first = left.first;
            range.end = right.end;
            range.unbounded = left.unbounded || right.unbounded;
            std::copy(left.shared, left.shared + 3, range.shared);
            range.sharedCount = left.sharedCount;
            keepShared(range, right.shared, right.sharedCount);
            range.inFans = left.inFans + right.inFans;
        } else {
            range.first = box.first;
            range.end = box.first + box.count;
            range.largest = range.first;
            const Face& firstFace = (*bvh.faces)[bvh.faceOrder[range.first]];
            std::copy(firstFace.begin(), firstFace.end(), range.shared);
            range.sharedCount = 3;
            for (std::uint32_t i = range.first; i < range.end; ++i) {
                const Face& f = (*bvh.faces)[bvh.faceOrder[i]];
                keepShared(range, f.data(), 3);
                range.unbounded = range.unbounded || !std::isfinite(faces[i].pad);
                const double a = plainDot(faces[i].normal, faces[i].normal);
                if (a > range.largestArea) {
                    range.largestArea = a;
                    range.largest = i;
                }
            }
        }
        if (range.unbounded) {
            bvh.slabs[node] = FaceBvhNodeSlab{};
            return range;
        }
        const Vec3 sum = normalSum(range);
        bvh.slabs[node] = slabOf(node, range, sum);
        FaceBvhNodeFan fan;
        if (range.sharedCount > 0 && range.end - range.first >= kFanMinFaces) {
            fan = fanOf(range, sum);
        }
        if (along && fan.lo[0] == -std::numeric_limits<float>::infinity()) {
            fan = beamOf(node, range, sum);
        }
        if (fan.lo[0] != -std::numeric_limits<float>::infinity()) {
            fans.push_back({node, fan});
            range.inFans = range.end - range.first;
        }
        return range;
    }

    // Faces along nearby lines (a range split by their directions) lie in a
    // thin beam: the slab bounds it across the faces, and two half-spaces
    // n . p >= lo and -n . p >= -hi across the slab's normal and the largest
    // face's longest edge bound it sideways. None when they bound little.
    FaceBvhNodeFan beamOf(std::uint32_t node, const SlabRange& range, const Vec3& sum) const {
        const FaceBvhNodeFan none;
        const Face& f = (*bvh.faces)[bvh.faceOrder[range.largest]];
        const std::vector<Vec3>& vertices = *bvh.vertices;
        Vec3 edge{0.0, 0.0, 0.0};
        for (int k = 0; k < 3; ++k) {
            const Vec3 e = vecSub(vertices[f[(k + 1) % 3]], vertices[f[k]]);
            if (plainDot(e, e) > plainDot(edge, edge)) {
                edge = e;
            }
        }
        const Vec3 side = plainCross(sum, edge);
        const double len = slabLength(side);
        if (!(len > 0.0) || !std::isfinite(len)) {
            return none;
        }
        FaceBvhNodeFan beam;
        for (int a = 0; a < 3; ++a) {
            const double c = a == 0 ? side.x : (a == 1 ? side.y : side.z);
            beam.normal[0][a] = static_cast<float>(c / len);
            beam.normal[1][a] = -beam.normal[0][a];
        }
        const Vec3 n{beam.normal[0][0], beam.normal[0][1], beam.normal[0][2]};
        double lo = kUnbounded;
        double hi = -kUnbounded;
        if (!usefulSpan(node, n, range.first, range.end, lo, hi)) {
            return none;
        }
        beam.lo[0] = floatDown(lo);
        beam.lo[1] = floatDown(-hi);
        return beam;
    }

    // The sum of the range's face normals, each turned to the side of the
    // largest one.
    Vec3 normalSum(const SlabRange& range) const {
        const Vec3 largest = faces[range.largest].normal;
        Vec3 sum{0.0, 0.0, 0.0};
        for (std::uint32_t i = range.first; i < range.end; ++i) {
            const Vec3& n = faces[i].normal;
            sum = plainDot(n, largest) < 0.0 ? vecSub(sum, n) : vecAdd(sum, n);
        }
        return sum;
    }

    // The two planes through the range's shared corner P that bound the
    // angle its faces span around P, seen along the mean normal; none when
    // that angle is too wide.
    FaceBvhNodeFan fanOf(const SlabRange& range, const Vec3& sum) const {
        const FaceBvhNodeFan none;
        const std::uint64_t corner = range.shared[0];
        const Vec3 p = (*bvh.vertices)[corner];
        const double len = slabLength(sum);
        if (!(len > 0.0) || !std::isfinite(len)) {
            return none;
        }
        const Vec3 n{sum.x / len, sum.y / len, sum.z / len};
        // The faces' directions from P within the plane across n.
        const auto inPlane = [&](const Vec3& v) {
            const Vec3 w = vecSub(v, p);
            return vecSub(w, vecScale(n, plainDot(w, n)));
        };
        // Any direction within the fan serves as the middle, so large
        // ranges take it from a sample, which also rules out most fans too
        // wide before the full pass.
        const std::uint32_t stride = range.end - range.first >= kSampledFrom ? kSampleStride : 1;
        Vec3 mean{0.0, 0.0, 0.0};
        for (std::uint32_t i = range.first; i < range.end; i += stride) {
            for (const std::uint64_t v : (*bvh.faces)[bvh.faceOrder[i]]) {
                if (v != corner) {
                    const Vec3 w = inPlane((*bvh.vertices)[v]);
                    const double l = slabLength(w);
                    if (l > 0.0) {
                        mean = vecAdd(mean, vecScale(w, 1.0 / l));
                    }
                }
            }
        }
        const double meanLen = slabLength(mean);
        if (!(meanLen > 0.0) || !std::isfinite(meanLen)) {
            return none;
        }
        const Vec3 m = vecScale(mean, 1.0 / meanLen);
        const Vec3 b = plainCross(n, m);
        double lowest = kUnbounded;
        double highest = -kUnbounded;
        // The angles of a subset span no more than all of them, so a sample
        // too wide already rules the fan out.
        for (int pass = stride == 1 ? 1 : 0; pass < 2; ++pass) {
            const std::uint32_t step = pass == 0 ? stride : 1;
            lowest = kUnbounded;
            highest = -kUnbounded;
            for (std::uint32_t i = range.first; i < range.end; i += step) {
                for (const std::uint64_t v : (*bvh.faces)[bvh.faceOrder[i]]) {
                    if (v == corner) {
                        continue;
                    }
                    const Vec3 w = inPlane((*bvh.vertices)[v]);
                    const double x = plainDot(w, m);
                    const double y = plainDot(w, b);
                    if (!(x > 0.0)) {
                        return none;
                    }
                    // The angle grows with y / x for x > 0.
                    lowest = std::min(lowest, y / x);
                    highest = std::max(highest, y / x);
                }
            }
            if (!(std::atan(highest) - std::atan(lowest) <= kFanMaxAngle)) {
                return none;
            }
        }
        lowest = std::atan(lowest);
        highest = std::atan(highest);
        // Points at angles of at least `lowest` lie on the positive side of
        // the first normal, those of at most `highest` on that of the second.
        const Vec3 normals[2] = {
            vecAdd(vecScale(m, -std::sin(lowest)), vecScale(b, std::cos(lowest))),
            vecSub(vecScale(m, std::sin(highest)), vecScale(b, std::cos(highest)))};
        // The planes as the walk reads them, in floats, and the least
        // distance of every face's padded corners along each.
        FaceBvhNodeFan fan;
        Vec3 units[2];
        for (int k = 0; k < 2; ++k) {
            fan.normal[k][0] = static_cast<float>(normals[k].x);
            fan.normal[k][1] = static_cast<float>(normals[k].y);
            fan.normal[k][2] = static_cast<float>(normals[k].z);
            units[k] = {fan.normal[k][0], fan.normal[k][1], fan.normal[k][2]};
        }
        double lo[2] = {kUnbounded, kUnbounded};
        for (std::uint32_t i = range.first; i < range.end; ++i) {
            for (const std::uint64_t v : (*bvh.faces)[bvh.faceOrder[i]]) {
                const Vec3& point = (*bvh.vertices)[v];
                lo[0] = std::min(lo[0], plainDot(units[0], point) - faces[i].pad);
                lo[1] = std::min(lo[1], plainDot(units[1], point) - faces[i].pad);
            }
        }
        if (!std::isfinite(lo[0]) || !std::isfinite(lo[1])) {
            return none;
        }
        fan.lo[0] = floatDown(lo[0]);
        fan.lo[1] = floatDown(lo[1]);
        return fan;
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

    // The span [lo, hi] of the faces [first, end) along n (see spanAlong)
    // when it is narrower than kUsefulRatio of the node's box across n.
    bool usefulSpan(std::uint32_t node, const Vec3& n, std::uint32_t first, std::uint32_t end,
                    double& lo, double& hi) const {
        const FaceBvhNode& box = bvh.nodes[node];
        const double across = std::fabs(n.x) * (box.max.x - box.min.x) +
                              std::fabs(n.y) * (box.max.y - box.min.y) +
                              std::fabs(n.z) * (box.max.z - box.min.z);
        const double limit = kUsefulRatio * across;
        // The span of a subset is no wider than the whole span, so a sample
        // too wide already rules the span out.
        if (end - first >= kSampledFrom) {
            lo = kUnbounded;
            hi = -kUnbounded;
            spanAlong(n, first, end, kSampleStride, limit, lo, hi);
            if (!(hi - lo < limit)) {
                return false;
            }
        }
        lo = kUnbounded;
        hi = -kUnbounded;
        spanAlong(n, first, end, 1, limit, lo, hi);
        return hi - lo < limit;
    }

    FaceBvhNodeSlab slabOf(std::uint32_t node, const SlabRange& range, const Vec3& sum) const {
        FaceBvhNodeSlab none;
        const std::uint32_t first = range.first;
        const std::uint32_t end = range.end;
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
        if (!usefulSpan(node, n, first, end, lo, hi)) {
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
    bvh.fans.clear();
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
    SlabBuilder builder{bvh, {}, {}, bvh.alongNodes};
    std::sort(builder.alongNodes.begin(), builder.alongNodes.end());
    builder.faces.reserve(bvh.faceOrder.size());
    for (const std::uint32_t f : bvh.faceOrder) {
        builder.faces.push_back(slabFaceOf(*bvh.vertices, (*bvh.faces)[f], reach, gateScale));
    }
    bvh.slabs.resize(bvh.nodes.size());
    const SlabRange all = builder.visit(0, false);
    if (double(all.inFans) >= kFanMinShare * double(all.end - all.first)) {
        bvh.fans.assign(bvh.nodes.size(), FaceBvhNodeFan{});
        for (const auto& [node, fan] : builder.fans) {
            bvh.fans[node] = fan;
        }
    }
}

}  // namespace vantrel
