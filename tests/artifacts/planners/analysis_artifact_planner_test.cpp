/*
 * Tests how the analysis artifact planner turns an analysed run into bundle records and files.
 * Each case builds a run with analysedRun and may swap run steps (repair, frame preparation, stage
 * running) or edit the model afterwards. It then publishes through writeArtifacts and
 * buildManifestJson and reads the bundle back with the viewer-side checker. Further groups pin the
 * record order with each record's status and reason, where thickness and gap values come from,
 * which topology the edges use, when the undercut volume mesh is written, and where a turned
 * part's undercut surface lies. A last group checks that the checker catches tampered files.
 */
#include "artifacts/planners/analysis_artifact_planner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "analysis/session/session_prepare.h"
#include "analysis/session/stage_runner.h"
#include "artifacts/planners/artifact_writing.h"
#include "artifacts/planners/mesh_artifact_planner.h"
#include "bundle/manifest/manifest_frame.h"
#include "driver/run_steps.h"
#include "meshcore/repair/repair_pipeline.h"
#include "record/mesh_model.h"
#include "tests/support/analysis_parts.h"
#include "tests/support/artifact_reading.h"
#include "tests/support/bundle_checker.h"
#include "tests/support/json_io.h"
#include "tests/support/mesh_transforms.h"
#include "tests/support/repair_fixtures.h"
#include "tests/support/run_records.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::analysedRun;
using test::readFile;
using test::readFloats;

// A repair that commits `accepted` as the accepted and the metric mesh and
// reports `outcome`: best effort takes it as the analysis mesh; an exception
// that escapes after the commit leaves the run analysing the source mesh
// while the accepted mesh stays.
RunSteps repairingTo(std::optional<IndexedMesh> accepted, RepairOutcome outcome) {
    // The mesh and outcome are captured by value, so the returned steps stay usable after the
    // caller's arguments are gone.
    RunSteps steps;
    steps.repair = [accepted, outcome](MeshRepairState& state, const RepairOptions&) {
        // With no accepted mesh given, the source itself is committed, which is how acceptingAsIs
        // gets the source accepted.
        const IndexedMesh mesh = accepted ? *accepted : state.sourceMesh;
        // The state's own source generation and serial are passed, so the commit refers to the
        // mesh the state holds. The same mesh goes in as both accepted and metric mesh, with a
        // default status.
        EXPECT_TRUE(commitRepairCandidate(state, state.sourceIdentity.generation,
                                          state.sourceIdentity.serial, mesh, mesh,
                                          MeshRepairStatus{}));
        // The outcome is only reported after the commit has happened, so even an exception outcome
        // leaves the committed mesh in the state.
        RepairResult result;
        result.outcome = outcome;
        return result;
    };
    return steps;
}

// The source taken as it is, as the repair's best-effort path takes a mesh it
// cannot mend.
RunSteps acceptingAsIs() {
    return repairingTo(std::nullopt, RepairOutcome::bestEffort);
}

// The run analyses `source`, the repair having committed `accepted` before an
// exception escaped it.
std::unique_ptr<MeshModel> runAnalysingSource(const IndexedMesh& accepted,
                                              const IndexedMesh& source) {
    // The exception outcome is what sends the run to the source mesh.
    auto model =
        analysedRun(source, ToolKind::analyse, repairingTo(accepted, RepairOutcome::exception));
    // These expectations confirm the run took the source path with a prepared session, so callers
    // are not testing the accepted-mesh path by mistake.
    EXPECT_FALSE(model->analysisUsesAcceptedMesh);
    EXPECT_TRUE(model->sessionPrepared);
    return model;
}

RunSteps withFailingFrame(RunSteps steps = RunSteps{}) {
    // The given steps are taken by value and only frame preparation is replaced, so this can wrap
    // another set, as the source-mesh case wraps repairingTo. The failure leaves the session
    // unprepared.
    steps.prepareFrame = [](AnalysisSession&, const IndexedMesh&, AnalysisOptions&, FaceFrame&) {
        return AnalysisResult{false, "frame stand-in failure"};
    };
    return steps;
}

// The source face list turned by one place: as many faces as the accepted
// mesh, none of them where the accepted mesh has it.
IndexedMesh facesTurnedByOne(IndexedMesh mesh) {
    // Faces F0, F1, …, Fn−1 become F1, …, Fn−1, F0: the count and vertices stay, and face i now
    // holds what was face i+1.
    std::rotate(mesh.faces.begin(), mesh.faces.begin() + 1, mesh.faces.end());
    return mesh;
}

struct Published {
    ArtifactSet set;
    std::vector<std::string> problems;
};

// The artifacts of `model` published into `out` the way the driver does it,
// then read back by the viewer-side checker; `tamper`, when given, changes the
// staged files first, as a faulty writer would.
Published publish(const MeshModel& model, const fs::path& out,
                  const std::function<void(const fs::path& files)>& tamper = nullptr) {
    Published p;
    fs::create_directories(out / "files");
    // Files are staged under out/files while the manifest is written beside them in out, the
    // layout the checker reads.
    p.set = writeArtifacts(model, out / "files");
    if (tamper) {
        tamper(out / "files");
        // The listing is taken again after tampering, so the manifest carries the tampered files'
        // sizes and hashes. Only the checker's content checks can then catch the change.
        p.set.files = listStagedFiles(out / "files");
    }
    // Volume runs publish under the tool name kelmet; every other tool kind publishes as dravon.
    const std::string tool = model.toolKind == ToolKind::volume ? "kelmet" : "dravon";
    test::writeFile(out / "manifest.json", buildManifestJson(model, tool, p.set));
    p.problems = test::checkPublishedBundle(out);
    return p;
}

const ArtifactRecord& recordOf(const ArtifactSet& set, const std::string& type) {
    for (const ArtifactRecord& r : set.artifacts) {
        if (r.type == type) {
            return r;
        }
    }
    // A missing type records a failure but still returns a reference, to a static empty record, so
    // the caller's remaining expectations still run and report.
    ADD_FAILURE() << "no record " << type;
    static const ArtifactRecord none;
    return none;
}

