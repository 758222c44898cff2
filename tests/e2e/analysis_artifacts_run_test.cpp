// Whole runs of both programs checked through the published analysis artifacts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/analysis_parts.h"
#include "tests/support/artifact_reading.h"
#include "tests/support/bundle_checker.h"
#include "tests/support/json_io.h"
#include "tests/support/large_meshes.h"
#include "tests/support/mesh_transforms.h"
#include "tests/support/repair_fixtures.h"
#include "tests/support/run_process.h"
#include "tests/support/stl_files.h"
#include "tests/support/temp_dir.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// One expected record of a run; the test compares `reason` against `record.value("reason", "")`,
// so an empty string here matches a record that has no reason key.
struct Outcome {
    const char* type;
    const char* status;
    const char* reason;  // empty for a computed record
};

// `program` picks the binary: "kelmet" runs KELMET_PATH and any other name runs DRAVON_PATH.
// `part` is called once per test to build the mesh. Only the records listed in `expected` are
// checked by type; the rest of the manifest is held only to its total count.
struct RunCase {
    const char* name;
    const char* program;
    std::function<IndexedMesh()> part;
    std::vector<Outcome> expected;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

// Linear scan of the manifest's `artifacts` array that returns the first record whose `type`
// matches, or JSON null when no record has that type.
Json recordOf(const Json& manifest, const std::string& type) {
    for (const Json& record : manifest["artifacts"]) {
        if (record["type"] == type) {
            return record;
        }
    }
    return nullptr;
}

// Runs `program` on `part` into dir/bundle and returns its manifest.
Json runOn(const std::string& program, const IndexedMesh& part, const TempDir& dir) {
    // The part goes through a binary STL file in the temporary directory, and the bundle is
    // written beside it in dir/bundle, so both are removed with `dir`.
    const fs::path source = dir / "part.stl";
    writeBinaryStl(source, part);
    const ProcessResult r =
        runProcess(program, {"--input", source.string(), "--out", (dir / "bundle").string()});
    // Exit codes 0 and 3 are both accepted, with stderr shown on failure. The manifest is then
    // parsed from stdout either way.
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 3) << r.err;
    return parseJson(r.out);
}

class AnalysisArtifactsRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(AnalysisArtifactsRun, PublishesRecordsTheViewerReadsBack) {
    const RunCase& c = GetParam();
    TempDir dir;
    const Json manifest =
        runOn(std::string(c.program) == "kelmet" ? KELMET_PATH : DRAVON_PATH, c.part(), dir);
    // Every run publishes 14 artifact records whatever the program or part, including the records
    // a program skips.
    ASSERT_EQ(manifest["artifacts"].size(), 14u);
    for (const Outcome& o : c.expected) {
        const Json record = recordOf(manifest, o.type);
        EXPECT_EQ(record["status"], o.status) << o.type << ": " << dumpJson(record);
        EXPECT_EQ(record.value("reason", ""), o.reason) << o.type;
    }
    // `checkPublishedBundle` returns the problems it finds in the bundle on disk, so an empty list
    // means the records above agree with their files.
    EXPECT_THAT(checkPublishedBundle(dir / "bundle"), ::testing::IsEmpty());
}

// The six records kelmet reports as skipped with reason profile_volume in every kelmet case below.
const std::vector<Outcome> kKelmetSkips{{"thicknessGap", "skipped", "profile_volume"},
                                        {"undercut", "skipped", "profile_volume"},
                                        {"undercutSurface", "skipped", "profile_volume"},
                                        {"toolUnreachable", "skipped", "profile_volume"},
                                        {"innerCorner", "skipped", "profile_volume"},
                                        {"sharpEdge", "skipped", "profile_volume"}};

// Takes `more` by value and appends the shared skips after it. The order does not matter because
// `recordOf` looks records up by type.
std::vector<Outcome> kelmetSkipsAnd(std::vector<Outcome> more) {
    more.insert(more.end(), kKelmetSkips.begin(), kKelmetSkips.end());
    return more;
}

