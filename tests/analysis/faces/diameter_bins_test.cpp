#include "analysis/faces/diameter_bins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <ostream>

namespace vantrel {
namespace diameter_bins_test {

struct BinCase {
    double value;
    std::uint32_t bin;
};

void PrintTo(const BinCase& c, std::ostream* os) {
    *os << std::setprecision(17) << c.value << " in bin " << c.bin;
}

class DiameterBinTest : public testing::TestWithParam<BinCase> {};

// Each edge belongs to the bin below it and the next double up to the bin above; anything
// past the last edge, or NaN, is the uncounted bin.
TEST_P(DiameterBinTest, EdgesBelongToTheLowerBin) {
    EXPECT_EQ(diameterBin(GetParam().value), GetParam().bin) << GetParam().value;
}

constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(Edges, DiameterBinTest,
                         testing::Values(BinCase{-1.0, 0}, BinCase{0.0, 0}, BinCase{0.204, 0},
                                         BinCase{std::nextafter(0.204, kInf), 1}, BinCase{1.02, 1},
                                         BinCase{std::nextafter(1.02, kInf), 2}, BinCase{2.04, 2},
                                         BinCase{std::nextafter(2.04, kInf), 3}, BinCase{4.08, 3},
                                         BinCase{std::nextafter(4.08, kInf), kDiameterBinCount},
                                         BinCase{kInf, kDiameterBinCount},
                                         BinCase{std::numeric_limits<double>::quiet_NaN(),
                                                 kDiameterBinCount}));

}  // namespace diameter_bins_test
}  // namespace vantrel
