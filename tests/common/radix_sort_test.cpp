#include "common/radix_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <utility>
#include <vector>

namespace vantrel {
namespace {

using Pair = std::pair<double, double>;

const auto kFirst = [](const Pair& p) { return p.first; };
const auto kSecond = [](const Pair& p) { return p.second; };

// The bits of every key, so that +0 and -0 or two NaNs never compare equal by accident.
std::vector<std::pair<std::uint64_t, std::uint64_t>> bitsOf(const std::vector<Pair>& items) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bits;
    for (const Pair& p : items) {
        bits.emplace_back(std::bit_cast<std::uint64_t>(p.first),
                          std::bit_cast<std::uint64_t>(p.second));
    }
    return bits;
}

struct SortCase {
    const char* name;
    std::size_t count;
    // Draws item i from the generator.
    std::function<Pair(std::mt19937_64&, std::size_t)> draw;
};

void PrintTo(const SortCase& c, std::ostream* os) {
    *os << c.name;
}

class RadixSortByDoublePair : public ::testing::TestWithParam<SortCase> {};

TEST_P(RadixSortByDoublePair, LeavesTheComparisonSortsSequence) {
    const SortCase& c = GetParam();
    std::mt19937_64 random(12345);
    std::vector<Pair> items;
    for (std::size_t i = 0; i < c.count; ++i) {
        items.push_back(c.draw(random, i));
    }
    std::vector<Pair> expected = items;
    std::sort(expected.begin(), expected.end());
    ASSERT_TRUE(radixSortByDoublePair(items, kFirst, kSecond));
    EXPECT_EQ(bitsOf(items), bitsOf(expected));
}

double uniform(std::mt19937_64& r, double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(r);
}

// Exponents over many orders of magnitude make every digit of the key vary.
double wide(std::mt19937_64& r) {
    return std::ldexp(uniform(r, 1.0, 2.0), static_cast<int>(r() % 60) - 30);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kDenormal = std::numeric_limits<double>::denorm_min();

INSTANTIATE_TEST_SUITE_P(
    Tables, RadixSortByDoublePair,
    ::testing::Values(
        SortCase{"WideDistinct", 5000,
                 [](std::mt19937_64& r, std::size_t) {
                     return Pair{wide(r), wide(r)};
                 }},
        // Many equal first keys: the second key orders each run.
        SortCase{"FewFirstKeys", 4000,
                 [](std::mt19937_64& r, std::size_t) {
                     return Pair{0.5 * static_cast<double>(r() % 7), uniform(r, 0.0, 1.0)};
                 }},
        // One first key for every item: every digit pass is skipped.
        SortCase{"OneFirstKey", 3000,
                 [](std::mt19937_64& r, std::size_t) {
                     return Pair{2.0, uniform(r, 0.0, 3.0)};
                 }},
        SortCase{"WholeDuplicates", 3000,
                 [](std::mt19937_64& r, std::size_t) {
                     const double v = static_cast<double>(r() % 5);
                     return Pair{v, v * 0.25};
                 }},
        SortCase{"ZerosDenormalsInfinity", 2000,
                 [](std::mt19937_64& r, std::size_t) {
                     const double keys[] = {0.0,           kDenormal,
                                            3 * kDenormal, std::numeric_limits<double>::min(),
                                            1.0,           kInf};
                     return Pair{keys[r() % 6], keys[r() % 6]};
                 }},
        // Neighbouring doubles differ only in the lowest digit.
        SortCase{"LowestBitsOnly", 2500,
                 [](std::mt19937_64& r, std::size_t) {
                     const auto bits = std::bit_cast<std::uint64_t>(1.5) + r() % 64;
                     return Pair{std::bit_cast<double>(bits), 1.0};
                 }},
        SortCase{"Descending", 2000,
                 [](std::mt19937_64&, std::size_t i) {
                     return Pair{1e6 - static_cast<double>(i), static_cast<double>(i % 3)};
                 }},
        SortCase{"SmallestSize", 256,
                 [](std::mt19937_64& r, std::size_t) {
                     return Pair{uniform(r, 0.0, 1.0), uniform(r, 0.0, 1.0)};
                 }}),
    [](const ::testing::TestParamInfo<SortCase>& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    Pair odd;  // one item whose keys do not order like their bits
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class RadixSortRefuses : public ::testing::TestWithParam<RefusedCase> {};

// A key that does not order like its bits would be misplaced, and -0 against +0 or NaN leaves
// the order to the comparison sort's own choices: such items are left for it untouched.
TEST_P(RadixSortRefuses, LeavesItemsUntouched) {
    std::vector<Pair> items;
    for (std::size_t i = 0; i < 1000; ++i) {
        items.push_back({static_cast<double>((i * 7919) % 1000), 1.0});
    }
    items[500] = GetParam().odd;
    const auto before = bitsOf(items);
    EXPECT_FALSE(radixSortByDoublePair(items, kFirst, kSecond));
    EXPECT_EQ(bitsOf(items), before);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(Tables, RadixSortRefuses,
                         ::testing::Values(RefusedCase{"NegativeFirst", {-1.0, 1.0}},
                                           RefusedCase{"NegativeSecond", {1.0, -1.0}},
                                           RefusedCase{"MinusZeroFirst", {-0.0, 1.0}},
                                           RefusedCase{"MinusZeroSecond", {1.0, -0.0}},
                                           RefusedCase{"NaNFirst", {kNaN, 1.0}},
                                           RefusedCase{"NaNSecond", {1.0, kNaN}},
                                           RefusedCase{"MinusInfinity", {-kInf, 1.0}}),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(RadixSortByDoublePair, LeavesFewItemsToTheCaller) {
    std::vector<Pair> items = {{3.0, 1.0}, {1.0, 2.0}, {2.0, 3.0}};
    EXPECT_FALSE(radixSortByDoublePair(items, kFirst, kSecond));
    EXPECT_EQ(items[0].first, 3.0);
}

// Equal keys keep their input order; keys that differ only in a high digit or only in a low one
// exercise the passes that run and the ones skipped.
TEST(RadixSortBy, StableByKey) {
    std::mt19937_64 random(7);
    const std::vector<std::function<std::uint64_t()>> keys = {
        [&] { return random() % 50; },
        [&] { return (random() % 4) << 60; },
        [&] { return random(); },
        [&] { return std::uint64_t{12345}; },
    };
    for (std::size_t k = 0; k < keys.size(); ++k) {
        SCOPED_TRACE(k);
        std::vector<std::pair<std::uint64_t, std::uint32_t>> items;
        for (std::uint32_t i = 0; i < 3000; ++i) {
            items.push_back({keys[k](), i});
        }
        std::vector<std::pair<std::uint64_t, std::uint32_t>> expected = items;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::pair<std::uint64_t, std::uint32_t>> scratch;
        radixSortBy(items, scratch, [](const auto& item) { return item.first; });
        EXPECT_EQ(items, expected);
    }
}

struct Sample {
    double thickness;
    double area;
};

// Keys read through other projections than a pair's members.
TEST(RadixSortByDoublePair, SortsByTheProjectedKeys) {
    std::vector<Sample> items;
    for (std::size_t i = 0; i < 600; ++i) {
        items.push_back({static_cast<double>((i * 37) % 50), static_cast<double>(600 - i)});
    }
    ASSERT_TRUE(radixSortByDoublePair(
        items, [](const Sample& s) { return s.thickness; },
        [](const Sample& s) { return s.area; }));
    for (std::size_t i = 1; i < items.size(); ++i) {
        const Sample& a = items[i - 1];
        const Sample& b = items[i];
        EXPECT_TRUE(a.thickness < b.thickness || (a.thickness == b.thickness && a.area < b.area))
            << "at " << i;
    }
}

}  // namespace
}  // namespace vantrel
