/*
 * Finds a frame of axes for a triangle mesh from the directions its faces face. planeClusters
 * groups faces by quantised normal, folded so that opposite normals share a bucket, and orders the
 * groups by area. computeFaceFrame takes Z from a large cluster and X from a perpendicular
 * cluster, or from the original X or Y projected onto the plane across Z, and sets Y = Z × X. It
 * keeps the new axes only if they lie near the original axes (isNearAxisFrame) or shrink the
 * bounding box enough (boxGainPct); otherwise it stores a default Mat3.
 */
#include "analysis/faces/face_frame.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "analysis/angle_units.h"
#include "analysis/faces/normal_buckets.h"
#include "meshcore/vec3_math.h"

namespace vantrel {
namespace {

struct PlaneCluster {
    double area = 0.0;
    // Summing area-weighted folded normals within one bucket cannot cancel, since all of them lie
    // in the same half.
    Vec3 normal;  // area-weighted sum until the clusters are formed
};

// Upper half by x, with a small band around zero for each component.
Vec3 upperHalfByX(const Vec3& n) {
    // A component within 1e-9 of zero defers to the next one, so (-1e-10, -1, 0) is flipped to
    // (1e-10, 1, 0), the same bucket as its opposite.
    constexpr double eps = 1e-9;
    const bool flip = n.x < -eps || (std::fabs(n.x) <= eps && n.y < -eps) ||
                      (std::fabs(n.x) <= eps && std::fabs(n.y) <= eps && n.z < 0.0);
    return flip ? vecScale(n, -1.0) : n;
}

// Normalised when longer than 1e-12, else as it is.
Vec3 normalizedIfLong(const Vec3& v) {
    const double len = std::sqrt(fmaSq(v));
    return len > 1e-12 ? vecScale(v, 1.0 / len) : v;
}

// Larger area first unless the two are within 1e-9 relative; then by normal
// components, larger first. Not a strict weak order near its tolerances, so
// it only ever runs in a stable merge sort over a fixed starting order.
bool clusterBefore(const PlaneCluster& a, const PlaneCluster& b) {
    // For example, areas 5.0 and 5.0 + 1e-10 count as equal and fall through to the normals.
    if (std::fabs(a.area - b.area) > 1e-9 * std::max(a.area, b.area)) {
        return a.area > b.area;
    }
    for (const auto member : {&Vec3::x, &Vec3::y, &Vec3::z}) {
        if (std::fabs(a.normal.*member - b.normal.*member) > 1e-12) {
            return a.normal.*member > b.normal.*member;
        }
    }
    return false;
}

// Starts empty, so the first add sets both ends.
struct Extent {
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    void add(double v) {
        min = std::min(min, v);
        max = std::max(max, v);
    }
    double size() const { return max - min; }
};

// Gain in percent of the box along (X, Y, Z) over the box along the original
// axes, both over every face corner.
double boxGainPct(const std::vector<Vec3>& vertices, const std::vector<std::uint64_t>& indices,
                  std::size_t cornerCount, const Vec3& x, const Vec3& y, const Vec3& z) {
    Extent o[3];
    Extent n[3];
    for (std::size_t i = 0; i < cornerCount; ++i) {
        const Vec3& p = vertices[indices[i]];
        o[0].add(p.x);
        o[1].add(p.y);
        o[2].add(p.z);
        n[0].add(fmaDot(p, x));
        n[1].add(fmaDot(p, y));
        n[2].add(fmaDot(p, z));
    }
    const double vo = o[0].size() * o[1].size() * o[2].size();
    const double vn = n[0].size() * n[1].size() * n[2].size();
    // The result is the volume lost: vo = 8 and vn = 6 give 25. A larger new box gives a negative
    // gain, and a flat original box (vo = 0) gives 0.
    return vo > 0.0 ? (1.0 - vn / vo) * 100.0 : 0.0;
}

// Plane clusters of the faces with area above 1e-12, heaviest first; equal
// clusters keep the order of their bucket keys. `total` gets the kept area.
std::vector<PlaneCluster> planeClusters(const std::vector<Vec3>& vertices,
                                        const std::vector<std::uint64_t>& indices,
                                        std::size_t faceCount, double quantum, double& total) {
    NormalBucketIndex index(1024);
    std::vector<PlaneCluster> buckets;
    total = 0.0;
    for (std::size_t f = 0; f < faceCount; ++f) {
        const Vec3& a = vertices[indices[3 * f]];
        const Vec3& b = vertices[indices[3 * f + 1]];
        const Vec3& c = vertices[indices[3 * f + 2]];
        const Vec3 n = fmaCross(vecSub(b, a), vecSub(c, a));
        const double len = std::sqrt(fmaSq(n));
        const double area = len * 0.5;
        if (area <= 1e-12) {
            continue;
        }
        const Vec3 u = upperHalfByX(vecScale(n, 1.0 / len));
        // This relies on insert handing a new key the next free index, so k equals buckets.size()
        // exactly when the key is new.
        const std::uint32_t k = index.insert(quantisedNormalKey(u, quantum)).first;
        if (k == buckets.size()) {
            buckets.emplace_back();
        }
        buckets[k].area += area;
        buckets[k].normal = vecAdd(buckets[k].normal, vecScale(u, area));
        total += area;
    }
    // Sorting by key first makes the result independent of face order, so the stable sort below
    // breaks ties by key.
    std::vector<std::uint32_t> byKey(buckets.size());
    std::iota(byKey.begin(), byKey.end(), 0u);
    const std::vector<std::uint64_t>& keys = index.keys();
    std::sort(byKey.begin(), byKey.end(),
              [&](std::uint32_t l, std::uint32_t r) { return keys[l] < keys[r]; });
    std::vector<PlaneCluster> clusters;
    clusters.reserve(buckets.size());
    for (std::uint32_t k : byKey) {
        clusters.push_back({buckets[k].area, normalizedIfLong(buckets[k].normal)});
    }
    std::stable_sort(clusters.begin(), clusters.end(), clusterBefore);
    return clusters;
}

// Index of the first cluster with the largest |component|, a later one only
// when larger by more than 1e-12; -1 when none passes `eligible`.
template <typename Eligible>
long pickLargest(const std::vector<PlaneCluster>& clusters, double Vec3::*member, Eligible eligible,
                 std::size_t end) {
    long best = -1;
    double bestValue = 0.0;
    for (std::size_t i = 0; i < end; ++i) {
        if (!eligible(i)) {
            continue;
        }
        const double v = std::fabs(clusters[i].normal.*member);
        // The 1e-12 margin keeps near ties with the earlier cluster, which ranks heavier.
        if (best < 0 || v > bestValue + 1e-12) {
            best = static_cast<long>(i);
            bestValue = v;
        }
    }
    return best;
}

}  // namespace

bool isNearAxisFrame(const Vec3& x, const Vec3& y, const Vec3& z, double snapAngleDeg) {
    // For a unit vector, `off` is the sine of its angle from the axis of its largest component.
    // The !(s >= off) test also rejects NaN.
    const double s = std::sin(snapAngleDeg * kDegToRad);
    for (const Vec3* v : {&x, &y, &z}) {
        const double ax = std::fabs(v->x);
        const double ay = std::fabs(v->y);
        const double az = std::fabs(v->z);
        double off = 0.0;
        if (az > std::max(ax, ay)) {
            off = std::sqrt(ax * ax + ay * ay);
        } else if (ay > ax) {
            off = std::sqrt(ax * ax + az * az);
        } else {
            off = std::sqrt(ay * ay + az * az);
        }
        if (!(s >= off)) {
            return false;
        }
    }
    return true;
}

AnalysisResult computeFaceFrame(const std::vector<Vec3>& vertices,
                                const std::vector<std::uint64_t>& indices,
                                const FaceFrameOptions& options, FaceFrame& frame) {
    frame = FaceFrame{};
    const std::size_t faceCount = indices.size() / 3;
    if (faceCount == 0) {
        return makeResult(false, "empty mesh");
    }
    // The quantum is the bucket width for the unit normals. It never drops below
    // kMinNormalQuantum, even when tolDeg is 0.
    const double quantum = std::max(std::sin(options.tolDeg * kDegToRad), kMinNormalQuantum);
    double total = 0.0;
    const std::vector<PlaneCluster> clusters =
        planeClusters(vertices, indices, faceCount, quantum, total);
    if (clusters.empty() || total <= 0.0) {
        return makeResult(false, "no usable faces");
    }
    const double slack = 1.0 - options.areaSlack;
    // For example, with a minimum of 0.2, a largest cluster of 15 out of 100 fails.
    if (options.minDominantAreaFraction > clusters[0].area / total) {
        return makeResult(false, "dominant plane too small");
    }

    // Among the clusters about as large as the largest, the one nearest the
    // original Z.
    std::size_t leading = 0;
    // With areaSlack 0.05, the areas 10, 9.8 and 3 give leading = 2, since 9.8 >= 9.5.
    while (leading < clusters.size() && clusters[leading].area >= clusters[0].area * slack) {
        ++leading;
    }
    const long dominant = pickLargest(
        clusters, &Vec3::z, [](std::size_t) { return true; }, leading);
    if (dominant < 0) {
        return makeResult(false, "no dominant plane");
    }
    Vec3 z = clusters[dominant].normal;
    // The folding in upperHalfByX may leave a normal pointing down; this makes Z point up.
    if (z.z < 0.0) {
        z = vecScale(z, -1.0);
    }

    // A cluster is perpendicular when its normal is within three times tolDeg of a right angle to
    // Z.
    const double s = std::sin(3.0 * options.tolDeg * kDegToRad);
    const auto perpendicular = [&](std::size_t i) {
        return std::fabs(fmaDot(clusters[i].normal, z)) <= s;
    };
    double big = 0.0;
    // `big` is the largest perpendicular cluster ranked ahead of Z. When Z is cluster 0 it stays
    // 0, and only minSecondaryAreaFraction limits the candidates.
    for (std::size_t i = 0; i < static_cast<std::size_t>(dominant); ++i) {
        if (perpendicular(i)) {
            big = std::max(big, clusters[i].area);
        }
    }
    const long secondary = pickLargest(
        clusters, &Vec3::x,
        [&](std::size_t i) {
            return static_cast<long>(i) != dominant && perpendicular(i) &&
                   clusters[i].area >= big * slack &&
                   clusters[i].area >= total * options.minSecondaryAreaFraction;
        },
        clusters.size());

    Vec3 x;
    if (secondary >= 0) {
        const Vec3& n = clusters[secondary].normal;
        // This removes the part along Z so that X is exactly perpendicular to it.
        x = normalizedIfLong(vecSub(n, vecScale(z, fmaDot(n, z))));
        if (x.x < 0.0) {
            x = vecScale(x, -1.0);
        }
        frame.secondaryAreaFraction = clusters[secondary].area / total;
    }
    // A zero or NaN fraction also falls back.
    if (secondary < 0 || !(frame.secondaryAreaFraction > 0.0)) {
        frame.secondaryAreaFraction = 0.0;
        // When Z lies within about 26° of the original X, projecting X would give a short, poorly
        // conditioned vector, so Y is projected instead.
        const Vec3 a = std::fabs(z.x) > 0.9 ? Vec3{0.0, 1.0, 0.0} : Vec3{1.0, 0.0, 0.0};
        x = normalizedIfLong(vecSub(a, vecScale(z, fmaDot(a, z))));
        frame.reason = "no planar secondary axis; X = original X projected";
    }
    // z × x completes a right-handed frame (x, y, z).
    const Vec3 y = normalizedIfLong(fmaCross(z, x));

    frame.primaryAreaFraction = clusters[0].area / total;
    const double c = std::cos(options.tolDeg * kDegToRad);
    double alignedArea = 0.0;
    // A cluster counts as aligned when its normal lies within tolDeg of any new axis, either way
    // round.
    for (const PlaneCluster& p : clusters) {
        if (std::fabs(fmaDot(p.normal, x)) > c || std::fabs(fmaDot(p.normal, y)) > c ||
            std::fabs(fmaDot(p.normal, z)) > c) {
            alignedArea += p.area;
        }
    }
    frame.axisAlignedAreaFraction = alignedArea / total;
    frame.ok = true;

    // The box gain is computed only when the frame is not already near the original axes. ok stays
    // true on both branches.
    if (isNearAxisFrame(x, y, z, options.snapAngleDeg) ||
        boxGainPct(vertices, indices, faceCount * 3, x, y, z) > options.minGainPct) {
        frame.axes = Mat3{x, y, z};
    } else {
        frame.axes = Mat3{};
        frame.reason = "face frame box gains <= minGainPct over original axes; using original";
    }
    return makeResult(true, "");
}

}  // namespace vantrel
