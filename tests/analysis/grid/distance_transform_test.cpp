#include "analysis/grid/distance_transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace vantrel {
namespace {

// Against the definition: min over all cells p of sum_a w_a (q_a - p_a)^2 +
// f(p), on grids with anisotropic cells, sparse zeros among a large value and
// arbitrary small values (exact in binary, so results compare exactly).
TEST(DistanceTransform, MatchesBruteForce) {
    std::mt19937 random(7);
    const std::array<std::array<std::int64_t, 3>, 4> dims{
        {{7, 5, 6}, {1, 9, 4}, {12, 1, 1}, {3, 3, 11}}};
    const std::array<double, 3> cell{0.5, 1.5, 2.0};
    for (const auto& dim : dims) {
        for (const int zeroPercent : {0, 3, 30}) {
            for (const bool smallValues : {false, true}) {
                const std::size_t n = static_cast<std::size_t>(dim[0] * dim[1] * dim[2]);
                std::vector<double> f(n);
                for (double& v : f) {
                    if (smallValues) {
                        v = static_cast<double>(random() % 64) / 4;
                    } else {
                        v = static_cast<int>(random() % 100) < zeroPercent ? 0.0 : 1e6;
                    }
                }
                std::vector<double> grid = f;
                distanceTransform3d(grid, dim, cell);
                for (std::int64_t q = 0; q < static_cast<std::int64_t>(n); ++q) {
                    const std::int64_t qi = q % dim[0], qj = q / dim[0] % dim[1],
                                       qk = q / (dim[0] * dim[1]);
                    double best = std::numeric_limits<double>::infinity();
                    for (std::int64_t p = 0; p < static_cast<std::int64_t>(n); ++p) {
                        const double di = static_cast<double>(qi - p % dim[0]);
                        const double dj = static_cast<double>(qj - p / dim[0] % dim[1]);
                        const double dk = static_cast<double>(qk - p / (dim[0] * dim[1]));
                        best = std::min(
                            best, cell[0] * cell[0] * di * di + cell[1] * cell[1] * dj * dj +
                                      cell[2] * cell[2] * dk * dk + f[static_cast<std::size_t>(p)]);
                    }
                    ASSERT_DOUBLE_EQ(grid[static_cast<std::size_t>(q)], best)
                        << "cell " << q << " of " << dim[0] << "x" << dim[1] << "x" << dim[2];
                }
            }
        }
    }
}

}  // namespace
}  // namespace vantrel