// Each instance is named from `RunCase::name`, so names must be unique and valid gtest
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Parts, AnalysisArtifactsRun,
    ::testing::Values(
        RunCase{"DravonOnAPartWithAnUndercut",
                "dravon",
                testmesh::makeTSlotBlock,
                {{"thicknessGap", "computed", ""},
                 {"boundaryEdge", "computed", ""},
                 {"nmEdge", "computed", ""},
                 {"selfIntersectionFace", "skipped", "no_self_intersection"},
                 {"undercut", "computed", ""},
                 {"undercutSurface", "computed", ""},
                 {"toolUnreachable", "computed", ""},
                 {"innerCorner", "computed", ""}}},
        RunCase{"KelmetOnAPartWithAnUndercut", "kelmet", testmesh::makeTSlotBlock,
                kelmetSkipsAnd({{"boundaryEdge", "computed", ""},
                                {"nmEdge", "computed", ""},
                                {"selfIntersectionFace", "skipped", "no_self_intersection"}})},
        RunCase{"DravonOnSelfIntersectingCubes",
                "dravon",
                testmesh::makeCrossingCubes,
                {{"boundaryEdge", "computed", ""},
                 {"nmEdge", "computed", ""},
                 {"selfIntersectionFace", "computed", ""}}},
        RunCase{"KelmetOnSelfIntersectingCubes", "kelmet", testmesh::makeCrossingCubes,
                kelmetSkipsAnd({{"selfIntersectionFace", "computed", ""}})},
        // Every crossing of [0,10]^3 and [5,15]^3 ends on the other face's edges.
        RunCase{"DravonOnGridAlignedCrossingCubes",
                "dravon",
                testmesh::interpenetratingCubes,
                {{"selfIntersectionFace", "computed", ""}}},
        RunCase{"DravonOnSolidsTouchingInOnePoint",
                "dravon",
                testmesh::makeTetrahedronStandingOnCube,
                {{"selfIntersectionFace", "unavailable", "self_intersection_inconclusive"}}}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

// A part turned against the axes is analysed in its face frame; the undercut
// surface must still be drawn where the undercut points are.
TEST(AnalysisArtifactsRun, TurnedPartDrawsItsUndercutSurfaceAtTheUndercut) {
    TempDir dir;
    const Json manifest =
        runOn(DRAVON_PATH, testmesh::turnedAboutZ(testmesh::makeTSlotBlock(), 30.0), dir);
    // These are assertions and not expectations because both records must exist and be computed
    // before their files are read below.
    ASSERT_EQ(recordOf(manifest, "undercut")["status"], "computed");
    ASSERT_EQ(recordOf(manifest, "undercutSurface")["status"], "computed");
    const fs::path files = dir / "bundle/files";
    // `size` from undercut.json is taken as the undercut grid's cell edge and sets how far an
    // exported face may lie from a point.
    const double cell = readDocument(files / "undercut.json")["size"].get<double>();
    const std::vector<float> points = readFloats(files / "undercut.positions.f32.bin");
    // The surface is stored as whole triangles: 9 floats per face, three corners of x, y, z each.
    const std::vector<float> corners = readFloats(files / "undercutSurface.vertices.f32.bin");
    ASSERT_FALSE(corners.empty());
    // Twice a cell's space diagonal; for example, a cell of 0.5 gives 2 * 0.5 * 1.732, about 1.73.
    const double reach = 2 * cell * std::sqrt(3.0);
    // Integer division drops any trailing floats that do not fill a whole face.
    for (std::size_t f = 0; f < corners.size() / 9; ++f) {
        bool near = false;
        // A face passes as soon as one of its three corners lies within `reach` of any undercut
        // point. The `!near` conditions end both loops at the first hit, so a passing face is not
        // scanned further.
        for (std::size_t k = 0; k < 3 && !near; ++k) {
            const float* c = &corners[9 * f + 3 * k];
            // `p + 2 < points.size()` keeps a trailing partial triple out of the scan.
            for (std::size_t p = 0; p + 2 < points.size() && !near; p += 3) {
                near = std::hypot(c[0] - points[p], c[1] - points[p + 1], c[2] - points[p + 2]) <=
                       reach;
            }
        }
        // The first stray face stops the test and reports its index.
        ASSERT_TRUE(near) << "exported face " << f << " lies away from the undercut";
    }
    EXPECT_THAT(checkPublishedBundle(dir / "bundle"), ::testing::IsEmpty());
}

// A smooth part of a million faces outgrows the sweep's candidate budget; the
// scan must still settle, and an exact scan without a pair is a clean part.
TEST(AnalysisArtifactsRun, MillionFaceSmoothPartIsFreeOfSelfIntersections) {
    TempDir dir;
    // The large mesh is run through kelmet, and only its self-intersection record is checked.
    const Json manifest = runOn(KELMET_PATH, makeLargeSmoothMesh(), dir);
    const Json record = recordOf(manifest, "selfIntersectionFace");
    EXPECT_EQ(record["status"], "skipped") << dumpJson(record);
    // The expected outcome is a skip with no_self_intersection, not unavailable: the scan must
    // come to a firm answer even on a mesh this large.
    EXPECT_EQ(record.value("reason", ""), "no_self_intersection");
    EXPECT_THAT(checkPublishedBundle(dir / "bundle"), ::testing::IsEmpty());
}

}  // namespace
}  // namespace vantrel::test
