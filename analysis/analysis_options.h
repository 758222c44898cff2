#pragma once

#include <cstdint>
#include <string_view>

#include "meshcore/mesh_types.h"

namespace vantrel {

// Stage index; names "topology", "innerCorners", "sharpEdges", "thicknessGap", "volumes".
enum class AnalysisStage : std::uint32_t {
    topology = 0,
    innerCorners = 1,
    sharpEdges = 2,
    thicknessGap = 3,
    volumes = 4,
};

inline constexpr std::uint32_t kAnalysisStageCount = 5;

// Names "pending", "success", "failed", "skipped", "unavailable".
enum class StageStatus : std::int32_t {
    pending = 0,
    success = 1,
    failed = 2,
    skipped = 3,
    unavailable = 4,
};

// invalidStage is only ever answered for an index above 4; no stage stores it.
enum class StageReason : std::int32_t {
    none = 0,
    notPrepared = 1,
    disabled = 2,
    invalidStage = 3,
    computationFailure = 4,
    exception = 5,
};

// Values 1 and 2 are not used.
enum class PrepareStatus : std::int32_t {
    ok = 0,
    invalidInput = 3,       // invalid input or options
    faceMetricFailure = 4,  // face-metric or face-record failure
    exception = 5,
};

// Face metrics, surface classification and the normal-cluster frame.
struct FaceMetricOptions {
    double axisToleranceDeg = 0.5;
    double planarToleranceDeg = 0.5;
    double smoothToleranceDeg = 40.0;
    double clusterAngleDeg = 1.0;
    double minClusterWeightFraction = 0.02;
    double minFrameRotationDeg = 1.0;
    double planeAreaFloor = 0.0;  // cm^2
    double smallRadiusLimit = 2.0;
    double axialAlignDeg = 9.65;
    double axialParallelDeg = 10.25;
    double axialMinTurnDeg = 22.0;
    double axialMinLength = 1.0;
    double fullArcDeg = 300.0;
    double axialMinWidth = 1.0;
    double deepCornerRatio = 5.0;
    double classifyDistanceFactor = 3.0;
    double cornerEndFacingDeg = 80.0;
    std::uint8_t computeFaceAxisCodes = 0;
    double closureTolerance = 0.001;
    std::uint8_t orientOutward = 1;
    Mat3 referenceAxes;
    std::uint8_t referenceIsObb = 0;
};

struct InnerCornerOptions {
    double cornerAxisAlignDeg = 1.0;
    double cornerChainAngleDeg = 5.0;
    double cornerMaxOpeningDeg = 135.0;
    double cornerMinLength = 1.0;
    double approachAxisDeg = 1.0;
    double cornerProbeOffset = 0.01;
    double cornerToolDiameter = 6.0;
    double cornerProbeLift = 2.0;
    double faceFacingToleranceDeg = 0.25;
};

struct SharpEdgeOptions {
    double sharpMaxInteriorDeg = 30.0;
    double sharpMinInteriorDeg = 1.0;
    double sharpMinChainLen = 5.0;
    std::uint32_t sharpMinChainEdges = 2;
    double sharpMinEdgeLen = 0.0;
};

struct ThicknessGapOptions {
    double scalarOpposedMinDeg = 155.0;
    double scalarMeshNoiseRelativeFloor = 1e-6;
    double scalarMinimumPatchAreaMm2 = 8.0;
    std::uint64_t scalarMaxSampledFaces = 0;  // 0: no limit
    std::uint8_t scalarPerFaceOutput = 1;
    std::uint8_t scalarThickness = 1;
    std::uint8_t scalarGap = 1;
    double sheetMinWallAreaRatio = 0.5;
    double dominantWallTolerance = 0.1;
    double sheetMinPlateAspect = 5.0;
    double sheetMinWallConsistency = 0.985;
    double edgeFactor = 3.0;
    double sheetMinThickness = 0.5;
    double sheetMaxThickness = 5.0;
    double sheetMinAxisAlignedRatio = 0.3;
};

struct VolumesOptions {
    double volumesCellSize = 0.0;  // 0: automatic
    std::uint8_t volumesMeasureFromBounds = 0;
    std::uint8_t volumesDirectional = 1;
    std::uint8_t volumesProcess = 1;
    std::uint8_t volumesUndercut = 1;
    std::uint8_t volumesCellExport = 1;
    std::uint32_t volumesMaxExportCells = 120000;
    std::uint32_t volumesGridResolution = 400;
};

// The options of every geometric analysis: the five groups in order, then the
// stage switches in stage order. A group converts to its own type, so a
// computation can be handed only the group it reads.
struct AnalysisOptions : FaceMetricOptions,
                         InnerCornerOptions,
                         SharpEdgeOptions,
                         ThicknessGapOptions,
                         VolumesOptions {
    std::uint8_t topologyEnabled = 1;
    std::uint8_t innerCornersEnabled = 1;
    std::uint8_t sharpEdgesEnabled = 1;
    std::uint8_t thicknessGapEnabled = 1;
    std::uint8_t volumesEnabled = 1;
};

// "?" for an index above 4.
std::string_view stageName(AnalysisStage stage);

// Exact, case-sensitive match against the five names; `stage` is left
// unchanged when the text is none of them.
bool parseStageName(std::string_view text, AnalysisStage& stage);

// The option rules a prepare enforces: every bounded number finite and not
// below zero (-0 allowed) with its upper limits and orderings, the grid
// resolution and export limits, and finite reference axes.
bool validateAnalysisOptions(const AnalysisOptions& options);

// The thickness-and-gap group's share of those rules; the stage applies the same ones when it is
// called on its own.
bool thicknessGapOptionsValid(const ThicknessGapOptions& options);

}  // namespace vantrel
