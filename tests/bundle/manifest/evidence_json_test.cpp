/*
 * Drives a generated mesh through repair, session preparation, the analysis stages, shell
 * containment, material-body ownership, manufacturing and volume-grid adoption, then checks the
 * evidence JSON written from the resulting MeshModel. analysedModel fills the model from a mesh
 * factory and a RunSetup. evidenceOf strips the fragment's leading separator and parses the value.
 * A parameterised table checks three things per case: every object's keys appear in the promised
 * order, chosen members hold given values, and chosen objects hold exactly a given key list.
 * Standalone tests cover the minimal shell report, containment failure detail, an unprepared
 * session, the evidence's place in the whole manifest, witness fields and non-finite numbers.
 */
#include "bundle/manifest/evidence_json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/grid/volume_grid_adoption.h"
#include "analysis/manufacturing/manufacturing_frame.h"
#include "analysis/manufacturing/manufacturing_metrics.h"
#include "analysis/session/stage_runner.h"
#include "bundle/manifest/manifest_frame.h"
#include "meshcore/geometry/face_records.h"
#include "meshcore/geometry/material_bodies.h"
#include "meshcore/geometry/shell_containment.h"
#include "meshcore/repair/repair_pipeline.h"
#include "meshcore/vec3_math.h"
#include "record/mesh_model.h"
#include "tests/support/json_io.h"
#include "tests/support/repair_fixtures.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace {

using Json = nlohmann::ordered_json;
using Keys = std::vector<std::string>;

// ---------------------------------------------------------------------------
// A run from the repair through the analysis stages on a generated source,
// with the few knobs the cases need. The record is filled exactly as the run
// fills it, so the evidence read back is the evidence a user gets.

enum class GridMode { adopt, refuseAsOpen, notTried };

// The defaults describe an analyse run that allows best-effort repair and attempts grid adoption.
// A case written as {ToolKind::volume} keeps the other two defaults.
struct RunSetup {
    ToolKind kind = ToolKind::analyse;
    bool allowBestEffort = true;
    GridMode grid = GridMode::adopt;
};

// Marks the stage as run and copies the session's status for it. The message is kept only when the
// result was not ok, so successful stages carry an empty message.
void recordStage(MeshModel& m, AnalysisStage stage, const AnalysisResult& result) {
    StageResult& r = stageResultAt(m, stage);
    r.ran = true;
    r.status = stageStatus(m.analysisSession, stage);
    r.message = result.ok ? std::string() : result.message;
}

std::unique_ptr<MeshModel> analysedModel(const IndexedMesh& source, const RunSetup& setup) {
    auto m = std::make_unique<MeshModel>();
    m->toolKind = setup.kind;
    installSourceMesh(m->repairState, source, MeshRepairStatus{});
    m->loaded = true;

    RepairOptions repairOptions;
    repairOptions.allowBestEffort = setup.allowBestEffort;
    m->repair = repairMesh(m->repairState, repairOptions);
    // Only an unchanged, repaired or best-effort outcome makes analysis use the accepted mesh. The
    // rejected-repair cases therefore expect topology to name source_mesh.
    m->analysisUsesAcceptedMesh = m->repair.outcome == RepairOutcome::unchanged ||
                                  m->repair.outcome == RepairOutcome::repaired ||
                                  m->repair.outcome == RepairOutcome::bestEffort;
    const IndexedMesh& mesh = analysisMesh(*m);

    m->sessionPrepared =
        prepareManufacturingFrame(m->analysisSession, mesh, m->options, m->faceFrame).ok;
    // Without a prepared session, no stage runs and the model is returned as is. The table test
    // asserts sessionPrepared, so such a model never reaches its value checks.
    if (!m->sessionPrepared) {
        return m;
    }
    // A volume run runs only topology, leaving the other four stages pending in the evidence. An
    // analyse run runs all five in this order.
    std::vector<AnalysisStage> stages = {AnalysisStage::topology};
    if (setup.kind == ToolKind::analyse) {
        stages = {AnalysisStage::topology, AnalysisStage::innerCorners, AnalysisStage::sharpEdges,
                  AnalysisStage::thicknessGap, AnalysisStage::volumes};
    }
    for (const AnalysisStage stage : stages) {
        recordStage(*m, stage, runStage(m->analysisSession, stage));
    }
    const SessionResults& results = sessionResults(m->analysisSession);

    // Containment and ownership need topology's components. After a failed topology, as with
    // manyCubes, ownershipRan stays false and none of these fields are set.
    if (stageRanWithSuccess(*m, AnalysisStage::topology)) {
        const AnalysisResult containment = computeStrictShellContainment(
            mesh.vertices, mesh.faces, results.topology.components, m->strictShellContainment);
        m->containmentOk = containment.ok;
        m->containmentMessage = containment.message;
        m->ownershipRan = true;
        // Ownership is assigned only after a successful containment. Otherwise its message repeats
        // the containment message, or uses a fixed text when that message is empty.
        if (m->containmentOk) {
            m->ownershipOk = assignMaterialBodies(results.topology, m->strictShellContainment,
                                                  m->ownership, m->ownershipMessage);
        } else {
            m->ownershipMessage = m->containmentMessage.empty()
                                      ? "material-body ownership is unavailable"
                                      : m->containmentMessage;
        }
    }
    // Extents are computed for both run kinds. Their success also gates manufacturing below.
    m->faceFrameExtentsOk =
        computeFaceFrameExtents(mesh.vertices, results.faceMetrics.axes, m->faceFrameExtents);
    if (setup.kind == ToolKind::analyse) {
        m->manufacturingRan = true;
        const AnalysisResult made = runManufacturing(m->analysisSession, mesh.vertices, mesh.faces,
                                                     m->options, m->manufacturing);
        m->manufacturingOk = made.ok;
        m->manufacturingMessage = made.message;
        // A manufacturing result that succeeded is still reported as failed when the face-frame
        // extents could not be computed, and its message is replaced.
        if (m->manufacturingOk && !m->faceFrameExtentsOk) {
            m->manufacturingOk = false;
            m->manufacturingMessage = "source-face-normal frame extents are unavailable";
        }
    }

    FlatIndexedMesh flat;
    Bounds3 bounds;
    // A negative signed volume marks faces wound inward, and flip passes that to transformToFrame.
    const bool flip = meshSignedVolume(mesh.vertices, mesh.faces) < 0.0;
    // GridMode::notTried short-circuits before transformToFrame. volumeGridTried then stays false
    // and gridBboxExtents keeps its default, which GridNeverTried expects as [0,0,0]. A failed
    // frame transform takes the same path with the same message.
    if (setup.grid == GridMode::notTried ||
        !transformToFrame(mesh, faceFrameAxes(m->faceFrame), flat, bounds,
                          m->analysisToDisplayTransform, flip)) {
        m->volumeGridMessage = "manufacturing face frame is unavailable";
        return m;
    }
    // These are the extents of the transformed mesh's bounds: [10,10,10] for cube10 in CleanCube.
    m->gridBboxExtents = vecSub(bounds.max, bounds.min);
    VolumeGridOptions gridOptions;
    // Only analyse runs ask for the tool-unreachable shell and the undercut mesh.
    gridOptions.emitToolUnreachableShell = setup.kind == ToolKind::analyse ? 1 : 0;
    gridOptions.emitUndercutMesh = setup.kind == ToolKind::analyse ? 1 : 0;
    m->volumeGridTried = true;
    // The fourth argument is false only for GridMode::refuseAsOpen. GridTriedButRefused expects
    // the cube to be refused with the reason "closed valid mesh required for volume-grid
    // adoption".
    const AnalysisResult grid =
        adoptVolumeGrid(flat, bounds, m->analysisToDisplayTransform,
                        setup.grid != GridMode::refuseAsOpen, gridOptions, m->volumeGrid);
    // A message is recorded only when the grid is not both available and adopted. The grid's own
    // reason is preferred over the call's message.
    if (!(grid.ok && m->volumeGrid.available && m->volumeGrid.adopted)) {
        m->volumeGridMessage = m->volumeGrid.reason.empty() ? grid.message : m->volumeGrid.reason;
    }
    return m;
}

