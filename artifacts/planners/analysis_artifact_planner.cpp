/*
 * Builds the bundle's analysis overlay records (thickness and gap, boundary and non-manifold
 * edges, self-intersections, undercut points and surface, tool-unreachable points) and has their
 * writers stage the files. Each builder tests its preconditions in turn and, at the first that
 * fails, leaves the record skipped or unavailable with a reason. Values come from the run's
 * analysis session when that session read the accepted mesh's faces. Otherwise thickness, topology
 * and self-intersections are computed again on the accepted mesh. Every writer call goes through
 * publishRecord, which needs the mesh records to be in the set already.
 */
#include "artifacts/planners/analysis_artifact_planner.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <utility>
#include <vector>

#include "analysis/session/session_prepare.h"
#include "analysis/session/stage_runner.h"
#include "artifacts/planners/manufacturing_edge_artifacts.h"
#include "artifacts/planners/mesh_artifact_planner.h"
#include "artifacts/writers/artifact_output_error.h"
#include "artifacts/writers/edge_artifact_writer.h"
#include "artifacts/writers/self_intersection_artifact.h"
#include "artifacts/writers/thickness_gap_artifact.h"
#include "artifacts/writers/tool_unreachable_point_cloud.h"
#include "artifacts/writers/undercut_point_cloud.h"
#include "artifacts/writers/undercut_surface.h"
#include "meshcore/geometry/face_records.h"
#include "meshcore/geometry/self_intersections.h"
#include "meshcore/mesh_comparison.h"
#include "record/mesh_model.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAcceptedMeshRef = "files/acceptedMesh.json";
constexpr const char* kAnalysisMeshRef = "files/analysisMesh.json";
constexpr const char* kOrdinalMappingUnavailable =
    "accepted-to-metric ordinal mapping is unavailable";
// Handed to computeTopology only when topology is recomputed on the accepted mesh.
constexpr std::uint32_t kArtifactTopologyComponentBudget = 256;

// Every writer call: an exception of the standard family fails the record
// with its text and the planner goes on; success marks it computed with
// `buffers`. An overlay whose mesh document is not in the bundle is written
// not at all. True when the record was computed. A failure of the output
// itself is the run's and passes on.
template <typename Publish>
bool publishRecord(const ArtifactSet& set, ArtifactRecord& record, const std::string& meshRef,
                   std::vector<BufferRef> buffers, Publish&& publish) {
    // Checked before the writer runs, so no overlay stages files that point at a mesh document the
    // bundle lacks.
    if (!meshArtifactPublished(set, meshRef)) {
        setArtifactStatus(record, "unavailable", kMeshArtifactUnavailable);
        return false;
    }
    try {
        publish();
    } catch (const ArtifactOutputError&) {
        throw;
    } catch (const std::exception& error) {
        markArtifactFailed(record, error);
        return false;
    }
    // Reached only when publish returned normally. Buffer counts passed as 0 are rewritten later
    // by checkComputedArtifacts from the staged sizes.
    markArtifactComputed(record, meshRef, std::move(buffers));
    return true;
}

bool sessionIsPrepared(const AnalysisSession& session) {
    // The state is tested first so that isPrepared never sees a session without one.
    return session.state() != nullptr && isPrepared(session);
}

// Whether what the run's analysis computed per face belongs to the accepted
// mesh's faces. A source mesh that merely has as many faces as the accepted
// one would put its values on other faces without any check noticing.
bool analysisReadAcceptedFaces(const MeshModel& model) {
    if (model.analysisUsesAcceptedMesh) {
        return true;
    }
    const IndexedMesh& source = model.repairState.sourceMesh;
    const IndexedMesh& accepted = model.repairState.acceptedMesh;
    // Equal face triples and equal vertices make the source the accepted mesh in content, so
    // per-face values line up with the accepted faces.
    return source.faces == accepted.faces && sameVertices(source.vertices, accepted.vertices);
}

ArtifactRecord recordWithStatus(const std::string& type, const std::string& payloadKind,
                                const std::string& status, const std::string& reason) {
    ArtifactRecord record = makeArtifactRecord(type, payloadKind);
    setArtifactStatus(record, status, reason);
    return record;
}

