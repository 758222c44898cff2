/*
 * Keeps three meshes (the loaded source, an accepted candidate and its metric companion), each
 * tagged with a generation and serial. A load runs a reader into a local mesh and checks it with
 * validateMeshBasics. Only then is it installed as the source, which empties the other two slots
 * under a new generation. A commit installs accepted and metric meshes only while the source
 * identity still equals the one the caller started from, so a candidate built from an older source
 * is dropped. The orientation step works on a 32-bit copy of the faces and writes its output only
 * on success.
 */
#include "meshcore/input/mesh_repair_state.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "common/exception_message.h"
#include "meshcore/fma_clones.h"
#include "meshcore/input/mesh_checks32.h"
#include "meshcore/input/sorted_face_index.h"
#include "meshcore/input/stl_reader.h"
#include "meshcore/step_trace.h"

namespace vantrel {
namespace {

MeshCheckResult checkOk() {
    return MeshCheckResult{true, "", std::nullopt};
}
MeshCheckResult checkFailed(const char* message) {
    return MeshCheckResult{false, message, std::nullopt};
}

}  // namespace

// Only the status returns to defaults; meshes, identities and nextSerial stay as they are.
void resetRepairStatus(MeshRepairState& state) {
    state.status = MeshRepairStatus{};
}

// The new generation must exceed both the source and the accepted generation, because each commit
// raises the accepted one by itself. After a load at generation 1 and two commits, the accepted
// generation is 3, so the next load takes 4. Accepted and metric get serial 0, which marks them
// empty.
void installSourceMesh(MeshRepairState& state, IndexedMesh mesh, const MeshRepairStatus& status) {
    const std::uint64_t g =
        std::max(state.sourceIdentity.generation, state.acceptedIdentity.generation) + 1;
    state.sourceMesh = std::move(mesh);
    state.acceptedMesh = IndexedMesh{};
    state.metricMesh = IndexedMesh{};
    state.sourceIdentity = MeshIdentity{g, state.nextSerial};
    state.nextSerial += 1;
    state.acceptedIdentity = MeshIdentity{g, 0};
    state.metricIdentity = MeshIdentity{g, 0};
    state.status = status;
}

// A mismatch means another load replaced the source since the candidate was made; the meshes stay
// untouched.
bool commitRepairCandidate(MeshRepairState& state, std::uint64_t expectedSourceGeneration,
                           std::uint64_t expectedSourceSerial, IndexedMesh acceptedMesh,
                           IndexedMesh metricMesh, const MeshRepairStatus& status) {
    if (state.sourceIdentity != MeshIdentity{expectedSourceGeneration, expectedSourceSerial}) {
        resetRepairStatus(state);
        return false;
    }
    // Both slots share the new generation but take consecutive serials from the shared counter:
    // nextSerial 5 gives 5 and 6 and leaves 7.
    const std::uint64_t a = state.acceptedIdentity.generation + 1;
    state.acceptedMesh = std::move(acceptedMesh);
    state.metricMesh = std::move(metricMesh);
    state.acceptedIdentity = MeshIdentity{a, state.nextSerial};
    state.metricIdentity = MeshIdentity{a, state.nextSerial + 1};
    state.nextSerial += 2;
    state.status = status;
    // Any identity the caller put in the status is replaced by the one just assigned.
    state.status.accepted = state.acceptedIdentity;
    return true;
}

namespace {

// Validates and installs what `read` fills in; every exception becomes the result.
template <typename Read>
MeshLoadResult loadSourceWith(MeshRepairState& state, Read read) {
    // Reset first so a rejected load ends with a default status. The meshes and identities stay as
    // they were, since only installSourceMesh writes them.
    resetRepairStatus(state);
    try {
        IndexedMesh mesh;
        const AnalysisResult result = read(mesh);
        if (!result.ok) {
            return MeshLoadResult{kMeshLoadRejected, result.message};
        }
        const MeshCheckResult valid = validateMeshBasics(mesh);
        if (!valid.ok) {
            return MeshLoadResult{kMeshLoadRejected, valid.message};
        }
        installSourceMesh(state, std::move(mesh), MeshRepairStatus{});
        return MeshLoadResult{kMeshLoadOk, ""};
    } catch (const std::bad_alloc&) {
        // The library's text for it reads like a fault of the source; a valid part too large
        // for the memory at hand must say so.
        resetRepairStatus(state);
        return MeshLoadResult{kMeshLoadException, "mesh load exception: out of memory"};
    } catch (...) {
        resetRepairStatus(state);
        return MeshLoadResult{kMeshLoadException, currentExceptionMessage("mesh load exception")};
    }
}

}  // namespace

MeshLoadResult loadSourceMesh(MeshRepairState& state, const std::filesystem::path& path,
                              double weldEpsilon) {
    return loadSourceWith(state, [&](IndexedMesh& mesh) {
        return readStlMesh(path, mesh.vertices, mesh.faces, weldEpsilon);
    });
}

MeshLoadResult loadSourceMeshBytes(MeshRepairState& state, std::span<const unsigned char> bytes,
                                   double weldEpsilon) {
    return loadSourceWith(state, [&](IndexedMesh& mesh) {
        return readStlMeshBytes(bytes, mesh.vertices, mesh.faces, weldEpsilon);
    });
}

MeshCheckResult validateMeshBasics(const IndexedMesh& mesh) {
    // Emptiness and size are checked before the per-vertex and per-face scans, so an oversized
    // mesh is rejected without walking it.
    if (mesh.vertices.empty() || mesh.faces.empty()) {
        return checkFailed("empty mesh");
    }
    if (mesh.vertices.size() > kMaxMeshVertices || mesh.faces.size() > kMaxMeshFaces) {
        return checkFailed("mesh size limit exceeded");
    }
    for (const Vec3& v : mesh.vertices) {
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) {
            return checkFailed("non-finite mesh point");
        }
    }
    const std::uint64_t n = mesh.vertices.size();
    for (const Face& f : mesh.faces) {
        // Indices are compared in 64 bits against the vertex count; one index at or past it fails
        // the whole mesh.
        if (f[0] >= n || f[1] >= n || f[2] >= n) {
            return checkFailed("mesh face index out of range");
        }
    }
    return checkOk();
}

