#pragma once

#include "analysis/faces/face_bvh.h"

namespace vantrel {

// Fills bvh.hitOrder where the surface-area build split ranges by the faces'
// directions (bvh.alongNodes), from the hierarchy it builds over the same
// boxes (bvh.boxMin / bvh.boxMax) without those splits; clears it elsewhere.
void buildFaceBvhHitOrder(FaceBvh& bvh);

}  // namespace vantrel
