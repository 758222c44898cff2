/*
 * Exercises the record helpers the bundle writer builds on. These cover sorting staged paths into
 * kinds, a record's path from unavailable to computed or failed, and listing staged files in
 * bytewise order with size, hash and kind. Listed copies reuse an original's hash, and a check
 * after writing rewrites buffer counts or fails records whose files are missing or malformed. Each
 * test that touches files works in its own temporary directory.
 */
#include "artifacts/artifact_records.h"
#include "artifacts/planners/artifact_writing.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "record/mesh_model.h"
#include "tests/support/temp_dir.h"

namespace vantrel {
namespace {

struct KindCase {
    const char* path;
    const char* kind;
};

class BundleFileKindTable : public ::testing::TestWithParam<KindCase> {};

// Only the last component decides, and the match is exact: files/.json and a.JSON are plain
// buffers, and AcceptedMesh.stl, unlike acceptedMesh.stl, is no source mesh.
TEST_P(BundleFileKindTable, ClassifiesByLastComponent) {
    EXPECT_EQ(bundleFileKind(GetParam().path), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BundleFileKindTable,
    ::testing::Values(KindCase{"files/undercut.json", "artifactJson"},
                      KindCase{"files/analysisMesh.stl", "sourceMesh"},
                      KindCase{"files/acceptedMesh.stl", "sourceMesh"},
                      KindCase{"files/other.stl", "artifactBuffer"},
                      KindCase{"files/AcceptedMesh.stl", "artifactBuffer"},
                      KindCase{"files/thicknessGap.gaps.f32.bin", "artifactBuffer"},
                      KindCase{"files/undercut.volumeIndices.u32.bin", "artifactBuffer"},
                      KindCase{"files/.json", "artifactBuffer"},
                      KindCase{"files/a.JSON", "artifactBuffer"},
                      KindCase{"manifest.json", "artifactJson"}));

TEST(ArtifactRecord, LifecycleHelpers) {
    // A new record starts unavailable with reason not_written until a writer marks it.
    ArtifactRecord r = makeArtifactRecord("boundaryEdge", "edgeSegments");
    EXPECT_EQ(r.status, "unavailable");
    EXPECT_EQ(r.reason, "not_written");
    EXPECT_EQ(r.payloadKind, "edgeSegments");
    // Marking a record computed clears its reason, sets the viewer_mesh space and prefixes each
    // buffer's file name with files/ to make its ref.
    markArtifactComputed(
        r, "files/acceptedMesh.json",
        {makeBufferRef("positions", "boundaryEdge.positions.f32.bin", "float32", 0)});
    EXPECT_EQ(r.status, "computed");
    EXPECT_EQ(r.reason, "");
    EXPECT_EQ(r.coordinateSpace, "viewer_mesh");
    ASSERT_EQ(r.buffers.size(), 1u);
    EXPECT_EQ(r.buffers[0].ref, "files/boundaryEdge.positions.f32.bin");
    // A failed mark takes the exception's message as its reason.
    markArtifactFailed(r, std::runtime_error("disk full"));
    EXPECT_EQ(r.status, "failed");
    EXPECT_EQ(r.reason, "disk full");
    // The on-disk path joins the staging directory and name; the ref stays bundle-relative under
    // files/.
    const BinaryPathRef ref = stagedPathRef("/s/files", "x.u32.bin");
    EXPECT_EQ(ref.path.shown, std::filesystem::path("/s/files/x.u32.bin"));
    EXPECT_EQ(ref.ref, "files/x.u32.bin");
}

TEST(ListStagedFiles, SortsBytewiseAndSkipsDirectories) {
    test::TempDir dir;
    for (const char* name :
         {"undercutSurface.json", "undercut.positions.f32.bin", "acceptedMesh.stl",
          "acceptedMesh.positions.f32.bin", "acceptedMesh.json", "thicknessGap.gaps.f32.bin",
          "thicknessGap.gapComponentIds.u32.bin"}) {
        test::writeFile(dir / name, "abcd");
    }
    // A subdirectory in the staging area must not show up in the listing.
    std::filesystem::create_directory(dir / "sub");
    const auto files = listStagedFiles(dir.path());
    std::vector<std::string> paths;
    for (const auto& f : files)
        paths.push_back(f.path);
    // Bytewise order: undercut.positions comes before undercutSurface because '.' (0x2E) sorts
    // below 'S' (0x53), and gapComponentIds comes before gaps because 'C' sorts below 's'.
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "files/acceptedMesh.json", "files/acceptedMesh.positions.f32.bin",
                         "files/acceptedMesh.stl", "files/thicknessGap.gapComponentIds.u32.bin",
                         "files/thicknessGap.gaps.f32.bin", "files/undercut.positions.f32.bin",
                         "files/undercutSurface.json"}));
    // files[0] is acceptedMesh.json, written as abcd, so its hash is the kAbcd value below.
    EXPECT_EQ(files[0].bytes, 4u);
    EXPECT_EQ(files[0].sha256, "88d4266fd4e6338d13b845fcf289579d209c897823b9217da3e161936f031589");
    EXPECT_EQ(files[0].kind, "artifactJson");
    // files[2] is acceptedMesh.stl, a source mesh by its exact name.
    EXPECT_EQ(files[2].kind, "sourceMesh");
}