// Every table case expects exactly these fourteen types in this order, whatever their statuses.
const std::vector<std::string> kFixedOrder{
    "acceptedMesh",         "analysisMesh", "topologyComponentIndex", "volumeIndex",
    "shellComponentIndex",  "thicknessGap", "boundaryEdge",           "nmEdge",
    "selfIntersectionFace", "undercut",     "undercutSurface",        "toolUnreachable",
    "innerCorner",          "sharpEdge"};

struct Outcome {
    const char* type;
    const char* status;
    // A record's expected status and reason, matched exactly against what the planner wrote.
    const char* reason;  // empty for a computed record
};

// A case lists only the records it cares about; every other record is checked only for its place
// in the order.
struct PlanCase {
    const char* name;
    std::function<IndexedMesh()> part;
    ToolKind toolKind;
    std::function<void(MeshModel&)> change;  // applied after the analysis
    std::vector<Outcome> expected;
    std::function<RunSteps()> steps = nullptr;  // stand-ins for the run's own steps
    bool checkBundle = true;                    // the change keeps the run self-consistent
};

void PrintTo(const PlanCase& c, std::ostream* os) {
    *os << c.name;
}

class AnalysisArtifactPlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(AnalysisArtifactPlan, RecordsTheOutcomeAndPublishesWhatTheViewerReads) {
    const PlanCase& c = GetParam();
    // steps is a factory, so each run gets fresh lambdas; an empty factory leaves the run's own
    // steps.
    const auto model = analysedRun(c.part(), c.toolKind, c.steps ? c.steps() : RunSteps{});
    if (c.change) {
        // The change runs after the analysis and before publishing, so it alters what the planner
        // sees without running any stage again.
        c.change(*model);
    }
    test::TempDir dir;
    const Published p = publish(*model, dir / "bundle");
    std::vector<std::string> types;
    for (const ArtifactRecord& r : p.set.artifacts) {
        types.push_back(r.type);
    }
    // The order is compared in every case, including records whose status the case does not name.
    EXPECT_EQ(types, kFixedOrder);
    for (const Outcome& o : c.expected) {
        const ArtifactRecord& r = recordOf(p.set, o.type);
        EXPECT_EQ(r.status, o.status) << o.type << ": " << r.reason;
        EXPECT_EQ(r.reason, o.reason) << o.type;
    }
    // Cases whose change leaves the model at odds with itself turn the bundle check off; all
    // others must publish a bundle with no problems.
    if (c.checkBundle) {
        EXPECT_THAT(p.problems, ::testing::IsEmpty());
    }
}

IndexedMesh hollowCube() {
    // The cube around a cavity is the base part of most cases below.
    return testmesh::cubeAroundCavity();
}

// A failed stage result whose `message` the affected records are expected to carry as their
// reason.
StageResult failedStage(const char* message) {
    return {true, StageStatus::failed, message};
}

RunSteps withFailingTopologyStage() {
    RunSteps steps;
    // Every stage but topology runs as usual. Topology runs through its slot with a body that
    // reports failure, and the edge records take that message as their reason.
    steps.runStage = [](AnalysisSession& session, AnalysisStage stage) {
        if (stage != AnalysisStage::topology) {
            return runStage(session, stage);
        }
        return runStageWithSlot(session, stage, [](AnalysisSessionState&) {
            return AnalysisResult{false, "topology stand-in failure"};
        });
    };
    return steps;
}

// A repair that accepts nothing: the run analyses the source mesh.
RunSteps withRejectingRepair() {
    RunSteps steps;
    steps.repair = [](MeshRepairState&, const RepairOptions&) {
        RepairResult result;
        result.outcome = RepairOutcome::rejected;
        return result;
    };
    return steps;
}

