#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "meshcore/geometry/face_records.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

// Most summaries one evidence record lists.
inline constexpr std::uint64_t kComponentSummaryLimit = 2048;

// Hits up to these distances (mm) are thickness and gap candidates.
inline constexpr double kThicknessCandidateLimit = 0.5;
inline constexpr double kGapCandidateLimit = 0.4;
// A hit whose faces' normals have a dot product at or below this opposes.
inline constexpr double kOpposingNormalDot = -0.5;
// Neighbouring candidates whose normals differ by this many degrees or more
// are sharp-adjacent.
inline constexpr double kSharpAdjacentAngleDeg = 45.0;
// Components below this area (mm^2) are noise; thickness components whose
// smallest distance and smallest box dimension are both below the box
// threshold (mm) are slivers.
inline constexpr double kMinimumComponentArea = 0.5;
inline constexpr double kObbFilterThreshold = 0.05;

// One short hit of a thickness or gap ray.
struct RayHitCandidate {
    std::uint64_t sourceFace = 0;
    std::uint64_t sampleIndex = 0;  // position of the face's value in the metric's sequence
    double distance = 0.0;
    std::uint64_t hitFace = 0;
    double normalDot = 0.0;
    std::uint8_t sharesEdge = 0;
};

// One kept candidate component; lengths mm, areas mm^2. The field names are the
// JSON keys; the three presence flags select optional keys.
struct ComponentSummary {
    std::uint64_t componentId = 0;
    std::string metricKind;
    std::string filterOutcome = "kept";
    std::string filterReason = "none";
    std::uint64_t faceCount = 0;
    double area = 0.0;
    double minValue = 0.0;
    double maxValue = 0.0;
    std::uint64_t sharpAdjacentEdgeCount = 0;
    std::uint64_t sharpAdjacentFaceCount = 0;
    double sharpAdjacentFaceArea = 0.0;
    double sharpAdjacentFaceRatio = 0.0;
    double sharpAdjacentFaceAreaRatio = 0.0;
    double surfaceReliefCandidateShallowObbDimension = 0.0;
    double surfaceReliefCandidateSpanObbDimension = 0.0;
    double surfaceReliefCandidateThinnessRatio = 0.0;
    std::uint8_t hasObbDimensions = 0;
    Vec3 obbDimensions;
    std::uint8_t hasSortedObbDimensions = 0;
    Vec3 sortedObbDimensions;
    std::uint64_t degenerateDimensionCount = 0;
    std::string geometryClass = "unknown";
    std::string geometryClassReason = "not_classified";
    double planeRmsDistance = 0.0;
    double planeMaxDistance = 0.0;
    double planarThicknessRatio = 0.0;
    Vec3 pcaEigenvalues;
    std::uint8_t hasDefectAxis = 0;
    std::string defectAxis;
    std::int32_t defectAxisIndex = -1;
    double defectAxisDimension = 0.0;
    std::array<double, 2> defectFootprintDimensions{};
    double defectFootprintArea = 0.0;
    double defectAxisConfidence = 0.0;
    std::string defectAxisSource;
    std::uint64_t rayHitSampleCount = 0;
    std::uint64_t rayHitPointCount = 0;
    std::uint64_t rayHitOpposingFaceCount = 0;
    std::uint64_t rayHitAdjacentFaceCount = 0;
    std::uint64_t rayHitNonOpposingFaceCount = 0;
    std::uint64_t rayHitLocalFeatureCount = 0;
    double rayHitOpposingFaceRatio = 0.0;
    double rayHitAdjacentFaceRatio = 0.0;
    double rayHitNonOpposingFaceRatio = 0.0;
    double rayHitLocalFeatureRatio = 0.0;
    double rayHitOpposingWallConfidence = 0.0;
    double rayHitAverageNormalDot = 0.0;
    double rayHitNormalDotThreshold = -0.5;
    std::string rayHitLocalFeatureSource = "face_normal_and_adjacency";
};

// The evidence of one metric ("thickness" or "gap"); field names are the JSON keys.
struct ScalarQualityEvidence {
    bool available = false;
    std::string unavailableReason = "metric not computed";
    std::uint64_t candidateFaceCount = 0;
    std::uint64_t componentCount = 0;
    std::uint64_t areaRemovedFaceCount = 0;
    std::uint64_t obbRemovedFaceCount = 0;
    double sharpAdjacentAngleThresholdDeg = 45.0;
    std::uint64_t sharpAdjacentCandidateEdgeCount = 0;
    std::uint64_t sharpAdjacentCandidateFaceCount = 0;
    double sharpAdjacentCandidateFaceArea = 0.0;
    std::uint64_t survivingComponentCount = 0;
    std::uint64_t componentSummaryCount = 0;
    std::uint64_t componentSummaryLimit = kComponentSummaryLimit;
    bool componentSummaryTruncated = false;
    std::uint64_t omittedComponentCount = 0;
    std::string componentSummaryCoverage = "exhaustive";
    std::vector<ComponentSummary> components;
};

// Groups the candidates' source faces into edge-connected components, measures
// and filters them, sets the values of removed thickness components to 0 and
// writes kept component id + 1 into `componentIds` at each member's sample
// index. `bounded`: faces were sampled with a stride other than 1.
ScalarQualityEvidence buildScalarQualityEvidence(const std::vector<RayHitCandidate>& candidates,
                                                 const std::vector<Vec3>& vertices,
                                                 const std::vector<Face>& faces,
                                                 const std::vector<FaceRecord>& faceRecords,
                                                 std::string_view metricName, bool enabled,
                                                 bool bounded, std::vector<double>& values,
                                                 std::vector<std::uint32_t>& componentIds);

}  // namespace vantrel
