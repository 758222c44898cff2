#pragma once

#include <cmath>
#include <cstdint>

namespace vantrel {

// std::round, half away from zero, computed inline: on the baseline instruction set the library
// call costs more than the rounding. The same value for every input: -0 for a negative value
// that rounds to zero, and NaN and infinities as the library returns them (x + x).
inline double roundHalfAway(double x) {
    // From 2^52 on every double is an integer.
    if (!(std::fabs(x) < 0x1p52)) {
        return std::isfinite(x) ? x : x + x;
    }
    // The truncation, and below 2^52 the fraction x - t, are exact, and so is t +- 1.
    const double t = static_cast<double>(static_cast<std::int64_t>(x));
    const double r = std::fabs(x - t) >= 0.5 ? t + std::copysign(1.0, x) : t;
    return std::copysign(r, x);
}

}  // namespace vantrel
