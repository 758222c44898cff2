/*
 * Returns milliseconds from the injected clock, or from std::chrono::steady_clock when the
 * function is empty.
 */
#include "meshcore/monotonic_clock.h"

#include <chrono>

namespace vantrel {

double readMonotonicMs(const MonotonicMsClock& clock) {
    if (clock) {
        return clock();
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    return static_cast<double>(ns) / 1e6;
}

}  // namespace vantrel