MeshCheckResult validateMeshFaces(const IndexedMesh& mesh) {
    MeshCheckResult basics = validateMeshBasics(mesh);
    if (!basics.ok) {
        return basics;
    }
    // An earlier face repeats this one exactly when it is already in the set:
    // every earlier face passed all checks and went in.
    SortedFaceIndex seen(mesh.faces, mesh.faces.size());
    // The repeated-index test runs before insert, so a face like {4,4,7} never enters the set. The
    // index cast fits because faces are capped at 1,000,000. {0,1,2} followed by {2,0,1} sort to
    // the same key, so the second is a duplicate.
    for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
        const Face& f = mesh.faces[i];
        if (f[0] == f[1] || f[1] == f[2] || f[0] == f[2]) {
            return checkFailed("mesh face has duplicate index");
        }
        if (seen.insert(static_cast<std::uint32_t>(i)) != SortedFaceIndex::kNone) {
            return checkFailed("duplicate mesh face");
        }
        if (!isNonDegenerateFace(mesh.vertices[f[0]], mesh.vertices[f[1]], mesh.vertices[f[2]])) {
            return checkFailed("degenerate mesh face");
        }
    }
    return checkOk();
}

// s is the squared length of the edge cross product, four times the squared area. For a=(0,0,0),
// b=(1,0,0), c=(0,1,0) it is 1 and passes; with c=(2,0,0) it is 0 and fails. The upper bound
// rejects infinity, and NaN fails both tests.
VANTREL_FMA_CLONES bool isNonDegenerateFace(const Vec3& a, const Vec3& b, const Vec3& c) {
    const Vec3 d1{b.x - a.x, b.y - a.y, b.z - a.z};
    const Vec3 d2{c.x - a.x, c.y - a.y, c.z - a.z};
    const double cx = std::fma(d1.y, d2.z, -(d1.z * d2.y));
    const double cy = std::fma(d1.z, d2.x, -(d1.x * d2.z));
    const double cz = std::fma(d1.x, d2.y, -(d1.y * d2.x));
    const double s = std::fma(cz, cz, std::fma(cx, cx, cy * cy));
    return s > 0.0 && s <= std::numeric_limits<double>::max();
}

MeshCheckResult orientMeshTopology(const IndexedMesh& mesh, IndexedMesh& oriented) {
    {
        // The timer lives only in this block, so it covers validation and not orientation.
        const StepTimer step("validate");
        MeshCheckResult faces = validateMeshFaces(mesh);
        if (!faces.ok) {
            return faces;
        }
    }
    return orientValidMeshTopology(mesh, oriented);
}

MeshCheckResult orientValidMeshTopology(const IndexedMesh& mesh, IndexedMesh& oriented) {
    // Indices must fit the 32-bit corners of Triangle32; a failure here leaves `oriented`
    // unwritten.
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 32;
    if (mesh.vertices.size() >= kLimit) {
        return checkFailed("mesh orientation topology rejected");
    }
    // The 32-bit form needs only its own triangles: orientation reads the
    // vertices and never changes them.
    noteMeshCopy(mesh.faces.size() * sizeof(Triangle32));
    std::vector<Triangle32> triangles;
    triangles.reserve(mesh.faces.size());
    for (const Face& f : mesh.faces) {
        if (f[0] >= kLimit || f[1] >= kLimit || f[2] >= kLimit) {
            return checkFailed("mesh orientation topology rejected");
        }
        triangles.push_back({static_cast<std::uint32_t>(f[0]), static_cast<std::uint32_t>(f[1]),
                             static_cast<std::uint32_t>(f[2])});
    }
    {
        const StepTimer step("orient");
        // A winding conflict or a non-manifold edge rejects; only the local triangles may have
        // been rewound.
        const OrientationCheck check = orientAndCheckEdgeManifold(mesh.vertices, triangles);
        if (!check.consistent || !check.edgeManifold) {
            return checkFailed("mesh orientation topology rejected");
        }
    }
    noteMeshCopy(mesh.vertices.size() * sizeof(Vec3) + mesh.faces.size() * sizeof(Face));
    // Vertices are copied unchanged, and faces are widened back from the reoriented triangles in
    // the same order.
    oriented.vertices = mesh.vertices;
    oriented.faces.clear();
    oriented.faces.reserve(triangles.size());
    for (const Triangle32& t : triangles) {
        oriented.faces.push_back({t[0], t[1], t[2]});
    }
    return checkOk();
}

}  // namespace vantrel
