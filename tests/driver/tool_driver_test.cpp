// Whole runs in process, where the file-operation seam can fail one write of the output.
#include "driver/tool_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/allocation_failure.h"
#include "tests/support/feature_solids.h"
#include "tests/support/file_op_faults.h"
#include "tests/support/large_meshes.h"
#include "tests/support/stl_files.h"
#include "tests/support/temp_dir.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

RunResult runDravon(const fs::path& source, const fs::path& out) {
    const std::string input = source.string();
    const std::string output = out.string();
    const char* argv[] = {"dravon", "--input", input.c_str(), "--out", output.c_str()};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    RunResult result;
    result.exitCode = runTool(5, argv, ToolKind::analyse, "dravon");
    result.out = ::testing::internal::GetCapturedStdout();
    result.err = ::testing::internal::GetCapturedStderr();
    return result;
}

struct WriteFailureCase {
    const char* name;
    const char* file;  // the artifact file whose first write fails
    int error;
    const char* reason;
    bool named = true;  // the message names the file (the edge writers' messages do not)
};

void PrintTo(const WriteFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ArtifactWriteFailure : public ::testing::TestWithParam<WriteFailureCase> {};

// A full disk or an I/O error under one artifact ends the run before publication: the
// complete earlier bundle stays as it was, and nothing of the run is left behind.
TEST_P(ArtifactWriteFailure, EndsTheRunAndKeepsTheEarlierBundle) {
    const WriteFailureCase& c = GetParam();
    TempDir dir;
    const fs::path source = dir / "wedge.stl";
    const fs::path out = dir / "out";
    // A 20-degree knife edge, so that the sharp-edge artifact has files as well.
    writeBinaryStl(source, testmesh::makeWedge(20, 10, 10, 4));
    const RunResult first = runDravon(source, out);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_TRUE(fs::exists(out / "files" / c.file)) << "the run writes no " << c.file;
    const auto before = snapshotTree(out);

    fs::path failed;
    RunResult run;
    {
        ScopedFaultRule faults(
            [&](int, FileOp op, const fs::path& from, const fs::path&) {
                const std::string name = from.filename().string();
                if (op != FileOp::write || !failed.empty() ||
                    (name != c.file && name != std::string(c.file) + ".tmp")) {
                    return FaultAction::proceed;
                }
                failed = from;
                return FaultAction::fail;
            },
            c.error);
        run = runDravon(source, out);
    }
    ASSERT_FALSE(failed.empty()) << "no write of " << c.file;
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.out, "");
    const std::string where = c.named ? failed.string() + ": " : "";
    EXPECT_EQ(run.err, "dravon: artifact write failed: failed to write artifact output: " + where +
                           c.reason + "\n");
    // The file is named where this run staged it, under the resolved --out.
    EXPECT_EQ(failed.parent_path().parent_path().parent_path(), fs::canonical(out));
    EXPECT_EQ(snapshotTree(out), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArtifactWriteFailure,
    ::testing::Values(
        WriteFailureCase{"MeshPositionsOutOfSpace", "acceptedMesh.positions.f32.bin", ENOSPC,
                         "No space left on device"},
        WriteFailureCase{"MeshPositionsIoError", "acceptedMesh.positions.f32.bin", EIO,
                         "Input/output error"},
        WriteFailureCase{"ThicknessDocumentOutOfSpace", "thicknessGap.json", ENOSPC,
                         "No space left on device"},
        WriteFailureCase{"QuotaOnAFaceIndexBuffer", "volumeIndex.faceValues.u32.bin", EDQUOT,
                         "Disk quota exceeded"},
        // The copies have no record, but a bundle without one must not replace one with it.
        WriteFailureCase{"StlCopyIoError", "analysisMesh.stl", EIO, "Input/output error"},
        WriteFailureCase{"SharpEdgeDocumentOutOfSpace", "sharpEdge.json", ENOSPC,
                         "No space left on device", false},
        WriteFailureCase{"SharpEdgePositionsIoError", "sharpEdge.positions.f32.bin", EIO,
                         "Input/output error", false}),
    [](const auto& info) { return info.param.name; });

// A valid part that memory cannot hold is refused as before (exit 2, nothing under --out), but
// the message names the shortage rather than reading as a fault of the source.
TEST(OutOfMemoryRun, EndsWithExitTwoAndSaysSo) {
    TempDir dir;
    const fs::path source = dir / "torus.stl";
    const fs::path out = dir / "out";
    // The file's 204,884 bytes are read; the reader's buffers of 4,096 faces are not granted.
    writeBinaryStl(source, makeTorus(64, 32, 20.0, 5.0));
    RunResult run;
    {
        ScopedAllocationFailure shortage(64 * 1024, 1);
        run = runDravon(source, out);
        EXPECT_GT(shortage.failed(), 0);
    }
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "dravon: mesh load exception: out of memory\n");
    EXPECT_FALSE(fs::exists(out));
}