INSTANTIATE_TEST_SUITE_P(Table, AnalysisArtifactPlan,
                         ::testing::Values(
                             PlanCase{"DravonOnAPartWithAnUndercut",
                                      testmesh::makeTSlotBlock,
                                      ToolKind::analyse,
                                      nullptr,
                                      {{"thicknessGap", "computed", ""},
                                       {"boundaryEdge", "computed", ""},
                                       {"nmEdge", "computed", ""},
                                       {"selfIntersectionFace", "skipped", "no_self_intersection"},
                                       {"undercut", "computed", ""},
                                       {"undercutSurface", "computed", ""},
                                       {"toolUnreachable", "computed", ""},
                                       {"innerCorner", "computed", ""}}},
                             PlanCase{"KelmetSkipsWhatItDoesNotAnalyse",
                                      testmesh::makeTSlotBlock,
                                      ToolKind::volume,
                                      nullptr,
                                      {{"thicknessGap", "skipped", "profile_volume"},
                                       {"boundaryEdge", "computed", ""},
                                       {"nmEdge", "computed", ""},
                                       {"selfIntersectionFace", "skipped", "no_self_intersection"},
                                       {"undercut", "skipped", "profile_volume"},
                                       {"undercutSurface", "skipped", "profile_volume"},
                                       {"toolUnreachable", "skipped", "profile_volume"},
                                       {"innerCorner", "skipped", "profile_volume"},
                                       {"sharpEdge", "skipped", "profile_volume"}}},
                             PlanCase{"KelmetStillDrawsSelfIntersections",
                                      testmesh::makeCrossingCubes,
                                      ToolKind::volume,
                                      nullptr,
                                      {{"selfIntersectionFace", "computed", ""},
                                       {"undercut", "skipped", "profile_volume"}}},
                             PlanCase{"CrossingCubesDrawTheirFacePairs",
                                      testmesh::makeCrossingCubes,
                                      ToolKind::analyse,
                                      nullptr,
                                      {{"selfIntersectionFace", "computed", ""},
                                       {"nmEdge", "computed", ""}}},
                             // Cubes whose faces cross along segments that end on each
                             // other's diagonals and edges: the crossings are found.
                             PlanCase{"CubesCrossingUpToFaceDiagonalsAreFound",
                                      testmesh::interpenetratingCubes,
                                      ToolKind::analyse,
                                      nullptr,
                                      {{"selfIntersectionFace", "computed", ""}}},
                             PlanCase{"OpenBoxDrawsItsRimAndHasNoGrid",
                                      testmesh::cubeMissingFace,
                                      ToolKind::analyse,
                                      nullptr,
                                      {{"boundaryEdge", "computed", ""},
                                       {"undercut", "computed", ""},
                                       {"toolUnreachable", "unavailable",
                                        "closed valid mesh required for volume-grid adoption"}},
                                      acceptingAsIs},
                             PlanCase{"OnlyAnUnsettledTouchIsInconclusive",
                                      testmesh::makeTetrahedronStandingOnCube,
                                      ToolKind::analyse,
                                      nullptr,
                                      {{"selfIntersectionFace", "unavailable",
                                        "self_intersection_inconclusive"}},
                                      acceptingAsIs},
                             PlanCase{"CollectionFailureMakesSelfIntersectionsUnavailable",
                                      hollowCube,
                                      ToolKind::analyse,
                                      [](MeshModel& m) {
                                          // The accepted mesh gains a face with a repeated corner
                                          // and one face more than the mesh analysed. The expected
                                          // reasons are a degenerate face and no
                                          // accepted-to-metric mapping. The model then disagrees
                                          // with its own run, so the bundle check is turned off.
                                          m.repairState.acceptedMesh.faces.push_back({0, 0, 1});
                                      },
                                      {{"selfIntersectionFace", "unavailable",
                                        "self-intersection face is degenerate"},
                                       {"thicknessGap", "unavailable",
                                        "accepted-to-metric ordinal mapping is unavailable"},
                                       {"undercutSurface", "unavailable",
                                        "accepted-to-metric ordinal mapping is unavailable"}},
                                      nullptr,
                                      false},
                             PlanCase{
                                 "UnpreparedSessionOnTheAcceptedMesh",
                                 hollowCube,
                                 ToolKind::analyse,
                                 nullptr,
                                 {{"thicknessGap", "unavailable",
                                   "thickness_gap_stage_unavailable"},
                                  {"boundaryEdge", "unavailable",
                                   "analysis session is not prepared"},
                                  {"nmEdge", "unavailable", "analysis session is not prepared"},
                                  {"selfIntersectionFace", "skipped", "no_self_intersection"},
                                  {"undercut", "unavailable",
                                   "undercut coordinates were not computed"},
                                  {"undercutSurface", "unavailable",
                                   "undercut coordinates were not computed"},
                                  {"toolUnreachable", "unavailable", "volume_grid_unavailable"},
                                  {"innerCorner", "unavailable",
                                   "manufacturing_metrics_unavailable"}},
                                 [] { return withFailingFrame(); }},
                             PlanCase{
                                 "UnpreparedSessionOnTheSourceMesh",
                                 hollowCube,
                                 ToolKind::analyse,
                                 nullptr,
                                 {{"boundaryEdge", "unavailable",
                                   "analysis session is not prepared"},
                                  {"nmEdge", "unavailable", "analysis session is not prepared"}},
                                 [] {
                                     // The same failed frame on the source path: the repair
                                     // commits the hollow cube and then reports an exception. The
                                     // edges still give the unprepared-session reason.
                                     return withFailingFrame(
                                         repairingTo(hollowCube(), RepairOutcome::exception));
                                 }},
                             PlanCase{"FailedTopologyStageIsTheEdgesReason",
                                      hollowCube,
                                      ToolKind::analyse,
                                      nullptr,
                                      {{"boundaryEdge", "unavailable", "topology stand-in failure"},
                                       {"nmEdge", "unavailable", "topology stand-in failure"}},
                                      withFailingTopologyStage},
                             PlanCase{
                                 "FailedThicknessStageIsItsReason",
                                 hollowCube,
                                 ToolKind::analyse,
                                 [](MeshModel& m) {
                                     // Stage slot 3 is the one whose failure the thicknessGap
                                     // record reports, as the expected reason shows. An empty slot
                                     // instead gives the generic thickness_gap_stage_unavailable.
                                     m.stages[3] = failedStage("thickness stand-in failure");
                                 },
                                 {{"thicknessGap", "unavailable", "thickness stand-in failure"}}},
                             PlanCase{"ThicknessStageNotRun",
                                      hollowCube,
                                      ToolKind::analyse,
                                      [](MeshModel& m) { m.stages[3] = {}; },
                                      {{"thicknessGap", "unavailable",
                                        "thickness_gap_stage_unavailable"}}},
                             PlanCase{
                                 "RejectedRepairLeavesNoAcceptedMesh",
                                 hollowCube,
                                 ToolKind::analyse,
                                 nullptr,
                                 {{"thicknessGap", "unavailable",
                                   "accepted-to-metric ordinal mapping is unavailable"},
                                  {"boundaryEdge", "unavailable", "accepted_mesh_unavailable"},
                                  {"nmEdge", "unavailable", "accepted_mesh_unavailable"},
                                  {"selfIntersectionFace", "unavailable",
                                   "accepted_mesh_unavailable"},
                                  // No analysis mesh to draw the points with.
                                  {"undercut", "unavailable", "mesh_artifact_unavailable"},
                                  {"undercutSurface", "unavailable",
                                   "accepted-to-metric ordinal mapping is unavailable"},
                                  {"toolUnreachable", "unavailable", "mesh_artifact_unavailable"}},
                                 withRejectingRepair},
                             PlanCase{"SessionVolumesStandInForAMissingGrid",
                                      hollowCube,
                                      ToolKind::analyse,
                                      [](MeshModel& m) {
                                          // With the grid undercut, its result and its frame mesh
                                          // all cleared, the undercut records are still computed
                                          // from the session's own directional volumes.
                                          // toolUnreachable still reads the volume grid, which is
                                          // left as it was.
                                          m.gridUndercutAdopted = false;
                                          m.gridUndercut = {};
                                          m.gridFrameMesh = {};
                                      },
                                      {{"undercut", "computed", ""},
                                       {"undercutSurface", "computed", ""},
                                       {"toolUnreachable", "computed", ""}}},
                             PlanCase{"NoCellExportAndNoGridLeaveNoUndercut",
                                      hollowCube,
                                      ToolKind::analyse,
                                      [](MeshModel& m) {
                                          // With cell export off as well as no adopted grid, no
                                          // undercut coordinates exist, and both undercut records
                                          // give that reason.
                                          m.options.volumesCellExport = 0;
                                          m.gridUndercutAdopted = false;
                                      },
                                      {{"undercut", "unavailable",
                                        "undercut coordinates were not computed"},
                                       {"undercutSurface", "unavailable",
                                        "undercut coordinates were not computed"}}},
                             PlanCase{
                                 "FailedVolumesStageAndNoGrid",
                                 hollowCube,
                                 ToolKind::analyse,
                                 [](MeshModel& m) {
                                     // Stage slot 4 is the one whose failure the undercut records
                                     // report once no grid is adopted; its message becomes their
                                     // reason.
                                     m.stages[4] = failedStage("volumes crossing budget exceeded");
                                     m.gridUndercutAdopted = false;
                                 },
                                 {{"undercut", "unavailable", "volumes crossing budget exceeded"},
                                  {"undercutSurface", "unavailable",
                                   "volumes crossing budget exceeded"}}},
                             PlanCase{"GridWithOpenColumns",
                                      hollowCube,
                                      ToolKind::analyse,
                                      [](MeshModel& m) {
                                          // The assertion makes sure the run found unreachable
                                          // volume, so the skip comes from the open columns and
                                          // not from an empty volume.
                                          ASSERT_GT(m.volumeGrid.grid.toolUnreachableVol, 0.0);
                                          m.volumeGrid.grid.openLineCount = 3;
                                      },
                                      {{"toolUnreachable", "skipped", "open_mesh_boundary"}}},
                             PlanCase{"NoUnreachableVolume",
                                      hollowCube,
                                      ToolKind::analyse,
                                      [](MeshModel& m) {
                                          // With no unreachable volume there is nothing to draw,
                                          // so the record is skipped, not failed.
                                          m.volumeGrid.grid.toolUnreachableVol = 0.0;
                                      },
                                      {{"toolUnreachable", "skipped", "no_unreachable_volume"}}},
                             PlanCase{"UnreachableVolumeNotANumber",
                                      hollowCube,
                                      ToolKind::analyse,
                                      [](MeshModel& m) {
                                          // NaN gives the same skip and reason as zero, so a NaN
                                          // volume is never published as unreachable volume.
                                          m.volumeGrid.grid.toolUnreachableVol =
                                              std::numeric_limits<double>::quiet_NaN();
                                      },
                                      {{"toolUnreachable", "skipped", "no_unreachable_volume"}}},
                             PlanCase{"GridNotTried",
                                      hollowCube,
                                      ToolKind::analyse,
                                      [](MeshModel& m) {
                                          // With the grid never tried, toolUnreachable falls back
                                          // to the generic volume_grid_unavailable, while undercut
                                          // is still computed from the session volumes.
                                          m.volumeGridTried = false;
                                          m.volumeGrid = {};
                                          m.gridUndercutAdopted = false;
                                      },
                                      {{"toolUnreachable", "unavailable",
                                        "volume_grid_unavailable"},
                                       {"undercut", "computed", ""}}},
                             PlanCase{"GridNotAdoptedNamesTheGridsReason",
                                      hollowCube,
                                      ToolKind::analyse,
                                      [](MeshModel& m) {
                                          m.volumeGrid = {};
                                          // When a grid is missing but its message is set, that
                                          // message becomes the reason instead of the generic one.
                                          m.volumeGridMessage = "volume grid stand-in refusal";
                                          m.gridUndercutAdopted = false;
                                      },
                                      {{"toolUnreachable", "unavailable",
                                        "volume grid stand-in refusal"}}},
                             // The grid ran on a source mesh with as many faces as the accepted
                             // one but other faces: the accepted-to-metric map cannot lead into it.
                             PlanCase{"GridFrameMeshOfOtherFacesIsNotMapped",
                                      [] { return facesTurnedByOne(hollowCube()); },
                                      ToolKind::analyse,
                                      [](MeshModel& m) { ASSERT_TRUE(m.gridUndercutAdopted); },
                                      {{"undercut", "computed", ""},
                                       {"undercutSurface", "unavailable",
                                        "accepted-to-metric ordinal mapping is unavailable"},
                                       {"thicknessGap", "computed", ""}},
                                      [] {
                                          // The run analyses the turned source and adopts a grid
                                          // built on it. The undercut points are still drawn, but
                                          // the surface needs the accepted-to-metric map, which
                                          // cannot lead into those faces. thicknessGap is still
                                          // computed, as the thickness source cases below show.
                                          return repairingTo(hollowCube(),
                                                             RepairOutcome::exception);
                                      }}),
                         [](const ::testing::TestParamInfo<PlanCase>& info) {
                             // Each case's name becomes its test name.
                             return info.param.name;
                         });

