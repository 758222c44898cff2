/*
 * Serializes the analysis results of a MeshModel and its analysis session into the manifest's
 * "evidence" object, writing JSON by hand onto a stream. writeEvidenceJson is the entry point. It
 * writes nothing unless the session was prepared. Otherwise it reads the session results once and
 * hands the same topology result to the repair, topology and shell-report writers, so their counts
 * agree. Each section writer emits one complete object and adds its detail fields only when the
 * producing step succeeded, as shown by stage status, containmentOk, ownershipRan/ownershipOk or
 * volumeGrid.available. Floating values pass through jsonNumberOrNull, strings through jsonQuote,
 * and integers are streamed directly.
 */
#include "bundle/manifest/evidence_json.h"

#include <array>
#include <cstdint>
#include <sstream>

#include "bundle/manifest/manifest_frame.h"
#include "bundle/manifest/vector_json.h"
#include "common/json_text.h"
#include "record/mesh_model.h"

namespace vantrel {
namespace {

const char* boolText(bool value) {
    return value ? "true" : "false";
}

// Uses the enum's underlying value as an index into the name table, so the table order must follow
// the enum's declaration order. Any value past the eight entries prints "none" instead of reading
// beyond the array. For example, 7 gives "point_in_shell" and 8 gives "none".
std::string containmentFailureKindName(ContainmentFailureKind kind) {
    static constexpr std::array<const char*, 8> kNames = {"none",
                                                          "invalid_input",
                                                          "component_budget",
                                                          "component_pair_budget",
                                                          "candidate_budget",
                                                          "geometry_budget",
                                                          "unproven_contact",
                                                          "point_in_shell"};
    const auto index = static_cast<std::size_t>(kind);
    return index < kNames.size() ? kNames[index] : "none";
}

// Same index lookup as the failure kinds, over five entries. A value of 5 or more prints "none".
std::string witnessKindName(ContainmentWitnessKind kind) {
    static constexpr std::array<const char*, 5> kNames = {"none", "self_pair", "cross_pair",
                                                          "boundary_margin", "point_in_shell"};
    const auto index = static_cast<std::size_t>(kind);
    return index < kNames.size() ? kNames[index] : "none";
}

// Copies the array into a Vec3 so these triples go through the same writeVec3OrNull path as the
// model's Vec3 fields.
void writeTripleOrNull(std::ostream& out, const std::array<double, 3>& v) {
    writeVec3OrNull(out, Vec3{v[0], v[1], v[2]});
}

// Integers are streamed without null handling, since they cannot be non-finite.
void writeIntTriple(std::ostream& out, const std::array<std::int32_t, 3>& v) {
    out << '[' << v[0] << ',' << v[1] << ',' << v[2] << ']';
}

// Flattens the 3x4 matrix row by row into one 12-element array. The comma is skipped only for
// r=0,c=0, so for example m[1][0] becomes the fifth element.
void writeTransform(std::ostream& out, const Transform3x4& t) {
    out << '[';
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 4; ++c) {
            if (r + c > 0) {
                out << ',';
            }
            out << jsonNumberOrNull(t.m[r][c]);
        }
    }
    out << ']';
}

// Values are streamed as plain unsigned integers. An empty vector prints [].
void writeUintArray(std::ostream& out, const std::vector<std::uint32_t>& values) {
    out << '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            out << ',';
        }
        out << values[i];
    }
    out << ']';
}

// Most topology-derived fields in this file are written only when this returns true.
bool topologySucceeded(const MeshModel& model) {
    return stageRanWithSuccess(model, AnalysisStage::topology);
}

// Total grid time is the sum of the six phase timings. A NaN in any phase makes the sum NaN, which
// is then passed to jsonNumberOrNull by the caller.
double gridMs(const VolumeGridTimings& ms) {
    return ms.rasterize + ms.solidGrid + ms.process + ms.undercut + ms.toolReach + ms.mesh;
}

