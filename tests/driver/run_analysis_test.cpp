#include "driver/run_analysis.h"

#include <gtest/gtest.h>

#include "tests/support/stl_files.h"
#include "tests/support/test_meshes.h"
#include "tests/support/temp_dir.h"

namespace vantrel {
namespace {

TEST(SourceFileName, TakesThePartAfterEitherSeparator) {
    EXPECT_EQ(sourceFileNameOf("dir\\sub/part.stl"), "part.stl");
    EXPECT_EQ(sourceFileNameOf("C:\\parts\\a.stl"), "a.stl");
    EXPECT_EQ(sourceFileNameOf("part.stl"), "part.stl");
    EXPECT_EQ(sourceFileNameOf("dir/"), "");
}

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

TEST(RunAnalysisTest, SizeLimitIsInclusiveAndAnOversizedSourceIsNotHashed) {
    test::TempDir dir;
    const auto path = dir / "big.stl";
    test::writeFile(path, "solid x\n");
    std::filesystem::resize_file(path, 52428800);
    const MeshModel atLimit = runAnalysis(ToolKind::analyse, path.string());
    EXPECT_NE(atLimit.loadMessage, "source exceeds 50 MiB");
    EXPECT_EQ(atLimit.sourceBytes, 52428800u);
    EXPECT_EQ(atLimit.sourceSha256.size(), 64u);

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

}  // namespace
}  // namespace vantrel
