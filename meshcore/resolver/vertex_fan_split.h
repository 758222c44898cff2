#pragma once

#include <cstdint>

#include "meshcore/mesh_types.h"

namespace vantrel {

// Gives every fan of triangles after the first at a pinched vertex (fans that
// meet there without sharing an edge) its own copy of the vertex, appended
// after the existing vertices. Returns the number of vertices added; 0 leaves
// the mesh unchanged.
std::uint64_t splitVertexFans(IndexedMesh32& mesh);

}  // namespace vantrel