// The five analysis stages take status and message from the run record and their timing from the
// session results. volumeGrid and manufacturing have no stage entry, so their status is derived
// from model flags here.
void writeStages(std::ostream& out, const MeshModel& model, const SessionResults& results) {
    out << "{\"topology\":";
    writeStageJson(out, model, AnalysisStage::topology, results.msTopology);
    out << ",\"innerCorners\":";
    writeStageJson(out, model, AnalysisStage::innerCorners, results.msInnerCorners);
    out << ",\"sharpEdges\":";
    writeStageJson(out, model, AnalysisStage::sharpEdges, results.msSharpEdges);
    out << ",\"thicknessGap\":";
    writeStageJson(out, model, AnalysisStage::thicknessGap, results.msThicknessGap);
    out << ",\"volumes\":";
    writeStageJson(out, model, AnalysisStage::volumes, results.msVolumes);

    // "success" needs the grid to be both available and adopted. Otherwise a tried grid is
    // "failed" and an untried one is "skipped". For example, available=true, adopted=false and
    // tried=true give "failed".
    const char* gridStatus = model.volumeGrid.available && model.volumeGrid.adopted ? "success"
                             : model.volumeGridTried                                ? "failed"
                                                                                    : "skipped";
    out << ",\"volumeGrid\":{\"status\":\"" << gridStatus << '"';
    // ms appears only for a tried grid, while reason is always written, even when empty.
    if (model.volumeGridTried) {
        out << ",\"ms\":" << jsonNumberOrNull(gridMs(model.volumeGrid.grid.ms));
    }
    out << ",\"reason\":" << jsonQuote(model.volumeGridMessage) << '}';

    // manufacturingOk is checked first, so it alone decides "success". "failed" means it ran
    // without ok, and "skipped" means it never ran.
    const char* manufacturingStatus = model.manufacturingOk    ? "success"
                                      : model.manufacturingRan ? "failed"
                                                               : "skipped";
    out << ",\"manufacturing\":{\"status\":\"" << manufacturingStatus
        << "\",\"message\":" << jsonQuote(model.manufacturingMessage) << "}}";
}

// The options digest is placed between literal quotes without jsonQuote, so this output relies on
// the digest text needing no escaping.
void writeSession(std::ostream& out, const AnalysisSession& session,
                  const SessionResults& results) {
    out << "{\"msFaceMetrics\":" << jsonNumberOrNull(results.msFaceMetrics)
        << ",\"msBvh\":" << jsonNumberOrNull(results.msBvh)
        << ",\"prepareGeneration\":" << prepareGeneration(session) << ",\"optionsDigest\":\""
        << optionsDigest(session) << "\"}";
}

// basis and dimensionOrder are fixed strings here. faceFrameExtents is omitted when the extents
// are not ok, whereas gridBboxExtents is always present and falls back to [0,0,0] when the grid
// was not tried or the frame extents are not ok.
void writeFrame(std::ostream& out, const MeshModel& model, const SessionResults& results) {
    out << "{\"faceFrameOk\":" << boolText(model.faceFrame.ok)
        << ",\"reason\":" << jsonQuote(model.faceFrame.reason)
        << ",\"axisSource\":" << jsonQuote(results.faceMetrics.axisSource)
        << ",\"basis\":\"source_face_normal\",\"dimensionOrder\":\"face_xyz\"";
    if (model.faceFrameExtentsOk) {
        out << ",\"faceFrameExtents\":";
        writeVec3OrNull(out, model.faceFrameExtents);
    }
    out << ",\"gridBboxExtents\":";
    if (model.volumeGridTried && model.faceFrameExtentsOk) {
        writeVec3OrNull(out, model.gridBboxExtents);
    } else {
        out << "[0,0,0]";
    }
    out << '}';
}

// Every action other than unchanged or repaired maps to "failed", matching the resolverFailed test
// in writeRepair.
std::string resolverActionName(ResolverAction action) {
    switch (action) {
        case ResolverAction::unchanged:
            return "unchanged";
        case ResolverAction::repaired:
            return "repaired";
        default:
            return "failed";
    }
}

