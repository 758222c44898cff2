#pragma once

#include "meshcore/mesh_types.h"

namespace vantrel {

// Merges vertices that share a cell of the fixed 1e-5 grid (each cell keeps the
// position of its first vertex; new indices follow first appearance) and drops
// triangles that collapse. With `removeDuplicates` it also drops every triangle
// whose sorted index triple was seen before, so a triangle and its reverse
// count as one. The input is not changed.
IndexedMesh32 weldMeshVertices(const IndexedMesh32& mesh, bool removeDuplicates);

// The same weld into `out` when it changes the mesh; false, with `out`
// untouched, when it would merge no vertex and drop no triangle.
bool weldMeshVerticesIfChanged(const IndexedMesh32& mesh, bool removeDuplicates,
                               IndexedMesh32& out);

// Pushes coincident but distinct vertices (same weld cell) apart against their
// accumulated normals, further for each later member of a group, with growing
// steps until a re-weld leaves no open and no non-manifold edge. On false every
// vertex is back where it was.
bool spreadPinchedVertices(IndexedMesh32& mesh);

}  // namespace vantrel
