/*
 * Exercises the staging side of bundle publication on real directories under a temporary root.
 * Each fixture builds an --out directory in some half-published shape: live files and
 * manifest.json, .files.bak and .manifest.bak backups, and .staging-<ticks>-<attempt> directories
 * with or without their files. It then calls recoverInterruptedPublish or prepareBundleStaging and
 * compares bundleState or entryNames with what must remain. Name tests fix which entries count as
 * staging directories, and foreign-content tests fix which --out contents preparation refuses to
 * touch. Lock tests show that a prepared BundleStaging keeps later runs out, in this process or a
 * child, until it is published or reset.
 */
#include "bundle/publication/bundle_staging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bundle/publication/bundle_publication.h"
#include "tests/bundle/bundle_fixture.h"
#include "tests/support/temp_dir.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Creates dir first, then writes each bundle file under its name, so an empty bundle still leaves
// an empty directory.
void writeFilesDir(const fs::path& dir, const BundleContent& bundle) {
    fs::create_directories(dir);
    for (const auto& [name, bytes] : bundle.files) {
        writeFile(dir / name, bytes);
    }
}

// A staging directory as a run leaves it: with its files still in it, or after its files were
// moved into the output directory.
void writeStagingDir(const fs::path& dir, const BundleContent& bundle, bool withFiles) {
    fs::create_directories(dir);
    if (withFiles) {
        writeFilesDir(dir / "files", bundle);
    }
    // The staged manifest is written in both shapes; only the files directory depends on
    // withFiles.
    writeFile(dir / "manifest.json", manifestText(bundle));
}

// ".staging-" followed by decimal ticks, "-" and a decimal attempt.
bool isTicksAttemptName(const std::string& name) {
    const std::string prefix = ".staging-";
    // rfind starting at position 0 can only match at the start, so this is a prefix test.
    if (name.rfind(prefix, 0) != 0) {
        return false;
    }
    const std::string rest = name.substr(prefix.size());
    // Splits at the first dash. ".staging-17-3" gives "17" and "3", both digits, so it is true.
    // ".staging-1-2-3" gives "1" and "2-3", which fails. This check is looser than
    // isStagingDirName: it also accepts "1-07" and "1-100".
    const std::size_t dash = rest.find('-');
    const auto digits = [](const std::string& text) {
        // An empty part is rejected explicitly, because find_first_not_of on an empty string
        // returns npos and would otherwise pass.
        return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    };
    return dash != std::string::npos && digits(rest.substr(0, dash)) &&
           digits(rest.substr(dash + 1));
}

// One recovery scenario: setUp fills an existing, empty --out, and expected is the bundleState
// label ("empty", "old" or "new") that must hold after recovery.
struct RecoveryCase {
    const char* name;
    std::function<void(const fs::path&)> setUp;
    std::string expected;  // bundleState afterwards
};

class Recovery : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(Recovery, LeavesOneWholeBundle) {
    TempDir tmp;
    const fs::path out = tmp / "out";
    fs::create_directories(out);
    GetParam().setUp(out);
    std::string error;
    // Every scenario must recover without error; the error text is printed only on failure.
    ASSERT_TRUE(recoverInterruptedPublish(out, error)) << error;
    EXPECT_EQ(bundleState(out), GetParam().expected);
}

// Built once and shared by the recovery cases, bundleManifest and the lock test, so "old" and
// "new" always denote the same content.
const BundleContent kOld = makeBundle("old");
const BundleContent kNew = makeBundle("new");

