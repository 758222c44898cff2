#include "analysis/grid_rounding.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

// Halves go away from zero on both sides; a rounding to even, a floor of x + 0.5 or a
// truncation each miss some row.
TEST(GridRounding, HalvesAwayFromZero) {
    struct Case {
        double value;
        double step;
        double multiples;  // expected result in steps
    };
    const Case cases[] = {
        // Exact halves of a step (value / step is exactly k + 0.5).
        {0.25, 0.1, 3},
        {-0.25, 0.1, -3},
        {0.05, 0.1, 1},
        {-0.05, 0.1, -1},
        {0.75, 0.1, 8},
        {-0.75, 0.1, -8},
        {2.25, 0.1, 23},
        {0.125, 0.01, 13},
        {-0.125, 0.01, -13},
        {0.005, 0.01, 1},
        {-0.005, 0.01, -1},
        {0.015, 0.01, 2},
        {0.375, 0.01, 38},
        {-0.375, 0.01, -38},
        // Below and above a half, and exact multiples.
        {0.04, 0.1, 0},
        {-0.04, 0.1, 0},
        {2.06, 0.1, 21},
        {-2.06, 0.1, -21},
        {0.004, 0.01, 0},
        {1.0, 0.1, 10},
        {-0.5, 0.01, -50},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(roundToStep(c.value, c.step), c.multiples * c.step)
            << c.value << " to " << c.step;
    }
}

}  // namespace
}  // namespace vantrel
