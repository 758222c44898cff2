/*
 * Tests the staging of the five mesh artifact records and the bundle checker that validates a
 * published bundle. The PublishedMeshArtifacts fixture fills a complete box run and stages it into
 * bundle/files with writeArtifacts. Its publish step lists the staged files again, checks them and
 * writes manifest.json, after which checkPublishedBundle reports any problems. The parameter
 * tables do three things: damage staged files between staging and publishing, alter the model
 * before planning to produce each record's status and reason, and vary the analysis mesh to decide
 * whether its STL is copied from the accepted one. A last test gives writeMeshArtifacts a byte
 * budget that holds little more than the accepted mesh.
 */
#include "artifacts/planners/mesh_artifact_planner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "artifacts/planners/artifact_writing.h"
#include "artifacts/writers/stl_writer.h"
#include "artifacts/writers/triangle_mesh_writer.h"
#include "bundle/manifest/manifest_frame.h"
#include "common/sha256.h"
#include "record/mesh_model.h"
#include "tests/support/artifact_reading.h"
#include "tests/support/bundle_checker.h"
#include "tests/support/run_records.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace mesh_artifact_planner_test {

using test::namesIn;

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// A loaded run whose repair accepted a box: two topology components (the
// first six faces and the last six) forming one material body.
void fillCompleteRun(MeshModel& model) {
    // The box has 12 triangles, so every per-face array below has 12 entries.
    test::acceptAsIs(model, testmesh::box({0, 0, 0}, {10, 20, 30}));
    TopologyResult& topology = sessionResults(model.analysisSession).topology;
    topology.state = EvidenceState::valid;
    topology.components.resize(2);
    topology.componentCount = 2;
    topology.faceComponent.assign(12, 0);
    std::fill(topology.faceComponent.begin() + 6, topology.faceComponent.end(), 1);
    // Every face belongs to body 1, so the volume record sees one material body.
    model.ownershipOk = true;
    model.ownership.faceBodyId.assign(12, 1);
}

// The run's output as the driver would publish it into `out`.
class PublishedMeshArtifacts : public ::testing::Test {
protected:
    test::TempDir dir;
    MeshModel model;
    // The bundle root holds manifest.json, and artifact files go in its files subdirectory, which
    // SetUp creates before any test stages into it.
    fs::path out() const { return dir / "bundle"; }
    fs::path files() const { return out() / "files"; }

    void SetUp() override {
        fillCompleteRun(model);
        fs::create_directories(files());
    }

    // Stages every artifact into files() and returns the records and file list without writing a
    // manifest.
    ArtifactSet stage() { return writeArtifacts(model, files()); }

    // Lists the files again (after a test changed them) and writes the manifest.
    void publish(ArtifactSet set) {
        // Listing again picks up deletions, truncations and extra files made after staging, so the
        // manifest declares the bundle as it now is.
        set.files = listStagedFiles(files());
        checkComputedArtifacts(set, files());
        writeFile(out() / "manifest.json", buildManifestJson(model, "dravon", set));
    }
};

