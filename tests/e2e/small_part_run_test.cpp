// Whole runs of small parts whose thinnest wall carries only part of their area: the manifest's
// minimum wall is that wall, not the part's second dimension.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/analysis/stages/small_part_meshes.h"
#include "tests/support/bundle_checker.h"
#include "tests/support/json_io.h"
#include "tests/support/run_process.h"
#include "tests/support/stl_files.h"
#include "tests/support/temp_dir.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class SmallPartRun : public ::testing::TestWithParam<SmallPart> {};

TEST_P(SmallPartRun, ReportsTheThinnestWall) {
    const SmallPart& part = GetParam();
    TempDir dir;
    const fs::path source = dir / "part.stl";
    writeBinaryStl(source, part.mesh);
    const ProcessResult r =
        runProcess(DRAVON_PATH, {"--input", source.string(), "--out", (dir / "out").string()});
    ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 3) << r.err;
    EXPECT_THAT(checkPublishedBundle(dir / "out"), ::testing::IsEmpty());
    const Json minWall = parseJson(r.out)["metrics"]["minWallthickness"];
    ASSERT_EQ(minWall["status"], "computed") << dumpJson(minWall);
    EXPECT_EQ(minWall["unit"], "mm");
    // The binary file holds single-precision coordinates.
    EXPECT_NEAR(minWall["value"].get<double>(), part.minWall, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Parts, SmallPartRun, ::testing::ValuesIn(smallParts()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vantrel::test
