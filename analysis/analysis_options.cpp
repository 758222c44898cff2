/*
 * Checks the option groups of an AnalysisOptions against their numeric rules and maps analysis
 * stages to and from their text names. validateAnalysisOptions passes the same object to each
 * group checker, which binds to its base group, and stops at the first group that fails. Only
 * thicknessGapOptionsValid is visible outside the file. Stage names live in one array indexed by
 * the enum value, and both stageName and parseStageName read it.
 */
#include "analysis/analysis_options.h"

#include <array>
#include <cmath>

namespace vantrel {
namespace {

// Order must match the AnalysisStage values: entry i is the name of stage i.
constexpr std::array<std::string_view, kAnalysisStageCount> kStageNames = {
    "topology", "innerCorners", "sharpEdges", "thicknessGap", "volumes"};

// Finite and not below zero; -0 compares equal to 0 and passes.
bool nonNegativeFinite(double v) {
    return std::isfinite(v) && v >= 0.0;
}

bool faceMetricOptionsValid(const FaceMetricOptions& o) {
    for (double v :
         {o.axisToleranceDeg, o.planarToleranceDeg, o.smoothToleranceDeg, o.clusterAngleDeg,
          o.minClusterWeightFraction, o.minFrameRotationDeg, o.planeAreaFloor, o.smallRadiusLimit,
          o.axialAlignDeg, o.axialParallelDeg, o.axialMinTurnDeg, o.classifyDistanceFactor,
          o.cornerEndFacingDeg, o.closureTolerance}) {
        if (!nonNegativeFinite(v)) {
            return false;
        }
    }
    // This is a fraction of the total weight, so it is capped at 1 on top of the shared rule.
    if (o.minClusterWeightFraction > 1.0) {
        return false;
    }
    // Axis components only have to be finite; they may be negative.
    for (const Vec3& row : {o.referenceAxes.x, o.referenceAxes.y, o.referenceAxes.z}) {
        if (!std::isfinite(row.x) || !std::isfinite(row.y) || !std::isfinite(row.z)) {
            return false;
        }
    }
    return true;
}

bool innerCornerOptionsValid(const InnerCornerOptions& o) {
    for (double v : {o.cornerAxisAlignDeg, o.cornerChainAngleDeg, o.cornerMaxOpeningDeg,
                     o.cornerMinLength, o.approachAxisDeg, o.cornerProbeOffset,
                     o.cornerToolDiameter, o.cornerProbeLift, o.faceFacingToleranceDeg}) {
        if (!nonNegativeFinite(v)) {
            return false;
        }
    }
    return true;
}

bool sharpEdgeOptionsValid(const SharpEdgeOptions& o) {
    for (double v :
         {o.sharpMaxInteriorDeg, o.sharpMinInteriorDeg, o.sharpMinChainLen, o.sharpMinEdgeLen}) {
        if (!nonNegativeFinite(v)) {
            return false;
        }
    }
    // Equal bounds pass, which leaves a single interior angle accepted.
    return o.sharpMinInteriorDeg <= o.sharpMaxInteriorDeg;
}

bool volumesOptionsValid(const VolumesOptions& o) {
    // A cell size of 0 passes, and the header gives 0 as automatic. The grid resolution must lie
    // in 1..512 and the export cap must be at most one million.
    return nonNegativeFinite(o.volumesCellSize) && o.volumesGridResolution >= 1 &&
           o.volumesGridResolution <= 512 && o.volumesMaxExportCells <= 1000000;
}

}  // namespace

bool thicknessGapOptionsValid(const ThicknessGapOptions& o) {
    for (double v : {o.scalarOpposedMinDeg, o.scalarMeshNoiseRelativeFloor,
                     o.scalarMinimumPatchAreaMm2, o.sheetMinWallAreaRatio, o.dominantWallTolerance,
                     o.sheetMinPlateAspect, o.sheetMinWallConsistency, o.edgeFactor,
                     o.sheetMinThickness, o.sheetMaxThickness, o.sheetMinAxisAlignedRatio}) {
        if (!nonNegativeFinite(v)) {
            return false;
        }
    }
    // The wall tolerance must stay strictly below 1, while the ratios and the consistency may
    // reach 1 exactly; the two thickness bounds may be equal.
    return o.scalarOpposedMinDeg <= 180.0 && o.dominantWallTolerance < 1.0 &&
           o.sheetMinWallAreaRatio <= 1.0 && o.sheetMinWallConsistency <= 1.0 &&
           o.sheetMinAxisAlignedRatio <= 1.0 && o.sheetMinThickness <= o.sheetMaxThickness;
}

std::string_view stageName(AnalysisStage stage) {
    const auto index = static_cast<std::uint32_t>(stage);
    // An out-of-range value cast into the enum yields the placeholder instead of an array read.
    return index < kAnalysisStageCount ? kStageNames[index] : std::string_view("?");
}

bool parseStageName(std::string_view text, AnalysisStage& stage) {
    for (std::uint32_t i = 0; i < kAnalysisStageCount; ++i) {
        if (text == kStageNames[i]) {
            stage = static_cast<AnalysisStage>(i);
            return true;
        }
    }
    return false;
}

bool validateAnalysisOptions(const AnalysisOptions& options) {
    // Each checker binds to its own base subobject of options.
    return faceMetricOptionsValid(options) && innerCornerOptionsValid(options) &&
           sharpEdgeOptionsValid(options) && thicknessGapOptionsValid(options) &&
           volumesOptionsValid(options);
}

}  // namespace vantrel
