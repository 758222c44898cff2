/*
 * Checks the manifest frame. runStatus is tried over a table of tool kinds and stage outcomes. The
 * name tables must map out-of-range codes to a fixed name. The mesh digest text, the exact
 * artifact JSON text and buildManifestJson are checked too. loadedModel and succeed build minimal
 * hand-made records for the status tests. MeshIdentityRuns instead writes real STL files and runs
 * the whole analysis, then compares each manifest identity with a fresh digest of the matching
 * mesh.
 */
#include "bundle/manifest/manifest_frame.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "driver/run_analysis.h"
#include "record/mesh_model.h"
#include "tests/support/json_io.h"
#include "tests/support/repair_fixtures.h"
#include "tests/support/stl_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace {

// Sets both ran and status; a status of success without ran does not count, as
// UnloadedIsRejectedAndRanFlagMatters shows.
void succeed(MeshModel& m, AnalysisStage stage) {
    StageResult& r = stageResultAt(m, stage);
    r.ran = true;
    r.status = StageStatus::success;
}

// A one-triangle source mesh marked loaded, with no stage run and the session not prepared; each
// test adds only what it needs.
MeshModel loadedModel(ToolKind kind) {
    MeshModel m;
    m.toolKind = kind;
    m.loaded = true;
    m.repairState.sourceMesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.repairState.sourceMesh.faces = {{0, 1, 2}};
    return m;
}

// Each flag maps to one setting in Decides. grid sets the volume grid both available and adopted,
// and volumes marks the volumes stage as succeeded.
struct StatusCase {
    const char* name;
    ToolKind kind;
    bool prepared;
    bool topology;
    bool grid;
    bool volumes;
    bool thicknessGap;
    bool manufacturing;
    RunStatus expected;
};

class RunStatusTable : public ::testing::TestWithParam<StatusCase> {};

TEST_P(RunStatusTable, Decides) {
    const StatusCase& c = GetParam();
    MeshModel m = loadedModel(c.kind);
    m.sessionPrepared = c.prepared;
    if (c.topology)
        succeed(m, AnalysisStage::topology);
    if (c.volumes)
        succeed(m, AnalysisStage::volumes);
    if (c.thicknessGap)
        succeed(m, AnalysisStage::thicknessGap);
    m.volumeGrid.available = c.grid;
    m.volumeGrid.adopted = c.grid;
    m.manufacturingOk = c.manufacturing;
    EXPECT_EQ(runStatus(m), c.expected);
}

// As the table shows, analyse needs a prepared session, topology, volume columns from either the
// grid or the volumes stage, thickness and manufacturing; volume needs neither thickness nor
// manufacturing. Losing any required part gives partial.
INSTANTIATE_TEST_SUITE_P(
    Table, RunStatusTable,
    ::testing::Values(StatusCase{"AnalyseAll", ToolKind::analyse, true, true, true, false, true,
                                 true, RunStatus::ok},
                      StatusCase{"AnalyseFallbackColumns", ToolKind::analyse, true, true, false,
                                 true, true, true, RunStatus::ok},
                      StatusCase{"AnalyseNoColumns", ToolKind::analyse, true, true, false, false,
                                 true, true, RunStatus::partial},
                      StatusCase{"AnalyseNoManufacturing", ToolKind::analyse, true, true, true,
                                 false, true, false, RunStatus::partial},
                      StatusCase{"AnalyseNoThickness", ToolKind::analyse, true, true, true, false,
                                 false, true, RunStatus::partial},
                      StatusCase{"VolumeWithoutThickness", ToolKind::volume, true, true, true,
                                 false, false, false, RunStatus::ok},
                      StatusCase{"NotPrepared", ToolKind::volume, false, true, true, false, false,
                                 false, RunStatus::partial},
                      StatusCase{"NoTopology", ToolKind::volume, true, false, true, false, false,
                                 false, RunStatus::partial}),
    [](const auto& info) { return info.param.name; });

TEST(RunStatusTest, UnloadedIsRejectedAndRanFlagMatters) {
    MeshModel m;
    // A default record is not loaded and is rejected outright.
    EXPECT_EQ(runStatus(m), RunStatus::rejected);
    MeshModel loaded = loadedModel(ToolKind::volume);
    loaded.sessionPrepared = true;
    loaded.volumeGrid.available = loaded.volumeGrid.adopted = true;
    // Only status is set here, so topology still counts as not run and the run is partial.
    stageResultAt(loaded, AnalysisStage::topology).status = StageStatus::success;  // ran not set
    EXPECT_EQ(runStatus(loaded), RunStatus::partial);
    // With the grid no longer adopted and the volumes stage succeeded, the columns come from the
    // directional fallback.
    loaded.volumeGrid.adopted = false;
    succeed(loaded, AnalysisStage::volumes);
    EXPECT_EQ(volumeColumnsSourceName(volumeColumnsSource(loaded)), "directional_fallback");
}

