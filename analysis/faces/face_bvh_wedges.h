#pragma once

#include "analysis/faces/face_bvh.h"

namespace vantrel {

// Fills wedgeRoot and wedgePairs for the surface-area hierarchy in bvh.nodes
// and bvh.faceOrder: planes across every node that lies flat on an axis plane
// and whose faces they bound much closer than its box does; other nodes get
// none.
void buildFaceBvhWedges(FaceBvh& bvh);

}  // namespace vantrel
