/*
 * Builds the thicknessGap JSON document and up to four binary buffers of per-face thickness, gap
 * and optional component ids for the display mesh. publishThicknessGapArtifact validates the face
 * ordinal map and the request, then gathers metric-order values into display-face order through
 * the map. It renders the document once, plans every target with its exact size and commits them
 * together. Arrays whose buffer path is empty are written inline in the document instead.
 * Positions go inline as long as at least one float array stays inline.
 */
#include "artifacts/writers/thickness_gap_artifact.h"

#include <vector>

#include "artifacts/writers/artifact_file_output.h"
#include "artifacts/writers/artifact_json.h"
#include "artifacts/writers/safe_write.h"
#include "common/json_text.h"

namespace vantrel {
namespace {

// The values in display-face order, ready for the document and the buffers.
struct DisplayValues {
    std::vector<float> thickness;
    std::vector<float> gap;
    std::vector<std::uint32_t> thicknessIds;
    std::vector<std::uint32_t> gapIds;
    // False when no component ids were supplied; the id vector then stays empty, and the ids are
    // neither listed in keys nor written.
    bool hasThicknessIds = false;
    bool hasGapIds = false;
};

// A buffer counts as requested by its path alone.
bool requested(const BinaryPathRef& buffer) {
    return !buffer.path.empty();
}

// Writes comma-separated values without brackets, which the caller adds; an empty span writes
// nothing.
void writeUint32ArrayJson(std::ostream& stream, std::span<const std::uint32_t> values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0) {
            stream << ',';
        }
        stream << values[i];
    }
}

std::string thicknessGapDocument(const IndexedMesh& displayMesh, std::uint64_t metricFaceCount,
                                 const DisplayValues& values,
                                 const ThicknessGapArtifactRequest& request) {
    // Schema 3 marks the form where both float arrays live in buffers and no inline positions
    // appear; every other combination is schema 2.
    const bool bothFloatBuffers = requested(request.thicknesses) && requested(request.gaps);
    std::ostringstream doc = makeClassicOstringstream();
    doc << "{\"type\":\"triangleBufferWithValue\",\"schemaVersion\":" << (bothFloatBuffers ? 3 : 2)
        << ",\"artifactType\":\"thicknessGap\",\"payloadKind\":\"meshFaceScalars\","
           "\"source\":\"analysis_mesh\",\"sourceCoordinateSpace\":\"analysis_mesh\","
           "\"coordinateSpace\":\"viewer_mesh\",\"meshRef\":\""
        << jsonEscape(request.meshRef) << "\",\"keys\":[\"thicknesses\",\"gaps\"";
    // The id keys are listed whenever ids exist, whether they end up inline or in a buffer.
    if (values.hasThicknessIds) {
        doc << ",\"thicknessComponentIds\"";
    }
    if (values.hasGapIds) {
        doc << ",\"gapComponentIds\"";
    }
    doc << ']';
    // The buffers object appears only if at least one buffer is requested; the shared first flag
    // keeps the commas right across the four descriptor calls, each counted in metric faces like
    // the sizes planned below.
    if (requested(request.thicknesses) || requested(request.gaps) ||
        requested(request.thicknessComponentIds) || requested(request.gapComponentIds)) {
        bool first = true;
        doc << ",\"buffers\":{";
        writeBufferDescriptor(doc, "thicknesses", request.thicknesses, "float32", metricFaceCount,
                              first);
        writeBufferDescriptor(doc, "gaps", request.gaps, "float32", metricFaceCount, first);
        writeBufferDescriptor(doc, "thicknessComponentIds", request.thicknessComponentIds, "uint32",
                              metricFaceCount, first);
        writeBufferDescriptor(doc, "gapComponentIds", request.gapComponentIds, "uint32",
                              metricFaceCount, first);
        doc << '}';
    }
    // Positions are inline whenever either float array is inline. Example: thicknesses buffered
    // and gaps inline gives schema 2 with inline positions and inline gaps but no inline
    // thicknesses.
    if (!bothFloatBuffers) {
        doc << ",\"positions\":[";
        writeTriangleSoupJson(doc, displayMesh);
        doc << ']';
        if (!requested(request.thicknesses)) {
            doc << ",\"thicknesses\":[";
            writeFloatArrayJson(doc, values.thickness);
            doc << ']';
        }
        if (!requested(request.gaps)) {
            doc << ",\"gaps\":[";
            writeFloatArrayJson(doc, values.gap);
            doc << ']';
        }
    }
    // Ids go inline only when they exist and have no buffer of their own.
    if (values.hasThicknessIds && !requested(request.thicknessComponentIds)) {
        doc << ",\"thicknessComponentIds\":[";
        writeUint32ArrayJson(doc, values.thicknessIds);
        doc << ']';
    }
    if (values.hasGapIds && !requested(request.gapComponentIds)) {
        doc << ",\"gapComponentIds\":[";
        writeUint32ArrayJson(doc, values.gapIds);
        doc << ']';
    }
    doc << '}';
    return std::move(doc).str();
}

}  // namespace

