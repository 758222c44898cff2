#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "bundle/publication/bundle_publication.h"
#include "common/monotonic_clock.h"

namespace vantrel {

// How long one run may take, in monotonic nanoseconds.
inline constexpr std::int64_t kRunTimeoutNs = 600'000'000'000;

// Exit code of a run that passed its deadline.
inline constexpr int kDeadlineExitCode = 5;

// Bounds a run in time. The flags are read and written only with `mutex` held.
struct Watchdog {
    std::int64_t deadline = 0;  // monotonic nanoseconds
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool publishing = false;
    std::thread thread;
};

// Ends the whole process at once with exit code 5, without destructors or flushing.
[[noreturn]] void endRunAtDeadline();

// Starts the watchdog thread with a deadline timeoutNs ahead. The thread has the publication
// signals blocked; the caller's signal mask is left as it was. Returns false, with no thread
// running, when the thread could not be started: the run must not go on without it.
[[nodiscard]] bool startWatchdog(Watchdog& watchdog, std::int64_t timeoutNs);

// The watchdog thread's body.
void watchdogMain(Watchdog& watchdog);

// Starts a publication: ends the process when the deadline has passed, otherwise sets
// `publishing`.
void beginPublication(Watchdog& watchdog);

// Ends a publication: clears `publishing`, ends the process when the deadline has passed,
// otherwise wakes the watchdog thread.
void endPublication(Watchdog& watchdog);

// Ends the process when the deadline has passed; otherwise stops and joins the thread.
void stopWatchdog(Watchdog& watchdog) noexcept;

// Publication under a watchdog's publishing flag.
class WatchdogPublicationGuard final : public PublicationGuard {
public:
    explicit WatchdogPublicationGuard(Watchdog& watchdog) : watchdog_(watchdog) {}
    void beginPublication() override { vantrel::beginPublication(watchdog_); }
    void endPublication() override { vantrel::endPublication(watchdog_); }

private:
    Watchdog& watchdog_;
};

inline bool publishBundle(BundleStaging& staging, Watchdog& watchdog, std::string& error) {
    WatchdogPublicationGuard guard(watchdog);
    return publishBundle(staging, guard, error);
}

}  // namespace vantrel
