// Another user who can write into --out swaps a directory the run is removing for a link to
// the victim's own files, at the first removal inside it. The run must stop at the swap,
// report it, and leave the victim's files exactly as they were.
#include <fcntl.h>
#include <stdio.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "bundle/publication/bundle_staging.h"
#include "common/bundle_file_ops.h"
#include "tests/bundle/bundle_fixture.h"
#include "tests/support/temp_dir.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

// The exchange the other user makes, once, at the first removal.
struct PlannedSwap {
    fs::path target;
    fs::path link;
    bool done = false;
    int error = 0;
};

PlannedSwap& plannedSwap() {
    static PlannedSwap swap;
    return swap;
}

std::error_code swapAtFirstRemoval(int dirFd, const char* name, bool directory,
                                   const fs::path& path) {
    PlannedSwap& swap = plannedSwap();
    if (!swap.done) {
        swap.done = true;
        if (::renameat2(AT_FDCWD, swap.target.c_str(), AT_FDCWD, swap.link.c_str(),
                        RENAME_EXCHANGE) != 0) {
            swap.error = errno;
        }
    }
    return defaultBundleFileOps().removeAt(dirFd, name, directory, path);
}

class ScopedSwap {
public:
    ScopedSwap(const fs::path& target, const fs::path& link) {
        plannedSwap() = PlannedSwap{target, link};
        bundleFileOps().removeAt = swapAtFirstRemoval;
    }
    ~ScopedSwap() { bundleFileOps() = defaultBundleFileOps(); }
    ScopedSwap(const ScopedSwap&) = delete;
    ScopedSwap& operator=(const ScopedSwap&) = delete;
};

// The victim's private files: a file and a tree, in a directory only the victim writes.
void writeVictim(const fs::path& dir) {
    fs::create_directories(dir / "thesis" / "chapters");
    writeFile(dir / "important.txt", "private\n");
    writeFile(dir / "thesis" / "draft.txt", std::string(5000, 'd'));
    writeFile(dir / "thesis" / "chapters" / "one.txt", "one\n");
}

// Many entries, so that the removal inside is well under way when the swap happens.
void writeManyEntries(const fs::path& dir) {
    fs::create_directories(dir / "sub");
    for (int i = 0; i < 40; ++i) {
        writeFile(dir / ("f" + std::to_string(i)), std::to_string(i));
        writeFile(dir / "sub" / ("g" + std::to_string(i)), std::to_string(i));
    }
}

struct SwapCase {
    const char* name;
    std::function<void(const fs::path& out)> setUp;
    const char* swapped;  // relative to out
};

void PrintTo(const SwapCase& c, std::ostream* os) {
    *os << c.name;
}

const SwapCase kSwapCases[] = {
    // Recovery removes a stray backup beside a complete bundle.
    {"StrayFilesBackup",
     [](const fs::path& out) {
         writePublishedBundle(out, makeBundle("old"));
         writeManyEntries(out / ".files.bak");
     },
     ".files.bak"},
    // Recovery removes a leftover staging directory; its files directory is swapped.
    {"LeftoverStagingFiles",
     [](const fs::path& out) {
         writePublishedBundle(out, makeBundle("old"));
         writeManyEntries(out / ".staging-5-0" / "files");
         writeFile(out / ".staging-5-0" / "manifest.json", manifestText(makeBundle("left")));
     },
     ".staging-5-0/files"},
    // Publication removes the backup of the bundle it replaced.
    {"PublicationBackup", [](const fs::path& out) { writePublishedBundle(out, makeBundle("old")); },
     ".files.bak"},
};

class SwapAtFirstRemoval : public ::testing::TestWithParam<SwapCase> {};

TEST_P(SwapAtFirstRemoval, StopsAndLeavesTheVictimsFilesAlone) {
    TempDir tmp;
    const fs::path out = tmp / "out";
    const fs::path victim = tmp / "victim";
    GetParam().setUp(out);
    writeVictim(victim);
    const std::map<std::string, std::string> before = snapshotTree(victim);
    const fs::path link = tmp / "link";
    fs::create_directory_symlink(victim, link);

    Watchdog watchdog;
    armIdleWatchdog(watchdog);
    std::string error;
    bool ok = false;
    {
        ScopedSwap swap(out / GetParam().swapped, link);
        ok = stageAndPublish(out, makeBundle("new"), watchdog, error);
        ASSERT_TRUE(plannedSwap().done) << "no removal happened";
        ASSERT_EQ(plannedSwap().error, 0) << std::strerror(plannedSwap().error);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "--out holds files that are not an analysis bundle: " +
                         (out / GetParam().swapped).string());
    EXPECT_EQ(snapshotTree(victim), before);
    // The link is left where it was found.
    EXPECT_TRUE(fs::is_symlink(out / GetParam().swapped));
    EXPECT_EQ(fs::read_symlink(out / GetParam().swapped), victim);
}

INSTANTIATE_TEST_SUITE_P(Bundle, SwapAtFirstRemoval, ::testing::ValuesIn(kSwapCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SwapAtFirstRemoval, PublicationBackupSwapStillLeavesTheNewBundlePublished) {
    TempDir tmp;
    const fs::path out = tmp / "out";
    writePublishedBundle(out, makeBundle("old"));
    const fs::path victim = tmp / "victim";
    writeVictim(victim);
    const fs::path link = tmp / "link";
    fs::create_directory_symlink(victim, link);

    Watchdog watchdog;
    armIdleWatchdog(watchdog);
    std::string error;
    {
        ScopedSwap swap(out / ".files.bak", link);
        EXPECT_FALSE(stageAndPublish(out, makeBundle("new"), watchdog, error));
    }
    const BundleContent bundle = makeBundle("new");
    EXPECT_EQ(readFile(out / "manifest.json"), manifestText(bundle));
    for (const auto& [name, bytes] : bundle.files) {
        EXPECT_EQ(readFile(out / "files" / name), bytes) << name;
    }
}

TEST(PrepareBundleStaging, FailingFilesDirectoryLeavesNoStagingDirectory) {
    TempDir tmp;
    const fs::path out = tmp / "out";
    fs::create_directories(out);
    BundleStaging staging;
    std::string error;
    {
        ScopedFaultRule faults(
            [](int, FileOp op, const fs::path& from, const fs::path&) {
                return op == FileOp::makeDirectory && from.filename() == "files"
                           ? FaultAction::fail
                           : FaultAction::proceed;
            },
            ENOSPC);
        EXPECT_FALSE(prepareBundleStaging(out.string(), staging, error));
    }
    EXPECT_EQ(error, "cannot create staging files directory: " +
                         std::make_error_code(std::errc::no_space_on_device).message());
    EXPECT_TRUE(entryNames(out).empty());
    EXPECT_TRUE(staging.stagingDir.empty());
}

TEST(PrepareBundleStaging, NoStagingDirectoryPossibleSaysWhy) {
    TempDir tmp;
    const fs::path out = tmp / "out";
    fs::create_directories(out);
    BundleStaging staging;
    std::string error;
    {
        ScopedFaultRule faults(
            [](int, FileOp op, const fs::path&, const fs::path&) {
                return op == FileOp::makeDirectory ? FaultAction::fail : FaultAction::proceed;
            },
            EACCES);
        EXPECT_FALSE(prepareBundleStaging(out.string(), staging, error));
    }
    EXPECT_EQ(error, "cannot create staging directory under --out: " +
                         std::make_error_code(std::errc::permission_denied).message());
}

}  // namespace
}  // namespace vantrel::test