// The thickness and gap stage once more, in a session of its own on the
// accepted mesh; the session is gone when this returns, whatever happened.
bool thicknessOnAcceptedMesh(const MeshModel& model, ThicknessGapResult& values,
                             std::string& failure) {
    const IndexedMesh& accepted = model.repairState.acceptedMesh;
    AnalysisSession second;
    // No return lies between creating and destroying the session, so every outcome of prepare and
    // the stage reaches destroyAnalysisSession.
    createAnalysisSession(second);
    bool ok = false;
    const AnalysisResult prepared =
        prepare(second, accepted.vertices, accepted.faces, model.options);
    if (!prepared.ok) {
        failure = prepared.message;
    } else {
        const AnalysisResult stage = runStage(second, AnalysisStage::thicknessGap);
        if (!stage.ok) {
            failure = stage.message;
        } else {
            // Moved out before the session is destroyed, so the values outlive it.
            values = std::move(sessionResults(second).thicknessGap);
            ok = true;
        }
    }
    destroyAnalysisSession(second);
    return ok;
}

ArtifactRecord makeThicknessGapArtifact(const ArtifactSet& set, const MeshModel& model,
                                        const OutputDir& filesDir, ArtifactBudget& budget) {
    ArtifactRecord record = makeArtifactRecord("thicknessGap", "meshFaceScalars");
    if (model.toolKind == ToolKind::volume) {
        // Volume-profile runs carry no thickness overlay.
        setArtifactStatus(record, "skipped", "profile_volume");
        return record;
    }
    if (!stageRanWithSuccess(model, AnalysisStage::thicknessGap)) {
        const std::string& message = stageResultAt(model, AnalysisStage::thicknessGap).message;
        // The stage's own message is the reason when it has one.
        setArtifactStatus(record, "unavailable",
                          message.empty() ? "thickness_gap_stage_unavailable" : message);
        return record;
    }
    const MeshRepairState& state = model.repairState;
    // Writing needs a way from accepted faces to metric faces; a zero serial in either identity,
    // or differing face triples, leaves none.
    if (state.acceptedIdentity.serial == 0 || state.metricIdentity.serial == 0 ||
        !sameFaceTriples(state.acceptedMesh.faces, state.metricMesh.faces)) {
        setArtifactStatus(record, "unavailable", kOrdinalMappingUnavailable);
        return record;
    }
    ThicknessGapResult ownValues;
    const ThicknessGapResult* values = nullptr;
    // The session's values are reused only when the analysis mesh has the metric mesh's face count
    // and read the accepted faces. Otherwise the stage runs again on the accepted mesh into
    // ownValues, which stays alive through the writer call below.
    if (model.analysisSession.state() != nullptr &&
        analysisMesh(model).faces.size() == state.metricMesh.faces.size() &&
        analysisReadAcceptedFaces(model)) {
        values = &sessionResults(model.analysisSession).thicknessGap;
    } else {
        std::string failure;
        if (!thicknessOnAcceptedMesh(model, ownValues, failure)) {
            // The failure text of prepare or of the stage becomes the reason.
            setArtifactStatus(record, "failed", failure);
            return record;
        }
        values = &ownValues;
    }
    FaceOrdinalMap map;
    std::string message;
    // The mapping can still refuse after the serial and face checks above; its message then
    // becomes the reason.
    if (!acceptedToMetricOrdinals(state, map, message)) {
        setArtifactStatus(record, "unavailable", message);
        return record;
    }
    ThicknessGapArtifactRequest request;
    request.jsonPath = stagedArtifactPath(filesDir, "thicknessGap.json");
    request.meshRef = kAnalysisMeshRef;
    request.thicknesses = stagedPathRef(filesDir, "thicknessGap.thicknesses.f32.bin");
    request.gaps = stagedPathRef(filesDir, "thicknessGap.gaps.f32.bin");
    request.thicknessComponentIds =
        stagedPathRef(filesDir, "thicknessGap.thicknessComponentIds.u32.bin");
    request.gapComponentIds = stagedPathRef(filesDir, "thicknessGap.gapComponentIds.u32.bin");
    // Each buffer's count is the length of its value list.
    publishRecord(
        set, record, request.meshRef,
        {makeBufferRef("thicknesses", "thicknessGap.thicknesses.f32.bin", "float32",
                       values->thickness.size()),
         makeBufferRef("gaps", "thicknessGap.gaps.f32.bin", "float32", values->gap.size()),
         makeBufferRef("thicknessComponentIds", "thicknessGap.thicknessComponentIds.u32.bin",
                       "uint32", values->thicknessComponentIds.size()),
         makeBufferRef("gapComponentIds", "thicknessGap.gapComponentIds.u32.bin", "uint32",
                       values->gapComponentIds.size())},
        [&] {
            publishThicknessGapArtifact(
                state.acceptedMesh, state.metricMesh, state.acceptedIdentity, state.metricIdentity,
                map, values->thickness, values->gap, values->thicknessComponentIds,
                values->gapComponentIds, request, budget);
        });
    return record;
}

