/*
 * Tests writeManufacturingEdgeArtifacts, which turns a manufacturing analysis's warned
 * inner-corner edges and sharp edges into two artifact records. Each record has a JSON document
 * and a float32 positions buffer, staged in a files directory and counted in an ArtifactBudget. A
 * helper builds a fully analysed MeshModel. The parameterised suites share one such run per suite
 * through a static pointer and copy it for each case, so a case can change its copy freely. The
 * tables cover plan outcomes, output failures that throw ArtifactOutputError, the positions size
 * limit, and the edgesToFloat32Positions conversion on its own.
 */
#include "artifacts/planners/manufacturing_edge_artifacts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/manufacturing/manufacturing_frame.h"
#include "analysis/manufacturing/manufacturing_metrics.h"
#include "analysis/session/stage_runner.h"
#include "artifacts/writers/artifact_output_error.h"
#include "record/mesh_model.h"
#include "tests/support/artifact_reading.h"
#include "tests/support/feature_solids.h"
#include "tests/support/file_op_faults.h"
#include "tests/support/json_io.h"
#include "tests/support/mesh_transforms.h"
#include "tests/support/run_records.h"
#include "tests/support/solid_meshes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace manufacturing_edge_artifacts_test {

using test::namesIn;
using test::readFloats;

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test::readFile;

using testmesh::translated;

// A 20 x 20 x 10 box with a 6 x 6 through hole (four warned vertical inner
// corners at x, y = +-3) and, beside it, a 20-degree knife-edge wedge whose
// edge runs along y at x = 30, z = 5 (kept sharp edges).
IndexedMesh cornersAndKnifeEdge() {
    IndexedMesh part = testmesh::makeBoxWithSquareHole();
    // The wedge is moved by (30, 0, 5) before it is added, which puts its knife edge where the
    // sharp-edge checks below expect it.
    testmesh::append(part, translated(testmesh::makeWedge(20.0, 10.0, 10.0, 4), {30, 0, 5}));
    return part;
}

// The run record as the analysis run leaves it for `dravon`: the session
// prepared in the face frame on the analysed mesh, every stage run and the
// manufacturing metrics computed.
std::unique_ptr<MeshModel> analysedRun(const IndexedMesh& mesh) {
    auto model = std::make_unique<MeshModel>();
    test::acceptAsIs(*model, mesh);
    const AnalysisResult prepared =
        prepareManufacturingFrame(model->analysisSession, mesh, model->options, model->faceFrame);
    // EXPECT rather than ASSERT because gtest's ASSERT macros may only be used in functions
    // returning void, and this one returns the model.
    EXPECT_TRUE(prepared.ok) << prepared.message;
    model->sessionPrepared = prepared.ok;
    // Stages are run by index in enum order; each stage record stores that it ran, the status read
    // back from the session, and the run's message.
    for (std::size_t s = 0; s < kAnalysisStageCount; ++s) {
        const AnalysisResult r = runStage(model->analysisSession, static_cast<AnalysisStage>(s));
        model->stages[s] = {
            true, stageStatus(model->analysisSession, static_cast<AnalysisStage>(s)), r.message};
    }
    // Manufacturing metrics are computed after every stage has run, on the same vertices and faces
    // the session was prepared with.
    const AnalysisResult manufacturing = runManufacturing(
        model->analysisSession, mesh.vertices, mesh.faces, model->options, model->manufacturing);
    EXPECT_TRUE(manufacturing.ok) << manufacturing.message;
    model->manufacturingRan = true;
    model->manufacturingOk = manufacturing.ok;
    model->manufacturingMessage = manufacturing.message;
    return model;
}

// Every file the budget holds is staged with that size, and nothing else is.
void expectBudgetMatchesStagedFiles(const ArtifactBudget& budget, const fs::path& dir) {
    std::size_t regularFiles = 0;
    std::uint64_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        // is_regular_file follows links, so links are excluded explicitly; directories are ignored
        // too, which matters when a case plants a directory in place of an output.
        if (entry.is_regular_file() && !entry.is_symlink()) {
            ++regularFiles;
            bytes += entry.file_size();
            // Each staged file must be reserved exactly once under its file name, and the totals
            // below must match in both count and summed size.
            EXPECT_EQ(budget.reservedFiles.count(entry.path().filename().string()), 1u)
                << entry.path();
        }
    }
    EXPECT_EQ(budget.reservedFiles.size(), regularFiles);
    EXPECT_EQ(budget.reservedBytes, bytes);
}

