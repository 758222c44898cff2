// Self-intersection collection and strict shell containment on generated
// meshes of about 10k, 100k and 1M faces: a fine sphere inside a box (nested
// shells, no intersections) and two crossing fine spheres; and the collection
// on the large generated parts, the smooth torus (100k and 1M faces) and the
// feature-dense pin plate (1M faces). The three scans of one mesh (the final
// gate's verdict, the run's strict containment and the collection) on the
// 1M-face fan-capped cylinder, whose fans overrun every budget, and on a 1M-face
// sphere; scan 3 is the run's containment collecting the self-intersections
// along its own walk. Where the sweep's candidates outgrow the
// budget the collection walks the shell hierarchy instead; "hierarchy" says
// which way the run went, "sweepOverBudget" how far the sweep's estimate
// exceeds the budget.
//
// Peak memory is the process's resident high-water mark during the timed
// loop, reset before it; "extraMiB" is that peak less the resident size
// before the loop (the mesh and its topology).

#include <benchmark/benchmark.h>

#include <numeric>
#include <vector>

#include "bench/bench_memory.h"
#include "meshcore/geometry/containment_sweep.h"
#include "meshcore/geometry/face_records.h"
#include "meshcore/geometry/self_intersections.h"
#include "meshcore/geometry/shell_containment.h"
#include "meshcore/geometry/topology.h"
#include "tests/support/large_meshes.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace {

using namespace testmesh;
using namespace benchmem;

void reportMemory(benchmark::State& state, double before) {
    const double peak = peakMiB();
    state.counters["peakMiB"] = peak;
    state.counters["extraMiB"] = peak - before;
}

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
    reportMemory(state, before);
    const double over = sweepOverBudget(mesh);
    state.counters["sweepOverBudget"] = over;
    state.counters["hierarchy"] = over > 1.0 ? 1 : 0;
    state.counters["faces"] = static_cast<double>(mesh.faces.size());
    state.counters["ok"] = result.ok ? 1 : 0;
    state.counters["exact"] = report.totalPairCountExact ? 1 : 0;
    state.counters["pairs"] = report.totalPairCount;
    state.counters["ambiguous"] = report.ambiguousPairCountLowerBound;
    state.counters["truncated"] = report.scanTruncated ? 1 : 0;
    if (!result.ok) {
        state.SetLabel(result.message);
    }
}

// The shells the containment reads; marks the benchmark skipped when there are none.
bool topologyFor(benchmark::State& state, const IndexedMesh& mesh, TopologyResult& topology) {
    std::vector<FaceRecord> records;
    buildFaceRecords(mesh.vertices, mesh.faces, records);
    if (!computeTopology(mesh.vertices, mesh.faces, records, topology, 256).ok) {
        state.SkipWithError("topology failed");
        return false;
    }
    return true;
}

// The final gate's scan when `verdictOnly`, else the run's.
void containmentOn(benchmark::State& state, const IndexedMesh& mesh, bool verdictOnly = false) {
    TopologyResult topology;
    if (!topologyFor(state, mesh, topology)) {
        return;
    }
    ShellContainmentResult containment;
    AnalysisResult result;
    const double before = residentMiB();
    resetPeakMemory();
    for (auto _ : state) {
        result = verdictOnly ? computeShellContainmentVerdict(mesh.vertices, mesh.faces,
                                                              topology.components, containment)
                             : computeStrictShellContainment(mesh.vertices, mesh.faces,
                                                             topology.components, containment);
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

void BM_SelfIntersections_SmoothTorus100k(benchmark::State& state) {
    collectOn(state, test::makeTorus(316, 158, 50.0, 20.0));
}

void BM_SelfIntersections_SmoothTorus1M(benchmark::State& state) {
    collectOn(state, test::makeLargeSmoothMesh());
}

void BM_SelfIntersections_FeatureDense1M(benchmark::State& state) {
    collectOn(state, test::makeLargeFeatureDenseMesh());
}

void BM_ShellContainment_SphereInBox(benchmark::State& state) {
    containmentOn(state, sphereInBox(sphereGrid(static_cast<int>(state.range(0)))));
}

void BM_ShellContainment_CrossingSpheres(benchmark::State& state) {
    containmentOn(state, crossingSpheres(crossingGrid(static_cast<int>(state.range(0)))));
}

// The run's containment collecting the self-intersections along its walk.
void sharedScanOn(benchmark::State& state, const IndexedMesh& mesh) {
    TopologyResult topology;
    if (!topologyFor(state, mesh, topology)) {
        return;
    }
    ShellContainmentResult containment;
    SelfIntersectionRide ride;
    ride.pairLimit = 5000;
    AnalysisResult result;
    for (auto _ : state) {
        result = computeStrictShellContainmentCollecting(mesh.vertices, mesh.faces,
                                                         topology.components, containment, ride);
        benchmark::DoNotOptimize(containment);
    }
    state.counters["faces"] = static_cast<double>(mesh.faces.size());
    state.counters["ok"] = result.ok ? 1 : 0;
    state.counters["collected"] = ride.collected ? 1 : 0;
    state.counters["collectedOk"] = ride.result.ok ? 1 : 0;
    state.counters["pairs"] = ride.report.totalPairCount;
    if (!result.ok) {
        state.SetLabel(result.message);
    }
}

enum Scan { gateVerdict = 0, runContainment = 1, selfIntersections = 2, shared = 3 };

void scanOn(benchmark::State& state, const IndexedMesh& mesh) {
    const auto scan = static_cast<Scan>(state.range(0));
    if (scan == selfIntersections) {
        collectOn(state, mesh);
    } else if (scan == shared) {
        sharedScanOn(state, mesh);
    } else {
        containmentOn(state, mesh, scan == gateVerdict);
    }
}

void BM_PairScan_FanCap1M(benchmark::State& state) {
    scanOn(state, test::makeFanCappedCylinder(250000));
}

void BM_PairScan_Sphere1M(benchmark::State& state) {
    scanOn(state, cubeSphere(289, 50.0, {0.0, 0.0, 0.0}));
}

void scans(benchmark::internal::Benchmark* b) {
    b->ArgName("scan")->DenseRange(gateVerdict, shared)->Iterations(1);
    b->Unit(benchmark::kMillisecond);
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_SelfIntersections_SphereInBox)->Apply(sizes);
BENCHMARK(BM_SelfIntersections_CrossingSpheres)->Apply(sizes);
BENCHMARK(BM_SelfIntersections_SmoothTorus100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelfIntersections_SmoothTorus1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelfIntersections_FeatureDense1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShellContainment_SphereInBox)->Apply(sizes);
BENCHMARK(BM_ShellContainment_CrossingSpheres)->Apply(sizes);
BENCHMARK(BM_PairScan_FanCap1M)->Apply(scans);
BENCHMARK(BM_PairScan_Sphere1M)->Apply(scans);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
