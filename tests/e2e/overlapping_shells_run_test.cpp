// Whole runs of parts made of boxes that meet only in planes bounding both:
// the run must not take overlapping boxes for separate bodies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "tests/support/bundle_checker.h"
#include "tests/support/json_io.h"
#include "tests/support/run_process.h"
#include "tests/support/stl_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_meshes.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

// One parameter row for the overlapping-box runs. The name also serves as the gtest case name,
// through PrintTo and the instantiation's name generator.
struct BoxPart {
    const char* name;
    // A plain function pointer, filled by captureless lambdas, so each run builds its own mesh.
    IndexedMesh (*mesh)();
    bool proven;      // containment valid, bodies counted
    const char* why;  // the containment message when not proven
    double volume;    // cm3 as printed
    // Only read when proven is true; the unproven rows pass 0.
    int bodies;       // when proven
};

void PrintTo(const BoxPart& c, std::ostream* os) {
    *os << c.name;
}

class OverlappingShellsRun : public testing::TestWithParam<BoxPart> {};

TEST_P(OverlappingShellsRun, ReportsWhatContainmentProved) {
    const BoxPart& c = GetParam();
    TempDir dir;
    writeBinaryStl(dir / "part.stl", c.mesh());
    const ProcessResult r = runProcess(
        DRAVON_PATH, {"--input", (dir / "part.stl").string(), "--out", (dir / "bundle").string()});
    // Only exit 0 is accepted here, unlike the other runs that allow 3. Even the unproven parts
    // must end with status ok.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(checkPublishedBundle(dir / "bundle"), ::testing::IsEmpty());
    const nlohmann::json m = parseJson(r.out);
    EXPECT_EQ(m["status"], "ok");
    const nlohmann::json& evidence = m["evidence"];
    const nlohmann::json& metrics = m["metrics"];
    EXPECT_EQ(metrics["volume"]["status"], "computed");
    // The volume must match the expected figure to within a few ULPs, so the row holds the exact
    // cm3 value the manifest reports.
    EXPECT_DOUBLE_EQ(metrics["volume"]["value"].get<double>(), c.volume);
    // Proven rows stop after the body count. The checks below apply only to rows whose containment
    // gate refused.
    if (c.proven) {
        EXPECT_EQ(evidence["selfIntersection"]["state"], "valid");
        EXPECT_EQ(metrics["numBody"]["status"], "computed");
        EXPECT_EQ(metrics["numBody"]["value"], c.bodies);
        return;
    }
    // As for any crossing: the final gate refuses, the best-effort mesh is
    // analysed, and no body count is claimed.
    EXPECT_EQ(evidence["repair"]["status"], "best_effort");
    // The repair message is a fixed prefix followed by the same containment text that appears in
    // the four fields below.
    EXPECT_EQ(evidence["repair"]["message"],
              std::string("topology best-effort analysis mesh accepted: containment final gate "
                          "rejected: ") +
                  c.why);
    EXPECT_EQ(evidence["selfIntersection"]["state"], "unavailable");
    EXPECT_EQ(evidence["selfIntersection"]["failureKind"], "point_in_shell");
    EXPECT_EQ(evidence["selfIntersection"]["message"], c.why);
    EXPECT_EQ(evidence["containmentUnavailable"], true);
    EXPECT_EQ(evidence["containmentFailure"], c.why);
    EXPECT_EQ(metrics["numBody"]["status"], "unavailable");
    EXPECT_EQ(metrics["numBody"]["reason"], c.why);
}

// The one containment message shared by both unproven rows.
constexpr const char* kUnsettled = "point-in-shell samples are ambiguous or conflicting";

INSTANTIATE_TEST_SUITE_P(
    Boxes, OverlappingShellsRun,
    testing::Values(
        // The summed volume stays what the best-effort mesh holds, as for
        // crossing shells; the union would hold 2.88.
        BoxPart{"HalfShiftedAlongX",
                [] {
                    // Each box is 20 × 12 × 8 = 1920 mm3, so the shells sum to 3840 mm3, which is
                    // 3.84 cm3. The second box starts halfway along the first.
                    return testmesh::joined({testmesh::box({0, 0, 0}, {20, 12, 8}),
                                             testmesh::box({10, 0, 0}, {30, 12, 8})});
                },
                false, kUnsettled, 3.84, 0},
        BoxPart{"SunkFlushIntoCorner",
                [] {
                    // 1920 + 10 × 6 × 4 = 2160 mm3, which is 2.16 cm3. The small box lies inside
                    // the large one against its corner at the origin, sharing three of its planes.
                    return testmesh::joined({testmesh::box({0, 0, 0}, {20, 12, 8}),
                                             testmesh::box({0, 0, 0}, {10, 6, 4})});
                },
                false, kUnsettled, 2.16, 0},
        BoxPart{"CubeRestingInHollowBox",
                [] {
                    // 20³ − 16³ + 5³ = 8000 − 4096 + 125 = 4029 mm3, which is 4.029 cm3. The
                    // reversed inner cube makes the cavity, and the small box sits on the cavity
                    // floor at z = 2. That gives two bodies: the hollow shell and the small box.
                    return testmesh::joined({testmesh::cube(0, 20),
                                             testmesh::reversed(testmesh::cube(2, 18)),
                                             testmesh::box({5, 5, 2}, {10, 10, 7})});
                },
                true, "", 4.029, 2},
        BoxPart{"RestingOnAnother",
                [] {
                    // 1920 + 10 × 6 × 4 = 2160 mm3, which is 2.16 cm3. The upper box's bottom lies
                    // in the lower box's top plane at z = 8, so the two touch without overlapping
                    // and count as two bodies.
                    return testmesh::joined({testmesh::box({0, 0, 0}, {20, 12, 8}),
                                             testmesh::box({5, 3, 8}, {15, 9, 12})});
                },
                true, "", 2.16, 2}),
    [](const testing::TestParamInfo<BoxPart>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel::test
