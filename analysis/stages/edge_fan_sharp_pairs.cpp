#include "analysis/stages/edge_fan_sharp_pairs.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <tuple>

#include "analysis/angle_units.h"
#include "meshcore/vec3_math.h"

namespace vantrel {
namespace {

constexpr double kSharpAngleDeg = 45.0;
constexpr double kSharpAngleRad = 0.7853981633974483;
constexpr double kFullTurn = 6.283185307179586;

// Fans this small cost less pair by pair than sorted.
constexpr std::size_t kDirectFanLimit = 16;

// A normal lies on the circle when its component along the edge and the
// departure of its in-plane length from 1 stay within these. Then rounding and
// that drift move a pair's dot product by less than 1e-11 from the cosine of
// its angle difference on the circle, so a pair whose difference lies more than
// the band (radians) from the threshold is decided as its own test decides it.
constexpr double kOffCircleLimit = 1e-6;
constexpr double kInPlaneLengthSlack = 1e-12;
constexpr double kThresholdBand = 1e-8;

EdgeFanSharpPairs countEveryPair(const std::vector<Vec3>& normals) {
    EdgeFanSharpPairs out;
    out.marked.assign(normals.size(), 0);
    for (std::size_t k = 0; k < normals.size(); ++k) {
        for (std::size_t l = k + 1; l < normals.size(); ++l) {
            if (normalsMeetSharply(normals[k], normals[l])) {
                ++out.pairCount;
                out.marked[k] = 1;
                out.marked[l] = 1;
            }
        }
    }
    return out;
}

// Two unit vectors completing the unit edge direction `e` to a right-handed frame.
void planeAxes(const Vec3& e, Vec3& u, Vec3& v) {
    const double ax = std::fabs(e.x);
    const double ay = std::fabs(e.y);
    const double az = std::fabs(e.z);
    const Vec3 least = (ax <= ay && ax <= az) ? Vec3{1, 0, 0}
                       : (ay <= az)           ? Vec3{0, 1, 0}
                                              : Vec3{0, 0, 1};
    u = fmaCross(e, least);
    u = vecScale(u, 1.0 / std::sqrt(fmaSq(u)));
    v = fmaCross(e, u);
}

struct FanNormalAngle {
    double angle = 0.0;
    std::size_t entry = 0;
};

// Normals with identical components: one angle, and one answer for all their pairs.
struct FanDirection {
    double angle = 0.0;
    std::size_t first = 0;  // position of its first entry in the sorted order
    std::size_t count = 0;
    bool marked = false;
};

}  // namespace

bool normalsMeetSharply(const Vec3& p, const Vec3& q) {
    const double dot = std::clamp(fmaDot(p, q), -1.0, 1.0);
    return std::acos(dot) * kRadToDeg >= kSharpAngleDeg;
}

EdgeFanSharpPairs countSharpPairsAroundEdge(const std::vector<Vec3>& normals,
                                            const Vec3& edgeDirection) {
    const std::size_t m = normals.size();
    const double length = std::sqrt(fmaSq(edgeDirection));
    if (m <= kDirectFanLimit || !(length > 0.0) || !std::isfinite(length)) {
        return countEveryPair(normals);
    }
    const Vec3 e = vecScale(edgeDirection, 1.0 / length);
    Vec3 u;
    Vec3 v;
    planeAxes(e, u, v);

    std::vector<FanNormalAngle> on;
    std::vector<std::size_t> off;
    on.reserve(m);
    for (std::size_t i = 0; i < m; ++i) {
        const double x = fmaDot(normals[i], u);
        const double y = fmaDot(normals[i], v);
        const double w = fmaDot(normals[i], e);
        const double inPlane = std::sqrt(std::fma(x, x, y * y));
        if (std::isfinite(inPlane) && std::isfinite(w) && std::fabs(w) <= kOffCircleLimit &&
            std::fabs(inPlane - 1.0) <= kInPlaneLengthSlack) {
            on.push_back({std::atan2(y, x), i});
        } else {
            off.push_back(i);
        }
    }

    EdgeFanSharpPairs out;
    out.marked.assign(m, 0);
    std::sort(on.begin(), on.end(), [&normals](const FanNormalAngle& a, const FanNormalAngle& b) {
        const Vec3& p = normals[a.entry];
        const Vec3& q = normals[b.entry];
        return std::tie(a.angle, p.x, p.y, p.z, a.entry) <
               std::tie(b.angle, q.x, q.y, q.z, b.entry);
    });
    std::vector<FanDirection> dirs;
    for (std::size_t k = 0; k < on.size(); ++k) {
        const Vec3& n = normals[on[k].entry];
        if (!dirs.empty()) {
            const Vec3& last = normals[on[dirs.back().first].entry];
            if (n.x == last.x && n.y == last.y && n.z == last.z) {
                ++dirs.back().count;
                continue;
            }
        }
        dirs.push_back({on[k].angle, k, 1, false});
    }

    // Pairs inside one direction share one answer.
    std::uint64_t sameDirection = 0;
    for (FanDirection& d : dirs) {
        const Vec3& n = normals[on[d.first].entry];
        if (d.count >= 2 && normalsMeetSharply(n, n)) {
            out.pairCount += static_cast<std::uint64_t>(d.count) * (d.count - 1) / 2;
            d.marked = true;
        }
        sameDirection += static_cast<std::uint64_t>(d.count) * d.count;
    }

    // Pairs of directions, over the angles twice round the circle: from each
    // direction d, the ones ahead by less than `nearEnd` are surely not sharp,
    // those ahead by [nearEnd, bandEnd) are tested, and a pair is surely sharp
    // when neither is ahead of the other by less than `bandEnd`. Every test
    // compares an angle with another plus a constant, so that it is monotone
    // along the sorted angles and both ends of a pair see it alike.
    const std::size_t n = dirs.size();
    if (n >= 2) {
        const double nearEnd = kSharpAngleRad - kThresholdBand;
        const double bandEnd = kSharpAngleRad + kThresholdBand;
        std::vector<double> angle(2 * n);
        std::vector<std::uint64_t> before(2 * n + 1, 0);  // entries before each position
        for (std::size_t j = 0; j < 2 * n; ++j) {
            angle[j] = j < n ? dirs[j].angle : dirs[j - n].angle + kFullTurn;
            before[j + 1] = before[j] + dirs[j % n].count;
        }
        const std::uint64_t total = before[n];
        std::uint64_t notSurelySharp = 0;
        std::size_t lo = 0;
        std::size_t hi = 0;
        for (std::size_t d = 0; d < n; ++d) {
            lo = std::max(lo, d + 1);
            while (lo < d + n && angle[lo] < angle[d] + nearEnd) {
                ++lo;
            }
            hi = std::max(hi, lo);
            while (hi < d + n && angle[hi] < angle[d] + bandEnd) {
                ++hi;
            }
            notSurelySharp += dirs[d].count * (before[hi] - before[d + 1]);
            const Vec3& p = normals[on[dirs[d].first].entry];
            for (std::size_t j = lo; j < hi; ++j) {
                FanDirection& other = dirs[j % n];
                if (normalsMeetSharply(p, normals[on[other.first].entry])) {
                    out.pairCount += static_cast<std::uint64_t>(dirs[d].count) * other.count;
                    dirs[d].marked = true;
                    other.marked = true;
                }
            }
            // A surely sharp partner, seen from its own side: the nearest one
            // beyond `hi` below the wrap and the nearest above it are enough.
            const auto surelySharp = [&](std::size_t j) {
                const std::size_t o = j % n;
                return !(angle[d > o ? d : d + n] < angle[o] + bandEnd);
            };
            if (hi < d + n && (surelySharp(hi) || (hi < n && d > 0 && surelySharp(n)))) {
                dirs[d].marked = true;
            }
        }
        out.pairCount += (total * total - sameDirection) / 2 - notSurelySharp;
    }
    for (const FanDirection& d : dirs) {
        if (d.marked) {
            for (std::size_t k = d.first; k < d.first + d.count; ++k) {
                out.marked[on[k].entry] = 1;
            }
        }
    }

    // Normals off the circle meet every other entry one by one.
    for (std::size_t k = 0; k < off.size(); ++k) {
        const std::size_t a = off[k];
        const auto test = [&](std::size_t b) {
            if (normalsMeetSharply(normals[a], normals[b])) {
                ++out.pairCount;
                out.marked[a] = 1;
                out.marked[b] = 1;
            }
        };
        for (const FanNormalAngle& c : on) {
            test(c.entry);
        }
        for (std::size_t l = k + 1; l < off.size(); ++l) {
            test(off[l]);
        }
    }
    return out;
}

}  // namespace vantrel
