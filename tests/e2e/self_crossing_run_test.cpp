// A whole run of a shell that crosses itself far past the containment budget:
// the reviewer still gets the pairs reached, the witness and the artifact.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/bundle_checker.h"
#include "tests/support/json_io.h"
#include "tests/support/run_process.h"
#include "tests/support/stl_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_meshes.h"

namespace vantrel::test {
namespace {

TEST(SelfCrossingRun, KeepsPairsWitnessAndTheSelfIntersectionArtifact) {
    TempDir dir;
    // foldedUvSphere(40, 40) gives a shell that crosses itself many times.
    writeBinaryStl(dir / "part.stl", testmesh::foldedUvSphere(40, 40));
    const ProcessResult r = runProcess(
        DRAVON_PATH, {"--input", (dir / "part.stl").string(), "--out", (dir / "bundle").string()});
    // Either exit code is accepted, as long as the published bundle passes the checker.
    ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 3) << r.err;
    EXPECT_THAT(checkPublishedBundle(dir / "bundle"), ::testing::IsEmpty());
    const nlohmann::json m = parseJson(r.out);
    const nlohmann::json& evidence = m["evidence"]["selfIntersection"];
    // The evidence state is "unavailable", yet more than 100000 crossing pairs must still be
    // counted and a witness kept.
    EXPECT_EQ(evidence["state"], "unavailable");
    EXPECT_GT(evidence["pairCount"].get<long long>(), 100000);
    ASSERT_TRUE(evidence.contains("witness"));
    EXPECT_EQ(evidence["witness"]["kind"], "self_pair");
    bool seen = false;
    // Looks through every artifact for the selfIntersectionFace type. Each one found must be
    // computed and must have a non-empty first buffer.
    for (const nlohmann::json& artifact : m["artifacts"]) {
        if (artifact["type"] == "selfIntersectionFace") {
            seen = true;
            EXPECT_EQ(artifact["status"], "computed");
            EXPECT_GT(artifact["buffers"][0]["count"].get<long long>(), 0);
        }
    }
    // At least one such artifact must have been found.
    EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace vantrel::test
