// Feeds arbitrary bytes to the STL reader and checks what a successful read
// promises; the 32-bit mesh routines then run on whatever mesh came out.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "meshcore/input/mesh_checks32.h"
#include "meshcore/input/mesh_repair_state.h"
#include "meshcore/input/stl_reader.h"

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void checkRead(std::span<const unsigned char> bytes, double epsilon) {
    using namespace vantrel;
    std::vector<Vec3> vertices;
    std::vector<Face> faces;
    const AnalysisResult r = readStlMeshBytes(bytes, vertices, faces, epsilon);
    if (!r.ok) {
        require(!r.message.empty() && vertices.empty() && faces.empty());
        return;
    }
    require(r.message.empty() && !faces.empty() && faces.size() <= kStlMaxTriangles);
    for (const Vec3& v : vertices) {
        require(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
    }
    for (const Face& f : faces) {
        require(f[0] < vertices.size() && f[1] < vertices.size() && f[2] < vertices.size());
        require(f[0] != f[1] && f[1] != f[2] && f[0] != f[2]);
    }

    IndexedMesh mesh{std::move(vertices), std::move(faces)};
    if (!validateMeshBasics(mesh).ok) {
        return;
    }
    IndexedMesh oriented;
    const MeshCheckResult orient = orientMeshTopology(mesh, oriented);
    require(orient.ok == !oriented.faces.empty());
    IndexedMesh32 narrow;
    require(toIndexedMesh32(mesh, narrow));
    weldCoincidentOpenEdges(narrow.vertices, narrow.triangles);
    for (const Triangle32& t : narrow.triangles) {
        require(t[0] < narrow.vertices.size() && t[1] < narrow.vertices.size() &&
                t[2] < narrow.vertices.size());
    }
    orientTrianglesConsistently(narrow.vertices, narrow.triangles);
    isEdgeManifold(narrow.triangles);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const unsigned char> bytes(data, size);
    checkRead(bytes, vantrel::kWeldTolerance);
    // A second epsilon, chosen by the input length, reaches the edges of the
    // weld grid: cells near the 64-bit limits, the 1e-6 fallback, huge cells.
    constexpr double kOther[] = {0.0, 1.0, 1e-300, 1e300, 5e-324, 1e-12, 1e-3, 7.25};
    checkRead(bytes, kOther[size % (sizeof kOther / sizeof kOther[0])]);
    return 0;
}
