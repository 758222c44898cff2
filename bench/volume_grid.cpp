// The voxel volume grid with tool reach, as the analysing run calls it
// (automatic cell size, 4 mm tool, 128 + 256 sphere directions, crease
// directions, undercut mesh and tool-unreachable shell), on five parts: a solid
// 100 mm block (about 7 million cells), a 70 mm hollow box with 2 mm walls and
// a 2 mm drain hole (every void cell is an undercut target the tool cannot
// reach), a 200 x 200 x 1 mm plate, the T-slot block of the tests scaled to
// 120 x 60 x 60 mm (10,832 faces; its chamber's overhangs stay targets through
// every direction while the 6 mm neck lets a tool reach part of them) and a
// 1,000,000-face torus; and the whole-run parts whose faces are long slivers
// across many columns (the 1M bicone, the 200k folded torus) beside the 1M
// sphere and pins. Reports the time and the peak resident memory of one call
// above the memory held before it. The BM_Raster* runs time only the columns'
// crossings of the same parts along all three axes, at the cell size the grid
// takes for them.
//
//   bench_volume_grid [benchmark flags]

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "analysis/grid/volume_grid_adoption.h"
#include "analysis/grid/voxel_column_raster.h"
#include "bench/bench_memory.h"
#include "tests/support/analysis_parts.h"
#include "tests/support/benchmark_parts.h"
#include "tests/support/flat_meshes.h"
#include "tests/support/large_meshes.h"
#include "tests/support/lattice_solid.h"
#include "tests/support/test_meshes.h"

namespace {

using namespace vantrel;

using test::boundsOf;
using test::toFlat;

IndexedMesh hollowBoxWithDrain() {
    return testmesh::makeLatticeSolid({{{0, 0, 0}, {70, 70, 70}, true},
                                       {{2, 2, 2}, {68, 68, 68}, false},
                                       {{34, 34, 0}, {36, 36, 2}, false}},
                                      1.0);
}

IndexedMesh scaledTSlotBlock() {
    IndexedMesh m = testmesh::makeTSlotBlock();
    for (Vec3& v : m.vertices) {
        v = {3.0 * v.x, 3.0 * v.y, 3.0 * v.z};
    }
    return m;
}

IndexedMesh wholeRunPart(const std::string& name) {
    for (const test::BenchmarkPart& part : test::wholeRunBenchmarkParts()) {
        if (part.name == name) {
            return part.make();
        }
    }
    return {};
}

void runGrid(benchmark::State& state, const std::function<IndexedMesh()>& make) {
    const FlatIndexedMesh mesh = toFlat(make());
    const Bounds3 bounds = boundsOf(mesh);
    VolumeGridOptions options;
    options.emitToolUnreachableShell = 1;
    options.emitUndercutMesh = 1;
    double worstPeakMiB = 0.0;
    VolumeGridAdoption adoption;
    for (auto _ : state) {
        state.PauseTiming();
        adoption = VolumeGridAdoption{};
        ::malloc_trim(0);
        benchmem::resetPeakMemory();
        const double before = benchmem::residentMiB();
        state.ResumeTiming();
        const AnalysisResult r =
            adoptVolumeGrid(mesh, bounds, kIdentityTransform3x4, true, options, adoption);
        state.PauseTiming();
        worstPeakMiB = std::max(worstPeakMiB, benchmem::peakMiB() - before);
        if (!r.ok) {
            state.SkipWithError(r.message.c_str());
            break;
        }
        state.ResumeTiming();
    }
    const VolumeGridResult& g = adoption.grid;
    state.counters["peak_MiB"] = worstPeakMiB;
    state.counters["cells"] = static_cast<double>(g.gridDim[0]) * g.gridDim[1] * g.gridDim[2];
    state.counters["faces"] = static_cast<double>(mesh.indices.size() / 3);
    state.counters["undercut_cells"] = g.undercutCount;
    state.counters["unreachable_cm3"] = g.toolUnreachableVol;
    state.counters["ms_raster"] = g.ms.rasterize;
    state.counters["ms_undercut"] = g.ms.undercut;
    state.counters["ms_reach"] = g.ms.toolReach;
    state.counters["ms_mesh"] = g.ms.mesh;
    state.SetLabel("cell " + std::to_string(g.gridSize) + " mm");
}

void BM_SolidBlock100(benchmark::State& state) {
    runGrid(state, [] { return testmesh::cube(0, 100); });
}
void BM_HollowBoxDrainHole70(benchmark::State& state) {
    runGrid(state, hollowBoxWithDrain);
}
void BM_Plate200x200x1(benchmark::State& state) {
    runGrid(state, [] { return testmesh::box({0, 0, 0}, {200, 200, 1}); });
}
void BM_TSlotBlock120(benchmark::State& state) {
    runGrid(state, scaledTSlotBlock);
}
void BM_SmoothTorus1M(benchmark::State& state) {
    runGrid(state, test::makeLargeSmoothMesh);
}
void BM_Sphere1M(benchmark::State& state) {
    runGrid(state, [] { return wholeRunPart("sphere"); });
}
void BM_Pins1M(benchmark::State& state) {
    runGrid(state, [] { return wholeRunPart("pins"); });
}
void BM_Bicone1M(benchmark::State& state) {
    runGrid(state, [] { return wholeRunPart("bicone"); });
}
void BM_FoldedTorus200k(benchmark::State& state) {
    runGrid(state, [] { return wholeRunPart("foldedtorus"); });
}

// The crossings of all three axes' columns at about `size` mm cells.
void runRaster(benchmark::State& state, const std::string& part, double size) {
    const FlatIndexedMesh mesh = toFlat(wholeRunPart(part));
    const Bounds3 bounds = boundsOf(mesh);
    const std::array<double, 3> extent{bounds.max.x - bounds.min.x, bounds.max.y - bounds.min.y,
                                       bounds.max.z - bounds.min.z};
    std::array<std::int32_t, 3> dim{};
    std::array<double, 3> cell{};
    for (std::size_t a = 0; a < 3; ++a) {
        dim[a] = std::max(1, static_cast<int>(std::lround(extent[a] / size)));
        cell[a] = extent[a] / dim[a];
    }
    std::size_t crossings = 0;
    for (auto _ : state) {
        crossings = 0;
        for (int a = 0; a < 3; ++a) {
            rasterizeColumnBands(mesh, bounds, a, cell, dim[static_cast<std::size_t>((a + 1) % 3)],
                                 dim[static_cast<std::size_t>((a + 2) % 3)], kColumnBandCrossings,
                                 [&crossings](std::size_t, const ColumnCrossingTable& band) {
                                     crossings += band.crossings.size();
                                 });
        }
    }
    state.counters["crossings"] = static_cast<double>(crossings);
    state.counters["faces"] = static_cast<double>(mesh.indices.size() / 3);
}

void BM_RasterSphere1M(benchmark::State& state) {
    runRaster(state, "sphere", 0.52);
}
void BM_RasterPins1M(benchmark::State& state) {
    runRaster(state, "pins", 0.44);
}
void BM_RasterBicone1M(benchmark::State& state) {
    runRaster(state, "bicone", 0.24);
}
void BM_RasterFoldedTorus200k(benchmark::State& state) {
    runRaster(state, "foldedtorus", 0.54);
}

BENCHMARK(BM_SolidBlock100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_HollowBoxDrainHole70)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Plate200x200x1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_TSlotBlock120)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_SmoothTorus1M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Sphere1M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Pins1M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Bicone1M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FoldedTorus200k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RasterSphere1M)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RasterPins1M)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RasterBicone1M)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RasterFoldedTorus200k)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
