#pragma once

#include "analysis/faces/face_bvh.h"

namespace vantrel {

// Gives the surface-area hierarchy's nodes a plane slab where it bounds their
// faces much more tightly than their box: faces that fan around a shared edge
// have boxes that all reach the edge, and only the planes tell them apart.
// Where many faces sit in nodes whose faces all share one corner, also gives
// those nodes a fan (FaceBvhNodeFan). Needs the nodes and faceOrder of the
// surface-area build.
void buildFaceBvhSlabs(FaceBvh& bvh);

}  // namespace vantrel
