#include "analysis/faces/face_metrics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "analysis/angle_units.h"
#include "analysis/faces/normal_cluster_frame.h"
#include "meshcore/fma_clones.h"
#include "meshcore/vec3_math.h"

namespace vantrel {
namespace {

constexpr double kSquareMmToCm = 0.01;

constexpr std::array<double, 9> kNormalAngleBounds = {0.5,  5.0,  15.0, 30.0, 45.0,
                                                      60.0, 75.0, 85.0, 89.5};

std::size_t normalAngleBin(double deg) {
    std::size_t bin = 0;
    while (bin < kNormalAngleBounds.size() && !(deg < kNormalAngleBounds[bin])) {
        ++bin;
    }
    return bin;
}

// Where a normal's angle to an axis falls: its histogram bin, and whether it lies within the
// aligned tolerance or at least at the wall angle.
struct AxisAngleClass {
    std::size_t bin = 0;
    bool aligned = false;
    bool wall = false;
};

// The angle enters only comparisons with fixed angles, so away from their cosines the cosine
// decides each one as the angle would: the angle's arc cosine moves at least as far as the
// cosine does, and a margin of 1e-9 is many orders above the rounding of the library's arc
// cosine, of the degree conversion and of the fixed angles' cosines. Within the margin of
// any of them, and for NaN, the angle itself is computed and compared.
class AxisAngleClassifier {
public:
    AxisAngleClassifier(double alignedDeg, double wallDeg)
        : alignedDeg_(alignedDeg), wallDeg_(wallDeg) {
        for (std::size_t k = 0; k < kNormalAngleBounds.size(); ++k) {
            boundCos_[k] = std::cos(kNormalAngleBounds[k] * kDegToRad);
        }
        alignedCos_ = std::cos(alignedDeg * kDegToRad);
        wallCos_ = std::cos(wallDeg * kDegToRad);
    }

    // `cosine` is |cos| of the angle, at most 1.
    AxisAngleClass classify(double cosine) const {
        // The bounds' cosines descend, so the cosine lies between the last bound it is below
        // and the next: the only bounds that can be within the margin.
        std::size_t bin = 0;
        for (const double b : boundCos_) {
            bin += cosine < b ? 1 : 0;
        }
        const double above = bin > 0 ? boundCos_[bin - 1] : 2.0;
        const double atOrBelow = bin < boundCos_.size() ? boundCos_[bin] : -1.0;
        if (above - cosine > kMargin && cosine - atOrBelow > kMargin &&
            std::fabs(cosine - alignedCos_) > kMargin && std::fabs(cosine - wallCos_) > kMargin) {
            return {bin, cosine > alignedCos_, cosine < wallCos_};
        }
        const double deg = std::acos(cosine) * kRadToDeg;
        return {normalAngleBin(deg), deg <= alignedDeg_, deg >= wallDeg_};
    }

private:
    static constexpr double kMargin = 1e-9;