// --- Where the thickness and gap values come from ---------------------------

// Meshes too large for the bundle: every overlay drawn on them is left out
// with one reason, writes nothing and takes nothing from the budget, while the
// inner corners, which carry their own positions, are still published.
TEST(AnalysisArtifactPlanBudget, OverlaysOfMeshesTheBudgetRefusedAreLeftOut) {
    // The T-slot block's default run yields meshes and overlays of every kind, so the refusal
    // below has something to leave out.
    const auto model = analysedRun(testmesh::makeTSlotBlock());
    test::TempDir dir;
    const fs::path files = dir / "bundle" / "files";
    fs::create_directories(files);
    ArtifactSet set;
    ArtifactBudget refusing;
    // A zero byte limit refuses both meshes, and every overlay drawn on them must then be left
    // out.
    refusing.byteLimit = 0;
    writeMeshArtifacts(set, *model, files, refusing);
    // The mesh writer adds five records, two of them the refused meshes whose reason is checked
    // next.
    ASSERT_EQ(set.artifacts.size(), 5u);
    EXPECT_EQ(recordOf(set, "acceptedMesh").reason, "artifact_too_large");
    EXPECT_EQ(recordOf(set, "analysisMesh").reason, "artifact_too_large");
    // A separate budget tracks only what the analysis writer reserves, so its total can be set
    // against the bytes on disk.
    ArtifactBudget budget;
    writeAnalysisArtifacts(set, *model, files, budget);

    const std::string unavailable = "unavailable/mesh_artifact_unavailable";
    for (const char* type :
         {"topologyComponentIndex", "volumeIndex", "shellComponentIndex", "thicknessGap",
          "boundaryEdge", "nmEdge", "undercut", "undercutSurface", "toolUnreachable"}) {
        const ArtifactRecord& r = recordOf(set, type);
        EXPECT_EQ(r.status + "/" + r.reason, unavailable) << type;
        // Left-out records carry neither mesh ref nor buffers, so the viewer has nothing to
        // resolve for them.
        EXPECT_TRUE(r.meshRef.empty() && r.buffers.empty()) << type;
    }
    EXPECT_EQ(recordOf(set, "innerCorner").status, "computed");
    // Only the inner corner's document and positions are staged; the left-out overlays wrote
    // nothing.
    EXPECT_EQ(test::namesIn(files),
              (std::vector<std::string>{"innerCorner.json", "innerCorner.positions.f32.bin"}));
    std::uint64_t onDisk = 0;
    for (const auto& entry : fs::directory_iterator(files)) {
        onDisk += entry.file_size();
    }
    // The reservation equals the bytes written, so a left-out overlay reserves nothing.
    EXPECT_EQ(budget.reservedBytes, onDisk);

    // writeArtifacts is not used here, so the listing and the computed check are done by hand
    // before the bundle goes to the checker.
    set.files = listStagedFiles(files);
    checkComputedArtifacts(set, files);
    test::writeFile(dir / "bundle" / "manifest.json", buildManifestJson(*model, "dravon", set));
    EXPECT_THAT(test::checkPublishedBundle(dir / "bundle"), ::testing::IsEmpty());
}