// The closure and the counts after cleanup are read only from a topology of
// the accepted mesh that the stage computed and found valid.
void writeRepair(std::ostream& out, const MeshModel& model, const TopologyResult& topology) {
    const RepairResult& repair = model.repair;
    const ResolverResult& resolver = repair.resolver;
    const MeshRepairState& state = model.repairState;
    // Compares underlying values, so every outcome declared before rejected counts as kept. The
    // outcome enum order therefore decides which repairs are treated as accepted.
    const bool kept = static_cast<std::int32_t>(repair.outcome) <
                      static_cast<std::int32_t>(RepairOutcome::rejected);
    const bool resolverFailed =
        resolver.action != ResolverAction::unchanged && resolver.action != ResolverAction::repaired;
    // Closure and after-cleanup counts are trusted only when the repair was kept, the topology
    // stage succeeded and its evidence state is valid.
    const bool topologyValid =
        kept && topologySucceeded(model) && topology.state == EvidenceState::valid;
    // Starts false for an empty component list, so a topology with no components never reports
    // closed. Otherwise every component must be closed.
    bool everyClosed = !topology.components.empty();
    for (const TopologyComponent& c : topology.components) {
        everyClosed = everyClosed && c.closed;
    }

    // inputPointCount and inputVertexCount both print the source mesh's vertex count. Input counts
    // come from the source mesh and final counts from the accepted mesh.
    out << "{\"status\":\"" << repairOutcomeName(static_cast<std::int64_t>(repair.outcome))
        << "\",\"message\":" << jsonQuote(repair.message) << ",\"repairPolicy\":\""
        << (repair.bestEffort ? "mesh_core_topology_best_effort" : "mesh_core_strict_containment")
        << "\",\"bestEffort\":" << boolText(repair.bestEffort)
        << ",\"bestEffortFaceDeduplication\":" << boolText(repair.bestEffortFaceDeduplication)
        << ",\"productionFanVerticesAdded\":" << repair.productionFanVerticesAdded
        << ",\"productionOpposingDuplicateFacesDropped\":"
        << repair.productionOpposingDuplicateFacesDropped
        << ",\"productionDegenerateFacesDropped\":" << repair.productionDegenerateFacesDropped
        << ",\"productionDegenerateSeamsSplit\":" << repair.productionDegenerateSeamsSplit
        << ",\"productionOrphanVerticesRemoved\":" << repair.productionOrphanVerticesRemoved
        << ",\"sourceGeneration\":" << state.sourceIdentity.generation
        << ",\"acceptedGeneration\":" << state.acceptedIdentity.generation
        << ",\"finalGate\":" << jsonQuote(repair.finalGateMessage)
        << ",\"inputPointCount\":" << state.sourceMesh.vertices.size()
        << ",\"inputVertexCount\":" << state.sourceMesh.vertices.size()
        << ",\"inputFaceCount\":" << state.sourceMesh.faces.size()
        << ",\"finalVertexCount\":" << state.acceptedMesh.vertices.size()
        << ",\"finalFaceCount\":" << state.acceptedMesh.faces.size()
        << ",\"nonManifoldResolverAction\":\"" << resolverActionName(resolver.action)
        << "\",\"nonManifoldResolverRung\":" << jsonQuote(resolver.rung)
        << ",\"nonManifoldResolverVerticesBefore\":" << resolver.verticesBefore
        << ",\"nonManifoldResolverTrianglesBefore\":" << resolver.trianglesBefore
        << ",\"nonManifoldResolverVerticesAfter\":" << resolver.verticesAfter
        << ",\"nonManifoldResolverTrianglesAfter\":" << resolver.trianglesAfter
        << ",\"nonManifoldResolverNonManifoldEdgesBefore\":" << resolver.nonManifoldEdgesBefore
        << ",\"nonManifoldResolverOpenEdgesBefore\":" << resolver.openEdgesBefore
        << ",\"nonManifoldResolverNonManifoldEdgesWelded\":" << resolver.nonManifoldEdgesWelded
        << ",\"nonManifoldResolverOpenEdgesWelded\":" << resolver.openEdgesWelded
        << ",\"nonManifoldResolverTimedOut\":" << boolText(resolver.timedOut)
        << ",\"nonManifoldResolverCollinearBoundaryEdgesSplit\":"
        << resolver.collinearBoundaryEdgesSplit << ",\"nonManifoldResolverSkipped\":[";
    // Each skipped entry is quoted separately. An empty list prints [].
    for (std::size_t i = 0; i < resolver.skipped.size(); ++i) {
        if (i > 0) {
            out << ',';
        }
        out << jsonQuote(resolver.skipped[i]);
    }
    // adopted needs both a kept repair and a repaired action. The rejection reason is the repair
    // message only when the resolver failed, and "" otherwise. The after-cleanup counts print 0
    // whenever topology is not valid, so 0 does not by itself mean none were found.
    out << "],\"nonManifoldResolverAdopted\":"
        << boolText(kept && resolver.action == ResolverAction::repaired)
        << ",\"nonManifoldResolverRejectionReason\":"
        << jsonQuote(resolverFailed ? repair.message : std::string())
        << ",\"loadModelResolveNonManifoldMs\":"
        << jsonNumberOrNull(repair.loadModelResolveNonManifoldMs)
        << ",\"nonManifoldRepairSucceeded\":" << boolText(kept && !resolverFailed)
        << ",\"isClosedAfterRepair\":" << boolText(topologyValid && everyClosed)
        << ",\"nonManifoldVertexCountAfterCleanup\":"
        << (topologyValid ? topology.nonManifoldVertices.size() : 0)
        << ",\"nonManifoldEdgeCountAfterCleanup\":"
        << (topologyValid ? topology.nonManifoldEdges.size() : 0) << '}';
}

