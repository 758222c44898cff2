// Whole runs checked through the published mesh artifacts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/bundle_checker.h"
#include "tests/support/json_io.h"
#include "tests/support/large_meshes.h"
#include "tests/support/run_process.h"
#include "tests/support/stl_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_meshes.h"

namespace vantrel::test {
namespace mesh_artifacts_run_test {

namespace fs = std::filesystem;

// Scans the manifest's artifacts array in order and returns the first record whose type matches,
// or a JSON null when none does.
nlohmann::json recordOf(const nlohmann::json& manifest, const std::string& type) {
    for (const auto& record : manifest["artifacts"]) {
        if (record["type"] == type) {
            return record;
        }
    }
    return nullptr;
}

TEST(MeshArtifactsRun, BoxPublishesBothMeshesAndTheirStlCopies) {
    TempDir dir;
    const fs::path source = dir / "part.stl";
    const fs::path out = dir / "bundle";
    writeBinaryStl(source, testmesh::box({0, 0, 0}, {10, 20, 30}));
    const ProcessResult r =
        runProcess(DRAVON_PATH, {"--input", source.string(), "--out", out.string()});
    ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 3) << r.err;
    const auto manifest = parseJson(r.out);
    for (const char* type : {"acceptedMesh", "analysisMesh"}) {
        EXPECT_EQ(recordOf(manifest, type)["status"], "computed") << type;
    }
    for (const char* name : {"acceptedMesh.stl", "analysisMesh.stl"}) {
        // A binary STL is an 84-byte header and count plus 50 bytes a triangle. The 12-triangle
        // box gives 84 + 600 = 684 bytes for each copy.
        EXPECT_EQ(fs::file_size(out / "files" / name), 84u + 50u * 12u) << name;
    }
    EXPECT_THAT(checkPublishedBundle(out), ::testing::IsEmpty());
}

// 1,000,000 faces: the positions buffers (36 bytes a face) pass 32 MiB, which
// verification would refuse for the whole bundle; only those records fail.
TEST(MeshArtifactsRun, MillionFacePartPublishesWithoutTheOversizedBuffers) {
    TempDir dir;
    const fs::path source = dir / "part.stl";
    const fs::path out = dir / "bundle";
    writeBinaryStl(source, makeLargeSmoothMesh());
    // 84 + 50 × 1,000,000 = 50,000,084 bytes, which confirms that the generated mesh has a million
    // triangles before the run starts.
    ASSERT_EQ(fs::file_size(source), 84u + 50u * 1000000u);

    const ProcessResult r =
        runProcess(DRAVON_PATH, {"--input", source.string(), "--out", out.string()});
    ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 3) << r.err;
    const auto manifest = parseJson(r.out);
    EXPECT_EQ(r.exitCode, manifest["status"] == "ok" ? 0 : 3);
    // The accepted mesh keeps all its faces in the manifest's counts even though its own artifact
    // records fail.
    EXPECT_EQ(manifest["meshes"]["accepted"]["faceCount"], 1000000);

    for (const char* type : {"acceptedMesh", "analysisMesh"}) {
        const auto record = recordOf(manifest, type);
        // 36 bytes × 1,000,000 faces = 36,000,000 bytes, which is above 32 MiB (33,554,432). So
        // both mesh records fail, while the run as a whole still publishes.
        EXPECT_EQ(record["status"], "failed") << type;
        EXPECT_EQ(record["reason"], "artifact_too_large") << type;
    }
    // Each index record republishes its reference mesh with it, so none can be computed.
    for (const char* type : {"topologyComponentIndex", "volumeIndex", "shellComponentIndex"}) {
        const auto record = recordOf(manifest, type);
        // Either failed or some other non-computed status passes. The reason is pinned only when
        // the status is failed.
        EXPECT_NE(record["status"], "computed") << type;
        if (record["status"] == "failed") {
            EXPECT_EQ(record["reason"], "artifact_too_large") << type;
        }
    }
    for (const char* name : {"acceptedMesh.json", "acceptedMesh.positions.f32.bin",
                             "analysisMesh.json", "analysisMesh.positions.f32.bin"}) {
        // A refused record leaves neither its JSON nor its positions buffer in the files folder.
        EXPECT_FALSE(fs::exists(out / "files" / name)) << name;
    }
    EXPECT_EQ(fs::file_size(out / "files" / "acceptedMesh.stl"), 84u + 50u * 1000000u);
    EXPECT_THAT(checkPublishedBundle(out), ::testing::IsEmpty());
}

}  // namespace mesh_artifacts_run_test
}  // namespace vantrel::test
