#include "meshcore/geometry/fan_pairs.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace vantrel {

namespace {

constexpr std::size_t kMostFaces = 8;

double coordOf(const Vec3& v, int axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

// A corner as its offset from the apex in the two coordinates the plane keeps.
struct Offset {
    double u = 0.0;
    double w = 0.0;
};

double cross2(const Offset& a, const Offset& b) {
    return a.u * b.w - a.w * b.u;
}

Offset minus(const Offset& a, const Offset& b) {
    return {a.u - b.u, a.w - b.w};
}

// One group: per face its two corners other than the apex, in corner order,
// and the group's distinct corners other than the apex.
struct Group {
    std::array<std::array<Offset, 2>, kMostFaces> faces{};
    std::size_t faceCount = 0;
    std::array<Offset, 2 * kMostFaces> points{};
    std::array<std::uint64_t, 2 * kMostFaces> pointIndex{};
    std::size_t pointCount = 0;
};

class FanProof {
public:
    FanProof(std::span<const Vec3> vertices, std::span<const Face> faces, std::uint64_t apex)
        : vertices_(vertices), faces_(faces), apex_(apex) {}

    bool run(std::span<const std::uint32_t> first, std::span<const std::uint32_t> second) {
        if (first.empty() || second.empty() || first.size() > kMostFaces ||
            second.size() > kMostFaces || apex_ >= vertices_.size() || !flatAxis(first, second)) {
            return false;
        }
        if (!gather(first, a_) || !gather(second, b_)) {
            return false;
        }
        return separated() && clearOfEdges(a_, b_) && clearOfEdges(b_, a_);
    }

private:
    // The axis on which every corner of both groups has the apex's coordinate:
    // every pair of them is then coplanar for the pair test, which projects
    // along that axis and keeps the other two in axis order.
    bool flatAxis(std::span<const std::uint32_t> first, std::span<const std::uint32_t> second) {
        const Vec3& apex = vertices_[apex_];
        for (int axis = 0; axis < 3; ++axis) {
            const double level = coordOf(apex, axis);
            bool flat = true;
            for (const auto group : {first, second}) {
                for (const std::uint32_t f : group) {
                    for (const std::uint64_t v : faces_[f]) {
                        flat = flat && v < vertices_.size() && coordOf(vertices_[v], axis) == level;
                    }
                }
            }
            if (flat) {
                uAxis_ = axis == 0 ? 1 : 0;
                wAxis_ = axis == 2 ? 1 : 2;
                return true;
            }
        }
        return false;
    }

    bool gather(std::span<const std::uint32_t> list, Group& group) {
        const Vec3& apex = vertices_[apex_];
        const double au = coordOf(apex, uAxis_);
        const double aw = coordOf(apex, wAxis_);
        for (const std::uint32_t f : list) {
            const Face& face = faces_[f];
            std::size_t others = 0;
            std::array<Offset, 2> corners{};
            for (const std::uint64_t v : face) {
                if (v == apex_) {
                    continue;
                }
                if (others == 2) {
                    return false;  // the apex is not a corner of this face
                }
                const Offset o{coordOf(vertices_[v], uAxis_) - au,
                               coordOf(vertices_[v], wAxis_) - aw};
                corners[others++] = o;
                addPoint(group, v, o);
                extend(o);
            }
            if (others != 2) {
                return false;
            }
            group.faces[group.faceCount++] = corners;
        }
        return true;
    }

    static void addPoint(Group& group, std::uint64_t index, const Offset& o) {
        for (std::size_t k = 0; k < group.pointCount; ++k) {
            if (group.pointIndex[k] == index) {
                return;
            }
        }
        group.pointIndex[group.pointCount] = index;
        group.points[group.pointCount++] = o;
    }

    void extend(const Offset& o) {
        lowU_ = o.u < lowU_ ? o.u : lowU_;
        highU_ = o.u > highU_ ? o.u : highU_;
        lowW_ = o.w < lowW_ ? o.w : lowW_;
        highW_ = o.w > highW_ ? o.w : highW_;
    }

    // The largest coordinate difference within both groups, at least 1: it
    // bounds the scale of every tolerance and rounding error of a pair test.
    double scale() const {
        const double du = highU_ - lowU_;
        const double dw = highW_ - lowW_;
        const double s = du > dw ? du : dw;
        return s > 1.0 ? s : 1.0;
    }

    static Offset meanDirection(const Group& group) {
        Offset sum;
        for (std::size_t k = 0; k < group.pointCount; ++k) {
            const Offset& p = group.points[k];
            const double length = std::sqrt(p.u * p.u + p.w * p.w);
            sum.u += p.u / length;
            sum.w += p.w / length;
        }
        return sum;
    }

    // A line through the apex with the first group's corners strictly on the
    // side of `normal_` and the second's strictly on the other, well beyond
    // the rounding of these sums: the two fans then meet only in the apex, so
    // no edge of one crosses an edge of the other and no corner of one lies in
    // the other.
    bool separated() {
        const Offset ma = meanDirection(a_);
        const Offset mb = meanDirection(b_);
        const double la = std::sqrt(ma.u * ma.u + ma.w * ma.w);
        const double lb = std::sqrt(mb.u * mb.u + mb.w * mb.w);
        if (!(la > 0.0) || !(lb > 0.0)) {
            return false;
        }
        normal_ = {ma.u / la - mb.u / lb, ma.w / la - mb.w / lb};
        const double margin = 1e-12 * (std::fabs(normal_.u) + std::fabs(normal_.w)) * scale();
        if (!(margin > 0.0)) {
            return false;
        }
        for (std::size_t k = 0; k < a_.pointCount; ++k) {
            const Offset& p = a_.points[k];
            if (!(normal_.u * p.u + normal_.w * p.w > margin)) {
                return false;
            }
        }
        for (std::size_t k = 0; k < b_.pointCount; ++k) {
            const Offset& p = b_.points[k];
            if (!(normal_.u * p.u + normal_.w * p.w < -margin)) {
                return false;
            }
        }
        return true;
    }

    // Every corner of `points` lies clear of the line of every edge of
    // `edges`: the pair test's orientations of it then all take their exact
    // signs (its tolerance and rounding stay below 1.5e-14 of the squared
    // scale), and a corner outside a triangle with signs that are all clear
    // is found outside by the pair test.
    bool clearOfEdges(const Group& points, const Group& edges) const {
        const double s = scale();
        const double limit = 1e-13 * s * s;
        if (!(limit < HUGE_VAL)) {
            return false;
        }
        // The edges through the apex reach every corner of `edges` other
        // than the apex; the third edge of each face joins its two others.
        for (std::size_t q = 0; q < edges.pointCount; ++q) {
            const Offset& spoke = edges.points[q];
            for (std::size_t k = 0; k < points.pointCount; ++k) {
                if (!(std::fabs(cross2(spoke, points.points[k])) >= limit)) {
                    return false;
                }
            }
        }
        for (std::size_t f = 0; f < edges.faceCount; ++f) {
            const Offset& b1 = edges.faces[f][0];
            const Offset rim = minus(edges.faces[f][1], b1);
            for (std::size_t k = 0; k < points.pointCount; ++k) {
                if (!(std::fabs(cross2(rim, minus(points.points[k], b1))) >= limit)) {
                    return false;
                }
            }
        }
        return true;
    }

    std::span<const Vec3> vertices_;
    std::span<const Face> faces_;
    std::uint64_t apex_;
    int uAxis_ = 0;
    int wAxis_ = 1;
    Group a_;
    Group b_;
    Offset normal_;
    double lowU_ = 0.0;
    double highU_ = 0.0;
    double lowW_ = 0.0;
    double highW_ = 0.0;
};

}  // namespace

bool planarFanGroupsApart(std::span<const Vec3> vertices, std::span<const Face> faces,
                          std::span<const std::uint32_t> first,
                          std::span<const std::uint32_t> second, std::uint64_t apex) {
    return FanProof(vertices, faces, apex).run(first, second);
}

}  // namespace vantrel
