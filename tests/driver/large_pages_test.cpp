/*
 * Checks that restartWithLargePages re-executes the program with glibc.malloc.hugetlb=1 added to
 * GLIBC_TUNABLES, keeping other tunables, and returns without restarting when the user already set
 * hugetlb. A forked child sets the environment and makes the call. The restarted test binary runs
 * only ReportTunables, which writes the variable it received into a file the parent then reads.
 */
#include "driver/large_pages.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace vantrel::test {
namespace {

constexpr const char* kReportTo = "VANTREL_TEST_TUNABLES_REPORT";

// The restarted process: the test program started again on this test alone.
TEST(LargePages, ReportTunables) {
    const char* path = std::getenv(kReportTo);
    if (path == nullptr) {
        GTEST_SKIP() << "runs only as the restarted process";
    }
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    std::ofstream(path) << (tunables == nullptr ? "<unset>" : tunables);
}

// What GLIBC_TUNABLES holds in the process that runs after a restart from an
// environment with `tunables` (nullopt: unset); "<returned>" when there was
// no restart.
std::string tunablesAfterRestart(const std::optional<std::string>& tunables) {
    TempDir dir;
    const std::string report = (dir.path() / "tunables").string();
    // Forking keeps the parent test process from being replaced by the restart.
    const pid_t child = fork();
    if (child == 0) {
        setenv(kReportTo, report.c_str(), 1);
        if (tunables) {
            setenv("GLIBC_TUNABLES", tunables->c_str(), 1);
        } else {
            unsetenv("GLIBC_TUNABLES");
        }
        std::string self = "/proc/self/exe";
        std::string filter = "--gtest_filter=LargePages.ReportTunables";
        // /proc/self/exe restarts this same test binary, and the filter makes it run
        // ReportTunables alone.
        char* argv[] = {self.data(), filter.data(), nullptr};
        restartWithLargePages(argv);
        // Reached only when restartWithLargePages returns without replacing the process.
        std::ofstream(report) << "<returned>";
        // _exit skips the exit handlers the child inherited from the parent.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return readFile(report);
}

TEST(LargePages, RestartAsksForHugePagesOnce) {
    EXPECT_EQ(tunablesAfterRestart(std::nullopt), "glibc.malloc.hugetlb=1");
}

TEST(LargePages, RestartKeepsTheUsersOtherTunables) {
    EXPECT_EQ(tunablesAfterRestart("glibc.malloc.tcache_count=5"),
              "glibc.malloc.tcache_count=5:glibc.malloc.hugetlb=1");
}

TEST(LargePages, UsersOwnHugePageChoiceIsKeptWithoutRestart) {
    EXPECT_EQ(tunablesAfterRestart("glibc.malloc.hugetlb=0"), "<returned>");
}

}  // namespace
}  // namespace vantrel::test
