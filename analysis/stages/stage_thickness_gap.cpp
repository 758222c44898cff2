/*
 * Measures wall thickness and the gap to nearby surfaces by casting rays from face centroids
 * against a face BVH: inward against the normal for thickness, outward along it for gap.
 * calThicknessAndGap validates the input, picks all faces or a strided sample, and casts the rays.
 * Each MetricRun writes first-hit distances straight into the result's value and valid vectors.
 * Valid hits then become area-weighted samples for the minima, short hits feed the quality
 * evidence, and positive thickness values feed the dominant-wall, sheet and thin-area tests. Each
 * step reads vectors filled by the previous one, so the order of calls is fixed.
 */
#include "analysis/stages/stage_thickness_gap.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "analysis/angle_units.h"
#include "analysis/stages/dominant_wall_window.h"
#include "analysis/stages/weighted_values.h"
#include "meshcore/vec3_math.h"

namespace vantrel {
namespace {

// Hits at or under a candidate limit are kept for the quality evidence. kThinLimit is the strict
// upper bound for both the thin-thickness and the narrow-gap ratios.
constexpr double kStageThicknessCandidateLimit = 0.5;
constexpr double kStageGapCandidateLimit = 0.4;
constexpr double kThinLimit = 0.4;

// Finite and not below zero; -0 passes.
bool isNonNegative(double v) {
    return std::isfinite(v) && !(v < 0.0);
}

bool isFiniteVec(const Vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Which faces get rays: all of them, or every stride-th one and the last.
struct Sampling {
    std::uint64_t faceCount = 0;
    std::uint64_t stride = 1;
    bool all = true;

    Sampling(std::uint64_t n, std::uint64_t maxSampled) : faceCount(n) {
        // Setting maxSampled to 0 means no limit. Otherwise stride is the ceiling of n /
        // maxSampled: with n = 1000 and maxSampled = 300 it is 4, so faces 0, 4, …, 996 and the
        // last face 999 are sampled, 251 in all.
        all = maxSampled == 0 || maxSampled >= n;
        if (!all) {
            stride = std::max<std::uint64_t>(1, (n + maxSampled - 1) / maxSampled);
        }
    }
    // Each sampled face stands in for stride faces, which is why every weight below is area times
    // stride.
    bool sampled(std::uint64_t i) const { return all || i == faceCount - 1 || i % stride == 0; }
};

// One metric's ray results as they accumulate.
struct MetricRun {
    double candidateLimit = 0.0;
    // values and valid point into the result's vectors, so the cast writes directly into the
    // output. candidates collects short hits, and samples later holds the valid (value, weight)
    // pairs.
    std::vector<double>* values = nullptr;
    std::vector<std::uint8_t>* valid = nullptr;
    std::vector<RayHitCandidate> candidates;
    std::vector<WeightedValue> samples;
};

struct RayContext {
    const FaceBvh& bvh;
    const std::vector<Face>& faces;
    const std::vector<FaceRecord>& records;
    // selfEps is how far a ray must travel before a hit counts. noiseFloor is the shortest
    // distance that can be valid. cosOpposed is the largest normal dot product that still counts
    // as facing.
    double selfEps = 0.0;
    double noiseFloor = 0.0;
    double cosOpposed = 0.0;
};

bool sharesEdge(const Face& a, const Face& b) {
    // Counts matching vertex indices over every pair. Two or more matches mean the hit face
    // touches the source along an edge, and the evidence gets this as a flag.
    int equal = 0;
    for (const std::uint64_t i : a) {
        for (const std::uint64_t j : b) {
            equal += i == j ? 1 : 0;
        }
    }
    return equal >= 2;
}

// The first hit beyond selfEps on another face sets the value; a short hit
// becomes a candidate; an opposed hit above the noise floor counts (is valid).
void recordFaceHit(const RayContext& ctx, MetricRun& metric, std::uint64_t face, const RayHit& hit,
                   std::uint64_t position) {
    // A face index past the mesh (an index over other faces) is no wall of this mesh.
    if (hit.face >= ctx.faces.size() || !(hit.t > 0.0)) {
        return;
    }
    // The distance is stored even if the hit then fails the validity test, so a value can be
    // positive while valid stays 0.
    const double t = hit.t;
    (*metric.values)[position] = t;
    const double dot = fmaDot(ctx.records[face].normal, ctx.records[hit.face].normal);
    // Candidates are taken before the validity test, so near-parallel or too-close hits still
    // reach the evidence.
    if (t <= metric.candidateLimit) {
        metric.candidates.push_back(
            {face, position, t, hit.face, dot,
             static_cast<std::uint8_t>(sharesEdge(ctx.faces[face], ctx.faces[hit.face]))});
    }
    // For example, with scalarOpposedMinDeg 150, cosOpposed ≈ -0.866, so a hit counts only if its
    // face's normal points at least 150° away from the source's normal.
    if (t < ctx.noiseFloor || dot > ctx.cosOpposed) {
        return;
    }
    (*metric.valid)[position] = 1;
}

void castFaceRay(const RayContext& ctx, MetricRun& metric, std::uint64_t face,
                 const Vec3& direction, std::uint64_t position) {
    RayHit hit;
    if (rayFirstHitFrom(ctx.bvh, ctx.records[face].centroid, direction, face, ctx.selfEps, hit)) {
        recordFaceHit(ctx, metric, face, hit, position);
    }
}

double plainMinimum(const std::vector<WeightedValue>& samples) {
    // Returns -1 when there are no samples, the same marker an unmeasured face keeps.
    double m = -1.0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        m = i == 0 ? samples[i].first : std::min(m, samples[i].first);
    }
    return m;
}

// Calls visit(face, value) for every sampled face that has a value, in face order.
template <typename Visit>
void walkSampledValues(const Sampling& sampling, bool perFace, const std::vector<double>& values,
                       Visit visit) {
    std::uint64_t index = 0;
    for (std::uint64_t i = 0; i < sampling.faceCount; ++i) {
        if (!sampling.sampled(i)) {
            continue;
        }
        // Per-face output is indexed by face number. Sampled output has one slot per sampled face
        // in order, so a running index maps each sampled face to the slot that castSampledRays
        // pushed for it.
        const std::uint64_t at = perFace ? i : index++;
        // The values are empty when the metric is off, which ends the walk at once.
        if (at >= values.size()) {
            break;
        }
        visit(i, values[at]);
    }
}

// The counted values of one metric, in face order with their faces' weights, gathered once
// the rays are done so that the list is sized once.
void gatherSamples(const Sampling& sampling, bool perFace, const std::vector<FaceRecord>& records,
                   MetricRun& metric) {
    const std::vector<double>& values = *metric.values;
    const std::vector<std::uint8_t>& valid = *metric.valid;
    const double stride = static_cast<double>(sampling.stride);
    metric.samples.reserve(static_cast<std::size_t>(std::count(valid.begin(), valid.end(), 1)));
    std::uint64_t index = 0;
    for (std::uint64_t i = 0; i < sampling.faceCount; ++i) {
        if (!sampling.sampled(i)) {
            continue;
        }
        const std::uint64_t at = perFace ? i : index++;
        if (at >= valid.size()) {
            break;
        }
        // Only valid hits become samples, weighted by area times stride.
        if (valid[at] != 0) {
            metric.samples.push_back({values[at], records[i].area * stride});
        }
    }
}

std::vector<WeightedValue> buildDominantWallSamples(const Sampling& sampling, bool perFace,
                                                    const std::vector<double>& thickness,
                                                    const std::vector<FaceRecord>& records) {
    std::vector<WeightedValue> pairs;
    pairs.reserve(static_cast<std::size_t>(
        std::count_if(thickness.begin(), thickness.end(), [](double v) { return v > 0.0; })));
    const double stride = static_cast<double>(sampling.stride);
    walkSampledValues(sampling, perFace, thickness, [&](std::uint64_t face, double value) {
        // Takes every positive first-hit thickness, valid or not, whereas the minima see only
        // valid hits.
        if (value > 0.0) {
            pairs.push_back({value, records[face].area * stride});
        }
    });
    // The prefix sums and the upper_bound in computeDominantWall read these pairs in this sorted
    // order.
    sortWeighted(pairs);
    return pairs;
}

void computeDominantWall(const ThicknessGapOptions& options,
                         const std::vector<WeightedValue>& pairs, double totalWeight,
                         double axisAlignedRatio, ThicknessGapResult& result) {
    // pre[k] is the weight of the first k pairs, so the weight of any tail is the total minus a
    // prefix.
    std::vector<double> pre(pairs.size() + 1, 0.0);
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        pre[k + 1] = pre[k] + pairs[k].second;
    }
    double n = pre.back();
    const WallWindow window = dominantWallWindow(
        pairs.size(), [&](std::size_t k) { return pairs[k].first; },
        [&](std::size_t k) { return pairs[k].second; }, pre, options.dominantWallTolerance);
    const double p = window.thickness;
    // With no wall found, no sampled weight or no positive thickness, the result keeps its
    // defaults.
    if (!(p > 0.0) || !(totalWeight > 0.0) || !(n > 0.0)) {
        return;
    }
    // totalWeight covers every sampled face, hit or not, so this is the wall's share of all
    // sampled area.
    result.wallAreaRatio = window.weight / totalWeight;
    if (options.edgeFactor > 0.0) {
        const double limit = p * options.edgeFactor;
        // k counts the pairs at or under p × edgeFactor. Example: p 2, edgeFactor 3, values 1.9,
        // 2, 2.1 and 10 each with weight 5 give a limit of 6 and k = 3. Then edgeAreaRatio = 5/20
        // = 0.25, and n drops to 15 for the consistency below.
        const auto k = static_cast<std::size_t>(
            std::upper_bound(pairs.begin(), pairs.end(), limit,
                             [](double v, const WeightedValue& pair) { return v < pair.first; }) -
            pairs.begin());
        result.edgeAreaRatio = (n - pre[k]) / n;
        n = pre[k];
    }
    result.wallConsistency = n > 0.0 ? std::min(1.0, window.weight / n) : 0.0;
    // Half the wall weight is treated as one plate face, and its square side is divided by the
    // thickness: weight 800 and p 2 give sqrt(400) / 2 = 10.
    result.plateAspect = std::sqrt(window.weight * 0.5) / p;
    result.axisAlignedRatio = axisAlignedRatio;
    // A sheet needs all six bounds to hold at once.
    result.isSheet = p >= options.sheetMinThickness && p <= options.sheetMaxThickness &&
                     result.axisAlignedRatio >= options.sheetMinAxisAlignedRatio &&
                     result.wallConsistency >= options.sheetMinWallConsistency &&
                     result.plateAspect >= options.sheetMinPlateAspect &&
                     window.weight / totalWeight >= options.sheetMinWallAreaRatio;
    // Rounded to one decimal place: 2.04 becomes 2.0 and 2.06 becomes 2.1.
    result.dominantWallThickness = std::round(p * 10.0) / 10.0;
}

AnalysisResult fail(const char* message) {
    return {false, message};
}

// Null when the input can be measured, why not otherwise. A zero-area face
// (left by a weld or an unrepaired source) is marked: it gets no ray, keeps
// the value -1 and adds no weight.
const char* checkInput(const FaceBvh& bvh, const std::vector<Vec3>& vertices,
                       const std::vector<Face>& faces, const std::vector<FaceRecord>& faceRecords,
                       const std::vector<std::uint8_t>& curvedFlags,
                       const ThicknessGapOptions& options, double largestExtent,
                       double axisAlignedRatio, std::vector<std::uint8_t>& zeroArea) {
    if (faceRecords.empty()) {
        return "no triangles";
    }
    if (bvh.nodes.empty()) {
        return "bvh not built";
    }
    const std::uint64_t n = faces.size();
    // Checks run in order and the first failure wins. curvedFlags may be empty; otherwise it needs
    // one entry per face.
    if (!isNonNegative(largestExtent) || !std::isfinite(axisAlignedRatio) ||
        !thicknessGapOptionsValid(options) || (!curvedFlags.empty() && curvedFlags.size() != n) ||
        faceRecords.size() != n) {
        return "invalid thickness/gap input or options";
    }
    for (const Vec3& v : vertices) {
        if (!isFiniteVec(v)) {
            return "non-finite point";
        }
    }
    zeroArea.assign(n, 0);
    for (std::uint64_t i = 0; i < n; ++i) {
        // Vertex indices are range-checked only when vertices are given.
        if (!vertices.empty()) {
            for (const std::uint64_t index : faces[i]) {
                if (index >= vertices.size()) {
                    return "invalid triangle data";
                }
            }
        }
        const FaceRecord& r = faceRecords[i];
        if (!isFiniteVec(r.normal) || !isFiniteVec(r.centroid)) {
            return "invalid triangle data";
        }
        // An area of exactly zero is tolerated and marked. A negative, NaN or infinite area fails.
        if (r.area == 0.0) {
            zeroArea[i] = 1;
        } else if (!(r.area > 0.0) || !std::isfinite(r.area)) {
            return "invalid triangle data";
        }
    }
    return nullptr;
}

// Which metrics a run measures and how it lays out their values.
struct MetricPlan {
    // Output is per-face only when scalarPerFaceOutput is exactly 1; any other value gives sampled
    // output.
    bool perFace = false;
    bool doThickness = false;
    bool doGap = false;
};

// Per-face output holds every face at -1 from the start; sampled output grows
// as the rays go.
void preparePerFaceOutput(const MetricPlan& plan, std::uint64_t n, ThicknessGapResult& result) {
    if (!plan.perFace) {
        return;
    }
    if (plan.doThickness) {
        result.thickness.assign(n, -1.0);
        result.thicknessValid.assign(n, 0);
        // Component ids are sized here in per-face mode. In sampled mode calThicknessAndGap
        // resizes them after the cast.
        result.thicknessComponentIds.assign(n, 0);
    }
    if (plan.doGap) {
        result.gap.assign(n, -1.0);
        result.gapValid.assign(n, 0);
        result.gapComponentIds.assign(n, 0);
    }
}

// Casts the rays of every sampled face with an area, recording each metric's
// first hits; the total weight of the sampled faces.
double castSampledRays(const RayContext& ctx, const Sampling& sampling, const MetricPlan& plan,
                       const std::vector<std::uint8_t>& zeroArea, MetricRun& thickness,
                       MetricRun& gap, ThicknessGapResult& result) {
    const std::vector<FaceRecord>& faceRecords = ctx.records;
    const double stride = static_cast<double>(sampling.stride);
    const bool perFace = plan.perFace;
    const bool doThickness = plan.doThickness;
    const bool doGap = plan.doGap;
    double totalWeight = 0.0;
    for (std::uint64_t i = 0; i < sampling.faceCount; ++i) {
        if (!sampling.sampled(i)) {
            continue;
        }
        const double weight = faceRecords[i].area * stride;
        totalWeight += weight;
        const Vec3& normal = faceRecords[i].normal;
        std::uint64_t thicknessAt = i;
        std::uint64_t gapAt = i;
        // In sampled mode the -1 slot is pushed before the zero-area skip. This gives every
        // sampled face its own slot, so the running index in walkSampledValues and gatherSamples
        // lines up.
        if (doThickness && !perFace) {
            thicknessAt = result.thickness.size();
            result.thickness.push_back(-1.0);
            result.thicknessValid.push_back(0);
        }
        if (doGap && !perFace) {
            gapAt = result.gap.size();
            result.gap.push_back(-1.0);
            result.gapValid.push_back(0);
        }
        if (zeroArea[i] != 0) {
            continue;
        }
        if (doThickness && doGap) {
            // Both rays leave the centroid along one line, so one walk finds both
            // first hits: the outward one (gap) and the inward one (thickness).
            RayHit outward;
            RayHit inward;
            const unsigned found = rayFirstHitsBothWays(ctx.bvh, faceRecords[i].centroid, normal, i,
                                                        ctx.selfEps, outward, inward);
            // Bit 2 reports an inward hit and bit 1 an outward one, and each fills only its own
            // metric.
            if ((found & 2u) != 0) {
                recordFaceHit(ctx, thickness, i, inward, thicknessAt);
            }
            if ((found & 1u) != 0) {
                recordFaceHit(ctx, gap, i, outward, gapAt);
            }
        } else if (doThickness) {
            // Thickness looks into the part, so this ray runs against the normal.
            castFaceRay(ctx, thickness, i, {-normal.x, -normal.y, -normal.z}, thicknessAt);
        } else if (doGap) {
            castFaceRay(ctx, gap, i, normal, gapAt);
        }
    }
    return totalWeight;
}

// The least thickness and gap, each raised to its patch-area floor where the
// options set one; the weight of the narrow gaps.
double setMinima(const ThicknessGapOptions& options, MetricRun& thickness, MetricRun& gap,
                 ThicknessGapResult& result) {
    // Minima come from valid hits only and are -1 when a metric has none.
    result.minThickness = plainMinimum(thickness.samples);
    result.minGap = plainMinimum(gap.samples);
    // Summed in face order before the floor reorders the samples.
    double narrow = 0.0;
    for (const WeightedValue& s : gap.samples) {
        // The narrow-gap weight counts only valid gaps, whereas thinWeight counts any positive
        // thickness.
        if (s.first > 0.0 && s.first < kThinLimit) {
            narrow += s.second;
        }
    }
    if (options.scalarMinimumPatchAreaMm2 > 0.0) {
        // Nothing reads the samples past their floors, so each floor reorders them in place; the
        // area each must cover is taken from its list before that.
        const double thicknessArea =
            patchFloorArea(thickness.samples, options.scalarMinimumPatchAreaMm2);
        const double floorThickness = areaFloorMinimum(std::move(thickness.samples), thicknessArea);
        // A floor replaces the plain minimum only when it is positive; otherwise the plain minimum
        // stays.
        if (floorThickness > 0.0) {
            result.minThickness = floorThickness;
        }
        const double gapArea = patchFloorArea(gap.samples, options.scalarMinimumPatchAreaMm2);
        const double floorGap = areaFloorMinimum(std::move(gap.samples), gapArea);
        if (floorGap > 0.0) {
            result.minGap = floorGap;
        }
    }
    return narrow;
}

// The weight of the sampled faces thinner than the thin limit.
double thinWeight(const Sampling& sampling, bool perFace, const std::vector<double>& thickness,
                  const std::vector<FaceRecord>& faceRecords) {
    const double stride = static_cast<double>(sampling.stride);
    double thin = 0.0;
    walkSampledValues(sampling, perFace, thickness, [&](std::uint64_t face, double value) {
        // Counts any positive thickness, valid or not, under the thin limit.
        if (value > 0.0 && value < kThinLimit) {
            thin += faceRecords[face].area * stride;
        }
    });
    return thin;
}

}  // namespace

