/*
 * Tests publishBundle, which moves a staged and verified bundle into the output directory. The
 * previous files and manifest.json are renamed to .files.bak and .manifest.bak, the staged entries
 * are renamed into place, and then the directory is synced. StagedRun builds the starting state
 * each test needs. ScopedFaultRule callbacks see each file operation and can log it, fail it or
 * kill the process. The tests check the order of syncs and renames and the rollback to the old
 * bundle when a rename fails. They also check that signals and a passed watchdog deadline wait
 * until the bundle is whole or rolled back, and they cover writeManifestFile.
 */
#include "bundle/publication/bundle_publication.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/bundle/bundle_fixture.h"
#include "tests/support/temp_dir.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// An output directory with a previous bundle and this run's bundle staged and verified.
struct StagedRun {
    // tmp must be declared before out, because members initialise in declaration order and out is
    // built from tmp.
    TempDir tmp;
    fs::path out = tmp / "out";
    BundleStaging staging;
    Watchdog watchdog;

    // With false, no previous bundle is written before staging.
    explicit StagedRun(bool previousBundle = true) {
        if (previousBundle) {
            writePublishedBundle(out, makeBundle("old"));
        }
        std::string error;
        // Setup failures throw with the error text, so a test never runs against a half-staged
        // directory.
        if (!prepareBundleStaging(out.string(), staging, error)) {
            throw std::runtime_error(error);
        }
        const BundleContent bundle = makeBundle("new");
        for (const auto& [name, bytes] : bundle.files) {
            writeFile(staging.filesDir / name, bytes);
        }
        // The manifest is written and then verified against the declared files, so publishBundle
        // always starts from verified staging.
        if (!writeManifestFile(staging.manifestPath, manifestText(bundle), error) ||
            !verifyBundleFiles(staging.filesDir, staging.manifestPath, declaredFiles(bundle),
                               error)) {
            throw std::runtime_error(error);
        }
        armIdleWatchdog(watchdog);
    }

    // This returns the bundle state when recovery succeeds and the error text when it fails, so
    // one string comparison covers both.
    std::string recovered() const {
        std::string error;
        return recoverInterruptedPublish(out, error) ? bundleState(out) : error;
    }
};

// A null new set with SIG_SETMASK only reads the thread's current mask.
sigset_t currentMask() {
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return mask;
}

bool sameSignals(const sigset_t& a, const sigset_t& b) {
    // sigset_t has no portable equality, so each signal number from 1 to NSIG-1 is compared by
    // membership.
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&a, signal) != sigismember(&b, signal)) {
            return false;
        }
    }
    return true;
}

TEST(PublishBundle, IntoEmptyDirectoryLeavesOnlyTheBundle) {
    StagedRun run(false);
    std::string error;
    ASSERT_TRUE(publishBundle(run.staging, run.watchdog, error)) << error;
    EXPECT_EQ(bundleState(run.out), "new");  // no backup, no staging directory
}

TEST(PublishBundle, ReplacesThePreviousBundleWhole) {
    StagedRun run;
    // The mask is taken beforehand so the test can check that publishBundle restores it.
    const sigset_t before = currentMask();
    std::string error;
    ASSERT_TRUE(publishBundle(run.staging, run.watchdog, error)) << error;
    EXPECT_EQ(bundleState(run.out), "new");
    EXPECT_TRUE(sameSignals(currentMask(), before));
    // The output lock must be released once publication ends.
    EXPECT_FALSE(run.staging.outLock.held());
}

struct RenameFault {
    const char* name;
    bool staged;       // the rename of a staged entry, else of a previous one
    const char* from;  // file name of the rename's source that fails
    // This is the expected error prefix, which is followed by the system description of the
    // failure.
    const char* message;
    bool filesStuck = false;  // the new files cannot be moved back into staging either
};

// Exactly the bundle makeBundle(tag) describes, byte for byte, and nothing beside it.
void expectPublishedBytes(const fs::path& out, const std::string& tag) {
    const BundleContent bundle = makeBundle(tag);
    EXPECT_EQ(bundleState(out), tag);
    EXPECT_EQ(readFile(out / "manifest.json"), manifestText(bundle));
    std::vector<std::string> names;
    for (const auto& [name, bytes] : bundle.files) {
        names.push_back(name);
        EXPECT_EQ(readFile(out / "files" / name), bytes) << name;
    }
    EXPECT_EQ(entryNames(out / "files"), names);
}

