/*
 * Checks distanceTransform3d, which replaces each cell of an x-fastest grid by the least weighted
 * squared distance to any cell plus that cell's value. One test compares it with the definition
 * computed by brute force. The other rebuilds it from three passes of distanceTransform1d, along
 * x, then y, then z, each pass reading the previous one's output, and demands identical bits.
 */
#include "analysis/grid/distance_transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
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
    // A fixed seed keeps every run's grids the same, so a failure repeats.
    std::mt19937 random(7);
    // Two shapes have an axis of length one, so single-cell lines are swept too.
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
                        // Quarters from 0 to 15.75, all exact in binary.
                        v = static_cast<double>(random() % 64) / 4;
                    } else {
                        // With no zeros every cell keeps 1e6, since its own term, at distance 0,
                        // is the least.
                        v = static_cast<int>(random() % 100) < zeroPercent ? 0.0 : 1e6;
                    }
                }
                std::vector<double> grid = f;
                distanceTransform3d(grid, dim, cell);
                for (std::int64_t q = 0; q < static_cast<std::int64_t>(n); ++q) {
                    // Cell q sits at i + nx (j + ny k); in 7 x 5 x 6, q = 48 is (6, 1, 1).
                    const std::int64_t qi = q % dim[0], qj = q / dim[0] % dim[1],
                                       qk = q / (dim[0] * dim[1]);
                    double best = std::numeric_limits<double>::infinity();
                    // Every cell against every other: at most 210 cells, so the quadratic loop
                    // stays small.
                    for (std::int64_t p = 0; p < static_cast<std::int64_t>(n); ++p) {
                        const double di = static_cast<double>(qi - p % dim[0]);
                        const double dj = static_cast<double>(qj - p / dim[0] % dim[1]);
                        const double dk = static_cast<double>(qk - p / (dim[0] * dim[1]));
                        best = std::min(
                            best, cell[0] * cell[0] * di * di + cell[1] * cell[1] * dj * dj +
                                      cell[2] * cell[2] * dk * dk + f[static_cast<std::size_t>(p)]);
                    }
                    // ASSERT stops at the first wrong cell, which keeps the failure output short.
                    ASSERT_DOUBLE_EQ(grid[static_cast<std::size_t>(q)], best)
                        << "cell " << q << " of " << dim[0] << "x" << dim[1] << "x" << dim[2];
                }
            }
        }
    }
}

// The 3d transform is three sweeps of the 1d one; lines that repeat one value
// (the far value of empty space, and another) give bit for bit what the 1d
// transform of each line alone gives.
TEST(DistanceTransform, RepeatedLinesMatchLineByLine) {
    const std::array<std::int64_t, 3> dim{6, 5, 4};
    const std::array<double, 3> cell{0.3, 0.7, 1.1};
    const auto at = [&](std::int64_t i, std::int64_t j, std::int64_t k) {
        return static_cast<std::size_t>(i + dim[0] * (j + dim[1] * k));
    };
    std::vector<double> grid(static_cast<std::size_t>(dim[0] * dim[1] * dim[2]), 1234.5678);
    for (std::int64_t i = 0; i < dim[0]; ++i) {
        grid[at(i, 1, 0)] = 77.125;  // a whole x line of another repeated value
    }
    grid[at(2, 3, 2)] = 0.0;
    grid[at(5, 0, 3)] = 0.0;
    std::vector<double> want = grid;
    // Scratch buffers reused for every line, as the 1d transform takes them by reference.
    std::vector<std::size_t> vertexWork;
    std::vector<double> boundaryWork;
    // The loop over the swept axis runs once, so the other two loops visit every line along that
    // axis and q walks the line.
    for (int axis = 0; axis < 3; ++axis) {
        const auto a = static_cast<std::size_t>(axis);
        // The weight is the squared cell size along the swept axis, e.g. 0.49 for y.
        const double weight = cell[a] * cell[a];
        for (std::int64_t k = 0; k < (axis == 2 ? 1 : dim[2]); ++k) {
            for (std::int64_t j = 0; j < (axis == 1 ? 1 : dim[1]); ++j) {
                for (std::int64_t i = 0; i < (axis == 0 ? 1 : dim[0]); ++i) {
                    std::vector<double> line;
                    std::vector<std::size_t> cells;
                    for (std::int64_t q = 0; q < dim[a]; ++q) {
                        cells.push_back(
                            at(axis == 0 ? q : i, axis == 1 ? q : j, axis == 2 ? q : k));
                        // Reading from want makes each pass see the results of the pass before.
                        line.push_back(want[cells.back()]);
                    }
                    std::vector<double> out(line.size());
                    distanceTransform1d(line.data(), line.size(), weight, out.data(), vertexWork,
                                        boundaryWork);
                    for (std::size_t q = 0; q < cells.size(); ++q) {
                        want[cells[q]] = out[q];
                    }
                }
            }
        }
    }
    distanceTransform3d(grid, dim, cell);
    for (std::size_t c = 0; c < grid.size(); ++c) {
        // Comparing bit patterns catches even one-ulp or signed-zero differences that a tolerance
        // would let through.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(grid[c]), std::bit_cast<std::uint64_t>(want[c]))
            << "cell " << c;
    }
}

}  // namespace
}  // namespace vantrel