const RecoveryCase kRecoveryCases[] = {
    {"FreshDirectoryStaysEmpty", [](const fs::path&) {}, "empty"},
    {"CompleteBundleDropsBackups",
     [](const fs::path& out) {
         // A complete live bundle wins, and the leftover backups are expected to be dropped.
         writePublishedBundle(out, kNew);
         writeFilesDir(out / ".files.bak", kOld);
         writeFile(out / ".manifest.bak", manifestText(kOld));
     },
     "new"},
    {"BackupsAloneAreRestored",
     [](const fs::path& out) {
         // With no live files or manifest, the backups are restored, and the staging directory
         // that still holds its files is not taken as published.
         writeFilesDir(out / ".files.bak", kOld);
         writeFile(out / ".manifest.bak", manifestText(kOld));
         writeStagingDir(out / ".staging-5-0", kNew, true);
     },
     "old"},
    {"StagedManifestCompletesMovedFiles",
     [](const fs::path& out) {
         // The staging directory lacks files, matching files already moved into place, so its
         // manifest is expected to complete the new bundle over the backups.
         writeFilesDir(out / "files", kNew);
         writeFilesDir(out / ".files.bak", kOld);
         writeFile(out / ".manifest.bak", manifestText(kOld));
         writeStagingDir(out / ".staging-5-0", kNew, false);
     },
     "new"},
    {"StagedManifestCompletesFirstPublication",
     [](const fs::path& out) {
         // The same shape with no backups at all still completes to "new".
         writeFilesDir(out / "files", kNew);
         writeStagingDir(out / ".staging-5-0", kNew, false);
     },
     "new"},
    // The files in place are not the ones published with the staged manifest: that staging
    // directory still holds its own files.
    {"StagedManifestWithItsFilesNeverCompletes",
     [](const fs::path& out) {
         writeFilesDir(out / "files", kOld);
         writeFile(out / ".manifest.bak", manifestText(kOld));
         writeStagingDir(out / ".staging-5-0", kNew, true);
     },
     "old"},
    {"UnpublishedFilesGiveWayToBothBackups",
     [](const fs::path& out) {
         // Live files with neither a manifest nor staging are expected to yield to both backups,
         // giving "old".
         writeFilesDir(out / "files", kNew);
         writeFilesDir(out / ".files.bak", kOld);
         writeFile(out / ".manifest.bak", manifestText(kOld));
     },
     "old"},
    {"UnpublishedFilesGiveWayEvenWithStagingLeftovers",
     [](const fs::path& out) {
         // A staging directory that still holds its own files does not change that outcome.
         writeFilesDir(out / "files", kNew);
         writeFilesDir(out / ".files.bak", kOld);
         writeFile(out / ".manifest.bak", manifestText(kOld));
         writeStagingDir(out / ".staging-5-0", kNew, true);
     },
     "old"},
    {"NewestStagedManifestWins",
     [](const fs::path& out) {
         // The two staged manifests differ. The one written an hour later (.staging-2-0, stamped
         // now rather than now minus one hour) is the one expected to match the live files.
         const BundleContent stale = makeBundle("stale");
         writeFilesDir(out / "files", kNew);
         writeStagingDir(out / ".staging-1-0", stale, false);
         writeStagingDir(out / ".staging-2-0", kNew, false);
         const fs::file_time_type now = fs::file_time_type::clock::now();
         fs::last_write_time(out / ".staging-1-0" / "manifest.json", now - std::chrono::hours(1));
         fs::last_write_time(out / ".staging-2-0" / "manifest.json", now);
     },
     "new"},
};

