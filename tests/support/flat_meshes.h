// Meshes in the flat form the volume grid reads, and the bounds of a mesh's
// points, for the tests and benchmarks.
#pragma once

#include <algorithm>
#include <vector>

#include "analysis/grid/volume_grid_records.h"
#include "meshcore/mesh_types.h"

namespace vantrel::test {

inline FlatIndexedMesh toFlat(const IndexedMesh& mesh) {
    FlatIndexedMesh flat;
    flat.vertices = mesh.vertices;
    flat.indices.reserve(mesh.faces.size() * 3);
    for (const Face& f : mesh.faces) {
        flat.indices.insert(flat.indices.end(), f.begin(), f.end());
    }
    return flat;
}

// The points' axis-aligned bounds; there must be at least one point.
inline Bounds3 boundsOf(const std::vector<Vec3>& vertices) {
    Bounds3 b{vertices.front(), vertices.front()};
    for (const Vec3& v : vertices) {
        b.min = {std::min(b.min.x, v.x), std::min(b.min.y, v.y), std::min(b.min.z, v.z)};
        b.max = {std::max(b.max.x, v.x), std::max(b.max.y, v.y), std::max(b.max.z, v.z)};
    }
    return b;
}

inline Bounds3 boundsOf(const FlatIndexedMesh& mesh) {
    return boundsOf(mesh.vertices);
}

}  // namespace vantrel::test