// The thickness stage on the accepted mesh in a session of the test's own.
ThicknessGapResult thicknessOfAccepted(const MeshModel& model) {
    // The test's own session leaves the run's session neither prepared again nor changed.
    AnalysisSession session;
    const IndexedMesh& accepted = model.repairState.acceptedMesh;
    EXPECT_TRUE(prepare(session, accepted.vertices, accepted.faces, model.options).ok);
    EXPECT_TRUE(runStage(session, AnalysisStage::thicknessGap).ok);
    return sessionResults(session).thicknessGap;
}

// Replaces the run session's values by ones no computation yields, so that
// the published buffer shows which session it came from.
void markRunSessionValues(MeshModel& model) {
    // Every face is filled with 7.25 and 0.5, so a published buffer holding exactly these values
    // can only have come from the run session.
    ThicknessGapResult& values = sessionResults(model.analysisSession).thicknessGap;
    values.thickness.assign(values.thickness.size(), 7.25);
    values.gap.assign(values.gap.size(), 0.5);
}

// The form in which values are expected to be published: 0 and −1 become NaN and anything else is
// narrowed to float, so {0.0, 2.5, −1.0} gives {NaN, 2.5f, NaN}.
std::vector<float> asDisplayValues(const std::vector<double>& values) {
    std::vector<float> out;
    for (const double v : values) {
        out.push_back(v == 0.0 || v == -1.0 ? std::numeric_limits<float>::quiet_NaN()
                                            : static_cast<float>(v));
    }
    return out;
}

MATCHER_P(SameFloats, expected, "") {
    if (arg.size() != expected.size()) {
        return false;
    }
    for (std::size_t i = 0; i < arg.size(); ++i) {
        // NaN never equals itself, so a place where both sides are NaN counts as a match. The
        // first mismatch is reported with its index.
        if (!(arg[i] == expected[i] || (std::isnan(arg[i]) && std::isnan(expected[i])))) {
            *result_listener << "differs at " << i << ": " << arg[i] << " vs " << expected[i];
            return false;
        }
    }
    return true;
}

// The hollow cube with a small separate tetrahedron beside it.
IndexedMesh withStrayTetrahedron(IndexedMesh mesh) {
    IndexedMesh tetra = testmesh::tetrahedron();
    for (Vec3& v : tetra.vertices) {
        // A tenth of its size and moved 40 along x, the tetrahedron joins the source as extra
        // faces the accepted mesh lacks.
        v = {v.x * 0.1 + 40, v.y * 0.1, v.z * 0.1};
    }
    testmesh::append(mesh, tetra);
    return mesh;
}

// The hollow cube accepted, analysed with a stray tetrahedron beside it.
std::unique_ptr<MeshModel> sourceWithStray() {
    return runAnalysingSource(hollowCube(), withStrayTetrahedron(hollowCube()));
}

struct ThicknessSourceCase {
    const char* name;
    std::function<std::unique_ptr<MeshModel>()> run;
    std::function<void(MeshModel&)> change;
    bool runSession;      // the values are the run session's
    const char* failure;  // the record fails with this reason instead
};

void PrintTo(const ThicknessSourceCase& c, std::ostream* os) {
    *os << c.name;
}

class ThicknessValueSource : public ::testing::TestWithParam<ThicknessSourceCase> {};