AnalysisResult calThicknessAndGap(const FaceBvh& bvh, const std::vector<Vec3>& vertices,
                                  const std::vector<Face>& faces,
                                  const std::vector<FaceRecord>& faceRecords,
                                  const std::vector<std::uint8_t>& curvedFlags,
                                  const ThicknessGapOptions& options, ThicknessGapResult& result,
                                  double largestExtent, double axisAlignedRatio) {
    // The result is reset first, so a failed check returns an empty result.
    result = ThicknessGapResult{};
    std::vector<std::uint8_t> zeroArea;
    if (const char* problem = checkInput(bvh, vertices, faces, faceRecords, curvedFlags, options,
                                         largestExtent, axisAlignedRatio, zeroArea)) {
        return fail(problem);
    }

    const std::uint64_t n = faces.size();
    const Sampling sampling(n, options.scalarMaxSampledFaces);
    const MetricPlan plan{options.scalarPerFaceOutput == 1, options.scalarThickness != 0,
                          options.scalarGap != 0};
    MetricRun thickness{
        kStageThicknessCandidateLimit, &result.thickness, &result.thicknessValid, {}, {}};
    MetricRun gap{kStageGapCandidateLimit, &result.gap, &result.gapValid, {}, {}};
    preparePerFaceOutput(plan, n, result);

    // selfEps scales with the part but never goes below 1e-7: an extent of 200 gives 2e-5, and an
    // extent of 0.5 gives 1e-7. The noise floor is the relative floor times the extent.
    const RayContext ctx{bvh,
                         faces,
                         faceRecords,
                         std::max(largestExtent * 1e-7, 1e-7),
                         options.scalarMeshNoiseRelativeFloor * largestExtent,
                         std::cos(options.scalarOpposedMinDeg * kDegToRad)};
    const double totalWeight =
        castSampledRays(ctx, sampling, plan, zeroArea, thickness, gap, result);

    // Gathering runs after all rays are cast, so each sample list is reserved once. setMinima then
    // consumes the samples, and nothing reads them afterward.
    gatherSamples(sampling, plan.perFace, faceRecords, thickness);
    gatherSamples(sampling, plan.perFace, faceRecords, gap);
    const double narrow = setMinima(options, thickness, gap, result);

    // In sampled mode the id vectors get one entry per value slot. In per-face mode they already
    // hold n entries, or stay empty when the metric is off.
    result.thicknessComponentIds.resize(result.thickness.size());
    result.gapComponentIds.resize(result.gap.size());
    // bounded tells the evidence builder that faces were skipped, so it works from a sample.
    const bool bounded = sampling.stride != 1;
    result.thicknessEvidence = buildScalarQualityEvidence(
        thickness.candidates, vertices, faces, faceRecords, "thickness", plan.doThickness, bounded,
        result.thickness, result.thicknessComponentIds);
    result.gapEvidence =
        buildScalarQualityEvidence(gap.candidates, vertices, faces, faceRecords, "gap", plan.doGap,
                                   bounded, result.gap, result.gapComponentIds);

    computeDominantWall(
        options, buildDominantWallSamples(sampling, plan.perFace, result.thickness, faceRecords),
        totalWeight, axisAlignedRatio, result);

    // Ratios are set only for measured metrics that have values; otherwise they keep their
    // defaults.
    if (plan.doThickness && !result.thickness.empty()) {
        const double thin = thinWeight(sampling, plan.perFace, result.thickness, faceRecords);
        result.thinFaceAreaRatio = totalWeight > 0.0 ? thin / totalWeight : 0.0;
    }
    if (plan.doGap && !result.gap.empty()) {
        result.narrowGapAreaRatio = totalWeight > 0.0 ? narrow / totalWeight : 0.0;
    }
    return {true, ""};
}

}  // namespace vantrel