// Returns the evidence fragment as written for m. UnpreparedSessionWritesNothing expects it to be
// empty when no session was prepared.
std::string evidenceText(const MeshModel& m) {
    std::ostringstream out;
    writeEvidenceJson(out, m);
    return out.str();
}

// The evidence member as a strict parser reads it.
Json evidenceOf(const MeshModel& m) {
    const std::string text = evidenceText(m);
    // The writer emits a member meant to be spliced into the manifest, leading comma included. The
    // prefix is therefore checked and removed before the value is parsed on its own.
    const std::string prefix = ",\"evidence\":";
    EXPECT_EQ(text.substr(0, prefix.size()), prefix);
    return test::parseOrderedJson(text.substr(prefix.size()));
}

// ordered_json iterates in insertion order, so the keys come back in the order the writer emitted
// them.
Keys keysOf(const Json& object) {
    Keys keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys.push_back(it.key());
    }
    return keys;
}

// ---------------------------------------------------------------------------
// Every key each object can hold, in the order the manifest promises.

const Keys kEvidenceKeys = {"stages",
                            "session",
                            "frame",
                            "repair",
                            "topology",
                            "shellReport",
                            "selfIntersection",
                            "ownership",
                            "containmentUnavailable",
                            "containmentFailure",
                            "volumeColumnsSource",
                            "volumeGrid",
                            "directionalVolumes"};
// Each list gives the full order for its object. expectKeyOrderEverywhere checks objects with
// optional members as ordered subsets and the others as exact lists.
const Keys kStagesKeys = {"topology", "innerCorners", "sharpEdges",   "thicknessGap",
                          "volumes",  "volumeGrid",   "manufacturing"};
const Keys kStageKeys = {"status", "ms", "message"};
// The volume-grid stage reports a reason where the other stages report a message, and the
// manufacturing stage has no ms.
const Keys kGridStageKeys = {"status", "ms", "reason"};
const Keys kManufacturingStageKeys = {"status", "message"};
const Keys kSessionKeys = {"msFaceMetrics", "msBvh", "prepareGeneration", "optionsDigest"};
const Keys kFrameKeys = {"faceFrameOk",    "reason",           "axisSource",     "basis",
                         "dimensionOrder", "faceFrameExtents", "gridBboxExtents"};
