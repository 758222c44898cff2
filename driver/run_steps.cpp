#include "driver/run_steps.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "analysis/grid/display_copies.h"
#include "artifacts/planners/analysis_artifact_planner.h"
#include "common/monotonic_clock.h"
#include "meshcore/geometry/face_records.h"
#include "meshcore/input/mesh_checks32.h"
#include "meshcore/mesh_comparison.h"
#include "meshcore/vec3_math.h"

namespace vantrel {
namespace {

constexpr const char* kOwnershipUnavailable = "material-body ownership is unavailable";
constexpr const char* kExtentsUnavailable = "source-face-normal frame extents are unavailable";
constexpr const char* kFrameUnavailable = "manufacturing face frame is unavailable";

void repairStep(MeshModel& model, const RunSteps& steps) {
    RepairOptions options;
    options.resolver = ResolverOptions{};
    options.additionalFinalGate = nullptr;
    options.allowBestEffort = true;
    options.gateScanPairLimit = kSelfIntersectionPairLimit;
    model.repair = steps.repair(model.repairState, options);
    model.analysisUsesAcceptedMesh = model.repair.outcome == RepairOutcome::unchanged ||
                                     model.repair.outcome == RepairOutcome::repaired ||
                                     model.repair.outcome == RepairOutcome::bestEffort;
}

void stagesStep(MeshModel& model, const RunSteps& steps) {
    static constexpr AnalysisStage kAnalyse[] = {
        AnalysisStage::topology, AnalysisStage::innerCorners, AnalysisStage::sharpEdges,
        AnalysisStage::thicknessGap, AnalysisStage::volumes};
    const std::size_t count = model.toolKind == ToolKind::volume ? 1 : std::size(kAnalyse);
    const auto laterStageReads = [&](std::size_t i, bool (*reads)(AnalysisStage)) {
        return std::any_of(kAnalyse + i + 1, kAnalyse + count, reads);
    };
    for (std::size_t i = 0; i < count; ++i) {
        const AnalysisStage stage = kAnalyse[i];
        const AnalysisResult run = steps.runStage(model.analysisSession, stage);
        StageResult& result = model.stages[static_cast<std::size_t>(stage)];
        result.ran = true;
        result.status = stageStatus(model.analysisSession, stage);
        result.message = run.ok ? std::string() : run.message;
        // The face records and the BVH are the largest buffers of the run; they go as soon
        // as no stage still to run reads them.
        if (!laterStageReads(i, stageReadsFaceRecords)) {
            releaseFaceRecords(model.analysisSession);
        }
        if (!laterStageReads(i, stageReadsFaceBvh)) {
            releaseFaceBvh(model.analysisSession);
        }
    }
}

// The self-intersection scan of the accepted mesh can ride on the containment
// walk when the containment reads that very mesh; a stand-in in the
// containment slot runs alone.
bool containmentMayCollect(const RunSteps& steps, const IndexedMesh& mesh,
                           const IndexedMesh& accepted) {
    using Engine =
        AnalysisResult (*)(const std::vector<Vec3>&, const std::vector<Face>&,
                           const std::vector<TopologyComponent>&, ShellContainmentResult&);
    const Engine* engine = steps.containment.target<Engine>();
    return engine != nullptr && *engine == &computeStrictShellContainment &&
           sameMeshBytes(mesh, accepted);
}

// The final gate's proof of the accepted mesh when the containment would prove
// the same from `components`: the walk of the same mesh with the same ride
// comes to the same result. Null otherwise.
GateContainmentScan* gateScanFor(MeshModel& model,
                                 const std::vector<TopologyComponent>& components) {
    std::optional<GateContainmentScan>& scan = model.repair.gateScan;
    if (!scan || model.repair.gateScanMesh != model.repairState.acceptedIdentity ||
        scan->ride.pairLimit != kSelfIntersectionPairLimit ||
        !sameContainmentComponents(scan->components, components)) {
        return nullptr;
    }
    return &*scan;
}

void containmentStep(MeshModel& model, const RunSteps& steps, const IndexedMesh& mesh,
                     const IndexedMesh& accepted) {
    if (!stageRanWithSuccess(model, AnalysisStage::topology)) {
        return;
    }
    const TopologyResult& topology = sessionResults(model.analysisSession).topology;
    const std::int64_t start = monotonicNowNs();
    AnalysisResult contained;
    if (containmentMayCollect(steps, mesh, accepted)) {
        SelfIntersectionRide ride;
        ride.pairLimit = kSelfIntersectionPairLimit;
        if (GateContainmentScan* scan = gateScanFor(model, topology.components)) {
            contained = std::move(scan->answer);
            model.strictShellContainment = std::move(scan->containment);
            ride = std::move(scan->ride);
        } else {
            contained = computeStrictShellContainmentCollecting(
                mesh.vertices, mesh.faces, topology.components, model.strictShellContainment, ride);
        }
        if (ride.collected) {
            model.selfIntersectionsCollected = true;
            model.selfIntersectionMeshDigest =
                selfIntersectionInputDigest(mesh.vertices, mesh.faces);
            model.selfIntersectionsShareContainmentScan = true;
            model.selfIntersectionResult = std::move(ride.result);
            model.selfIntersections = std::move(ride.report);
        }
    } else {
        contained = steps.containment(mesh.vertices, mesh.faces, topology.components,
                                      model.strictShellContainment);
    }
    model.repair.gateScan.reset();
    model.containmentScanMs = msSince(start);
    model.containmentOk = contained.ok;
    model.containmentMessage = contained.message;
    model.ownershipRan = true;
    if (model.containmentOk) {
        model.ownershipOk = steps.materialBodies(topology, model.strictShellContainment,
                                                 model.ownership, model.ownershipMessage);
    } else {
        model.ownershipMessage =
            model.containmentMessage.empty() ? kOwnershipUnavailable : model.containmentMessage;
    }
}

// The self-intersection artifact's scan of the accepted mesh, unless the
// containment walk collected it already.
void selfIntersectionStep(MeshModel& model, const IndexedMesh& accepted) {
    if (model.selfIntersectionsCollected || accepted.vertices.empty() || accepted.faces.empty()) {
        return;
    }
    const std::int64_t start = monotonicNowNs();
    model.selfIntersectionResult = collectSelfIntersections(
        accepted.vertices, accepted.faces, kSelfIntersectionPairLimit, model.selfIntersections);
    model.selfIntersectionScanMs = msSince(start);
    model.selfIntersectionsCollected = true;
    model.selfIntersectionMeshDigest =
        selfIntersectionInputDigest(accepted.vertices, accepted.faces);
}

void manufacturingStep(MeshModel& model, const RunSteps& steps, const IndexedMesh& mesh) {
    if (model.toolKind != ToolKind::analyse) {
        return;
    }
    model.manufacturingRan = true;
    const AnalysisResult made = steps.manufacturing(model.analysisSession, mesh.vertices,
                                                    mesh.faces, model.options, model.manufacturing);
    model.manufacturingOk = made.ok;
    model.manufacturingMessage = made.message;
    if (model.manufacturingOk && !model.faceFrameExtentsOk) {
        model.manufacturingOk = false;
        model.manufacturingMessage = kExtentsUnavailable;
    }
}

VolumeGridOptions runGridOptions(ToolKind toolKind) {
    const std::uint8_t analyse = toolKind == ToolKind::analyse ? 1 : 0;
    // The type's defaults are the run's values with every emit switch off.
    VolumeGridOptions options;
    options.emitToolUnreachableShell = analyse;
    options.emitUndercutMesh = analyse;
    return options;
}

void gridStep(MeshModel& model, const RunSteps& steps, const IndexedMesh& mesh) {
    const Mat3 axes = faceFrameAxes(model.faceFrame);
    const double volume = meshSignedVolume(mesh.vertices, mesh.faces);
    const bool flipWinding = volume < 0.0;  // a NaN volume does not flip
    FlatIndexedMesh flat;
    Bounds3 bounds;
    if (!transformToFrame(mesh, axes, flat, bounds, model.analysisToDisplayTransform,
                          flipWinding)) {
        model.volumeGridMessage = kFrameUnavailable;
        return;
    }
    model.gridBboxExtents = vecSub(bounds.max, bounds.min);
    model.volumeGridTried = true;
    const AnalysisResult adopted =
        steps.volumeGrid(flat, bounds, model.analysisToDisplayTransform, analysisMeshClosed(model),
                         runGridOptions(model.toolKind), model.volumeGrid);
    if (!(adopted.ok && model.volumeGrid.available && model.volumeGrid.adopted)) {
        model.volumeGridMessage =
            model.volumeGrid.reason.empty() ? adopted.message : model.volumeGrid.reason;
        return;
    }
    model.gridUndercut = makeGridUndercut(model.volumeGrid.grid);
    model.gridFrameMesh = flatToIndexedMesh(flat);
    model.gridUndercutAdopted = true;
}

// While the analysis runs, the session's copy of the mesh is the only one any step reads: the
// record's meshes that hold the very same bytes are emptied, and when the analysis is done the
// session hands its copy back to fill them again, so that the steps' peak holds one mesh
// instead of up to four and the artifacts' peak one fewer. Returns the emptied meshes.
std::vector<IndexedMesh*> setAsideCopiesOf(MeshRepairState& state, const IndexedMesh& analysed) {
    std::vector<IndexedMesh*> emptied;
    for (IndexedMesh* mesh : {&state.sourceMesh, &state.acceptedMesh, &state.metricMesh}) {
        if (&analysed != mesh && !mesh->faces.empty() && sameMeshBytes(*mesh, analysed)) {
            *mesh = IndexedMesh{};
            emptied.push_back(mesh);
        }
    }
    return emptied;
}

void refillSetAside(MeshModel& model, const std::vector<IndexedMesh*>& emptied,
                    const IndexedMesh& analysed) {
    if (emptied.empty()) {
        return;
    }
    const bool sessionCopy = &analysed == &sessionResults(model.analysisSession).mesh;
    IndexedMesh& first = *emptied.front();
    first = sessionCopy ? handOverSessionMesh(model.analysisSession) : analysed;
    for (std::size_t i = 1; i < emptied.size(); ++i) {
        *emptied[i] = first;
    }
}

}  // namespace

bool analysisMeshClosed(const MeshModel& model) {
    if (stageRanWithSuccess(model, AnalysisStage::topology)) {
        const TopologyResult& topology = sessionResults(model.analysisSession).topology;
        return topology.state == EvidenceState::valid && !topology.components.empty() &&
               std::all_of(topology.components.begin(), topology.components.end(),
                           [](const TopologyComponent& c) { return c.closed; });
    }
    // Without the topology (its component budget), count the edge uses directly.
    IndexedMesh32 narrow;
    if (!toIndexedMesh32(sessionMesh(model), narrow) || narrow.triangles.empty()) {
        return false;
    }
    const EdgeUseCounts uses = countEdgeUses(narrow);
    return uses.openEdges == 0 && uses.nonManifoldEdges == 0;
}

void runLoadedAnalysis(MeshModel& model, const RunSteps& steps) {
    repairStep(model, steps);
    // The accepted mesh may carry a cavity wound like a solid; every computation
    // below reads the metric mesh's winding of the same faces instead.
    const IndexedMesh& mesh = analysisWinding(model);

    model.sessionPrepared =
        steps.prepareFrame(model.analysisSession, mesh, model.options, model.faceFrame).ok;
    if (!model.sessionPrepared) {
        return;
    }
    const IndexedMesh& analysed =
        sameMeshBytes(sessionMesh(model), mesh) ? sessionMesh(model) : mesh;
    const std::vector<IndexedMesh*> setAside = setAsideCopiesOf(model.repairState, analysed);
    stagesStep(model, steps);
    // The accepted mesh may be among the set-aside copies; then the analysed mesh holds its bytes.
    const IndexedMesh& accepted = std::find(setAside.begin(), setAside.end(),
                                            &model.repairState.acceptedMesh) != setAside.end()
                                      ? analysed
                                      : model.repairState.acceptedMesh;
    containmentStep(model, steps, analysed, accepted);
    selfIntersectionStep(model, accepted);
    model.faceFrameExtentsOk =
        steps.extents(analysed.vertices, sessionResults(model.analysisSession).faceMetrics.axes,
                      model.faceFrameExtents);
    manufacturingStep(model, steps, analysed);
    gridStep(model, steps, analysed);
    refillSetAside(model, setAside, analysed);
}

}  // namespace vantrel
