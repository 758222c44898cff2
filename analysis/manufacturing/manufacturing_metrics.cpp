/*
 * Builds the manufacturing result of a mesh in a given frame: inner-corner findings, face metrics,
 * sharp edges and a dominant-wall estimate. runManufacturing runs the session's inner-corner and
 * thickness stages and packs their results into a ManufacturingInput. It reuses the session's face
 * metrics, and also its sharp edges when they were found on this same mesh with the same options.
 * computeManufacturing hands everything to fill, which validates mesh, frame, options and
 * payloads, then adopts each supplied part or computes it. computeDominantWall sorts
 * thickness/area samples, picks the heaviest thickness window and derives the ratios and the sheet
 * test. The output is replaced only when fill succeeds, so any failure or exception leaves it
 * default.
 */
#include "analysis/manufacturing/manufacturing_metrics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <utility>

#include "analysis/grid_rounding.h"
#include "analysis/session/stage_runner.h"
#include "analysis/stages/dominant_wall_window.h"
#include "common/exception_message.h"
#include "common/radix_sort.h"
#include "common/same_bytes.h"
#include "meshcore/geometry/face_records.h"
#include "meshcore/vec3_math.h"

namespace vantrel {
namespace {

// Caps the vertex, face and wall-sample counts.
constexpr std::size_t kMaxElements = 3000000;
// Keeps area arithmetic finite: differences reach 2e70, cross components 8e140, and the sum of
// three squared components about 1.9e282, still below the double maximum.
constexpr double kMaxCoordinate = 1e70;
// One tolerance serves the row lengths, the pairwise dot products and the determinant.
constexpr double kMetricsFrameTolerance = 1e-6;

// Finite and not below zero; -0 passes.
bool nonNegative(double v) {
    return std::isfinite(v) && v >= 0.0;
}
// Both bounds are inclusive; NaN and infinity fail through nonNegative.
bool within(double v, double lo, double hi) {
    return nonNegative(v) && v >= lo && v <= hi;
}

bool metricsMeshValid(const std::vector<Vec3>& vertices, const std::vector<Face>& faces) {
    if (vertices.empty() || faces.empty() || vertices.size() > kMaxElements ||
        faces.size() > kMaxElements) {
        return false;
    }
    for (const Vec3& p : vertices) {
        for (const double c : {p.x, p.y, p.z}) {
            if (!std::isfinite(c) || std::fabs(c) > kMaxCoordinate) {
                return false;
            }
        }
    }
    const std::size_t n = vertices.size();
    return std::all_of(faces.begin(), faces.end(),
                       [n](const Face& f) { return f[0] < n && f[1] < n && f[2] < n; });
}

// Orthonormal rows and a right-handed frame.
bool frameValid(const Mat3& axes) {
    for (const Vec3* row : {&axes.x, &axes.y, &axes.z}) {
        if (!std::isfinite(row->x) || !std::isfinite(row->y) || !std::isfinite(row->z)) {
            return false;
        }
        // Written as a negated test so a NaN length fails; a row of length 1.000002 also fails.
        if (!(std::fabs(std::sqrt(fmaSq(*row)) - 1.0) <= kMetricsFrameTolerance)) {
            return false;
        }
    }
    const double dots[3] = {fmaDot(axes.x, axes.y), fmaDot(axes.x, axes.z), fmaDot(axes.y, axes.z)};
    for (const double d : dots) {
        if (!(std::fabs(d) <= kMetricsFrameTolerance)) {
            return false;
        }
    }
    // x · (y × z) is +1 for a right-handed orthonormal frame; a mirrored frame gives -1 and is
    // refused.
    const double det = fmaDot(axes.x, fmaCross(axes.y, axes.z));
    return std::fabs(det - 1.0) <= kMetricsFrameTolerance;
}

// Not the prepare's rules (validateAnalysisOptions) but this calculation's own, and stricter:
// a caller may hand it sharp-edge and wall groups that never went through a session, and it
// refuses options a session accepts (a zero sheetMinThickness, axis or planar tolerances of 45
// degrees or more, a zero cluster angle, angles above 180 degrees, a zero sharpMinChainEdges).
// It reads none of the ray options that the stage's rules cover.
bool metricsOptionsValid(const FaceMetricOptions& f, const SharpEdgeOptions& s,
                         const DominantWallOptions& w) {
    // The cluster angle must lie strictly between 0 and 45 degrees, while the axis and planar
    // tolerances may be 0.
    const bool faceMetrics =
        nonNegative(f.axisToleranceDeg) && f.axisToleranceDeg < 45.0 &&
        nonNegative(f.planarToleranceDeg) && f.planarToleranceDeg < 45.0 &&
        within(f.smoothToleranceDeg, 0.0, 180.0) && within(f.minFrameRotationDeg, 0.0, 180.0) &&
        std::isfinite(f.clusterAngleDeg) && f.clusterAngleDeg > 0.0 && f.clusterAngleDeg < 45.0 &&
        within(f.minClusterWeightFraction, 0.0, 1.0) && nonNegative(f.planeAreaFloor) &&
        nonNegative(f.smallRadiusLimit) && nonNegative(f.closureTolerance);
    // Bounding the minimum interior angle by the maximum also enforces min <= max.
    const bool sharpEdges = within(s.sharpMaxInteriorDeg, 0.0, 180.0) &&
                            within(s.sharpMinInteriorDeg, 0.0, s.sharpMaxInteriorDeg) &&
                            nonNegative(s.sharpMinChainLen) && nonNegative(s.sharpMinEdgeLen) &&
                            s.sharpMinChainEdges != 0;
    // A zero or inverted sheet thickness range fails here.
    const bool wall = nonNegative(w.dominantWallTolerance) && w.dominantWallTolerance < 1.0 &&
                      within(w.sheetMinAxisAlignedRatio, 0.0, 1.0) &&
                      within(w.sheetMinWallConsistency, 0.0, 1.0) &&
                      within(w.sheetMinWallAreaRatio, 0.0, 1.0) &&
                      std::isfinite(w.sheetMaxThickness) && std::isfinite(w.sheetMinThickness) &&
                      w.sheetMinThickness > 0.0 && w.sheetMinThickness <= w.sheetMaxThickness &&
                      nonNegative(w.sheetMinPlateAspect) && nonNegative(w.edgeFactor);
    return faceMetrics && sharpEdges && wall;
}

bool cornerEdgesValid(const std::vector<InnerCornerEdge>& edges, std::size_t vertexCount) {
    return std::all_of(edges.begin(), edges.end(), [vertexCount](const InnerCornerEdge& e) {
        // Both endpoints must index real vertices; axis must be 0 to 2 and approach -1 to 2.
        return e.v0 < vertexCount && e.v1 < vertexCount && nonNegative(e.length) &&
               std::isfinite(e.direction.x) && std::isfinite(e.direction.y) &&
               std::isfinite(e.direction.z) && within(e.angleDeg, 0.0, 180.0) && e.axis <= 2 &&
               e.approach >= -1 && e.approach <= 2;
    });
}

// A list is empty exactly when it has no chain, and no chain means no length.
bool chainsConsistent(const std::vector<InnerCornerEdge>& edges, std::uint32_t chains,
                      double length) {
    // Example: no edges with 0 chains and length 0 passes; no edges with 2 chains fails; 0 chains
    // with length 1.5 fails; edges with 0 chains fails.
    return edges.empty() == (chains == 0) && (chains != 0 || length == 0.0);
}

bool innerCornerPayloadValid(const ManufacturingInput& in, std::size_t vertexCount) {
    const InnerCornerSummary& s = in.innerCornerSummary;
    // Per-axis lengths must all be finite and non-negative.
    return nonNegative(s.warnedLen) && nonNegative(s.relievedLen) &&
           std::all_of(s.lenByAxis.begin(), s.lenByAxis.end(), nonNegative) &&
           within(s.minOpeningDeg, 0.0, 180.0) && cornerEdgesValid(in.warnedEdges, vertexCount) &&
           cornerEdgesValid(in.relievedEdges, vertexCount) &&
           chainsConsistent(in.warnedEdges, s.warnedCount, s.warnedLen) &&
           chainsConsistent(in.relievedEdges, s.relievedCount, s.relievedLen);
}

bool wallSamplesValid(const std::vector<WallSample>& samples) {
    // An empty list fails, so a computed dominant wall always has at least one sample.
    if (samples.empty() || samples.size() > kMaxElements) {
        return false;
    }
    const auto positive = [](double v) {
        // Both thickness and area must be strictly positive and no larger than the coordinate
        // bound.
        return std::isfinite(v) && v > 0.0 && v <= kMaxCoordinate;
    };
    return std::all_of(samples.begin(), samples.end(), [&](const WallSample& s) {
        return positive(s.thickness) && positive(s.area);
    });
}

// Copies the wall fields out of the thickness-gap options, so that validation and
// computeDominantWall read the same values.
DominantWallOptions dominantWallOptions(const ThicknessGapOptions& o) {
    DominantWallOptions w;
    w.dominantWallTolerance = o.dominantWallTolerance;
    w.sheetMinAxisAlignedRatio = o.sheetMinAxisAlignedRatio;
    w.sheetMinWallConsistency = o.sheetMinWallConsistency;
    w.sheetMinThickness = o.sheetMinThickness;
    w.sheetMaxThickness = o.sheetMaxThickness;
    w.sheetMinPlateAspect = o.sheetMinPlateAspect;
    w.sheetMinWallAreaRatio = o.sheetMinWallAreaRatio;
    w.edgeFactor = o.edgeFactor;
    return w;
}

ManufacturingPartStatus statusOfUnsuccessfulStage(const AnalysisSession& session,
                                                  AnalysisStage stage) {
    // Any stage status other than failed is reported as unavailable.
    return stageStatus(session, stage) == StageStatus::failed
               ? ManufacturingPartStatus::failed
               : ManufacturingPartStatus::unavailable;
}

// Half the length of (B - A) x (C - A), as the face records measure it; NaN when an index lies
// past the vertices, so such a face gives no sample.
double faceArea(const std::vector<Vec3>& vertices, const Face& f) {
    const std::size_t n = vertices.size();
    if (f[0] >= n || f[1] >= n || f[2] >= n) {
        // Returning NaN makes the area test in wallSamples false, so the face is dropped.
        return std::nan("");
    }
    const Vec3& a = vertices[f[0]];
    const Vec3 cross = fmaCross(vecSub(vertices[f[1]], a), vecSub(vertices[f[2]], a));
    return std::sqrt(fmaSq(cross)) * 0.5;
}

std::vector<WallSample> wallSamples(const std::vector<Vec3>& vertices,
                                    const std::vector<Face>& faces,
                                    const std::vector<double>& thickness) {
    std::vector<WallSample> samples;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        // Thickness is indexed by face; runManufacturing calls this only when the two sizes match.
        const double t = thickness[i];
        // NaN, infinite, zero and negative thicknesses skip the face.
        if (!(std::isfinite(t) && t > 0.0)) {
            continue;
        }
        const double area = faceArea(vertices, faces[i]);
        if (std::isfinite(area) && area > 0.0) {
            samples.push_back({t, area});
        }
    }
    return samples;
}

AnalysisResult fill(const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                    const Mat3& axes, const ManufacturingInput& input,
                    const AnalysisOptions& options, const SharpEdgeOptions& sharpEdgeOptions,
                    const DominantWallOptions& wallOptions, ManufacturingResult& r) {
    using Status = ManufacturingPartStatus;
    // Every check runs before anything is written to r.
    if (!metricsMeshValid(vertices, faces) || !frameValid(axes) ||
        !metricsOptionsValid(options, sharpEdgeOptions, wallOptions)) {
        return {false, "invalid manufacturing input, frame, or options"};
    }
    if (input.innerCornerStatus == Status::computed &&
        !innerCornerPayloadValid(input, vertices.size())) {
        return {false, "invalid inner-corner success payload"};
    }
    if (input.dominantWallStatus == Status::computed && !wallSamplesValid(input.wallSamples)) {
        return {false, "dominant-wall success requires valid samples"};
    }

    // The status is copied even when the corners were not computed, so failed or unavailable
    // reaches the caller; the edges are copied only on success.
    r.innerCornerStatus = input.innerCornerStatus;
    if (input.innerCornerStatus == Status::computed) {
        r.innerCorners.warnedEdges = input.warnedEdges;
        r.innerCorners.relievedEdges = input.relievedEdges;
        r.innerCorners.summary = input.innerCornerSummary;
    }

    // Supplied metrics take precedence over computing them.
    if (input.faceMetricsSupplied != 0) {
        r.faceMetrics = input.faceMetrics;
        r.faceMetricsStatus = Status::computed;
    } else if (input.computeFaceMetrics != 0) {
        // In the given frame, which the normal-cluster frame never overrules.
        FaceMetricOptions faceOptions = options;
        faceOptions.referenceAxes = axes;
        faceOptions.referenceIsObb = 0;
        faceOptions.minFrameRotationDeg = 180.0;
        const AnalysisResult metrics =
            computeFaceMetrics(vertices, faces, faceOptions, r.faceMetrics);
        if (!metrics.ok) {
            return metrics;
        }
        r.faceMetrics.axes = axes;
        r.faceMetrics.axisSource = "source_face_normal";
        r.faceMetricsStatus = Status::computed;
    }

    // Supplied edges are used only when computeSharpEdges is also set; with computeSharpEdges at
    // 0, neither branch runs and the status stays at its default.
    if (input.computeSharpEdges != 0 && input.sharpEdgesSupplied != 0) {
        r.sharpEdges = input.sharpEdges;
        r.sharpEdgesStatus = Status::computed;
    } else if (input.computeSharpEdges != 0) {
        std::vector<FaceRecord> records;
        const AnalysisResult built = buildFaceRecords(vertices, faces, records);
        if (!built.ok) {
            return built;
        }
        // Negates every record normal so the edge search works in the orientation the face metrics
        // settled on.
        if (r.faceMetrics.orientationFlipped) {
            for (FaceRecord& rec : records) {
                rec.normal = vecScale(rec.normal, -1.0);
            }
        }
        const AnalysisResult sharp =
            findSharpEdges(vertices, faces, records, sharpEdgeOptions, r.sharpEdges);
        if (!sharp.ok) {
            return sharp;
        }
        r.sharpEdgesStatus = Status::computed;
    }

    if (input.dominantWallStatus == Status::computed) {
        // The wall ratios need the face metrics' total area and axis-aligned areas.
        if (r.faceMetricsStatus != Status::computed) {
            return {false, "dominant-wall requires selected face metrics"};
        }
        // Passed below as area / 0.01, which scales this by 100 (12.5 becomes 1250), turning cm²
        // into mm².
        const double area = r.faceMetrics.totalArea;  // cm^2
        double aligned = 0.0;
        for (const double a : r.faceMetrics.axisFaceArea) {
            aligned += a;
        }
        // A zero total area gives ratio 0 rather than a division by zero.
        const double ratio = area > 0.0 ? aligned / area : 0.0;
        computeDominantWall(input.wallSamples, wallOptions, r.dominantWall, area / 0.01, ratio);
    }
    // Copied after the wall step so a failed or unavailable status passes through unchanged.
    r.dominantWallStatus = input.dominantWallStatus;
    return {true, ""};
}

// Exact comparison: any option differing even in its last bit prevents reuse.
bool sameSharpEdgeOptions(const SharpEdgeOptions& a, const SharpEdgeOptions& b) {
    return a.sharpMaxInteriorDeg == b.sharpMaxInteriorDeg &&
           a.sharpMinInteriorDeg == b.sharpMinInteriorDeg &&
           a.sharpMinChainLen == b.sharpMinChainLen &&
           a.sharpMinChainEdges == b.sharpMinChainEdges && a.sharpMinEdgeLen == b.sharpMinEdgeLen;
}

// The session's sharp-edge stage, when it succeeded on this very mesh with the same options,
// found what the manufacturing pass would find again: its face records are the face metrics'
// records, which differ from those made afresh at most in the sign of a NaN normal, and an
// edge with a NaN normal fails every angle test either way.
bool sessionSharpEdgesApply(const AnalysisSession& session, const std::vector<Vec3>& vertices,
                            const std::vector<Face>& faces, const AnalysisOptions& options) {
    // Reuse requires a prepared session that still holds its mesh and a sharp-edge stage that
    // succeeded.
    if (!isPrepared(session) || sessionMeshHandedOver(session) ||
        stageStatus(session, AnalysisStage::sharpEdges) != StageStatus::success) {
        return false;
    }
    const AnalysisSessionState& state = *session.state();
    // The comparison is bytewise, so 0 against -0 in a coordinate counts as a different mesh and
    // forces recomputation.
    return sameSharpEdgeOptions(state.options, options) &&
           sameBytes(state.results.mesh.vertices, vertices) &&
           sameBytes(state.results.mesh.faces, faces);
}

}  // namespace

