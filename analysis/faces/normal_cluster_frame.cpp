/*
 * Chooses the axis frame for the face metrics from the mesh's dominant normal directions.
 * bucketsByWeight folds face normals to the upper half and groups them into area-weighted buckets.
 * mergeClusters joins buckets lying within the cluster angle into clusters, heaviest first.
 * computeNormalClusterFrame takes the heaviest cluster as Z and the first heavy enough
 * perpendicular cluster as X. That frame is matched row by row to the reference axes and replaces
 * them only when it turns far enough from them.
 */
#include "analysis/faces/normal_cluster_frame.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "analysis/angle_units.h"
#include "analysis/faces/normal_buckets.h"
#include "meshcore/vec3_math.h"

namespace vantrel {
namespace {

// Only this many of the heaviest buckets enter the merge, which compares each one with every
// cluster so far; lighter buckets add weight to no cluster.
constexpr std::size_t kMergedBucketLimit = 64;

struct NormalSum {
    Vec3 sum;
    double weight = 0.0;
};

double length(const Vec3& v) {
    return std::sqrt(fmaSq(v));
}

// Zero when the length is not above 0.
Vec3 normalized(const Vec3& v) {
    const double len = length(v);
    return len > 0.0 ? vecScale(v, 1.0 / len) : Vec3{};
}

bool isZero(const Vec3& v) {
    return v.x == 0.0 && v.y == 0.0 && v.z == 0.0;
}

// Angle between two lines, 0 to 90 degrees.
double lineAngleDeg(const Vec3& a, const Vec3& b) {
    return std::acos(std::min(std::fabs(fmaDot(a, b)), 1.0)) * kRadToDeg;
}

std::array<Vec3, 3> rowsOf(const Mat3& m) {
    return {m.x, m.y, m.z};
}

Mat3 fromRows(const std::array<Vec3, 3>& r) {
    return Mat3{r[0], r[1], r[2]};
}

// Each row must be within 0.001 of unit length, and each pair within 0.001 of a zero dot. A NaN
// fails both comparisons and so fails the check.
bool isOrthonormal(const Mat3& m) {
    const std::array<Vec3, 3> r = rowsOf(m);
    for (const Vec3& row : r) {
        if (!(std::fabs(length(row) - 1.0) <= 0.001)) {
            return false;
        }
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = i + 1; j < 3; ++j) {
            if (!(std::fabs(fmaDot(r[i], r[j])) < 0.001)) {
                return false;
            }
        }
    }
    return true;
}

// Upper half: z up, then y, then x decides.
Vec3 upperHalf(const Vec3& n) {
    // A normal and its negative map to the same vector, e.g. (0, 0, -1) to (0, 0, 1), so both
    // sides of a plate share a bucket.
    const bool flip =
        n.z < 0.0 || (n.z == 0.0 && n.y < 0.0) || (n.z == 0.0 && n.y == 0.0 && n.x < 0.0);
    return flip ? vecScale(n, -1.0) : n;
}

// The heaviest buckets first; equal weights by key, so the merge below sees
// one order on every run.
std::vector<NormalSum> bucketsByWeight(const std::vector<FaceRecord>& records, double quantum) {
    NormalBucketIndex index(1024);
    std::vector<NormalSum> buckets;
    for (const FaceRecord& r : records) {
        if (!(r.area > 0.0)) {
            continue;
        }
        const Vec3 n = upperHalf(r.normal);
        // Buckets are numbered in order of first use, so a new key gets the number equal to the
        // current bucket count and its sum is appended here.
        const std::uint32_t b = index.insert(quantisedNormalKey(n, quantum)).first;
        if (b == buckets.size()) {
            buckets.emplace_back();
        }
        NormalSum& s = buckets[b];
        s.sum = vecAdd(s.sum, vecScale(n, r.area));
        s.weight += r.area;
    }
    std::vector<std::uint32_t> order(buckets.size());
    std::iota(order.begin(), order.end(), 0u);
    const std::vector<std::uint64_t>& keys = index.keys();
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (buckets[a].weight != buckets[b].weight) {
            return buckets[a].weight > buckets[b].weight;
        }
        return keys[a] < keys[b];
    });
    std::vector<NormalSum> sorted;
    sorted.reserve(order.size());
    for (std::uint32_t b : order) {
        sorted.push_back(buckets[b]);
    }
    return sorted;
}

std::vector<NormalSum> mergeClusters(const std::vector<NormalSum>& buckets, double angleDeg) {
    std::vector<NormalSum> clusters;
    // Greedy: each bucket, heaviest first, joins the first cluster whose mean direction lies
    // within angleDeg of it as a line; otherwise it starts a new cluster.
    const std::size_t n = std::min(buckets.size(), kMergedBucketLimit);
    for (std::size_t i = 0; i < n; ++i) {
        const NormalSum& b = buckets[i];
        const Vec3 u = normalized(b.sum);
        bool merged = false;
        for (NormalSum& c : clusters) {
            const double d = fmaDot(normalized(c.sum), u);
            if (std::acos(std::min(std::fabs(d), 1.0)) * kRadToDeg <= angleDeg) {
                // Near-horizontal normals can fold to opposite upper-half vectors, e.g. (1, 0,
                // 0.001) and (-1, 0, 0.001) with a dot near -1. Subtracting keeps the sum pointing
                // one way instead of cancelling.
                c.sum = d < 0.0 ? vecSub(c.sum, b.sum) : vecAdd(c.sum, b.sum);
                c.weight += b.weight;
                merged = true;
                break;
            }
        }
        if (!merged) {
            clusters.push_back(b);
        }
    }
    std::stable_sort(clusters.begin(), clusters.end(),
                     [](const NormalSum& a, const NormalSum& b) { return a.weight > b.weight; });
    return clusters;
}

}  // namespace