ArtifactRecord makeSelfIntersectionArtifact(const ArtifactSet& set, const MeshModel& model,
                                            const OutputDir& filesDir, ArtifactBudget& budget) {
    ArtifactRecord record = makeArtifactRecord("selfIntersectionFace", "faceSet");
    const IndexedMesh& accepted = model.repairState.acceptedMesh;
    if (!isNonEmptyMesh(accepted)) {
        setArtifactStatus(record, "unavailable", "accepted_mesh_unavailable");
        return record;
    }
    // The run collects the pairs beside its containment; a record that holds
    // none of this mesh is served here.
    const bool runCollected = model.selfIntersectionsCollected &&
                              model.selfIntersectionMeshDigest ==
                                  selfIntersectionInputDigest(accepted.vertices, accepted.faces);
    SelfIntersectionReport scanned;
    // Starts as the run's outcome and is replaced by the scan's outcome when the scan runs, so the
    // result and the report always come from the same source.
    AnalysisResult collected = model.selfIntersectionResult;
    if (!runCollected) {
        collected = collectSelfIntersections(accepted.vertices, accepted.faces,
                                             kSelfIntersectionPairLimit, scanned);
    }
    const SelfIntersectionReport& report = runCollected ? model.selfIntersections : scanned;
    if (!collected.ok) {
        setArtifactStatus(record, "unavailable", collected.message);
        return record;
    }
    if (report.pairs.empty()) {
        // Silence proves the mesh free of crossings only when the scan settled
        // every contact and saw every candidate.
        if (report.totalPairCountExact) {
            setArtifactStatus(record, "skipped", "no_self_intersection");
        } else {
            setArtifactStatus(record, "unavailable", "self_intersection_inconclusive");
        }
        return record;
    }
    SelfIntersectionArtifactRequest request;
    request.jsonPath = stagedArtifactPath(filesDir, "selfIntersectionFace.json");
    request.meshRef = kAcceptedMeshRef;
    request.vertices = stagedPathRef(filesDir, "selfIntersectionFace.vertices.f32.bin");
    publishRecord(
        set, record, request.meshRef,
        {makeBufferRef("vertices", "selfIntersectionFace.vertices.f32.bin", "float32", 0)},
        [&] { publishSelfIntersectionFaceArtifact(accepted, report, request, budget); });
    return record;
}

// Why the undercut record carries no volume mesh, or empty when it does.
std::string volumeMeshOmission(const DirectionalVolumes& undercut) {
    // A volume mesh needs both positions and indices. With either one empty, oversize outranks the
    // precision budget as the reason, and the grid boundary reason is the fallback.
    if (!undercut.volumeMeshPositions.empty() && !undercut.volumeMeshIndices.empty()) {
        return {};
    }
    if (undercut.boundaryOversized != 0) {
        return "artifact_too_large";
    }
    if (undercut.displayPrecisionBudgetExceeded != 0) {
        return "display_precision_budget_exceeded";
    }
    return "volume_grid_boundary_unavailable";
}

