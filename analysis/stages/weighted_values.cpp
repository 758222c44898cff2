#include "analysis/stages/weighted_values.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>

#include "common/radix_sort.h"

namespace vantrel {
namespace {

double sortedFloor(std::vector<WeightedValue>& samples, double area) {
    sortWeighted(samples);
    double total = 0.0;
    for (const WeightedValue& s : samples) {
        total += s.second;
    }
    if (total < 2.0 * area) {
        area = 0.5 * total;
    }
    double sum = 0.0;
    for (const WeightedValue& s : samples) {
        sum += s.second;
        if (sum >= area) {
            return s.first;
        }
    }
    return samples.back().first;
}

// The floor found from the sorted prefix alone, which the running sum seldom leaves: the
// smallest samples are selected in growing batches, each sorted and summed in turn, so the sum
// adds exactly as over the whole sorted list. Empty when the order of the keys is not total or
// when the whole area, summed in sample order, may lie on the other side of twice the floor
// than summed in sorted order; the floor then needs that sorted sum, and the caller sorts all.
std::optional<double> selectedFloor(std::vector<WeightedValue>& samples, double area) {
    const std::size_t n = samples.size();
    double total = 0.0;
    for (const WeightedValue& s : samples) {
        if (!ordersLikeItsBits(s.first) || !ordersLikeItsBits(s.second)) {
            return std::nullopt;
        }
        total += s.second;
    }
    if (!std::isfinite(total)) {
        return std::nullopt;
    }
    // Summed in any order, n non-negative terms lie within (n - 1) * 2^-53 (to first order) of
    // their exact sum, so two orders differ by less than 2n * 2^-53 of either; the margin of
    // 8 (n + 2) * 2^-53 also covers the rounding of the bound itself.
    const double margin = static_cast<double>(n + 2) * 0x1p-50;
    if (!(total - total * margin >= 2.0 * area)) {
        return std::nullopt;
    }
    const double expected = static_cast<double>(n) * (area / total);
    std::size_t batch = 1024;
    if (expected < static_cast<double>(n)) {
        batch += 2 * static_cast<std::size_t>(expected);
    }
    const auto at = [&](std::size_t k) { return samples.begin() + static_cast<std::ptrdiff_t>(k); };
    double sum = 0.0;
    std::size_t done = 0;
    while (true) {
        const std::size_t end = std::min(n, done + batch);
        if (end < n) {
            std::nth_element(at(done), at(end), samples.end());
        }
        std::sort(at(done), at(end));
        for (std::size_t k = done; k < end; ++k) {
            sum += samples[k].second;
            if (sum >= area) {
                return samples[k].first;
            }
        }
        if (end == n) {
            return samples.back().first;
        }
        done = end;
        batch *= 4;
    }
}

}  // namespace

// In place: the thickness stage's samples are sorted when its memory is at the run's peak, and a
// radix sort's second buffer would raise that peak by the samples' size.
void sortWeighted(std::vector<WeightedValue>& pairs) {
    std::sort(pairs.begin(), pairs.end());
}

double areaFloorMinimum(std::vector<WeightedValue> samples, double area) {
    if (samples.empty()) {
        return -1.0;
    }
    if (const std::optional<double> floor = selectedFloor(samples, area)) {
        return *floor;
    }
    return sortedFloor(samples, area);
}

}  // namespace vantrel
