#pragma once

#include "analysis/faces/face_bvh.h"

namespace vantrel {

// Fills `wide` from the packed surface-area tree (see FaceBvhWideNode); leaves
// it empty when the root is a leaf or the tree is too large for the lanes'
// node ids, and the walks then take the packed tree.
void buildFaceBvhWide(FaceBvh& bvh);

}  // namespace vantrel
