#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "analysis/analysis_options.h"
#include "analysis/faces/diameter_bins.h"
#include "analysis/faces/face_records.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

// A small-radius fillet candidate edge by its smaller and larger vertex index.
struct AxialUnderGateEdge {
    std::uint32_t vMin = 0;
    std::uint32_t vMax = 0;
};

struct AxialCornerEdgeEntry {
    std::uint32_t vMin = 0;
    std::uint32_t vMax = 0;
    std::uint32_t faceA = 0;
    std::uint32_t faceB = 0;
};

// A sharp inner corner chain parallel to the tool axis.
struct AxialCornerChain {
    double length = 0.0;                      // axial extent, mm
    std::vector<AxialCornerEdgeEntry> edges;  // ascending by all four fields
    std::uint8_t accessible = 0;              // set by the tool-access test
};

// `bin` is the fillet's diameterBin: 0 to 3, or 4 when larger than every bin edge.
struct AxialFilletRecord {
    double length = 0.0;  // covered axial length, mm
    double diameter = 0.0;
    double depth = 0.0;
    std::uint32_t bin = 0;
    std::uint8_t deep = 0;
    std::vector<std::uint32_t> faces;  // ascending
    std::uint8_t excludedBySlot = 0;   // set by the narrow-slot pass
    std::uint8_t unreachable = 0;      // set by the tool-access test
};

// bin: -1 sharp corner chain, 0..4 fillet diameter bin, -2 accessible chain,
// -3 fillet explained by a slot. The index of the other kind is -1.
struct AxialSegment {
    Vec3 start;
    Vec3 end;
    std::int32_t bin = 0;
    double diameter = 0.0;
    double depth = 0.0;
    std::uint8_t deep = 0;
    std::int32_t chainIndex = -1;
    std::int32_t filletIndex = -1;
};

// An edge shared by two faces whose normals differ by more than the planar
// tolerance.
struct ClassifiedEdge {
    std::uint64_t faceA = 0;
    std::uint64_t faceB = 0;
    double angleRad = 0.0;  // between the two face normals
    double length = 0.0;
    std::uint8_t concave = 0;
    Vec3 direction;  // unit, from vMin to vMax; zero for a zero-length edge
    std::uint32_t vMin = 0;
    std::uint32_t vMax = 0;
};

// Lengths in mm, areas in mm^2.
struct SurfaceClassification {
    double planarArea = 0.0;  // faces touched by no smooth edge
    double curvedArea = 0.0;  // faces touched by a smooth edge
    double maxPlaneArea = 0.0;
    std::int32_t planeCount = 0;  // planar groups above the plane-area floor
    double minInnerRadius = 0.0;  // 0 without a concave smooth edge
    double minOuterRadius = 0.0;  // 0 without a convex smooth edge
    double smallRadiusLength = 0.0;
    double sharpConcaveLen = 0.0;
    double sharpConvexLen = 0.0;
    // Concave smooth edge length by radius: below 0.5, 1, 2, 3, 5, 8, 12, 20, 50, the rest.
    std::array<double, 10> innerRadiusHistogram{};
    double axialInnerRadiusMin = 0.0;
    double axialInnerRadiusUnderGateLen = 0.0;
    std::uint32_t axialInnerRadiusUnderGateCount = 0;
    double axialFilletMaxDepthRatio = 0.0;
    std::uint32_t axialFilletDeepCount = 0;
    double axialFilletMaxDepthMm = 0.0;
    std::array<double, kDiameterBinCount> axialCornerLenDia{};
    double axialCornerDeepLen = 0.0;
    double axialCornerLenSharp = 0.0;
    std::uint32_t axialCornerChainCount = 0;
    std::vector<AxialUnderGateEdge> axialUnderGateEdges;  // ascending by (vMin, vMax)
    std::vector<AxialSegment> axialSegments;              // by bin, then start x, y, z
    std::vector<AxialCornerChain> axialCornerChains;
    std::vector<AxialFilletRecord> axialFillets;
    std::vector<std::uint8_t> curvedFaceFlags;  // per face
    std::uint64_t openEdgeCount = 0;
    std::uint64_t nonManifoldEdgeCount = 0;
};

// Classifies every edge of the mesh as flat, smooth or sharp by the angle
// between the normals of `faceRecords` (one per face, possibly negated by the
// caller) and derives areas, planar groups, radii, sharp lengths and, along
// the third row of `axes`, the axial corner chains and fillets. Edges are
// walked in ascending (vMin, vMax) order, chains come ordered by their
// smallest edge and fillets by their region's smallest face, so equal input
// gives equal output.
AnalysisResult classifySurface(const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                               const std::vector<FaceRecord>& faceRecords, const Mat3& axes,
                               const FaceMetricOptions& options, SurfaceClassification& out);

}  // namespace vantrel
