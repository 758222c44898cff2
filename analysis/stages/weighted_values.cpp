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
// adds exactly as over the whole sorted list. The area is fixed before the samples move, so no
// decision here depends on an order of summation. Empty when the order of the keys is not total
// (equal keys with other bits could then land in another order) or the total is not finite;
// the caller then sorts all.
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
    // The first batch takes about twice the samples that the floor's share of the total would
    // hold if the weights were alike; later batches grow fourfold.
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

double patchFloorArea(const std::vector<WeightedValue>& samples, double floorArea) {
    double total = 0.0;
    for (const WeightedValue& s : samples) {
        total += s.second;
    }
    return std::min(floorArea, total / 10.0);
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