const Keys kRepairKeys = {"status",
                          "message",
                          "repairPolicy",
                          "bestEffort",
                          "bestEffortFaceDeduplication",
                          "productionFanVerticesAdded",
                          "productionOpposingDuplicateFacesDropped",
                          "productionDegenerateFacesDropped",
                          "productionDegenerateSeamsSplit",
                          "productionOrphanVerticesRemoved",
                          "sourceGeneration",
                          "acceptedGeneration",
                          "finalGate",
                          "inputPointCount",
                          "inputVertexCount",
                          "inputFaceCount",
                          "finalVertexCount",
                          "finalFaceCount",
                          "nonManifoldResolverAction",
                          "nonManifoldResolverRung",
                          "nonManifoldResolverVerticesBefore",
                          "nonManifoldResolverTrianglesBefore",
                          "nonManifoldResolverVerticesAfter",
                          "nonManifoldResolverTrianglesAfter",
                          "nonManifoldResolverNonManifoldEdgesBefore",
                          "nonManifoldResolverOpenEdgesBefore",
                          "nonManifoldResolverNonManifoldEdgesWelded",
                          "nonManifoldResolverOpenEdgesWelded",
                          "nonManifoldResolverTimedOut",
                          "nonManifoldResolverCollinearBoundaryEdgesSplit",
                          "nonManifoldResolverSkipped",
                          "nonManifoldResolverAdopted",
                          "nonManifoldResolverRejectionReason",
                          "loadModelResolveNonManifoldMs",
                          "nonManifoldRepairSucceeded",
                          "isClosedAfterRepair",
                          "nonManifoldVertexCountAfterCleanup",
                          "nonManifoldEdgeCountAfterCleanup"};
const Keys kTopologyKeys = {"available",
                            "source",
                            "mesh",
                            "message",
                            "state",
                            "componentCount",
                            "bodyCount",
                            "boundaryEdgeCount",
                            "nonManifoldVertexCount",
                            "nonManifoldEdgeCount",
                            "trappedVolumeCount",
                            "netVolume"};
const Keys kShellReportKeys = {"shellComponentReportTruncated", "shellComponentCount",
                               "finalBoundaryEdgeCount", "shellComponents",
                               "tinyShellCandidateCount"};
const Keys kShellComponentKeys = {"componentId",
                                  "faceCount",
                                  "areaRatio",
                                  "signedVolume",
                                  "bboxMinX",
                                  "bboxMinY",
                                  "bboxMinZ",
                                  "bboxMaxX",
                                  "bboxMaxY",
                                  "bboxMaxZ",
                                  "closed",
                                  "tinyShellCandidate",
                                  "geometryContainmentChecked",
                                  "geometricallyContained",
                                  "containingComponentId"};
const Keys kContainmentKeys = {"available",
                               "source",
                               "checked",
                               "message",
                               "state",
                               "cavityCount",
                               "candidatePairs",
                               "candidateBudget",
                               "bvhNodeChecks",
                               "bvhLeafChecks",
                               "bvhBudgetExceeded",
                               "geometryInspections",
                               "pairChecks",
                               "candidateBudgetExceeded",
                               "geometryBudgetExceeded",
                               "failureKind",
                               "witness",
                               "pairCount",
                               "ambiguousPairCount",
                               "exact"};
const Keys kWitnessKeys = {"kind",      "ambiguous",  "firstComponent", "secondComponent",
                           "firstFace", "secondFace", "vertex",         "sharedVertexIndices"};
const Keys kOwnershipKeys = {"orientationTestsEnabled",
                             "minRenderableFaceCount",
                             "componentCount",
                             "bodyCount",
                             "status",
                             "rawVolumeCount",
                             "validVolumeCount",
                             "ignoredSmallVolumeCount",
                             "errorCodesComplete",
                             "volumes",
                             "unavailableReason"};
const Keys kBodyKeys = {"volumeId",      "faceCount",      "errorCode",
                        "countedAsBody", "classification", "shellComponentIds"};
const Keys kVolumeGridKeys = {"available",
                              "adopted",
                              "reason",
                              "source",
                              "openLineCount",
                              "gridSize",
                              "gridDim",
                              "origin",
                              "cellSize",
                              "sampleOrigin",
                              "analysisToDisplayTransform",
                              "voidVol",
                              "solidVol",
                              "undercutBoundaryOversized",
                              "ms"};
const Keys kGridMsKeys = {"rasterize", "solidGrid", "process", "undercut", "toolReach", "mesh"};
const Keys kDirectionalKeys = {"status",     "gridSize",     "gridDim",
                               "gridOrigin", "gridCellSize", "gridToDisplayTransform",
                               "voxelTotal", "voxelStride"};

// Removes every dropped name and keeps the rest in their original order. For example,
// without(kOwnershipKeys, {"volumes"}) leaves ten keys, with unavailableReason last.
Keys without(Keys keys, const Keys& dropped) {
    std::erase_if(keys, [&](const std::string& k) {
        return std::find(dropped.begin(), dropped.end(), k) != dropped.end();
    });
    return keys;
}

// Every key of `object` is one of `allowed`, in the same order.
void expectOrderedSubset(const Json& object, const Keys& allowed, const std::string& where) {
    ASSERT_TRUE(object.is_object()) << where;
    // next is one past the last matched position, so each key is searched for only after the
    // previous one. With allowed {a,b,c}, keys {a,c} match at 0 then 2. Keys {c,a} match c at 2,
    // then find no a from 3 and fail as misplaced. A key missing from allowed fails the same way.
    std::size_t next = 0;
    for (const std::string& key : keysOf(object)) {
        const auto at =
            std::find(allowed.begin() + static_cast<std::ptrdiff_t>(next), allowed.end(), key);
        // The ASSERT returns from this helper at the first bad key, so later keys of the same
        // object go unchecked.
        ASSERT_NE(at, allowed.end()) << where << ": unexpected or misplaced key " << key;
        next = static_cast<std::size_t>(at - allowed.begin()) + 1;
    }
}