ArtifactRecord makeUndercutArtifact(const ArtifactSet& set, const DirectionalVolumes& undercut,
                                    const OutputDir& filesDir, ArtifactBudget& budget) {
    ArtifactRecord record = makeArtifactRecord("undercut", "pointCloud");
    const std::string omission = volumeMeshOmission(undercut);
    const bool withVolumeMesh = omission.empty();
    UndercutArtifactRequest request;
    request.jsonPath = stagedArtifactPath(filesDir, "undercut.json");
    request.meshRef = kAnalysisMeshRef;
    request.positions = stagedPathRef(filesDir, "undercut.positions.f32.bin");
    // Volume paths left unset mean not requested, so the writer stages only positions.
    if (withVolumeMesh) {
        request.volumePositions = stagedPathRef(filesDir, "undercut.volumePositions.f32.bin");
        request.volumeIndices = stagedPathRef(filesDir, "undercut.volumeIndices.u32.bin");
    }
    // Three floats per occupied cell: 100 occupied cells give a count of 300.
    std::vector<BufferRef> buffers{makeBufferRef("positions", "undercut.positions.f32.bin",
                                                 "float32", 3ull * undercut.occupiedCount)};
    if (withVolumeMesh) {
        buffers.push_back(makeBufferRef("volumePositions", "undercut.volumePositions.f32.bin",
                                        "float32", 3ull * undercut.volumeMeshPositions.size()));
        buffers.push_back(makeBufferRef("volumeIndices", "undercut.volumeIndices.u32.bin", "uint32",
                                        undercut.volumeMeshIndices.size()));
    }
    // The volume mesh fields are set only on a computed record; an unavailable or failed record
    // leaves them empty, which the manifest reads as absent.
    if (publishRecord(set, record, request.meshRef, std::move(buffers),
                      [&] { publishUndercutArtifact(undercut, request, budget); })) {
        record.volumeMeshStatus = withVolumeMesh ? "computed" : "omitted";
        record.volumeMeshReason = omission;
    }
    return record;
}

ArtifactRecord makeUndercutSurfaceArtifact(const ArtifactSet& set, const MeshModel& model,
                                           const DirectionalVolumes& undercut,
                                           const OutputDir& filesDir, ArtifactBudget& budget) {
    ArtifactRecord record = makeArtifactRecord("undercutSurface", "faceSet");
    const MeshRepairState& state = model.repairState;
    FaceOrdinalMap map;
    std::string message;
    if (!acceptedToMetricOrdinals(state, map, message)) {
        // An empty message falls back to the common ordinal reason.
        setArtifactStatus(record, "unavailable",
                          message.empty() ? kOrdinalMappingUnavailable : message);
        return record;
    }
    // The grid's frame mesh is the analysis mesh in the face frame; the map
    // leads from accepted faces to metric faces, so it may be read against the
    // frame mesh only when that mesh holds the metric mesh's faces in the same
    // order, which a source mesh of equal face count need not.
    if (model.gridUndercutAdopted &&
        !(analysisReadAcceptedFaces(model) &&
          sameFaceTriples(model.gridFrameMesh.faces, state.metricMesh.faces))) {
        setArtifactStatus(record, "unavailable", kOrdinalMappingUnavailable);
        return record;
    }
    // The adopted grid's frame mesh serves when the grid undercut was adopted; otherwise the
    // metric mesh does, matching the source chosen in appendUndercutArtifacts.
    const IndexedMesh& surfaceMetricMesh =
        model.gridUndercutAdopted ? model.gridFrameMesh : state.metricMesh;
    UndercutSurfaceArtifactRequest request;
    request.jsonPath = stagedArtifactPath(filesDir, "undercutSurface.json");
    request.meshRef = kAnalysisMeshRef;
    request.vertices = stagedPathRef(filesDir, "undercutSurface.vertices.f32.bin");
    publishRecord(set, record, request.meshRef,
                  {makeBufferRef("vertices", "undercutSurface.vertices.f32.bin", "float32", 0)},
                  [&] {
                      publishUndercutSurfaceArtifact(state.acceptedMesh, surfaceMetricMesh,
                                                     state.acceptedIdentity, state.metricIdentity,
                                                     map, undercut, request, budget);
                  });
    return record;
}

