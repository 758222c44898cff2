// Whole runs of the built programs: exit codes, the printed manifest and the
// published bundle.
#include <sys/stat.h>
#include <sys/types.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "tests/support/artifact_reading.h"
#include "tests/support/bundle_checker.h"
#include "tests/support/json_io.h"
#include "tests/support/run_process.h"
#include "tests/support/stl_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_meshes.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

// No white space outside strings. (A re-dump would not do: numbers are printed with 17
// significant digits, the parser's dump prints the shortest form.)
bool compactJson(const std::string& text) {
    // Walks the text once and tracks whether it is inside a string literal. For example, {"a b":1}
    // passes because its blank sits inside a string, while {"a": 1} fails.
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Skips the character after a backslash, so an escaped quote (\") does not end the
                // string early.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            // Any space, tab, newline or carriage return outside a string fails the check at once.
            return false;
        }
    }
    // Empty text has no blanks, so it also passes.
    return true;
}

// The manifest's "files" list must describe files/ exactly.
void expectFilesMatch(const fs::path& out, const nlohmann::json& manifest) {
    // Only the top level of files/ is listed, without recursing. The names get a "files/" prefix
    // so they can be compared with the manifest's paths.
    std::vector<std::string> onDisk;
    for (const auto& entry : fs::directory_iterator(out / "files")) {
        onDisk.push_back("files/" + entry.path().filename().string());
    }
    // The manifest's list is not sorted here, so the final comparison requires the manifest to
    // list its files in this same sorted order, with no extra or missing entry.
    std::sort(onDisk.begin(), onDisk.end());
    std::vector<std::string> listed;
    for (const auto& file : manifest["files"]) {
        listed.push_back(file["path"]);
        // Each path is resolved against out. A listed file that does not exist makes file_size
        // throw, which fails the test.
        const fs::path path = out / file["path"].get<std::string>();
        EXPECT_EQ(fs::file_size(path), file["bytes"].get<std::uint64_t>());
        std::string hex;
        std::string error;
        // ASSERT inside this void helper returns only from the helper, so one failed hash skips
        // the rest of the entries and the final list comparison.
        ASSERT_TRUE(sha256File(path.string(), hex, error));
        EXPECT_EQ(hex, file["sha256"]);
    }
    EXPECT_EQ(listed, onDisk);
}

// Only files and manifest.json may sit at the top of out. Any other name, such as a staging
// directory or a backup a run left behind, fails the test.
void expectNoLeftovers(const fs::path& out) {
    for (const auto& entry : fs::directory_iterator(out)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "files" || name == "manifest.json") << "left behind: " << name;
    }
}

// Each test gets a fresh temporary directory. The fixture never creates out, so a test can check
// whether a run created it.
class Run : public ::testing::Test {
protected:
    TempDir dir;
    fs::path source() const { return dir / "part.stl"; }
    fs::path out() const { return dir / "bundle"; }
};

