#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vantrel {

struct WallWindow {
    double thickness = -1.0;  // weighted mean of the window's values
    double weight = 0.0;      // 0 when no window carries weight
};

// The heaviest run of n values, sorted ascending, within the tolerance ratio of its first
// value; a later start must be strictly heavier, so ties keep the thinner band. `prefix` holds
// the n + 1 running sums of the weights. Shared by the thickness stage and the manufacturing
// metrics, which must pick the same wall.
template <typename ValueAt, typename WeightAt>
WallWindow dominantWallWindow(std::size_t n, ValueAt value, WeightAt weight,
                              const std::vector<double>& prefix, double tolerance) {
    WallWindow window;
    if (n == 0) {
        return window;
    }
    const double ratio = (tolerance + 1.0) / (1.0 - tolerance);
    std::size_t e = 0;
    double best = 0.0;
    std::size_t bestStart = 0;
    std::size_t bestEnd = 0;
    for (std::size_t j = 0; j < n; ++j) {
        e = std::max(e, j);
        while (e < n && value(e) <= ratio * value(j)) {
            ++e;
        }
        const double w = prefix[e] - prefix[j];
        if (w > best) {
            best = w;
            bestStart = j;
            bestEnd = e;
        }
    }
    if (!(best > 0.0)) {
        return window;
    }
    double weighted = 0.0;
    for (std::size_t k = bestStart; k < bestEnd; ++k) {
        weighted += value(k) * weight(k);
    }
    window.thickness = weighted / best;
    window.weight = best;
    return window;
}

}  // namespace vantrel