class PublishRenameFault : public ::testing::TestWithParam<RenameFault> {};

TEST_P(PublishRenameFault, PutsThePreviousBundleBack) {
    StagedRun run;
    const fs::path failing =
        (GetParam().staged ? run.staging.stagingDir : run.staging.outDir) / GetParam().from;
    const fs::path stagingDir = run.staging.stagingDir;
    const fs::path stagedFiles = run.staging.filesDir;
    // The rule fails the rename of the chosen source. With filesStuck it also fails any rename
    // into the staged files directory, which blocks moving the new files back during rollback.
    ScopedFaultRule faults([&](int, FileOp op, const fs::path& from, const fs::path& to) {
        const bool stuck = op == FileOp::rename &&
                           (from == failing || (GetParam().filesStuck && to == stagedFiles));
        return stuck ? FaultAction::fail : FaultAction::proceed;
    });
    const sigset_t before = currentMask();
    std::string error;
    EXPECT_FALSE(publishBundle(run.staging, run.watchdog, error));
    // The expected text shows that an injected failure is reported as EIO.
    EXPECT_EQ(error, std::string(GetParam().message) +
                         std::error_code(EIO, std::generic_category()).message());
    EXPECT_TRUE(faults.fired());
    // The old bundle must come back byte for byte.
    expectPublishedBytes(run.out, "old");  // no backup and no staging directory either
    EXPECT_FALSE(fs::exists(stagingDir));
    EXPECT_TRUE(sameSignals(currentMask(), before));
    EXPECT_FALSE(run.staging.outLock.held());
    {
        // The publishing flag is read under the watchdog mutex, the same lock the rename check
        // below takes.
        std::lock_guard<std::mutex> lock(run.watchdog.mutex);
        EXPECT_FALSE(run.watchdog.publishing);
    }
}

// Each case fails one of the four renames. The last case also blocks moving the new files back.
const RenameFault kRenameFaults[] = {
    {"PreviousFiles", false, "files", "cannot stage previous files: "},
    {"PreviousManifest", false, "manifest.json", "cannot stage previous manifest: "},
    {"StagedFiles", true, "files", "cannot publish bundle files: "},
    {"StagedManifest", true, "manifest.json", "cannot publish bundle manifest: "},
    {"StagedManifestAndFilesBack", true, "manifest.json", "cannot publish bundle manifest: ", true},
};

