/*
 * Equality tests over meshes: a byte comparison of the face and vertex arrays, an in-order value
 * comparison of vertex lists, and a face comparison that ignores each triangle's winding by
 * comparing its sorted index triple.
 */
#include "meshcore/mesh_comparison.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "common/same_bytes.h"

namespace vantrel {
namespace {

std::array<std::uint64_t, 3> sortedTriple(const Face& f) {
    std::array<std::uint64_t, 3> t{f[0], f[1], f[2]};
    std::sort(t.begin(), t.end());
    return t;
}

}  // namespace

bool sameMeshBytes(const IndexedMesh& a, const IndexedMesh& b) {
    // Passing the same mesh twice returns true without reading either array; faces are compared
    // before vertices.
    return &a == &b || (sameBytes(a.faces, b.faces) && sameBytes(a.vertices, b.vertices));
}

bool sameVertices(const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
    // The four-iterator std::equal returns false when the lengths differ; comparing doubles with
    // == makes -0.0 match 0.0 and makes a NaN coordinate match nothing.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Vec3& p, const Vec3& q) {
        return p.x == q.x && p.y == q.y && p.z == q.z;
    });
}

bool sameFaceTriples(const std::vector<Face>& facesA, const std::vector<Face>& facesB) {
    if (facesA.size() != facesB.size()) {
        return false;
    }
    for (std::size_t i = 0; i < facesA.size(); ++i) {
        // Faces of the same winding, the common case, need no sorting.
        if (facesA[i] != facesB[i] && sortedTriple(facesA[i]) != sortedTriple(facesB[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace vantrel