// Objects whose members never vary are compared as exact key lists, and objects with optional
// members as ordered subsets. The nested witness, volumes and ms are checked only when present.
void expectKeyOrderEverywhere(const Json& e) {
    expectOrderedSubset(e, kEvidenceKeys, "evidence");
    expectOrderedSubset(e["stages"], kStagesKeys, "stages");
    for (const char* stage :
         {"topology", "innerCorners", "sharpEdges", "thicknessGap", "volumes"}) {
        // Each of these five stages carries status, ms and message even while pending.
        EXPECT_EQ(keysOf(e["stages"][stage]), kStageKeys) << stage;
    }
    expectOrderedSubset(e["stages"]["volumeGrid"], kGridStageKeys, "stages.volumeGrid");
    EXPECT_EQ(keysOf(e["stages"]["manufacturing"]), kManufacturingStageKeys);
    EXPECT_EQ(keysOf(e["session"]), kSessionKeys);
    expectOrderedSubset(e["frame"], kFrameKeys, "frame");
    EXPECT_EQ(keysOf(e["repair"]), kRepairKeys);
    expectOrderedSubset(e["topology"], kTopologyKeys, "topology");
    expectOrderedSubset(e["shellReport"], kShellReportKeys, "shellReport");
    for (const Json& c : e["shellReport"]["shellComponents"]) {
        expectOrderedSubset(c, kShellComponentKeys, "shellComponent");
    }
    expectOrderedSubset(e["selfIntersection"], kContainmentKeys, "selfIntersection");
    if (e["selfIntersection"].contains("witness")) {
        expectOrderedSubset(e["selfIntersection"]["witness"], kWitnessKeys, "witness");
    }
    expectOrderedSubset(e["ownership"], kOwnershipKeys, "ownership");
    if (e["ownership"].contains("volumes")) {
        for (const Json& body : e["ownership"]["volumes"]) {
            EXPECT_EQ(keysOf(body), kBodyKeys);
        }
    }
    expectOrderedSubset(e["volumeGrid"], kVolumeGridKeys, "volumeGrid");
    if (e["volumeGrid"].contains("ms")) {
        EXPECT_EQ(keysOf(e["volumeGrid"]["ms"]), kGridMsKeys);
    }
    expectOrderedSubset(e["directionalVolumes"], kDirectionalKeys, "directionalVolumes");
}

// Every member of `expected` is in `actual` with the same value; objects and
// arrays of objects are compared member by member, everything else whole.
void expectContains(const Json& actual, const Json& expected, const std::string& where) {
    // A non-empty array of objects is matched element by element and must have the same length.
    // Extra members inside an element are allowed, but extra elements are not. An empty expected
    // array falls through and must match whole.
    if (expected.is_array() && !expected.empty() && expected[0].is_object()) {
        ASSERT_TRUE(actual.is_array()) << where;
        ASSERT_EQ(actual.size(), expected.size()) << where;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            expectContains(actual[i], expected[i], where + "/" + std::to_string(i));
        }
        return;
    }
    // Scalars and arrays of scalars, such as [10,10,10], [] or null, must equal the actual value
    // exactly.
    if (!expected.is_object()) {
        EXPECT_EQ(actual, expected) << where;
        return;
    }
    // Members of actual that expected does not name are ignored, so each case lists only what it
    // pins down.
    ASSERT_TRUE(actual.is_object()) << where;
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const std::string path = where + "/" + it.key();
        // The ASSERT returns before a missing member would be read.
        ASSERT_TRUE(actual.contains(it.key())) << "missing " << path;
        expectContains(actual[it.key()], it.value(), path);
    }
}

// ---------------------------------------------------------------------------

using testmesh::cube10;

// Two cubes appended into one mesh. TwoSeparateCubesAreTwoBodies expects two components and two
// bodies.
IndexedMesh twoCubes() {
    IndexedMesh m = testmesh::cube(0.0, 10.0);
    testmesh::append(m, testmesh::cube(20.0, 30.0));
    return m;
}

// One more separate cube than stage topology may split off.
IndexedMesh manyCubes() {
    IndexedMesh m;
    // Lays out 257 unit boxes, 16 per row, with a pitch of 3, so neighbours are 2 apart and never
    // touch. Box 256 starts a seventeenth row at (0, 48).
    for (int i = 0; i < 257; ++i) {
        const double x = 3.0 * (i % 16);
        const double y = 3.0 * (i / 16);
        testmesh::append(m, testmesh::box({x, y, 0.0}, {x + 1.0, y + 1.0, 1.0}));
    }
    return m;
}

// One table row: a test name, a mesh factory, the run setup, a JSON object of members to match,
// and JSON pointers whose objects must hold exactly the listed keys in order.
struct EvidenceCase {
    const char* name;
    IndexedMesh (*source)();
    RunSetup setup;
    const char* expected;  // members the evidence must hold with these values
    std::vector<std::pair<const char*, Keys>> exactKeys;  // JSON pointer, its keys in order
};

// gtest finds PrintTo by name lookup and uses it to print the parameter. Failures then show the
// case name instead of the struct's raw bytes.
void PrintTo(const EvidenceCase& c, std::ostream* os) {
    *os << c.name;
}

// The shell report written when topology did not succeed: three keys and no components. The test
// compares dumped text, so order and spelling are fixed.
const char* kMinimalShellReport =
    R"({"shellComponentReportTruncated":false,"shellComponentCount":0,"shellComponents":[]})";

