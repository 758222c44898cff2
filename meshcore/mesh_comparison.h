#pragma once

#include <vector>

#include "meshcore/mesh_types.h"

namespace vantrel {

// The same vertices and faces byte for byte, in the same order.
bool sameMeshBytes(const IndexedMesh& a, const IndexedMesh& b);

// Equal vertex lists, compared by value in order.
bool sameVertices(const std::vector<Vec3>& a, const std::vector<Vec3>& b);

// Whether two face lists hold the same vertex triples in the same order, each triple in any
// winding: the test for two meshes that differ at most in their faces' orientation.
bool sameFaceTriples(const std::vector<Face>& facesA, const std::vector<Face>& facesB);

}  // namespace vantrel
