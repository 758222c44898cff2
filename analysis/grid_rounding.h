#pragma once

#include <cmath>

namespace vantrel {

// The nearest multiple of `step` (0.1 or 0.01 mm), halves away from zero, computed as
// round(value / step) x step. A rule written as round(value x n) / n may differ from this in the
// last bit, so such a rule keeps its own form.
inline double roundToStep(double value, double step) {
    return std::round(value / step) * step;
}

}  // namespace vantrel
