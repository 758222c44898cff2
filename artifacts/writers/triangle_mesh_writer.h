#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "artifacts/artifact_records.h"
#include "artifacts/writers/artifact_budget.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

struct TriangleMeshArtifactRequest {
    std::filesystem::path jsonPath;
    std::string artifactType;
    std::string sourceCoordinateSpace;
    std::string coordinateSpace;
    BinaryPathRef positions;  // both empty: positions inline in the document
};

// Bytes of a triangle soup buffer: nine float32 per face.
inline std::uint64_t triangleSoupBytes(const IndexedMesh& mesh) {
    return 36ull * mesh.faces.size();
}

// Only ("acceptedMesh", "post_cleanup_mesh") and ("analysisMesh",
// "analysis_mesh") in "viewer_mesh" pass.
void checkTriangleMeshContract(const TriangleMeshArtifactRequest& request);

// The document text, and the positions buffer when one is requested.
std::string triangleMeshDocument(const IndexedMesh& mesh,
                                 const TriangleMeshArtifactRequest& request);

// Writes the triangle soup of `mesh` as float32, range-checked.
void writeTriangleSoupFile(const std::filesystem::path& path, const IndexedMesh& mesh);

void publishTriangleMeshArtifact(const IndexedMesh& mesh,
                                 const TriangleMeshArtifactRequest& request,
                                 ArtifactBudget& budget);

}  // namespace vantrel