TEST_F(PublishedMeshArtifacts, CompleteRunPublishesTheFiveMeshRecordsTheViewerAccepts) {
    const ArtifactSet set = stage();
    // The analysis records follow; this run has no analysis to publish.
    ASSERT_EQ(set.artifacts.size(), 14u);
    const std::vector<std::string> types{"acceptedMesh", "analysisMesh", "topologyComponentIndex",
                                         "volumeIndex", "shellComponentIndex"};
    for (std::size_t i = 0; i < types.size(); ++i) {
        EXPECT_EQ(set.artifacts[i].type, types[i]);
        EXPECT_EQ(set.artifacts[i].status, "computed") << set.artifacts[i].reason;
    }
    // Nine floats per face (three corners of three coordinates) over 12 faces gives 108 position
    // values.
    EXPECT_EQ(set.artifacts[0].buffers[0].count, 9u * 12);
    // The topology index refers to the analysis mesh, while the shell index refers to the accepted
    // mesh.
    EXPECT_EQ(set.artifacts[2].meshRef, "files/analysisMesh.json");
    EXPECT_EQ(set.artifacts[4].meshRef, "files/acceptedMesh.json");
    EXPECT_EQ(namesIn(files()),
              (std::vector<std::string>{
                  "acceptedMesh.json", "acceptedMesh.positions.f32.bin", "acceptedMesh.stl",
                  "analysisMesh.json", "analysisMesh.positions.f32.bin", "analysisMesh.stl",
                  "shellComponentIndex.faceValues.u32.bin", "shellComponentIndex.json",
                  "topologyComponentIndex.faceValues.u32.bin", "topologyComponentIndex.json",
                  "volumeIndex.faceValues.u32.bin", "volumeIndex.json"}));
    std::string expectedValues;
    for (int face = 0; face < 12; ++face) {
        // Each value is a little-endian u32 one above the face's component, so faces 0-5
        // (component 0) hold 1 and faces 6-11 hold 2. The explicit length of 4 keeps the embedded
        // zero bytes.
        expectedValues += std::string(face < 6 ? "\1\0\0\0" : "\2\0\0\0", 4);
    }
    EXPECT_EQ(readFile(files() / "topologyComponentIndex.faceValues.u32.bin"), expectedValues);
    publish(set);
    EXPECT_THAT(test::checkPublishedBundle(out()), ::testing::IsEmpty());
}

// The checker must notice what a faulty writer would publish.
struct TamperCase {
    const char* name;
    std::function<void(const fs::path& files)> tamper;
    const char* problem;  // a part of one reported problem
};

void PrintTo(const TamperCase& c, std::ostream* os) {
    *os << c.name;
}

class BundleCheckerCatches : public PublishedMeshArtifacts,
                             public ::testing::WithParamInterface<TamperCase> {};

TEST_P(BundleCheckerCatches, FaultsOfAWriter) {
    const ArtifactSet set = stage();
    // Damage is done after staging and before publish, so the manifest hashes the damaged files
    // and only a check of their content can catch them.
    GetParam().tamper(files());
    publish(set);
    EXPECT_THAT(test::checkPublishedBundle(out()),
                ::testing::Contains(::testing::HasSubstr(GetParam().problem)));
}

// Overwrites bytes.size() bytes starting at offset at, and the file keeps its length.
void replaceBytes(const fs::path& path, std::size_t at, const std::string& bytes) {
    std::string content = readFile(path);
    content.replace(at, bytes.size(), bytes);
    writeFile(path, content);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BundleCheckerCatches,
    ::testing::Values(
        TamperCase{"ComponentPastTheFaces",
                   [](const fs::path& f) {
                       // Offset 8 is face 2's value, and 13 is set there.
                       replaceBytes(f / "topologyComponentIndex.faceValues.u32.bin", 8,
                                    std::string("\x0d\0\0\0", 4));
                   },
                   "out of range"},
        TamperCase{"ValueMissing",
                   [](const fs::path& f) {
                       const fs::path p = f / "shellComponentIndex.faceValues.u32.bin";
                       // 44 bytes hold 11 u32 values, one short of the box's 12 faces.
                       fs::resize_file(p, 44);
                   },
                   "11 face values for 12 faces"},
        TamperCase{"StlCornerMoved",
                   [](const fs::path& f) {
                       // A binary STL has 84 bytes of header and count, then 50-byte records.
                       // Within record 5, the 12-byte normal and the first corner's x take 16
                       // bytes, so this overwrites that corner's y.
                       replaceBytes(f / "analysisMesh.stl", 84 + 50 * 5 + 16,
                                    std::string("\0\0\x80\x3f", 4));
                   },
                   "analysisMesh.stl: face 5 differs from analysisMesh positions"},
        TamperCase{"StlMissing", [](const fs::path& f) { fs::remove(f / "acceptedMesh.stl"); },
                   "acceptedMesh.stl is missing"},
        TamperCase{"StlTruncated",
                   [](const fs::path& f) { fs::resize_file(f / "acceptedMesh.stl", 84 + 50 * 11); },
                   "acceptedMesh.stl: not a binary STL"},
        TamperCase{"WrongArtifactType",
                   [](const fs::path& f) {
                       // The document keeps a plausible payload kind but an artifactType of x, so
                       // the type check is what must report it.
                       writeFile(f / "volumeIndex.json",
                                 "{\"artifactType\":\"x\",\"payloadKind\":\"meshFaceScalars\"}");
                   },
                   "volumeIndex: document names another artifact type"},
        TamperCase{
            "DocumentMissing", [](const fs::path& f) { fs::remove(f / "analysisMesh.json"); },
            "topologyComponentIndex: meshRef files/analysisMesh.json names no published mesh"},
        TamperCase{"LeftoverBackup",
                   [](const fs::path& f) { writeFile(f / "volumeIndex.json.bak", "{}"); },
                   "leftover of a write transaction"}),
    [](const auto& info) { return info.param.name; });