TEST_F(Run, LoadedRunPublishesTheManifestItPrints) {
    writeBinaryStl(source(), testmesh::box({0, 0, 0}, {10, 20, 30}));
    const ProcessResult r =
        runProcess(DRAVON_PATH, {"--input", source().string(), "--out", out().string()});
    // A box may be analysed fully (0) or partially (3), and either is accepted. Standard error is
    // printed if the code is anything else.
    ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 3) << r.err;
    ASSERT_TRUE(fs::exists(out() / "manifest.json"));
    // What the program prints must be the published manifest byte for byte, not merely the same
    // JSON.
    EXPECT_EQ(r.out, readFile(out() / "manifest.json"));
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    if (r.exitCode == 3) {
        EXPECT_EQ(r.err, "dravon: analysis incomplete (status=partial)\n");
    } else {
        EXPECT_EQ(r.err, "");
    }

    // Parsed with ordered keys so that keysOf below reports the keys in the order they were
    // written.
    const auto manifest = parseOrderedJson(r.out);
    // The trailing newline checked above is cut off first, because it would otherwise count as a
    // blank outside a string.
    EXPECT_TRUE(compactJson(r.out.substr(0, r.out.size() - 1))) << "no blanks between tokens";
    // The top-level keys must appear in exactly this order. "evidence" is optional, but when
    // present it must sit between geometrySummary and artifacts.
    std::vector<std::string> expectedKeys = {
        "schemaVersion", "kind",    "status", "createdAt", "producer",
        "source",        "options", "meshes", "metrics",   "geometrySummary"};
    if (manifest.contains("evidence"))
        expectedKeys.push_back("evidence");
    expectedKeys.push_back("artifacts");
    expectedKeys.push_back("files");
    EXPECT_EQ(keysOf(manifest), expectedKeys);
    EXPECT_EQ(manifest["kind"], "vantrel.analysis-bundle");
    EXPECT_EQ(manifest["status"], r.exitCode == 0 ? "ok" : "partial");
    // createdAt must be UTC to whole seconds with a Z suffix, for example 2000-01-01T00:00:00Z.
    EXPECT_THAT(manifest["createdAt"].get<std::string>(),
                ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));
    EXPECT_EQ(keysOf(manifest["producer"]),
              (std::vector<std::string>{"tool", "version", "target", "kernelSourceDigest",
                                        "buildId", "compiler", "schemaVersion", "engine"}));
    EXPECT_EQ(manifest["producer"]["tool"], "dravon");
    EXPECT_EQ(manifest["producer"]["version"], "0.0.0");
    // The program's --version output is JSON. Its four build identity fields must equal the
    // producer fields in the manifest.
    const auto identity = parseJson(runProcess(DRAVON_PATH, {"--version"}).out);
    for (const char* key : {"target", "kernelSourceDigest", "buildId", "compiler"}) {
        EXPECT_EQ(manifest["producer"][key].get<std::string>(), identity[key].get<std::string>())
            << key;
    }
    EXPECT_EQ(manifest["source"]["fileName"], "part.stl");
    // The recorded byte count and hash must match the source file exactly as it was written.
    EXPECT_EQ(manifest["source"]["bytes"], fs::file_size(source()));
    EXPECT_EQ(manifest["source"]["format"], "stl");
    std::string hex;
    std::string error;
    ASSERT_TRUE(sha256File(source().string(), hex, error));
    EXPECT_EQ(manifest["source"]["sha256"], hex);
    // The options object must hold exactly one key, profile, set to "analyse" for this program.
    EXPECT_EQ(manifest["options"], nlohmann::ordered_json({{"profile", "analyse"}}));
    const auto& source = manifest["meshes"]["source"];
    EXPECT_EQ(keysOf(source), (std::vector<std::string>{"identity", "pointCount", "faceCount"}));
    EXPECT_THAT(source["identity"].get<std::string>(),
                ::testing::MatchesRegex("fnv1a64:[0-9a-f]{16}"));
    // An axis-aligned box has 8 corner points and 6 faces of 2 triangles each, which gives 12
    // faces.
    EXPECT_EQ(source["pointCount"], 8);
    EXPECT_EQ(source["faceCount"], 12);
    expectFilesMatch(out(), manifest);
    expectNoLeftovers(out());
    // checkPublishedBundle returns a list of problems with the directory, and an empty list is
    // required.
    EXPECT_THAT(checkPublishedBundle(out()), ::testing::IsEmpty());
}

// A clean closed part is analysed completely by either program.
TEST_F(Run, ClosedCubeEndsOk) {
    writeBinaryStl(source(), testmesh::cube(0, 10));
    for (const char* program : {DRAVON_PATH, KELMET_PATH}) {
        // Out is cleared before each program, so each one publishes into a missing directory
        // instead of replacing the other's bundle.
        fs::remove_all(out());
        const ProcessResult r =
            runProcess(program, {"--input", source().string(), "--out", out().string()});
        // Unlike the box tests, the cube must end fully analysed: exit 0 with status ok and
        // nothing on standard error.
        EXPECT_EQ(r.exitCode, 0) << program << ": " << r.err;
        EXPECT_EQ(r.err, "") << program;
        const auto manifest = parseJson(r.out);
        EXPECT_EQ(manifest["status"], "ok") << program;
        EXPECT_THAT(checkPublishedBundle(out()), ::testing::IsEmpty()) << program;
    }
}

TEST_F(Run, KelmetNamesItsProfileAndTool) {
    // The ASCII writer is used here, so the STL reader's text path is also exercised.
    writeAsciiStl(source(), testmesh::box({0, 0, 0}, {1, 1, 1}));
    const ProcessResult r =
        runProcess(KELMET_PATH, {"--input", source().string(), "--out", out().string()});
    ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 3) << r.err;
    const auto manifest = parseJson(r.out);
    EXPECT_EQ(manifest["producer"]["tool"], "kelmet");
    // This program records the profile "volume", where the other records "analyse".
    EXPECT_EQ(manifest["options"]["profile"], "volume");
    if (r.exitCode == 3) {
        EXPECT_EQ(r.err, "kelmet: analysis incomplete (status=partial)\n");
    }
    EXPECT_THAT(checkPublishedBundle(out()), ::testing::IsEmpty());
}

