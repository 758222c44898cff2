#pragma once

#include <vector>

#include "analysis/analysis_options.h"
#include "analysis/faces/face_frame.h"
#include "analysis/grid/volume_grid_records.h"
#include "analysis/session/analysis_session.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

// The frame's axes, rows X, Y, Z.
Mat3 faceFrameAxes(const FaceFrame& frame);

// Per axis row of `axes`, the spread of the vertices' projections. False without a vertex, on a
// non-finite projection or when an extent is not a finite number above 0 (a flat mesh); `extents`
// is written only on success.
bool computeFaceFrameExtents(const std::vector<Vec3>& vertices, const Mat3& axes, Vec3& extents);

// The mesh in the frame whose rows are `axes`: every vertex becomes its three projections, each
// face keeps its indices (a, c, b with `flipWinding`), `bounds` is the box of the new vertices
// and `transform` maps frame coordinates back (its columns are the axes, no translation). False
// without a vertex or on a non-finite coordinate, leaving every output untouched.
bool transformToFrame(const IndexedMesh& mesh, const Mat3& axes, FlatIndexedMesh& out,
                      Bounds3& bounds, Transform3x4& transform, bool flipWinding);

// Computes the source-face-normal frame of `mesh` into `frame`, writes it into `options` as the
// reference axes (never overruled by the normal-cluster frame) and prepares the session with
// them. A failed frame only leaves its message in `frame.reason`; the session is then prepared
// with the identity axes. An already prepared session is prepared again with `options` as they
// are and `frame` untouched.
AnalysisResult prepareManufacturingFrame(AnalysisSession& session, const IndexedMesh& mesh,
                                         AnalysisOptions& options, FaceFrame& frame);

}  // namespace vantrel
