/*
 * Plans the innerCorner and sharpEdge records. writeManufacturingEdgeArtifacts either appends
 * placeholder statuses for both types or passes each edge list to makeEdgeSegmentArtifact. That
 * template turns the edges into float32 positions with edgesToFloat32Positions and builds the JSON
 * with edgeDocument. It reserves every file in the shared budget before writing anything, then
 * writes the positions before the document. On an ordinary exception it deletes whatever it opened
 * and restores the budget, but only when both deletions succeeded; an ArtifactOutputError is
 * rethrown so that the whole run stops.
 */
#include "artifacts/planners/manufacturing_edge_artifacts.h"

#include <exception>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "artifacts/writers/artifact_file_output.h"
#include "artifacts/writers/artifact_json.h"
#include "artifacts/writers/artifact_output_error.h"
#include "common/bundle_file_ops.h"
#include "common/json_text.h"
#include "record/manufacturing_parts.h"
#include "record/mesh_model.h"

namespace vantrel {
namespace {

// Two endpoints times three float32 coordinates of four bytes each: 2 * 3 * 4 = 24, which matches
// the six floats per edge that edgesToFloat32Positions produces.
constexpr std::uint64_t kPositionBytesPerEdge = 24;

// With positions, the document points at the positions buffer file and gives its float count as 6
// * edgeCount (10 edges give 60). Without them, it carries omittedReason instead of a buffers
// object, and segmentCount is still the full edge count.
std::string edgeDocument(const std::string& type, std::uint64_t edgeCount, bool withPositions) {
    std::ostringstream doc = makeClassicOstringstream();
    doc << "{\"artifactType\":" << jsonQuote(type)
        << ",\"schemaVersion\":2,\"payloadKind\":\"edgeSegments\","
           "\"sourceCoordinateSpace\":\"post_cleanup_mesh\",\"coordinateSpace\":\"viewer_mesh\","
           "\"segmentCount\":"
        << edgeCount;
    if (withPositions) {
        doc << ",\"buffers\":{\"positions\":{\"ref\":"
            << jsonQuote(bundleRef(type + ".positions.f32.bin"))
            << ",\"componentType\":\"float32\",\"count\":" << 6 * edgeCount << "}}";
    } else {
        doc << ",\"omittedReason\":\"artifact_too_large\"";
    }
    doc << '}';
    return std::move(doc).str();
}

// Takes away what a failed record wrote, so that no stray positions file or
// half-written document reaches the bundle; false when the file stays.
bool removeWritten(const OutputLocation& path, bool opened) {
    // A file that was never opened was not created by this record, so there is nothing to delete
    // and it counts as gone.
    if (!opened) {
        return true;
    }
    const std::error_code ec = removeLocation(path);
    // A file that is already missing counts as removed; any other error means the file may still
    // be on disk.
    return !ec || ec == std::errc::no_such_file_or_directory;
}

template <typename Edge>
ArtifactRecord makeEdgeSegmentArtifact(const std::string& type, std::span<const Edge> edges,
                                       const std::optional<PartAbsence>& absence,
                                       const char* noEdgesReason, const MeshModel& model,
                                       const OutputDir& filesDir, ArtifactBudget& budget) {
    ArtifactRecord record = makeArtifactRecord(type, "edgeSegments");
    // A recorded absence takes precedence over the edge list, even when the list is not empty.
    if (absence) {
        // An empty edge list of a part that was not measured is no finding.
        setArtifactStatus(record, absence->status, absence->reason);
        return record;
    }
    // No files are written and no budget is used for a measured part that has no edges.
    if (edges.empty()) {
        setArtifactStatus(record, "skipped", noEdgesReason);
        return record;
    }
    const std::string positionsName = type + ".positions.f32.bin";
    const OutputLocation positionsPath = stagedArtifactPath(filesDir, positionsName);
    const OutputLocation documentPath = stagedArtifactPath(filesDir, type + ".json");
    // Snapshot that lets a failed record give back its reservation.
    const ArtifactBudget budgetBefore = budget;
    // Each flag is set just before its write starts, so a write that throws partway still gets its
    // partial file deleted.
    bool positionsOpened = false;
    bool documentOpened = false;
    try {
        const std::vector<float> positions =
            edgesToFloat32Positions(edges, analysisMesh(model).vertices);
        const std::uint64_t positionsBytes = kPositionBytesPerEdge * edges.size();
        // For example, 10 edges need 240 bytes. Above kBundleBufferLimit the positions file is
        // dropped, but the document is still written.
        const bool withPositions = positionsBytes <= kBundleBufferLimit;
        const std::string document = edgeDocument(type, edges.size(), withPositions);
        std::vector<ArtifactFilePlan> files;
        if (withPositions) {
            files.push_back({positionsPath, positionsBytes});
        }
        files.push_back({documentPath, document.size()});
        // The reservation comes before any write, so if it throws, no file has been opened and the
        // rollback only restores the budget.
        reserveArtifactFiles(budget, files);
        if (withPositions) {
            positionsOpened = true;
            writeArtifactBytes(
                positionsPath,
                std::string_view(reinterpret_cast<const char*>(positions.data()), positionsBytes));
        }
        documentOpened = true;
        writeArtifactBytes(documentPath, document);
        if (withPositions) {
            markArtifactComputed(
                record, "",
                {makeBufferRef("positions", positionsName, "float32", 6 * edges.size())});
        } else {
            // An oversized edge set still counts as computed, but it lists no buffers and keeps
            // the viewer coordinate space together with the omission reason.
            setArtifactStatus(record, "computed", "");
            record.coordinateSpace = "viewer_mesh";
            record.omittedReason = "artifact_too_large";
        }
    } catch (const ArtifactOutputError&) {
        // The output itself failed: the run ends and its staging goes as a whole.
        throw;
    } catch (const std::exception& error) {
        // Both deletions are attempted, even if the first one fails.
        const bool positionsGone = removeWritten(positionsPath, positionsOpened);
        const bool documentGone = removeWritten(documentPath, documentOpened);
        // A file that could not be taken away still counts against the bundle.
        if (positionsGone && documentGone) {
            // The reservation is returned only when nothing from this record is left on disk.
            budget = budgetBefore;
        }
        markArtifactFailed(record, error);
    }
    return record;
}

}  // namespace

void writeManufacturingEdgeArtifacts(ArtifactSet& set, const MeshModel& model,
                                     const OutputDir& filesDir, ArtifactBudget& budget) {
    // Both records get a placeholder and no files. For a volume tool the "profile_volume" skip
    // reason wins, whatever the value of manufacturingOk.
    if (model.toolKind == ToolKind::volume || !model.manufacturingOk) {
        const bool volume = model.toolKind == ToolKind::volume;
        for (const char* type : {"innerCorner", "sharpEdge"}) {
            ArtifactRecord record = makeArtifactRecord(type, "edgeSegments");
            if (volume) {
                setArtifactStatus(record, "skipped", "profile_volume");
            } else {
                setArtifactStatus(record, "unavailable", "manufacturing_metrics_unavailable");
            }
            set.artifacts.push_back(std::move(record));
        }
        return;
    }
    // Inner corners use only the warned edges; sharp edges use the full kept list.
    set.artifacts.push_back(makeEdgeSegmentArtifact(
        "innerCorner",
        std::span<const InnerCornerEdge>(model.manufacturing.innerCorners.warnedEdges),
        innerCornersAbsence(model), "no_inner_corners", model, filesDir, budget));
    set.artifacts.push_back(makeEdgeSegmentArtifact(
        "sharpEdge", std::span<const SharpEdge>(model.manufacturing.sharpEdges.edges),
        sharpEdgesAbsence(model), "no_sharp_edges", model, filesDir, budget));
}

template <typename Edge>
std::vector<float> edgesToFloat32Positions(std::span<const Edge> edges,
                                           const std::vector<Vec3>& vertices) {
    std::vector<float> out;
    out.reserve(6 * edges.size());
    for (const Edge& edge : edges) {
        // Both indices are checked before any coordinate of the edge is appended. Values from
        // earlier edges that are already in `out` are discarded along with the throw.
        if (edge.v0 >= vertices.size() || edge.v1 >= vertices.size()) {
            throwRuntimeError("manufacturing edge references an invalid vertex");
        }
        for (const std::uint32_t index : {edge.v0, edge.v1}) {
            const Vec3& p = vertices[index];
            for (const double c : {p.x, p.y, p.z}) {
                // Every coordinate is checked on its own before it is narrowed to float.
                if (!fitsFloat32(c)) {
                    throwRuntimeError("manufacturing edge position exceeds float32 range");
                }
                out.push_back(static_cast<float>(c));
            }
        }
    }
    return out;
}

// The template is defined in this file, so only these two edge types can be linked against from
// other files.
template std::vector<float> edgesToFloat32Positions(std::span<const InnerCornerEdge>,
                                                    const std::vector<Vec3>&);
template std::vector<float> edgesToFloat32Positions(std::span<const SharpEdge>,
                                                    const std::vector<Vec3>&);

}  // namespace vantrel