    double alignedDeg_;
    double wallDeg_;
    std::array<double, kNormalAngleBounds.size()> boundCos_{};
    double alignedCos_ = 1.0;
    double wallCos_ = 0.0;
};

template <std::size_t N>
void scaleAll(std::array<double, N>& values, double factor) {
    for (double& v : values) {
        v *= factor;
    }
}

// The classification's results as they are; areas are scaled by the caller.
void copyClassification(SurfaceClassification& c, FaceMetrics& out) {
    out.planarFaceArea = c.planarArea;
    out.curvedFaceArea = c.curvedArea;
    out.maxPlaneArea = c.maxPlaneArea;
    out.planeCount = c.planeCount;
    out.minInnerRadius = c.minInnerRadius;
    out.minOuterRadius = c.minOuterRadius;
    out.smallRadiusLength = c.smallRadiusLength;
    out.sharpConcaveLen = c.sharpConcaveLen;
    out.sharpConvexLen = c.sharpConvexLen;
    out.innerRadiusHistogram = c.innerRadiusHistogram;
    out.axialInnerRadiusMin = c.axialInnerRadiusMin;
    out.axialInnerRadiusUnderGateLen = c.axialInnerRadiusUnderGateLen;
    out.axialInnerRadiusUnderGateCount = c.axialInnerRadiusUnderGateCount;
    out.axialFilletMaxDepthRatio = c.axialFilletMaxDepthRatio;
    out.axialFilletDeepCount = c.axialFilletDeepCount;
    out.axialFilletMaxDepthMm = c.axialFilletMaxDepthMm;
    out.axialCornerLenDia = c.axialCornerLenDia;
    out.axialCornerDeepLen = c.axialCornerDeepLen;
    out.axialCornerLenSharp = c.axialCornerLenSharp;
    out.axialCornerChainCount = c.axialCornerChainCount;
    out.axialUnderGateEdges = std::move(c.axialUnderGateEdges);
    out.axialSegments = std::move(c.axialSegments);
    out.axialCornerChains = std::move(c.axialCornerChains);
    out.axialFillets = std::move(c.axialFillets);
    out.curvedFaceFlags = std::move(c.curvedFaceFlags);
    out.openEdgeCount = c.openEdgeCount;
    out.nonManifoldEdgeCount = c.nonManifoldEdgeCount;
    out.closed = c.openEdgeCount == 0 && c.nonManifoldEdgeCount == 0;
}

}  // namespace

VANTREL_FMA_CLONES AnalysisResult axisHistogram(const std::vector<FaceRecord>& faceRecords,
                                                const Mat3& axes, std::array<double, 6>& aligned,
                                                std::array<double, 3>& wall,
                                                std::array<double, 3>& freeform,
                                                std::array<std::array<double, 10>, 3>& histogram,
                                                std::vector<std::uint8_t>* codes,
                                                double axisToleranceDeg) {
    aligned.fill(0.0);
    wall.fill(0.0);
    freeform.fill(0.0);
    for (auto& row : histogram) {
        row.fill(0.0);
    }
    if (codes != nullptr) {
        codes->clear();
    }
    if (faceRecords.empty()) {
        return makeResult(false, "no triangles");
    }
    if (axisToleranceDeg < 0.0 || axisToleranceDeg >= 45.0) {
        return makeResult(false, "axisToleranceDeg out of range");
    }
    if (codes != nullptr) {
        codes->assign(faceRecords.size() * 3, 3);
    }
    const Vec3 rows[3] = {axes.x, axes.y, axes.z};
    const AxisAngleClassifier classifier(axisToleranceDeg, 90.0 - axisToleranceDeg);
    for (std::size_t f = 0; f < faceRecords.size(); ++f) {
        const FaceRecord& r = faceRecords[f];
        if (!(r.area > 0.0)) {
            continue;
        }
        for (int i = 0; i < 3; ++i) {
            const double c = fmaDot(r.normal, rows[i]);
            const AxisAngleClass angle = classifier.classify(std::min(std::fabs(c), 1.0));
            histogram[i][angle.bin] += r.area;
            std::uint8_t code = 3;
            if (angle.aligned) {
                code = c >= 0.0 ? 0 : 1;
                aligned[2 * i + code] += r.area;
            } else if (angle.wall) {
                code = 2;
                wall[i] += r.area;
            } else {
                freeform[i] += r.area;
            }
            if (codes != nullptr) {
                (*codes)[3 * f + i] = code;
            }
        }
    }
    return makeResult(true, "");
}

AnalysisResult computeFaceMetrics(const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                                  const FaceMetricOptions& options, FaceMetrics& out) {
    std::vector<FaceRecord> records;
    return computeFaceMetrics(vertices, faces, options, out, records);
}

AnalysisResult computeFaceMetrics(const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                                  const FaceMetricOptions& options, FaceMetrics& out,
                                  std::vector<FaceRecord>& records) {
    out = FaceMetrics{};
    if (vertices.empty()) {
        return makeResult(false, "no points");
    }
    if (faces.empty()) {
        return makeResult(false, "no faces");
    }
    AnalysisResult step = buildFaceRecords(vertices, faces, records);
    if (!step.ok) {
        return step;
    }
    if (options.orientOutward && meshSignedVolume(vertices, faces) < 0.0) {
        for (FaceRecord& r : records) {
            r.normal = vecScale(r.normal, -1.0);
        }
        out.orientationFlipped = true;
    }
    out.faceCount = faces.size();
    out.pointCount = vertices.size();
    double total = 0.0;
    for (const FaceRecord& r : records) {
        total += r.area;
    }
    if (total <= 0.0) {
        return makeResult(false, "total area is zero");
    }

    step = computeNormalClusterFrame(records, options, out.axes, out.axisSource, out.axisAlignDeg);
    if (!step.ok) {
        return step;
    }
    step = axisHistogram(records, out.axes, out.axisFaceArea, out.wallFaceArea,
                         out.freeformFaceArea, out.normalHistogram,
                         options.computeFaceAxisCodes ? &out.faceAxisCodes : nullptr,
                         options.axisToleranceDeg);
    if (!step.ok) {
        return step;
    }
    SurfaceClassification classes;
    step = classifySurface(vertices, faces, records, out.axes, options, classes);
    if (!step.ok) {
        return step;
    }
    copyClassification(classes, out);

    // Every face lands in exactly one class per axis and in planar or
    // curved, so each sum must come back to the total area.
    for (int i = 0; i < 3; ++i) {
        out.axisResidual[i] = std::fabs(out.axisFaceArea[2 * i] + out.axisFaceArea[2 * i + 1] +
                                        out.wallFaceArea[i] + out.freeformFaceArea[i] - total) /
                              total;
    }
    out.planarResidual = std::fabs(out.planarFaceArea + out.curvedFaceArea - total) / total;
    for (double residual :
         {out.axisResidual[0], out.axisResidual[1], out.axisResidual[2], out.planarResidual}) {
        if (residual > options.closureTolerance) {
            out.invariantsPassed = false;
        }
    }

    scaleAll(out.axisFaceArea, kSquareMmToCm);
    scaleAll(out.wallFaceArea, kSquareMmToCm);
    scaleAll(out.freeformFaceArea, kSquareMmToCm);
    for (auto& row : out.normalHistogram) {
        scaleAll(row, kSquareMmToCm);
    }
    out.planarFaceArea *= kSquareMmToCm;
    out.curvedFaceArea *= kSquareMmToCm;
    out.maxPlaneArea *= kSquareMmToCm;
    out.totalArea = total * kSquareMmToCm;
    return makeResult(true, "");
}

}  // namespace vantrel
