#pragma once

#include "analysis/faces/face_bvh.h"

namespace vantrel {

// Builds the binned surface-area hierarchy over the faces whose boxes the
// caller has stored in bvh.boxMin / bvh.boxMax: fills nodes, faceOrder, the
// packed nodes and the faces in leaf order. Without `byDirection` no range is
// split by the faces' directions.
void buildSurfaceAreaHierarchy(FaceBvh& bvh, bool byDirection = true);

}  // namespace vantrel
