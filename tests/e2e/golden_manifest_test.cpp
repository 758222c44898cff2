// Whole manifests of a few small parts compared with checked-in copies, so
// that any change of a key, its order, a status, a reason or a number shows
// up in review. What changes from run to run (the time, the build's identity,
// timings) is masked. Set VANTREL_UPDATE_GOLDEN=1 to rewrite the copies after
// an intended change, then review their diff.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/bundle_checker.h"
#include "tests/support/json_io.h"
#include "tests/support/repair_fixtures.h"
#include "tests/support/run_process.h"
#include "tests/support/stl_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_meshes.h"

namespace vantrel::test {
namespace golden_manifest_test {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct GoldenCase {
    std::string name;
    std::string program;
    IndexedMesh mesh;
};

void PrintTo(const GoldenCase& c, std::ostream* os) {
    *os << c.name;
}

bool isTimingKey(const std::string& key) {
    if (key == "ms" || key == "createdAt") {
        return true;
    }
    const bool msPrefix = key.size() > 2 && key.compare(0, 2, "ms") == 0 &&
                          std::isupper(static_cast<unsigned char>(key[2]));
    const bool msSuffix = key.size() > 2 && key.compare(key.size() - 2, 2, "Ms") == 0;
    return msPrefix || msSuffix;
}

// Replaces every value that depends on the clock or on the build.
void mask(Json& value) {
    if (value.is_object()) {
        for (auto& item : value.items()) {
            if (isTimingKey(item.key())) {
                item.value() = "<masked>";
            } else {
                mask(item.value());
            }
        }
    } else if (value.is_array()) {
        for (Json& element : value) {
            mask(element);
        }
    }
}

Json maskedManifest(const std::string& text) {
    Json manifest = parseOrderedJson(text);  // strict: throws on anything but one JSON value
    for (const char* key : {"target", "kernelSourceDigest", "buildId", "compiler"}) {
        manifest["producer"][key] = "<build>";
    }
    mask(manifest);
    return manifest;
}

class GoldenManifest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenManifest, MatchesTheCheckedInCopy) {
    const GoldenCase& c = GetParam();
    TempDir dir;
    const fs::path source = dir / "part.stl";
    writeBinaryStl(source, c.mesh);
    const std::string program = c.program == "kelmet" ? KELMET_PATH : DRAVON_PATH;
    const ProcessResult r =
        runProcess(program, {"--input", source.string(), "--out", (dir / "out").string()});
    ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 3) << r.err;
    EXPECT_THAT(checkPublishedBundle(dir / "out"), ::testing::IsEmpty());

    const std::string actual = dumpJson(maskedManifest(r.out), 1) + "\n";
    const fs::path golden = fs::path(GOLDEN_DIR) / (c.name + ".json");
    if (std::getenv("VANTREL_UPDATE_GOLDEN") != nullptr) {
        writeFile(golden, actual);
        GTEST_SKIP() << "rewrote " << golden;
    }
    ASSERT_TRUE(fs::exists(golden)) << golden << " is missing; run with VANTREL_UPDATE_GOLDEN=1";
    EXPECT_EQ(actual, readFile(golden)) << "manifest of " << c.name << " changed";
}

INSTANTIATE_TEST_SUITE_P(
    Parts, GoldenManifest,
    ::testing::Values(GoldenCase{"clean_cube", "dravon", testmesh::box({0, 0, 0}, {10, 10, 10})},
                      GoldenCase{"cube_missing_face", "dravon", testmesh::cubeMissingFace()},
                      GoldenCase{"interpenetrating_cubes", "dravon",
                                 testmesh::interpenetratingCubes()},
                      GoldenCase{"hollow_box", "dravon", testmesh::cubeAroundCavity()},
                      GoldenCase{"kelmet_cube", "kelmet", testmesh::box({0, 0, 0}, {10, 10, 10})}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) { return info.param.name; });

}  // namespace golden_manifest_test
}  // namespace vantrel::test
