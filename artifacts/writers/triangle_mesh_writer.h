#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "artifacts/artifact_records.h"
#include "artifacts/writers/artifact_budget.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

struct TriangleMeshArtifactRequest {
    OutputLocation jsonPath;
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
void writeTriangleSoupFile(const OutputLocation& path, const IndexedMesh& mesh);

// Writes the document at documentPath and, when the request names a positions buffer, the
// triangle soup at positionsPath; the write step of the triangle-mesh and face-index commits.
void writeTriangleMeshFiles(const IndexedMesh& mesh, const TriangleMeshArtifactRequest& request,
                            const OutputLocation& documentPath,
                            const OutputLocation& positionsPath);

void publishTriangleMeshArtifact(const IndexedMesh& mesh,
                                 const TriangleMeshArtifactRequest& request,
                                 ArtifactBudget& budget);

}  // namespace vantrel
