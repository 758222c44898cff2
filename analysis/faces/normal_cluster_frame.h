#pragma once

#include <string>
#include <vector>

#include "analysis/analysis_options.h"
#include "analysis/faces/face_records.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

// Starts from `referenceAxes` (axisSource "obb" or "world", axisAlignDeg 0)
// and adopts the frame of the two heaviest perpendicular normal clusters,
// matched to the reference rows, when it deviates from the reference by more
// than `minFrameRotationDeg` (axisSource "normalCluster"). Every outcome that
// keeps the reference succeeds; a failure leaves the reference values.
AnalysisResult computeNormalClusterFrame(const std::vector<FaceRecord>& faceRecords,
                                         const FaceMetricOptions& options, Mat3& axes,
                                         std::string& axisSource, double& axisAlignDeg);

// Row k of the result is the untaken candidate row nearest (by |dot|) to
// reference row k, turned to agree with it; `maxDeviationDeg` is the largest
// angle of the three pairs.
Mat3 alignFrameToReference(const Mat3& candidate, const Mat3& reference, double& maxDeviationDeg);

}  // namespace vantrel