// The mesh label tells which mesh the session analysed, and the stage message is always written.
// The state and counts are added only when the topology stage succeeded.
void writeTopology(std::ostream& out, const MeshModel& model, const TopologyResult& topology) {
    const bool available = topologySucceeded(model);
    out << "{\"available\":" << boolText(available)
        << ",\"source\":\"meshModel.analysisSession.topology\",\"mesh\":\""
        << (model.analysisUsesAcceptedMesh ? "accepted_mesh" : "source_mesh")
        << "\",\"message\":" << jsonQuote(stageResultAt(model, AnalysisStage::topology).message);
    if (available) {
        out << ",\"state\":\"" << evidenceStateName(static_cast<std::int64_t>(topology.state))
            << "\",\"componentCount\":" << topology.componentCount
            << ",\"bodyCount\":" << topology.bodyCount
            << ",\"boundaryEdgeCount\":" << topology.boundaryEdges.size()
            << ",\"nonManifoldVertexCount\":" << topology.nonManifoldVertices.size()
            << ",\"nonManifoldEdgeCount\":" << topology.nonManifoldEdges.size()
            << ",\"trappedVolumeCount\":" << topology.trappedVolumeCount
            << ",\"netVolume\":" << jsonNumberOrNull(topology.netVolume);
    }
    out << '}';
}

// A shell with fewer than 12 faces is flagged as a tiny-shell candidate. For example, 11 faces is
// tiny and 12 is not.
constexpr std::uint64_t kTinyShellFaceCount = 12;

// Writes component i with a 1-based componentId (index 0 prints 1). areaRatio is this component's
// share of areaSum: areas 3 and 1 give sum 4 and ratios 0.75 and 0.25. It is 0 when the sum is not
// positive or componentArea has no entry for i.
void writeShellComponent(std::ostream& out, const MeshModel& model, const TopologyResult& topology,
                         std::size_t i, double areaSum) {
    const TopologyComponent& c = topology.components[i];
    // A NaN sum is not positive either: the ratio is then 0.
    const bool haveArea = areaSum > 0.0 && topology.componentArea.size() > i;
    const double areaRatio = haveArea ? topology.componentArea[i] / areaSum : 0.0;
    const bool tiny = c.faceCount < kTinyShellFaceCount;
    out << "{\"componentId\":" << i + 1 << ",\"faceCount\":" << c.faceCount
        << ",\"areaRatio\":" << jsonNumberOrNull(areaRatio)
        << ",\"signedVolume\":" << jsonNumberOrNull(c.signedVolume)
        << ",\"bboxMinX\":" << jsonNumberOrNull(c.bboxMin.x)
        << ",\"bboxMinY\":" << jsonNumberOrNull(c.bboxMin.y)
        << ",\"bboxMinZ\":" << jsonNumberOrNull(c.bboxMin.z)
        << ",\"bboxMaxX\":" << jsonNumberOrNull(c.bboxMax.x)
        << ",\"bboxMaxY\":" << jsonNumberOrNull(c.bboxMax.y)
        << ",\"bboxMaxZ\":" << jsonNumberOrNull(c.bboxMax.z) << ",\"closed\":" << boolText(c.closed)
        << ",\"tinyShellCandidate\":" << boolText(tiny);
    const std::vector<ShellComponentContainment>& entries = model.strictShellContainment.components;
    // Containment fields appear only when containment succeeded and has an entry for this index.
    // Without them, readers cannot tell contained from uncontained.
    if (model.containmentOk && i < entries.size()) {
        const ShellComponentContainment& entry = entries[i];
        const bool contained = !entry.containingComponents.empty();
        out << ",\"geometryContainmentChecked\":" << boolText(entry.geometryContainmentChecked)
            << ",\"geometricallyContained\":" << boolText(contained);
        if (contained) {
            // Only the first containing component is reported, shifted by +1 so it matches the
            // 1-based componentId above.
            out << ",\"containingComponentId\":"
                << static_cast<std::uint64_t>(entry.containingComponents.front()) + 1;
        }
    }
    out << '}';
}

