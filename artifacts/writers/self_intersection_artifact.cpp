/*
 * Publishes self-intersecting face pairs as a face-set JSON document with a compact vertex list.
 * collectPairVertices walks the pairs and gives each distinct mesh vertex a local index in order
 * of first appearance, recording float32 coordinates and display bounds. faceSetDocument writes
 * the counts, a display summary, the vertices inline or as a buffer descriptor, and each pair's
 * faces as local index triples looked up in the same map. The public function checks the mesh, the
 * request and the report's consistency first, then commits the document and the optional float32
 * vertex buffer together.
 */
#include "artifacts/writers/self_intersection_artifact.h"

#include <cstdint>
#include <ostream>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "artifacts/writers/artifact_file_output.h"
#include "artifacts/writers/artifact_json.h"
#include "artifacts/writers/display_summary.h"
#include "artifacts/writers/safe_write.h"
#include "common/json_text.h"

namespace vantrel {
namespace {

using LocalVertexIndex = std::unordered_map<std::uint64_t, std::uint32_t>;

// The distinct vertices of the reported faces in order of first appearance.
struct FaceSetVertices {
    // Mesh vertex index to local index; the local index equals the vertex's position in order.
    LocalVertexIndex local;
    std::vector<std::uint64_t> order;
    std::vector<float> values;  // x, y, z per distinct vertex
    DisplayBounds bounds;
};

struct FaceTripleContext {
    const IndexedMesh& mesh;
    std::ostream& stream;
    const LocalVertexIndex& local;
};

// at() finds every corner because collectPairVertices has already collected each face that a pair
// names.
void writeFaceVertexTriple(const FaceTripleContext& context, std::uint32_t face) {
    const Face& corners = context.mesh.faces[face];
    context.stream << '[' << context.local.at(corners[0]) << ',' << context.local.at(corners[1])
                   << ',' << context.local.at(corners[2]) << ']';
}

// A report that contradicts itself would publish counts the viewer cannot trust.
bool reportIsConsistent(const SelfIntersectionReport& report) {
    // The exported pairs can never outnumber the reported total.
    if (report.pairs.size() > report.totalPairCount) {
        return false;
    }
    // An exact total demands that every pair was exported, none was ambiguous and the scan ran to
    // the end; e.g. exact with total 5 and 3 pairs fails, while inexact with 3 of 5 passes.
    return !report.totalPairCountExact ||
           (report.pairs.size() == report.totalPairCount &&
            report.ambiguousPairCountLowerBound == 0 && !report.scanTruncated);
}

void collectFace(const IndexedMesh& mesh, std::uint32_t face, FaceSetVertices& out) {
    for (const std::uint64_t v : mesh.faces[face]) {
        // A new vertex takes the current count as its local index; e.g. faces (4,8,2) then (8,5,4)
        // give 4→0, 8→1, 2→2, 5→3.
        const auto [it, added] =
            out.local.try_emplace(v, static_cast<std::uint32_t>(out.order.size()));
        if (!added) {
            continue;
        }
        out.order.push_back(v);
        const Vec3& p = mesh.vertices[v];
        extendDisplayBounds(out.bounds, p);
        // Coordinates are converted here, so a float32 failure happens before any document or file
        // exists.
        out.values.push_back(checkedFloat32(p.x));
        out.values.push_back(checkedFloat32(p.y));
        out.values.push_back(checkedFloat32(p.z));
    }
}

FaceSetVertices collectPairVertices(const IndexedMesh& mesh, const SelfIntersectionReport& report) {
    FaceSetVertices out;
    const std::uint64_t faceCount = mesh.faces.size();
    for (const SelfIntersectionPair& pair : report.pairs) {
        // Face ids are checked before collectFace indexes the mesh with them.
        if (pair.faceAId >= faceCount || pair.faceBId >= faceCount) {
            throwRuntimeError("self-intersection pair references an invalid face");
        }
        collectFace(mesh, pair.faceAId, out);
        collectFace(mesh, pair.faceBId, out);
    }
    // The bounds count one point per distinct vertex, not per face corner.
    out.bounds.pointCount = out.order.size();
    return out;
}

std::string faceSetDocument(const IndexedMesh& mesh, const SelfIntersectionReport& report,
                            const SelfIntersectionArtifactRequest& request,
                            const FaceSetVertices& vertices) {
    const bool external = !request.vertices.path.empty();
    const auto flag = [](bool value) { return value ? "true" : "false"; };
    std::ostringstream doc = makeClassicOstringstream();
    // An external vertex buffer gives schema 3, inline vertices 2; the lower-bound and truncated
    // fields repeat totalPairCount and scanTruncated.
    doc << "{\"schemaVersion\":" << (external ? 3 : 2)
        << ",\"artifactType\":\"selfIntersectionFace\",\"payloadKind\":\"faceSet\",\"type\":"
           "\"selfIntersectionFaces\",\"source\":\"post_cleanup_mesh\","
           "\"sourceCoordinateSpace\":\"post_cleanup_mesh\",\"coordinateSpace\":\"viewer_mesh\","
           "\"meshRef\":\""
        << jsonEscape(request.meshRef) << "\",\"totalPairCount\":" << report.totalPairCount
        << ",\"totalPairCountExact\":" << flag(report.totalPairCountExact)
        << ",\"totalPairCountLowerBound\":" << report.totalPairCount
        << ",\"ambiguousPairCountLowerBound\":" << report.ambiguousPairCountLowerBound
        << ",\"collectionLimit\":" << report.collectionLimit
        << ",\"exportedPairCount\":" << report.pairs.size()
        << ",\"scanTruncated\":" << flag(report.scanTruncated)
        << ",\"truncated\":" << flag(report.scanTruncated)
        << ",\"vertexCount\":" << vertices.order.size();
    // The count argument is 0 when no pairs were exported and 1 otherwise.
    writeDisplaySummary(doc, vertices.bounds, "selfIntersectionFace:0",
                        "selfIntersectionFace:vertices", report.pairs.empty() ? 0 : 1, false, true);
    if (external) {
        bool first = true;
        doc << ",\"buffers\":{";
        // The buffer count is the number of floats, three per distinct vertex.
        writeBufferDescriptor(doc, "vertices", request.vertices, "float32", vertices.values.size(),
                              first);
        doc << '}';
    } else {
        doc << ",\"vertices\":[";
        for (std::size_t k = 0; k < vertices.order.size(); ++k) {
            const Vec3& p = mesh.vertices[vertices.order[k]];
            // Inline vertices are written straight from the mesh's coordinates in local order, not
            // from the float32 copies.
            doc << (k == 0 ? "" : ",") << '[' << p.x << ',' << p.y << ',' << p.z << ']';
        }
        doc << ']';
    }
    doc << ",\"pairs\":[";
    const FaceTripleContext context{mesh, doc, vertices.local};
    for (std::size_t k = 0; k < report.pairs.size(); ++k) {
        const SelfIntersectionPair& pair = report.pairs[k];
        doc << (k == 0 ? "" : ",") << "{\"faceAId\":" << pair.faceAId
            << ",\"faceBId\":" << pair.faceBId << ",\"faceA\":";
        writeFaceVertexTriple(context, pair.faceAId);
        doc << ",\"faceB\":";
        writeFaceVertexTriple(context, pair.faceBId);
        doc << '}';
    }
    doc << "]}";
    return std::move(doc).str();
}

}  // namespace

void publishSelfIntersectionFaceArtifact(const IndexedMesh& displayMesh,
                                         const SelfIntersectionReport& report,
                                         const SelfIntersectionArtifactRequest& request,
                                         ArtifactBudget& budget) {
    validateArtifactMesh(displayMesh);
    checkBinaryPathRefPair(request.vertices, "self-intersection vertices");
    // Unlike the face-index artifact, a meshRef is always required here.
    if (request.jsonPath.empty() || request.meshRef.empty() || !reportIsConsistent(report)) {
        throwRuntimeError("self-intersection artifact input is inconsistent");
    }
    const FaceSetVertices vertices = collectPairVertices(displayMesh, report);
    const std::string document = faceSetDocument(displayMesh, report, request, vertices);
    // The document comes first; the vertex buffer takes 4 bytes per float.
    std::vector<ArtifactFilePlan> targets{{request.jsonPath, document.size()}};
    const bool external = !request.vertices.path.empty();
    if (external) {
        targets.push_back({request.vertices.path, 4ull * vertices.values.size()});
    }
    commitArtifactFiles(targets, budget, [&](const std::vector<OutputLocation>& temps) {
        writeArtifactTextFile(temps[0], document);
        // temps[1] exists only when the vertex buffer was pushed as a second target.
        if (external) {
            writeFloat32File(temps[1], vertices.values);
        }
    });
}

}  // namespace vantrel
