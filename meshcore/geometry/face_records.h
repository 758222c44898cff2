#pragma once

#include <vector>

#include "meshcore/mesh_types.h"

namespace vantrel {

// Per-face geometry shared by topology, the final gate and the analysis session.
struct FaceRecord {
    Vec3 normal;        // unit normal of (B - A) x (C - A); zero when degenerate
    Vec3 centroid;      // ((A + B) + C) / 3
    double area = 0.0;  // mm^2
};

// Replaces `records` with one record per face; fails on the first face that
// names a vertex past the end, leaving that record and all later ones zero.
AnalysisResult buildFaceRecords(const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                                std::vector<FaceRecord>& records);

// The `area` of every face record alone, computed the same way, for callers
// that read nothing else; fails like buildFaceRecords.
AnalysisResult buildFaceAreas(const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                              std::vector<double>& areas);

// Signed volume in mm^3 (positive for a closed mesh wound outward); faces with
// an out-of-range index do not contribute.
double meshSignedVolume(const std::vector<Vec3>& vertices, const std::vector<Face>& faces);

}  // namespace vantrel