std::vector<EvidenceCase> evidenceCases() {
    // The selfIntersection keys when containment never ran, ending at cavityCount with no
    // counters.
    const Keys containmentWithoutCounters = {"available", "source", "checked",
                                             "message",   "state",  "cavityCount"};
    // After containment fails, shells carry none of the three containment fields.
    const Keys shellWithoutContainment =
        without(kShellComponentKeys,
                {"geometryContainmentChecked", "geometricallyContained", "containingComponentId"});
    // A shell that was checked and found not contained has no containingComponentId.
    const Keys uncontainedShell = without(kShellComponentKeys, {"containingComponentId"});
    const Keys ownershipUnavailable = without(kOwnershipKeys, {"volumes"});
    // Covers a clean cube, a cavity, two bodies, a topology-only volume run, topology and
    // containment failures, a refused and an untried grid, two rejected repairs and a repair by
    // the resolver.
    return {
        {"CleanCube",
         cube10,
         {},
         R"({
           "stages":{"topology":{"status":"success","message":""},
                     "innerCorners":{"status":"success"},"sharpEdges":{"status":"success"},
                     "thicknessGap":{"status":"success"},"volumes":{"status":"success"},
                     "volumeGrid":{"status":"success","reason":""},
                     "manufacturing":{"status":"success","message":""}},
           "session":{"prepareGeneration":1},
           "frame":{"faceFrameOk":true,"basis":"source_face_normal","dimensionOrder":"face_xyz",
                    "faceFrameExtents":[10,10,10],"gridBboxExtents":[10,10,10]},
           "repair":{"status":"unchanged","repairPolicy":"mesh_core_strict_containment",
                     "bestEffort":false,"sourceGeneration":1,"acceptedGeneration":2,
                     "inputPointCount":8,"inputVertexCount":8,"inputFaceCount":12,
                     "finalVertexCount":8,"finalFaceCount":12,
                     "nonManifoldResolverAction":"unchanged","nonManifoldResolverSkipped":[],
                     "nonManifoldResolverAdopted":false,"nonManifoldResolverRejectionReason":"",
                     "nonManifoldRepairSucceeded":true,"isClosedAfterRepair":true,
                     "nonManifoldVertexCountAfterCleanup":0,"nonManifoldEdgeCountAfterCleanup":0},
           "topology":{"available":true,"mesh":"accepted_mesh","message":"","state":"valid",
                       "componentCount":1,"bodyCount":1,"boundaryEdgeCount":0,
                       "trappedVolumeCount":0},
           "shellReport":{"shellComponentCount":1,"finalBoundaryEdgeCount":0,
                          "shellComponents":[{"componentId":1,"faceCount":12,"areaRatio":1,
                            "bboxMinX":0,"bboxMaxZ":10,"closed":true,
                            "tinyShellCandidate":false,"geometryContainmentChecked":true,
                            "geometricallyContained":false}],
                          "tinyShellCandidateCount":0},
           "selfIntersection":{"available":true,"checked":true,"message":"","state":"valid",
                               "cavityCount":0,"failureKind":"none","exact":true},
           "ownership":{"componentCount":1,"bodyCount":1,"status":"valid_single_body",
                        "rawVolumeCount":1,"validVolumeCount":1,"ignoredSmallVolumeCount":0,
                        "errorCodesComplete":true,
                        "volumes":[{"volumeId":1,"faceCount":12,"errorCode":"VALID_VOLUME",
                                    "countedAsBody":true,"classification":"material_body",
                                    "shellComponentIds":[1]}]},
           "containmentUnavailable":false,"containmentFailure":"",
           "volumeColumnsSource":"volume_grid",
           "volumeGrid":{"available":true,"adopted":true,"reason":"",
                         "source":"meshModel.volumeGrid","openLineCount":0},
           "directionalVolumes":{"status":"computed"}})",
         {{"", kEvidenceKeys},
          {"/stages", kStagesKeys},
          {"/stages/volumeGrid", kGridStageKeys},
          {"/frame", kFrameKeys},
          {"/topology", kTopologyKeys},
          {"/shellReport", kShellReportKeys},
          {"/shellReport/shellComponents/0", uncontainedShell},
          {"/selfIntersection", without(kContainmentKeys, {"witness"})},
          {"/ownership", without(kOwnershipKeys, {"unavailableReason"})},
          {"/volumeGrid", kVolumeGridKeys},
          {"/directionalVolumes", kDirectionalKeys}}},

        {"HollowBoxIsOneBodyOfTwoShells",
         testmesh::cubeAroundCavity,
         {ToolKind::volume},
         R"({
           "topology":{"componentCount":2,"trappedVolumeCount":1},
           "shellReport":{"shellComponentCount":2,
                          "shellComponents":[{"componentId":1,"geometricallyContained":false},
                                             {"componentId":2,"geometricallyContained":true,
                                              "containingComponentId":1}]},
           "selfIntersection":{"available":true,"cavityCount":1},
           "ownership":{"status":"valid_single_body","rawVolumeCount":1,
                        "volumes":[{"volumeId":1,"shellComponentIds":[1,2]}]}})",
         {{"/shellReport/shellComponents/0", uncontainedShell},
          {"/shellReport/shellComponents/1", kShellComponentKeys}}},

        {"TwoSeparateCubesAreTwoBodies",
         twoCubes,
         {ToolKind::volume},
         R"({"ownership":{"componentCount":2,"bodyCount":2,"status":"valid_multi_body",
                          "rawVolumeCount":2,"validVolumeCount":2}})",
         {}},

        {"KelmetRunsTopologyOnly",
         cube10,
         {ToolKind::volume},
         R"({
           "stages":{"topology":{"status":"success"},
                     "innerCorners":{"status":"pending","ms":0,"message":""},
                     "sharpEdges":{"status":"pending","ms":0,"message":""},
                     "thicknessGap":{"status":"pending","ms":0,"message":""},
                     "volumes":{"status":"pending","ms":0,"message":""},
                     "volumeGrid":{"status":"success"},
                     "manufacturing":{"status":"skipped","message":""}},
           "volumeColumnsSource":"volume_grid",
           "directionalVolumes":{"status":"skipped"}})",
         {{"/directionalVolumes", {"status"}}}},

        {"TopologyFailed",
         manyCubes,
         {},
         R"({
           "topology":{"available":false,"source":"meshModel.analysisSession.topology",
                       "message":"component budget exceeded"},
           "selfIntersection":{"available":false,"checked":false,"message":"",
                               "cavityCount":null},
           "ownership":{"status":"volume_decomposition_unavailable","rawVolumeCount":null,
                        "validVolumeCount":null,"ignoredSmallVolumeCount":null,
                        "errorCodesComplete":false,
                        "unavailableReason":"material-body ownership is unavailable"},
           "repair":{"isClosedAfterRepair":false,"nonManifoldVertexCountAfterCleanup":0,
                     "nonManifoldEdgeCountAfterCleanup":0},
           "containmentUnavailable":false,"containmentFailure":"",
           "directionalVolumes":{"status":"computed"}})",
         {{"/topology", {"available", "source", "mesh", "message"}},
          {"/selfIntersection", containmentWithoutCounters},
          {"/ownership", ownershipUnavailable}}},

        {"ContainmentFailedAfterTopology",
         testmesh::interpenetratingCubes,
         {ToolKind::volume},
         R"({
           "repair":{"status":"best_effort","repairPolicy":"mesh_core_topology_best_effort",
                     "bestEffort":true,"nonManifoldRepairSucceeded":true,
                     "isClosedAfterRepair":true},
           "topology":{"available":true,"mesh":"accepted_mesh","componentCount":2},
           "selfIntersection":{"available":false,"checked":false,"cavityCount":null,
                               "exact":false},
           "ownership":{"status":"volume_decomposition_unavailable"},
           "containmentUnavailable":true})",
         {{"/shellReport/shellComponents/0", shellWithoutContainment},
          {"/shellReport/shellComponents/1", shellWithoutContainment},
          {"/ownership", ownershipUnavailable}}},

        {"GridTriedButRefused",
         cube10,
         {ToolKind::analyse, true, GridMode::refuseAsOpen},
         R"({
           "stages":{"volumeGrid":{"status":"failed",
                     "reason":"closed valid mesh required for volume-grid adoption"}},
           "frame":{"gridBboxExtents":[10,10,10]},
           "volumeColumnsSource":"directional_fallback",
           "volumeGrid":{"available":false,"adopted":false,
                         "reason":"closed valid mesh required for volume-grid adoption"}})",
         {{"/stages/volumeGrid", kGridStageKeys},
          {"/volumeGrid", {"available", "adopted", "reason"}}}},

        {"GridNeverTried",
         cube10,
         {ToolKind::volume, true, GridMode::notTried},
         R"({
           "stages":{"volumeGrid":{"status":"skipped",
                                   "reason":"manufacturing face frame is unavailable"}},
           "frame":{"gridBboxExtents":[0,0,0]},
           "volumeColumnsSource":"unavailable",
           "volumeGrid":{"available":false,"adopted":false,"reason":""}})",
         {{"/stages/volumeGrid", {"status", "reason"}}}},

        // The source is closed and its topology valid: only the rejection keeps
        // the repair from counting as closed and successful.
        {"RejectedRepairOfClosedSource",
         testmesh::interpenetratingCubes,
         {ToolKind::volume, false},
         R"({
           "repair":{"status":"rejected","repairPolicy":"mesh_core_strict_containment",
                     "acceptedGeneration":1,"finalVertexCount":0,"finalFaceCount":0,
                     "nonManifoldResolverAction":"unchanged","nonManifoldResolverAdopted":false,
                     "nonManifoldResolverRejectionReason":"","nonManifoldRepairSucceeded":false,
                     "isClosedAfterRepair":false,"nonManifoldVertexCountAfterCleanup":0,
                     "nonManifoldEdgeCountAfterCleanup":0},
           "topology":{"available":true,"mesh":"source_mesh","state":"valid"}})",
         {}},

        // The source's pinched vertex stays in the analysed mesh, yet a rejected
        // repair reports no counts after cleanup.
        {"RejectedRepairOfPinchedSheets",
         testmesh::bowtie,
         {ToolKind::volume, false},
         R"({
           "repair":{"status":"rejected","nonManifoldResolverAction":"failed",
                     "nonManifoldResolverAdopted":false,
                     "nonManifoldResolverRejectionReason":"resolver candidate rejected",
                     "nonManifoldRepairSucceeded":false,"isClosedAfterRepair":false,
                     "nonManifoldVertexCountAfterCleanup":0,
                     "nonManifoldEdgeCountAfterCleanup":0},
           "topology":{"available":true,"mesh":"source_mesh","nonManifoldVertexCount":1}})",
         {}},

        {"RepairedByTheLadder",
         testmesh::cubeMissingFace,
         {ToolKind::volume},
         R"({
           "repair":{"status":"repaired","nonManifoldResolverAction":"repaired",
                     "nonManifoldResolverRung":"구멍","nonManifoldResolverAdopted":true,
                     "nonManifoldResolverRejectionReason":"","nonManifoldRepairSucceeded":true,
                     "isClosedAfterRepair":true,"inputFaceCount":10,"finalFaceCount":12},
           "topology":{"mesh":"accepted_mesh"}})",
         {}},
    };
}

