/*
 * Exercises the run watchdog through its whole life. startWatchdog records a deadline and starts a
 * thread, stopWatchdog joins that thread, and a publishing flag held under the watchdog's mutex
 * holds the deadline off until endPublication. Any test that may end the process runs in a child
 * through runInChild, so the parent sees either kDeadlineExitCode or the child's own return. The
 * returns 10, 11 and 12 mark a failed start or a failed check inside the child.
 */
#include "driver/watchdog.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/run_process.h"
#include "tests/support/temp_dir.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

// A 50 ms deadline, so the child tests pass it almost at once.
constexpr std::int64_t kShortNs = 50'000'000;

// Polls every 10 ms until 100 ms past the deadline on the same monotonic clock, which gives the
// watchdog thread time to act first.
void sleepPastDeadline(const Watchdog& watchdog) {
    while (monotonicNowNs() < watchdog.deadline + 100'000'000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The flag is only written while watchdog.mutex is held, the lock that guards it.
void setPublishing(Watchdog& watchdog) {
    std::lock_guard<std::mutex> lock(watchdog.mutex);
    watchdog.publishing = true;
}

TEST(Watchdog, RunWithinTheDeadlineStopsAndJoins) {
    // The caller's mask is taken before the start, so the loop below can show that startWatchdog
    // leaves the main thread's blocked signals as they were.
    sigset_t before;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &before);
    Watchdog watchdog;
    const std::int64_t start = monotonicNowNs();
    ASSERT_TRUE(startWatchdog(watchdog, kRunTimeoutNs));
    // start was read before the call, so the deadline can only be at or after start plus the
    // timeout.
    EXPECT_GE(watchdog.deadline, start + kRunTimeoutNs);
    EXPECT_TRUE(watchdog.thread.joinable());
    sigset_t after;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
    for (int signal = 1; signal < NSIG; ++signal) {
        EXPECT_EQ(sigismember(&before, signal), sigismember(&after, signal)) << signal;
    }
    stopWatchdog(watchdog);
    EXPECT_FALSE(watchdog.thread.joinable());
}

// The watchdog thread never takes a signal that publication holds off: they stay with the
// main thread.
TEST(Watchdog, ThreadBlocksThePublicationSignals) {
    const int code = runInChild([] {
        Watchdog watchdog;
        if (!startWatchdog(watchdog, kRunTimeoutNs)) {
            return 10;
        }
        int checked = 0;
        // Every task except the one whose id equals the pid is a thread the watchdog started.
        for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task")) {
            if (task.path().filename() == std::to_string(::getpid())) {
                continue;
            }
            std::ifstream status(task.path() / "status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("SigBlk:", 0) == 0) {
                    // SigBlk is a hex mask where signal n is bit n-1; SIGINT, signal 2, is bit 1,
                    // value 0x2.
                    const std::uint64_t mask = std::stoull(line.substr(7), nullptr, 16);
                    std::uint64_t wanted = 0;
                    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
                        wanted |= std::uint64_t{1} << (signal - 1);
                    }
                    if ((mask & wanted) != wanted) {
                        return 11;
                    }
                    ++checked;
                }
            }
        }
        stopWatchdog(watchdog);
        // Exactly one other thread must be checked; 12 means none was found, or more than one.
        return checked == 1 ? 0 : 12;
    });
    EXPECT_EQ(code, 0);
}

TEST(Watchdog, DeadlineEndsTheProcessFromTheWatchdogThread) {
    const int code = runInChild([] {
        Watchdog watchdog;
        if (!startWatchdog(watchdog, kShortNs)) {
            return 10;
        }
        // The main thread is busy; only the watchdog thread can end the run.
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
    EXPECT_EQ(code, kDeadlineExitCode);
}

TEST(Watchdog, PublicationInProgressAtTheDeadlineFinishesFirst) {
    TempDir tmp;
    const fs::path marker = tmp / "published";
    const int code = runInChild([&] {
        Watchdog watchdog;
        if (!startWatchdog(watchdog, kShortNs)) {
            return 10;
        }
        setPublishing(watchdog);
        sleepPastDeadline(watchdog);
        // The marker is written after the deadline has passed; its presence shows the process was
        // not ended while publishing.
        std::ofstream(marker) << "done";
        endPublication(watchdog);
        return 0;
    });
    // The exit is still the deadline code, so the run ends once publication finishes past the
    // deadline.
    EXPECT_EQ(code, kDeadlineExitCode);
    EXPECT_TRUE(fs::exists(marker));
}

TEST(Watchdog, EndPublicationBeforeTheDeadlineLetsTheRunFinish) {
    const int code = runInChild([] {
        Watchdog watchdog;
        if (!startWatchdog(watchdog, kRunTimeoutNs)) {
            return 10;
        }
        setPublishing(watchdog);
        endPublication(watchdog);
        stopWatchdog(watchdog);
        return 0;
    });
    EXPECT_EQ(code, 0);
}

// The watchdog thread waits on the publishing flag, so the exit can only come from the main
// thread's own test of the deadline.
TEST(Watchdog, StopAfterTheDeadlineEndsWithExitCodeFive) {
    const int code = runInChild([] {
        Watchdog watchdog;
        if (!startWatchdog(watchdog, kShortNs)) {
            return 10;
        }
        setPublishing(watchdog);
        sleepPastDeadline(watchdog);
        stopWatchdog(watchdog);
        return 0;
    });
    EXPECT_EQ(code, kDeadlineExitCode);
}

TEST(Watchdog, StopWhileThePublishingFlagIsHeldStillJoins) {
    Watchdog watchdog;
    ASSERT_TRUE(startWatchdog(watchdog, kRunTimeoutNs));
    setPublishing(watchdog);
    // The flag is still set here, and stop must join the thread regardless.
    stopWatchdog(watchdog);
    EXPECT_FALSE(watchdog.thread.joinable());
}

}  // namespace
}  // namespace vantrel::test
