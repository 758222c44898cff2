// Stage volumes alone (face BVH built beforehand, as the stage runner does),
// every switch on, on three parts: a 300 mm lattice block with pockets, a
// through hole, a sealed cavity and a corner notch on 0.75 mm cells (the
// finest the default resolution allows: 401 cells per axis), and the smooth
// and the feature-dense 1,000,000-face meshes with the automatic cell. Reports
// the time and the peak resident memory of one call above the memory held
// before it.
//
//   bench_stage_volumes [benchmark flags]

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <functional>
#include <string>

#include "analysis/stages/stage_volumes.h"
#include "bench/bench_memory.h"
#include "tests/support/flat_meshes.h"
#include "tests/support/large_meshes.h"
#include "tests/support/lattice_solid.h"

namespace {

using namespace vantrel;

IndexedMesh featuredBlock300() {
    using testmesh::LatticeBox;
    return testmesh::makeLatticeSolid({{{0, 0, 0}, {30, 30, 30}, true},
                                       {{3, 3, 20}, {12, 12, 30}, false},     // pocket
                                       {{18, 3, 0}, {24, 9, 30}, false},      // through hole
                                       {{5, 16, 5}, {14, 26, 14}, false},     // sealed cavity
                                       {{22, 22, 22}, {30, 30, 30}, false}},  // corner notch
                                      10.0);
}

void runVolumes(benchmark::State& state, const std::function<IndexedMesh()>& make,
                double cellSize) {
    const IndexedMesh mesh = make();
    FaceBvh bvh;
    buildFaceBvh(bvh, mesh.vertices, mesh.faces);
    const Bounds3 bounds = test::boundsOf(mesh.vertices);
    const Vec3& lo = bounds.min;
    const Vec3& hi = bounds.max;
    VolumesOptions options;
    options.volumesCellSize = cellSize;
    double worstPeakMiB = 0.0;
    DirectionalVolumes volumes;
    for (auto _ : state) {
        state.PauseTiming();
        volumes = DirectionalVolumes{};
        ::malloc_trim(0);
        benchmem::resetPeakMemory();
        const double before = benchmem::residentMiB();
        state.ResumeTiming();
        const AnalysisResult r =
            computeVolumes(bvh, mesh.vertices, mesh.faces, Mat3{}, lo, hi, options, volumes);
        state.PauseTiming();
        worstPeakMiB = std::max(worstPeakMiB, benchmem::peakMiB() - before);
        if (!r.ok) {
            state.SkipWithError(r.message.c_str());
            break;
        }
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = worstPeakMiB;
    state.counters["cells"] =
        static_cast<double>(volumes.gridDim[0]) * volumes.gridDim[1] * volumes.gridDim[2];
    state.counters["faces"] = static_cast<double>(mesh.faces.size());
    state.counters["labelled"] = volumes.voxelTotal;
    state.counters["undercut_cm3"] = volumes.undercutVol;
    state.SetLabel("cell " + std::to_string(volumes.gridSize) + " mm, grid " +
                   std::to_string(volumes.gridDim[0]) + " x " + std::to_string(volumes.gridDim[1]) +
                   " x " + std::to_string(volumes.gridDim[2]));
}

void BM_FeaturedBlock300(benchmark::State& state) {
    runVolumes(state, featuredBlock300, 0.75);
}
void BM_SmoothTorus1M(benchmark::State& state) {
    runVolumes(state, test::makeLargeSmoothMesh, 0.0);
}
void BM_FeatureDensePlate1M(benchmark::State& state) {
    runVolumes(state, test::makeLargeFeatureDenseMesh, 0.0);
}

BENCHMARK(BM_FeaturedBlock300)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_SmoothTorus1M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_FeatureDensePlate1M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
