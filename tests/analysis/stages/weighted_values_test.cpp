#include "analysis/stages/weighted_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace vantrel {
namespace {

// The floor by its definition: the whole list sorted, its running sum in that order.
double definedFloor(std::vector<WeightedValue> samples, double area) {
    if (samples.empty()) {
        return -1.0;
    }
    std::sort(samples.begin(), samples.end());
    double sum = 0.0;
    for (const WeightedValue& s : samples) {
        sum += s.second;
        if (sum >= area) {
            return s.first;
        }
    }
    return samples.back().first;
}

double sortedTotal(std::vector<WeightedValue> samples) {
    std::sort(samples.begin(), samples.end());
    double total = 0.0;
    for (const WeightedValue& s : samples) {
        total += s.second;
    }
    return total;
}

struct FloorCase {
    const char* name;
    std::size_t count;
    std::function<WeightedValue(std::mt19937_64&, std::size_t)> draw;
    // The floor area, given the samples.
    std::function<double(const std::vector<WeightedValue>&)> area;
};

void PrintTo(const FloorCase& c, std::ostream* os) {
    *os << c.name;
}

class AreaFloorMinimum : public ::testing::TestWithParam<FloorCase> {};

TEST_P(AreaFloorMinimum, MatchesTheFullySortedDefinition) {
    const FloorCase& c = GetParam();
    std::mt19937_64 random(2024);
    std::vector<WeightedValue> samples;
    for (std::size_t i = 0; i < c.count; ++i) {
        samples.push_back(c.draw(random, i));
    }
    const double area = c.area(samples);
    const double expected = definedFloor(samples, area);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(areaFloorMinimum(samples, area)),
              std::bit_cast<std::uint64_t>(expected))
        << "expected " << expected;
}

double uniform(std::mt19937_64& r, double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(r);
}

WeightedValue spread(std::mt19937_64& r, std::size_t) {
    return {uniform(r, 0.01, 50.0), uniform(r, 1e-4, 2.0)};
}

// Thin values carry little weight, so the count needed is far above the share of the area.
WeightedValue thinLight(std::mt19937_64& r, std::size_t) {
    const double v = uniform(r, 0.01, 10.0);
    return {v, v * v * v * v};
}

// Weights over many orders of magnitude make the total depend on the order of the sum.
WeightedValue mixedWeights(std::mt19937_64& r, std::size_t i) {
    return {uniform(r, 0.1, 5.0), std::ldexp(uniform(r, 1.0, 2.0), static_cast<int>(i % 60) - 30)};
}

std::function<double(const std::vector<WeightedValue>&)> fixedArea(double area) {
    return [area](const std::vector<WeightedValue>&) { return area; };
}

// A share of the total as summed in sorted order, nudged by a number of ulps.
std::function<double(const std::vector<WeightedValue>&)> shareOfTotal(double share, int ulps) {
    return [share, ulps](const std::vector<WeightedValue>& samples) {
        double area = share * sortedTotal(samples);
        for (int k = 0; k < std::abs(ulps); ++k) {
            area = std::nextafter(area, ulps > 0 ? std::numeric_limits<double>::infinity() : 0.0);
        }
        return area;
    };
}

INSTANTIATE_TEST_SUITE_P(
    Tables, AreaFloorMinimum,
    ::testing::Values(
        FloorCase{"Empty", 0, spread, fixedArea(8.0)},
        FloorCase{"OneSample", 1, spread, fixedArea(0.0)},
        FloorCase{"FloorInFirstBatch", 40000, spread, fixedArea(8.0)},
        FloorCase{"ZeroArea", 40000, spread, fixedArea(0.0)},
        FloorCase{"FloorAfterManyBatches", 40000, thinLight, shareOfTotal(0.3, 0)},
        FloorCase{"FloorAtTheLastSample", 5000, thinLight, shareOfTotal(0.5, 0)},
        // Many samples of one value, whose weights the running sum adds in sorted order.
        FloorCase{
            "TiedValues", 30000,
            [](std::mt19937_64& r, std::size_t) {
                return WeightedValue{0.5 * static_cast<double>(1 + r() % 4), uniform(r, 0.0, 1.0)};
            },
            shareOfTotal(0.1, 0)},
        FloorCase{"EqualSamples", 20000,
                  [](std::mt19937_64&, std::size_t) {
                      return WeightedValue{2.0, 0.25};
                  },
                  fixedArea(100.0)},
        // An area beyond the whole weight is never reached: the largest value.
        FloorCase{"AreaBeyondTheTotal", 3000, spread, fixedArea(1e9)},
        FloorCase{"AreaOneUlpBeyondTheSortedTotal", 30000, mixedWeights, shareOfTotal(1.0, 1)},
        // The tenth of the total that a small part's floor covers, and areas one and many ulps
        // around it, so that the running sum meets the area inside a later batch.
        FloorCase{"TenthOfTheTotal", 30000, mixedWeights, shareOfTotal(0.1, 0)},
        FloorCase{"JustAboveATenth", 30000, mixedWeights, shareOfTotal(0.1, 1)},
        FloorCase{"JustBelowATenth", 30000, mixedWeights, shareOfTotal(0.1, -1)},
        FloorCase{"WellBelowATenth", 30000, mixedWeights, shareOfTotal(0.1, -64)},
        FloorCase{"HalfTheTotal", 30000, mixedWeights, shareOfTotal(0.5, 0)},
        // Weights too small to change the first sum alone, reached only when sorted first.
        FloorCase{"TinyWeightsSortedFirst", 4,
                  [](std::mt19937_64&, std::size_t i) {
                      const WeightedValue samples[] = {
                          {3.0, 1.0}, {4.0, 1.0}, {1.0, 0x1p-53}, {2.0, 0x1p-53}};
                      return samples[i];
                  },
                  fixedArea(0x1p-52)},
        // Keys whose order is not total leave the floor to the full sort.
        FloorCase{"ZeroAndMinusZeroWeights", 2000,
                  [](std::mt19937_64& r, std::size_t i) {
                      return WeightedValue{uniform(r, 0.0, 1.0), i % 2 == 0 ? 0.0 : -0.0};
                  },
                  fixedArea(0.0)},
        FloorCase{"NegativeWeight", 2000,
                  [](std::mt19937_64& r, std::size_t i) {
                      return WeightedValue{uniform(r, 0.0, 1.0), i == 7 ? -3.0 : 1.0};
                  },
                  fixedArea(10.0)},
        FloorCase{"InfiniteWeight", 2000,
                  [](std::mt19937_64& r, std::size_t i) {
                      return WeightedValue{uniform(r, 0.0, 1.0),
                                           i == 9 ? std::numeric_limits<double>::infinity() : 1.0};
                  },
                  fixedArea(10.0)}),
    [](const ::testing::TestParamInfo<FloorCase>& info) { return std::string(info.param.name); });