TEST(ManufacturingEdgeArtifacts, WarnedCornersAndSharpEdgesBecomeSegmentsTheViewerReadsBack) {
    const std::unique_ptr<MeshModel> model = analysedRun(cornersAndKnifeEdge());
    const std::vector<InnerCornerEdge>& corners = model->manufacturing.innerCorners.warnedEdges;
    const std::vector<SharpEdge>& sharp = model->manufacturing.sharpEdges.edges;
    // The JSON expected below hardcodes segmentCount 4 and count 24, so these two counts must hold
    // first.
    ASSERT_EQ(corners.size(), 4u);
    ASSERT_EQ(sharp.size(), 4u);

    test::TempDir dir;
    ArtifactSet set;
    ArtifactBudget budget;
    writeManufacturingEdgeArtifacts(set, *model, dir.path(), budget);
    // Records come in a fixed order, innerCorner then sharpEdge, which lets index i line up with
    // the expected table.
    ASSERT_EQ(set.artifacts.size(), 2u);
    EXPECT_EQ(namesIn(dir.path()),
              (std::vector<std::string>{"innerCorner.json", "innerCorner.positions.f32.bin",
                                        "sharpEdge.json", "sharpEdge.positions.f32.bin"}));
    expectBudgetMatchesStagedFiles(budget, dir.path());

    struct Expected {
        const char* type;
        std::size_t edges;
        // Whether a read-back segment lies where the part has that feature.
        std::function<bool(const float* a, const float* b)> onFeature;
    };
    const std::vector<Expected> expected{
        {"innerCorner", corners.size(),
         [](const float* a, const float* b) {
             // An inner corner of the 6 x 6 hole is a vertical segment: both ends share an (x, y)
             // with |x| = |y| = 3 and differ only in z.
             return std::abs(a[0]) == 3.0f && std::abs(a[1]) == 3.0f && a[0] == b[0] &&
                    a[1] == b[1] && a[2] != b[2];
         }},
        {"sharpEdge", sharp.size(), [](const float* a, const float* b) {
             // The knife edge runs along y at x = 30, z = 5, so only y may differ between its
             // ends.
             return a[0] == 30.0f && b[0] == 30.0f && a[2] == 5.0f && b[2] == 5.0f && a[1] != b[1];
         }}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Expected& e = expected[i];
        SCOPED_TRACE(e.type);
        const ArtifactRecord& record = set.artifacts[i];
        EXPECT_EQ(record.type, e.type);
        EXPECT_EQ(record.payloadKind, "edgeSegments");
        EXPECT_EQ(record.status, "computed");
        EXPECT_EQ(record.reason, "");
        EXPECT_EQ(record.meshRef, "");
        EXPECT_EQ(record.coordinateSpace, "viewer_mesh");
        EXPECT_EQ(record.omittedReason, "");
        const std::string positionsName = std::string(e.type) + ".positions.f32.bin";
        ASSERT_EQ(record.buffers.size(), 1u);
        EXPECT_EQ(record.buffers[0].name, "positions");
        EXPECT_EQ(record.buffers[0].ref, "files/" + positionsName);
        EXPECT_EQ(record.buffers[0].componentType, "float32");
        // The count is in floats, not segments: each segment has two endpoints of three
        // coordinates, so 4 edges give 24.
        EXPECT_EQ(record.buffers[0].count, 6 * e.edges);

        const std::string text = readFile(dir / (std::string(e.type) + ".json"));
        // Comparing the exact text pins both the key order and the compact formatting, not just
        // the values.
        EXPECT_EQ(text, std::string(R"({"artifactType":")") + e.type +
                            R"(","schemaVersion":2,"payloadKind":"edgeSegments",)"
                            R"("sourceCoordinateSpace":"post_cleanup_mesh",)"
                            R"("coordinateSpace":"viewer_mesh","segmentCount":4,)"
                            R"("buffers":{"positions":{"ref":"files/)" +
                            positionsName + R"(","componentType":"float32","count":24}}})");
        const Json doc = test::parseOrderedJson(text);
        const std::vector<float> positions = readFloats(dir / positionsName);
        // The file must hold exactly as many floats as the document declares.
        ASSERT_EQ(positions.size(), doc["buffers"]["positions"]["count"].get<std::size_t>());
        for (std::size_t s = 0; s < e.edges; ++s) {
            // Segment s occupies floats 6s to 6s + 5; a is its first endpoint and a + 3 its
            // second.
            const float* a = &positions[6 * s];
            EXPECT_TRUE(e.onFeature(a, a + 3))
                << "segment " << s << ": (" << a[0] << ", " << a[1] << ", " << a[2] << ") to ("
                << a[3] << ", " << a[4] << ", " << a[5] << ")";
        }
    }

    // The listing keeps both records computed and counts their buffers from the files.
    set.files = listStagedFiles(dir.path());
    // Re-checking against the listed files must neither demote a record nor change its buffer
    // count.
    checkComputedArtifacts(set, dir.path());
    for (const ArtifactRecord& record : set.artifacts) {
        EXPECT_EQ(record.status, "computed") << record.type << ": " << record.reason;
        EXPECT_EQ(record.buffers[0].count, 24u);
    }
}

