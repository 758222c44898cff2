#pragma once

#include <cstdint>
#include <vector>

#include "analysis/analysis_options.h"
#include "analysis/faces/face_bvh.h"
#include "analysis/stages/scalar_quality_evidence.h"
#include "meshcore/geometry/face_records.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

// Lengths in mm. A value is -1 when its face had no hit or was not sampled and
// 0 when it belongs to a removed thickness component.
struct ThicknessGapResult {
    std::vector<double> thickness;
    std::vector<double> gap;
    std::vector<std::uint8_t> thicknessValid;
    std::vector<std::uint8_t> gapValid;
    std::vector<std::uint32_t> thicknessComponentIds;  // kept component id + 1, 0 none
    std::vector<std::uint32_t> gapComponentIds;
    ScalarQualityEvidence thicknessEvidence;
    ScalarQualityEvidence gapEvidence;
    double minThickness = -1.0;
    double minGap = -1.0;
    double thinFaceAreaRatio = 0.0;
    double narrowGapAreaRatio = 0.0;
    bool isSheet = false;
    double dominantWallThickness = -1.0;
    double wallAreaRatio = 0.0;
    double plateAspect = 0.0;
    double wallConsistency = 0.0;
    double axisAlignedRatio = 0.0;
    double edgeAreaRatio = 0.0;
};

// Casts one ray into the material (thickness) and one out of it (gap) from the
// centroid of every sampled face and fills `result` from the opposed hits.
// `curvedFlags` is empty or one byte per face; `largestExtent` is the largest
// bounding-box extent of the vertices, `axisAlignedRatio` the share of the
// face area on the six axis directions. A face of zero area gets no value and
// no weight; the result is reset first, so a failure leaves the defaults.
AnalysisResult calThicknessAndGap(const FaceBvh& bvh, const std::vector<Vec3>& vertices,
                                  const std::vector<Face>& faces,
                                  const std::vector<FaceRecord>& faceRecords,
                                  const std::vector<std::uint8_t>& curvedFlags,
                                  const ThicknessGapOptions& options, ThicknessGapResult& result,
                                  double largestExtent, double axisAlignedRatio);

}  // namespace vantrel