// The fixture adds nothing to TestWithParam. It exists only to carry EvidenceCase parameters.
class EvidenceTable : public ::testing::TestWithParam<EvidenceCase> {};

TEST_P(EvidenceTable, WritesTheRunAsItHappened) {
    const EvidenceCase& c = GetParam();
    const std::unique_ptr<MeshModel> m = analysedModel(c.source(), c.setup);
    // A run that never prepared its session writes no evidence, so the checks below would have
    // nothing to parse.
    ASSERT_TRUE(m->sessionPrepared);
    const Json e = evidenceOf(*m);
    // Key order is checked on every run, so a case need not list keys to have their order
    // verified.
    expectKeyOrderEverywhere(e);
    expectContains(e, test::parseOrderedJson(c.expected), "");
    for (const auto& [pointer, keys] : c.exactKeys) {
        // An empty pointer string names the whole evidence object. CleanCube uses it to pin all
        // thirteen top-level keys.
        const Json::json_pointer at(pointer);
        ASSERT_TRUE(e.contains(at)) << pointer;
        // Exact lists catch keys that must be absent, which the subset checks allow. Examples are
        // witness after a clean containment and volumes when ownership is unavailable.
        EXPECT_EQ(keysOf(e[at]), keys) << pointer;
    }
}

// Each instance is named after its case, so case names must stay unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Runs, EvidenceTable, ::testing::ValuesIn(evidenceCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// manyCubes makes topology fail with a component budget message, so the shell report falls back to
// its minimal form.
TEST(EvidenceJson, TopologyFailureLeavesTheMinimalShellReport) {
    const std::unique_ptr<MeshModel> m = analysedModel(manyCubes(), {ToolKind::volume});
    ASSERT_FALSE(stageRanWithSuccess(*m, AnalysisStage::topology));
    EXPECT_EQ(test::dumpJson(evidenceOf(*m)["shellReport"]), kMinimalShellReport);
}