struct PatchAreaCase {
    const char* name;
    std::vector<WeightedValue> samples;
    double floorArea;
    double area;
};

void PrintTo(const PatchAreaCase& c, std::ostream* os) {
    *os << c.name;
}

class PatchFloorArea : public ::testing::TestWithParam<PatchAreaCase> {};

TEST_P(PatchFloorArea, IsTheFloorOrATenthOfTheListWhereSmaller) {
    const PatchAreaCase& c = GetParam();
    EXPECT_EQ(std::bit_cast<std::uint64_t>(patchFloorArea(c.samples, c.floorArea)),
              std::bit_cast<std::uint64_t>(c.area))
        << "expected " << c.area;
}

// (value, weight) lists of a few faces each; the weights sum exactly unless noted.
INSTANTIATE_TEST_SUITE_P(
    Tables, PatchFloorArea,
    ::testing::Values(
        PatchAreaCase{"Empty", {}, 8.0, 0.0},
        // A 1 x 0.8 x 0.45 shim: 1.6 mm^2 at 0.45, 0.9 at 0.8, 0.72 at 1.
        PatchAreaCase{"SmallShim",
                      {{0.45, 0.8}, {0.45, 0.8}, {0.8, 0.9}, {1.0, 0.72}},
                      8.0,
                      (0.8 + 0.8 + 0.9 + 0.72) / 10.0},
        PatchAreaCase{"JustBelowEighty",
                      {{2.0, 30.0}, {10.0, std::nextafter(80.0, 0.0) - 30.0}},
                      8.0,
                      std::nextafter(80.0, 0.0) / 10.0},
        PatchAreaCase{"EightyKeepsTheFloor", {{2.0, 40.0}, {10.0, 40.0}}, 8.0, 8.0},
        PatchAreaCase{"LargePartKeepsTheFloor", {{1.0, 6.0}, {2.0, 200.0}, {10.0, 80.0}}, 8.0, 8.0},
        PatchAreaCase{"SmallerFloorKept", {{0.3, 6.0}, {1.5, 1.2}}, 0.5, 0.5},
        PatchAreaCase{"FloorOff", {{0.3, 6.0}}, 0.0, 0.0},
        // Summed in list order the tiny weights vanish; sorted by value they would add first.
        PatchAreaCase{"SummedInListOrder", {{3.0, 1.0}, {1.0, 0x1p-53}, {2.0, 0x1p-53}}, 8.0, 0.1}),
    [](const ::testing::TestParamInfo<PatchAreaCase>& info) {
        return std::string(info.param.name);
    });

// The running sum must add the weights of tied values in sorted order too: the floor lands in a
// run of equal values only if it lands at the same sample.
TEST(SortWeighted, OrdersByValueThenWeight) {
    std::vector<WeightedValue> pairs;
    for (std::size_t i = 0; i < 1000; ++i) {
        pairs.push_back({static_cast<double>(i % 10), static_cast<double>((i * 7) % 13)});
    }
    std::vector<WeightedValue> expected = pairs;
    std::sort(expected.begin(), expected.end());
    sortWeighted(pairs);
    EXPECT_EQ(pairs, expected);
}

}  // namespace
}  // namespace vantrel
