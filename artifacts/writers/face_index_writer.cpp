/*
 * Publishes one unsigned integer per display face as a JSON artifact, with an optional rewritten
 * reference mesh document, its positions and an external face-value buffer. The public function
 * validates the ordinal map and the request, puts the metric-order values into display order, and
 * renders every text before any file is touched. It then gives the files to commitArtifactFiles,
 * which writes them to temporaries and renames them together. The document is always the first
 * target, and the write step takes the temporaries in the same order the targets were pushed.
 */
#include "artifacts/writers/face_index_writer.h"

#include "artifacts/writers/artifact_file_output.h"
#include "artifacts/writers/artifact_json.h"
#include "artifacts/writers/safe_write.h"
#include "artifacts/writers/triangle_mesh_writer.h"
#include "common/json_text.h"

namespace vantrel {
namespace {

// Each supported artifact type fixes the source space a request must declare and the mesh type
// written into the reference mesh document.
struct FaceIndexType {
    const char* artifactType;
    const char* sourceSpace;
    const char* referenceMeshType;
};

constexpr FaceIndexType kFaceIndexTypes[] = {
    {"topologyComponentIndex", "analysis_mesh", "analysisMesh"},
    {"volumeIndex", "analysis_mesh", "analysisMesh"},
    {"shellComponentIndex", "post_cleanup_mesh", "acceptedMesh"},
};

// Linear search over the fixed table; the returned pointer refers to static storage, and null for
// an unknown type becomes an error in the caller.
const FaceIndexType* findFaceIndexType(const std::string& artifactType) {
    for (const FaceIndexType& type : kFaceIndexTypes) {
        if (artifactType == type.artifactType) {
            return &type;
        }
    }
    return nullptr;
}

std::string faceIndexDocument(const IndexedMesh& displayMesh, const FaceIndexType& type,
                              const FaceIndexArtifactRequest& request,
                              std::span<const std::uint32_t> displayValues) {
    // An external value buffer gives schema 4, else a reference mesh gives 3, else 2; e.g. a
    // reference path with inline values yields 3, a meshRef, no positions and an inline faceValues
    // array.
    const bool hasReference = !request.referenceMeshJsonPath.empty();
    const bool external = !request.faceValues.path.empty();
    std::ostringstream doc = makeClassicOstringstream();
    doc << "{\"schemaVersion\":"
        << (external       ? 4
            : hasReference ? 3
                           : 2)
        << ",\"artifactType\":\"" << jsonEscape(request.artifactType)
        << "\",\"payloadKind\":\"meshFaceScalars\",\"source\":\"" << type.sourceSpace
        << "\",\"sourceCoordinateSpace\":\"" << type.sourceSpace
        << "\",\"coordinateSpace\":\"viewer_mesh\"";
    if (hasReference) {
        doc << ",\"meshRef\":\"" << jsonEscape(request.meshRef) << '"';
    }
    if (external) {
        doc << ",\"buffers\":{\"faceValues\":{\"ref\":\"" << jsonEscape(request.faceValues.ref)
            << "\",\"componentType\":\"uint32\",\"count\":" << displayValues.size() << "}}";
    }
    // Without a reference mesh the display triangles are embedded so the document stands alone;
    // with one, meshRef points to that mesh instead.
    if (!hasReference) {
        doc << ",\"positions\":[";
        writeTriangleSoupJson(doc, displayMesh);
        doc << ']';
    }
    if (!external) {
        doc << ",\"faceValues\":[";
        // Values are comma-joined in display order; an empty span yields "[]".
        for (std::size_t i = 0; i < displayValues.size(); ++i) {
            doc << (i == 0 ? "" : ",") << displayValues[i];
        }
        doc << ']';
    }
    doc << '}';
    return std::move(doc).str();
}

}  // namespace

void publishFaceIndexArtifact(const IndexedMesh& displayMesh, const IndexedMesh& metricMesh,
                              const MeshIdentity& displayIdentity,
                              const MeshIdentity& metricIdentity, const FaceOrdinalMap& map,
                              std::span<const std::uint32_t> values,
                              const FaceIndexArtifactRequest& request, ArtifactBudget& budget) {
    // Validation runs first: it ties display, metric and map sizes together and proves the map is
    // a permutation, so the gather below stays in range.
    validateFaceOrdinalMap(displayMesh, metricMesh, displayIdentity, metricIdentity, map);
    if (!request.available) {
        throwRuntimeError("face-index artifact is unavailable");
    }
    const FaceIndexType* type = findFaceIndexType(request.artifactType);
    if (type == nullptr) {
        throwRuntimeError("unsupported face-index artifact type");
    }
    // The declared source space must equal the table's, so a request cannot relabel which mesh its
    // values come from.
    if (request.sourceCoordinateSpace != type->sourceSpace || request.jsonPath.empty()) {
        throwRuntimeError("face-index artifact source contract is invalid");
    }
    checkBinaryPathRefPair(request.referencePositions, "reference positions");
    checkBinaryPathRefPair(request.faceValues, "face values");
    const bool hasReference = !request.referenceMeshJsonPath.empty();
    // meshRef must be non-empty exactly when a reference path is set; equal booleans mean one is
    // present without the other.
    if (hasReference == request.meshRef.empty()) {
        throwRuntimeError("face-index artifact meshRef/reference path pair is invalid");
    }
    const bool hasReferencePositions = !request.referencePositions.path.empty();
    if (!hasReference && hasReferencePositions) {
        throwRuntimeError("face-index reference positions require an external reference mesh");
    }
    // Values are indexed by metric-face ordinals, so their count must match the metric mesh;
    // validation already made that equal to the display face count.
    if (values.size() != metricMesh.faces.size()) {
        throwRuntimeError("face-index value count does not match metric mesh");
    }

    // Entry i is values[map.ordinals[i]], the value of the metric face that display face i shows.
    const std::vector<std::uint32_t> displayValues = gatherFaceValuesUint32(values, map);
    const TriangleMeshArtifactRequest reference{request.referenceMeshJsonPath,
                                                type->referenceMeshType, type->sourceSpace,
                                                "viewer_mesh", request.referencePositions};
    // Texts first: the budget needs their sizes, and a float32 failure of
    // inline positions must come before any file is touched.
    const std::string document = faceIndexDocument(displayMesh, *type, request, displayValues);
    std::string referenceDocument;
    // Target order is document, reference document, reference positions, face values; the write
    // step below must consume temporaries in exactly this order.
    std::vector<ArtifactFilePlan> targets{{request.jsonPath, document.size()}};
    if (hasReference) {
        checkTriangleMeshContract(reference);
        referenceDocument = triangleMeshDocument(displayMesh, reference);
        targets.push_back({request.referenceMeshJsonPath, referenceDocument.size()});
        if (hasReferencePositions) {
            targets.push_back({request.referencePositions.path, triangleSoupBytes(displayMesh)});
        }
    }
    if (!request.faceValues.path.empty()) {
        // Four bytes per uint32 value.
        targets.push_back({request.faceValues.path, 4ull * displayValues.size()});
    }
    commitArtifactFiles(targets, budget, [&](const std::vector<OutputLocation>& temps) {
        writeArtifactTextFile(temps[0], document);
        std::size_t next = 1;
        if (hasReference) {
            // next advances only past the files actually pushed, so the positions temporary is
            // taken only when reference positions exist.
            const OutputLocation& referencePath = temps[next++];
            writeTriangleMeshFiles(displayMesh, reference, referencePath,
                                   hasReferencePositions ? temps[next++] : OutputLocation());
        }
        // External face values were pushed last, so they sit at index next after whatever
        // reference files preceded them.
        writeBufferToNextPath(temps, next, request.faceValues.path,
                              std::span<const std::uint32_t>(displayValues));
    });
}

}  // namespace vantrel
