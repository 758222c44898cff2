/*
 * Reads the steady clock in nanoseconds and converts readings to milliseconds by dividing by
 * kNsPerMs; readMonotonicMs uses the caller's clock whenever that function is non-empty.
 */
#include "common/monotonic_clock.h"

#include <chrono>

namespace vantrel {
namespace {

constexpr double kNsPerMs = 1e6;

}  // namespace

std::int64_t monotonicNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double msSince(std::int64_t startNs) {
    return static_cast<double>(monotonicNowNs() - startNs) / kNsPerMs;
}

double readMonotonicMs(const MonotonicMsClock& clock) {
    if (clock) {
        return clock();
    }
    return static_cast<double>(monotonicNowNs()) / kNsPerMs;
}

}  // namespace vantrel