void computeDominantWall(const std::vector<WallSample>& samples, const DominantWallOptions& o,
                         DominantWall& w, double totalArea, double axisAlignedRatio) {
    // Reset first, so each early return leaves a default wall carrying only the axis-aligned
    // ratio.
    w = DominantWall{};
    w.axisAlignedRatio = axisAlignedRatio;
    if (totalArea <= 0.0 || samples.empty()) {
        return;
    }
    std::vector<WallSample> s = samples;
    // When the radix sort declines, std::sort produces the same order: thickness first, then area.
    if (!radixSortByDoublePair(
            s, [](const WallSample& w) { return w.thickness; },
            [](const WallSample& w) { return w.area; })) {
        std::sort(s.begin(), s.end(), [](const WallSample& a, const WallSample& b) {
            return a.thickness < b.thickness || (a.thickness == b.thickness && a.area < b.area);
        });
    }
    const std::size_t n = s.size();
    // prefix[k] is the area of the first k samples; for areas 2, 3 and 5 it reads 0, 2, 5, 10.
    std::vector<double> prefix(n + 1, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        prefix[k + 1] = prefix[k] + s[k].area;
    }
    double h = prefix[n];
    if (h <= 0.0) {
        return;
    }

    const WallWindow window = dominantWallWindow(
        n, [&](std::size_t k) { return s[k].thickness; }, [&](std::size_t k) { return s[k].area; },
        prefix, o.dominantWallTolerance);
    // Only the window's weight and thickness are used from here on.
    const double best = window.weight;
    const double t = window.thickness;
    if (!(best > 0.0) || t <= 0.0) {
        return;
    }

    // Measured against the face metrics' total area rather than the sample sum h.
    w.wallAreaRatio = best / totalArea;
    if (o.edgeFactor > 0.0) {
        // upper_bound finds the first sample thicker than the limit. Example: t = 2 and edgeFactor
        // 1.5 give a limit of 3. Thicknesses 1, 2, 3, 4 with areas 2, 3, 5, 10 put upper at index
        // 3, so walls = 10, h = 20, edgeAreaRatio = 0.5, and h becomes 10.
        const double limit = t * o.edgeFactor;
        const auto upper = std::upper_bound(
            s.begin(), s.end(), limit,
            [](double v, const WallSample& sample) { return v < sample.thickness; });
        const double walls = prefix[static_cast<std::size_t>(upper - s.begin())];
        w.edgeAreaRatio = (h - walls) / h;
        h = walls;
    }
    // Capped at 1; with no area left after the edge cut, consistency is 0.
    w.wallConsistency = h > 0.0 ? std::min(1.0, best / h) : 0.0;
    // For best = 50 and t = 2: sqrt(25) / 2 = 2.5.
    w.plateAspect = std::sqrt(best * 0.5) / t;
    // Rounded only for reporting; the sheet test below uses the unrounded t, e.g. 1.26 reports
    // 1.3.
    w.thickness = roundToStep(t, 0.1);
    w.isSheet = t >= o.sheetMinThickness && t <= o.sheetMaxThickness &&
                axisAlignedRatio >= o.sheetMinAxisAlignedRatio &&
                w.wallConsistency >= o.sheetMinWallConsistency &&
                w.plateAspect >= o.sheetMinPlateAspect &&
                w.wallAreaRatio >= o.sheetMinWallAreaRatio;
}