Mat3 alignFrameToReference(const Mat3& candidate, const Mat3& reference, double& maxDeviationDeg) {
    const std::array<Vec3, 3> cand = rowsOf(candidate);
    const std::array<Vec3, 3> ref = rowsOf(reference);
    std::array<Vec3, 3> out = cand;
    std::array<bool, 3> taken{};
    maxDeviationDeg = 0.0;
    // For each reference row in turn, the untaken candidate row with the largest |dot| is taken,
    // so earlier reference rows get first choice.
    for (int k = 0; k < 3; ++k) {
        int best = -1;
        double bestDot = 0.0;
        for (int j = 0; j < 3; ++j) {
            if (taken[j]) {
                continue;
            }
            const double d = fmaDot(cand[j], ref[k]);
            if (std::isnan(d)) {
                continue;
            }
            if (best < 0 || std::fabs(d) > std::fabs(bestDot)) {
                best = j;
                bestDot = d;
            }
        }
        // Every untaken dot was NaN: row k keeps the candidate's own row k and adds nothing to the
        // deviation.
        if (best < 0) {
            continue;
        }
        taken[best] = true;
        out[k] = bestDot < 0.0 ? vecScale(cand[best], -1.0) : cand[best];
        const double deviation = std::acos(std::min(1.0, std::fabs(bestDot))) * kRadToDeg;
        maxDeviationDeg = std::max(maxDeviationDeg, deviation);
    }
    return fromRows(out);
}

AnalysisResult computeNormalClusterFrame(const std::vector<FaceRecord>& faceRecords,
                                         const FaceMetricOptions& options, Mat3& axes,
                                         std::string& axisSource, double& axisAlignDeg) {
    // The reference values are written first, so every early return, failing or kept, leaves them
    // in place.
    axisSource = options.referenceIsObb ? "obb" : "world";
    axes = options.referenceAxes;
    axisAlignDeg = 0.0;
    if (!isOrthonormal(options.referenceAxes)) {
        return makeResult(false, "referenceAxes is not an orthonormal frame");
    }
    if (faceRecords.empty()) {
        return makeResult(false, "no triangles to cluster");
    }
    double total = 0.0;
    for (const FaceRecord& r : faceRecords) {
        total += r.area;
    }
    if (total <= 0.0) {
        return makeResult(false, "total area is zero");
    }
    const AnalysisResult kept = makeResult(true, "");

    const double tol = options.clusterAngleDeg;
    // The bucket quantum is sin of the cluster angle. For example, 1 degree gives about 0.01745,
    // so a component of 0.5 counts as round(28.65) = 29. A zero angle is floored to
    // kMinNormalQuantum.
    const double quantum = flooredNormalQuantum(std::sin(tol * kDegToRad));
    const std::vector<NormalSum> clusters =
        mergeClusters(bucketsByWeight(faceRecords, quantum), tol);
    const double minWeight = options.minClusterWeightFraction;
    if (clusters.empty() || minWeight > clusters[0].weight / total) {
        return kept;
    }
    const Vec3 z = normalized(clusters[0].sum);
    if (clusters.size() == 1) {
        return kept;
    }

    std::vector<std::size_t> candidates;
    // Clusters come sorted by weight, so the scan stops at the first one below the fraction. Only
    // clusters within tol of perpendicular to Z can give X.
    for (std::size_t i = 1; i < clusters.size() && clusters[i].weight / total >= minWeight; ++i) {
        if (std::fabs(90.0 - lineAngleDeg(normalized(clusters[i].sum), z)) <= tol) {
            candidates.push_back(i);
        }
    }
    if (candidates.empty()) {
        return kept;
    }
    const Vec3 x0 = normalized(clusters[candidates[0]].sum);
    // Any other candidate with at least 80 percent of X's weight (e.g. 80 against 100) must lie
    // within tol of parallel or perpendicular to X.
    const double heavy = 0.8 * clusters[candidates[0]].weight;
    for (std::size_t c = 1; c < candidates.size(); ++c) {
        const NormalSum& other = clusters[candidates[c]];
        if (other.weight < heavy) {
            break;
        }
        const double angle = lineAngleDeg(normalized(other.sum), x0);
        if (!(angle <= tol || std::fabs(90.0 - angle) <= tol)) {
            return kept;  // an oblique heavy direction: no clear frame
        }
    }

    // X is made exactly perpendicular to Z by removing its Z part; the zero test catches an X that
    // collapses onto Z.
    const Vec3 x = normalized(vecSub(x0, vecScale(z, fmaDot(x0, z))));
    if (isZero(x)) {
        return kept;
    }
    const Vec3 y = normalized(fmaCross(z, x));
    if (isZero(y)) {
        return kept;
    }
    const Vec3 xOrtho = normalized(fmaCross(y, z));
    double deviation = 0.0;
    // The candidate's row order does not matter, since each row is reassigned to the reference row
    // it lies nearest.
    const Mat3 aligned =
        alignFrameToReference(Mat3{z, xOrtho, y}, options.referenceAxes, deviation);
    axisAlignDeg = deviation;
    // The deviation is reported even when the reference is kept; only a turn above
    // minFrameRotationDeg switches the frame.
    if (deviation > options.minFrameRotationDeg) {
        axes = aligned;
        axisSource = "normalCluster";
    }
    return kept;
}

}  // namespace vantrel