// Another user who may create entries in a shared --out tries to make the run write or move
// something outside it. Every attempt below is made at a seam of the run's own file
// operations, in process; the run must end with exit 4 and say that --out changed, or
// publish a correct bundle of its own, and never touch the victim's files.
class SharedOut {
public:
    SharedOut() {
        writeBinaryStl(source(), testmesh::makeWedge(20, 10, 10, 4));
        // The victim's private files: a directory with a bundle in it, and one file.
        fs::create_directories(victim() / "files");
        writeFile(victim() / "files" / "acceptedMesh.json", "the victim's document");
        writeFile(victim() / "manifest.json", "the victim's manifest");
        writeFile(victim() / "secret.txt", "the victim's secret");
        fs::permissions(victim(), fs::perms::owner_all);
        // The attacker's directory of links into the victim's.
        fs::create_directories(attacker());
        fs::create_directory_symlink(victim() / "files", attacker() / "files");
        fs::create_symlink(victim() / "manifest.json", attacker() / "manifest.json");
        victimBefore_ = snapshotTree(victim());
    }

    fs::path source() const { return dir_ / "wedge.stl"; }
    fs::path out() const { return dir_ / "out"; }
    fs::path victim() const { return dir_ / "victim"; }
    fs::path attacker() const { return dir_ / "attacker"; }

    // Exchanges the staging directory for a link to `target`; the run's own directory goes
    // where the attacker keeps it, outside --out.
    void exchangeStaging(const fs::path& staging, const fs::path& target) {
        fs::rename(staging, dir_ / "taken");
        fs::create_directory_symlink(target, staging);
        exchanged_ = staging;
    }

    // A run under the rule; `seam` sees every file operation until it returns true once.
    RunResult runWith(const std::function<bool(FileOp, const fs::path&)>& seam) {
        bool done = false;
        ScopedFaultRule faults([&](int, FileOp op, const fs::path& from, const fs::path&) {
            if (!done) {
                done = seam(op, from);
            }
            return FaultAction::proceed;
        });
        return runDravon(source(), out());
    }

    // The victim's files are untouched, and the run either said that --out changed or
    // published a bundle that is its own.
    void expectVictimSafe(const RunResult& run) {
        EXPECT_EQ(snapshotTree(victim()), victimBefore_);
        ASSERT_FALSE(exchanged_.empty()) << "the seam was never reached";
        if (run.exitCode == 4) {
            EXPECT_EQ(run.err,
                      "dravon: --out changed during the run: " + exchanged_.string() + "\n");
        } else {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_NE(readFile(out() / "manifest.json"), "the victim's manifest");
            EXPECT_NE(readFile(out() / "files" / "acceptedMesh.json"), "the victim's document");
        }
        // Nothing of the victim was moved into --out.
        for (const auto& [name, content] : snapshotTree(out())) {
            EXPECT_EQ(content.find("the victim's"), std::string::npos) << name;
        }
    }

private:
    TempDir dir_;
    std::map<std::string, std::string> victimBefore_;
    fs::path exchanged_;
};

// The staging directory of an artifact file being written: out/.staging-*/files/name.
fs::path stagingOf(const fs::path& stagedFile) {
    return stagedFile.parent_path().parent_path();
}

TEST(SharedOut, EarlyExchangeOfTheStagingDirectoryWritesNothingOutsideOut) {
    SharedOut shared;
    const RunResult run = shared.runWith([&](FileOp op, const fs::path& from) {
        if (op != FileOp::write) {
            return false;
        }
        shared.exchangeStaging(stagingOf(from), shared.attacker());
        return true;
    });
    EXPECT_EQ(run.exitCode, 4);
    shared.expectVictimSafe(run);
    EXPECT_FALSE(fs::exists(shared.out() / "manifest.json"));
}

struct LateSeam {
    const char* name;
    FileOp op;
    bool staged;  // the operation's path is in the staging directory (else in --out)
};

void PrintTo(const LateSeam& c, std::ostream* os) {
    *os << c.name;
}

class LateExchange : public ::testing::TestWithParam<LateSeam> {};