// A staged copy takes its original's SHA-256 only while the original is listed with its size;
// otherwise the copy's own bytes are read. The first case gives the copy other bytes than its
// original's to show which of the two was hashed.
struct CopyCase {
    const char* name;
    const char* original;       // the original named in the copy list
    std::string originalBytes;  // written as a.stl
    const char* copyHash;       // the SHA-256 expected for b.stl
};

// Prints only the case name, so test output does not show the struct's raw bytes.
void PrintTo(const CopyCase& c, std::ostream* os) {
    *os << c.name;
}

class ListStagedCopies : public ::testing::TestWithParam<CopyCase> {};

TEST_P(ListStagedCopies, TakeTheOriginalsHashOnlyWhenItIsListedAlike) {
    const CopyCase& c = GetParam();
    test::TempDir dir;
    test::writeFile(dir / "a.stl", c.originalBytes);
    test::writeFile(dir / "b.stl", "abcd");
    // b.stl is listed as a copy of c.original. b.stl is the second entry because a.stl sorts
    // first.
    const auto files = listStagedFiles(dir.path(), {{"files/b.stl", c.original}});
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].path, "files/b.stl");
    EXPECT_EQ(files[1].bytes, 4u);
    EXPECT_EQ(files[1].sha256, c.copyHash);
    EXPECT_EQ(files[1].kind, "artifactBuffer");
}

// SHA-256 of "abcd" and of "abce".
constexpr const char* kAbcd = "88d4266fd4e6338d13b845fcf289579d209c897823b9217da3e161936f031589";
constexpr const char* kAbce = "84e73dc50f2be9000ab2a87f8026c1f45e1fec954af502e9904031645b190d4f";

INSTANTIATE_TEST_SUITE_P(
    Table, ListStagedCopies,
    ::testing::Values(CopyCase{"OriginalListedAlikeIsNotReadAgain", "files/a.stl", "abce", kAbce},
                      CopyCase{"OriginalNotStaged", "files/absent.stl", "abcd", kAbcd},
                      CopyCase{"OriginalOfAnotherSize", "files/a.stl", "abcde", kAbcd}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckComputedArtifacts, RewritesCountsAndFailsMissingFiles) {
    test::TempDir dir;
    test::writeFile(dir / "a.json", "{}");
    // 36 bytes are nine float32 values, the count the check writes back.
    test::writeFile(dir / "a.positions.f32.bin", std::string(36, '\0'));
    test::writeFile(dir / "b.json", "{}");
    // 10 bytes are no whole number of floats, so b fails with binary_missing even though b.json
    // exists.
    test::writeFile(dir / "b.positions.f32.bin", std::string(10, '\0'));
    // c has a buffer of 8 bytes (two floats) but no c.json. Its count is still rewritten to 2
    // while the record fails.
    test::writeFile(dir / "c.positions.f32.bin", std::string(8, '\0'));

    ArtifactSet set;
    // Type d gets a record but has neither document nor buffer staged.
    for (const char* type : {"a", "b", "c", "d"}) {
        ArtifactRecord r = makeArtifactRecord(type, "edgeSegments");
        markArtifactComputed(
            r, "",
            {makeBufferRef("positions", std::string(type) + ".positions.f32.bin", "float32", 0)});
        set.artifacts.push_back(r);
    }
    set.artifacts.push_back(makeArtifactRecord("e", "pointCloud"));  // not computed: untouched
    // The listing is taken after every file is written and before the check, which is handed both
    // the set and the directory.
    set.files = listStagedFiles(dir.path());
    checkComputedArtifacts(set, dir.path());

    EXPECT_EQ(set.artifacts[0].status, "computed");
    EXPECT_EQ(set.artifacts[0].buffers[0].count, 9u);
    EXPECT_EQ(set.artifacts[1].status, "failed");  // size not a multiple of 4
    EXPECT_EQ(set.artifacts[1].reason, "binary_missing");
    EXPECT_EQ(set.artifacts[2].status, "failed");  // document missing
    EXPECT_EQ(set.artifacts[2].buffers[0].count, 2u);
    EXPECT_EQ(set.artifacts[3].status, "failed");  // nothing staged
    EXPECT_EQ(set.artifacts[4].status, "unavailable");
    EXPECT_EQ(set.artifacts[4].reason, "not_written");
}

// A model that was never loaded yields no records, and a file already in the directory is not
// listed either.
TEST(WriteArtifacts, UnloadedRunYieldsEmptySet) {
    test::TempDir dir;
    test::writeFile(dir / "stray.json", "{}");
    MeshModel model;
    const ArtifactSet set = writeArtifacts(model, dir.path());
    EXPECT_TRUE(set.artifacts.empty());
    EXPECT_TRUE(set.files.empty());
}

}  // namespace
}  // namespace vantrel