TEST_F(Run, SecondRunReplacesTheBundleWhole) {
    // The first run only has to leave a bundle behind. Exit 4, which the other tests give for
    // problems with out, would leave nothing to replace.
    writeBinaryStl(source(), testmesh::box({0, 0, 0}, {1, 1, 1}));
    const std::vector<std::string> args = {"--input", source().string(), "--out", out().string()};
    ASSERT_NE(runProcess(DRAVON_PATH, args).exitCode, 4);
    // A different box makes the second manifest differ from the first, so stale content from the
    // first run would be caught.
    writeBinaryStl(source(), testmesh::box({0, 0, 0}, {2, 1, 1}));
    const ProcessResult second = runProcess(DRAVON_PATH, args);
    ASSERT_NE(second.exitCode, 4) << second.err;
    // After the replacement, the printed manifest, the files and the directory top level must all
    // describe the second run only, with no staging directory or backup left.
    EXPECT_EQ(second.out, readFile(out() / "manifest.json"));
    expectFilesMatch(out(), parseJson(second.out));
    expectNoLeftovers(out());
    EXPECT_THAT(checkPublishedBundle(out()), ::testing::IsEmpty());
}

// One source the program must reject before it publishes anything.
struct RejectCase {
    const char* name;
    // An empty content means no source file is written at all.
    std::string content;  // empty: no file at all
    // An empty message means only the "dravon: " prefix and a single line are checked, not the
    // exact wording.
    std::string message;
};

// Makes gtest print the case's name instead of its raw bytes.
void PrintTo(const RejectCase& c, std::ostream* os) {
    *os << c.name;
}

