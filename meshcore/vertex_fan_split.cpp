/*
 * Reports no vertices added and leaves the mesh as given.
 */
#include "meshcore/vertex_fan_split.h"

namespace vantrel {

std::uint64_t splitVertexFans(IndexedMesh32&) { return 0; }

}  // namespace vantrel
