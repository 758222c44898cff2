// Self-intersection collection and strict shell containment on generated
// meshes of about 10k, 100k and 1M faces: a fine sphere inside a box (nested
// shells, no intersections) and two crossing fine spheres.
//
// Peak memory is the process's resident high-water mark during the timed
// loop, reset before it; "extraMiB" is that peak less the resident size
// before the loop (the mesh and its topology).

#include <benchmark/benchmark.h>

#include "bench/bench_memory.h"
#include "tests/support/test_meshes.h"
#include "meshcore/geometry/face_records.h"
#include "meshcore/geometry/self_intersections.h"
#include "meshcore/geometry/shell_containment.h"
#include "meshcore/geometry/topology.h"

namespace vantrel {
namespace {

using namespace testmesh;
using namespace benchmem;

void reportMemory(benchmark::State& state, double before) {
    const double peak = peakMiB();
    state.counters["peakMiB"] = peak;
    state.counters["extraMiB"] = peak - before;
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
    reportMemory(state, before);
    state.counters["faces"] = static_cast<double>(mesh.faces.size());
    state.counters["ok"] = result.ok ? 1 : 0;
    state.counters["pairs"] = report.totalPairCount;
    state.counters["ambiguous"] = report.ambiguousPairCountLowerBound;
    state.counters["truncated"] = report.scanTruncated ? 1 : 0;
    if (!result.ok) {
        state.SetLabel(result.message);
    }
}

void containmentOn(benchmark::State& state, const IndexedMesh& mesh) {
    std::vector<FaceRecord> records;
    buildFaceRecords(mesh.vertices, mesh.faces, records);
    TopologyResult topology;
    if (!computeTopology(mesh.vertices, mesh.faces, records, topology, 256).ok) {
        state.SkipWithError("topology failed");
        return;
    }
    records = {};
    ShellContainmentResult containment;
    AnalysisResult result;
    const double before = residentMiB();
    resetPeakMemory();
    for (auto _ : state) {
        result = computeStrictShellContainment(mesh.vertices, mesh.faces, topology.components,
                                               containment);
        benchmark::DoNotOptimize(containment);
    }
    reportMemory(state, before);
    state.counters["faces"] = static_cast<double>(mesh.faces.size());
    state.counters["ok"] = result.ok ? 1 : 0;
    state.counters["candidates"] = containment.candidatePairs;
    state.counters["bvhChecks"] =
        static_cast<double>(containment.bvhNodeChecks) + containment.bvhLeafChecks;
    state.counters["inspections"] = containment.geometryInspections;
    if (!result.ok) {
        state.SetLabel(result.message);
    }
}

void BM_SelfIntersections_SphereInBox(benchmark::State& state) {
    collectOn(state, sphereInBox(sphereGrid(static_cast<int>(state.range(0)))));
}

void BM_SelfIntersections_CrossingSpheres(benchmark::State& state) {
    collectOn(state, crossingSpheres(crossingGrid(static_cast<int>(state.range(0)))));
}

void BM_ShellContainment_SphereInBox(benchmark::State& state) {
    containmentOn(state, sphereInBox(sphereGrid(static_cast<int>(state.range(0)))));
}

void BM_ShellContainment_CrossingSpheres(benchmark::State& state) {
    containmentOn(state, crossingSpheres(crossingGrid(static_cast<int>(state.range(0)))));
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_SelfIntersections_SphereInBox)->Apply(sizes);
BENCHMARK(BM_SelfIntersections_CrossingSpheres)->Apply(sizes);
BENCHMARK(BM_ShellContainment_SphereInBox)->Apply(sizes);
BENCHMARK(BM_ShellContainment_CrossingSpheres)->Apply(sizes);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