// With the staged manifest written and the files verified, the staging directory is exchanged
// for a link to another private bundle of the victim: that bundle must not be moved into
// --out, nor the previous bundle in --out lost.
TEST_P(LateExchange, MovesNothingOfTheVictimIntoOut) {
    SharedOut shared;
    // A previous bundle, as little of one as the run accepts as its own.
    const std::string previous = "{\"kind\":\"vantrel.analysis-bundle\"}";
    fs::create_directories(shared.out() / "files");
    writeFile(shared.out() / "manifest.json", previous);
    const RunResult run = shared.runWith([&](FileOp op, const fs::path& from) {
        const fs::path staging = GetParam().staged ? from.parent_path() : fs::path();
        if (op != GetParam().op) {
            return false;
        }
        if (GetParam().staged) {
            if (!staging.filename().string().starts_with(".staging-")) {
                return false;
            }
            shared.exchangeStaging(staging, shared.victim());
            return true;
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(shared.out())) {
            if (entry.path().filename().string().starts_with(".staging-")) {
                shared.exchangeStaging(entry.path(), shared.victim());
                return true;
            }
        }
        return false;
    });
    shared.expectVictimSafe(run);
    if (GetParam().staged) {
        // Found before anything moved: the previous bundle stays as it was.
        EXPECT_EQ(run.exitCode, 4);
        EXPECT_EQ(readFile(shared.out() / "manifest.json"), previous);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LateExchange,
    ::testing::Values(
        // The flush of the staged manifest, after verification: before the publication checks.
        LateSeam{"BeforeThePublication", FileOp::sync, true},
        // The first rename of the publication, after its check: the moves go by descriptor.
        LateSeam{"AtTheFirstRename", FileOp::rename, false}),
    [](const auto& info) { return std::string(info.param.name); });

// An earlier run was interrupted after moving its files into --out and before its manifest
// followed. Between recovery's examination of the staging directory left behind and the
// rename of its manifest, the directory is exchanged for a link to another private bundle of
// the victim: the manifest moved must be the one examined, never the victim's.
TEST(SharedOut, RecoveryExchangeMovesNothingOfTheVictimIntoOut) {
    SharedOut shared;
    // As little of that publication as recovery completes: its files moved, its manifest not.
    const fs::path staging = shared.out() / ".staging-5-0";
    fs::create_directories(shared.out() / "files");
    fs::create_directories(staging);
    fs::permissions(staging, fs::perms::owner_all);
    const std::string staged = "{\"kind\":\"vantrel.analysis-bundle\"}";
    writeFile(staging / "manifest.json", staged);

    const RunResult run = shared.runWith([&](FileOp op, const fs::path& from) {
        if (op != FileOp::rename || from.parent_path().filename() != staging.filename()) {
            return false;
        }
        shared.exchangeStaging(from.parent_path(), shared.victim());
        return true;
    });
    shared.expectVictimSafe(run);
    // Recovery completed with the manifest it examined; the link is left where it was found.
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(readFile(shared.out() / "manifest.json"), staged);
    EXPECT_TRUE(fs::is_symlink(staging));
}

// Sets the process's umask for its lifetime.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

struct PlantedLink {
    const char* name;
    const char* entry;  // in the staging directory
    const char* message;
};

void PrintTo(const PlantedLink& c, std::ostream* os) {
    *os << c.name;
}

class PlantedInStaging : public ::testing::TestWithParam<PlantedLink> {};

// Under umask 000 the staging directory is still the run's alone; a link planted in it
// anyway (here by the same user) is never written through.
TEST_P(PlantedInStaging, IsNeverWrittenThrough) {
    SharedOut shared;
    const ScopedUmask anyone(0);
    mode_t stagingMode = 0;
    fs::path planted;
    const RunResult run = shared.runWith([&](FileOp op, const fs::path& from) {
        if (op != FileOp::write) {
            return false;
        }
        const fs::path staging = stagingOf(from);
        struct stat info {};
        EXPECT_EQ(::stat(staging.c_str(), &info), 0);
        stagingMode = info.st_mode & 07777;
        planted = staging / GetParam().entry;
        fs::create_symlink(shared.victim() / "secret.txt", planted);
        return true;
    });
    EXPECT_EQ(stagingMode, 0700u);
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.err.rfind("dravon: " + std::string(GetParam().message), 0), 0u) << run.err;
    EXPECT_EQ(readFile(shared.victim() / "secret.txt"), "the victim's secret");
    EXPECT_FALSE(fs::exists(shared.out() / "manifest.json"));
    EXPECT_FALSE(fs::exists(shared.out() / "files"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlantedInStaging,
    ::testing::Values(PlantedLink{"Manifest", "manifest.json", "cannot write manifest: "},
                      PlantedLink{
                          "EdgeDocument", "files/sharpEdge.json",
                          "artifact write failed: failed to open artifact output: File exists"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ModeCase {
    const char* name;
    mode_t umask;
    unsigned file;
    unsigned directory;
};

class PublishedModes : public ::testing::TestWithParam<ModeCase> {};

// Published entries have the modes the umask gives, although they were staged owner-only.
TEST_P(PublishedModes, AreThoseTheUmaskGives) {
    TempDir dir;
    writeBinaryStl(dir / "cube.stl", testmesh::cube(0, 10));
    RunResult run;
    {
        const ScopedUmask mask(GetParam().umask);
        run = runDravon(dir / "cube.stl", dir / "out");
    }
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto modeOf = [](const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return static_cast<unsigned>(info.st_mode & 07777);
    };
    EXPECT_EQ(modeOf(dir / "out" / "manifest.json"), GetParam().file);
    EXPECT_EQ(modeOf(dir / "out" / "files"), GetParam().directory);
    for (const fs::directory_entry& entry : fs::directory_iterator(dir / "out" / "files")) {
        EXPECT_EQ(modeOf(entry.path()), GetParam().file) << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PublishedModes,
                         ::testing::Values(ModeCase{"Umask022", 022, 0644, 0755},
                                           ModeCase{"Umask077", 077, 0600, 0700}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel::test
