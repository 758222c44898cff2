#include "common/round_half_away.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace vantrel {
namespace {

std::uint64_t bitsOf(double v) {
    return std::bit_cast<std::uint64_t>(v);
}

// Halves, the doubles next to them, signed zeros, the largest fractions, the edge where every
// double becomes an integer, and what is not a number: each rounds to the library's bits.
TEST(RoundHalfAway, MatchesTheLibraryOnEdges) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.49999999999999994,
                                  -0.49999999999999994,
                                  std::numeric_limits<double>::denorm_min(),
                                  -std::numeric_limits<double>::denorm_min(),
                                  0x1p52 - 0.5,
                                  -(0x1p52 - 0.5),
                                  0x1p52,
                                  0x1p52 + 1.0,
                                  0x1p53 + 2.0,
                                  -0x1p63,
                                  0x1p63,
                                  1e300,
                                  -1e300,
                                  kInf,
                                  -kInf,
                                  std::numeric_limits<double>::quiet_NaN()};
    for (int k = -6; k <= 6; ++k) {
        const double half = k + 0.5;
        values.push_back(half);
        values.push_back(std::nextafter(half, -kInf));
        values.push_back(std::nextafter(half, kInf));
    }
    for (const double x : values) {
        EXPECT_EQ(bitsOf(roundHalfAway(x)), bitsOf(std::round(x))) << x;
    }
}

TEST(RoundHalfAway, MatchesTheLibraryOnRandomValues) {
    std::mt19937_64 random(99);
    for (int i = 0; i < 200000; ++i) {
        // Every magnitude from tiny to past 2^52, either sign.
        const double x = std::ldexp(std::uniform_real_distribution<double>(-2.0, 2.0)(random),
                                    static_cast<int>(random() % 70) - 10);
        ASSERT_EQ(bitsOf(roundHalfAway(x)), bitsOf(std::round(x))) << x;
    }
}

}  // namespace
}  // namespace vantrel