// The edges index the analysis mesh: the source mesh when the run analysed it,
// even when an accepted mesh lies elsewhere.
TEST(ManufacturingEdgeArtifacts, PositionsComeFromTheAnalysedMesh) {
    const std::unique_ptr<MeshModel> model = analysedRun(cornersAndKnifeEdge());
    // If the writer read the moved accepted mesh, corner x values would come out as 97 or 103 and
    // sharp-edge x as 130, so the checks below would fail.
    model->analysisUsesAcceptedMesh = false;
    model->repairState.acceptedMesh = translated(model->repairState.acceptedMesh, {100, 0, 0});
    test::TempDir dir;
    ArtifactSet set;
    ArtifactBudget budget;
    writeManufacturingEdgeArtifacts(set, *model, dir.path(), budget);
    const std::vector<float> corners = readFloats(dir / "innerCorner.positions.f32.bin");
    ASSERT_EQ(corners.size(), 24u);
    // A stride of 3 visits the x coordinate of every endpoint.
    for (std::size_t i = 0; i < corners.size(); i += 3) {
        EXPECT_EQ(std::abs(corners[i]), 3.0f) << i;
    }
    const std::vector<float> sharp = readFloats(dir / "sharpEdge.positions.f32.bin");
    ASSERT_EQ(sharp.size(), 24u);
    for (std::size_t i = 0; i < sharp.size(); i += 3) {
        EXPECT_EQ(sharp[i], 30.0f) << i;
    }
    // The label stays that of the cleaned mesh whichever mesh the analysis used.
    EXPECT_EQ(test::parseOrderedJson(readFile(dir / "sharpEdge.json"))["sourceCoordinateSpace"],
              "post_cleanup_mesh");
}

struct PlanCase {
    const char* name;
    // Runs on the model copy and a fresh budget before writing, so limits and planted files are in
    // place when the writer starts.
    std::function<void(MeshModel&, ArtifactBudget&, const fs::path& files)> change;
    std::vector<std::string> statuses;  // "status/reason" of innerCorner and sharpEdge
    std::vector<std::string> files;     // every name in the files directory afterwards
};

// gtest uses this overload to print a failing parameter by its name instead of dumping its bytes.
void PrintTo(const PlanCase& c, std::ostream* os) {
    *os << c.name;
}

// One analysed run per table, shared by its cases.
template <typename Case>
class AnalysedEdgeRun : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() { run_ = analysedRun(cornersAndKnifeEdge()).release(); }
    static void TearDownTestSuite() {
        delete run_;
        run_ = nullptr;
    }
    static MeshModel* run_;
};

