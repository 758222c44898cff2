/*
 * Checks bundle verification limits on real files of chosen sizes, made by resizing empty files
 * instead of writing bytes. Per-file cases call verifyBundleFile with a BundleVerifyContext and
 * compare either "ok" or context.error. Whole-bundle cases use Staged, which builds a files
 * directory, a manifest and a matching declaration list, then calls verifyBundleFiles. Sizes sit
 * at each limit and one byte above: 8 MiB for JSON including the manifest, 256 MiB per source
 * mesh, 32 MiB per other buffer, 64 files, and a total byte limit that counts the manifest.
 */
#include "bundle/publication/bundle_verification.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

// Files of any size without writing their bytes.
void makeSizedFile(const fs::path& path, std::uint64_t bytes) {
    writeFile(path, "");
    fs::resize_file(path, bytes);
}

// Any .json extension gives artifactJson, and exactly the two mesh names give sourceMesh. A bare
// ".json" has no extension in std::filesystem and "acceptedMesh.stl.bin" is not an exact mesh
// name, so both become artifactBuffer.
std::string kindOfName(const std::string& name) {
    if (fs::path(name).extension() == ".json")
        return "artifactJson";
    if (name == "acceptedMesh.stl" || name == "analysisMesh.stl")
        return "sourceMesh";
    return "artifactBuffer";
}

// A staging directory: files/ with the given files, all declared, and a manifest.
struct Staged {
    TempDir tmp;
    fs::path filesDir = tmp / "files";
    fs::path manifestPath = tmp / "manifest.json";
    std::vector<DeclaredBundleFile> declared;

    // The manifest defaults to 2 bytes and counts toward the file and byte totals.
    explicit Staged(std::uint64_t manifestBytes = 2) {
        fs::create_directories(filesDir);
        makeSizedFile(manifestPath, manifestBytes);
    }
    void add(const std::string& name, std::uint64_t bytes) {
        makeSizedFile(filesDir / name, bytes);
        // Declarations carry the files/ prefix and the exact size written, so an unaltered Staged
        // always matches its files.
        declared.push_back({"files/" + name, bytes, kindOfName(name)});
    }
    std::string verify() const {
        std::string error;
        // Returns the error text rather than false, so a failing EXPECT_EQ shows the message.
        return verifyBundleFiles(filesDir, manifestPath, declared, error) ? "ok" : error;
    }
};

struct LimitCase {
    const char* name;
    const char* fileName;
    std::uint64_t bytes;
    bool asManifest;
    const char* expected;
};

class FileLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FileLimit, PassesAtTheLimitAndFailsOneByteAbove) {
    const LimitCase& c = GetParam();
    TempDir tmp;
    const fs::path path = tmp / c.fileName;
    makeSizedFile(path, c.bytes);
    BundleVerifyContext context;
    // With asManifest, the file itself becomes the manifest path and no declaration is passed, so
    // JSON rules apply whatever its name.
    context.manifestPath = c.asManifest ? path : tmp / "manifest.json";
    const DeclaredBundleFile declared{std::string("files/") + c.fileName, c.bytes,
                                      kindOfName(c.fileName)};
    const bool ok = verifyBundleFile(context, path, c.asManifest ? nullptr : &declared);
    EXPECT_EQ(ok ? std::string("ok") : context.error, c.expected);
    if (ok) {
        // On success the context counts exactly this one file and its size.
        EXPECT_EQ(context.fileCount, 1u);
        EXPECT_EQ(context.totalBytes, c.bytes);
    }
}

// 8'388'608 is 8 MiB, 268'435'456 is 256 MiB and 33'554'432 is 32 MiB; each limit is probed
// exactly and one byte above.
const LimitCase kLimitCases[] = {
    {"JsonAtLimit", "undercut.json", 8'388'608, false, "ok"},
    {"JsonAbove", "undercut.json", 8'388'609, false, "artifact json exceeds 8 MiB"},
    {"ManifestAtLimit", "manifest.json", 8'388'608, true, "ok"},
    {"ManifestAbove", "manifest.json", 8'388'609, true, "artifact json exceeds 8 MiB"},
    // The manifest is json whatever its name says.
    {"ManifestNamedLikeABuffer", "manifest.bin", 8'388'609, true, "artifact json exceeds 8 MiB"},
    {"SourceMeshAtLimit", "acceptedMesh.stl", 268'435'456, false, "ok"},
    {"SourceMeshAbove", "analysisMesh.stl", 268'435'457, false, "source mesh exceeds 256 MiB"},
    {"BufferAtLimit", "thicknessGap.gaps.f32.bin", 33'554'432, false, "ok"},
    {"BufferAbove", "thicknessGap.gaps.f32.bin", 33'554'433, false,
     "artifact binary exceeds 32 MiB"},
    {"OtherStlIsABuffer", "acceptedMesh.stl.bin", 33'554'433, false,
     "artifact binary exceeds 32 MiB"},
    {"DotNameIsABuffer", ".json", 33'554'433, false, "artifact binary exceeds 32 MiB"},
};

