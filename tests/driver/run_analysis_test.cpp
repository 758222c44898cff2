/*
 * Drives runAnalysis and runAnalysisWith end to end on STL files written into temporary
 * directories, and checks the MeshModel record each returns. A run reads the source bytes, refuses
 * oversized or changed files, hashes and parses what it read, and repairs the mesh. It then
 * prepares a face frame and runs the analysis stages, containment and ownership, manufacturing
 * metrics and the volume grid. RunSteps carries replaceable hooks (afterSourceRead,
 * beforeSourceParse, repair, prepareFrame, runStage, containment, manufacturing) that tests set to
 * change the file mid-read or make one computation fail. Parameterized tables name each case and
 * list the fields it expects.
 */
#include "driver/run_analysis.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <utility>

#include "common/sha256.h"

#include "artifacts/planners/analysis_artifact_planner.h"
#include "driver/run_steps.h"
#include "meshcore/geometry/face_records.h"
#include "tests/support/allocation_failure.h"
#include "tests/support/large_meshes.h"
#include "tests/support/mesh_transforms.h"
#include "tests/support/repair_fixtures.h"
#include "tests/support/stl_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace {

// Cuts after whichever of slash or backslash comes last; a name with no separator is kept whole,
// and a trailing separator leaves an empty name.
TEST(SourceFileName, TakesThePartAfterEitherSeparator) {
    EXPECT_EQ(sourceFileNameOf("dir\\sub/part.stl"), "part.stl");
    EXPECT_EQ(sourceFileNameOf("C:\\parts\\a.stl"), "a.stl");
    EXPECT_EQ(sourceFileNameOf("part.stl"), "part.stl");
    EXPECT_EQ(sourceFileNameOf("dir/"), "");
}

// An absent file fails before any read: the record keeps a zero size, an empty hash and pending
// stages that never ran, and only loadMessage says what happened.
TEST(RunAnalysisTest, MissingSourceRecordsNothingButTheMessage) {
    test::TempDir dir;
    const MeshModel m = runAnalysis(ToolKind::analyse, (dir / "absent.stl").string());
    EXPECT_FALSE(m.loaded);
    EXPECT_EQ(m.sourceBytes, 0u);
    EXPECT_EQ(m.sourceSha256, "");
    EXPECT_FALSE(m.loadMessage.empty());
    EXPECT_FALSE(m.analysisUsesAcceptedMesh);
    for (const StageResult& s : m.stages) {
        EXPECT_FALSE(s.ran);
        EXPECT_EQ(s.status, StageStatus::pending);
        EXPECT_EQ(s.message, "");
    }
}

// 52428800 is 50 x 1024 x 1024, so a file of exactly that size passes the size check and is hashed
// to 64 hex characters; its zero tail may still fail the parse, so only the size message is ruled
// out.
TEST(RunAnalysisTest, SizeLimitIsInclusiveAndAnOversizedSourceIsNotHashed) {
    test::TempDir dir;
    const auto path = dir / "big.stl";
    test::writeFile(path, "solid x\n");
    std::filesystem::resize_file(path, 52428800);
    const MeshModel atLimit = runAnalysis(ToolKind::analyse, path.string());
    EXPECT_NE(atLimit.loadMessage, "source exceeds 50 MiB");
    EXPECT_EQ(atLimit.sourceBytes, 52428800u);
    EXPECT_EQ(atLimit.sourceSha256.size(), 64u);

    // One byte over the limit is refused with the size message and never hashed.
    std::filesystem::resize_file(path, 52428801);
    const MeshModel over = runAnalysis(ToolKind::analyse, path.string());
    EXPECT_EQ(over.loadMessage, "source exceeds 50 MiB");
    EXPECT_FALSE(over.loaded);
    EXPECT_EQ(over.sourceSha256, "");

    // A sparse terabyte is refused from its size alone; hashing it would take many minutes.
    std::filesystem::resize_file(path, std::uintmax_t{1} << 40);
    const MeshModel huge = runAnalysis(ToolKind::analyse, path.string());
    EXPECT_EQ(huge.loadMessage, "source exceeds 50 MiB");
    EXPECT_EQ(huge.sourceSha256, "");
}

// The binary box parses to 8 distinct corners and 12 triangles, and the run's first source
// identity carries serial 1.
TEST(RunAnalysisTest, LoadsTheSourceMesh) {
    test::TempDir dir;
    const auto path = dir / "box.stl";
    test::writeBinaryStl(path, testmesh::box({0, 0, 0}, {1, 2, 3}));
    const MeshModel m = runAnalysis(ToolKind::volume, path.string());
    EXPECT_TRUE(m.loaded);
    EXPECT_EQ(m.loadMessage, "");
    EXPECT_EQ(m.sourceFileName, "box.stl");
    EXPECT_EQ(m.repairState.sourceMesh.vertices.size(), 8u);
    EXPECT_EQ(m.repairState.sourceMesh.faces.size(), 12u);
    EXPECT_EQ(m.repairState.sourceIdentity.serial, 1u);
}

// A change of the source between the read of its bytes and the end of the read: the bytes
// the run would hash and parse are no longer the file, so the run refuses it.
struct SourceChange {
    const char* name;
    // Called on the source path from the afterSourceRead hook, after the run already holds its
    // bytes.
    std::function<void(const std::filesystem::path&)> change;
};

// Prints only the case name, so gtest does not try to dump the std::function member in failure
// output.
void PrintTo(const SourceChange& c, std::ostream* os) {
    *os << c.name;
}

