/*
 * Serializes the manufacturing face metrics, face-frame state, inner-corner summary and
 * dominant-wall ratios into a standalone JSON string tagged schemaVersion 1.
 * writeFaceOrientationJson writes the fields in a fixed order. It delegates the two sections that
 * depend on a stage outcome, and those print null instead of an object when their stage produced
 * no results. Non-integer values go through jsonNumberOrNull and strings through jsonQuote.
 */
#include "bundle/manifest/face_orientation_json.h"

#include <array>
#include <cstddef>
#include <sstream>

#include "bundle/manifest/manifest_frame.h"
#include "bundle/manifest/vector_json.h"
#include "common/json_text.h"
#include "record/mesh_model.h"

namespace vantrel {
namespace {

const char* orientationBoolText(bool value) {
    return value ? "true" : "false";
}

// N comes from the array type, so every fixed-size histogram and residual shares this writer. For
// N=3 it prints three elements with two commas.
template <std::size_t N>
void writeNumbers(std::ostream& out, const std::array<double, N>& values) {
    out << '[';
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) {
            out << ',';
        }
        out << jsonNumberOrNull(values[i]);
    }
    out << ']';
}

// A failed inner-corner stage leaves the summary at its zeros; null keeps
// them from reading as a part without inner corners.
void writeInnerCorners(std::ostream& out, const ManufacturingResult& m) {
    // Any status other than computed prints null, not just an explicit failure.
    if (m.innerCornerStatus != ManufacturingPartStatus::computed) {
        out << "null";
        return;
    }
    const InnerCornerSummary& s = m.innerCorners.summary;
    out << "{\"warnedCount\":" << s.warnedCount
        << ",\"warnedLen\":" << jsonNumberOrNull(s.warnedLen)
        << ",\"relievedCount\":" << s.relievedCount
        << ",\"relievedLen\":" << jsonNumberOrNull(s.relievedLen)
        << ",\"minOpeningDeg\":" << jsonNumberOrNull(s.minOpeningDeg)
        << ",\"droppedShortCount\":" << s.droppedShortCount << ",\"countByAxis\":["
        << s.countByAxis[0] << ',' << s.countByAxis[1] << ',' << s.countByAxis[2]
        << "],\"lenByAxis\":";
    writeNumbers(out, s.lenByAxis);
    out << '}';
}

// The ratios belong to the thickness stage; without its success they are
// the reset defaults, not measurements.
void writeDominantWall(std::ostream& out, const MeshModel& model) {
    if (!stageRanWithSuccess(model, AnalysisStage::thicknessGap)) {
        out << "null";
        return;
    }
    // The ratios are read from the session's thickness results, not from the manufacturing result
    // used elsewhere in this output.
    const ThicknessGapResult& t = sessionResults(model.analysisSession).thicknessGap;
    out << "{\"axisAlignedRatio\":" << jsonNumberOrNull(t.axisAlignedRatio)
        << ",\"wallConsistency\":" << jsonNumberOrNull(t.wallConsistency)
        << ",\"wallAreaRatio\":" << jsonNumberOrNull(t.wallAreaRatio)
        << ",\"plateAspect\":" << jsonNumberOrNull(t.plateAspect)
        << ",\"edgeAreaRatio\":" << jsonNumberOrNull(t.edgeAreaRatio) << '}';
}

}  // namespace

std::string writeFaceOrientationJson(const MeshModel& model) {
    const ManufacturingResult& m = model.manufacturing;
    const FaceMetrics& f = m.faceMetrics;
    std::ostringstream out;
    out << "{\"schemaVersion\":1,\"basis\":" << jsonQuote(m.basis)
        << ",\"dimensionOrder\":" << jsonQuote(m.dimensionOrder)
        << ",\"axisSource\":" << jsonQuote(f.axisSource)
        << ",\"axisAlignDeg\":" << jsonNumberOrNull(f.axisAlignDeg)
        << ",\"totalArea\":" << jsonNumberOrNull(f.totalArea) << ",\"faceCount\":" << f.faceCount
        << ",\"pointCount\":" << f.pointCount << ",\"openEdgeCount\":" << f.openEdgeCount
        << ",\"nonManifoldEdgeCount\":" << f.nonManifoldEdgeCount
        << ",\"closed\":" << orientationBoolText(f.closed)
        << ",\"orientationFlipped\":" << orientationBoolText(f.orientationFlipped) << ",\"axes\":";
    // axes goes through writeMat3OrNull.
    writeMat3OrNull(out, f.axes);
    out << ",\"normalHistogram\":[";
    // normalHistogram is an array of three arrays, one per axis, each written by writeNumbers.
    for (std::size_t axis = 0; axis < 3; ++axis) {
        if (axis > 0) {
            out << ',';
        }
        writeNumbers(out, f.normalHistogram[axis]);
    }
    out << "],\"innerRadiusHistogram\":";
    writeNumbers(out, f.innerRadiusHistogram);
    out << ",\"axialInnerRadiusMin\":" << jsonNumberOrNull(f.axialInnerRadiusMin)
        << ",\"axialInnerRadiusUnderGateLen\":" << jsonNumberOrNull(f.axialInnerRadiusUnderGateLen)
        << ",\"axialInnerRadiusUnderGateCount\":" << f.axialInnerRadiusUnderGateCount
        << ",\"minOuterRadius\":" << jsonNumberOrNull(f.minOuterRadius)
        << ",\"sharpConcaveLen\":" << jsonNumberOrNull(f.sharpConcaveLen)
        << ",\"sharpConvexLen\":" << jsonNumberOrNull(f.sharpConvexLen) << ",\"axisResidual\":";
    writeNumbers(out, f.axisResidual);
    out << ",\"planarResidual\":" << jsonNumberOrNull(f.planarResidual)
        << ",\"invariantsPassed\":" << orientationBoolText(f.invariantsPassed)
        << ",\"faceFrame\":{\"ok\":" << orientationBoolText(model.faceFrame.ok)
        << ",\"reason\":" << jsonQuote(model.faceFrame.reason) << "},\"innerCorners\":";
    writeInnerCorners(out, m);
    out << ",\"dominantWall\":";
    writeDominantWall(out, model);
    out << '}';
    return out.str();
}

}  // namespace vantrel
