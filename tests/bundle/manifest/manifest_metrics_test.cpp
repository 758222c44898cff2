/*
 * Checks writeManifestMetrics. Every metric key must appear in one fixed order, and every entry
 * must take one of the forms metricsOf accepts. bracketRun builds a real record for an L-bracket
 * by preparing the session, running the stages of the tool kind and optionally failing some of
 * them. Each test then changes single fields and checks the status, value or reason written. Other
 * tests check that the manufacturing edge artifact records agree with failed stages and check the
 * shape of the face orientation object. Non-finite inputs must become null or a reasoned entry
 * while the whole manifest still parses.
 */
#include "bundle/manifest/manifest_metrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "analysis/manufacturing/manufacturing_frame.h"
#include "analysis/manufacturing/manufacturing_metrics.h"
#include "analysis/session/stage_runner.h"
#include "artifacts/planners/manufacturing_edge_artifacts.h"
#include "bundle/manifest/manifest_frame.h"
#include "record/mesh_model.h"
#include "tests/support/json_io.h"
#include "tests/support/solid_meshes.h"
#include "tests/support/temp_dir.h"

namespace vantrel {
namespace manifest_metrics_test {

using Json = nlohmann::ordered_json;
using Keys = std::vector<std::string>;

// Injected by the non-finite cases, which cover NaN and both infinities.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The metric keys by group, in manifest order.
const Keys kTopologyKeys{"volume", "area", "numTrappedVol", "numNmEdges"};
const Keys kBodyKeys{"numBody"};
const Keys kThicknessKeys{"minWallthickness", "minGap", "dominantWallThickness", "isSheet",
                          "thicknessGapQualityJson"};
const Keys kFaceAreaKeys{"axisFaceAreaPx",    "axisFaceAreaNx",     "axisFaceAreaPy",
                         "axisFaceAreaNy",    "axisFaceAreaPz",     "axisFaceAreaNz",
                         "wallFaceAreaX",     "freeformFaceAreaX",  "wallFaceAreaY",
                         "freeformFaceAreaY", "wallFaceAreaZ",      "freeformFaceAreaZ",
                         "planarFaceArea",    "curvedFaceArea",     "maxPlaneArea",
                         "thinFaceAreaRatio", "narrowGapAreaRatio", "minInnerRadius"};
const Keys kCornerKeys{"innerCornerCount", "innerCornerLen", "sharpEdgeCount", "sharpEdgeLen"};
const Keys kAxialKeys{
    "axialCornerLenSharp",      "axialCornerLenDia0to0p2", "axialCornerLenDia0p2to1",
    "axialCornerLenDia1to2",    "axialCornerLenDia2to4",   "axialCornerDeepLen",
    "axialFilletMaxDepthRatio", "axialFilletMaxDepthMm",   "axialFilletDeepCount",
    "slotWallAreaDia0to0p2",    "slotWallAreaDia0p2to1",   "slotWallAreaDia1to2",
    "slotWallAreaDia2to4",      "slotMaxDepthDia0to0p2",   "slotMaxDepthDia0p2to1",
    "slotMaxDepthDia1to2",      "slotMaxDepthDia2to4"};
const Keys kOrientationKeys{"faceOrientationJson"};
// In a complete analyse run these three entries are never computed, each with its own status and
// reason.
const Keys kFixedKeys{"obbTransform", "holeCounts", "numSegment"};
// Cavity, support and process volumes for the six directions Px, Nx, Py, Ny, Pz, Nz, then per-axis
// penetration, undercut and direction count. toolUnreachableVol comes last, so tests drop it with
// pop_back when only the directional columns apply.
const Keys kVolumeKeys{
    "cavityVolPx",   "supportVolPx", "processVolPx",          "cavityVolNx",       "supportVolNx",
    "processVolNx",  "cavityVolPy",  "supportVolPy",          "processVolPy",      "cavityVolNy",
    "supportVolNy",  "processVolNy", "cavityVolPz",           "supportVolPz",      "processVolPz",
    "cavityVolNz",   "supportVolNz", "processVolNz",          "penetrateVolX",     "penetrateVolY",
    "penetrateVolZ", "undercutVol",  "processDirectionCount", "toolUnreachableVol"};

// The groups in manifest order add up to 4 + 1 + 5 + 18 + 4 + 17 + 1 + 3 + 24 = 77 keys, the count
// KeyOrderIsFixedWhateverRan asserts.
Keys allKeys() {
    Keys all;
    for (const Keys* group :
         {&kTopologyKeys, &kBodyKeys, &kThicknessKeys, &kFaceAreaKeys, &kCornerKeys, &kAxialKeys,
          &kOrientationKeys, &kFixedKeys, &kVolumeKeys}) {
        all.insert(all.end(), group->begin(), group->end());
    }
    return all;
}

Keys keysOf(const Json& object) {
    Keys keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

// Parses the metrics strictly and checks that every entry has one of the
// forms a reader relies on: computed with a value (and a unit for numbers),
// or a status and a non-empty reason.
Json metricsOf(const MeshModel& model) {
    std::ostringstream text;
    text << '{';
    writeManifestMetrics(text, model);
    text << '}';
    Json metrics = test::parseOrderedJson(text.str());
    // SCOPED_TRACE tags any failure below with the metric key.
    for (const auto& [key, entry] : metrics.items()) {
        SCOPED_TRACE(key);
        const Keys form = keysOf(entry);
        const std::string status = entry.at("status");
        if (status == "computed") {
            EXPECT_TRUE(form == (Keys{"status", "value", "unit"}) ||
                        form == (Keys{"status", "value"}));
            // A computed entry carries a unit exactly when its value is a number; null and object
            // values have only status and value.
            EXPECT_EQ(form.size() == 3, entry["value"].is_number());
        } else {
            EXPECT_EQ(form, (Keys{"status", "reason"}));
            // Every entry that is not computed must be skipped, unavailable or failed, and must
            // say why.
            EXPECT_TRUE(status == "skipped" || status == "unavailable" || status == "failed");
            EXPECT_FALSE(entry.at("reason").get<std::string>().empty());
        }
    }
    return metrics;
}

Json notComputed(const std::string& status, const std::string& reason) {
    return Json{{"status", status}, {"reason", reason}};
}
// The form for a measured metric with nothing to report, such as no gap found: computed, null
// value, no unit.
const Json kNull = test::parseOrderedJson(R"({"status":"computed","value":null})");

// The streamed key names the entry that failed.
void expectGroup(const Json& metrics, const Keys& keys, const Json& expected) {
    for (const std::string& key : keys) {
        EXPECT_EQ(metrics.at(key), expected) << key;
    }
}

void expectComputedNumbers(const Json& metrics, const Keys& keys) {
    for (const std::string& key : keys) {
        EXPECT_EQ(metrics.at(key).at("status"), "computed") << key;
        EXPECT_TRUE(metrics.at(key).at("value").is_number()) << key;
    }
}

// How the fixture run treats a stage: run it, or let it fail with a message.
struct StagePlan {
    AnalysisStage stage;
    std::string failure;
};

// A run record as the analysis run leaves it for an L-bracket (one inner
// corner, 1.75 cm3): session prepared in the face frame, the stages of the
// tool kind run (those in `failing` fail with their message), one material
// body, extents, the manufacturing metrics for analyse and an adopted grid
// whose volumes are set by hand.
std::unique_ptr<MeshModel> bracketRun(ToolKind kind, const std::vector<StagePlan>& failing = {}) {
    auto model = std::make_unique<MeshModel>();
    MeshModel& m = *model;
    m.toolKind = kind;
    m.loaded = true;
    m.repairState.sourceMesh = testmesh::makeLBracket(20.0, 5.0, 10.0);
    // The final-gate cases compare the accepted identity against this source identity.
    m.repairState.sourceIdentity = {1, 1};
    const IndexedMesh& mesh = analysisMesh(m);
    m.sessionPrepared =
        prepareManufacturingFrame(m.analysisSession, mesh, m.options, m.faceFrame).ok;
    EXPECT_TRUE(m.sessionPrepared);

    // The volume profile runs only topology; analyse runs the five stages listed.
    std::vector<AnalysisStage> stages{AnalysisStage::topology};
    if (kind == ToolKind::analyse) {
        stages = {AnalysisStage::topology, AnalysisStage::innerCorners, AnalysisStage::sharpEdges,
                  AnalysisStage::thicknessGap, AnalysisStage::volumes};
    }
    for (AnalysisStage stage : stages) {
        AnalysisResult result;
        // A stage is made to fail only if it appears in the plan; every other stage runs normally.
        auto plan = std::find_if(failing.begin(), failing.end(),
                                 [stage](const StagePlan& p) { return p.stage == stage; });
        if (plan == failing.end()) {
            result = runStage(m.analysisSession, stage);
        } else {
            const std::string message = plan->failure;
            // The slot replaces the stage body. The status recorded is whatever the session then
            // reports, which for a degenerate-input message can be unavailable rather than failed.
            result = runStageWithSlot(m.analysisSession, stage, [message](AnalysisSessionState&) {
                return AnalysisResult{false, message};
            });
        }
        // The writer reads the model's stage records, not the session, so each result is copied
        // here with ran set.
        StageResult& record = stageResultAt(m, stage);
        record.ran = true;
        record.status = stageStatus(m.analysisSession, stage);
        record.message = result.message;
    }
    // One material body is recorded only when topology succeeded.
    if (stageRanWithSuccess(m, AnalysisStage::topology)) {
        m.ownershipRan = m.ownershipOk = true;
        m.ownership.validVolumeCount = 1;
    }
    // Extents are measured along the face-metric axes of the session, and the grid box reuses them
    // below.
    m.faceFrameExtentsOk = computeFaceFrameExtents(
        mesh.vertices, sessionResults(m.analysisSession).faceMetrics.axes, m.faceFrameExtents);
    if (kind == ToolKind::analyse) {
        m.manufacturingRan = true;
        const AnalysisResult made = runManufacturing(m.analysisSession, mesh.vertices, mesh.faces,
                                                     m.options, m.manufacturing);
        m.manufacturingOk = made.ok;
        m.manufacturingMessage = made.message;
    }
    m.volumeGridTried = true;
    m.gridBboxExtents = m.faceFrameExtents;
    // The grid is adopted with hand-set values, 0.5 for cavityVolPx and 0.25 for tool-unreachable
    // volume, so the tests can tell grid numbers from stage numbers.
    m.volumeGrid.available = m.volumeGrid.adopted = true;
    m.volumeGrid.grid.cavityVol = {0.5, 0, 0, 0, 0, 0};
    m.volumeGrid.grid.toolUnreachableVol = 0.25;
    return model;
}

TEST(ManifestMetrics, KeyOrderIsFixedWhateverRan) {
    const Keys expected = allKeys();
    ASSERT_EQ(expected.size(), 77u);
    // Loaded and nothing else: no session, stages, grid or manufacturing.
    auto unprepared = std::make_unique<MeshModel>();
    unprepared->loaded = true;
    EXPECT_EQ(keysOf(metricsOf(*bracketRun(ToolKind::analyse))), expected);
    EXPECT_EQ(keysOf(metricsOf(*bracketRun(ToolKind::volume))), expected);
    EXPECT_EQ(keysOf(metricsOf(*unprepared)), expected);
}

TEST(ManifestMetrics, CompleteAnalyseRunComputesEveryGroup) {
    const auto run = bracketRun(ToolKind::analyse);
    ASSERT_TRUE(run->manufacturingOk) << run->manufacturingMessage;
    const Json metrics = metricsOf(*run);
    // 1.75 cm3 is the bracket's volume as given in the comment on bracketRun.
    EXPECT_NEAR(metrics["volume"]["value"].get<double>(), 1.75, 1e-9);
    EXPECT_EQ(metrics["volume"]["unit"], "cm3");
    EXPECT_EQ(metrics["numBody"],
              test::parseOrderedJson(R"({"status":"computed","value":1,"unit":"count"})"));
    EXPECT_NEAR(metrics["minWallthickness"]["value"].get<double>(), 5.0, 1e-9);
    EXPECT_TRUE(metrics["thicknessGapQualityJson"]["value"].is_object());
    expectComputedNumbers(metrics, kFaceAreaKeys);
    expectComputedNumbers(metrics, kCornerKeys);
    EXPECT_EQ(metrics["innerCornerCount"]["unit"], "count");
    EXPECT_EQ(metrics["innerCornerLen"]["unit"], "mm");
    expectComputedNumbers(metrics, kAxialKeys);
    EXPECT_EQ(metrics["axialFilletMaxDepthRatio"]["unit"], "ratio");
    EXPECT_TRUE(metrics["faceOrientationJson"]["value"].is_object());
    expectComputedNumbers(metrics, kVolumeKeys);
    // Both volume values are the ones set by hand on the grid in bracketRun.
    EXPECT_EQ(metrics["cavityVolPx"]["value"], 0.5);
    EXPECT_EQ(metrics["toolUnreachableVol"]["value"], 0.25);
    EXPECT_EQ(metrics["obbTransform"], notComputed("unavailable", "mesh_engine_uses_face_frame"));
    EXPECT_EQ(metrics["holeCounts"], notComputed("skipped", "step_source_only"));
    EXPECT_EQ(metrics["numSegment"], notComputed("skipped", "retired_metric"));
}

// The analyse-only groups are skipped with profile_subset, while topology, body count and volumes
// are still computed.
TEST(ManifestMetrics, VolumeProfileSkipsTheAnalyseGroups) {
    const Json metrics = metricsOf(*bracketRun(ToolKind::volume));
    const Json skipped = notComputed("skipped", "profile_subset");
    for (const Keys* group :
         {&kThicknessKeys, &kFaceAreaKeys, &kCornerKeys, &kAxialKeys, &kOrientationKeys}) {
        expectGroup(metrics, *group, skipped);
    }
    expectComputedNumbers(metrics, kTopologyKeys);
    EXPECT_EQ(metrics["numBody"]["status"], "computed");
    expectComputedNumbers(metrics, kVolumeKeys);
}

// Each group names its own missing input. Face areas are unavailable while corners, axial measures
// and orientation are failed, all with the same reason. Tool-unreachable volume keeps a grid-only
// reason of its own.
TEST(ManifestMetrics, UnpreparedAnalyseRunSaysWhyEverywhere) {
    MeshModel m;
    m.loaded = true;
    const Json metrics = metricsOf(m);
    expectGroup(metrics, kTopologyKeys, notComputed("skipped", "topology_stage_unavailable"));
    EXPECT_EQ(metrics["numBody"], notComputed("unavailable", "topology_unavailable"));
    expectGroup(metrics, kThicknessKeys, notComputed("skipped", "thickness_gap_stage_unavailable"));
    expectGroup(metrics, kFaceAreaKeys,
                notComputed("unavailable", "manufacturing_metrics_unavailable"));
    const Json failed = notComputed("failed", "manufacturing_metrics_unavailable");
    for (const Keys* group : {&kCornerKeys, &kAxialKeys, &kOrientationKeys}) {
        expectGroup(metrics, *group, failed);
    }
    Keys columns = kVolumeKeys;
    columns.pop_back();
    expectGroup(metrics, columns, notComputed("unavailable", "volume_grid_unavailable"));
    EXPECT_EQ(metrics["toolUnreachableVol"], notComputed("unavailable", "volume_grid_only_metric"));
}

// Single values on the edge of their rules, each set on a complete run.
struct EdgeCase {
    const char* name;
    std::function<void(MeshModel&)> change;
    const char* key;
    Json expected;
};

class MetricEdgeCases : public ::testing::TestWithParam<EdgeCase> {};

// Each case starts from a complete analyse run and changes one value.
TEST_P(MetricEdgeCases, WriteTheRuleForm) {
    const EdgeCase& c = GetParam();
    const auto run = bracketRun(ToolKind::analyse);
    c.change(*run);
    EXPECT_EQ(metricsOf(*run).at(c.key), c.expected);
}

// Returns a reference so the cases change the result the writer will read.
ThicknessGapResult& thickness(MeshModel& m) {
    return sessionResults(m.analysisSession).thicknessGap;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MetricEdgeCases,
    ::testing::Values(
        EdgeCase{"NoMaterialBody", [](MeshModel& m) { m.ownership.validVolumeCount = 0; },
                 "numBody", kNull},
        EdgeCase{"OwnershipFailedSilently",
                 [](MeshModel& m) {
                     // With the message cleared, the reason falls back to a fixed sentence instead
                     // of an empty string.
                     m.ownershipOk = false;
                     m.ownershipMessage.clear();
                 },
                 "numBody", notComputed("unavailable", "material-body ownership is unavailable")},
        EdgeCase{"NoGapFound", [](MeshModel& m) { thickness(m).minGap = -1.0; }, "minGap", kNull},
        EdgeCase{"NoWallThickness", [](MeshModel& m) { thickness(m).minThickness = -1.0; },
                 "minWallthickness", notComputed("unavailable", "wall_thickness_unavailable")},
        EdgeCase{"NegativeThinRatio", [](MeshModel& m) { thickness(m).thinFaceAreaRatio = -0.5; },
                 "thinFaceAreaRatio", kNull},
        EdgeCase{"ZeroThinRatio", [](MeshModel& m) { thickness(m).thinFaceAreaRatio = 0.0; },
                 "thinFaceAreaRatio",
                 test::parseOrderedJson(R"({"status":"computed","value":0,"unit":"ratio"})")},
        EdgeCase{"FinalGateWithoutMaterialVolume",
                 [](MeshModel& m) {
                     // The final gate accepted the analysed mesh but recorded no material volume,
                     // so volume is unavailable rather than falling back to the session.
                     m.repairState.status.acceptedByFinalGate = true;
                     m.repairState.status.accepted = m.repairState.sourceIdentity;
                     m.repairState.status.materialVolume.reset();
                 },
                 "volume", notComputed("unavailable", "topology_volume_non_finite")},
        EdgeCase{"FinalGateVolumeOfTheAnalysedMesh",
                 [](MeshModel& m) {
                     m.repairState.status.acceptedByFinalGate = true;
                     m.repairState.status.accepted = m.repairState.sourceIdentity;
                     // When the accepted identity matches the analysed mesh, the final gate's
                     // volume of 1.5 is used instead of the session's.
                     m.repairState.status.materialVolume = 1.5;
                 },
                 "volume",
                 test::parseOrderedJson(R"({"status":"computed","value":1.5,"unit":"cm3"})")},
        EdgeCase{"FinalGateVolumeOfAnotherMesh",
                 [](MeshModel& m) {
                     m.repairState.status.acceptedByFinalGate = true;
                     // An accepted identity that differs from the analysed source identity means
                     // the gate measured another mesh, so the session's netVolume of 2 is used
                     // instead.
                     m.repairState.status.accepted = {1, 2};
                     m.repairState.status.materialVolume = 1.5;
                     sessionResults(m.analysisSession).topology.netVolume = 2.0;
                 },
                 "volume",
                 test::parseOrderedJson(R"({"status":"computed","value":2,"unit":"cm3"})")},
        EdgeCase{"DirectionalFallbackHasNoReachVolume",
                 [](MeshModel& m) { m.volumeGrid.adopted = m.volumeGrid.available = false; },
                 "toolUnreachableVol", notComputed("unavailable", "volume_grid_only_metric")},
        EdgeCase{"GridMessageExplainsMissingColumns",
                 [](MeshModel& m) {
                     m.volumeGrid.adopted = m.volumeGrid.available = false;
                     // Without an adopted grid and with the volumes stage failed, no columns
                     // exist; the grid's message becomes the reason.
                     stageResultAt(m, AnalysisStage::volumes).status = StageStatus::failed;
                     m.volumeGridMessage = "grid cell budget exceeded";
                 },
                 "undercutVol", notComputed("unavailable", "grid cell budget exceeded")},
        EdgeCase{"SlotsNotComputed",
                 [](MeshModel& m) { m.manufacturing.faceMetrics.slotsComputed = 0; },
                 "slotMaxDepthDia1to2", kNull},
        EdgeCase{"ExtentsMissingAfterManufacturing",
                 [](MeshModel& m) {
                     // When the manufacturing run fails, its message is the reason for each
                     // face-area entry.
                     m.manufacturingOk = false;
                     m.manufacturingMessage = "source-face-normal frame extents are unavailable";
                 },
                 "axisFaceAreaPz",
                 notComputed("failed", "source-face-normal frame extents are unavailable")}),
    [](const auto& info) { return info.param.name; });

// Without an adopted grid, the volume columns come from the directional volumes stage.
TEST(ManifestMetrics, DirectionalFallbackTakesTheStageColumns) {
    const auto run = bracketRun(ToolKind::analyse);
    run->volumeGrid.adopted = run->volumeGrid.available = false;
    DirectionalVolumes& stage = sessionResults(run->analysisSession).directionalVolumes;
    // Index 3 of the direction order Px, Nx, Py, Ny, Pz, Nz is Ny, and index 0 is Px.
    stage.supportVol[3] = 0.125;
    stage.cavityVol[0] = 0.75;
    const Json metrics = metricsOf(*run);
    Keys columns = kVolumeKeys;
    columns.pop_back();
    expectComputedNumbers(metrics, columns);
    EXPECT_EQ(metrics["supportVolNy"]["value"], 0.125);
    EXPECT_EQ(metrics["cavityVolPx"]["value"], 0.75);  // not the grid's 0.5
}

// A stage that failed while the manufacturing metrics as a whole succeeded
// leaves its part of their result at zero: the metrics must say it failed, and
// the edge artifact records of that part must say the same, not "none found".
struct FailedPartCase {
    const char* name;
    StagePlan failure;
    Keys keys;
    Json expected;
    std::string innerCornerRecord;  // status/reason of the artifact records
    std::string sharpEdgeRecord;
    // Applied after the run is built and before the metrics are written; it defaults to a no-op.
    std::function<void(MeshModel&)> tweak = [](MeshModel&) {};
};

// "status/reason" of each manufacturing edge artifact record the planner writes for the run.
std::map<std::string, std::string> edgeRecordsOf(const MeshModel& model) {
    // The planner writes its files under a temporary directory.
    test::TempDir tmp;
    ArtifactSet set;
    ArtifactBudget budget;
    writeManufacturingEdgeArtifacts(set, model, tmp.path(), budget);
    std::map<std::string, std::string> records;
    for (const ArtifactRecord& record : set.artifacts) {
        // Keyed by record type; a later record of the same type overwrites the earlier one.
        records[record.type] = record.status + "/" + record.reason;
    }
    return records;
}

// The bracket's one inner corner is not warned, and none of its edges is kept
// as sharp: the records of measured parts say "none found".
const std::string kNoCorners = "skipped/no_inner_corners";
const std::string kNoSharpEdges = "skipped/no_sharp_edges";

class FailedStageUnderManufacturing : public ::testing::TestWithParam<FailedPartCase> {};

// The injected failure must show in its own metric keys and edge records while manufacturing as a
// whole still succeeds.
TEST_P(FailedStageUnderManufacturing, ReportsTheStageNotAZero) {
    const FailedPartCase& c = GetParam();
    const auto run = bracketRun(ToolKind::analyse, {c.failure});
    ASSERT_TRUE(run->manufacturingOk) << run->manufacturingMessage;
    c.tweak(*run);
    const Json metrics = metricsOf(*run);
    expectGroup(metrics, c.keys, c.expected);
    // Face areas stay computed, showing the failure is confined to its own part.
    expectComputedNumbers(metrics, {"axisFaceAreaPx"});
    // When sharp edges were found to be none, their metrics must still be numbers.
    if (c.sharpEdgeRecord == kNoSharpEdges) {
        expectComputedNumbers(metrics, {"sharpEdgeCount", "sharpEdgeLen"});
    }
    const std::map<std::string, std::string> records = edgeRecordsOf(*run);
    EXPECT_EQ(records.at("innerCorner"), c.innerCornerRecord);
    EXPECT_EQ(records.at("sharpEdge"), c.sharpEdgeRecord);
}

// An empty message falls back to inner_corners_stage_unavailable, and a degenerate-input message
// yields unavailable instead of failed. A failed sharp-edge stage changes nothing by itself,
// because the manufacturing pass supplies the sharp edges.
INSTANTIATE_TEST_SUITE_P(
    Table, FailedStageUnderManufacturing,
    ::testing::Values(FailedPartCase{"InnerCornersFailed",
                                     {AnalysisStage::innerCorners, "tool probe budget exceeded"},
                                     {"innerCornerCount", "innerCornerLen"},
                                     notComputed("failed", "tool probe budget exceeded"),
                                     "failed/tool probe budget exceeded",
                                     kNoSharpEdges},
                      FailedPartCase{"InnerCornersOnDegenerateInput",
                                     {AnalysisStage::innerCorners, "degenerate corner frame"},
                                     {"innerCornerCount", "innerCornerLen"},
                                     notComputed("unavailable", "degenerate corner frame"),
                                     "unavailable/degenerate corner frame",
                                     kNoSharpEdges},
                      FailedPartCase{"InnerCornersFailedSilently",
                                     {AnalysisStage::innerCorners, ""},
                                     {"innerCornerCount", "innerCornerLen"},
                                     notComputed("failed", "inner_corners_stage_unavailable"),
                                     "failed/inner_corners_stage_unavailable",
                                     kNoSharpEdges},
                      FailedPartCase{"ThicknessFailed",
                                     {AnalysisStage::thicknessGap, "ray budget exceeded"},
                                     kThicknessKeys,
                                     notComputed("failed", "ray budget exceeded"),
                                     kNoCorners,
                                     kNoSharpEdges},
                      // The manufacturing metrics trace sharp edges on their own.
                      FailedPartCase{"SharpEdgeStageFailed",
                                     {AnalysisStage::sharpEdges, "edge budget exceeded"},
                                     {},
                                     {},
                                     kNoCorners,
                                     kNoSharpEdges},
                      FailedPartCase{"SharpEdgeStageFailedAndTheirPassMissing",
                                     {AnalysisStage::sharpEdges, "edge budget exceeded"},
                                     {"sharpEdgeCount", "sharpEdgeLen"},
                                     notComputed("failed", "edge budget exceeded"),
                                     kNoCorners,
                                     "failed/edge budget exceeded",
                                     [](MeshModel& m) {
                                         // With the manufacturing's own sharp-edge pass marked not
                                         // computed and its result cleared, the stage's failure
                                         // message reaches both the metrics and the record.
                                         m.manufacturing.sharpEdgesStatus =
                                             ManufacturingPartStatus::notComputed;
                                         m.manufacturing.sharpEdges = {};
                                     }}),
    [](const auto& info) { return info.param.name; });

// Each failed part nulls only its own sub-object: innerCorners for the inner-corner stage,
// dominantWall for thickness.
TEST(ManifestMetrics, FaceOrientationHidesTheZerosOfFailedParts) {
    const auto complete = bracketRun(ToolKind::analyse);
    const Json whole = metricsOf(*complete)["faceOrientationJson"]["value"];
    EXPECT_TRUE(whole["innerCorners"].is_object());
    EXPECT_TRUE(whole["dominantWall"].is_object());

    const auto noCorners =
        bracketRun(ToolKind::analyse, {{AnalysisStage::innerCorners, "probe failed"}});
    const Json cornersMissing = metricsOf(*noCorners)["faceOrientationJson"]["value"];
    EXPECT_TRUE(cornersMissing["innerCorners"].is_null());
    EXPECT_TRUE(cornersMissing["dominantWall"].is_object());

    const auto noThickness =
        bracketRun(ToolKind::analyse, {{AnalysisStage::thicknessGap, "ray budget exceeded"}});
    ASSERT_TRUE(noThickness->manufacturingOk);
    const Json wallMissing = metricsOf(*noThickness)["faceOrientationJson"]["value"];
    EXPECT_TRUE(wallMissing["innerCorners"].is_object());
    EXPECT_TRUE(wallMissing["dominantWall"].is_null());
}

// Here the stage succeeded but the manufacturing pass was not computed, so the reason is the fixed
// sharp_edges_unavailable, not a stage message.
TEST(ManifestMetrics, SharpEdgesWithoutTheirOwnPassAreNotComputed) {
    const auto run = bracketRun(ToolKind::analyse);
    run->manufacturing.sharpEdgesStatus = ManufacturingPartStatus::notComputed;
    expectGroup(metricsOf(*run), {"sharpEdgeCount", "sharpEdgeLen"},
                notComputed("unavailable", "sharp_edges_unavailable"));
}

TEST(ManifestMetrics, FaceOrientationKeysInOrder) {
    const auto run = bracketRun(ToolKind::analyse);
    const Json value = metricsOf(*run)["faceOrientationJson"]["value"];
    EXPECT_EQ(keysOf(value), (Keys{"schemaVersion",
                                   "basis",
                                   "dimensionOrder",
                                   "axisSource",
                                   "axisAlignDeg",
                                   "totalArea",
                                   "faceCount",
                                   "pointCount",
                                   "openEdgeCount",
                                   "nonManifoldEdgeCount",
                                   "closed",
                                   "orientationFlipped",
                                   "axes",
                                   "normalHistogram",
                                   "innerRadiusHistogram",
                                   "axialInnerRadiusMin",
                                   "axialInnerRadiusUnderGateLen",
                                   "axialInnerRadiusUnderGateCount",
                                   "minOuterRadius",
                                   "sharpConcaveLen",
                                   "sharpConvexLen",
                                   "axisResidual",
                                   "planarResidual",
                                   "invariantsPassed",
                                   "faceFrame",
                                   "innerCorners",
                                   "dominantWall"}));
    EXPECT_EQ(keysOf(value["faceFrame"]), (Keys{"ok", "reason"}));
    EXPECT_EQ(keysOf(value["innerCorners"]),
              (Keys{"warnedCount", "warnedLen", "relievedCount", "relievedLen", "minOpeningDeg",
                    "droppedShortCount", "countByAxis", "lenByAxis"}));
    EXPECT_EQ(keysOf(value["dominantWall"]),
              (Keys{"axisAlignedRatio", "wallConsistency", "wallAreaRatio", "plateAspect",
                    "edgeAreaRatio"}));
    // Three histogram entries, the last one holding ten values.
    EXPECT_EQ(value["normalHistogram"].size(), 3u);
    EXPECT_EQ(value["normalHistogram"][2].size(), 10u);
    EXPECT_EQ(value["basis"], "source_face_normal");
    EXPECT_EQ(value["axisSource"], "source_face_normal");
}

// Values no producer should deliver non-finite; when one does, the manifest
// still parses and the metric says why it has no number.
struct NonFiniteCase {
    const char* name;
    std::function<void(MeshModel&)> spoil;
    std::function<void(const Json&)> check;
};

class NonFiniteValues : public ::testing::TestWithParam<NonFiniteCase> {};

TEST_P(NonFiniteValues, NeverReachTheText) {
    const auto run = bracketRun(ToolKind::analyse);
    GetParam().spoil(*run);
    const Json metrics = metricsOf(*run);
    GetParam().check(metrics);
    // The whole manifest as the driver builds it.
    run->sessionPrepared = false;  // the evidence is another writer's
    EXPECT_TRUE(test::isJson(buildManifestJson(*run, "dravon", ArtifactSet{})));
}

// The key is a string literal, so the captured pointer outlives the check; expected is captured by
// value.
std::function<void(const Json&)> expectEntry(const char* key, Json expected) {
    return [key, expected](const Json& metrics) { EXPECT_EQ(metrics.at(key), expected); };
}

std::function<void(const Json&)> expectOrientationNull(const char* key) {
    return [key](const Json& metrics) {
        EXPECT_TRUE(metrics["faceOrientationJson"]["value"].at(key).is_null()) << key;
    };
}

// Session topology and area values fall back to fixed reasons. Non-finite minGap and narrow-gap
// ratio become a computed null, while minThickness becomes unavailable. Manufacturing and grid
// values give a reason built from the key plus "_non_finite". Inside the orientation object only
// the bad field turns null. axisFaceArea[2] maps to Py, and slotMaxDepthDia[0] to its smallest
// band.
INSTANTIATE_TEST_SUITE_P(
    Table, NonFiniteValues,
    ::testing::Values(
        NonFiniteCase{
            "NetVolume",
            [](MeshModel& m) { sessionResults(m.analysisSession).topology.netVolume = kInf; },
            expectEntry("volume", notComputed("unavailable", "topology_volume_non_finite"))},
        NonFiniteCase{
            "SessionArea",
            [](MeshModel& m) { sessionResults(m.analysisSession).faceMetrics.totalArea = kNaN; },
            expectEntry("area", notComputed("unavailable", "face_metrics_unavailable"))},
        NonFiniteCase{"MinThickness", [](MeshModel& m) { thickness(m).minThickness = kInf; },
                      expectEntry("minWallthickness",
                                  notComputed("unavailable", "wall_thickness_unavailable"))},
        NonFiniteCase{"MinGap", [](MeshModel& m) { thickness(m).minGap = kNaN; },
                      expectEntry("minGap", kNull)},
        NonFiniteCase{"NarrowGapRatio",
                      [](MeshModel& m) { thickness(m).narrowGapAreaRatio = kInf; },
                      expectEntry("narrowGapAreaRatio", kNull)},
        NonFiniteCase{
            "FaceArea", [](MeshModel& m) { m.manufacturing.faceMetrics.axisFaceArea[2] = kInf; },
            expectEntry("axisFaceAreaPy", notComputed("unavailable", "axisFaceAreaPy_non_finite"))},
        NonFiniteCase{
            "MinInnerRadius",
            [](MeshModel& m) { m.manufacturing.faceMetrics.minInnerRadius = kNaN; },
            expectEntry("minInnerRadius", notComputed("unavailable", "minInnerRadius_non_finite"))},
        NonFiniteCase{
            "InnerCornerLength",
            [](MeshModel& m) { m.manufacturing.innerCorners.summary.warnedLen = kNaN; },
            expectEntry("innerCornerLen", notComputed("unavailable", "innerCornerLen_non_finite"))},
        NonFiniteCase{"SlotDepth",
                      [](MeshModel& m) { m.manufacturing.faceMetrics.slotMaxDepthDia[0] = -kInf; },
                      expectEntry("slotMaxDepthDia0to0p2",
                                  notComputed("unavailable", "slotMaxDepthDia0to0p2_non_finite"))},
        NonFiniteCase{"GridReachVolume",
                      [](MeshModel& m) { m.volumeGrid.grid.toolUnreachableVol = kNaN; },
                      expectEntry("toolUnreachableVol",
                                  notComputed("unavailable", "toolUnreachableVol_non_finite"))},
        NonFiniteCase{"OrientationAngle",
                      [](MeshModel& m) { m.manufacturing.faceMetrics.axisAlignDeg = kNaN; },
                      expectOrientationNull("axisAlignDeg")},
        NonFiniteCase{"OrientationAxes",
                      [](MeshModel& m) { m.manufacturing.faceMetrics.axes.y.z = kInf; },
                      [](const Json& metrics) {
                          // axes[1] is the y axis and [2] its z component; the neighbouring
                          // component must stay a number.
                          const Json& axes = metrics["faceOrientationJson"]["value"]["axes"];
                          EXPECT_TRUE(axes[1][2].is_null());
                          EXPECT_TRUE(axes[1][1].is_number());
                      }},
        NonFiniteCase{"OrientationWall", [](MeshModel& m) { thickness(m).plateAspect = kInf; },
                      [](const Json& metrics) {
                          // A non-finite plate aspect nulls only that field inside dominantWall.
                          EXPECT_TRUE(
                              metrics["faceOrientationJson"]["value"]["dominantWall"]["plateAspect"]
                                  .is_null());
                      }}),
    [](const auto& info) { return info.param.name; });

}  // namespace manifest_metrics_test
}  // namespace vantrel
