#pragma once

#include <vector>

#include "analysis/faces/face_metrics.h"
#include "analysis/faces/face_records.h"
#include "analysis/stages/stage_inner_corners.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

struct NarrowSlotOptions {
    double wallParallelToleranceDeg = 10.0;  // walls of an axis lie within this of parallel to it
    double cornerEndFacingDeg = 80.0;        // facing cone of the slot depth queries
    double filletGapShare = 0.45;            // slot share of a fillet's gap area that takes it back
    double minProbeHalfArea = 0.5;  // mm^2; smaller groups take the first wall axis unprobed
};

// Finds the narrow slots among the faces whose gap is valid and at most 4.08 mm
// and whose normals are walls of a face-metric axis: per edge-connected group,
// the open wall axis of least depth. Writes the slot wall areas, depths and
// faces per width bin into `metrics` and takes back the axial fillet records
// that lie mostly in a slot narrower than their diameter. `slotProbe` answers
// whether a ray meets no face; without it every group takes its first wall
// axis. Fails, after resetting the slot fields, when the face records, `gap`
// or `gapValid` do not hold one entry per face.
AnalysisResult calNarrowSlots(const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                              const std::vector<FaceRecord>& faceRecords,
                              const std::vector<double>& gap,
                              const std::vector<std::uint8_t>& gapValid,
                              const RayClearPredicate& slotProbe, const NarrowSlotOptions& options,
                              FaceMetrics& metrics);

}  // namespace vantrel