// The static member of the template needs this out-of-class definition.
template <typename Case>
MeshModel* AnalysedEdgeRun<Case>::run_ = nullptr;

class ManufacturingEdgePlan : public AnalysedEdgeRun<PlanCase> {};

// A copy of the analysed run without its session, which the writers do not read.
std::unique_ptr<MeshModel> copyOfRun(const MeshModel& run) {
    auto model = std::make_unique<MeshModel>();
    model->toolKind = run.toolKind;
    model->loaded = run.loaded;
    model->repairState = run.repairState;
    model->analysisUsesAcceptedMesh = run.analysisUsesAcceptedMesh;
    model->manufacturingRan = run.manufacturingRan;
    model->manufacturingOk = run.manufacturingOk;
    model->manufacturing = run.manufacturing;
    return model;
}

TEST_P(ManufacturingEdgePlan, RecordsEveryOutcome) {
    const PlanCase& c = GetParam();
    test::TempDir dir;
    const std::unique_ptr<MeshModel> model = copyOfRun(*run_);
    ArtifactBudget budget;
    c.change(*model, budget, dir.path());
    ArtifactSet set;
    writeManufacturingEdgeArtifacts(set, *model, dir.path(), budget);
    ASSERT_EQ(set.artifacts.size(), 2u);
    EXPECT_EQ(set.artifacts[0].type, "innerCorner");
    EXPECT_EQ(set.artifacts[1].type, "sharpEdge");
    std::vector<std::string> statuses;
    for (const ArtifactRecord& r : set.artifacts) {
        EXPECT_EQ(r.payloadKind, "edgeSegments");
        // A computed record has an empty reason, which gives "computed/", the value of kComputed.
        statuses.push_back(r.status + "/" + r.reason);
        // A record that was not computed must carry neither buffers nor a coordinate space.
        if (r.status != "computed") {
            EXPECT_THAT(r.buffers, ::testing::IsEmpty()) << r.type;
            EXPECT_EQ(r.coordinateSpace, "") << r.type;
        }
    }
    EXPECT_EQ(statuses, c.statuses);
    EXPECT_EQ(namesIn(dir.path()), c.files);
    // This holds even on failure: a record that fails leaves nothing staged and nothing reserved.
    expectBudgetMatchesStagedFiles(budget, dir.path());
}

const std::string kComputed = "computed/";
const std::vector<std::string> kInnerCornerFiles{"innerCorner.json",
                                                 "innerCorner.positions.f32.bin"};
const std::vector<std::string> kSharpEdgeFiles{"sharpEdge.json", "sharpEdge.positions.f32.bin"};
const std::vector<std::string> kBothFiles{"innerCorner.json", "innerCorner.positions.f32.bin",
                                          "sharpEdge.json", "sharpEdge.positions.f32.bin"};