// Every component is written, so the truncation flag is always false. When topology failed, the
// report has count 0 and an empty list, and finalBoundaryEdgeCount is omitted.
void writeShellReport(std::ostream& out, const MeshModel& model, const TopologyResult& topology) {
    out << "{\"shellComponentReportTruncated\":false";
    if (!topologySucceeded(model)) {
        out << ",\"shellComponentCount\":0,\"shellComponents\":[]}";
        return;
    }
    double areaSum = 0.0;
    // Sums every componentArea entry, including any beyond the component count, to form the
    // denominator of each areaRatio.
    for (const double area : topology.componentArea) {
        areaSum += area;
    }
    out << ",\"shellComponentCount\":" << topology.components.size()
        << ",\"finalBoundaryEdgeCount\":" << topology.boundaryEdges.size()
        << ",\"shellComponents\":[";
    std::uint64_t tinyCount = 0;
    for (std::size_t i = 0; i < topology.components.size(); ++i) {
        if (i > 0) {
            out << ',';
        }
        writeShellComponent(out, model, topology, i, areaSum);
        // Uses the same threshold as writeShellComponent, so the count equals the number of
        // tinyShellCandidate flags written.
        if (topology.components[i].faceCount < kTinyShellFaceCount) {
            ++tinyCount;
        }
    }
    out << "],\"tinyShellCandidateCount\":" << tinyCount << '}';
}

// The face and vertex fields are written only when set. Component numbers are printed as stored,
// without the +1 shift used for componentId.
void writeWitness(std::ostream& out, const ContainmentWitness& w) {
    out << "{\"kind\":\"" << witnessKindName(w.kind) << "\",\"ambiguous\":" << boolText(w.ambiguous)
        << ",\"firstComponent\":" << w.firstComponent
        << ",\"secondComponent\":" << w.secondComponent;
    if (w.firstFace) {
        out << ",\"firstFace\":" << *w.firstFace;
    }
    if (w.secondFace) {
        out << ",\"secondFace\":" << *w.secondFace;
    }
    if (w.vertex) {
        out << ",\"vertex\":" << *w.vertex;
    }
    out << ",\"sharedVertexIndices\":";
    writeUintArray(out, w.sharedVertexIndices);
    out << '}';
}

// exact requires a successful containment run, a valid state and an exact entry for every
// component. With no entries it reduces to the first two conditions. The same value is printed for
// available, checked and exact.
void writeContainment(std::ostream& out, const MeshModel& model) {
    const ShellContainmentResult& c = model.strictShellContainment;
    bool exact = model.containmentOk && c.state == EvidenceState::valid;
    for (const ShellComponentContainment& entry : c.components) {
        exact = exact && entry.exact;
    }
    out << "{\"available\":" << boolText(exact)
        << ",\"source\":\"meshModel.strictShellContainment\",\"checked\":" << boolText(exact)
        << ",\"message\":" << jsonQuote(model.containmentMessage) << ",\"state\":\""
        << evidenceStateName(static_cast<std::int64_t>(c.state)) << "\",\"cavityCount\":";
    // cavityCount prints null unless containment succeeded and a count was set.
    if (model.containmentOk && c.cavityCount) {
        out << *c.cavityCount;
    } else {
        out << "null";
    }
    // Counters and budgets appear only after a successful topology stage. The witness is written
    // only when its kind is not none.
    if (topologySucceeded(model)) {
        out << ",\"candidatePairs\":" << c.candidatePairs
            << ",\"candidateBudget\":" << c.candidateBudget
            << ",\"bvhNodeChecks\":" << c.bvhNodeChecks << ",\"bvhLeafChecks\":" << c.bvhLeafChecks
            << ",\"bvhBudgetExceeded\":" << boolText(c.bvhBudgetExceeded)
            << ",\"geometryInspections\":" << c.geometryInspections
            << ",\"pairChecks\":" << c.pairChecks
            << ",\"candidateBudgetExceeded\":" << boolText(c.candidateBudgetExceeded)
            << ",\"geometryBudgetExceeded\":" << boolText(c.geometryBudgetExceeded)
            << ",\"failureKind\":\"" << containmentFailureKindName(c.failureKind) << '"';
        if (c.witness.kind != ContainmentWitnessKind::none) {
            out << ",\"witness\":";
            writeWitness(out, c.witness);
        }
        out << ",\"pairCount\":" << c.pairCount
            << ",\"ambiguousPairCount\":" << c.ambiguousPairCount
            << ",\"exact\":" << boolText(exact);
    }
    out << '}';
}

