#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "analysis/analysis_options.h"
#include "analysis/faces/edge_map.h"
#include "analysis/faces/face_metrics.h"
#include "analysis/faces/face_records.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

struct InnerCornerEdge {
    std::uint32_t v0 = 0;  // smaller vertex index
    std::uint32_t v1 = 0;  // larger vertex index
    double length = 0.0;
    Vec3 direction;             // unit, from v0 to v1
    double angleDeg = 0.0;      // opening angle
    std::uint8_t axis = 0;      // frame axis the edge runs along
    std::int8_t approach = -1;  // frame axis of a straight approach, -1 none
};

struct InnerCornerSummary {
    std::uint32_t warnedCount = 0;
    std::uint32_t relievedCount = 0;
    double warnedLen = 0.0;
    double relievedLen = 0.0;
    double minOpeningDeg = 0.0;
    std::uint32_t droppedShortCount = 0;
    std::array<std::uint32_t, 3> countByAxis{};
    std::array<double, 3> lenByAxis{};
};

// Both edge lists ascending by (v0, v1).
struct InnerCornersResult {
    std::vector<InnerCornerEdge> warnedEdges;
    std::vector<InnerCornerEdge> relievedEdges;
    InnerCornerSummary summary;
};

// Answers whether the ray from `point` along `direction` meets no face. An
// empty predicate counts every probe as clear.
using RayClearPredicate = std::function<bool(const Vec3& point, const Vec3& direction)>;

// Finds the concave, axis-aligned edges of the mesh, tests each for a straight
// approach along a frame axis and joins them into warned or relieved chains.
// Fails only when the face-record count differs from the face count.
AnalysisResult findInnerCornerEdges(const std::vector<Vec3>& vertices,
                                    const std::vector<Face>& faces,
                                    const std::vector<FaceRecord>& faceRecords, const Mat3& axes,
                                    const InnerCornerOptions& options,
                                    const RayClearPredicate& rayIsClear, InnerCornersResult& out);
// The same with the edge map of `faces` built already, or built here when `edges` is null.
AnalysisResult findInnerCornerEdges(const std::vector<Vec3>& vertices,
                                    const std::vector<Face>& faces,
                                    const std::vector<FaceRecord>& faceRecords, const Mat3& axes,
                                    const InnerCornerOptions& options,
                                    const RayClearPredicate& rayIsClear, const EdgeMap* edges,
                                    InnerCornersResult& out);

// Marks the face metrics' axial sharp-corner chains that a tool of
// `cornerToolDiameter` reaches straight along a frame axis, and moves their
// lengths from the sharp to the accessible totals.
AnalysisResult checkCornerToolAccess(const std::vector<Vec3>& vertices,
                                     const std::vector<FaceRecord>& faceRecords, const Mat3& axes,
                                     const InnerCornerOptions& options,
                                     const RayClearPredicate& rayIsClear, FaceMetrics& metrics);

// Sets the face metrics' largest fillet depth / diameter, and that fillet's
// depth, over the records neither excluded by a slot nor unreachable (both 0
// when none); a strictly larger ratio replaces.
void recomputeAxialFilletMaxDepth(FaceMetrics& metrics);

// Takes a fillet record that a later pass sets aside out of the face metrics' diameter-bin and
// deep totals, none going below 0. The record's segments are left to the caller.
void withdrawAxialFillet(const AxialFilletRecord& rec, FaceMetrics& metrics);

// Marks the axial fillet records that no probe reaches along either sense of
// the Z axis and takes them out of the fillet totals and segments.
AnalysisResult checkFilletToolAccess(const std::vector<FaceRecord>& faceRecords, const Mat3& axes,
                                     const InnerCornerOptions& options,
                                     const RayClearPredicate& rayIsClear, FaceMetrics& metrics);

}  // namespace vantrel