INSTANTIATE_TEST_SUITE_P(
    Table, ManufacturingEdgePlan,
    ::testing::Values(
        PlanCase{"Complete",
                 [](MeshModel&, ArtifactBudget&, const fs::path&) {},
                 {kComputed, kComputed},
                 kBothFiles},
        PlanCase{
            "VolumeProfile",
            [](MeshModel& m, ArtifactBudget&, const fs::path&) { m.toolKind = ToolKind::volume; },
            {"skipped/profile_volume", "skipped/profile_volume"},
            {}},
        PlanCase{"ManufacturingFailed",
                 [](MeshModel& m, ArtifactBudget&, const fs::path&) { m.manufacturingOk = false; },
                 {"unavailable/manufacturing_metrics_unavailable",
                  "unavailable/manufacturing_metrics_unavailable"},
                 {}},
        PlanCase{"OnlySharpEdges",
                 [](MeshModel& m, ArtifactBudget&, const fs::path&) {
                     // Without warned corners only the innerCorner record is skipped; sharp edges
                     // are still written.
                     m.manufacturing.innerCorners.warnedEdges.clear();
                 },
                 {"skipped/no_inner_corners", kComputed},
                 kSharpEdgeFiles},
        PlanCase{"NoEdges",
                 [](MeshModel& m, ArtifactBudget&, const fs::path&) {
                     m.manufacturing.innerCorners.warnedEdges.clear();
                     m.manufacturing.sharpEdges.edges.clear();
                 },
                 {"skipped/no_inner_corners", "skipped/no_sharp_edges"},
                 {}},
        // The vertex count itself is one past the last vertex.
        PlanCase{"EdgeOnePastTheVertices",
                 [](MeshModel& m, ArtifactBudget&, const fs::path&) {
                     // Setting v1 to the vertex count puts it one past the last valid index; the
                     // innerCorner record was already written and keeps its files.
                     m.manufacturing.sharpEdges.edges.back().v1 =
                         static_cast<std::uint32_t>(m.repairState.acceptedMesh.vertices.size());
                 },
                 {kComputed, "failed/manufacturing edge references an invalid vertex"},
                 kInnerCornerFiles},
        PlanCase{"CornerBeyondFloat32",
                 [](MeshModel& m, ArtifactBudget&, const fs::path&) {
                     // The third warned corner's v1 vertex gets an infinite z. The sharp-edge
                     // record still computes, so none of its edges touch that vertex.
                     const std::uint32_t v = m.manufacturing.innerCorners.warnedEdges[2].v1;
                     m.repairState.acceptedMesh.vertices[v].z =
                         std::numeric_limits<double>::infinity();
                 },
                 {"failed/manufacturing edge position exceeds float32 range", kComputed},
                 kSharpEdgeFiles},
        // Room for two more files only: the first record takes it, the second
        // fails whole instead of half-written.
        PlanCase{"BudgetFileCount",
                 [](MeshModel&, ArtifactBudget& b, const fs::path&) { b.fileLimit = 2; },
                 {kComputed, "failed/artifact_too_large"},
                 kInnerCornerFiles},
        PlanCase{"BudgetBytesTaken",
                 [](MeshModel&, ArtifactBudget& b, const fs::path&) { b.byteLimit = 1; },
                 {"failed/artifact_too_large", "failed/artifact_too_large"},
                 {}}),
    [](const auto& info) { return info.param.name; });

// A failure of the output itself is not a record: it leaves the planner for the driver,
// naming the file and the system's reason.
struct OutputFailureCase {
    const char* name;
    std::function<void(const fs::path& files)> change;
    const char* file;     // the file that fails
    const char* message;  // followed by ": " and the reason; the file is not named
    const char* reason;
    // With 0 the case relies only on the filesystem state that change sets up.
    int failError;  // the seam fails writes of `file` with this errno; 0 for none
};