TEST_P(ThicknessValueSource, ValuesBelongToTheAcceptedMeshsFaces) {
    const ThicknessSourceCase& c = GetParam();
    const auto model = c.run();
    if (c.change) {
        c.change(*model);
    }
    // The values are marked before publishing. The prepare generation is then recorded, to show
    // publishing does not prepare the run session again.
    markRunSessionValues(*model);
    const std::uint64_t runSessionPrepares = prepareGeneration(model->analysisSession);

    test::TempDir dir;
    const Published p = publish(*model, dir / "bundle");
    const ArtifactRecord& record = recordOf(p.set, "thicknessGap");
    EXPECT_EQ(prepareGeneration(model->analysisSession), runSessionPrepares);
    // A failing second session fails the record, and no thicknessGap document is written.
    if (c.failure != nullptr) {
        EXPECT_EQ(record.status, "failed");
        EXPECT_EQ(record.reason, c.failure);
        EXPECT_FALSE(fs::exists(dir / "bundle/files/thicknessGap.json"));
        return;
    }
    ASSERT_EQ(record.status, "computed") << record.reason;
    const std::vector<float> thickness =
        readFloats(dir / "bundle/files/thicknessGap.thicknesses.f32.bin");
    const std::vector<float> gaps = readFloats(dir / "bundle/files/thicknessGap.gaps.f32.bin");
    const std::size_t faces = model->repairState.acceptedMesh.faces.size();
    // The marked values show the run session's buffer was used. Otherwise the buffers must match a
    // fresh thickness run on the accepted mesh after display conversion.
    if (c.runSession) {
        EXPECT_THAT(thickness, SameFloats(std::vector<float>(faces, 7.25f)));
        EXPECT_THAT(gaps, SameFloats(std::vector<float>(faces, 0.5f)));
    } else {
        const ThicknessGapResult own = thicknessOfAccepted(*model);
        EXPECT_THAT(thickness, SameFloats(asDisplayValues(own.thickness)));
        EXPECT_THAT(gaps, SameFloats(asDisplayValues(own.gap)));
    }
    EXPECT_THAT(p.problems, ::testing::IsEmpty());
}

// In the last two cases the second session fails: a negative edge factor makes prepare fail, and a
// disabled thickness stage makes the stage fail, each with its own reason.
INSTANTIATE_TEST_SUITE_P(
    Table, ThicknessValueSource,
    ::testing::Values(
        ThicknessSourceCase{"RepairedRunOnTheAcceptedMeshUsesTheRunsSession",
                            [] { return analysedRun(testmesh::cubeWithOrphan()); },
                            [](MeshModel& m) {
                                // The assertions make sure this case is the repaired,
                                // accepted-mesh path it is named for.
                                ASSERT_EQ(m.repair.outcome, RepairOutcome::repaired);
                                ASSERT_TRUE(m.analysisUsesAcceptedMesh);
                            },
                            true, nullptr},
        ThicknessSourceCase{"SourceMeshWithMoreFacesGetsASecondSession", sourceWithStray, nullptr,
                            false, nullptr},
        // As many faces, other faces: the run session's values would land
        // on the wrong faces.
        ThicknessSourceCase{
            "SourceMeshWithOtherFacesOfEqualCountGetsASecondSession",
            [] { return runAnalysingSource(hollowCube(), facesTurnedByOne(hollowCube())); },
            nullptr, false, nullptr},
        ThicknessSourceCase{"SecondSessionThatCannotPrepareFailsTheRecord", sourceWithStray,
                            [](MeshModel& m) { m.options.edgeFactor = -1.0; }, false,
                            "invalid prepare input or options"},
        ThicknessSourceCase{"SecondSessionStageFailureFailsTheRecord", sourceWithStray,
                            [](MeshModel& m) { m.options.thicknessGapEnabled = 0; }, false,
                            "stage disabled"}),
    [](const ::testing::TestParamInfo<ThicknessSourceCase>& info) { return info.param.name; });

// --- Which topology the edges are drawn from --------------------------------

std::uint64_t segmentCountOf(const fs::path& document) {
    // A document without segmentCount reads as zero.
    return test::parseJson(readFile(document)).value("segmentCount", std::uint64_t{0});
}

// The open box was analysed, the repair closed it: the edges drawn over the
// accepted mesh are the accepted mesh's, however the analysis went.
TEST(AnalysisArtifactEdges, SourceMeshRunDrawsTheAcceptedMeshsEdges) {
    const auto model =
        runAnalysingSource(testmesh::box({0, 0, 0}, {10, 10, 10}), testmesh::cubeMissingFace());
    // The assertion confirms the analysed open box has boundary edges, so a count of zero below
    // can only come from the closed accepted box.
    ASSERT_FALSE(sessionResults(model->analysisSession).topology.boundaryEdges.empty());

    test::TempDir dir;
    const Published p = publish(*model, dir / "bundle");
    ASSERT_EQ(recordOf(p.set, "boundaryEdge").status, "computed");
    EXPECT_EQ(segmentCountOf(dir / "bundle/files/boundaryEdge.json"), 0u);
    EXPECT_THAT(p.problems, ::testing::IsEmpty());
}

// On the accepted mesh the run session's topology stage serves as it is.
TEST(AnalysisArtifactEdges, AcceptedMeshRunAsksTheRunsSessionWithoutRecomputing) {
    const auto model = analysedRun(testmesh::cubeMissingFace(), ToolKind::analyse, acceptingAsIs());
    // Topology runs are counted before publishing, so an unchanged count shows the planner reused
    // the stage's result.
    const std::uint64_t runs = stageRunCount(model->analysisSession, AnalysisStage::topology);

    test::TempDir dir;
    const Published p = publish(*model, dir / "bundle");
    EXPECT_EQ(stageRunCount(model->analysisSession, AnalysisStage::topology), runs);
    ASSERT_EQ(recordOf(p.set, "boundaryEdge").status, "computed");
    // The box's missing face leaves a rim drawn as four segments.
    EXPECT_EQ(segmentCountOf(dir / "bundle/files/boundaryEdge.json"), 4u);
    EXPECT_THAT(p.problems, ::testing::IsEmpty());
}

// --- The undercut volume mesh -----------------------------------------------

struct VolumeMeshCase {
    const char* name;
    std::function<void(DirectionalVolumes&)> change;
    const char* status;
    const char* reason;
    std::vector<std::string> buffers;
};

void PrintTo(const VolumeMeshCase& c, std::ostream* os) {
    *os << c.name;
}

class UndercutVolumeMesh : public ::testing::TestWithParam<VolumeMeshCase> {};