INSTANTIATE_TEST_SUITE_P(Bundle, Recovery, ::testing::ValuesIn(kRecoveryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// When the modification times tie, the expected winner is the staging directory that
// directory_iterator yields first, so the test asks the iterator instead of assuming .staging-1-0.
TEST(Recovery, EqualTimesTakeTheStagedManifestMetFirst) {
    TempDir tmp;
    const fs::path out = tmp / "out";
    writeFilesDir(out / "files", kNew);
    writeStagingDir(out / ".staging-1-0", kNew, false);
    writeStagingDir(out / ".staging-2-0", makeBundle("other"), false);
    const fs::file_time_type when = fs::file_time_type::clock::now();
    fs::last_write_time(out / ".staging-1-0" / "manifest.json", when);
    fs::last_write_time(out / ".staging-2-0" / "manifest.json", when);
    std::string first;
    for (const fs::directory_entry& entry : fs::directory_iterator(out)) {
        if (isStagingDirName(entry.path())) {
            first = entry.path().filename().string();
            break;
        }
    }
    const std::string expectedManifest = readFile(out / first / "manifest.json");
    std::string error;
    ASSERT_TRUE(recoverInterruptedPublish(out, error)) << error;
    EXPECT_EQ(readFile(out / "manifest.json"), expectedManifest);
    // Afterwards only the live bundle remains: no staging directory and no backup.
    EXPECT_THAT(entryNames(out), ElementsAre("files", "manifest.json"));
}

TEST(Recovery, RemovesOnlyStagingNames) {
    TempDir tmp;
    // The temporary root itself serves as --out here.
    const fs::path out = tmp.path();
    // ".staging", "x.staging-1" and ".staging-anything" do not fit the pattern and must survive.
    // ".staging-17-3" and ".staging-17-99" are removed whether or not they contain a files
    // directory.
    fs::create_directories(out / ".staging");
    fs::create_directories(out / "x.staging-1");
    fs::create_directories(out / ".staging-anything" / "files");
    fs::create_directories(out / ".staging-17-3" / "files");
    fs::create_directories(out / ".staging-17-99");
    removeStagingDirs(out);
    EXPECT_THAT(entryNames(out), ElementsAre(".staging", ".staging-anything", "x.staging-1"));
}

TEST(Recovery, StagingNamesAreExactlyTheOnesThisSystemMakes) {
    // Ticks may be long. Attempts must have no leading zero and at most two digits, so 99 passes
    // and 100 and 07 fail. No sign, extra dash, trailing space or missing dot is allowed.
    const std::vector<std::pair<std::string, bool>> names = {
        {".staging-123456789-0", true}, {".staging-1-99", true},  {".staging-1-10", true},
        {".staging-", false},           {".staging-1-", false},   {".staging--1", false},
        {".staging-1-100", false},      {".staging-1-07", false}, {".staging-notes", false},
        {".staging-1-2-3", false},      {".staging-x1-2", false}, {"staging-1-2", false},
        {".staging-1-2 ", false},       {".staging-+1-2", false},
    };
    for (const auto& [name, expected] : names) {
        EXPECT_EQ(isStagingDirName(fs::path("/a") / name), expected) << name;
    }
    // Only the last path component is judged, so an entry inside a staging directory is not itself
    // one.
    EXPECT_FALSE(isStagingDirName("/a/.staging-1-0/b"));
}

TEST(PrepareBundleStaging, CreatesMissingDirectoriesAndOneEmptyStagingDir) {
    TempDir tmp;
    // The --out text passes through a "." component and two missing parents, and outDir must come
    // back in its weakly_canonical form.
    const fs::path out = tmp / "a" / "b" / "out";
    // A stale staging directory is planted first; after preparation the only entry in out is the
    // new staging directory.
    fs::create_directories(out / ".staging-1-0" / "files");
    BundleStaging staging;
    std::string error;
    ASSERT_TRUE(prepareBundleStaging((tmp / "a" / "." / "b" / "out").string(), staging, error))
        << error;
    EXPECT_EQ(staging.outDir, fs::weakly_canonical(out));
    EXPECT_EQ(staging.stagingDir.parent_path(), staging.outDir);
    EXPECT_TRUE(isTicksAttemptName(staging.stagingDir.filename().string())) << staging.stagingDir;
    EXPECT_EQ(staging.filesDir, staging.stagingDir / "files");
    EXPECT_EQ(staging.manifestPath, staging.stagingDir / "manifest.json");
    EXPECT_THAT(entryNames(out), ElementsAre(staging.stagingDir.filename().string()));
    EXPECT_THAT(entryNames(staging.stagingDir), ElementsAre("files"));
    EXPECT_THAT(entryNames(staging.filesDir), IsEmpty());

    // removeStagingDir undoes the preparation and leaves --out empty.
    removeStagingDir(staging);
    EXPECT_THAT(entryNames(out), IsEmpty());
}

struct PrepareErrorCase {
    const char* name;
    // Both lambdas take tmp because the expected message embeds a path built from it.
    std::function<std::string(const fs::path& tmp)> setUp;  // returns the --out text
    std::function<std::string(const fs::path& tmp)> message;
};

class PrepareErrors : public ::testing::TestWithParam<PrepareErrorCase> {};

TEST_P(PrepareErrors, FailsWithItsMessage) {
    TempDir tmp;
    const std::string outText = GetParam().setUp(tmp.path());
    BundleStaging staging;
    std::string error;
    EXPECT_FALSE(prepareBundleStaging(outText, staging, error));
    EXPECT_EQ(error, GetParam().message(tmp.path()));
    // A failed preparation must not leave the --out lock held.
    EXPECT_FALSE(staging.outLock.held());
}

const PrepareErrorCase kPrepareErrors[] = {
    {"EmptyText", [](const fs::path&) { return std::string(); },
     [](const fs::path&) { return std::string("--out path is empty"); }},
    {"RegularFile",
     [](const fs::path& tmp) {
         writeFile(tmp / "plain", "x");
         // The "." in the text shows that the reported path is canonicalized.
         return (tmp / "." / "plain").string();
     },
     [](const fs::path& tmp) {
         return "--out path is not a directory: " + fs::weakly_canonical(tmp / "plain").string();
     }},
    {"ParentIsRegularFile",
     [](const fs::path& tmp) {
         writeFile(tmp / "plain", "x");
         // Creating out under a regular file fails with ENOTDIR, and that system message is
         // appended to the error.
         return (tmp / "plain" / "out").string();
     },
     [](const fs::path&) {
         return "cannot create --out directory: " +
                std::make_error_code(std::errc::not_a_directory).message();
     }},
};

INSTANTIATE_TEST_SUITE_P(Bundle, PrepareErrors, ::testing::ValuesIn(kPrepareErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// What --out holds besides a bundle of ours must never be moved or removed.
struct ForeignCase {
    const char* name;
    std::function<void(const fs::path&)> setUp;
    // Whether prepareBundleStaging may go ahead on --out as set up.
    bool accepted;
};

class ForeignContent : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignContent, IsReplacedOnlyWhenItIsABundle) {
    TempDir tmp;
    const fs::path out = tmp / "work";
    fs::create_directories(out);
    GetParam().setUp(out);
    // Top-level names are recorded so a refusal can be shown to have moved or removed nothing.
    const std::vector<std::string> before = entryNames(out);
    const std::string filesBefore = fs::exists(out / "files") && fs::is_directory(out / "files")
                                        ? std::to_string(entryNames(out / "files").size())
                                        : "";
    BundleStaging staging;
    std::string error;
    const bool ok = prepareBundleStaging(out.string(), staging, error);
    EXPECT_EQ(ok, GetParam().accepted) << error;
    if (!ok) {
        // A refusal names the canonical --out and must release the lock.
        EXPECT_EQ(error, "--out holds files that are not an analysis bundle: " +
                             fs::weakly_canonical(out).string());
        EXPECT_EQ(entryNames(out), before);
        EXPECT_FALSE(staging.outLock.held());
    }
}

// Pairs a files directory holding kOld with the given manifest text, so only the manifest decides
// whether --out counts as a bundle.
void bundleManifest(const fs::path& out, const std::string& text) {
    writeFilesDir(out / "files", kOld);
    writeFile(out / "manifest.json", text);
}

const ForeignCase kForeignCases[] = {
    {"EmptyDirectory", [](const fs::path&) {}, true},
    {"OtherFilesOnly", [](const fs::path& out) { writeFile(out / "notes.txt", "mine"); }, true},
    {"OurBundle", [](const fs::path& out) { writePublishedBundle(out, kOld); }, true},
    {"OurManifestAlone",
     [](const fs::path& out) { writeFile(out / "manifest.json", manifestText(kOld)); }, true},
    {"BlanksAndEscapes",
     [](const fs::path& out) {
         bundleManifest(out,
                        " {\n \"a\" : [1, {\"kind\": \"x\"}, \"]\\\"\"], \"k\\u0069nd\" : "
                        "\"vantrel.analysis-bundle\" , \"b\": null } \n");
     },
     true},
    {"UserFilesDirectory",
     [](const fs::path& out) { writeFilesDir(out / "files", makeBundle("mine")); }, false},
    {"UserFilesRegularFile", [](const fs::path& out) { writeFile(out / "files", "mine"); }, false},
    {"OtherKind", [](const fs::path& out) { bundleManifest(out, R"({"kind":"someone.else"})"); },
     false},
    {"KindOnlyNested",
     [](const fs::path& out) {
         // Only a top-level kind member counts; the same pair inside a nested object is refused.
         bundleManifest(out, R"({"meta":{"kind":"vantrel.analysis-bundle"}})");
     },
     false},
    {"KindNotAString",
     [](const fs::path& out) { bundleManifest(out, R"({"kind":["vantrel.analysis-bundle"]})"); },
     false},
    {"SecondKindDiffers",
     [](const fs::path& out) {
         // With a duplicated key, a second value that differs is enough for refusal.
         bundleManifest(out, R"({"kind":"vantrel.analysis-bundle","kind":"other"})");
     },
     false},
    {"TrailingText",
     [](const fs::path& out) { bundleManifest(out, R"({"kind":"vantrel.analysis-bundle"} x)"); },
     false},
    {"Unterminated",
     [](const fs::path& out) { bundleManifest(out, R"({"kind":"vantrel.analysis-bundle",)"); },
     false},
    {"NotJson", [](const fs::path& out) { bundleManifest(out, "kind=vantrel.analysis-bundle"); },
     false},
    {"ManifestDirectory",
     [](const fs::path& out) { fs::create_directories(out / "manifest.json"); }, false},
};

INSTANTIATE_TEST_SUITE_P(Bundle, ForeignContent, ::testing::ValuesIn(kForeignCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OutDirLock, SecondRunIsTurnedAwayUntilTheFirstEnds) {
    TempDir tmp;
    const fs::path out = tmp / "out";
    BundleStaging first;
    std::string error;
    ASSERT_TRUE(prepareBundleStaging(out.string(), first, error)) << error;
    // A successful preparation holds the --out lock until publication or reset.
    EXPECT_TRUE(first.outLock.held());

    BundleStaging second;
    EXPECT_FALSE(prepareBundleStaging(out.string(), second, error));
    EXPECT_EQ(error, "--out directory is in use by another run");
    EXPECT_TRUE(fs::is_directory(first.filesDir));  // the second run removed nothing

    // Publication ends the first run's hold on the directory.
    writeFile(first.filesDir / "acceptedMesh.json", "{}");
    ASSERT_TRUE(writeManifestFile(first.manifestPath, manifestText(kOld), error)) << error;
    Watchdog watchdog;
    armIdleWatchdog(watchdog);
    ASSERT_TRUE(publishBundle(first, watchdog, error)) << error;
    EXPECT_FALSE(first.outLock.held());
    ASSERT_TRUE(prepareBundleStaging(out.string(), second, error)) << error;

    // So does releasing the staging record.
    BundleStaging third;
    // While second holds the lock, third is refused.
    EXPECT_FALSE(prepareBundleStaging(out.string(), third, error));
    // Assigning a fresh record drops second's hold, after which third gets in.
    second = BundleStaging();
    EXPECT_TRUE(prepareBundleStaging(out.string(), third, error)) << error;
}

TEST(OutDirLock, HeldAgainstAnotherProcess) {
    TempDir tmp;
    const fs::path out = tmp / "out";
    BundleStaging staging;
    std::string error;
    ASSERT_TRUE(prepareBundleStaging(out.string(), staging, error)) << error;
    // The child returns 0 only when it is turned away with the in-use message, so the lock must be
    // visible across processes.
    const int code = runInChild([&] {
        BundleStaging other;
        std::string childError;
        const bool ok = prepareBundleStaging(out.string(), other, childError);
        return !ok && childError == "--out directory is in use by another run" ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace vantrel::test
