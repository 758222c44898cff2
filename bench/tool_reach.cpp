// Tool reach on hand-built cell masks: a 70 mm hollow box with 2 mm walls and
// a 2 mm drain hole (every target stays alive through every direction), a
// solid 100 mm block and a 200 x 200 x 1 mm plate, each at the automatic cell
// size; and a hollow box and a hollow panel at the cell limit with 518
// directions, the largest work legal grids bring at the run's options. Reports time, the heap peak
// of one call and the process's peak resident set.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "analysis/grid/auto_cell_size.h"
#include "analysis/grid/tool_reach.h"
#include "bench/bench_memory.h"
#include "bench/support/heap_counter.h"

namespace vantrel {
namespace {

struct Masks {
    VoxelGridFrame frame;
    std::vector<std::uint8_t> solid;
    std::vector<std::uint8_t> undercut;
};

bool inside(double v, double lo, double hi) {
    return v > lo && v < hi;
}

// A box of the given extents with an inner void `wall` in from every side
// (none when wall is 0) and a square drain hole of side `hole` through the
// top wall. Undercut as the grid marks it: empty cells outside the z columns
// the hole opens, with no solid face neighbour.
Masks hollowBox(const std::array<double, 3>& extent, double cell, double wall, double hole) {
    Masks m;
    for (std::size_t a = 0; a < 3; ++a) {
        m.frame.gridDim[a] = std::max(1, static_cast<int>(std::lround(extent[a] / cell)));
        m.frame.cellSize[a] = extent[a] / m.frame.gridDim[a];
    }
    m.frame.infinity = 1e12;
    const auto [nx, ny, nz] = m.frame.gridDim;
    const std::size_t cells = static_cast<std::size_t>(nx) * ny * nz;
    m.solid.assign(cells, 1);
    m.undercut.assign(cells, 0);
    const auto centre = [&](int i, std::size_t a) {
        return (i + m.frame.sampleOffset) * m.frame.cellSize[a];
    };
    const auto inHole = [&](double x, double y) {
        return inside(x, (extent[0] - hole) / 2, (extent[0] + hole) / 2) &&
               inside(y, (extent[1] - hole) / 2, (extent[1] + hole) / 2);
    };
    if (wall <= 0.0) {
        return m;
    }
    std::size_t n = 0;
    for (int k = 0; k < nz; ++k) {
        for (int j = 0; j < ny; ++j) {
            for (int i = 0; i < nx; ++i, ++n) {
                const double x = centre(i, 0), y = centre(j, 1), z = centre(k, 2);
                const bool cavity = inside(x, wall, extent[0] - wall) &&
                                    inside(y, wall, extent[1] - wall) &&
                                    inside(z, wall, extent[2] - wall);
                const bool drain = inHole(x, y) && z > extent[2] - wall;
                m.solid[n] = cavity || drain ? 0 : 1;
            }
        }
    }
    n = 0;
    for (int k = 0; k < nz; ++k) {
        for (int j = 0; j < ny; ++j) {
            for (int i = 0; i < nx; ++i, ++n) {
                if (m.solid[n] != 0 || inHole(centre(i, 0), centre(j, 1))) {
                    continue;
                }
                const bool besideSolid =
                    (i > 0 && m.solid[n - 1]) || (i + 1 < nx && m.solid[n + 1]) ||
                    (j > 0 && m.solid[n - nx]) || (j + 1 < ny && m.solid[n + nx]) ||
                    (k > 0 && m.solid[n - nx * ny]) || (k + 1 < nz && m.solid[n + nx * ny]);
                m.undercut[n] = besideSolid ? 0 : 1;
            }
        }
    }
    return m;
}

using benchmem::peakRssMiB;

void runToolReach(benchmark::State& state, const Masks& m, const VolumeGridOptions& options) {
    std::vector<std::uint8_t> unreachable;
    std::uint64_t count = 0;
    const std::size_t before = benchheap::startHeapPeak();
    for (auto _ : state) {
        count = computeToolReach({}, m.frame, options, m.solid, m.undercut, unreachable);
        benchmark::DoNotOptimize(count);
    }
    state.counters["cells"] = static_cast<double>(m.solid.size());
    state.counters["undercut"] =
        static_cast<double>(std::count(m.undercut.begin(), m.undercut.end(), 1));
    state.counters["unreachable"] = static_cast<double>(count);
    state.counters["heapPeakMiB"] = static_cast<double>(benchheap::heapPeak() - before) / 1048576.0;
    state.counters["maxRssMiB"] = peakRssMiB();
}

void BM_HollowBoxWithDrainHole(benchmark::State& state) {
    const std::array<double, 3> extent{70, 70, 70};
    runToolReach(state, hollowBox(extent, autoCellSize(extent[0], extent[1], extent[2]), 2, 2),
                 VolumeGridOptions{});
}
BENCHMARK(BM_HollowBoxWithDrainHole)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SolidBlock(benchmark::State& state) {
    const std::array<double, 3> extent{100, 100, 100};
    runToolReach(state, hollowBox(extent, autoCellSize(extent[0], extent[1], extent[2]), 0, 0),
                 VolumeGridOptions{});
}
BENCHMARK(BM_SolidBlock)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Plate(benchmark::State& state) {
    const std::array<double, 3> extent{200, 200, 1};
    runToolReach(state, hollowBox(extent, autoCellSize(extent[0], extent[1], extent[2]), 0, 0),
                 VolumeGridOptions{});
}
BENCHMARK(BM_Plate)->Iterations(1)->Unit(benchmark::kSecond);

// 203 cells per axis (8,365,427 cells, the most a cubic grid holds) and 384
// extra sphere directions standing in for 128 crease directions.
void BM_HollowBoxAtTheCellLimit(benchmark::State& state) {
    VolumeGridOptions options;
    options.extraFibonacciDirections = 384;
    const double cell = 0.55;
    const std::array<double, 3> extent{203 * cell, 203 * cell, 203 * cell};
    runToolReach(state, hollowBox(extent, cell, 2, 2), options);
}
BENCHMARK(BM_HollowBoxAtTheCellLimit)->Iterations(1)->Unit(benchmark::kSecond);

// The flattest grid at the cell limit, 512 x 512 x 32 cells: its height maps
// are the largest a legal grid brings.
void BM_HollowPanelAtTheCellLimit(benchmark::State& state) {
    VolumeGridOptions options;
    options.extraFibonacciDirections = 384;
    const double cell = 0.49;
    const std::array<double, 3> extent{512 * cell, 512 * cell, 32 * cell};
    runToolReach(state, hollowBox(extent, cell, 2, 2), options);
}
BENCHMARK(BM_HollowPanelAtTheCellLimit)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
