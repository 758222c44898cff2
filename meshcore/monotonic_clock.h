#pragma once

#include <functional>

namespace vantrel {

// Milliseconds on the monotonic clock. An empty function reads the steady
// clock (nanoseconds since its epoch / 1e6); tests pass their own to steer
// deadlines and time caps without sleeping.
using MonotonicMsClock = std::function<double()>;

double readMonotonicMs(const MonotonicMsClock& clock);

}  // namespace vantrel