// Each table gives a fixed name for codes past its end or below zero instead of reading outside
// it, as 9, 5 and -1 show.
TEST(NameTables, FallBackBeyondTheTable) {
    EXPECT_EQ(stageStatusName(0), "pending");
    EXPECT_EQ(stageStatusName(4), "unavailable");
    EXPECT_EQ(stageStatusName(9), "unavailable");
    EXPECT_EQ(metricStatusName(0), "skipped");
    EXPECT_EQ(metricStatusName(1), "computed");
    EXPECT_EQ(metricStatusName(3), "skipped");
    EXPECT_EQ(evidenceStateName(3), "unavailable");
    EXPECT_EQ(evidenceStateName(4), "unknown");
    EXPECT_EQ(repairOutcomeName(2), "best_effort");
    EXPECT_EQ(repairOutcomeName(5), "unknown");
    EXPECT_EQ(repairOutcomeName(-1), "unknown");
}

// The text is the "fnv1a64:" prefix plus sixteen lowercase hex digits. Leading zeros are kept, as
// the second value shows, and an empty mesh still gets a digest.
TEST(MeshDigestTextTest, SixteenHexDigits) {
    IndexedMesh empty;
    EXPECT_EQ(meshDigestText(empty), "fnv1a64:a31e272015f12c43");
    IndexedMesh tri;
    tri.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    tri.faces = {{0, 1, 2}};
    EXPECT_EQ(meshDigestText(tri), "fnv1a64:0575e4978d8a1a22");
}

// The first record has its reason cleared, so its reason key is dropped. The second is marked
// computed, which adds meshRef, a viewer_mesh coordinate space and buffers whose refs gain a
// "files/" prefix. Setting volumeMeshStatus adds a volumeMesh object. The output is a bare
// fragment without braces.
TEST(WriteArtifactsJsonTest, OptionalKeysAreLeftOut) {
    ArtifactSet set;
    ArtifactRecord plain = makeArtifactRecord("nmEdge", "edgeSegments");
    plain.reason.clear();
    set.artifacts.push_back(plain);
    ArtifactRecord undercut = makeArtifactRecord("undercut", "pointCloud");
    markArtifactComputed(undercut, "files/analysisMesh.json",
                         {makeBufferRef("positions", "undercut.positions.f32.bin", "float32", 3)});
    undercut.volumeMeshStatus = "omitted";
    set.artifacts.push_back(undercut);
    // The file entry's fields are written as path, bytes, sha256 and kind, with the hash string
    // copied verbatim.
    set.files.push_back({"files/undercut.json", 2, std::string(64, 'a'), "artifactJson"});
    std::ostringstream out;
    writeArtifactsJson(out, set);
    EXPECT_EQ(
        out.str(),
        "\"artifacts\":[{\"type\":\"nmEdge\",\"status\":\"unavailable\",\"payloadKind\":"
        "\"edgeSegments\"},{\"type\":\"undercut\",\"status\":\"computed\",\"meshRef\":\"files/"
        "analysisMesh.json\",\"coordinateSpace\":\"viewer_mesh\",\"payloadKind\":\"pointCloud\","
        "\"volumeMesh\":{\"status\":\"omitted\"},\"buffers\":[{\"name\":\"positions\",\"ref\":"
        "\"files/undercut.positions.f32.bin\",\"componentType\":\"float32\",\"count\":3}]}],"
        "\"files\":[{\"path\":\"files/undercut.json\",\"bytes\":2,\"sha256\":\"" +
            std::string(64, 'a') + "\",\"kind\":\"artifactJson\"}]");
    std::ostringstream empty;
    writeArtifactsJson(empty, ArtifactSet{});
    // An empty set still writes both arrays.
    EXPECT_EQ(empty.str(), "\"artifacts\":[],\"files\":[]");
}

