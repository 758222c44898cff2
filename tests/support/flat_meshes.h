// Meshes in the flat form the volume grid reads, for its tests and benchmarks.
#pragma once

#include <algorithm>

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

inline Bounds3 boundsOf(const FlatIndexedMesh& mesh) {
    Bounds3 b{mesh.vertices.front(), mesh.vertices.front()};
    for (const Vec3& v : mesh.vertices) {
        b.min = {std::min(b.min.x, v.x), std::min(b.min.y, v.y), std::min(b.min.z, v.z)};
        b.max = {std::max(b.max.x, v.x), std::max(b.max.y, v.y), std::max(b.max.z, v.z)};
    }
    return b;
}

}  // namespace vantrel::test
