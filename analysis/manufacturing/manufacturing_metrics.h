#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/faces/face_metrics.h"
#include "analysis/stages/stage_inner_corners.h"
#include "analysis/stages/stage_sharp_edges.h"

namespace vantrel {

enum class ManufacturingPartStatus : std::int32_t {
    computed = 0,
    failed = 1,
    notComputed = 2,
    unavailable = 3,
};

struct WallSample {
    double thickness = 0.0;  // mm
    double area = 0.0;       // mm^2
};

// Copied from the analysis options of the same names.
struct DominantWallOptions {
    double dominantWallTolerance = 0.1;
    double sheetMinAxisAlignedRatio = 0.3;
    double sheetMinWallConsistency = 0.985;
    double sheetMinThickness = 0.5;
    double sheetMaxThickness = 5.0;
    double sheetMinPlateAspect = 5.0;
    double sheetMinWallAreaRatio = 0.5;
    double edgeFactor = 3.0;
};

struct DominantWall {
    double thickness = -1.0;  // rounded to 0.1 mm; -1 unset
    std::uint8_t isSheet = 0;
    double axisAlignedRatio = 0.0;
    double wallConsistency = 0.0;
    double wallAreaRatio = 0.0;
    double plateAspect = 0.0;
    double edgeAreaRatio = 0.0;
};

struct ManufacturingInput {
    ManufacturingPartStatus innerCornerStatus = ManufacturingPartStatus::notComputed;
    std::vector<InnerCornerEdge> warnedEdges;
    std::vector<InnerCornerEdge> relievedEdges;
    InnerCornerSummary innerCornerSummary;
    ManufacturingPartStatus dominantWallStatus = ManufacturingPartStatus::unavailable;
    std::vector<WallSample> wallSamples;
    std::uint8_t computeFaceMetrics = 0;
    std::uint8_t computeSharpEdges = 0;
    std::uint8_t faceMetricsSupplied = 0;
    FaceMetrics faceMetrics;
};

struct ManufacturingResult {
    FaceMetrics faceMetrics;
    InnerCornersResult innerCorners;
    SharpEdgesResult sharpEdges;
    DominantWall dominantWall;
    ManufacturingPartStatus faceMetricsStatus = ManufacturingPartStatus::notComputed;
    ManufacturingPartStatus innerCornerStatus = ManufacturingPartStatus::notComputed;
    ManufacturingPartStatus sharpEdgesStatus = ManufacturingPartStatus::notComputed;
    ManufacturingPartStatus dominantWallStatus = ManufacturingPartStatus::unavailable;
    std::string basis = "source_face_normal";
    std::string dimensionOrder = "face_xyz";
};

}  // namespace vantrel
