#include "common/monotonic_clock.h"

#include <chrono>

namespace vantrel {

std::int64_t monotonicNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double readMonotonicMs(const MonotonicMsClock& clock) {
    if (clock) {
        return clock();
    }
    return static_cast<double>(monotonicNowNs()) / 1e6;
}

}  // namespace vantrel
