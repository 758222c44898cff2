/*
 * Tests ArtifactBudget through reserveArtifactFiles, which throws runtime_error with the message
 * artifact_too_large when a request breaks a per-file limit chosen by the file's name, the
 * file-count limit or the total byte limit.
 */
#include "artifacts/writers/artifact_budget.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel {
namespace {

// Turns a refusal into false and checks that its message is artifact_too_large.
bool fits(ArtifactBudget& budget, const std::vector<ArtifactFilePlan>& files) {
    try {
        reserveArtifactFiles(budget, files);
        return true;
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "artifact_too_large");
        return false;
    }
}

struct SizeCase {
    const char* name;
    std::uint64_t bytes;
    bool fits;
};

class ArtifactBudgetFileLimit : public ::testing::TestWithParam<SizeCase> {};

// The limits verification applies to one file, by its kind.
TEST_P(ArtifactBudgetFileLimit, AppliesTheKindsLimit) {
    ArtifactBudget budget;
    EXPECT_EQ(fits(budget, {{std::string("/s/files/") + GetParam().name, GetParam().bytes}}),
              GetParam().fits);
}

// JSON documents are capped at 8 MiB and position buffers at 32 MiB: 36 × 932068 = 33,554,448 is
// 16 bytes over 33,554,432. The same STL size fits as acceptedMesh.stl but not as other.stl.
INSTANTIATE_TEST_SUITE_P(
    Table, ArtifactBudgetFileLimit,
    ::testing::Values(SizeCase{"acceptedMesh.json", 8388608, true},
                      SizeCase{"acceptedMesh.json", 8388609, false},
                      SizeCase{"acceptedMesh.positions.f32.bin", 33554432, true},
                      SizeCase{"acceptedMesh.positions.f32.bin", 33554433, false},
                      // 932,067 and 932,068 faces of positions, 36 bytes each
                      SizeCase{"analysisMesh.positions.f32.bin", 36ull * 932067, true},
                      SizeCase{"analysisMesh.positions.f32.bin", 36ull * 932068, false},
                      SizeCase{"acceptedMesh.stl", 84 + 50ull * 1000000, true},
                      SizeCase{"other.stl", 84 + 50ull * 1000000, false}));

TEST(ArtifactBudget, LeavesRoomForTheManifest) {
    ArtifactBudget budget;
    EXPECT_EQ(budget.fileLimit, 63u);
    // 256 MiB less 8 MiB kept for the manifest.
    EXPECT_EQ(budget.byteLimit, 268435456u - 8388608u);
    std::vector<ArtifactFilePlan> files;
    for (int i = 0; i < 63; ++i) {
        files.push_back({"/s/files/f" + std::to_string(i) + ".u32.bin", 4});
    }
    EXPECT_TRUE(fits(budget, files));
    // A 64th file is refused by the count alone, since its two bytes fit easily.
    EXPECT_FALSE(fits(budget, {{"/s/files/one-more.json", 2}}));
    EXPECT_EQ(budget.reservedFiles.size(), 63u);
    EXPECT_EQ(budget.reservedBytes, 63u * 4);
}

TEST(ArtifactBudget, RewritingAFileReplacesItsShare) {
    ArtifactBudget budget;
    // A second file of this size brings the total to 400,000,011 bytes, above the 260,046,848-byte
    // limit.
    const std::uint64_t mesh = 200000000;
    EXPECT_TRUE(fits(budget, {{"/s/files/acceptedMesh.stl", mesh}}));
    // The same name again replaces the earlier size instead of adding to it.
    EXPECT_TRUE(fits(budget, {{"/s/files/acceptedMesh.stl", mesh + 1}}));
    EXPECT_EQ(budget.reservedBytes, mesh + 1);
    EXPECT_EQ(budget.reservedFiles.size(), 1u);
    // A second copy of that size passes the file's own limit but not the total.
    EXPECT_FALSE(
        fits(budget, {{"/s/files/analysisMesh.json", 10}, {"/s/files/analysisMesh.stl", mesh}}));
    EXPECT_EQ(budget.reservedBytes, mesh + 1) << "a refused request reserves nothing";
    EXPECT_EQ(budget.reservedFiles.size(), 1u);
}

}  // namespace
}  // namespace vantrel