TEST_F(PublishedMeshArtifacts, CheckerNoticesAFileTheManifestDoesNotDeclare) {
    // Publishing first means the stray file is added after the manifest was built, so it stays
    // undeclared.
    publish(stage());
    writeFile(files() / "stray.f32.bin", "abcd");
    EXPECT_THAT(test::checkPublishedBundle(out()),
                ::testing::Contains("file not declared in the manifest: files/stray.f32.bin"));
}

struct PlanCase {
    const char* name;
    std::function<void(MeshModel&)> change;
    std::vector<std::string> statuses;  // "status/reason" of the five records
    std::vector<std::string> absent;    // files that must not exist
};

void PrintTo(const PlanCase& c, std::ostream* os) {
    *os << c.name;
}

class MeshArtifactPlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(MeshArtifactPlan, RecordsEveryOutcome) {
    test::TempDir dir;
    MeshModel model;
    fillCompleteRun(model);
    GetParam().change(model);
    ArtifactSet set;
    ArtifactBudget budget;
    // Plans straight into the temp dir with a fresh default budget, so size limits play no part in
    // these cases.
    writeMeshArtifacts(set, model, dir.path(), budget);
    std::vector<std::string> statuses;
    for (const ArtifactRecord& r : set.artifacts) {
        statuses.push_back(r.status + "/" + r.reason);
    }
    EXPECT_EQ(statuses, GetParam().statuses);
    for (const std::string& name : GetParam().absent) {
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    }
    // Whatever the outcome, no temporary or backup file from a write transaction may remain.
    for (const std::string& name : namesIn(dir.path())) {
        EXPECT_THAT(name, ::testing::Not(::testing::EndsWith(".tmp")));
        EXPECT_THAT(name, ::testing::Not(::testing::EndsWith(".bak")));
    }
}

// A computed record has an empty reason, so its status string ends in the slash.
const std::string kComputed = "computed/";
const std::string kNoOrdinals = "unavailable/accepted-to-metric ordinal mapping is unavailable";
const std::string kNoTopology = "unavailable/topology face ownership is unavailable";

