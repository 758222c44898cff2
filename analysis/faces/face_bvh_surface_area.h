#pragma once

#include "analysis/faces/face_bvh.h"

namespace vantrel {

// Builds the binned surface-area hierarchy over the faces whose boxes the
// caller has stored in bvh.boxMin / bvh.boxMax: fills nodes, faceOrder, the
// packed nodes and the faces in leaf order.
void buildSurfaceAreaHierarchy(FaceBvh& bvh);

}  // namespace vantrel