// Only loadedModel's source mesh exists here and the session is not prepared.
TEST(BuildManifestJsonTest, SourceMeshRunWithoutHash) {
    MeshModel m = loadedModel(ToolKind::volume);
    // Quotes and non-ASCII bytes in the file name must be escaped so the name parses back
    // unchanged.
    m.sourceFileName = "naïve \"part\".stl";
    m.sourceBytes = 84;
    const std::string text = buildManifestJson(m, "kelmet", ArtifactSet{});
    // The manifest text ends with a newline.
    ASSERT_EQ(text.back(), '\n');
    const auto manifest = test::parseOrderedJson(text);
    // No hash was given, so sha256 is written as null rather than left out.
    EXPECT_EQ(manifest["source"]["sha256"], nullptr);
    EXPECT_EQ(manifest["source"]["fileName"], "naïve \"part\".stl");
    EXPECT_EQ(manifest["options"]["profile"], "volume");
    // With no accepted mesh, accepted is null and the analysis entry names the source mesh and
    // shares its identity.
    EXPECT_EQ(manifest["meshes"]["accepted"], nullptr);
    EXPECT_EQ(manifest["meshes"]["analysis"]["mesh"], "source_mesh");
    EXPECT_EQ(manifest["meshes"]["analysis"]["identity"], manifest["meshes"]["source"]["identity"]);
    EXPECT_FALSE(manifest.contains("evidence"));
    EXPECT_FALSE(manifest["producer"].contains("sourceRevision"));
}

// A whole run whose repair leaves the mesh as it came or changes it, and whose session may read
// the accepted faces in another winding: every identity is the digest of its own mesh, never
// one the session took of other bytes.
struct IdentityRun {
    // mesh builds the STL content. repairChangesMesh says whether the source and accepted digests
    // should differ. sessionWindingDiffers says whether the session's mesh digest should differ
    // from the analysis identity.
    const char* name;
    IndexedMesh (*mesh)();
    bool repairChangesMesh;
    bool sessionWindingDiffers;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const IdentityRun& c, std::ostream* os) {
    *os << c.name;
}

class MeshIdentityRuns : public ::testing::TestWithParam<IdentityRun> {};

// Runs the full driver on a written STL file, so the identities come from a real repair and
// session, not hand-set fields.
TEST_P(MeshIdentityRuns, EachIdentityIsItsOwnMeshDigest) {
    const IdentityRun& c = GetParam();
    test::TempDir dir;
    test::writeBinaryStl(dir / "part.stl", c.mesh());
    const MeshModel m = runAnalysis(ToolKind::analyse, (dir / "part.stl").string());
    ASSERT_TRUE(m.loaded);
    ASSERT_TRUE(m.sessionPrepared);
    const MeshRepairState& state = m.repairState;
    // A zero serial would mean no accepted identity was assigned.
    ASSERT_NE(state.acceptedIdentity.serial, 0u);
    const auto manifest = test::parseOrderedJson(buildManifestJson(m, "dravon", ArtifactSet{}));
    const auto& meshes = manifest["meshes"];
    EXPECT_EQ(meshes["source"]["identity"], meshDigestText(state.sourceMesh));
    EXPECT_EQ(meshes["accepted"]["identity"], meshDigestText(state.acceptedMesh));
    EXPECT_EQ(meshes["analysis"]["identity"], meshDigestText(analysisMesh(m)));

    // The table holds both kinds of run.
    EXPECT_EQ(meshes["source"]["identity"] != meshes["accepted"]["identity"], c.repairChangesMesh);
    // The session may hold the faces in another winding, so its digest can differ from the
    // analysis identity; the manifest must not take the session's.
    EXPECT_EQ(meshDigestText(sessionMesh(m)) != meshes["analysis"]["identity"],
              c.sessionWindingDiffers);
}

// Only RepeatedFacet and Flap have their mesh changed by repair, and only OutwardCubeInCube has a
// session winding that differs. The first two lambdas wrap factories that take arguments; the
// others are passed directly.
INSTANTIATE_TEST_SUITE_P(
    Table, MeshIdentityRuns,
    ::testing::Values(IdentityRun{"CleanBox",
                                  [] {
                                      return testmesh::box({0, 0, 0}, {10, 20, 30});
                                  },
                                  false, false},
                      IdentityRun{"RepeatedFacet",
                                  [] { return testmesh::cubeWithRepeatedFacet(false); }, true,
                                  false},
                      IdentityRun{"Flap", testmesh::cubeWithFlap, true, false},
                      IdentityRun{"OutwardCubeInCube", testmesh::cubeInCube, false, true},
                      IdentityRun{"CubeAroundCavity", testmesh::cubeAroundCavity, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel
