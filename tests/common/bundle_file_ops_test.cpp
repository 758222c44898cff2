// Recursive removal by directory descriptors: it never follows a link, never enters or removes
// a directory that is not the one it examined, and has no limit on the depth of the tree. And
// the one way a caller's path becomes a held directory.
#include "common/bundle_file_ops.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/support/temp_dir.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

class ScopedOps {
public:
    ScopedOps() = default;
    ~ScopedOps() { bundleFileOps() = defaultBundleFileOps(); }
    ScopedOps(const ScopedOps&) = delete;
    ScopedOps& operator=(const ScopedOps&) = delete;
};

// What happens to the examined entry `target` right after it was examined.
struct Interference {
    fs::path target;
    fs::path other;  // exchanged with target, or target's new place when moved
    bool exchange = true;
    bool done = false;
};

Interference& interference() {
    static Interference state;
    return state;
}

void interfereOnce(const fs::path& path) {
    Interference& it = interference();
    if (it.done || path != it.target) {
        return;
    }
    it.done = true;
    const unsigned flags = it.exchange ? RENAME_EXCHANGE : 0;
    ASSERT_EQ(::renameat2(AT_FDCWD, it.target.c_str(), AT_FDCWD, it.other.c_str(), flags), 0);
}

void writeVictim(const fs::path& dir) {
    fs::create_directories(dir / "thesis");
    writeFile(dir / "important.txt", "private\n");
    writeFile(dir / "thesis" / "notes.txt", "notes\n");
}

struct RaceCase {
    const char* name;
    const char* examined;  // relative to the tree removed
    bool byLink;           // exchanged with a link to the victim, else with the victim itself
    bool exchange;         // false: the examined directory is moved to `moved` instead
};

void PrintTo(const RaceCase& c, std::ostream* os) {
    *os << c.name;
}

const RaceCase kRaceCases[] = {
    // Between examining a directory and opening it.
    {"SubdirectoryBecomesALink", "tree/a", true, true},
    {"SubdirectoryBecomesAnotherDirectory", "tree/a", false, true},
    {"TopDirectoryBecomesALink", "tree", true, true},
    {"TopDirectoryBecomesAnotherDirectory", "tree", false, true},
    // A directory deep in the tree is moved out while the walk is inside it.
    {"InnerDirectoryMovedAway", "tree/a/b", false, false},
};

class RemovalRace : public ::testing::TestWithParam<RaceCase> {};

TEST_P(RemovalRace, StopsAtTheChangedEntryAndTouchesNothingOutside) {
    const RaceCase& c = GetParam();
    TempDir tmp;
    const fs::path tree = tmp / "tree";
    fs::create_directories(tree / "a" / "b" / "c");
    for (const char* dir : {"", "a", "a/b", "a/b/c"}) {
        writeFile(tree / dir / "file", dir);
    }
    const fs::path victim = tmp / "victim";
    writeVictim(victim);
    const std::map<std::string, std::string> before = snapshotTree(victim);
    const fs::path link = tmp / "link";
    fs::create_directory_symlink(victim, link);

    // A move happens while the walk is already below the moved directory, at a/b/c/file.
    interference() = Interference{
        tmp / c.examined, c.exchange ? (c.byLink ? link : victim) : tmp / "moved", c.exchange};
    fs::path foreign;
    std::error_code ec;
    {
        ScopedOps ops;
        bundleFileOps().entryExamined = [](const fs::path& path) {
            Interference& it = interference();
            if (!it.exchange && !it.done && path.filename() == "file" &&
                path.parent_path().filename() == "c") {
                it.done = true;
                ASSERT_EQ(::rename(it.target.c_str(), it.other.c_str()), 0);
                return;
            }
            interfereOnce(path);
        };
        ec = removeTree(tree, &foreign);
    }
    ASSERT_TRUE(interference().done);
    EXPECT_TRUE(isForeignEntry(ec)) << ec.message();
    EXPECT_EQ(foreign, tmp / c.examined);
    // The victim's files, wherever the swap put them, are all there byte for byte.
    const fs::path victimNow = c.exchange && !c.byLink ? tmp / c.examined : victim;
    EXPECT_EQ(snapshotTree(victimNow), before);
    if (!c.exchange) {
        EXPECT_TRUE(fs::is_directory(tmp / "moved"));
    }
}

