/*
 * Writes a triangle mesh artifact as a JSON document, with positions either inline or in a
 * separate float32 triangle-soup buffer. publishTriangleMeshArtifact validates the mesh and the
 * metadata and enforces how the artifact type pairs with coordinate spaces. It then renders the
 * document to learn its size. Finally it commits the document plus the optional buffer through
 * commitArtifactFiles.
 */
#include "artifacts/writers/triangle_mesh_writer.h"

#include "artifacts/writers/artifact_file_output.h"
#include "artifacts/writers/artifact_json.h"
#include "artifacts/writers/safe_write.h"
#include "common/json_text.h"

namespace vantrel {

// Only two types are accepted: acceptedMesh must come from post_cleanup_mesh and analysisMesh from
// analysis_mesh, and both must target viewer_mesh. Anything else throws.
void checkTriangleMeshContract(const TriangleMeshArtifactRequest& request) {
    const char* space = nullptr;
    if (request.artifactType == "acceptedMesh") {
        space = "post_cleanup_mesh";
    } else if (request.artifactType == "analysisMesh") {
        space = "analysis_mesh";
    } else {
        throwRuntimeError("unsupported triangle mesh artifact type");
    }
    if (request.sourceCoordinateSpace != space || request.coordinateSpace != "viewer_mesh") {
        throwRuntimeError("triangle mesh artifact coordinate contract is invalid");
    }
}

std::string triangleMeshDocument(const IndexedMesh& mesh,
                                 const TriangleMeshArtifactRequest& request) {
    // Schema 2 marks positions held in a buffer, 1 positions written inline.
    const bool external = !request.positions.path.empty();
    std::ostringstream doc = makeClassicOstringstream();
    const std::string space = jsonEscape(request.sourceCoordinateSpace);
    doc << "{\"schemaVersion\":" << (external ? 2 : 1) << ",\"artifactType\":\""
        << jsonEscape(request.artifactType) << "\",\"payloadKind\":\"triangleMesh\",\"source\":\""
        << space << "\",\"sourceCoordinateSpace\":\"" << space << "\",\"coordinateSpace\":\""
        << jsonEscape(request.coordinateSpace) << '"';
    if (external) {
        doc << ",\"buffers\":{\"positions\":{\"ref\":\"" << jsonEscape(request.positions.ref)
            << "\",\"componentType\":\"float32\",\"count\":" << 9 * mesh.faces.size() << "}}";
    } else {
        doc << ",\"positions\":[";
        writeTriangleSoupJson(doc, mesh);
        doc << ']';
    }
    doc << '}';
    return std::move(doc).str();
}

// Corners are written per face, so shared vertices repeat: nine float32 per face, in face order.
void writeTriangleSoupFile(const OutputLocation& path, const IndexedMesh& mesh) {
    BufferedArtifactFile file;
    file.open(path);
    for (const Face& face : mesh.faces) {
        for (const std::uint64_t corner : face) {
            file.appendVec3Float32(mesh.vertices[corner]);
        }
    }
    file.finish();
}

void writeTriangleMeshFiles(const IndexedMesh& mesh, const TriangleMeshArtifactRequest& request,
                            const OutputLocation& documentPath,
                            const OutputLocation& positionsPath) {
    // The document is rendered again here and must match the one whose size was planned; it is
    // built only from the mesh and the request, which have not changed.
    writeArtifactTextFile(documentPath, triangleMeshDocument(mesh, request));
    if (!request.positions.path.empty()) {
        writeTriangleSoupFile(positionsPath, mesh);
    }
}

void publishTriangleMeshArtifact(const IndexedMesh& mesh,
                                 const TriangleMeshArtifactRequest& request,
                                 ArtifactBudget& budget) {
    validateArtifactMesh(mesh);
    checkBinaryPathRefPair(request.positions, "positions");
    if (request.jsonPath.empty() || request.artifactType.empty() ||
        request.sourceCoordinateSpace.empty() || request.coordinateSpace.empty()) {
        throwRuntimeError("triangle mesh artifact metadata is incomplete");
    }
    checkTriangleMeshContract(request);
    // Refused before anything is sized or written.
    requireDistinctOutputPaths({request.jsonPath, request.positions.path});
    // The text is built first so that the budget knows its size.
    const std::string document = triangleMeshDocument(mesh, request);
    std::vector<ArtifactFilePlan> targets{{request.jsonPath, document.size()}};
    const bool external = !request.positions.path.empty();
    if (external) {
        targets.push_back({request.positions.path, triangleSoupBytes(mesh)});
    }
    commitArtifactFiles(targets, budget, [&](const std::vector<OutputLocation>& temps) {
        // Without a buffer only temps[0] exists, so an empty location is passed;
        // writeTriangleMeshFiles does not use it because the positions path is empty.
        writeTriangleMeshFiles(mesh, request, temps[0], external ? temps[1] : OutputLocation());
    });
}

}  // namespace vantrel
