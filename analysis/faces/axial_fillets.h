#pragma once

#include <cstddef>
#include <vector>

#include "analysis/analysis_options.h"
#include "analysis/faces/edge_map.h"
#include "analysis/faces/face_records.h"
#include "analysis/faces/surface_classification.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

// A concave axial smooth edge that may belong to a fillet, with its radius estimate.
struct FilletCandidate {
    std::size_t smoothEdge = 0;  // index into the smooth-edge list
    double r = 0.0;
};

// The edges that surface classification found, handed to the axial step.
struct AxialEdgeInput {
    const std::vector<EdgeMapEntry>& edges;          // the whole edge map
    const std::vector<ClassifiedEdge>& smoothEdges;  // in edge-map order
    const std::vector<ClassifiedEdge>& cornerEdges;  // concave sharp axial edges
    const std::vector<FilletCandidate>& candidates;  // in smooth-edge order
};

// Finds the axial fillets and sharp corner chains along the unit axis `axisZ`
// and fills the axial fields of `out` (axialInnerRadiusMin to axialFillets);
// the other fields are left alone.
void computeAxialFilletsAndChains(const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                                  const std::vector<FaceRecord>& faceRecords, const Vec3& axisZ,
                                  const FaceMetricOptions& options, const AxialEdgeInput& input,
                                  SurfaceClassification& out);

}  // namespace vantrel