// Interpenetrating cubes pass topology but fail strict containment. The same message must appear
// as containmentFailure, selfIntersection.message and ownership.unavailableReason.
TEST(EvidenceJson, ContainmentFailureIsReportedWithItsCountersAndWitness) {
    const std::unique_ptr<MeshModel> m =
        analysedModel(testmesh::interpenetratingCubes(), {ToolKind::volume});
    ASSERT_FALSE(m->containmentOk);
    ASSERT_FALSE(m->containmentMessage.empty());
    const Json e = evidenceOf(*m);
    const Json& s = e["selfIntersection"];
    EXPECT_EQ(e["containmentFailure"], m->containmentMessage);
    EXPECT_EQ(s["message"], m->containmentMessage);
    EXPECT_EQ(e["ownership"]["unavailableReason"], m->containmentMessage);
    EXPECT_NE(s["failureKind"], "none");
    // At least one candidate pair was examined, and the budget is copied through unchanged.
    EXPECT_GT(s["candidatePairs"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(s["candidateBudget"], m->strictShellContainment.candidateBudget);
    // The witness member is written exactly when the recorded witness has a kind other than none.
    ASSERT_EQ(s.contains("witness"),
              m->strictShellContainment.witness.kind != ContainmentWitnessKind::none);
    if (s.contains("witness")) {
        EXPECT_NE(s["witness"]["kind"], "none");
        EXPECT_TRUE(s["witness"]["sharedVertexIndices"].is_array());
    }
}

// The model is loaded with a source mesh but has no prepared session. The fragment is empty and
// the manifest has no evidence member.
TEST(EvidenceJson, UnpreparedSessionWritesNothing) {
    MeshModel m;
    m.loaded = true;
    m.repairState.sourceMesh = cube10();
    EXPECT_EQ(evidenceText(m), "");
    const Json manifest = test::parseOrderedJson(buildManifestJson(m, "dravon", ArtifactSet{}));
    EXPECT_FALSE(manifest.contains("evidence"));
}

TEST(EvidenceJson, WholeManifestOfACleanRunParsesWithTheEvidenceInPlace) {
    const std::unique_ptr<MeshModel> m = analysedModel(cube10(), {});
    const Json manifest = test::parseOrderedJson(buildManifestJson(*m, "dravon", ArtifactSet{}));
    const Keys keys = keysOf(manifest);
    const auto at = std::find(keys.begin(), keys.end(), "evidence");
    ASSERT_NE(at, keys.end());
    // Evidence sits directly after geometrySummary and before artifacts in the manifest.
    EXPECT_EQ(*(at - 1), "geometrySummary");
    EXPECT_EQ(*(at + 1), "artifacts");
    // The member inside the full manifest equals the fragment parsed on its own.
    EXPECT_EQ(manifest["evidence"], evidenceOf(*m));
    // optionsDigest is written as the decimal string of the session's digest, not as a JSON
    // number.
    EXPECT_EQ(manifest["evidence"]["session"]["optionsDigest"],
              std::to_string(optionsDigest(m->analysisSession)));
}

TEST(EvidenceJson, WitnessKeepsOnlyThePresentIndices) {
    // A clean cube supplies the rest of the evidence. The witness is then overwritten directly so
    // each optional field can be set or cleared.
    const std::unique_ptr<MeshModel> m = analysedModel(cube10(), {ToolKind::volume});
    ContainmentWitness& w = m->strictShellContainment.witness;
    struct WitnessCase {
        ContainmentWitnessKind kind;
        std::optional<std::uint32_t> firstFace, secondFace, vertex;
        const char* expected;
    };
    // Faces and vertex are printed only when set: cross_pair omits vertex, and point_in_shell
    // omits firstFace. The value 9 is not a named kind; it prints as "none" yet still emits the
    // witness, because it differs from ContainmentWitnessKind::none.
    const std::vector<WitnessCase> cases = {
        {ContainmentWitnessKind::crossPair, 3, 17, std::nullopt,
         R"({"kind":"cross_pair","ambiguous":true,"firstComponent":0,"secondComponent":1,)"
         R"("firstFace":3,"secondFace":17,"sharedVertexIndices":[2,5]})"},
        {ContainmentWitnessKind::pointInShell, std::nullopt, 4, 9,
         R"({"kind":"point_in_shell","ambiguous":true,"firstComponent":0,"secondComponent":1,)"
         R"("secondFace":4,"vertex":9,"sharedVertexIndices":[2,5]})"},
        {static_cast<ContainmentWitnessKind>(9), std::nullopt, std::nullopt, std::nullopt,
         R"({"kind":"none","ambiguous":true,"firstComponent":0,"secondComponent":1,)"
         R"("sharedVertexIndices":[2,5]})"},
    };
    for (const WitnessCase& c : cases) {
        // Aggregate order: kind, ambiguous, first and second component, first face, second face,
        // vertex, then shared vertex indices.
        w = ContainmentWitness{c.kind, true, 0, 1, c.firstFace, c.secondFace, c.vertex, {2, 5}};
        EXPECT_EQ(test::dumpJson(evidenceOf(*m)["selfIntersection"]["witness"]), c.expected);
    }
    w.kind = ContainmentWitnessKind::none;
    // Only the none kind removes the witness member.
    EXPECT_FALSE(evidenceOf(*m)["selfIntersection"].contains("witness"));
}

// A producer that still hands over a non-finite number must not make the
// manifest throw or print an invalid token: the number becomes null and its
// neighbours stay as they were.
TEST(EvidenceJson, NonFiniteNumbersPrintAsNull) {
    // A clean analyse run gives every field a finite value before selected ones are overwritten in
    // the session results and in the model.
    const std::unique_ptr<MeshModel> m = analysedModel(cube10(), {});
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    SessionResults& r = sessionResults(m->analysisSession);
    // The NaN topology timing shows up as stages.topology.ms.
    r.msTopology = nan;
    r.msBvh = inf;
    r.topology.netVolume = inf;
    r.topology.components[0].signedVolume = -inf;
    r.topology.components[0].bboxMax.y = nan;
    r.topology.componentArea[0] = inf;  // the ratio becomes inf / inf
    r.directionalVolumes.gridOrigin[1] = nan;
    // m[2][3] lands at flat index 2 * 4 + 3 = 11 of the 12 written numbers.
    r.directionalVolumes.gridToDisplayTransform.m[2][3] = inf;
    m->repair.loadModelResolveNonManifoldMs = inf;
    m->faceFrameExtents.z = nan;
    m->gridBboxExtents.x = inf;
    m->volumeGrid.grid.voidVol = nan;
    m->volumeGrid.grid.ms.mesh = inf;  // and so their sum
    m->volumeGrid.grid.cellSize[0] = inf;
    m->volumeGrid.grid.analysisToDisplayTransform.m[0][0] = nan;

    const Json e = evidenceOf(*m);
    const Json& shell = e["shellReport"]["shellComponents"][0];
    const Json& grid = e["volumeGrid"];
    EXPECT_EQ(e["stages"]["topology"]["ms"], nullptr);
    EXPECT_EQ(e["session"]["msBvh"], nullptr);
    EXPECT_EQ(e["topology"]["netVolume"], nullptr);
    EXPECT_EQ(shell["signedVolume"], nullptr);
    EXPECT_EQ(shell["bboxMaxY"], nullptr);
    // bboxMaxX keeps its value 10 beside the NaN bboxMaxY, so only the bad number turns into null.
    EXPECT_EQ(shell["bboxMaxX"], 10);
    // With one component, an infinite area over an infinite total gives NaN, which is written as
    // null.
    EXPECT_EQ(shell["areaRatio"], nullptr);
    EXPECT_EQ(e["directionalVolumes"]["gridOrigin"][1], nullptr);
    EXPECT_TRUE(e["directionalVolumes"]["gridOrigin"][0].is_number());
    EXPECT_EQ(e["directionalVolumes"]["gridToDisplayTransform"][11], nullptr);
    EXPECT_EQ(e["repair"]["loadModelResolveNonManifoldMs"], nullptr);
    EXPECT_EQ(e["frame"]["faceFrameExtents"], test::parseOrderedJson("[10,10,null]"));
    EXPECT_EQ(e["frame"]["gridBboxExtents"], test::parseOrderedJson("[null,10,10]"));
    EXPECT_EQ(grid["voidVol"], nullptr);
    EXPECT_EQ(grid["ms"]["mesh"], nullptr);
    // The grid stage's ms is the sum of the grid timings, so one infinite timing makes it null.
    EXPECT_EQ(e["stages"]["volumeGrid"]["ms"], nullptr);
    EXPECT_EQ(grid["cellSize"][0], nullptr);
    EXPECT_EQ(grid["analysisToDisplayTransform"][0], nullptr);
    // The transform still has all 12 entries; a null replaces a number but does not drop it.
    EXPECT_EQ(grid["analysisToDisplayTransform"].size(), 12u);

    // A NaN area makes the sum NaN, which is not positive either.
    r.topology.componentArea[0] = nan;
    // The ratio is written as 0 here, not null, because the total area fails the positivity test.
    EXPECT_EQ(evidenceOf(*m)["shellReport"]["shellComponents"][0]["areaRatio"], 0);
}

}  // namespace
}  // namespace vantrel
