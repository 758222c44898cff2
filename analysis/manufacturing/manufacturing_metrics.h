#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/analysis_options.h"
#include "analysis/faces/face_metrics.h"
#include "analysis/session/analysis_session.h"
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
    // With computeSharpEdges, the sharp edges findSharpEdges finds on the mesh with the
    // sharp-edge options and the records of the face metrics' orientation, taken as they are.
    std::uint8_t sharpEdgesSupplied = 0;
    SharpEdgesResult sharpEdges;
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

// Runs stages innerCorners and thicknessGap of the prepared session (cached), takes a wall
// sample from every face of the given mesh with a positive thickness and area, and hands them
// with the session's face metrics to computeManufacturing in the face-metric frame. A stage that
// did not succeed only marks its part failed (1) or unavailable (3).
AnalysisResult runManufacturing(AnalysisSession& session, const std::vector<Vec3>& vertices,
                                const std::vector<Face>& faces, const AnalysisOptions& options,
                                ManufacturingResult& out);

// Validates the mesh, the frame (orthonormal and right-handed), the options and the payload of
// each part marked computed, then fills `out` with the inner corners, the face metrics (copied
// or computed in `axes`), the sharp edges and the dominant wall. Every failure, thrown ones
// included, leaves `out` at its default.
AnalysisResult computeManufacturing(const std::vector<Vec3>& vertices,
                                    const std::vector<Face>& faces, const Mat3& axes,
                                    const ManufacturingInput& input, const AnalysisOptions& options,
                                    const SharpEdgeOptions& sharpEdgeOptions,
                                    const DominantWallOptions& wallOptions,
                                    ManufacturingResult& out);

// The heaviest band of sample thicknesses within the tolerance ratio, its area-weighted mean
// thickness (rounded to 0.1 mm) and the ratios that tell a sheet. `totalArea` in mm^2. Leaves the
// defaults (thickness -1) without area or samples.
void computeDominantWall(const std::vector<WallSample>& samples, const DominantWallOptions& options,
                         DominantWall& out, double totalArea, double axisAlignedRatio);

}  // namespace vantrel