// Details depend only on available, not on adopted, so a grid that was computed but not adopted
// still reports its geometry and timings.
void writeVolumeGrid(std::ostream& out, const VolumeGridAdoption& adoption) {
    out << "{\"available\":" << boolText(adoption.available)
        << ",\"adopted\":" << boolText(adoption.adopted)
        << ",\"reason\":" << jsonQuote(adoption.reason);
    if (adoption.available) {
        const VolumeGridResult& g = adoption.grid;
        out << ",\"source\":\"meshModel.volumeGrid\",\"openLineCount\":" << g.openLineCount
            << ",\"gridSize\":" << jsonNumberOrNull(g.gridSize) << ",\"gridDim\":";
        writeIntTriple(out, g.gridDim);
        out << ",\"origin\":";
        writeTripleOrNull(out, g.origin);
        out << ",\"cellSize\":";
        writeTripleOrNull(out, g.cellSize);
        out << ",\"sampleOrigin\":";
        writeTripleOrNull(out, g.sampleOrigin);
        out << ",\"analysisToDisplayTransform\":";
        writeTransform(out, g.analysisToDisplayTransform);
        out << ",\"voidVol\":" << jsonNumberOrNull(g.voidVol)
            << ",\"solidVol\":" << jsonNumberOrNull(g.solidVol)
            << ",\"undercutBoundaryOversized\":" << boolText(g.undercutBoundaryOversized)
            << ",\"ms\":{\"rasterize\":" << jsonNumberOrNull(g.ms.rasterize)
            << ",\"solidGrid\":" << jsonNumberOrNull(g.ms.solidGrid)
            << ",\"process\":" << jsonNumberOrNull(g.ms.process)
            << ",\"undercut\":" << jsonNumberOrNull(g.ms.undercut)
            << ",\"toolReach\":" << jsonNumberOrNull(g.ms.toolReach)
            << ",\"mesh\":" << jsonNumberOrNull(g.ms.mesh) << '}';
    }
    out << '}';
}

void writeDirectionalVolumes(std::ostream& out, const MeshModel& model,
                             const DirectionalVolumes& volumes) {
    const StageStatus status = stageResultAt(model, AnalysisStage::volumes).status;
    out << "{\"status\":\"" << metricStatusName(static_cast<std::int64_t>(status)) << '"';
    // Status is always written from the volumes stage. Grid geometry and voxel counts follow only
    // when that stage succeeded.
    if (stageRanWithSuccess(model, AnalysisStage::volumes)) {
        out << ",\"gridSize\":" << jsonNumberOrNull(volumes.gridSize) << ",\"gridDim\":";
        writeIntTriple(out, volumes.gridDim);
        out << ",\"gridOrigin\":";
        writeTripleOrNull(out, volumes.gridOrigin);
        out << ",\"gridCellSize\":";
        writeTripleOrNull(out, volumes.gridCellSize);
        out << ",\"gridToDisplayTransform\":";
        writeTransform(out, volumes.gridToDisplayTransform);
        out << ",\"voxelTotal\":" << volumes.voxelTotal
            << ",\"voxelStride\":" << volumes.voxelStride;
    }
    out << '}';
}

}  // namespace

// Status and message come from the run record for this stage, while ms is supplied by the caller
// from the session results.
void writeStageJson(std::ostream& out, const MeshModel& model, AnalysisStage stage, double ms) {
    const StageResult& result = stageResultAt(model, stage);
    out << "{\"status\":\"" << stageStatusName(static_cast<std::int64_t>(result.status))
        << "\",\"ms\":" << jsonNumberOrNull(ms) << ",\"message\":" << jsonQuote(result.message)
        << '}';
}