class ChangedSource : public ::testing::TestWithParam<SourceChange> {};

TEST_P(ChangedSource, IsRefused) {
    test::TempDir dir;
    const auto path = dir / "box.stl";
    test::writeAsciiStl(path, testmesh::box({0, 0, 0}, {1, 2, 3}));
    RunSteps steps;
    // The hook fires once the bytes are in memory, so the file on disk no longer matches what will
    // be hashed and parsed.
    steps.afterSourceRead = [&] { GetParam().change(path); };
    const MeshModel m = runAnalysisWith(ToolKind::analyse, path.string(), steps);
    EXPECT_FALSE(m.loaded);
    EXPECT_EQ(m.loadMessage, "source changed while being read");
    EXPECT_TRUE(m.repairState.sourceMesh.faces.empty());
}

void appendTo(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChangedSource,
    ::testing::Values(SourceChange{"Grown",
                                   [](const std::filesystem::path& p) {
                                       appendTo(p, "solid more\nendsolid more\n");
                                   }},
                      SourceChange{"Shrunk",
                                   [](const std::filesystem::path& p) {
                                       // Cut down to 10 bytes, far below the box file read just
                                       // before.
                                       std::filesystem::resize_file(p, 10);
                                   }},
                      SourceChange{"RewrittenInPlaceAtTheSameSize",
                                   [](const std::filesystem::path& p) {
                                       // Rewrites the same text, then sets the modification time
                                       // to a fixed value while UTIME_OMIT leaves the access time
                                       // alone; size and bytes match the read, so the refusal can
                                       // rest only on the changed time.
                                       const std::string text = test::readFile(p);
                                       timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
                                       test::writeFile(p, text);
                                       ::utimensat(AT_FDCWD, p.c_str(), times, 0);
                                   }},
                      SourceChange{"ReplacedByAnotherFile",
                                   [](const std::filesystem::path& p) {
                                       // Writes an identical copy and renames it over the source,
                                       // so the path names a different file holding the same
                                       // bytes.
                                       const auto other = p.parent_path() / "other.stl";
                                       test::writeFile(other, test::readFile(p));
                                       std::filesystem::rename(other, p);
                                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// The hook runs exactly once, and the record's size and hash equal what an independent sha256File
// of the unchanged file gives, so the run hashed the same bytes it parsed.
TEST(RunAnalysisTest, HashesAndParsesTheBytesItRead) {
    test::TempDir dir;
    const auto path = dir / "box.stl";
    test::writeBinaryStl(path, testmesh::box({0, 0, 0}, {1, 2, 3}));
    std::string hex;
    std::string error;
    ASSERT_TRUE(sha256File(path.string(), hex, error));
    RunSteps steps;
    int calls = 0;
    steps.afterSourceRead = [&] { ++calls; };
    const MeshModel m = runAnalysisWith(ToolKind::volume, path.string(), steps);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(m.loaded) << m.loadMessage;
    EXPECT_EQ(m.sourceBytes, std::filesystem::file_size(path));
    EXPECT_EQ(m.sourceSha256, hex);
    EXPECT_EQ(m.repairState.sourceMesh.faces.size(), 12u);
}

// Writes `bytes` over the file in place and puts its times back, as a rewrite within one tick
// of a coarse file-system clock leaves them.
void rewriteKeepingTimes(const std::filesystem::path& path, const std::string& bytes) {
    // Takes size and times before the write, puts atime and mtime back afterwards, and asserts
    // that size and mtime match, so any refusal must come from comparing the bytes themselves.
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    test::writeFile(path, bytes);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Binary STL files of one size: a box, another box, and the box with one corner not finite.
std::string boxBytes() {
    // A binary STL file is 84 header bytes plus 50 per triangle, so both 12-triangle boxes are 84
    // + 600 = 684 bytes.
    return test::binaryStlBytes(testmesh::box({0, 0, 0}, {1, 2, 3}));
}
std::string otherBoxBytes() {
    return test::binaryStlBytes(testmesh::box({0, 0, 0}, {4, 5, 6}));
}
std::string boxWithNanCornerBytes() {
    std::string bytes = boxBytes();
    const float nan = std::nanf("");
    // Offset 84 passes the 80-byte header and the 4-byte triangle count, and 12 more pass the
    // first facet's normal, so the NaN lands on the first vertex's x while the size stays the
    // same.
    std::memcpy(bytes.data() + 84 + 12, &nan, sizeof nan);
    return bytes;
}

// The file rewritten in place between the hash of the bytes read and their parse, at the same
// size and with the same times, so that only the bytes themselves show the change.
struct InPlaceRewrite {
    const char* name;
    std::string (*first)();    // the file as the run reads it
    std::string (*rewrite)();  // what the rewrite leaves
    const char* message;       // the load message; empty: loaded
};

void PrintTo(const InPlaceRewrite& c, std::ostream* os) {
    *os << c.name;
}

class InPlaceRewrittenSource : public ::testing::TestWithParam<InPlaceRewrite> {};

TEST_P(InPlaceRewrittenSource, IsRefusedUnlessTheBytesAreTheSame) {
    const InPlaceRewrite& c = GetParam();
    test::TempDir dir;
    const auto path = dir / "box.stl";
    test::writeFile(path, c.first());
    RunSteps steps;
    int rewrites = 0;
    // Fires after the hash of the read bytes and before their parse; the counter proves it fires
    // once.
    steps.beforeSourceParse = [&] {
        ++rewrites;
        rewriteKeepingTimes(path, c.rewrite());
    };
    const MeshModel m = runAnalysisWith(ToolKind::volume, path.string(), steps);
    EXPECT_EQ(rewrites, 1);
    EXPECT_EQ(m.loadMessage, c.message);
    // An empty expected message means the run loaded: its hash is that of the first bytes, and the
    // mesh is the box's 12 faces.
    if (std::string(c.message).empty()) {
        EXPECT_TRUE(m.loaded);
        EXPECT_EQ(m.sourceSha256, sha256HexOf(c.first().data(), c.first().size()));
        EXPECT_EQ(m.repairState.sourceMesh.faces.size(), 12u);
    } else {
        // A refused run clears everything it had gathered: hash, source faces, identity serial and
        // the accepted-mesh flag.
        EXPECT_FALSE(m.loaded);
        EXPECT_EQ(m.sourceSha256, "");
        EXPECT_TRUE(m.repairState.sourceMesh.faces.empty());
        EXPECT_EQ(m.repairState.sourceIdentity.serial, 0u);
        EXPECT_FALSE(m.analysisUsesAcceptedMesh);
    }
}

// SameBytes rewrites identical bytes with identical times and still loads; the other two cases
// leave different bytes and are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, InPlaceRewrittenSource,
    ::testing::Values(InPlaceRewrite{"OtherBytes", boxBytes, otherBoxBytes,
                                     "source changed while being read"},
                      InPlaceRewrite{"SameBytes", boxBytes, boxBytes, ""},
                      // The parse fails on the bytes first read, but what went wrong is the change.
                      InPlaceRewrite{"FirstReadMalformed", boxWithNanCornerBytes, boxBytes,
                                     "source changed while being read"}),
    [](const auto& info) { return std::string(info.param.name); });

// Memory runs out while a valid part is loaded: the run says so instead of blaming the source.
struct MemoryShortage {
    const char* name;
    int spared;  // large allocations that still succeed
    const char* message;
};

void PrintTo(const MemoryShortage& c, std::ostream* os) {
    *os << c.name;
}

class OutOfMemoryWhileLoading : public ::testing::TestWithParam<MemoryShortage> {};

TEST_P(OutOfMemoryWhileLoading, SaysThatMemoryRanOut) {
    const MemoryShortage& c = GetParam();
    test::TempDir dir;
    const auto path = dir / "torus.stl";
    // 4,096 faces: the file's 204,884 bytes come first among the blocks of 64 KiB and more, then
    // the reader's buffers of the mesh.
    test::writeBinaryStl(path, test::makeTorus(64, 32, 20.0, 5.0));
    // The message is copied out and compared only after the shortage scope ends, so the assertion
    // itself runs with normal allocation.
    std::string message;
    {
        // Per the field comment, large allocations fail once c.spared of them have succeeded. The
        // file is 84 + 50 x 4096 = 204,884 bytes, so with 0 spared its buffer fails, and with 1
        // spared it succeeds and the mesh buffers fail next.
        test::ScopedAllocationFailure shortage(64 * 1024, c.spared);
        const MeshModel m = runAnalysis(ToolKind::volume, path.string());
        EXPECT_GT(shortage.failed(), 0);
        message = m.loadMessage;
        EXPECT_FALSE(m.loaded);
        EXPECT_TRUE(m.repairState.sourceMesh.faces.empty());
    }
    EXPECT_EQ(message, c.message);
    // With memory to spare the same part loads.
    EXPECT_TRUE(runAnalysis(ToolKind::volume, path.string()).loaded);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutOfMemoryWhileLoading,
    ::testing::Values(MemoryShortage{"ForTheFileBytes", 0, "failed to read STL: out of memory"},
                      MemoryShortage{"ForTheMesh", 1, "mesh load exception: out of memory"}),
    [](const auto& info) { return std::string(info.param.name); });

// The source written as a binary STL file and run with the given computations.
MeshModel runOn(const IndexedMesh& mesh, ToolKind tool, const RunSteps& steps = RunSteps{}) {
    test::TempDir dir;
    const auto path = dir / "part.stl";
    test::writeBinaryStl(path, mesh);
    return runAnalysisWith(tool, path.string(), steps);
}

using testmesh::cube10;

// More separate 1 mm cubes (7 x 7 x 6) than the topology stage's component budget of 256.
IndexedMesh manyCubes() {
    IndexedMesh m;
    for (int i = 0; i < 7; ++i) {
        for (int j = 0; j < 7; ++j) {
            for (int k = 0; k < 6; ++k) {
                const Vec3 lo{2.0 * i, 2.0 * j, 2.0 * k};
                testmesh::append(m, testmesh::box(lo, {lo.x + 1, lo.y + 1, lo.z + 1}));
            }
        }
    }
    return m;
}

// A prism whose top is missing; the ladder cannot close it, so it is analysed open.
IndexedMesh openPrism() {
    // Picks the named fixture from the 32-bit broken meshes and converts it; if no fixture has
    // that name, the test fails and gets an empty mesh.
    for (testmesh::NamedMesh32& named : testmesh::brokenMeshes32()) {
        if (named.name == "nonagonPrismWithoutCap") {
            return fromIndexedMesh32(std::move(named.mesh));
        }
    }
    ADD_FAILURE() << "fixture missing";
    return {};
}

IndexedMesh manyCubesAndOpenPrism() {
    IndexedMesh m = manyCubes();
    IndexedMesh prism = openPrism();
    // Moves the prism 20 along x; the cubes end at x = 13 (lowest corner 12 plus side 1).
    for (Vec3& p : prism.vertices) {
        p.x += 20.0;
    }
    testmesh::append(m, prism);
    return m;
}

RunSteps strictRepair() {
    RunSteps steps;
    // Copies the run's options and turns off best effort, so repairMesh has to reject a mesh it
    // cannot fully repair.
    steps.repair = [](MeshRepairState& state, const RepairOptions& options) {
        RepairOptions strict = options;
        strict.allowBestEffort = false;
        return repairMesh(state, strict);
    };
    return steps;
}

RunSteps containmentFailingSilently() {
    RunSteps steps;
    steps.containment = [](const std::vector<Vec3>&, const std::vector<Face>&,
                           const std::vector<TopologyComponent>&, ShellContainmentResult&) {
        // Reports failure with no message, so the run has to supply its own ownership message.
        return AnalysisResult{false, ""};
    };
    return steps;
}

RunSteps stageFailing(AnalysisStage failing) {
    RunSteps steps;
    // Passes every other stage to the real runStage. The chosen one goes through runStageWithSlot
    // with a slot that reports failure, so only that stage is recorded as failed with a message.
    steps.runStage = [failing](AnalysisSession& session, AnalysisStage stage) {
        if (stage != failing) {
            return runStage(session, stage);
        }
        return runStageWithSlot(session, stage, [](AnalysisSessionState&) {
            return AnalysisResult{false, "stand-in failure"};
        });
    };
    return steps;
}

RunSteps manufacturingFailing() {
    RunSteps steps;
    steps.manufacturing = [](AnalysisSession&, const std::vector<Vec3>&, const std::vector<Face>&,
                             const AnalysisOptions&, ManufacturingResult&) {
        return AnalysisResult{false, "stand-in failure"};
    };
    return steps;
}

// One-letter stage statuses keep the table's stage arrays short.
constexpr StageStatus P = StageStatus::pending;
constexpr StageStatus S = StageStatus::success;
constexpr StageStatus F = StageStatus::failed;

// What a run records when one computation fails; every step succeeds unless a case says
// otherwise, and an empty text is not checked.
struct FailureCase {
    const char* name;
    std::function<IndexedMesh()> mesh = cube10;
    ToolKind tool = ToolKind::analyse;
    std::function<RunSteps()> steps = nullptr;
    bool usesAccepted = true;
    bool prepared = true;
    // Indexed like m.stages: index 0 is the topology stage and index 2 the sharp-edges stage, as
    // the table's cases show.
    std::array<StageStatus, 5> stages{S, S, S, S, S};  // pending: the stage did not run
    bool ownershipRan = true;
    bool containmentOk = true;
    bool ownershipOk = true;
    std::string ownershipMessage = "";
    bool extentsOk = true;
    bool manufacturingRan = true;
    bool manufacturingOk = true;
    std::string manufacturingMessage = "";
    bool gridTried = true;
    bool gridAdopted = true;
    std::string gridMessage = "";
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class RunFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RunFailures, OnlyTheStepsThatNeedTheFailedOneStop) {
    const FailureCase& c = GetParam();
    // A case with no steps runs the default computations.
    const MeshModel m = runOn(c.mesh(), c.tool, c.steps ? c.steps() : RunSteps{});
    ASSERT_TRUE(m.loaded) << m.loadMessage;
    EXPECT_EQ(m.analysisUsesAcceptedMesh, c.usesAccepted) << m.repair.message;
    EXPECT_EQ(m.sessionPrepared, c.prepared);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(m.stages[i].status, c.stages[i]) << "stage " << i << ": " << m.stages[i].message;
        // A stage counts as run whenever its status has left pending, and it carries a message
        // exactly when it neither succeeded nor stayed pending.
        EXPECT_EQ(m.stages[i].ran, c.stages[i] != StageStatus::pending) << "stage " << i;
        EXPECT_EQ(m.stages[i].message.empty(),
                  c.stages[i] == StageStatus::success || c.stages[i] == StageStatus::pending)
            << "stage " << i;
    }
    EXPECT_EQ(m.ownershipRan, c.ownershipRan);
    EXPECT_EQ(m.containmentOk, c.containmentOk) << m.containmentMessage;
    EXPECT_EQ(m.ownershipOk, c.ownershipOk) << m.ownershipMessage;
    if (!c.ownershipMessage.empty()) {
        EXPECT_EQ(m.ownershipMessage, c.ownershipMessage);
    }
    EXPECT_EQ(m.faceFrameExtentsOk, c.extentsOk);
    EXPECT_EQ(m.manufacturingRan, c.manufacturingRan);
    EXPECT_EQ(m.manufacturingOk, c.manufacturingOk) << m.manufacturingMessage;
    if (!c.manufacturingMessage.empty()) {
        EXPECT_EQ(m.manufacturingMessage, c.manufacturingMessage);
    }
    EXPECT_EQ(m.volumeGridTried, c.gridTried);
    // Adopted and available move together, and a grid that was tried but not adopted must say why.
    EXPECT_EQ(m.volumeGrid.adopted, c.gridAdopted) << m.volumeGridMessage;
    EXPECT_EQ(m.volumeGrid.available, c.gridAdopted);
    EXPECT_EQ(m.volumeGridMessage.empty(), c.gridAdopted || !c.gridTried);
    if (!c.gridMessage.empty()) {
        EXPECT_EQ(m.volumeGridMessage, c.gridMessage);
    }
    EXPECT_EQ(m.gridUndercutAdopted, c.gridAdopted);
    // The grid's frame mesh exists only on adoption, and then it has the session mesh's face
    // count.
    EXPECT_EQ(m.gridFrameMesh.faces.size(), c.gridAdopted ? sessionMesh(m).faces.size() : 0u);
}

// The grid's refusal of an open mesh, shared by the two open-prism cases.
const char* const kClosedRequired = "closed valid mesh required for volume-grid adoption";

// Defaults describe a clean cube under ToolKind::analyse with every step succeeding.
// ToolKind::volume runs only the topology stage and no manufacturing. A failed topology stage
// costs containment and ownership but not the grid, and a failed frame preparation stops every
// later step. The grid refuses an open mesh with kClosedRequired even when topology failed first.
INSTANTIATE_TEST_SUITE_P(
    Table, RunFailures,
    ::testing::Values(
        FailureCase{.name = "CleanCube"},
        FailureCase{.name = "KelmetRunsTopologyOnly",
                    .tool = ToolKind::volume,
                    .stages = {S, P, P, P, P},
                    .manufacturingRan = false,
                    .manufacturingOk = false},
        // The strict repair refuses the crossing cubes; the closed source is analysed.
        FailureCase{.name = "RejectedRepairAnalysesTheSource",
                    .mesh = testmesh::interpenetratingCubes,
                    .steps = strictRepair,
                    .usesAccepted = false,
                    .containmentOk = false,
                    .ownershipOk = false,
                    .ownershipMessage = "cross-shell contact lacks a no-crossing proof"},
        // Nothing but collinear faces: the repair keeps none and the source cannot be prepared.
        FailureCase{.name = "FramePreparationStopsEverything",
                    .mesh = testmesh::collinearOnly,
                    .usesAccepted = false,
                    .prepared = false,
                    .stages = {P, P, P, P, P},
                    .ownershipRan = false,
                    .containmentOk = false,
                    .ownershipOk = false,
                    .extentsOk = false,
                    .manufacturingRan = false,
                    .manufacturingOk = false,
                    .gridTried = false,
                    .gridAdopted = false},
        FailureCase{.name = "FailedStageKeepsTheOthers",
                    .steps = [] { return stageFailing(AnalysisStage::sharpEdges); },
                    .stages = {S, S, F, S, S}},
        // The grid learns the mesh is closed from its edge uses instead.
        FailureCase{.name = "FailedTopologySkipsContainmentOnly",
                    .mesh = manyCubes,
                    .stages = {F, S, S, S, S},
                    .ownershipRan = false,
                    .containmentOk = false,
                    .ownershipOk = false},
        FailureCase{.name = "SilentContainmentFailure",
                    .steps = containmentFailingSilently,
                    .containmentOk = false,
                    .ownershipOk = false,
                    .ownershipMessage = "material-body ownership is unavailable"},
        // Flat: the extents have no height while the manufacturing metrics succeed.
        FailureCase{.name = "ManufacturingWithoutExtents",
                    .mesh = testmesh::bowtie,
                    .stages = {S, S, S, S, StageStatus::unavailable},
                    .ownershipOk = false,
                    .extentsOk = false,
                    .manufacturingOk = false,
                    .manufacturingMessage = "source-face-normal frame extents are unavailable",
                    .gridAdopted = false},
        FailureCase{.name = "FailedManufacturingKeepsTheGrid",
                    .steps = manufacturingFailing,
                    .manufacturingOk = false,
                    .manufacturingMessage = "stand-in failure"},
        // The ladder cannot close it; the grid refuses an open mesh.
        FailureCase{.name = "OpenMeshGetsNoGrid",
                    .mesh = openPrism,
                    .ownershipOk = false,
                    .gridAdopted = false,
                    .gridMessage = kClosedRequired},
        FailureCase{.name = "OpenMeshBeyondTheTopologyBudgetGetsNoGrid",
                    .mesh = manyCubesAndOpenPrism,
                    .tool = ToolKind::volume,
                    .stages = {F, P, P, P, P},
                    .ownershipRan = false,
                    .containmentOk = false,
                    .ownershipOk = false,
                    .manufacturingRan = false,
                    .manufacturingOk = false,
                    .gridAdopted = false,
                    .gridMessage = kClosedRequired}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunAnalysisTest, CleanCubeFillsTheRecord) {
    // A closed cube needs no repair: the face frame equals the reference axes exactly, both
    // extents are 10 on each axis, and one ownership volume is found.
    const MeshModel m = runOn(cube10(), ToolKind::analyse);
    EXPECT_EQ(m.repair.outcome, RepairOutcome::unchanged);
    EXPECT_TRUE(m.faceFrame.ok) << m.faceFrame.reason;
    const Mat3& reference = m.options.referenceAxes;
    const Mat3& frame = m.faceFrame.axes;
    for (const auto& [a, b] : {std::pair{reference.x, frame.x}, std::pair{reference.y, frame.y},
                               std::pair{reference.z, frame.z}}) {
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
        EXPECT_EQ(a.z, b.z);
    }
    EXPECT_EQ(m.strictShellContainment.state, EvidenceState::valid);
    EXPECT_EQ(m.ownership.volumes.size(), 1u);
    for (const Vec3& e : {m.faceFrameExtents, m.gridBboxExtents}) {
        EXPECT_DOUBLE_EQ(e.x, 10.0);
        EXPECT_DOUBLE_EQ(e.y, 10.0);
        EXPECT_DOUBLE_EQ(e.z, 10.0);
    }
    // The display transform has no translation, and each row's absolute entries sum to 1, which a
    // pure swap or sign flip of axes satisfies.
    for (std::size_t r = 0; r < 3; ++r) {
        EXPECT_EQ(m.analysisToDisplayTransform.m[r][3], 0.0);
        EXPECT_DOUBLE_EQ(std::fabs(m.analysisToDisplayTransform.m[r][0]) +
                             std::fabs(m.analysisToDisplayTransform.m[r][1]) +
                             std::fabs(m.analysisToDisplayTransform.m[r][2]),
                         1.0);
    }
    // A solid cube's dominant wall is its full width of 10.
    EXPECT_EQ(m.manufacturing.dominantWall.thickness, 10.0);
    EXPECT_NEAR(m.volumeGrid.grid.solidVol, 1.0, 0.02);
    EXPECT_EQ(m.gridUndercut.gridFaceFrame, 1);
    EXPECT_EQ(m.gridUndercut.undercutVol, 0.0);
    EXPECT_EQ(m.gridFrameMesh.vertices.size(), 8u);
}

// kelmet asks the grid for neither the tool-unreachable shell nor the undercut boundary.
TEST(RunAnalysisTest, OnlyDravonBuildsTheUndercutAndUnreachableMeshes) {
    // Both tools adopt the grid and find undercut and tool-unreachable volume; only
    // ToolKind::analyse fills the grid's meshes at indices 6 and 7 and the undercut's volume mesh
    // indices.
    for (const ToolKind tool : {ToolKind::analyse, ToolKind::volume}) {
        const MeshModel m = runOn(testmesh::cubeAroundCavity(), tool);
        ASSERT_TRUE(m.gridUndercutAdopted) << m.volumeGridMessage;
        const VolumeGridResult& grid = m.volumeGrid.grid;
        EXPECT_GT(grid.undercutVol, 0.0);
        EXPECT_GT(grid.toolUnreachableVol, 0.0);
        const bool analyse = tool == ToolKind::analyse;
        EXPECT_EQ(grid.meshes[6].triangleIndices.empty(), !analyse);
        EXPECT_EQ(grid.meshes[7].shellCells.empty(), !analyse);
        EXPECT_EQ(m.gridUndercut.volumeMeshIndices.empty(), !analyse);
        // The undercut record repeats the grid's undercut volume whatever the tool.
        EXPECT_EQ(m.gridUndercut.undercutVol, grid.undercutVol);
    }
}

// A mesh wound inward all over stays so through a best-effort repair; the grid reads it
// with the winding turned, so it sees what its outward twin gives.
TEST(RunAnalysisTest, NegativeVolumeFlipsTheFrameMesh) {
    // The reversed cubes keep an inward winding through a best-effort repair, so the analysed mesh
    // has a negative signed volume.
    const MeshModel inward =
        runOn(testmesh::reversed(testmesh::interpenetratingCubes()), ToolKind::analyse);
    const MeshModel outward = runOn(testmesh::interpenetratingCubes(), ToolKind::analyse);
    ASSERT_EQ(inward.repair.outcome, RepairOutcome::bestEffort) << inward.repair.message;
    const IndexedMesh& analysed = sessionMesh(inward);
    ASSERT_LT(meshSignedVolume(analysed.vertices, analysed.faces), 0.0);
    ASSERT_TRUE(inward.gridUndercutAdopted) << inward.volumeGridMessage;
    ASSERT_EQ(inward.gridFrameMesh.faces.size(), analysed.faces.size());
    for (std::size_t f = 0; f < analysed.faces.size(); ++f) {
        const Face& a = analysed.faces[f];
        // Each frame-mesh face is the analysed face with its second and third corners swapped,
        // which turns the winding outward.
        EXPECT_EQ(inward.gridFrameMesh.faces[f], (Face{a[0], a[2], a[1]})) << f;
    }
    // The outward twin's frame mesh keeps the session faces as they are, and both grids agree on
    // solid and void volume.
    const IndexedMesh& frame = outward.gridFrameMesh;
    EXPECT_GT(meshSignedVolume(inward.gridFrameMesh.vertices, inward.gridFrameMesh.faces), 0.0);
    ASSERT_TRUE(outward.gridUndercutAdopted) << outward.volumeGridMessage;
    EXPECT_EQ(frame.faces, sessionMesh(outward).faces);
    EXPECT_DOUBLE_EQ(inward.volumeGrid.grid.solidVol, outward.volumeGrid.grid.solidVol);
    EXPECT_DOUBLE_EQ(inward.volumeGrid.grid.voidVol, outward.volumeGrid.grid.voidVol);
}

// A sealed cavity's cells one cell from the wall sit on the undercut depth
// threshold; turning the part leaves its face frame, and so its cells, a few
// rounding steps off, which must not flip that layer.
TEST(RunAnalysisTest, TurnedPartKeepsItsUndercut) {
    // A 30 box around an inward 20 box leaves walls of 5 around a sealed cavity.
    IndexedMesh part = testmesh::box({0, 0, 0}, {30, 30, 30});
    testmesh::append(part, testmesh::inwardBox({5, 5, 5}, {25, 25, 25}));
    const MeshModel straight = runOn(part, ToolKind::analyse);
    // The part is turned by 30 about the axis (1, 2, 3). Grid size and undercut count must match
    // the straight part, and the volumes must agree within a relative 1e-6.
    const MeshModel turned = runOn(testmesh::turnedAbout(part, {1, 2, 3}, 30.0), ToolKind::analyse);
    ASSERT_TRUE(straight.gridUndercutAdopted) << straight.volumeGridMessage;
    ASSERT_TRUE(turned.gridUndercutAdopted) << turned.volumeGridMessage;
    const VolumeGridResult& a = straight.volumeGrid.grid;
    const VolumeGridResult& b = turned.volumeGrid.grid;
    ASSERT_GT(a.undercutCount, 0u);
    EXPECT_EQ(b.gridDim, a.gridDim);
    EXPECT_EQ(b.undercutCount, a.undercutCount);
    EXPECT_NEAR(b.undercutVol, a.undercutVol, a.undercutVol * 1e-6);
    EXPECT_NEAR(b.toolUnreachableVol, a.toolUnreachableVol, a.toolUnreachableVol * 1e-6);
}

// The steps after the repair read the session's copy of the mesh and leave the record's
// meshes as the repair committed them, byte for byte, whichever of them hold the same bytes.
class RecordMeshesAfterTheAnalysis : public ::testing::TestWithParam<IndexedMesh (*)()> {};

TEST_P(RecordMeshesAfterTheAnalysis, AreTheRepairsOwn) {
    const IndexedMesh part = GetParam()();
    RunSteps repairOnly;
    // Failing the frame preparation stops the run right after the repair, so `repaired` holds the
    // meshes exactly as the repair committed them.
    repairOnly.prepareFrame = [](AnalysisSession&, const IndexedMesh&, AnalysisOptions&,
                                 FaceFrame&) {
        return AnalysisResult{false, "stopped"};
    };
    const MeshModel repaired = runOn(part, ToolKind::analyse, repairOnly);
    const MeshModel analysed = runOn(part, ToolKind::analyse);
    ASSERT_TRUE(analysed.sessionPrepared);
    // Compares vertices with memcmp rather than ==, so a -0 against 0, or a differing NaN, counts
    // as a change.
    const auto sameBytes = [](const IndexedMesh& a, const IndexedMesh& b) {
        return a.faces == b.faces && a.vertices.size() == b.vertices.size() &&
               std::equal(a.vertices.begin(), a.vertices.end(), b.vertices.begin(),
                          [](const Vec3& p, const Vec3& q) {
                              return std::memcmp(&p, &q, sizeof(Vec3)) == 0;
                          });
    };
    const MeshRepairState& want = repaired.repairState;
    const MeshRepairState& got = analysed.repairState;
    EXPECT_FALSE(got.sourceMesh.faces.empty());
    EXPECT_TRUE(sameBytes(got.sourceMesh, want.sourceMesh));
    EXPECT_TRUE(sameBytes(got.acceptedMesh, want.acceptedMesh));
    EXPECT_TRUE(sameBytes(got.metricMesh, want.metricMesh));
    // The session's mesh holds the same bytes as the analysis winding chosen for the run.
    EXPECT_TRUE(sameBytes(sessionMesh(analysed), analysisWinding(analysed)));
    EXPECT_EQ(analysed.stages.back().status, StageStatus::success);
}

INSTANTIATE_TEST_SUITE_P(Parts, RecordMeshesAfterTheAnalysis,
                         ::testing::Values(
                             &testmesh::cube10, &testmesh::cubeAroundCavityMissingFace, +[] {
                                 return testmesh::reversed(testmesh::interpenetratingCubes());
                             }));

// The ladder closes the outer shell of the hollow box and winds the cavity like a solid;
// the run must still see the cavity as empty space, as in the intact box.
struct PairScanCase {
    const char* name;
    std::function<IndexedMesh()> mesh;
    std::function<RunSteps()> steps;
    bool shared;  // the collection rode on the containment walk
    // Empty means containment succeeded without a message.
    const char* containmentMessage = "";
};

void PrintTo(const PairScanCase& c, std::ostream* os) {
    *os << c.name;
}

class RunPairScans : public testing::TestWithParam<PairScanCase> {};

// The run collects the artifact's self-intersections once, along its
// containment walk where both walk the same candidates, gets what a scan of
// the accepted mesh of its own gets, and times every scan that ran.
TEST_P(RunPairScans, CollectOnceAndTimeEachScan) {
    const PairScanCase& c = GetParam();
    // kelmet runs only the topology stage before the containment.
    const MeshModel m = runOn(c.mesh(), ToolKind::volume, c.steps ? c.steps() : RunSteps{});
    ASSERT_TRUE(stageRanWithSuccess(m, AnalysisStage::topology));
    // Reruns containment on the session mesh with the session's topology components; the record
    // must report the same result, state and pair counts.
    ShellContainmentResult alone;
    const AnalysisResult aloneResult =
        computeStrictShellContainment(sessionMesh(m).vertices, sessionMesh(m).faces,
                                      sessionResults(m.analysisSession).topology.components, alone);
    EXPECT_EQ(m.containmentMessage, c.containmentMessage);
    EXPECT_EQ(m.containmentOk, aloneResult.ok);
    EXPECT_EQ(m.containmentMessage, aloneResult.message);
    EXPECT_EQ(m.strictShellContainment.state, alone.state);
    EXPECT_EQ(m.strictShellContainment.candidatePairs, alone.candidatePairs);
    EXPECT_EQ(m.strictShellContainment.pairCount, alone.pairCount);
    ASSERT_TRUE(m.selfIntersectionsCollected);
    EXPECT_EQ(m.selfIntersectionsShareContainmentScan, c.shared);
    // Containment is always timed; the self-intersection scan has its own time only when it did
    // not ride on the containment walk.
    EXPECT_GT(m.containmentScanMs, 0.0);
    EXPECT_EQ(m.selfIntersectionScanMs > 0.0, !c.shared);

    // The record's digest and report must equal a separate collection over the accepted mesh with
    // the same pair limit.
    const IndexedMesh& accepted = m.repairState.acceptedMesh;
    EXPECT_EQ(m.selfIntersectionMeshDigest,
              selfIntersectionInputDigest(accepted.vertices, accepted.faces));
    SelfIntersectionReport own;
    const AnalysisResult ownResult = collectSelfIntersections(accepted.vertices, accepted.faces,
                                                              kSelfIntersectionPairLimit, own);
    EXPECT_EQ(m.selfIntersectionResult.ok, ownResult.ok);
    EXPECT_EQ(m.selfIntersectionResult.message, ownResult.message);
    EXPECT_EQ(m.selfIntersections.totalPairCount, own.totalPairCount);
    EXPECT_EQ(m.selfIntersections.ambiguousPairCountLowerBound, own.ambiguousPairCountLowerBound);
    EXPECT_EQ(m.selfIntersections.totalPairCountExact, own.totalPairCountExact);
    EXPECT_EQ(m.selfIntersections.pairs.size(), own.pairs.size());
}

// A stand-in that only times the engine: the run cannot see into it.
RunSteps timedContainment() {
    // The same computation behind a hook, so the run cannot share its walk with the
    // self-intersection collection and has to scan separately.
    RunSteps steps;
    steps.containment = [](const std::vector<Vec3>& v, const std::vector<Face>& f,
                           const std::vector<TopologyComponent>& c, ShellContainmentResult& r) {
        return computeStrictShellContainment(v, f, c, r);
    };
    return steps;
}

// Only the run's own containment on a single shell, or on the over-budget bipyramid, shares the
// walk; the cavity case and the hooked containment scan separately.
INSTANTIATE_TEST_SUITE_P(
    Parts, RunPairScans,
    testing::Values(PairScanCase{"OneShell", cube10, nullptr, true},
                    PairScanCase{"ShellAroundCavity", testmesh::cubeAroundCavity, nullptr, false},
                    PairScanCase{"StandInContainment", cube10, timedContainment, false},
                    // Both consumers run out of candidates at the same pair: all
                    // the faces' boxes overlap.
                    PairScanCase{"OverBudget",
                                 [] {
                                     return testmesh::bipyramid(1100, {0, 0, 0});
                                 },
                                 nullptr, true,
                                 "containment BVH traversal budget exceeded: 2252800"}),
    [](const testing::TestParamInfo<PairScanCase>& info) { return std::string(info.param.name); });

TEST(RunAnalysisTest, RepairedHollowBoxKeepsItsCavity) {
    const MeshModel intact = runOn(testmesh::cubeAroundCavity(), ToolKind::analyse);
    const MeshModel repaired = runOn(testmesh::cubeAroundCavityMissingFace(), ToolKind::analyse);
    // The outer shell needed work, so the outcome is repaired rather than unchanged.
    ASSERT_EQ(repaired.repair.outcome, RepairOutcome::repaired) << repaired.repair.message;
    const MeshRepairState& state = repaired.repairState;
    // The fixture holds the fault: the accepted mesh counts the cavity as material.
    ASSERT_GT(meshSignedVolume(state.acceptedMesh.vertices, state.acceptedMesh.faces),
              meshSignedVolume(state.metricMesh.vertices, state.metricMesh.faces) + 1.0);

    // The manifest's analysis mesh stays the accepted one; the session read the metric winding.
    EXPECT_EQ(&analysisMesh(repaired), &state.acceptedMesh);
    // The session's faces are the metric mesh's, with the same count as the accepted mesh.
    EXPECT_EQ(sessionMesh(repaired).faces, state.metricMesh.faces);
    EXPECT_EQ(sessionMesh(repaired).faces.size(), analysisMesh(repaired).faces.size());

    ASSERT_TRUE(intact.gridUndercutAdopted) << intact.volumeGridMessage;
    ASSERT_TRUE(repaired.gridUndercutAdopted) << repaired.volumeGridMessage;
    const VolumeGridResult& a = intact.volumeGrid.grid;
    const VolumeGridResult& b = repaired.volumeGrid.grid;
    // The intact box does have a cavity, and the repaired one must match its void, solid and
    // undercut volumes exactly.
    EXPECT_GT(a.voidVol, 0.1);
    EXPECT_DOUBLE_EQ(b.voidVol, a.voidVol);
    EXPECT_DOUBLE_EQ(b.solidVol, a.solidVol);
    EXPECT_DOUBLE_EQ(b.undercutVol, a.undercutVol);
    const ThicknessGapResult& ta = sessionResults(intact.analysisSession).thicknessGap;
    const ThicknessGapResult& tb = sessionResults(repaired.analysisSession).thicknessGap;
    // The intact box's thinnest wall is 2, and the repaired box's thickness and dominant wall
    // agree with it.
    EXPECT_DOUBLE_EQ(ta.minThickness, 2.0);
    EXPECT_DOUBLE_EQ(tb.minThickness, ta.minThickness);
    EXPECT_DOUBLE_EQ(tb.dominantWallThickness, ta.dominantWallThickness);
    EXPECT_DOUBLE_EQ(repaired.manufacturing.dominantWall.thickness,
                     intact.manufacturing.dominantWall.thickness);
    // Containment finds the one cavity and ownership one material volume, as in the intact box.
    EXPECT_EQ(repaired.strictShellContainment.cavityCount, 1u);
    EXPECT_EQ(repaired.ownership.volumes.size(), 1u);
}

}  // namespace
}  // namespace vantrel
