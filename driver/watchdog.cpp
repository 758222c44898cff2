#include "driver/watchdog.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

namespace vantrel {

namespace {

bool deadlinePassed(const Watchdog& watchdog) {
    return monotonicNowNs() >= watchdog.deadline;
}

}  // namespace

void endRunAtDeadline() {
    ::_exit(kDeadlineExitCode);
}

bool startWatchdog(Watchdog& watchdog, std::int64_t timeoutNs) {
    {
        std::lock_guard<std::mutex> lock(watchdog.mutex);
        watchdog.deadline = monotonicNowNs() + timeoutNs;
        watchdog.stop = false;
        watchdog.publishing = false;
    }
    // The new thread inherits the mask in force when it is created. It never takes a signal
    // that publication holds off, or that signal would end the process in mid-publication.
    sigset_t blocked;
    sigemptyset(&blocked);
    addPublicationSignals(blocked);
    sigset_t previous;
    if (::pthread_sigmask(SIG_BLOCK, &blocked, &previous) != 0) {
        return false;
    }
    bool started = true;
    try {
        watchdog.thread = std::thread([&watchdog] { watchdogMain(watchdog); });
    } catch (const std::system_error&) {
        started = false;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

void watchdogMain(Watchdog& watchdog) {
    std::unique_lock<std::mutex> lock(watchdog.mutex);
    const std::chrono::steady_clock::time_point deadline{
        std::chrono::nanoseconds(watchdog.deadline)};
    for (;;) {
        if (watchdog.stop) {
            return;
        }
        if (deadlinePassed(watchdog)) {
            break;
        }
        watchdog.wake.wait_until(lock, deadline);
    }
    // A publication in progress finishes or rolls back before the process ends.
    while (watchdog.publishing) {
        if (watchdog.stop) {
            return;
        }
        watchdog.wake.wait(lock);
    }
    if (watchdog.stop) {
        return;
    }
    endRunAtDeadline();
}

void beginPublication(Watchdog& watchdog) {
    std::lock_guard<std::mutex> lock(watchdog.mutex);
    if (deadlinePassed(watchdog)) {
        endRunAtDeadline();
    }
    watchdog.publishing = true;
}

void endPublication(Watchdog& watchdog) {
    std::unique_lock<std::mutex> lock(watchdog.mutex);
    watchdog.publishing = false;
    if (deadlinePassed(watchdog)) {
        endRunAtDeadline();
    }
    lock.unlock();
    watchdog.wake.notify_one();
}

void stopWatchdog(Watchdog& watchdog) noexcept {
    std::unique_lock<std::mutex> lock(watchdog.mutex);
    if (deadlinePassed(watchdog)) {
        endRunAtDeadline();
    }
    watchdog.stop = true;
    lock.unlock();
    watchdog.wake.notify_one();
    if (watchdog.thread.joinable()) {
        try {
            watchdog.thread.join();
        } catch (const std::system_error&) {
            // Joining fails only for a thread that cannot be joined; nothing is left to stop.
        }
    }
}

}  // namespace vantrel