class RejectedSource : public Run, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(RejectedSource, ExitsTwoAndDoesNotCreateOut) {
    const RejectCase& c = GetParam();
    // With no content, the source path stays missing, which gives the Missing case.
    if (!c.content.empty())
        writeFile(source(), c.content);
    const ProcessResult r =
        runProcess(DRAVON_PATH, {"--input", source().string(), "--out", out().string()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    if (!c.message.empty()) {
        EXPECT_EQ(r.err, "dravon: " + c.message + "\n");
    } else {
        // rfind with position 0 can only match at the start, so this is a prefix check.
        EXPECT_TRUE(r.err.rfind("dravon: ", 0) == 0) << r.err;
        // Exactly one newline means the error is a single line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // A rejected source must not leave even an empty out directory.
    EXPECT_FALSE(fs::exists(out()));
}

// The Garbage string is built with an explicit length of 10, so its embedded zero bytes are kept.
// A plain character-pointer constructor would stop at the first zero byte. EmptySolid is a
// well-formed ASCII solid with no facets. The lambda turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(Table, RejectedSource,
                         ::testing::Values(RejectCase{"Missing", "", ""},
                                           RejectCase{"Garbage", std::string("\0\1\2garbage", 10),
                                                      ""},
                                           RejectCase{"EmptySolid", "solid x\nendsolid x\n", ""}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Run, SpecialFilesAreRefusedBeforeHashing) {
    const fs::path fifo = dir / "pipe.stl";
    // Opening a FIFO for reading blocks until a writer appears, and /dev/zero never ends. If the
    // file type were not checked before the first read, the run would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo.string(), std::string("/dev/zero")}) {
        const ProcessResult r = runProcess(DRAVON_PATH, {"--input", path, "--out", out().string()});
        EXPECT_EQ(r.exitCode, 2) << path;
        EXPECT_EQ(r.err, "dravon: source is not a regular file\n") << path;
        // The check is inside the loop, so out must still be missing after the second path too.
        EXPECT_FALSE(fs::exists(out()));
    }
}

TEST_F(Run, OversizedSourceIsRefused) {
    // A sparse file: one byte over the limit without writing 50 MiB.
    writeFile(source(), "solid x\n");
    // The size is 50 × 1024 × 1024 + 1 = 52428801 bytes, one byte over 50 MiB. resize_file extends
    // the file with zeros without writing them.
    fs::resize_file(source(), 52428801);
    const ProcessResult r =
        runProcess(DRAVON_PATH, {"--input", source().string(), "--out", out().string()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "dravon: source exceeds 50 MiB\n");
    EXPECT_FALSE(fs::exists(out()));
}

TEST_F(Run, OutThatIsAFileFailsWithFour) {
    writeBinaryStl(source(), testmesh::box({0, 0, 0}, {1, 1, 1}));
    // Out is an existing regular file, not a directory.
    writeFile(out(), "not a directory");
    const ProcessResult r =
        runProcess(DRAVON_PATH, {"--input", source().string(), "--out", out().string()});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.out, "");
    // The message names the path as weakly_canonical gives it.
    EXPECT_EQ(r.err, "dravon: --out path is not a directory: " +
                         fs::weakly_canonical(out()).string() + "\n");
    // The file that stood in out's place must be left unchanged.
    EXPECT_EQ(readFile(out()), "not a directory");
}

TEST_F(Run, OutHoldingForeignFilesIsLeftAlone) {
    writeBinaryStl(source(), testmesh::box({0, 0, 0}, {1, 1, 1}));
    // A files/ directory without a manifest, holding a file the program never wrote.
    fs::create_directories(out() / "files");
    writeFile(out() / "files" / "thesis.tex", "precious");
    const ProcessResult r =
        runProcess(DRAVON_PATH, {"--input", source().string(), "--out", out().string()});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.err, "dravon: --out holds files that are not an analysis bundle: " +
                         fs::weakly_canonical(out()).string() + "\n");
    EXPECT_EQ(readFile(out() / "files" / "thesis.tex"), "precious");
    // The run must add nothing at the top of out either.
    expectNoLeftovers(out());
}

// Foreign entries beside what a bundle would use: nothing is moved or removed, and the run
// refuses before it touches anything.
TEST_F(Run, ForeignBackupsAndStagingLookalikesAreLeftAlone) {
    struct Layout {
        std::string name;
        // Each entry is a path relative to out and the content written there.
        std::vector<std::pair<std::string, std::string>> files;  // path under --out, content
    };
    const std::vector<Layout> layouts = {
        {"files and an unrelated files backup",
         {{"files/thesis.txt", "chapter one"}, {".files.bak/draft.txt", "old draft"}}},
        {"a staging lookalike", {{".staging-notes/todo.txt", "buy milk"}}},
        {"a manifest backup of someone else's",
         {{".manifest.bak", "{\"kind\":\"ledger\"}"}, {".files.bak/a.txt", "a"}}},
    };
    writeBinaryStl(source(), testmesh::box({0, 0, 0}, {1, 1, 1}));
    for (const Layout& layout : layouts) {
        // Each layout starts from a missing out.
        fs::remove_all(out());
        for (const auto& [path, content] : layout.files) {
            // Parent directories such as .files.bak/ are created before the file is written into
            // them.
            fs::create_directories((out() / path).parent_path());
            writeFile(out() / path, content);
        }
        const ProcessResult r =
            runProcess(DRAVON_PATH, {"--input", source().string(), "--out", out().string()});
        EXPECT_EQ(r.exitCode, 4) << layout.name;
        EXPECT_EQ(r.err, "dravon: --out holds files that are not an analysis bundle: " +
                             fs::weakly_canonical(out()).string() + "\n")
            << layout.name;
        // Counts regular files at any depth. The total must equal what was written, so a run that
        // added a manifest, a staged file or a backup is caught.
        std::size_t count = 0;
        for (const auto& entry : fs::recursive_directory_iterator(out())) {
            count += entry.is_regular_file() ? 1 : 0;
        }
        EXPECT_EQ(count, layout.files.size()) << layout.name;
        // Every file must still sit at its own path with its own content, so a move or a rewrite
        // is caught even when the count stays the same.
        for (const auto& [path, content] : layout.files) {
            EXPECT_EQ(readFile(out() / path), content) << layout.name << ": " << path;
        }
    }
}

// What --out holds before a run meets a symbolic link there.
enum class Before { nothing, bundle, filesWithoutManifest };

// One symbolic link placed in out before a run, and what out held before it.
struct LinkCase {
    const char* name;
    const char* link;    // the link's name in --out
    const char* target;  // relative to --out: the user's folder or a file in it
    Before before;
};

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

// Not built on the Run fixture: each case makes its own temporary directory, out and the user's
// folder beside them.
class LinkInOut : public ::testing::TestWithParam<LinkCase> {};

// The programs never make a symbolic link, so one where a bundle entry or a staging
// directory could be belongs to the user: the run refuses and neither the link nor what it
// points at is touched.
TEST_P(LinkInOut, IsForeignAndNeverFollowed) {
    const LinkCase& c = GetParam();
    // mine sits beside out, so "../mine" from inside out points to it.
    TempDir dir;
    const fs::path source = dir / "part.stl";
    const fs::path out = dir / "out";
    const fs::path mine = dir / "mine";
    writeBinaryStl(source, testmesh::box({0, 0, 0}, {1, 1, 1}));
    const std::vector<std::string> args = {"--input", source.string(), "--out", out.string()};
    // For Before::nothing, out is an empty directory. For the other two cases, a first successful
    // run makes a real bundle.
    if (c.before == Before::nothing) {
        fs::create_directory(out);
    } else {
        ASSERT_EQ(runProcess(DRAVON_PATH, args).exitCode, 0);
        if (c.before == Before::filesWithoutManifest) {
            // Deleting only the manifest leaves files/ looking like a publication that was
            // interrupted.
            fs::remove(out / "manifest.json");
        }
    }
    // An analysis manifest of the user's own, which recovery would take for one of a bundle.
    fs::create_directories(mine / "files");
    writeFile(mine / "manifest.json", "{\"kind\":\"vantrel.analysis-bundle\",\"mine\":1}");
    writeFile(mine / "files" / "thesis.txt", "chapter one");
    // symlink_status does not follow links, so any entry already at the link's name is removed
    // first, such as the bundle's own files/ or manifest.json.
    if (fs::exists(fs::symlink_status(out / c.link))) {
        fs::remove_all(out / c.link);
    }
    // The target is relative to out, for example ../mine or ../mine/manifest.json.
    fs::create_symlink(fs::path("..") / c.target, out / c.link);
    // Both trees are snapshotted so the test can check afterwards that neither out nor the link's
    // target changed.
    const auto outBefore = snapshotTree(out);
    const auto mineBefore = snapshotTree(mine);

    const ProcessResult r = runProcess(DRAVON_PATH, args);
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dravon: --out holds files that are not an analysis bundle: " +
                         fs::canonical(out).string() + "\n");
    EXPECT_EQ(snapshotTree(out), outBefore);
    EXPECT_EQ(snapshotTree(mine), mineBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinkInOut,
    ::testing::Values(
        // An interrupted publication would take a staged manifest to complete these files.
        LinkCase{"StagingBesideUnfinishedFiles", ".staging-123-0", "mine",
                 Before::filesWithoutManifest},
        LinkCase{"StagingBesideBundle", ".staging-123-0", "mine", Before::bundle},
        LinkCase{"StagingInEmptyOut", ".staging-123-0", "mine", Before::nothing},
        LinkCase{"Files", "files", "mine", Before::nothing},
        LinkCase{"FilesOfBundle", "files", "mine/files", Before::bundle},
        LinkCase{"Manifest", "manifest.json", "mine/manifest.json", Before::nothing},
        LinkCase{"ManifestOfBundle", "manifest.json", "mine/manifest.json", Before::bundle},
        LinkCase{"FilesBackup", ".files.bak", "mine", Before::bundle},
        LinkCase{"ManifestBackup", ".manifest.bak", "mine/manifest.json", Before::nothing},
        LinkCase{"ManifestBackupBesideFiles", ".manifest.bak", "mine/manifest.json",
                 Before::filesWithoutManifest}),
    [](const auto& info) { return info.param.name; });

// A link inside a staging directory is not the run's either.
TEST_F(Run, LinkInsideAStagingDirectoryIsForeign) {
    // Sets up a bundle whose manifest is gone and a staging directory whose manifest.json is a
    // link to a file outside out.
    writeBinaryStl(source(), testmesh::box({0, 0, 0}, {1, 1, 1}));
    const std::vector<std::string> args = {"--input", source().string(), "--out", out().string()};
    ASSERT_EQ(runProcess(DRAVON_PATH, args).exitCode, 0);
    fs::remove(out() / "manifest.json");
    writeFile(dir / "mine.json", "{\"kind\":\"vantrel.analysis-bundle\",\"mine\":1}");
    fs::create_directory(out() / ".staging-123-0");
    // The link target has a kind matching an analysis bundle, so the program must refuse the link
    // rather than trust its contents.
    fs::create_symlink(dir / "mine.json", out() / ".staging-123-0" / "manifest.json");
    const auto before = snapshotTree(out());
    const ProcessResult r = runProcess(DRAVON_PATH, args);
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.err, "dravon: --out holds files that are not an analysis bundle: " +
                         fs::canonical(out()).string() + "\n");
    EXPECT_EQ(snapshotTree(out()), before);
    // The file outside out that the link points to must be unchanged.
    EXPECT_EQ(readFile(dir / "mine.json"), "{\"kind\":\"vantrel.analysis-bundle\",\"mine\":1}");
}