// Returns a string so writeEvidenceJson can embed the object after its key. Component and body
// counts are read from the session topology whether or not the topology stage succeeded.
std::string writeOwnershipJson(const MeshModel& model) {
    const TopologyResult& topology = sessionResults(model.analysisSession).topology;
    std::ostringstream out;
    out << "{\"orientationTestsEnabled\":true,\"minRenderableFaceCount\":"
        << kMinRenderableFaceCount << ",\"componentCount\":" << topology.componentCount
        << ",\"bodyCount\":" << topology.bodyCount;
    if (model.ownershipRan && model.ownershipOk) {
        const MaterialBodyOwnership& o = model.ownership;
        // 0 valid volumes reports "invalid_volume_decomposition", 1 reports "valid_single_body",
        // and 2 or more report "valid_multi_body".
        const char* status = o.validVolumeCount == 0   ? "invalid_volume_decomposition"
                             : o.validVolumeCount == 1 ? "valid_single_body"
                                                       : "valid_multi_body";
        out << ",\"status\":\"" << status << "\",\"rawVolumeCount\":" << o.volumes.size()
            << ",\"validVolumeCount\":" << o.validVolumeCount
            << ",\"ignoredSmallVolumeCount\":" << o.ignoredSmallVolumeCount
            << ",\"errorCodesComplete\":true,\"volumes\":[";
        for (std::size_t i = 0; i < o.volumes.size(); ++i) {
            const MaterialBody& body = o.volumes[i];
            if (i > 0) {
                out << ',';
            }
            // Every listed volume is written with the fixed error code VALID_VOLUME and the fixed
            // classification material_body.
            out << "{\"volumeId\":" << body.volumeId << ",\"faceCount\":" << body.faceCount
                << ",\"errorCode\":\"VALID_VOLUME\",\"countedAsBody\":"
                << boolText(body.countedAsBody)
                << ",\"classification\":\"material_body\",\"shellComponentIds\":";
            writeUintArray(out, body.shellComponentIds);
            out << '}';
        }
        out << "]}";
    } else {
        // When ownership did not run or failed, the counts are null, and an empty message is
        // replaced by a default reason.
        const std::string reason = model.ownershipMessage.empty()
                                       ? std::string("material-body ownership is unavailable")
                                       : model.ownershipMessage;
        out << ",\"status\":\"volume_decomposition_unavailable\",\"rawVolumeCount\":null,"
               "\"validVolumeCount\":null,\"ignoredSmallVolumeCount\":null,"
               "\"errorCodesComplete\":false,\"unavailableReason\":"
            << jsonQuote(reason) << '}';
    }
    return out.str();
}

void writeEvidenceJson(std::ostream& out, const MeshModel& model) {
    // The section begins with a leading comma, so the caller must already have written a member of
    // the enclosing object.
    if (!model.sessionPrepared) {
        return;
    }
    const AnalysisSession& session = model.analysisSession;
    const SessionResults& results = sessionResults(session);
    const TopologyResult& topology = results.topology;

    out << ",\"evidence\":{\"stages\":";
    writeStages(out, model, results);
    out << ",\"session\":";
    writeSession(out, session, results);
    out << ",\"frame\":";
    writeFrame(out, model, results);
    out << ",\"repair\":";
    writeRepair(out, model, topology);
    out << ",\"topology\":";
    writeTopology(out, model, topology);
    out << ",\"shellReport\":";
    writeShellReport(out, model, topology);
    out << ",\"selfIntersection\":";
    writeContainment(out, model);
    out << ",\"ownership\":" << writeOwnershipJson(model);
    // containmentUnavailable is true only when topology succeeded but containment did not, so a
    // topology failure is not also reported as a containment failure.
    out << ",\"containmentUnavailable\":"
        << boolText(topologySucceeded(model) && !model.containmentOk)
        << ",\"containmentFailure\":" << jsonQuote(model.containmentMessage)
        << ",\"volumeColumnsSource\":\"" << volumeColumnsSourceName(volumeColumnsSource(model))
        << '"';
    out << ",\"volumeGrid\":";
    writeVolumeGrid(out, model.volumeGrid);
    out << ",\"directionalVolumes\":";
    writeDirectionalVolumes(out, model, results.directionalVolumes);
    out << '}';
}

}  // namespace vantrel