INSTANTIATE_TEST_SUITE_P(Bundle, PublishRenameFault, ::testing::ValuesIn(kRenameFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PublishBundle, NewFilesThatCannotBeTakenBackAreRemovedAtOnce) {
    // The staged manifest cannot be moved, nor the new files back: the run itself puts the
    // old bundle back, and a run ended at any step of that leaves one whole bundle for the
    // next run's recovery.
    for (int killStep = 1;; ++killStep) {
        // This bound stops the loop if the run never finishes without being killed.
        ASSERT_LT(killStep, 100);
        SCOPED_TRACE("killed at step " + std::to_string(killStep));
        StagedRun run;
        const fs::path stagedManifest = run.staging.manifestPath;
        const fs::path stagedFiles = run.staging.filesDir;
        const int code = runInChild([&] {
            ScopedFaultRule faults(
                [&](int step, FileOp op, const fs::path& from, const fs::path& to) {
                    // A kill at the chosen step takes priority over the injected failure.
                    if (step == killStep)
                        return FaultAction::kill;
                    const bool stuck =
                        op == FileOp::rename && (from == stagedManifest || to == stagedFiles);
                    return stuck ? FaultAction::fail : FaultAction::proceed;
                });
            std::string error;
            const bool ok = publishBundle(run.staging, run.watchdog, error);
            removeStagingDir(run.staging);  // as the driver does after a failure
            // Exit 0 means publishBundle failed as intended. Exit 1, an unexpected success, fails
            // the ASSERT_THAT below.
            return !ok ? 0 : 1;
        });
        ASSERT_THAT(code, ::testing::AnyOf(0, kKilledExitCode));
        // A kill step beyond the last operation lets the run finish, which ends the loop.
        if (code == 0) {
            expectPublishedBytes(run.out, "old");
            break;
        }
        // Every killed run must recover to one whole bundle.
        EXPECT_THAT(run.recovered(), ::testing::AnyOf("old", "new"));
    }
}

TEST(PublishBundle, FlushesStagedContentBeforeTheRenamesAndTheDirectoryAfter) {
    StagedRun run;
    std::vector<std::string> log;
    const fs::path out = run.staging.outDir;
    ScopedFaultRule faults([&](int, FileOp op, const fs::path& from, const fs::path& to) {
        if (op == FileOp::sync) {
            log.push_back("sync " + fs::relative(from, out).string());
        } else if (op == FileOp::rename) {
            log.push_back("rename " + fs::relative(from, out).string() + " " +
                          fs::relative(to, out).string());
        }
        return FaultAction::proceed;
    });
    const std::string staged = run.staging.stagingDir.filename().string();
    std::string error;
    ASSERT_TRUE(publishBundle(run.staging, run.watchdog, error)) << error;
    std::vector<std::string> expected;
    for (const auto& [name, bytes] : makeBundle("new").files) {
        // Each staged file is synced before anything else.
        expected.push_back("sync " + staged + "/files/" + name);
    }
    // After the per-file syncs come syncs of the files directory, the manifest and the staging
    // directory. Then the previous entries are moved aside and the staged ones moved in. The final
    // sync of the output directory follows the renames.
    const std::vector<std::string> rest = {
        "sync " + staged + "/files",
        "sync " + staged + "/manifest.json",
        "sync " + staged,
        "rename files .files.bak",
        "rename manifest.json .manifest.bak",
        "rename " + staged + "/files files",
        "rename " + staged + "/manifest.json manifest.json",
        "sync .",
    };
    expected.insert(expected.end(), rest.begin(), rest.end());
    // The staged files may be met in any order.
    std::sort(log.begin(), log.begin() + 3);
    EXPECT_EQ(log, expected);
}

TEST(PublishBundle, HoldsSignalsAndThePublishingFlagWhileMoving) {
    StagedRun run;
    int renames = 0;
    int heldRenames = 0;
    ScopedFaultRule faults([&](int, FileOp op, const fs::path&, const fs::path&) {
        if (op == FileOp::rename) {
            ++renames;
            const sigset_t mask = currentMask();
            std::lock_guard<std::mutex> lock(run.watchdog.mutex);
            // A rename counts as held only when all four terminating signals are blocked and the
            // publishing flag is set.
            if (sigismember(&mask, SIGINT) && sigismember(&mask, SIGTERM) &&
                sigismember(&mask, SIGHUP) && sigismember(&mask, SIGQUIT) &&
                run.watchdog.publishing) {
                ++heldRenames;
            }
        }
        return FaultAction::proceed;
    });
    std::string error;
    ASSERT_TRUE(publishBundle(run.staging, run.watchdog, error)) << error;
    // There are four renames: two backups and two placements.
    EXPECT_EQ(renames, 4);
    EXPECT_EQ(heldRenames, 4);
    std::lock_guard<std::mutex> lock(run.watchdog.mutex);
    EXPECT_FALSE(run.watchdog.publishing);
}

// A signal that would end the process (an interrupt, a termination, a closed terminal, a
// quit) at any rename of the publication waits until the whole new bundle is in place.
class PublicationSignal : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(PublicationSignal, WaitsForTheWholeBundle) {
    const auto [signal, renameIndex] = GetParam();
    StagedRun run;
    // Structured bindings are copied into init-captures because C++17 lambdas cannot capture them
    // directly.
    const int code = runInChild([&, signal = signal, renameIndex = renameIndex] {
        // SIGQUIT's default action dumps core, so a zero core limit stops the child from writing a
        // core file.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        int renames = 0;
        ScopedFaultRule faults([&](int, FileOp op, const fs::path&, const fs::path&) {
            // The post-increment counts renames from 0, so index 0 raises the signal at the first
            // rename.
            if (op == FileOp::rename && renames++ == renameIndex) {
                ::raise(signal);
            }
            return FaultAction::proceed;
        });
        std::string error;
        publishBundle(run.staging, run.watchdog, error);
        return 0;
    });
    // 1000 plus the signal number means the child ended by that signal, not by returning 0.
    EXPECT_EQ(code, 1000 + signal);
    EXPECT_EQ(bundleState(run.out), "new");  // complete and cleaned up before the signal hit
}

// These 16 cases combine each of the four signals with each of the four renames.
INSTANTIATE_TEST_SUITE_P(EveryRename, PublicationSignal,
                         ::testing::Combine(::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                                            ::testing::Range(0, 4)));

TEST(PublishBundle, DeadlineAlreadyPassedEndsTheRunBeforeAnythingMoves) {
    StagedRun run;
    const int code = runInChild([&] {
        // The deadline is one nanosecond in the past before publication starts.
        run.watchdog.deadline = monotonicNowNs() - 1;
        std::string error;
        publishBundle(run.staging, run.watchdog, error);
        return 0;
    });
    EXPECT_EQ(code, kDeadlineExitCode);
    // Nothing has moved: the staging directory and the old entries are still side by side.
    EXPECT_THAT(entryNames(run.out),
                ElementsAre(run.staging.stagingDir.filename().string(), "files", "manifest.json"));
    EXPECT_EQ(run.recovered(), "old");
}

// The watchdog's deadline passes while a rename is in progress: the publication finishes
// (or rolls back) before the process ends with exit code 5.
struct DeadlineCase {
    const char* name;
    bool failManifestRename;
    const char* bundleAfter;
};

class DeadlineDuringPublication : public ::testing::TestWithParam<DeadlineCase> {};

TEST_P(DeadlineDuringPublication, CompletesOrRollsBackFirst) {
    StagedRun run;
    const fs::path stagedManifest = run.staging.manifestPath;
    const bool failManifest = GetParam().failManifestRename;
    const int code = runInChild([&] {
        Watchdog watchdog;
        if (!startWatchdog(watchdog, 1'000'000'000)) {
            // 97 tells a failed watchdog start apart from the deadline exit code.
            return 97;
        }
        ScopedFaultRule faults([&](int, FileOp op, const fs::path& from, const fs::path&) {
            if (op != FileOp::rename || from != stagedManifest) {
                return FaultAction::proceed;
            }
            // Outlive the deadline in the middle of the publication.
            while (monotonicNowNs() < watchdog.deadline + 200'000'000) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // Failing the manifest rename forces a rollback instead of completion.
            return failManifest ? FaultAction::fail : FaultAction::proceed;
        });
        std::string error;
        publishBundle(run.staging, watchdog, error);
        return 0;  // never reached: the deadline has passed
    });
    EXPECT_EQ(code, kDeadlineExitCode);
    EXPECT_EQ(run.recovered(), GetParam().bundleAfter);
}

const DeadlineCase kDeadlineCases[] = {
    {"Completes", false, "new"},
    {"RollsBack", true, "old"},
};

INSTANTIATE_TEST_SUITE_P(Bundle, DeadlineDuringPublication, ::testing::ValuesIn(kDeadlineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriteManifestFile, WritesTheTextExactly) {
    TempDir tmp;
    const std::string text = "{\"kind\":\"vantrel.analysis-bundle\"}\n";
    // The longer existing file checks that the writer truncates rather than overwrites in place.
    writeFile(tmp / "manifest.json", "something longer than the manifest text itself");
    std::string error;
    ASSERT_TRUE(writeManifestFile(tmp / "manifest.json", text, error)) << error;
    EXPECT_EQ(readFile(tmp / "manifest.json"), text);
}

TEST(WriteManifestFile, ReportsOpenAndWriteFailures) {
    TempDir tmp;
    std::string error;
    // The parent directory does not exist, so opening fails and the error names the path.
    const fs::path missing = tmp / "missing" / "manifest.json";
    EXPECT_FALSE(writeManifestFile(missing, "{}", error));
    EXPECT_EQ(error, "cannot write manifest: " + missing.string());
    if (fs::exists("/dev/full")) {
        // /dev/full opens but every write fails with ENOSPC. 64 KiB of text forces at least one
        // real write.
        EXPECT_FALSE(writeManifestFile("/dev/full", std::string(1 << 16, 'x'), error));
        EXPECT_EQ(error, "failed writing manifest: /dev/full: No space left on device");
    }
}

}  // namespace
}  // namespace vantrel::test