// Users point --out at a folder elsewhere through a link: the bundle goes into that folder and
// the link stays a link, run after run.
TEST_F(Run, OutThatIsALinkToADirectoryWorks) {
    writeBinaryStl(source(), testmesh::box({0, 0, 0}, {1, 1, 1}));
    const fs::path real = dir / "real";
    // out itself is a link to real.
    fs::create_directory(real);
    fs::create_symlink(real, out());
    // Two runs: the first publishes into an empty real directory, and the second replaces that
    // bundle through the link.
    for (int run = 0; run < 2; ++run) {
        const ProcessResult r =
            runProcess(DRAVON_PATH, {"--input", source().string(), "--out", out().string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The link must not be replaced by a directory of its own.
        EXPECT_TRUE(fs::is_symlink(out()));
        // The bundle is checked in real, where the link leads.
        EXPECT_EQ(r.out, readFile(real / "manifest.json"));
        expectNoLeftovers(real);
        EXPECT_THAT(checkPublishedBundle(real), ::testing::IsEmpty());
    }
}

// The bundle is published, but whoever reads standard output must learn that the manifest
// never reached them.
TEST_F(Run, ManifestThatCannotBeWrittenToStandardOutputFailsWithFour) {
    writeBinaryStl(source(), testmesh::box({0, 0, 0}, {1, 1, 1}));
    // exec replaces the shell with the program, so the exit code and standard error are the
    // program's own. The paths are single-quoted for the shell.
    const std::string command = std::string("exec '") + DRAVON_PATH + "' --input '" +
                                source().string() + "' --out '" + out().string() + "'";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" >/dev/full", "No space left on device"}, {" >&-", "Bad file descriptor"}};
    for (const auto& [redirect, reason] : cases) {
        const ProcessResult r = runProcess("/bin/sh", {"-c", command + redirect});
        EXPECT_EQ(r.exitCode, 4) << redirect;
        EXPECT_EQ(r.err, "dravon: cannot write manifest to standard output: " + reason + "\n")
            << redirect;
        // The bundle must still be published even though standard output failed.
        EXPECT_TRUE(fs::is_regular_file(out() / "manifest.json")) << redirect;
        expectNoLeftovers(out());
    }
}