void appendUndercutArtifacts(ArtifactSet& set, const MeshModel& model, const OutputDir& filesDir,
                             ArtifactBudget& budget) {
    if (model.toolKind == ToolKind::volume) {
        // Both undercut records are still appended, so the set always holds the pair.
        appendUndercutPlaceholders(set, "skipped", "profile_volume");
        return;
    }
    // Session volumes serve only when cell export was asked for, the volumes stage succeeded and
    // the session still exists.
    const bool sessionVolumesUsable = model.options.volumesCellExport != 0 &&
                                      stageRanWithSuccess(model, AnalysisStage::volumes) &&
                                      model.analysisSession.state() != nullptr;
    // An adopted grid undercut is enough by itself, even when the session volumes are unusable.
    if (!model.gridUndercutAdopted && !sessionVolumesUsable) {
        const std::string& message = stageResultAt(model, AnalysisStage::volumes).message;
        appendUndercutPlaceholders(
            set, "unavailable",
            message.empty() ? "undercut coordinates were not computed" : message);
        return;
    }
    // The adopted grid takes precedence over the session's volumes, and both records read this one
    // source.
    const DirectionalVolumes& undercut =
        model.gridUndercutAdopted ? model.gridUndercut
                                  : sessionResults(model.analysisSession).directionalVolumes;
    // The point cloud record is placed before its surface record.
    set.artifacts.push_back(makeUndercutArtifact(set, undercut, filesDir, budget));
    set.artifacts.push_back(makeUndercutSurfaceArtifact(set, model, undercut, filesDir, budget));
}

ArtifactRecord makeToolUnreachableArtifact(const ArtifactSet& set, const MeshModel& model,
                                           const OutputDir& filesDir, ArtifactBudget& budget) {
    ArtifactRecord record = makeArtifactRecord("toolUnreachable", "pointCloud");
    if (model.toolKind == ToolKind::volume) {
        setArtifactStatus(record, "skipped", "profile_volume");
        return record;
    }
    // Needs a grid that was tried, came out available and was adopted; otherwise the grid's
    // message, or a fixed reason, is recorded.
    if (!(model.volumeGridTried && model.volumeGrid.available && model.volumeGrid.adopted)) {
        setArtifactStatus(
            record, "unavailable",
            model.volumeGridMessage.empty() ? "volume_grid_unavailable" : model.volumeGridMessage);
        return record;
    }
    const VolumeGridResult& grid = model.volumeGrid.grid;
    // A grid with open lines is skipped outright.
    if (grid.openLineCount != 0) {
        setArtifactStatus(record, "skipped", "open_mesh_boundary");
        return record;
    }
    if (!(grid.toolUnreachableVol > 0.0)) {  // NaN included
        // Zero or negative volume also ends here.
        setArtifactStatus(record, "skipped", "no_unreachable_volume");
        return record;
    }
    ToolUnreachableArtifactRequest request;
    request.jsonPath = stagedArtifactPath(filesDir, "toolUnreachable.json");
    request.meshRef = kAnalysisMeshRef;
    request.positions = stagedPathRef(filesDir, "toolUnreachable.positions.f32.bin");
    publishRecord(set, record, request.meshRef,
                  {makeBufferRef("positions", "toolUnreachable.positions.f32.bin", "float32", 0)},
                  [&] { publishToolUnreachableArtifact(grid, request, budget); });
    return record;
}

}  // namespace

void writeAnalysisArtifacts(ArtifactSet& set, const MeshModel& model, const OutputDir& filesDir,
                            ArtifactBudget& budget) {
    // The order of the pushes fixes the order of the records in the manifest: thickness, the two
    // edge sets, self-intersections, the undercut pair, tool-unreachable, then the manufacturing
    // edges.
    set.artifacts.push_back(makeThicknessGapArtifact(set, model, filesDir, budget));

    // Asking the run's session for a stage that already ran only reads its
    // recorded outcome; the session state lives outside the record, so the
    // record itself stays untouched.
    AnalysisSession& session = const_cast<AnalysisSession&>(model.analysisSession);
    TopologyResult computed;
    std::string topologyMessage;
    // Computed once and shared by both edge records.
    const TopologyResult* found = computeArtifactTopology(
        session, model.repairState, model.analysisUsesAcceptedMesh, computed, topologyMessage);
    const bool topologyOk = found != nullptr;
    // When no topology was found, `computed` only binds the reference; topologyOk false makes both
    // edge records unavailable with topologyMessage.
    const TopologyResult& topology = topologyOk ? *found : computed;
    set.artifacts.push_back(makeTopologyEdgeArtifact(set, model, topology, topologyOk,
                                                     topologyMessage, "boundaryEdge", false,
                                                     filesDir, budget));
    set.artifacts.push_back(makeTopologyEdgeArtifact(
        set, model, topology, topologyOk, topologyMessage, "nmEdge", true, filesDir, budget));

    set.artifacts.push_back(makeSelfIntersectionArtifact(set, model, filesDir, budget));
    appendUndercutArtifacts(set, model, filesDir, budget);
    set.artifacts.push_back(makeToolUnreachableArtifact(set, model, filesDir, budget));
    writeManufacturingEdgeArtifacts(set, model, filesDir, budget);
}

