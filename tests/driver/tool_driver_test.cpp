// Whole runs in process, where the file-operation seam can fail one write of the output.
#include "driver/tool_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/allocation_failure.h"
#include "tests/support/feature_solids.h"
#include "tests/support/file_op_faults.h"
#include "tests/support/large_meshes.h"
#include "tests/support/stl_files.h"
#include "tests/support/temp_dir.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

RunResult runDravon(const fs::path& source, const fs::path& out) {
    const std::string input = source.string();
    const std::string output = out.string();
    const char* argv[] = {"dravon", "--input", input.c_str(), "--out", output.c_str()};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    RunResult result;
    result.exitCode = runTool(5, argv, ToolKind::analyse, "dravon");
    result.out = ::testing::internal::GetCapturedStdout();
    result.err = ::testing::internal::GetCapturedStderr();
    return result;
}

struct WriteFailureCase {
    const char* name;
    const char* file;  // the artifact file whose first write fails
    int error;
    const char* reason;
    bool named = true;  // the message names the file (the edge writers' messages do not)
};

void PrintTo(const WriteFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ArtifactWriteFailure : public ::testing::TestWithParam<WriteFailureCase> {};

// A full disk or an I/O error under one artifact ends the run before publication: the
// complete earlier bundle stays as it was, and nothing of the run is left behind.
TEST_P(ArtifactWriteFailure, EndsTheRunAndKeepsTheEarlierBundle) {
    const WriteFailureCase& c = GetParam();
    TempDir dir;
    const fs::path source = dir / "wedge.stl";
    const fs::path out = dir / "out";
    // A 20-degree knife edge, so that the sharp-edge artifact has files as well.
    writeBinaryStl(source, testmesh::makeWedge(20, 10, 10, 4));
    const RunResult first = runDravon(source, out);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_TRUE(fs::exists(out / "files" / c.file)) << "the run writes no " << c.file;
    const auto before = snapshotTree(out);

    fs::path failed;
    RunResult run;
    {
        ScopedFaultRule faults(
            [&](int, FileOp op, const fs::path& from, const fs::path&) {
                const std::string name = from.filename().string();
                if (op != FileOp::write || !failed.empty() ||
                    (name != c.file && name != std::string(c.file) + ".tmp")) {
                    return FaultAction::proceed;
                }
                failed = from;
                return FaultAction::fail;
            },
            c.error);
        run = runDravon(source, out);
    }
    ASSERT_FALSE(failed.empty()) << "no write of " << c.file;
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.out, "");
    const std::string where = c.named ? failed.string() + ": " : "";
    EXPECT_EQ(run.err, "dravon: artifact write failed: failed to write artifact output: " + where +
                           c.reason + "\n");
    // The file is named where this run staged it, under the resolved --out.
    EXPECT_EQ(failed.parent_path().parent_path().parent_path(), fs::canonical(out));
    EXPECT_EQ(snapshotTree(out), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArtifactWriteFailure,
    ::testing::Values(
        WriteFailureCase{"MeshPositionsOutOfSpace", "acceptedMesh.positions.f32.bin", ENOSPC,
                         "No space left on device"},
        WriteFailureCase{"MeshPositionsIoError", "acceptedMesh.positions.f32.bin", EIO,
                         "Input/output error"},
        WriteFailureCase{"ThicknessDocumentOutOfSpace", "thicknessGap.json", ENOSPC,
                         "No space left on device"},
        WriteFailureCase{"QuotaOnAFaceIndexBuffer", "volumeIndex.faceValues.u32.bin", EDQUOT,
                         "Disk quota exceeded"},
        // The copies have no record, but a bundle without one must not replace one with it.
        WriteFailureCase{"StlCopyIoError", "analysisMesh.stl", EIO, "Input/output error"},
        WriteFailureCase{"SharpEdgeDocumentOutOfSpace", "sharpEdge.json", ENOSPC,
                         "No space left on device", false},
        WriteFailureCase{"SharpEdgePositionsIoError", "sharpEdge.positions.f32.bin", EIO,
                         "Input/output error", false}),
    [](const auto& info) { return info.param.name; });

// A valid part that memory cannot hold is refused as before (exit 2, nothing under --out), but
// the message names the shortage rather than reading as a fault of the source.
TEST(OutOfMemoryRun, EndsWithExitTwoAndSaysSo) {
    TempDir dir;
    const fs::path source = dir / "torus.stl";
    const fs::path out = dir / "out";
    // The file's 204,884 bytes are read; the reader's buffers of 4,096 faces are not granted.
    writeBinaryStl(source, makeTorus(64, 32, 20.0, 5.0));
    RunResult run;
    {
        ScopedAllocationFailure shortage(64 * 1024, 1);
        run = runDravon(source, out);
        EXPECT_GT(shortage.failed(), 0);
    }
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "dravon: mesh load exception: out of memory\n");
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace vantrel::test