TEST_F(Run, DeadlineEndsTheRunWithFive) {
    writeBinaryStl(source(), testmesh::box({0, 0, 0}, {1, 1, 1}));
    // The deadline program takes an extra first argument ahead of the usual flags.
    const ProcessResult r = runProcess(
        DRAVON_DEADLINE_PATH, {"0", "--input", source().string(), "--out", out().string()});
    EXPECT_EQ(r.exitCode, 5);
    // Whatever point the deadline caught, the directory holds no half bundle.
    if (fs::exists(out() / "manifest.json")) {
        expectFilesMatch(out(), parseJson(readFile(out() / "manifest.json")));
        EXPECT_THAT(checkPublishedBundle(out()), ::testing::IsEmpty());
    }
}

// Every bundled example is what a new user runs first.
TEST_F(Run, EveryExampleEndsWithAWellFormedBundle) {
    int examples = 0;
    // Only .stl files in the examples directory count. Anything else there is skipped.
    for (const auto& entry : fs::directory_iterator(EXAMPLES_DIR)) {
        if (entry.path().extension() != ".stl") {
            continue;
        }
        ++examples;
        for (const char* program : {DRAVON_PATH, KELMET_PATH}) {
            // The output directory name joins the example's stem and the program's file name, so
            // every example and program pair publishes to its own directory.
            const fs::path out =
                dir / (entry.path().stem().string() + fs::path(program).filename().string());
            const ProcessResult r =
                runProcess(program, {"--input", entry.path().string(), "--out", out.string()});
            EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 3) << entry.path() << ": " << r.err;
            // Ordered parsing keeps the manifest's key order, which is the same as in the first
            // test.
            const auto manifest = parseOrderedJson(r.out);
            EXPECT_EQ(manifest["status"], r.exitCode == 0 ? "ok" : "partial");
            EXPECT_THAT(checkPublishedBundle(out), ::testing::IsEmpty()) << entry.path();
        }
    }
    // Requires at least one example, so an empty or wrong examples directory cannot pass without
    // checking anything.
    EXPECT_GT(examples, 0);
}

}  // namespace
}  // namespace vantrel::test