const TopologyResult* computeArtifactTopology(AnalysisSession& session,
                                              const MeshRepairState& state,
                                              bool analysisUsesAcceptedMesh,
                                              TopologyResult& computed, std::string& message) {
    if (!sessionIsPrepared(session)) {
        message = "analysis session is not prepared";
        return nullptr;
    }
    if (analysisUsesAcceptedMesh) {
        // When the accepted mesh was analysed, the session's topology stage serves; for a stage
        // that already ran, this reads its recorded outcome.
        const AnalysisResult stage = runStage(session, AnalysisStage::topology);
        if (!stage.ok) {
            message = stage.message;
            return nullptr;
        }
        return &sessionResults(session).topology;
    }
    // Otherwise topology is computed afresh on the accepted mesh, within
    // kArtifactTopologyComponentBudget components.
    const IndexedMesh& accepted = state.acceptedMesh;
    std::vector<FaceRecord> records;
    const AnalysisResult built = buildFaceRecords(accepted.vertices, accepted.faces, records);
    if (!built.ok) {
        message = built.message;
        return nullptr;
    }
    const AnalysisResult result = computeTopology(accepted.vertices, accepted.faces, records,
                                                  computed, kArtifactTopologyComponentBudget);
    // The message is copied whatever the outcome.
    message = result.message;
    return result.ok ? &computed : nullptr;
}

ArtifactRecord makeTopologyEdgeArtifact(const ArtifactSet& set, const MeshModel& model,
                                        const TopologyResult& topology, bool topologyOk,
                                        const std::string& topologyMessage, const std::string& type,
                                        bool nonManifold, const OutputDir& filesDir,
                                        ArtifactBudget& budget) {
    ArtifactRecord record = makeArtifactRecord(type, "edgeSegments");
    const IndexedMesh& accepted = model.repairState.acceptedMesh;
    if (!isNonEmptyMesh(accepted)) {
        setArtifactStatus(record, "unavailable", "accepted_mesh_unavailable");
        return record;
    }
    // Topology must have been computed, and its evidence state must be valid.
    if (!(topologyOk && topology.state == EvidenceState::valid)) {
        setArtifactStatus(record, "unavailable",
                          topologyMessage.empty() ? "topology_unavailable" : topologyMessage);
        return record;
    }
    // File names derive from type: boundaryEdge gives boundaryEdge.json and
    // boundaryEdge.positions.f32.bin.
    const std::string positionsName = type + ".positions.f32.bin";
    EdgeArtifactRequest request;
    request.jsonPath = stagedArtifactPath(filesDir, type + ".json");
    request.meshRef = kAcceptedMeshRef;
    request.positions = stagedPathRef(filesDir, positionsName);
    publishRecord(set, record, request.meshRef,
                  {makeBufferRef("positions", positionsName, "float32", 0)}, [&] {
                      // nonManifold chooses the writer; the type only names the files.
                      if (nonManifold) {
                          publishNmEdgeArtifact(accepted, topology, request, budget);
                      } else {
                          publishBoundaryEdgeArtifact(accepted, topology, request, budget);
                      }
                  });
    return record;
}

void appendUndercutPlaceholders(ArtifactSet& set, const std::string& status,
                                const std::string& reason) {
    // Both records get the same status and reason, so the undercut pair is always present
    // together.
    set.artifacts.push_back(recordWithStatus("undercut", "pointCloud", status, reason));
    set.artifacts.push_back(recordWithStatus("undercutSurface", "faceSet", status, reason));
}

}  // namespace vantrel
