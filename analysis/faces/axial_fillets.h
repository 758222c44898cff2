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
    std::size_t smoothEdge = 0;  // index into the concave smooth edges
    double r = 0.0;
};

// The edges that surface classification found, handed to the axial step.
struct AxialEdgeInput {
    const EdgeMap& edges;                                   // the whole edge map
    const std::vector<ClassifiedEdge>& concaveSmoothEdges;  // in edge-map order
    const std::vector<ClassifiedEdge>& cornerEdges;         // concave sharp axial edges
    const std::vector<FilletCandidate>& candidates;         // in edge-map order
};

// A fillet candidate edge seen along the axis.
struct FilletSpanEdge {
    double zMin = 0.0;  // lower end along the axis
    double zMax = 0.0;
    double r = 0.0;  // radius estimate
    double angleRad = 0.0;
};

// The smallest radius R among the edges' distinct radii (edges with
// zMin < zMax only) for which the edges with r <= 2R turn by at least
// `minTurnRad` over some axial length: that length, its first and last z, and
// R. All zero when no radius covers anything.
struct FilletCoverage {
    double radius = 0.0;
    double length = 0.0;
    double zLow = 0.0;
    double zHigh = 0.0;
};

FilletCoverage findFilletCoverage(const std::vector<FilletSpanEdge>& edges, double minTurnRad);

// Finds the axial fillets and sharp corner chains along the unit axis `axisZ`
// and fills the axial fields of `out` (axialInnerRadiusMin to axialFillets);
// the other fields are left alone.
void computeAxialFilletsAndChains(const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                                  const std::vector<FaceRecord>& faceRecords, const Vec3& axisZ,
                                  const FaceMetricOptions& options, const AxialEdgeInput& input,
                                  SurfaceClassification& out);

}  // namespace vantrel
