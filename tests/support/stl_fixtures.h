#pragma once

// The earlier names of the shared generated boxes, for the face tests written
// against them; new tests use test_meshes.h directly.
#include "tests/support/stl_files.h"
#include "tests/support/test_meshes.h"

namespace vantrel::test {

inline IndexedMesh makeBox(const Vec3& min, const Vec3& max) {
    return testmesh::box(min, max);
}
inline IndexedMesh makeInwardBox(const Vec3& min, const Vec3& max) {
    return testmesh::inwardBox(min, max);
}
inline void appendMesh(IndexedMesh& mesh, const IndexedMesh& other) {
    testmesh::append(mesh, other);
}

}  // namespace vantrel::test