TEST_P(UndercutVolumeMesh, IsWrittenOrSaysWhyNot) {
    const VolumeMeshCase& c = GetParam();
    const auto model = analysedRun(testmesh::makeTSlotBlock());
    // The run must have adopted a grid with a volume mesh, or the cases that drop it would prove
    // nothing.
    ASSERT_TRUE(model->gridUndercutAdopted);
    ASSERT_FALSE(model->gridUndercut.volumeMeshIndices.empty());
    if (c.change) {
        c.change(model->gridUndercut);
    }
    test::TempDir dir;
    const Published p = publish(*model, dir / "bundle");
    const ArtifactRecord& record = recordOf(p.set, "undercut");
    ASSERT_EQ(record.status, "computed") << record.reason;
    EXPECT_EQ(record.volumeMeshStatus, c.status);
    EXPECT_EQ(record.volumeMeshReason, c.reason);
    std::vector<std::string> names;
    for (const BufferRef& b : record.buffers) {
        names.push_back(b.name);
    }
    EXPECT_EQ(names, c.buffers);
    // Every case keeps the point buffer first, with three floats for each occupied cell, whether
    // or not the volume mesh is written.
    EXPECT_EQ(record.buffers[0].count, 3ull * model->gridUndercut.occupiedCount);
    EXPECT_THAT(p.problems, ::testing::IsEmpty());
}

void dropVolumeMesh(DirectionalVolumes& v) {
    // Both positions and indices are cleared to remove the volume mesh; each case then sets the
    // flag whose reason should be reported.
    v.volumeMeshPositions.clear();
    v.volumeMeshIndices.clear();
}

// The undercut stays computed in every case, and only the volume mesh is omitted. The oversized
// boundary's reason wins over display precision when both flags are set, and indices cleared with
// no flag set read as a missing boundary.
INSTANTIATE_TEST_SUITE_P(
    Table, UndercutVolumeMesh,
    ::testing::Values(
        VolumeMeshCase{
            "Written", nullptr, "computed", "", {"positions", "volumePositions", "volumeIndices"}},
        VolumeMeshCase{"DroppedForDisplayPrecision",
                       [](DirectionalVolumes& v) {
                           dropVolumeMesh(v);
                           v.displayPrecisionBudgetExceeded = 1;
                       },
                       "omitted",
                       "display_precision_budget_exceeded",
                       {"positions"}},
        VolumeMeshCase{"BoundaryTooLarge",
                       [](DirectionalVolumes& v) {
                           dropVolumeMesh(v);
                           // With both flags set, artifact_too_large is the reason, not the
                           // display precision one.
                           v.boundaryOversized = 1;
                           v.displayPrecisionBudgetExceeded = 1;
                       },
                       "omitted",
                       "artifact_too_large",
                       {"positions"}},
        VolumeMeshCase{"NoBoundary",
                       [](DirectionalVolumes& v) { v.volumeMeshIndices.clear(); },
                       "omitted",
                       "volume_grid_boundary_unavailable",
                       {"positions"}}),
    [](const ::testing::TestParamInfo<VolumeMeshCase>& info) { return info.param.name; });

// --- The undercut surface of a part turned against the axes ----------------

// Every exported face has a corner within two cells of an undercut point:
// the faces were chosen where the undercut is, in the part's own coordinates.
void expectSurfaceAtTheUndercut(const fs::path& files, double cell) {
    const std::vector<float> points = readFloats(files / "undercut.positions.f32.bin");
    const std::vector<float> corners = readFloats(files / "undercutSurface.vertices.f32.bin");
    ASSERT_FALSE(points.empty());
    ASSERT_FALSE(corners.empty());
    // Two cell diagonals: a cell of size s has a diagonal of s√3, so with s = 1 any corner within
    // about 3.46 of a point is near.
    const double reach = 2 * cell * std::sqrt(3.0);
    // Each exported face is nine floats, three corners of x, y and z. A face passes if any corner
    // is near any undercut point.
    for (std::size_t f = 0; f < corners.size() / 9; ++f) {
        bool near = false;
        for (std::size_t k = 0; k < 3 && !near; ++k) {
            const float* c = &corners[9 * f + 3 * k];
            for (std::size_t p = 0; p < points.size() / 3 && !near; ++p) {
                const float* q = &points[3 * p];
                near = std::hypot(c[0] - q[0], c[1] - q[1], c[2] - q[2]) <= reach;
            }
        }
        ASSERT_TRUE(near) << "exported face " << f << " lies away from the undercut";
    }
}

class TurnedPartUndercutSurface : public ::testing::TestWithParam<bool> {};

TEST_P(TurnedPartUndercutSurface, LiesAtTheUndercut) {
    const bool fromGrid = GetParam();
    // Turned 30° about z, the surface lands at the undercut only if its faces are chosen in the
    // part's own coordinates.
    const auto model = analysedRun(testmesh::turnedAboutZ(testmesh::makeTSlotBlock(), 30.0));
    ASSERT_TRUE(model->gridUndercutAdopted);
    if (!fromGrid) {
        // Without adoption the planner takes the session's directional volumes instead of the
        // grid's.
        model->gridUndercutAdopted = false;
    }
    const DirectionalVolumes& used =
        fromGrid ? model->gridUndercut : sessionResults(model->analysisSession).directionalVolumes;
    ASSERT_GT(used.occupiedCount, 0u);
    test::TempDir dir;
    const Published p = publish(*model, dir / "bundle");
    ASSERT_EQ(recordOf(p.set, "undercut").status, "computed");
    ASSERT_EQ(recordOf(p.set, "undercutSurface").status, "computed");
    const Json surface = test::parseJson(readFile(dir / "bundle/files/undercutSurface.json"));
    // The surface document names which of the two sources it was built from.
    EXPECT_EQ(surface["source"], fromGrid ? "volume_grid_face_frame_v1" : "analysis_mesh");
    // The reach is scaled by the grid size of whichever volumes were used.
    expectSurfaceAtTheUndercut(dir / "bundle/files", used.gridSize);
    EXPECT_THAT(p.problems, ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Paths, TurnedPartUndercutSurface, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "AdoptedGrid" : "SessionVolumes";
                         });

// --- The viewer-side checker on the analysis records -----------------------