INSTANTIATE_TEST_SUITE_P(Common, RemovalRace, ::testing::ValuesIn(kRaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RemoveTree, ALinkInsideIsLeftAloneAndReported) {
    TempDir tmp;
    const fs::path victim = tmp / "victim";
    writeVictim(victim);
    const std::map<std::string, std::string> before = snapshotTree(victim);
    fs::create_directories(tmp / "tree" / "sub");
    fs::create_directory_symlink(victim, tmp / "tree" / "sub" / "escape");
    fs::path foreign;
    EXPECT_TRUE(isForeignEntry(removeTree(tmp / "tree", &foreign)));
    EXPECT_EQ(foreign, tmp / "tree" / "sub" / "escape");
    EXPECT_TRUE(fs::is_symlink(tmp / "tree" / "sub" / "escape"));
    EXPECT_EQ(snapshotTree(victim), before);
}

int openDescriptors() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Lowers the soft limit of open descriptors for its lifetime.
class ScopedDescriptorLimit {
public:
    explicit ScopedDescriptorLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = limit;
        ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~ScopedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
    ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    bool ok_ = false;
};

TEST(RemoveTree, RemovesATreeDeeperThanPathMaxWithFewDescriptors) {
    TempDir tmp;
    // Built by descriptor, as no path can reach the bottom.
    constexpr int kDepth = PATH_MAX / 2 + 100;
    int fd = ::open((tmp / "").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < kDepth; ++level) {
        const char* name = level == 0 ? "deep" : "d";
        ASSERT_EQ(::mkdirat(fd, name, 0700), 0) << "level " << level;
        if (level % 100 == 0) {
            const int file = ::openat(fd, "side", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(file, 0);
            ::close(file);
        }
        const int next = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    ::close(fd);

    // Room for a small constant number of descriptors above what is open now (the listing
    // of /proc/self/fd counts its own).
    std::error_code ec;
    {
        ScopedDescriptorLimit limit(static_cast<rlim_t>(openDescriptors()) + 24);
        ASSERT_TRUE(limit.ok());
        ec = removeTree(tmp / "deep");
    }
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "deep")));
}

TEST(RemoveTree, MissingPathIsNoError) {
    TempDir tmp;
    EXPECT_FALSE(removeTree(tmp / "absent"));
    EXPECT_FALSE(removeTree(tmp / "absent" / "below"));
}

// Opening a directory by the caller's path, component by component: the opened directory is
// the one the path names, links the path runs through are followed, missing components are
// made only when asked, and a failure leaves nothing behind.
struct PathOpenCase {
    const char* name;
    const char* path;  // under the temporary directory, which holds a directory "real", a link
                       // "link" to it and a file "file"
    bool create;
    std::errc error;     // std::errc{} when it opens
    const char* opened;  // the directory it opens, as a path without links
};

void PrintTo(const PathOpenCase& c, std::ostream* os) {
    *os << c.name;
}

class OpenDirectoryPath : public testing::TestWithParam<PathOpenCase> {};

TEST_P(OpenDirectoryPath, OpensWhatThePathNames) {
    const PathOpenCase& c = GetParam();
    TempDir tmp;
    fs::create_directory(tmp / "real");
    fs::create_directory_symlink(tmp / "real", tmp / "link");
    { std::ofstream(tmp / "file") << "x"; }
    std::error_code ec;
    const HeldDirectory dir = openDirectoryPath(tmp.path() / c.path, c.create, ec);
    if (c.error != std::errc{}) {
        EXPECT_FALSE(dir.held());
        EXPECT_EQ(ec, c.error) << ec.message();
        EXPECT_FALSE(fs::exists(tmp / "real" / "new"));
        EXPECT_FALSE(fs::exists(tmp / "new"));
        return;
    }
    ASSERT_TRUE(dir.held()) << ec.message();
    EXPECT_FALSE(ec);
    struct stat held {};
    struct stat named {};
    ASSERT_EQ(::fstat(dir.fd(), &held), 0);
    ASSERT_EQ(::lstat((tmp.path() / c.opened).c_str(), &named), 0);
    EXPECT_TRUE(S_ISDIR(named.st_mode));
    EXPECT_EQ(held.st_ino, named.st_ino);
    EXPECT_EQ(held.st_dev, named.st_dev);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenDirectoryPath,
    testing::Values(
        PathOpenCase{"Existing", "real", false, std::errc{}, "real"},
        PathOpenCase{"ThroughALink", "link", false, std::errc{}, "real"},
        PathOpenCase{"NewChain", "new/a/b", true, std::errc{}, "new/a/b"},
        PathOpenCase{"NewChainBelowALink", "link/new/a", true, std::errc{}, "real/new/a"},
        PathOpenCase{"TrailingSeparator", "new/a/", true, std::errc{}, "new/a"},
        PathOpenCase{"DotsAndRepeatedSeparators", "real/./..//real/new", true, std::errc{},
                     "real/new"},
        PathOpenCase{"MissingWithoutCreate", "new/a", false, std::errc::no_such_file_or_directory,
                     ""},
        PathOpenCase{"AFileInTheWay", "file/new", true, std::errc::not_a_directory, ""}),
    [](const testing::TestParamInfo<PathOpenCase>& info) { return std::string(info.param.name); });

// Directories the walk makes get the mode any new directory gets under the umask.
TEST(OpenDirectoryPathModes, NewDirectoriesTakeTheUmask) {
    TempDir tmp;
    const mode_t before = ::umask(027);
    std::error_code ec;
    const HeldDirectory dir = openDirectoryPath(tmp / "a" / "b", true, ec);
    ::umask(before);
    ASSERT_TRUE(dir.held()) << ec.message();
    for (const char* made : {"a", "a/b"}) {
        struct stat info {};
        ASSERT_EQ(::lstat((tmp.path() / made).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0750u) << made;
    }
}

}  // namespace
}  // namespace vantrel::test
