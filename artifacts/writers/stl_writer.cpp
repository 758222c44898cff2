/*
 * Produces binary STL copies of a mesh through the artifact commit path. publishStlArtifact
 * validates the mesh and checks that the face count fits the 32-bit STL count. It also checks that
 * every corner and normal survives float32 conversion. It then hands commitArtifactFiles the byte
 * size from binaryStlBytes and a callback that writes into the temporary location.
 * publishStlDuplicate does not regenerate anything: it copies an already published file, planning
 * with that file's size on disk. In both functions every check throws before commitArtifactFiles
 * is called.
 */
#include "artifacts/writers/stl_writer.h"

#include <cstdint>

#include "artifacts/writers/artifact_file_output.h"
#include "artifacts/writers/safe_write.h"
#include "meshcore/vec3_math.h"

namespace vantrel {
namespace {

// The result is the raw cross product of the two edges from a, so its length is twice the
// triangle's area and can exceed float32 range even when the corners do not.
Vec3 stlNormal(const Vec3& a, const Vec3& b, const Vec3& c) {
    return fmaCross(vecSub(b, a), vecSub(c, a));
}

bool faceFitsFloat32(const IndexedMesh& mesh, const Face& face) {
    const Vec3& a = mesh.vertices[face[0]];
    const Vec3& b = mesh.vertices[face[1]];
    const Vec3& c = mesh.vertices[face[2]];
    const Vec3 n = stlNormal(a, b, c);
    // All four vectors are tested because each of them is written to the file as float32.
    for (const Vec3* p : {&a, &b, &c, &n}) {
        if (!fitsFloat32(p->x) || !fitsFloat32(p->y) || !fitsFloat32(p->z)) {
            return false;
        }
    }
    return true;
}

// The layout must stay in step with binaryStlBytes, which gave the budget its size: 80 + 4 header
// bytes, then 12 float32 and 2 attribute bytes per face, 50 bytes in all.
void writeStlFile(const OutputLocation& path, const IndexedMesh& mesh) {
    BufferedArtifactFile file;
    file.open(path);
    const char header[80] = {};
    file.append(header, sizeof header);
    // The narrowing cannot lose faces because publishStlArtifact refused counts above UINT32_MAX.
    file.appendUint32(static_cast<std::uint32_t>(mesh.faces.size()));
    const char attribute[2] = {};
    for (const Face& face : mesh.faces) {
        const Vec3& a = mesh.vertices[face[0]];
        const Vec3& b = mesh.vertices[face[1]];
        const Vec3& c = mesh.vertices[face[2]];
        file.appendVec3Float32(stlNormal(a, b, c));
        file.appendVec3Float32(a);
        file.appendVec3Float32(b);
        file.appendVec3Float32(c);
        file.append(attribute, sizeof attribute);
    }
    file.finish();
}

}  // namespace

void publishStlArtifact(const IndexedMesh& mesh, const StlArtifactRequest& request,
                        ArtifactBudget& budget) {
    validateArtifactMesh(mesh);
    if (request.path.empty() || mesh.faces.size() > UINT32_MAX) {
        throwRuntimeError("STL artifact path or triangle count is invalid");
    }
    // Every face is checked up front, so a bad value throws before commitArtifactFiles is reached.
    for (const Face& face : mesh.faces) {
        if (!faceFitsFloat32(mesh, face)) {
            throwRuntimeError("artifact float32 value is non-finite or overflows");
        }
    }
    commitArtifactFiles(
        {{request.path, binaryStlBytes(mesh)}}, budget,
        [&](const std::vector<OutputLocation>& temps) { writeStlFile(temps[0], mesh); });
}

void publishStlDuplicate(const OutputLocation& published, const StlArtifactRequest& request,
                         ArtifactBudget& budget) {
    std::uint64_t bytes = 0;
    // The planned size is the source's size on disk, since the copy is byte for byte.
    if (request.path.empty() || !regularFileSize(published, bytes)) {
        throwRuntimeError("STL artifact path or source copy is invalid");
    }
    commitArtifactFiles(
        {{request.path, bytes}}, budget,
        [&](const std::vector<OutputLocation>& temps) { copyArtifactFile(published, temps[0]); });
}

}  // namespace vantrel
