#pragma once

#include "meshcore/mesh_types.h"

namespace vantrel {

// Removes edge-connected fragments of fewer than 10 triangles, unless that
// would remove all or none of the components. Vertices are kept as they are.
void dropSmallFragments(IndexedMesh32& mesh);

// Gives every fan of corners that is joined only through non-manifold or open
// edges its own vertex, so non-manifold edges and pinched vertices fall apart.
// Unused vertices disappear; vertices are renumbered in order of first use.
void splitNonManifoldVertices(IndexedMesh32& mesh);

// Removes components whose absolute volume is negligible next to the largest,
// unless that would remove all or none of them. Vertices are kept as they are.
void dropFlatLumps(IndexedMesh32& mesh);

}  // namespace vantrel