void publishThicknessGapArtifact(const IndexedMesh& displayMesh, const IndexedMesh& metricMesh,
                                 const MeshIdentity& displayIdentity,
                                 const MeshIdentity& metricIdentity, const FaceOrdinalMap& map,
                                 std::span<const double> thickness, std::span<const double> gap,
                                 std::span<const std::uint32_t> thicknessComponentIds,
                                 std::span<const std::uint32_t> gapComponentIds,
                                 const ThicknessGapArtifactRequest& request,
                                 ArtifactBudget& budget) {
    // The map is checked against both meshes and identities before any value is read through it.
    validateFaceOrdinalMap(displayMesh, metricMesh, displayIdentity, metricIdentity, map);
    if (request.jsonPath.empty() || request.meshRef.empty()) {
        throwRuntimeError("thicknessGap artifact requires meshRef and path");
    }
    checkBinaryPathRefPair(request.thicknesses, "thicknesses");
    checkBinaryPathRefPair(request.gaps, "gaps");
    checkBinaryPathRefPair(request.thicknessComponentIds, "thickness component ids");
    checkBinaryPathRefPair(request.gapComponentIds, "gap component ids");
    const std::uint64_t faceCount = metricMesh.faces.size();
    // Every span must hold one value per metric face, but an id span may also be empty, meaning no
    // ids. Example: with faceCount 10, ids of size 0 pass and ids of size 9 throw.
    const auto countMismatch = [faceCount](std::size_t size, bool mayBeEmpty) {
        return size != faceCount && !(mayBeEmpty && size == 0);
    };
    if (countMismatch(thickness.size(), false) || countMismatch(gap.size(), false) ||
        countMismatch(thicknessComponentIds.size(), true) ||
        countMismatch(gapComponentIds.size(), true)) {
        throwRuntimeError("thicknessGap metric count does not match face ordinal map");
    }
    // Asking for an id buffer when no ids were given is refused, since that buffer would have no
    // values to hold.
    if ((thicknessComponentIds.empty() && requested(request.thicknessComponentIds)) ||
        (gapComponentIds.empty() && requested(request.gapComponentIds))) {
        throwRuntimeError("thicknessGap component buffer has no component values");
    }

    DisplayValues values;
    // Values move from metric-face order into display-face order through the map and are narrowed
    // to float32.
    values.thickness = gatherFaceMetricFloat32(thickness, map);
    values.gap = gatherFaceMetricFloat32(gap, map);
    values.hasThicknessIds = !thicknessComponentIds.empty();
    values.hasGapIds = !gapComponentIds.empty();
    if (values.hasThicknessIds) {
        values.thicknessIds = gatherFaceValuesUint32(thicknessComponentIds, map);
    }
    if (values.hasGapIds) {
        values.gapIds = gatherFaceValuesUint32(gapComponentIds, map);
    }
    // The document is rendered before planning so that its byte size can go into the first target.
    const std::string document = thicknessGapDocument(displayMesh, faceCount, values, request);

    // Buffer sizes are known before writing, so the budget can refuse first.
    std::vector<ArtifactFilePlan> targets{{request.jsonPath, document.size()}};
    for (const BinaryPathRef* buffer : {&request.thicknesses, &request.gaps,
                                        &request.thicknessComponentIds, &request.gapComponentIds}) {
        if (requested(*buffer)) {
            // Every element is 4 bytes, float32 or uint32, so each buffer is 4 * faceCount.
            // Example: 1000 metric faces plan 4000 bytes per buffer.
            targets.push_back({buffer->path, 4 * faceCount});
        }
    }
    std::vector<OutputLocation> targetPaths;
    for (const ArtifactFilePlan& target : targets) {
        targetPaths.push_back(target.path);
    }
    // Two targets at one path are refused before the commit starts.
    requireDistinctOutputPaths(targetPaths);

    // temps follows the order of targets: the document at 0, then the requested buffers in the
    // fixed order thicknesses, gaps, thickness ids, gap ids.
    commitArtifactFiles(targets, budget, [&](const std::vector<OutputLocation>& temps) {
        writeArtifactTextFile(temps[0], document);
        // next must stay aligned with temps, so the four calls below keep the same order as the
        // planning loop above.
        std::size_t next = 1;
        writeBufferToNextPath(temps, next, request.thicknesses.path,
                              std::span<const float>(values.thickness));
        writeBufferToNextPath(temps, next, request.gaps.path, std::span<const float>(values.gap));
        writeBufferToNextPath(temps, next, request.thicknessComponentIds.path,
                              std::span<const std::uint32_t>(values.thicknessIds));
        writeBufferToNextPath(temps, next, request.gapComponentIds.path,
                              std::span<const std::uint32_t>(values.gapIds));
    });
}

}  // namespace vantrel