INSTANTIATE_TEST_SUITE_P(
    Table, MeshArtifactPlan,
    ::testing::Values(
        PlanCase{"Complete",
                 [](MeshModel&) {},
                 {kComputed, kComputed, kComputed, kComputed, kComputed},
                 {}},
        PlanCase{
            "NoAcceptedMesh",
            [](MeshModel& m) {
                // Clearing the accepted mesh and its identity makes the accepted-mesh record
                // unavailable, and the shell index loses its ordinal mapping. The analysis-side
                // records still compute.
                m.repairState.acceptedMesh = {};
                m.repairState.acceptedIdentity = {};
            },
            {"unavailable/accepted_mesh_unavailable", kComputed, kComputed, kComputed, kNoOrdinals},
            {"acceptedMesh.stl", "acceptedMesh.json", "shellComponentIndex.json"}},
        PlanCase{"NonFiniteMetricVertex",
                 [](MeshModel& m) {
                     // One NaN coordinate fails the analysis mesh, and the shell index fails with
                     // the same reason. The topology and volume records then have no mesh to refer
                     // to.
                     m.repairState.metricMesh.vertices[3].y =
                         std::numeric_limits<double>::quiet_NaN();
                 },
                 {kComputed, "failed/artifact mesh has non-finite point",
                  "unavailable/mesh_artifact_unavailable", "unavailable/mesh_artifact_unavailable",
                  "failed/artifact mesh has non-finite point"},
                 {"analysisMesh.stl", "analysisMesh.json", "analysisMesh.positions.f32.bin",
                  "topologyComponentIndex.json", "volumeIndex.json", "shellComponentIndex.json"}},
        PlanCase{"TopologyOneFaceShort",
                 [](MeshModel& m) {
                     // 11 component entries for 12 faces make all three index records unavailable
                     // rather than failed, and no topology document is left behind.
                     sessionResults(m.analysisSession).topology.faceComponent.pop_back();
                 },
                 {kComputed, kComputed, kNoTopology, kNoTopology, kNoTopology},
                 {"topologyComponentIndex.json"}},
        PlanCase{"TopologyInvalid",
                 [](MeshModel& m) {
                     sessionResults(m.analysisSession).topology.state = EvidenceState::invalid;
                 },
                 {kComputed, kComputed, kNoTopology, kNoTopology, kNoTopology},
                 {}},
        PlanCase{
            "ComponentPastTheList",
            [](MeshModel& m) { sessionResults(m.analysisSession).topology.faceComponent[4] = 2; },
            {kComputed, kComputed, "unavailable/topology face references an invalid component",
             "unavailable/topology face references an invalid component",
             "unavailable/topology face references an invalid component"},
            {}},
        PlanCase{
            "OwnershipFailedWithMessage",
            [](MeshModel& m) {
                // Only the volume index depends on ownership, and its reason is the model's
                // message when one is set.
                m.ownershipOk = false;
                m.ownershipMessage = "containment is unavailable";
            },
            {kComputed, kComputed, kComputed, "unavailable/containment is unavailable", kComputed},
            {"volumeIndex.json"}},
        PlanCase{"OwnershipFailedSilently",
                 [](MeshModel& m) { m.ownershipOk = false; },
                 {kComputed, kComputed, kComputed,
                  "unavailable/material-body ownership is unavailable", kComputed},
                 {}},
        PlanCase{"OwnershipShort",
                 [](MeshModel& m) { m.ownership.faceBodyId.pop_back(); },
                 {kComputed, kComputed, kComputed,
                  "failed/face-index value count does not match metric mesh", kComputed},
                 {"volumeIndex.json", "volumeIndex.faceValues.u32.bin"}},
        PlanCase{"MetricWindsAFaceTheOtherWay",
                 [](MeshModel& m) {
                     // Reversing one face's winding keeps the face order, so every record still
                     // computes.
                     std::swap(m.repairState.metricMesh.faces[0][1],
                               m.repairState.metricMesh.faces[0][2]);
                 },
                 {kComputed, kComputed, kComputed, kComputed, kComputed},
                 {}},
        PlanCase{"MetricReordersFaces",
                 [](MeshModel& m) {
                     // Swapping two faces breaks the accepted-to-metric face ordinal mapping, so
                     // only the shell index becomes unavailable.
                     std::swap(m.repairState.metricMesh.faces[0],
                               m.repairState.metricMesh.faces[1]);
                 },
                 {kComputed, kComputed, kComputed, kComputed, kNoOrdinals},
                 {"shellComponentIndex.json"}},
        PlanCase{"MetricIdentityEmpty",
                 [](MeshModel& m) { m.repairState.metricIdentity = {}; },
                 {kComputed, kComputed, "failed/artifact face ordinal map has stale mesh identity",
                  "failed/artifact face ordinal map has stale mesh identity", kNoOrdinals},
                 {}}),
    [](const auto& info) { return info.param.name; });

// The analysis STL copy is copied from the accepted one only when both meshes hold the same
// bytes; otherwise it is made from the analysis mesh. Every listed SHA-256 is its file's.
struct StlCopyCase {
    const char* name;
    void (*change)(IndexedMesh& analysis);
    bool copied;
};

void PrintTo(const StlCopyCase& c, std::ostream* os) {
    *os << c.name;
}

class StlCopies : public PublishedMeshArtifacts,
                  public ::testing::WithParamInterface<StlCopyCase> {};