void changeFloat(const fs::path& path, std::size_t at, const std::function<float(float)>& change) {
    // The whole file is read, the float at index `at` (byte offset 4·at) is rewritten in place,
    // and the bytes are written back, so every other value stays exactly as written.
    std::string bytes = readFile(path);
    float f;
    std::memcpy(&f, bytes.data() + 4 * at, 4);
    f = change(f);
    std::memcpy(bytes.data() + 4 * at, &f, 4);
    test::writeFile(path, bytes);
}

void changeDocument(const fs::path& path, const std::function<void(Json&)>& change) {
    Json doc = test::parseJson(readFile(path));
    change(doc);
    test::writeFile(path, test::dumpJson(doc));
}

// The T-slot block's run, or an open box crossed by a second box (accepted as
// it is): between them every analysis record is computed.
enum class Base { tSlot, openCrossing };

struct TamperCase {
    const char* name;
    Base base;
    std::function<void(const fs::path& files)> tamper;
    const char* problem;  // a part of one reported problem
};

void PrintTo(const TamperCase& c, std::ostream* os) {
    *os << c.name;
}

class AnalysisBundleCheckerCatches : public ::testing::TestWithParam<TamperCase> {};

TEST_P(AnalysisBundleCheckerCatches, FaultsOfAWriter) {
    const TamperCase& c = GetParam();
    IndexedMesh openCrossing = testmesh::makeCrossingCubes();
    // Dropping the first two faces opens the crossing cubes and leaves 22 faces. One accepted run
    // then yields boundary edges, crossing faces and every other analysis record.
    openCrossing.faces.erase(openCrossing.faces.begin(), openCrossing.faces.begin() + 2);
    const auto model = c.base == Base::tSlot
                           ? analysedRun(testmesh::makeTSlotBlock())
                           : analysedRun(openCrossing, ToolKind::analyse, acceptingAsIs());
    test::TempDir dir;
    // The untouched copy must pass, so any problem in the tampered copy comes from the tampering.
    EXPECT_THAT(publish(*model, dir / "untouched").problems, ::testing::IsEmpty());
    EXPECT_THAT(publish(*model, dir / "bundle", c.tamper).problems,
                ::testing::Contains(::testing::HasSubstr(c.problem)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, AnalysisBundleCheckerCatches,
    ::testing::Values(
        TamperCase{"BoundarySegmentOffTheMesh", Base::openCrossing,
                   [](const fs::path& files) {
                       // Moving the first coordinate of the first segment by half a unit takes it
                       // off every edge of the accepted mesh.
                       changeFloat(files / "boundaryEdge.positions.f32.bin", 0,
                                   [](float f) { return f + 0.5f; });
                   },
                   "is no edge of files/acceptedMesh.json"},
        TamperCase{"BoundaryRunBroken", Base::openCrossing,
                   [](const fs::path& files) {
                       changeFloat(files / "boundaryEdge.positions.f32.bin", 6,
                                   [](float f) { return f + 0.5f; });
                   },
                   "does not continue its run"},
        TamperCase{"SelfIntersectionCornerMoved", Base::openCrossing,
                   [](const fs::path& files) {
                       // Moving one corner coordinate makes the drawn face differ from the face it
                       // names.
                       changeFloat(files / "selfIntersectionFace.vertices.f32.bin", 1,
                                   [](float f) { return f + 1.0f; });
                   },
                   "is drawn at"},
        TamperCase{"SelfIntersectionPairPastTheFaces", Base::openCrossing,
                   [](const fs::path& files) {
                       // Face id 22 is one past the last of the 22 faces.
                       changeDocument(files / "selfIntersectionFace.json",
                                      [](Json& doc) { doc["pairs"][0]["faceBId"] = 22; });
                   },
                   "pair names face 22 of 22"},
        TamperCase{"UndercutVolumeIndexOutOfRange", Base::tSlot,
                   [](const fs::path& files) {
                       std::string bytes = readFile(files / "undercut.volumeIndices.u32.bin");
                       // The first four bytes, the first index, are overwritten with a value the
                       // checker reads as 65535, past the volume mesh's vertices.
                       bytes.replace(0, 4, "\xff\xff\0\0", 4);
                       test::writeFile(files / "undercut.volumeIndices.u32.bin", bytes);
                   },
                   "volume mesh index 65535 out of range"},
        TamperCase{"UndercutVolumeMeshDescribedWrongly", Base::tSlot,
                   [](const fs::path& files) {
                       changeDocument(files / "undercut.json", [](Json& doc) {
                           // The volume mesh description now claims 3 positions, which no longer
                           // matches the staged buffer.
                           doc["volumeMesh"]["buffers"]["positions"]["count"] = 3;
                       });
                   },
                   "does not describe buffer volumePositions"},
        TamperCase{"UndercutPointFarAway", Base::tSlot,
                   [](const fs::path& files) {
                       // Float 2 is point 0's third coordinate, moved by 1000 so the point lies
                       // far from the part.
                       changeFloat(files / "undercut.positions.f32.bin", 2,
                                   [](float f) { return f + 1000.0f; });
                   },
                   "undercut: point 0 lies far off"},
        TamperCase{"UndercutSurfaceFaceOffTheMesh", Base::tSlot,
                   [](const fs::path& files) {
                       changeFloat(files / "undercutSurface.vertices.f32.bin", 0,
                                   [](float f) { return f + 0.25f; });
                   },
                   "exported face 0 is no face of"},
        TamperCase{"ThicknessBelowZero", Base::tSlot,
                   [](const fs::path& files) {
                       // A thickness of −2 is impossible for face 5.
                       changeFloat(files / "thicknessGap.thicknesses.f32.bin", 5,
                                   [](float) { return -2.0f; });
                   },
                   "face 5 has an impossible thicknesses"},
        TamperCase{"ToolUnreachablePointCountWrong", Base::tSlot,
                   [](const fs::path& files) {
                       changeDocument(files / "toolUnreachable.json", [](Json& doc) {
                           // pointCount is set one above what the positions buffer holds.
                           doc["pointCount"] = doc["pointCount"].get<std::uint64_t>() + 1;
                       });
                   },
                   "position values for"}),
    [](const ::testing::TestParamInfo<TamperCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vantrel
