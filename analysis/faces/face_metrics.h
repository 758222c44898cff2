#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/analysis_options.h"
#include "analysis/faces/diameter_bins.h"
#include "analysis/faces/face_records.h"
#include "analysis/faces/surface_classification.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

// A slot wall face and its width bin 0..3.
struct SlotFaceEntry {
    std::uint32_t face = 0;
    std::uint8_t bin = 0;
};

// Areas in cm^2, lengths in mm, angles in degrees. Axis-indexed sixfold arrays
// run +X, -X, +Y, -Y, +Z, -Z of `axes`.
struct FaceMetrics {
    std::array<double, 6> axisFaceArea{};
    std::array<double, 3> wallFaceArea{};
    std::array<double, 3> freeformFaceArea{};
    double planarFaceArea = 0.0;
    double curvedFaceArea = 0.0;
    double minInnerRadius = 0.0;
    double smallRadiusLength = 0.0;
    double axialInnerRadiusMin = 0.0;
    double axialInnerRadiusUnderGateLen = 0.0;
    std::uint32_t axialInnerRadiusUnderGateCount = 0;
    double axialFilletMaxDepthRatio = 0.0;
    double axialFilletMaxDepthMm = 0.0;
    std::uint32_t axialFilletDeepCount = 0;
    std::array<double, kDiameterBinCount> axialCornerLenDia{};
    double axialCornerDeepLen = 0.0;
    double axialCornerLenSharp = 0.0;
    std::uint32_t axialCornerChainCount = 0;
    std::vector<AxialUnderGateEdge> axialUnderGateEdges;
    std::vector<AxialSegment> axialSegments;
    std::vector<AxialCornerChain> axialCornerChains;
    double axialCornerAccessibleLen = 0.0;
    std::uint32_t axialCornerAccessibleCount = 0;
    std::vector<AxialFilletRecord> axialFillets;
    // Written by the narrow-slot pass.
    std::array<double, kDiameterBinCount> slotWallAreaDia{};  // cm^2
    std::array<double, kDiameterBinCount> slotMaxDepthDia{};  // mm
    double slotUnexplainedWallArea = 0.0;                     // cm^2
    std::uint32_t slotExplainedFilletCount = 0;
    std::uint8_t slotsComputed = 0;
    std::vector<SlotFaceEntry> slotFaces;
    double maxPlaneArea = 0.0;
    std::int32_t planeCount = 0;
    std::string axisSource = "obb";
    double axisAlignDeg = 0.0;
    double totalArea = 0.0;
    std::uint64_t faceCount = 0;
    std::uint64_t pointCount = 0;
    std::uint64_t openEdgeCount = 0;
    std::uint64_t nonManifoldEdgeCount = 0;
    bool closed = false;
    bool orientationFlipped = false;
    Mat3 axes;  // rows X, Y, Z
    std::array<std::array<double, 10>, 3> normalHistogram{};
    std::array<double, 10> innerRadiusHistogram{};
    double minOuterRadius = 0.0;
    double sharpConcaveLen = 0.0;
    double sharpConvexLen = 0.0;
    std::vector<std::uint8_t> faceAxisCodes;  // three per face: 0 +, 1 -, 2 wall, 3 freeform
    std::vector<std::uint8_t> curvedFaceFlags;
    std::array<double, 3> axisResidual{};
    double planarResidual = 0.0;
    bool invariantsPassed = true;
};

// Face areas by axis of the frame, surface classes, radii, sharp lengths and
// the axial corners and fillets of a mesh, with closure checks of the area
// bookkeeping. The frame is the normal-cluster frame of `options`. On failure
// `out` holds the fields set before the failing step and is not to be used.
AnalysisResult computeFaceMetrics(const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                                  const FaceMetricOptions& options, FaceMetrics& out);
// The same, leaving in `records` the face records the metrics read: those of
// buildFaceRecords, each normal scaled by -1 when out.orientationFlipped.
// Meaningful only on success.
AnalysisResult computeFaceMetrics(const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                                  const FaceMetricOptions& options, FaceMetrics& out,
                                  std::vector<FaceRecord>& records);

// Per row i of `axes`, the area of faces whose normal lies within
// `axisToleranceDeg` of it (aligned[2i] along, aligned[2i + 1] against), within
// it of perpendicular (wall[i]) or neither (freeform[i]), and the area by
// normal angle in ten bins. `codes`, when given, gets three codes per face
// (0 along, 1 against, 2 wall, 3 freeform; 3 for a face without area).
AnalysisResult axisHistogram(const std::vector<FaceRecord>& faceRecords, const Mat3& axes,
                             std::array<double, 6>& aligned, std::array<double, 3>& wall,
                             std::array<double, 3>& freeform,
                             std::array<std::array<double, 10>, 3>& histogram,
                             std::vector<std::uint8_t>* codes, double axisToleranceDeg);

}  // namespace vantrel