TEST_P(StlCopies, AreTheBytesOfTheirOwnMesh) {
    // The change is made to the analysis mesh before staging, so it decides whether set.copies
    // gets an STL copy.
    GetParam().change(model.repairState.metricMesh);
    const ArtifactSet set = stage();
    EXPECT_EQ(set.copies.size(), GetParam().copied ? 1u : 0u);
    ArtifactBudget budget;
    for (const auto& [mesh, name] :
         {std::pair{&model.repairState.acceptedMesh, "acceptedMesh.stl"},
          std::pair{&model.repairState.metricMesh, "analysisMesh.stl"}}) {
        // Writes each STL afresh from its own mesh into the temp dir root. The staged file, copied
        // or not, must match it byte for byte.
        publishStlArtifact(*mesh, {dir / name}, budget);
        EXPECT_EQ(readFile(files() / name), readFile(dir / name)) << name;
    }
    for (const BundleFileEntry& file : set.files) {
        std::string hex;
        std::string error;
        // Every declared file's hash must be the SHA-256 of its staged bytes, a copied STL
        // included.
        ASSERT_TRUE(sha256File((out() / file.path).string(), hex, error)) << file.path;
        EXPECT_EQ(file.sha256, hex) << file.path;
    }
    publish(set);
    EXPECT_THAT(test::checkPublishedBundle(out()), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, StlCopies,
                         ::testing::Values(StlCopyCase{"SameMesh", [](IndexedMesh&) {}, true},
                                           StlCopyCase{"OneFaceWoundBack",
                                                       [](IndexedMesh& m) {
                                                           std::swap(m.faces[3][1], m.faces[3][2]);
                                                       },
                                                       false},
                                           StlCopyCase{"NegativeZero",
                                                       [](IndexedMesh& m) {
                                                           for (Vec3& v : m.vertices) {
                                                               // -0.0 compares equal to 0.0 but has other bytes, so
                                                               // the two meshes no longer hold the same bytes and
                                                               // no copy is made.
                                                               v.x = v.x == 0.0 ? -0.0 : v.x;
                                                           }
                                                       },
                                                       false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MeshArtifactPlanBudget, ArtifactThatDoesNotFitFailsAloneAndWritesNothing) {
    test::TempDir dir;
    MeshModel model;
    fillCompleteRun(model);
    ArtifactSet set;
    ArtifactBudget budget;
    // Room for the accepted mesh's document and positions and hardly more.
    const TriangleMeshArtifactRequest accepted{
        dir / "acceptedMesh.json", "acceptedMesh", "post_cleanup_mesh", "viewer_mesh",
        stagedPathRef(dir.path(), "acceptedMesh.positions.f32.bin")};
    // The limit admits the accepted mesh's JSON document and position bytes with 10 bytes spare,
    // so the budget refuses every file that would follow them.
    budget.byteLimit = triangleMeshDocument(model.repairState.acceptedMesh, accepted).size() +
                       triangleSoupBytes(model.repairState.acceptedMesh) + 10;
    writeMeshArtifacts(set, model, dir.path(), budget);
    ASSERT_EQ(set.artifacts.size(), 5u);
    EXPECT_EQ(set.artifacts[0].status, "computed");
    // The values drawn on the analysis mesh have no mesh to go with; those on
    // the accepted mesh do not fit either.
    const std::vector<std::string> expected{
        "failed/artifact_too_large", "unavailable/mesh_artifact_unavailable",
        "unavailable/mesh_artifact_unavailable", "failed/artifact_too_large"};
    for (std::size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(set.artifacts[i].status + "/" + set.artifacts[i].reason, expected[i - 1])
            << set.artifacts[i].type;
    }
    EXPECT_EQ(namesIn(dir.path()),
              (std::vector<std::string>{"acceptedMesh.json", "acceptedMesh.positions.f32.bin"}));
    std::uint64_t onDisk = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        onDisk += entry.file_size();
    }
    // The reserved total must equal the bytes left on disk, so refused artifacts keep no share of
    // the budget.
    EXPECT_EQ(budget.reservedBytes, onDisk);
}

}  // namespace mesh_artifact_planner_test
}  // namespace vantrel
