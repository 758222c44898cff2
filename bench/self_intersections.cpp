// Self-intersection collection on the large generated parts: the smooth torus
// (at 100k and 1M faces) and the feature-dense pin plate (1M faces). On the
// smooth part the sweep's candidates outgrow the budget near 1M faces and the
// collection walks the shell hierarchy instead; "hierarchy" says which way
// the run went, "sweepOverBudget" how far the sweep's estimate exceeds the
// budget.

#include <benchmark/benchmark.h>

#include <numeric>
#include <vector>

#include "bench/bench_memory.h"
#include "meshcore/geometry/containment_sweep.h"
#include "meshcore/geometry/self_intersections.h"
#include "meshcore/geometry/shell_containment.h"
#include "tests/support/large_meshes.h"

namespace vantrel {
namespace {

using namespace benchmem;

double sweepOverBudget(const IndexedMesh& mesh) {
    std::vector<TriangleBox> boxes;
    boxes.reserve(mesh.faces.size());
    for (const Face& f : mesh.faces) {
        boxes.push_back(
            triangleBounds(mesh.vertices[f[0]], mesh.vertices[f[1]], mesh.vertices[f[2]]));
    }
    std::vector<std::uint32_t> all(mesh.faces.size());
    std::iota(all.begin(), all.end(), 0u);
    return static_cast<double>(chooseSweepAxis(all, boxes).candidateEstimate) /
           containmentCandidateBudget(mesh.faces.size());
}

void collectOn(benchmark::State& state, const IndexedMesh& mesh) {
    SelfIntersectionReport report;
    AnalysisResult result;
    const double before = residentMiB();
    resetPeakMemory();
    for (auto _ : state) {
        result = collectSelfIntersections(mesh.vertices, mesh.faces, 5000, report);
        benchmark::DoNotOptimize(report);
    }
    const double peak = peakMiB();
    state.counters["peakMiB"] = peak;
    state.counters["extraMiB"] = peak - before;
    const double over = sweepOverBudget(mesh);
    state.counters["sweepOverBudget"] = over;
    state.counters["hierarchy"] = over > 1.0 ? 1 : 0;
    state.counters["faces"] = static_cast<double>(mesh.faces.size());
    state.counters["ok"] = result.ok ? 1 : 0;
    state.counters["exact"] = report.totalPairCountExact ? 1 : 0;
    state.counters["pairs"] = report.totalPairCount;
    state.counters["ambiguous"] = report.ambiguousPairCountLowerBound;
    if (!result.ok) {
        state.SetLabel(result.message);
    }
}

void BM_SelfIntersections_SmoothTorus100k(benchmark::State& state) {
    collectOn(state, test::makeTorus(316, 158, 50.0, 20.0));
}

void BM_SelfIntersections_SmoothTorus1M(benchmark::State& state) {
    collectOn(state, test::makeLargeSmoothMesh());
}

void BM_SelfIntersections_FeatureDense1M(benchmark::State& state) {
    collectOn(state, test::makeLargeFeatureDenseMesh());
}

BENCHMARK(BM_SelfIntersections_SmoothTorus100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelfIntersections_SmoothTorus1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelfIntersections_FeatureDense1M)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
