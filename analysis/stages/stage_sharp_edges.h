#pragma once

#include <cstdint>
#include <vector>

#include "analysis/analysis_options.h"
#include "analysis/faces/edge_map.h"
#include "analysis/faces/face_records.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

struct SharpEdge {
    std::uint32_t v0 = 0;  // smaller vertex index
    std::uint32_t v1 = 0;  // larger vertex index
    double length = 0.0;
    double interiorAngleDeg = 0.0;
};

struct SharpEdgesResult {
    std::vector<SharpEdge> edges;  // edges of the kept chains, ascending by (v0, v1)
    std::uint32_t chainCount = 0;
    double chainLen = 0.0;
    double minAngleDeg = 0.0;
    std::uint32_t droppedChainCount = 0;
    double droppedLen = 0.0;
    double maxChainLen = 0.0;
    std::uint32_t candidateEdgeCount = 0;
    double candidateEdgeLen = 0.0;
};

// Finds the convex edges whose faces meet at an interior angle between
// `sharpMinInteriorDeg` and `sharpMaxInteriorDeg`, joins them into chains
// through shared vertices and keeps the chains with enough edges and length.
// Fails only when the face-record count differs from the face count.
AnalysisResult findSharpEdges(const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                              const std::vector<FaceRecord>& faceRecords,
                              const SharpEdgeOptions& options, SharpEdgesResult& out);
// The same with the edge map of `faces` built already, or built here when `edges` is null.
AnalysisResult findSharpEdges(const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                              const std::vector<FaceRecord>& faceRecords,
                              const SharpEdgeOptions& options, const EdgeMap* edges,
                              SharpEdgesResult& out);

}  // namespace vantrel