INSTANTIATE_TEST_SUITE_P(Bundle, FileLimit, ::testing::ValuesIn(kLimitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VerifyBundleFiles, SixtyFourFilesWithTheManifestPassSixtyFiveFail) {
    Staged staged;
    // 63 buffers plus the manifest make 64 entries and pass; the one added below makes 65 and
    // fails.
    for (int i = 0; i < 63; ++i) {
        staged.add(std::to_string(i) + ".u32.bin", 4);
    }
    EXPECT_EQ(staged.verify(), "ok");
    staged.add("one-more.u32.bin", 4);
    EXPECT_EQ(staged.verify(), "bundle file count or total bytes exceeded");
}

TEST(VerifyBundleFiles, TotalBytesWithTheManifestPassAtTheLimitAndFailOneAbove) {
    constexpr std::uint64_t manifestBytes = 1000;
    for (const std::uint64_t extra : {0, 1}) {
        Staged staged(manifestBytes);
        staged.add("acceptedMesh.stl", 200'000'000);
        // The total limit here equals 268'435'456. With extra 0, the sum 200'000'000 + 68'434'456
        // + 1000 manifest bytes reaches it exactly; extra 1 goes one byte over, while each mesh
        // stays under its own limit.
        staged.add("analysisMesh.stl", 268'435'456 - 200'000'000 - manifestBytes + extra);
        EXPECT_EQ(staged.verify(), extra == 0 ? "ok" : "bundle file count or total bytes exceeded");
    }
}

TEST(VerifyBundleFiles, EveryStagedFileMustBeDeclared) {
    Staged staged;
    staged.add("acceptedMesh.json", 10);
    // The stray file has no declaration, and the report uses its files/-relative name.
    writeFile(staged.filesDir / "stray.f32.bin", "abcd");
    EXPECT_EQ(staged.verify(), "undeclared bundle file: files/stray.f32.bin");

    Staged withDirectory;
    fs::create_directories(withDirectory.filesDir / "nested");
    // A subdirectory is also reported as undeclared.
    EXPECT_EQ(withDirectory.verify(), "undeclared bundle file: files/nested");
}

TEST(VerifyBundleFiles, EveryDeclaredFileMustBeStaged) {
    Staged staged;
    staged.add("acceptedMesh.json", 10);
    // A declaration with no file behind it fails, and no path is named.
    staged.declared.push_back({"files/gone.json", 3, "artifactJson"});
    EXPECT_EQ(staged.verify(), "missing bundle file");
}

TEST(VerifyBundleFiles, DeclarationMustMatchSizeAndKind) {
    Staged sized;
    sized.add("acceptedMesh.json", 10);
    // A size off by one byte is enough for a mismatch, reported with the full staged path.
    sized.declared[0].bytes = 11;
    EXPECT_EQ(sized.verify(), "bundle file declaration mismatch: " +
                                  (sized.filesDir / "acceptedMesh.json").string());

    Staged kinded;
    kinded.add("acceptedMesh.positions.f32.bin", 12);
    // The size is right but the kind is wrong, which is also a mismatch.
    kinded.declared[0].kind = "artifactJson";
    EXPECT_EQ(kinded.verify(), "bundle file declaration mismatch: " +
                                   (kinded.filesDir / "acceptedMesh.positions.f32.bin").string());
}

TEST(VerifyBundleFiles, ManifestAndFilesDirectoryMustExist) {
    Staged noManifest;
    noManifest.add("acceptedMesh.json", 10);
    fs::remove(noManifest.manifestPath);
    // A missing manifest is reported as a stat failure with its full path.
    EXPECT_EQ(noManifest.verify(), "cannot stat bundle file: " + noManifest.manifestPath.string());

    Staged noFiles;
    fs::remove(noFiles.filesDir);
    // Only the message prefix is fixed for a missing files directory.
    EXPECT_EQ(noFiles.verify().rfind("cannot list bundle files: ", 0), 0u) << noFiles.verify();
}

}  // namespace
}  // namespace vantrel::test
