#include "meshcore/resolver_fragments.h"

namespace vantrel {

void dropSmallFragments(IndexedMesh32& /*mesh*/) {}

void splitNonManifoldVertices(IndexedMesh32& /*mesh*/) {}

void dropFlatLumps(IndexedMesh32& /*mesh*/) {}

}  // namespace vantrel