void PrintTo(const OutputFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ManufacturingEdgeOutputFailure : public AnalysedEdgeRun<OutputFailureCase> {};

TEST_P(ManufacturingEdgeOutputFailure, LeavesThePlanner) {
    const OutputFailureCase& c = GetParam();
    test::TempDir dir;
    const std::unique_ptr<MeshModel> model = copyOfRun(*run_);
    c.change(dir.path());
    const fs::path failing = dir / c.file;
    // The fault seam fails only writes whose source path is the chosen file, and only when the
    // case sets an errno; every other file operation proceeds.
    test::ScopedFaultRule faults(
        [&](int, test::FileOp op, const fs::path& from, const fs::path&) {
            return c.failError != 0 && op == test::FileOp::write && from == failing
                       ? test::FaultAction::fail
                       : test::FaultAction::proceed;
        },
        c.failError);
    ArtifactSet set;
    ArtifactBudget budget;
    // Reaching ADD_FAILURE means the writer returned without throwing.
    try {
        writeManufacturingEdgeArtifacts(set, *model, dir.path(), budget);
        ADD_FAILURE() << "no output failure";
    } catch (const ArtifactOutputError& e) {
        // The expected reason strings are the system's texts for EISDIR, ELOOP, ENOSPC and EIO.
        EXPECT_EQ(std::string(e.what()), std::string(c.message) + ": " + c.reason);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ManufacturingEdgeOutputFailure,
    ::testing::Values(
        OutputFailureCase{
            "DocumentIsADirectory",
            [](const fs::path& files) { fs::create_directory(files / "innerCorner.json"); },
            "innerCorner.json", "failed to open artifact output", "Is a directory", 0},
        // A link is never written through, not even to a device.
        OutputFailureCase{"PositionsAreALink",
                          [](const fs::path& files) {
                              // Writes to /dev/full fail with ENOSPC. The expected error is the
                              // link refusal at open, so the writer must not follow the link.
                              fs::create_symlink("/dev/full",
                                                 files / "sharpEdge.positions.f32.bin");
                          },
                          "sharpEdge.positions.f32.bin", "failed to open artifact output",
                          "Too many levels of symbolic links", 0},
        OutputFailureCase{"PositionsOutOfSpace", [](const fs::path&) {},
                          "innerCorner.positions.f32.bin", "failed to write artifact output",
                          "No space left on device", ENOSPC},
        OutputFailureCase{"DocumentIoError", [](const fs::path&) {}, "sharpEdge.json",
                          "failed to write artifact output", "Input/output error", EIO}),
    [](const auto& info) { return info.param.name; });

// The buffer limit: 24 bytes per edge, 33,554,432 bytes at most.
struct SizeCase {
    std::size_t edges;
    bool written;
};

class ManufacturingEdgeSizeLimit : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ManufacturingEdgeSizeLimit, OmitsOnlyPositionsAboveTheLimit) {
    const SizeCase c = GetParam();
    MeshModel model;
    // A hand-built model with one triangle and c.edges copies of the edge from vertex 0 to vertex
    // 1; no inner corners are set, and only the sharpEdge record, at index 1, is checked.
    model.manufacturingOk = true;
    model.analysisUsesAcceptedMesh = true;
    model.repairState.acceptedMesh = IndexedMesh{{{0, 0, 0}, {1, 2, 3}, {0, 1, 0}}, {{0, 1, 2}}};
    model.manufacturing.sharpEdges.edges.assign(c.edges, SharpEdge{0, 1, 3.7, 10.0});
    model.manufacturing.innerCornerStatus = ManufacturingPartStatus::computed;
    model.manufacturing.sharpEdgesStatus = ManufacturingPartStatus::computed;
    test::TempDir dir;
    ArtifactSet set;
    ArtifactBudget budget;
    writeManufacturingEdgeArtifacts(set, model, dir.path(), budget);
    ASSERT_EQ(set.artifacts.size(), 2u);
    const ArtifactRecord& record = set.artifacts[1];
    EXPECT_EQ(record.status, "computed") << record.reason;
    EXPECT_EQ(record.coordinateSpace, "viewer_mesh");
    const Json doc = test::parseOrderedJson(readFile(dir / "sharpEdge.json"));
    // The segment count is written whether or not the positions buffer fits.
    EXPECT_EQ(doc["segmentCount"], c.edges);
    const fs::path positions = dir / "sharpEdge.positions.f32.bin";
    if (c.written) {
        EXPECT_EQ(record.omittedReason, "");
        ASSERT_EQ(record.buffers.size(), 1u);
        EXPECT_EQ(record.buffers[0].count, 6 * c.edges);
        // Each edge takes two endpoints of three float32 values, 24 bytes.
        EXPECT_EQ(fs::file_size(positions), 24 * c.edges);
        EXPECT_EQ(doc["buffers"]["positions"]["count"], 6 * c.edges);
        EXPECT_FALSE(doc.contains("omittedReason"));
        // The last edge's bytes must equal vertices 0 and 1 as in-memory floats, so the file is
        // expected in the host's byte order.
        const std::string last = readFile(positions).substr(24 * (c.edges - 1));
        const std::vector<float> expected{0, 0, 0, 1, 2, 3};
        EXPECT_EQ(last, std::string(reinterpret_cast<const char*>(expected.data()), 24));
    } else {
        // An oversized buffer does not fail the record: it stays computed with an omitted reason,
        // no buffer, no file, and no buffers key in the document.
        EXPECT_EQ(record.omittedReason, "artifact_too_large");
        EXPECT_THAT(record.buffers, ::testing::IsEmpty());
        EXPECT_EQ(record.meshRef, "");
        EXPECT_FALSE(fs::exists(positions));
        EXPECT_EQ(doc["omittedReason"], "artifact_too_large");
        EXPECT_FALSE(doc.contains("buffers"));
    }
    expectBudgetMatchesStagedFiles(budget, dir.path());
    set.files = listStagedFiles(dir.path());
    checkComputedArtifacts(set, dir.path());
    // A computed record whose buffer was omitted must still pass the re-check against the staged
    // files.
    EXPECT_EQ(set.artifacts[1].status, "computed") << set.artifacts[1].reason;
}

// 1398101 edges take 33,554,424 bytes, which is within 33,554,432; 1398102 edges take 33,554,448,
// which is 16 over, so the buffer is omitted.
INSTANTIATE_TEST_SUITE_P(Table, ManufacturingEdgeSizeLimit,
                         ::testing::Values(SizeCase{1398101, true}, SizeCase{1398102, false}),
                         [](const auto& info) {
                             return std::to_string(info.param.edges) + "Edges";
                         });

// Both indices are checked before any coordinate of an edge; the float32
// range ends at the largest finite binary32 value.
struct PositionCase {
    const char* name;
    std::vector<Vec3> vertices;
    std::uint32_t v0, v1;
    const char* error;  // empty when the edge converts
    std::vector<float> positions;
};

void PrintTo(const PositionCase& c, std::ostream* os) {
    *os << c.name;
}

class EdgePositions : public ::testing::TestWithParam<PositionCase> {};

TEST_P(EdgePositions, ConvertOrRefuse) {
    const PositionCase& c = GetParam();
    // The same indices go through both edge types, so both overloads must convert or refuse
    // identically.
    std::vector<InnerCornerEdge> corner(1);
    corner[0].v0 = c.v0;
    corner[0].v1 = c.v1;
    std::vector<SharpEdge> sharp(1);
    sharp[0].v0 = c.v0;
    sharp[0].v1 = c.v1;
    for (const bool useSharp : {false, true}) {
        SCOPED_TRACE(useSharp ? "sharp edge" : "inner corner");
        std::string error;
        std::vector<float> positions;
        try {
            positions =
                useSharp
                    ? edgesToFloat32Positions(std::span<const SharpEdge>(sharp), c.vertices)
                    : edgesToFloat32Positions(std::span<const InnerCornerEdge>(corner), c.vertices);
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(positions, c.positions);
    }
}

const double kInf = std::numeric_limits<double>::infinity();
// The largest finite binary32 value, written as a double, used as the inclusive bound in the cases
// below.
const double kFloatMax = 3.4028234663852886e38;

INSTANTIATE_TEST_SUITE_P(
    Table, EdgePositions,
    ::testing::Values(
        PositionCase{
            "RoundsToFloat32", {{0.1, -2, 1e-3}, {4, 5, 6}}, 1, 0, "", {4, 5, 6, 0.1f, -2, 1e-3f}},
        PositionCase{"LargestFloat32Passes",
                     {{kFloatMax, -kFloatMax, 0}, {0, 0, 0}},
                     0,
                     1,
                     "",
                     {3.4028234663852886e38f, -3.4028234663852886e38f, 0, 0, 0, 0}},
        PositionCase{"BeyondFloat32",
                     {{0, 0, 0}, {0, 3.5e38, 0}},
                     0,
                     1,
                     "manufacturing edge position exceeds float32 range",
                     {}},
        PositionCase{"NaN",
                     {{0, 0, std::numeric_limits<double>::quiet_NaN()}, {0, 0, 0}},
                     0,
                     1,
                     "manufacturing edge position exceeds float32 range",
                     {}},
        // The first endpoint is infinite, but the second index decides first.
        PositionCase{"IndexBeforeCoordinate",
                     {{kInf, 0, 0}, {0, 0, 0}},
                     0,
                     2,
                     "manufacturing edge references an invalid vertex",
                     {}}),
    [](const auto& info) { return info.param.name; });

}  // namespace manufacturing_edge_artifacts_test
}  // namespace vantrel
