#pragma once

#include <cstdint>
#include <functional>

namespace vantrel {

// Milliseconds on the monotonic clock. An empty function reads the steady
// clock (nanoseconds since its epoch / 1e6); tests pass their own to steer
// deadlines and time caps without sleeping.
using MonotonicMsClock = std::function<double()>;

double readMonotonicMs(const MonotonicMsClock& clock);

// The steady clock in nanoseconds since its epoch, the clock of every deadline.
std::int64_t monotonicNowNs();

// Milliseconds elapsed since `startNs`, a reading of monotonicNowNs: the stages' and steps'
// timings.
double msSince(std::int64_t startNs);

}  // namespace vantrel