AnalysisResult computeManufacturing(const std::vector<Vec3>& vertices,
                                    const std::vector<Face>& faces, const Mat3& axes,
                                    const ManufacturingInput& input, const AnalysisOptions& options,
                                    const SharpEdgeOptions& sharpEdgeOptions,
                                    const DominantWallOptions& wallOptions,
                                    ManufacturingResult& out) {
    // Cleared before the work starts, so a failing fill leaves out default.
    out = ManufacturingResult{};
    try {
        ManufacturingResult r;
        const AnalysisResult result =
            fill(vertices, faces, axes, input, options, sharpEdgeOptions, wallOptions, r);
        if (result.ok) {
            // r is moved into out only when fill succeeded.
            out = std::move(r);
        }
        return result;
    } catch (...) {
        // Any exception thrown during the calculation leaves out default as well.
        out = ManufacturingResult{};
        return {false, currentExceptionMessage("manufacturing calculation exception")};
    }
}

AnalysisResult runManufacturing(AnalysisSession& session, const std::vector<Vec3>& vertices,
                                const std::vector<Face>& faces, const AnalysisOptions& options,
                                ManufacturingResult& out) {
    using Status = ManufacturingPartStatus;
    ManufacturingInput input;
    input.computeFaceMetrics = 1;
    input.computeSharpEdges = 1;
    // With faceMetricsSupplied set, fill takes the session's face metrics and never reaches the
    // computeFaceMetrics branch.
    input.faceMetricsSupplied = 1;

    if (runStage(session, AnalysisStage::innerCorners).ok) {
        const InnerCornersResult& corners = sessionResults(session).innerCorners;
        input.innerCornerStatus = Status::computed;
        input.warnedEdges = corners.warnedEdges;
        input.relievedEdges = corners.relievedEdges;
        input.innerCornerSummary = corners.summary;
    } else {
        input.innerCornerStatus = statusOfUnsuccessfulStage(session, AnalysisStage::innerCorners);
    }

    const bool thicknessRan = runStage(session, AnalysisStage::thicknessGap).ok;
    const std::vector<double>& thickness = sessionResults(session).thicknessGap.thickness;
    // The size check guards thickness[i] in wallSamples; a stage that ran with a different count
    // takes the else branch and gets its status from stageStatus.
    if (thicknessRan && thickness.size() == faces.size()) {
        input.wallSamples = wallSamples(vertices, faces, thickness);
        // With no usable face the wall is reported unavailable rather than computed, which would
        // fail wallSamplesValid.
        input.dominantWallStatus =
            input.wallSamples.empty() ? Status::unavailable : Status::computed;
    } else {
        input.dominantWallStatus = statusOfUnsuccessfulStage(session, AnalysisStage::thicknessGap);
    }

    const SessionResults& results = sessionResults(session);
    input.faceMetrics = results.faceMetrics;
    if (sessionSharpEdgesApply(session, vertices, faces, options)) {
        input.sharpEdgesSupplied = 1;
        input.sharpEdges = results.sharpEdges;
    }
    // The same options serve as face-metric, sharp-edge and thickness-gap options, and the frame
    // is the axes the session's face metrics report.
    return computeManufacturing(vertices, faces, results.faceMetrics.axes, input, options, options,
                                dominantWallOptions(options), out);
}

}  // namespace vantrel
