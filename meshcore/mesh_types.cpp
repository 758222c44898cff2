/*
 * Result factory, conversions between the 64-bit and 32-bit index forms of a mesh, and an FNV-1a
 * digest of a mesh. Narrowing checks each index against the 32-bit maximum as it copies; widening
 * moves the vertex array across and rebuilds only the triangles.
 */
#include "meshcore/mesh_types.h"

#include <bit>
#include <limits>
#include <utility>

#include "meshcore/step_trace.h"

namespace vantrel {

AnalysisResult makeResult(bool ok, std::string text) {
    return AnalysisResult{ok, std::move(text)};
}

bool toIndexedMesh32(const IndexedMesh& mesh, IndexedMesh32& out) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    // The vertex count is checked before anything is appended, but a face index that is too large
    // is found only partway through the copy, so on false `out` may already hold every vertex and
    // some triangles.
    if (mesh.vertices.size() > kMax) {
        return false;
    }
    noteMeshCopy(mesh.vertices.size() * sizeof(Vec3) + mesh.faces.size() * sizeof(Triangle32));
    out.vertices.insert(out.vertices.end(), mesh.vertices.begin(), mesh.vertices.end());
    out.triangles.reserve(out.triangles.size() + mesh.faces.size());
    for (const Face& f : mesh.faces) {
        if (f[0] > kMax || f[1] > kMax || f[2] > kMax) {
            return false;
        }
        out.triangles.push_back({static_cast<std::uint32_t>(f[0]), static_cast<std::uint32_t>(f[1]),
                                 static_cast<std::uint32_t>(f[2])});
    }
    return true;
}

IndexedMesh fromIndexedMesh32(IndexedMesh32&& mesh) {
    noteMeshCopy(mesh.triangles.size() * sizeof(Face));
    IndexedMesh out;
    out.vertices = std::move(mesh.vertices);
    out.faces.reserve(mesh.triangles.size());
    for (const Triangle32& t : mesh.triangles) {
        out.faces.push_back({t[0], t[1], t[2]});
    }
    // Resets the moved-from source to an empty mesh, as the header promises.
    mesh = IndexedMesh32{};
    return out;
}

std::uint64_t meshDigest(const std::vector<Vec3>& vertices, const std::vector<Face>& faces) {
    std::uint64_t h = kFnvStart;
    // Each count is mixed in ahead of its elements, so the same words split differently between
    // vertices and faces hash differently. Coordinates enter by bit pattern, so 0.0 and -0.0 give
    // different digests.
    h = fnvMixWordBytes(h, vertices.size());
    for (const Vec3& v : vertices) {
        h = fnvMixWordBytes(h, std::bit_cast<std::uint64_t>(v.x));
        h = fnvMixWordBytes(h, std::bit_cast<std::uint64_t>(v.y));
        h = fnvMixWordBytes(h, std::bit_cast<std::uint64_t>(v.z));
    }
    h = fnvMixWordBytes(h, faces.size());
    for (const Face& f : faces) {
        h = fnvMixWordBytes(h, f[0]);
        h = fnvMixWordBytes(h, f[1]);
        h = fnvMixWordBytes(h, f[2]);
    }
    return h;
}

}  // namespace vantrel
