/*
 * Writes the mesh-shaped records in a fixed order: the accepted and analysis triangle meshes, then
 * the STL copies, then three face-index records. Each face-index record first checks that its
 * reference mesh document is already published in the set, so the mesh records must come first.
 * Topology component values from the analysis session are shared by the topologyComponentIndex and
 * shellComponentIndex records, while volumeIndex uses material-body ownership. An
 * ArtifactOutputError always propagates. Any other exception becomes a failed record, or for an
 * STL copy a false return.
 */
#include "artifacts/planners/mesh_artifact_planner.h"

#include <algorithm>
#include <array>
#include <exception>
#include <numeric>

#include "artifacts/writers/artifact_output_error.h"
#include "artifacts/writers/face_index_writer.h"
#include "artifacts/writers/stl_writer.h"
#include "artifacts/writers/triangle_mesh_writer.h"
#include "meshcore/mesh_comparison.h"
#include "record/mesh_model.h"

namespace vantrel {
namespace {

// 1-based topology component per metric face, shared by the three index records.
struct TopologyFaceValues {
    bool available = false;
    std::string message;
    std::vector<std::uint32_t> values;
};

// Returns unavailable, with the default message, when the session has no state, when topology is
// not valid, or when the topology does not have one component per metric face.
TopologyFaceValues topologyFaceValues(const MeshModel& model) {
    TopologyFaceValues out;
    out.message = "topology face ownership is unavailable";
    if (model.analysisSession.state() == nullptr) {
        return out;
    }
    const TopologyResult& topology = sessionResults(model.analysisSession).topology;
    const std::size_t faceCount = model.repairState.metricMesh.faces.size();
    if (topology.state != EvidenceState::valid || topology.faceComponent.size() != faceCount) {
        return out;
    }
    out.values.reserve(faceCount);
    for (const std::uint32_t component : topology.faceComponent) {
        // A single out-of-range component discards all values, so no partial list is published.
        if (component >= topology.components.size()) {
            out.values.clear();
            out.message = "topology face references an invalid component";
            return out;
        }
        // The values are 1-based: component 0 is stored as 1, and component 4 as 5.
        out.values.push_back(component + 1);
    }
    out.available = true;
    out.message.clear();
    return out;
}

// The identity mapping sends face i to ordinal i; a faceCount of 3 gives {0, 1, 2}.
FaceOrdinalMap identityOrdinals(const MeshIdentity& displayIdentity,
                                const MeshIdentity& metricIdentity, std::size_t faceCount) {
    FaceOrdinalMap map{displayIdentity, metricIdentity, std::vector<std::uint64_t>(faceCount)};
    std::iota(map.ordinals.begin(), map.ordinals.end(), std::uint64_t{0});
    return map;
}

ArtifactRecord unavailableRecord(const std::string& type, const std::string& reason) {
    ArtifactRecord record = makeArtifactRecord(type, "meshFaceScalars");
    setArtifactStatus(record, "unavailable", reason);
    return record;
}

}  // namespace

void writeMeshArtifacts(ArtifactSet& set, const MeshModel& model, const OutputDir& filesDir,
                        ArtifactBudget& budget) {
    const MeshRepairState& state = model.repairState;
    const IndexedMesh& accepted = state.acceptedMesh;
    const IndexedMesh& metric = state.metricMesh;
    // Both mesh documents are written before any face-index record, because those records check
    // that their reference mesh was published.
    set.artifacts.push_back(makeTriangleMeshArtifact(accepted, "acceptedMesh", "post_cleanup_mesh",
                                                     filesDir, "accepted_mesh_unavailable",
                                                     budget));
    set.artifacts.push_back(makeTriangleMeshArtifact(
        metric, "analysisMesh", "analysis_mesh", filesDir, "analysis_mesh_unavailable", budget));
    // The STL copies add no records of their own; a shared copy appears only in set.copies.
    writeStlCopies(set, accepted, metric, filesDir, budget);

    const TopologyFaceValues topology = topologyFaceValues(model);
    // All three index records share the same unavailable message.
    if (!topology.available) {
        for (const char* type : {"topologyComponentIndex", "volumeIndex", "shellComponentIndex"}) {
            set.artifacts.push_back(unavailableRecord(type, topology.message));
        }
        return;
    }
    // The face values colour a mesh document; without it they would be drawn on nothing.
    const auto faceIndex = [&](const IndexedMesh& display, const FaceOrdinalMap& map,
                               std::span<const std::uint32_t> values, const char* type,
                               const char* sourceSpace, const std::string& referenceName) {
        // The reference mesh document must already be among the records planned in `set`.
        if (!meshArtifactPublished(set, bundleRef(referenceName + ".json"))) {
            return unavailableRecord(type, kMeshArtifactUnavailable);
        }
        return makeFaceIndexArtifact(display, metric, map, values, type, sourceSpace, referenceName,
                                     filesDir, budget);
    };
    // The metric mesh is its own display mesh, so each face maps to itself.
    const FaceOrdinalMap metricIdentityMap =
        identityOrdinals(state.metricIdentity, state.metricIdentity, metric.faces.size());
    set.artifacts.push_back(faceIndex(metric, metricIdentityMap, topology.values,
                                      "topologyComponentIndex", "analysis_mesh", "analysisMesh"));

    // volumeIndex takes ownership faceBodyId values and does not depend on the topology component
    // values.
    if (model.ownershipOk) {
        set.artifacts.push_back(faceIndex(metric, metricIdentityMap, model.ownership.faceBodyId,
                                          "volumeIndex", "analysis_mesh", "analysisMesh"));
    } else {
        set.artifacts.push_back(unavailableRecord(
            "volumeIndex", model.ownershipMessage.empty() ? "material-body ownership is unavailable"
                                                          : model.ownershipMessage));
    }

    FaceOrdinalMap acceptedMap;
    std::string message;
    // The shell record colours the accepted mesh with metric-face values, which needs a
    // face-for-face mapping from accepted to metric.
    if (isNonEmptyMesh(accepted) && acceptedToMetricOrdinals(state, acceptedMap, message)) {
        set.artifacts.push_back(faceIndex(accepted, acceptedMap, topology.values,
                                          "shellComponentIndex", "post_cleanup_mesh",
                                          "acceptedMesh"));
    } else {
        set.artifacts.push_back(unavailableRecord(
            "shellComponentIndex",
            message.empty() ? "accepted-to-metric ordinal mapping is unavailable" : message));
    }
}

ArtifactRecord makeTriangleMeshArtifact(const IndexedMesh& mesh, const std::string& type,
                                        const std::string& sourceSpace, const OutputDir& filesDir,
                                        const std::string& unavailableReason,
                                        ArtifactBudget& budget) {
    ArtifactRecord record = makeArtifactRecord(type, "triangleMesh");
    // An empty mesh gives an unavailable record and writes no files.
    if (!isNonEmptyMesh(mesh)) {
        setArtifactStatus(record, "unavailable", unavailableReason);
        return record;
    }
    try {
        const std::string positionsName = type + ".positions.f32.bin";
        const TriangleMeshArtifactRequest request{stagedArtifactPath(filesDir, type + ".json"),
                                                  type, sourceSpace, "viewer_mesh",
                                                  stagedPathRef(filesDir, positionsName)};
        publishTriangleMeshArtifact(mesh, request, budget);
        markArtifactComputed(
            record, "",
            {makeBufferRef("positions", positionsName, "float32", 3ull * mesh.vertices.size())});
    } catch (const ArtifactOutputError&) {
        throw;
    } catch (const std::exception& error) {
        markArtifactFailed(record, error);
    }
    return record;
}

// Returns whether the copy was written. Empty meshes and ordinary failures return false, and only
// output failures throw.
bool writeStlCopy(const IndexedMesh& mesh, const std::string& fileName, const OutputDir& filesDir,
                  ArtifactBudget& budget) {
    if (!isNonEmptyMesh(mesh)) {
        return false;
    }
    try {
        publishStlArtifact(mesh, StlArtifactRequest{stagedArtifactPath(filesDir, fileName)},
                           budget);
        return true;
    } catch (const ArtifactOutputError&) {
        // A full or failing disk would drop the copy that the previous bundle had.
        throw;
    } catch (...) {
        // The copies have no record; the transaction already removed what it wrote.
        return false;
    }
}

void writeStlCopies(ArtifactSet& set, const IndexedMesh& accepted, const IndexedMesh& analysis,
                    const OutputDir& filesDir, ArtifactBudget& budget) {
    const std::string first = "acceptedMesh.stl";
    const std::string second = "analysisMesh.stl";
    const bool written = writeStlCopy(accepted, first, filesDir, budget);
    // When the two meshes would produce the same STL bytes, the second file is a duplicate of the
    // first, and set.copies records that the analysis reference copies the accepted one.
    if (written && sameMeshBytes(accepted, analysis)) {
        try {
            publishStlDuplicate(stagedArtifactPath(filesDir, first),
                                StlArtifactRequest{stagedArtifactPath(filesDir, second)}, budget);
            set.copies.push_back({bundleRef(second), bundleRef(first)});
            return;
        } catch (const ArtifactOutputError&) {
            throw;
        } catch (...) {
            // The copy could not be read back: the mesh writes it as it wrote the first.
        }
    }
    // Reached when the first copy was not written, the meshes differ, or duplication failed with
    // an ordinary exception; an empty analysis mesh writes nothing here.
    writeStlCopy(analysis, second, filesDir, budget);
}

ArtifactRecord makeFaceIndexArtifact(const IndexedMesh& displayMesh, const IndexedMesh& metricMesh,
                                     const FaceOrdinalMap& map,
                                     std::span<const std::uint32_t> values, const std::string& type,
                                     const std::string& sourceSpace,
                                     const std::string& referenceName, const OutputDir& filesDir,
                                     ArtifactBudget& budget) {
    ArtifactRecord record = makeArtifactRecord(type, "meshFaceScalars");
    const std::string valuesName = type + ".faceValues.u32.bin";
    FaceIndexArtifactRequest request;
    request.jsonPath = stagedArtifactPath(filesDir, type + ".json");
    request.artifactType = type;
    request.sourceCoordinateSpace = sourceSpace;
    request.meshRef = bundleRef(referenceName + ".json");
    request.referenceMeshJsonPath = stagedArtifactPath(filesDir, referenceName + ".json");
    request.referencePositions = stagedPathRef(filesDir, referenceName + ".positions.f32.bin");
    request.faceValues = stagedPathRef(filesDir, valuesName);
    // The request always claims availability; callers decide unavailability before they get here.
    request.available = true;
    try {
        publishFaceIndexArtifact(displayMesh, metricMesh, map.displayIdentity, map.metricIdentity,
                                 map, values, request, budget);
        // The record points at its reference mesh document, and its buffer count is the number of
        // values passed in.
        markArtifactComputed(record, request.meshRef,
                             {makeBufferRef("faceValues", valuesName, "uint32", values.size())});
    } catch (const ArtifactOutputError&) {
        throw;
    } catch (const std::exception& error) {
        markArtifactFailed(record, error);
    }
    return record;
}

bool acceptedToMetricOrdinals(const MeshRepairState& state, FaceOrdinalMap& map,
                              std::string& message) {
    const std::vector<Face>& accepted = state.acceptedMesh.faces;
    // Either identity having serial 0, a different face count, or any differing face triple
    // refuses the mapping.
    if (state.acceptedIdentity.serial == 0 || state.metricIdentity.serial == 0 ||
        accepted.size() != state.metricMesh.faces.size() ||
        !sameFaceTriples(accepted, state.metricMesh.faces)) {
        message = "accepted-to-metric ordinal mapping is unavailable";
        return false;
    }
    // Because the face lists are equal in order, accepted face i is metric face i.
    map = identityOrdinals(state.acceptedIdentity, state.metricIdentity, accepted.size());
    return true;
}

}  // namespace vantrel
