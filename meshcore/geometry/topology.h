#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "meshcore/geometry/face_records.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

// State of a topology or containment result as the manifest names it.
enum class EvidenceState : std::uint8_t { unknown = 0, valid = 1, invalid = 2, unavailable = 3 };

// Undirected edge with a < b.
struct TopologyEdge {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
};

// An edge used by other than two faces, with its use count.
struct TopologyEdgeUse {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::uint32_t useCount = 0;
};

// A non-manifold vertex and its number of face fans.
struct TopologyVertexFan {
    std::uint32_t vertex = 0;
    std::uint32_t fanCount = 0;
};

struct TopologyComponent {
    bool valid = false;
    std::uint32_t faceCount = 0;
    std::vector<std::uint32_t> faces;                      // ascending
    std::vector<TopologyEdgeUse> openEdgeUses;             // ascending (a, b)
    std::vector<TopologyVertexFan> nonManifoldVertexFans;  // ascending vertex
    Vec3 bboxMin;                                          // mm
    Vec3 bboxMax;                                          // mm
    bool boundsFinite = false;
    bool closed = false;
    double signedVolume = 0.0;  // cm^3, in the current winding
};

struct TopologyResult {
    EvidenceState state = EvidenceState::unknown;
    // Component i holds the smallest face index not in components 0..i-1.
    std::vector<TopologyComponent> components;
    std::vector<TopologyEdge> nonManifoldEdges;      // ascending (a, b)
    std::vector<TopologyEdge> boundaryEdges;         // ascending (a, b)
    std::vector<std::uint32_t> nonManifoldVertices;  // ascending
    std::vector<std::uint32_t> faceComponent;        // per face
    std::vector<double> componentArea;               // per component, cm^2
    std::uint32_t componentCount = 0;
    std::uint32_t bodyCount = 0;
    std::uint32_t trappedVolumeCount = 0;  // components with negative signed volume
    double netVolume = 0.0;                // |sum of signed volumes|, cm^3
};

// Splits the mesh into edge-connected components. `records` are the mesh's
// face records (only their areas are read). Every failure leaves the default
// record with the failure's state.
AnalysisResult computeTopology(const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                               const std::vector<FaceRecord>& records, TopologyResult& out,
                               std::uint32_t componentBudget);

// The same from the records' areas alone.
AnalysisResult computeTopology(const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                               std::span<const double> areas, TopologyResult& out,
                               std::uint32_t componentBudget);

}  // namespace vantrel
