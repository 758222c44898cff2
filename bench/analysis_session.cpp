// A whole analysis session on the two 1,000,000-face inputs (a smooth torus
// and a plate studded with pins, tessellated in long slivers): prepare, then
// the five stages in the run's order. Each step reports its wall time in
// milliseconds ("<step>Ms"; the face BVH is built inside the first stage that
// needs it and is also reported alone as "bvhMs") and the peak resident
// memory of the process while it ran ("<step>PeakMiB", the input mesh
// included). "peakMiB" is the largest of them; "sessionMs" the whole session.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "analysis/session/session_prepare.h"
#include "analysis/session/stage_runner.h"
#include "bench/bench_memory.h"
#include "bench/bench_timing.h"
#include "tests/support/large_meshes.h"

namespace vantrel {
namespace {

using benchtime::msSince;

void runSession(benchmark::State& state, const IndexedMesh& mesh) {
    constexpr AnalysisStage kOrder[] = {AnalysisStage::topology, AnalysisStage::innerCorners,
                                        AnalysisStage::sharpEdges, AnalysisStage::thicknessGap,
                                        AnalysisStage::volumes};
    for (auto _ : state) {
        double peak = 0.0;
        const auto session0 = std::chrono::steady_clock::now();
        AnalysisSession session;

        benchmem::resetPeakMemory();
        auto start = std::chrono::steady_clock::now();
        const AnalysisResult prepared =
            prepare(session, mesh.vertices, mesh.faces, AnalysisOptions{});
        state.counters["prepareMs"] = msSince(start);
        state.counters["preparePeakMiB"] = benchmem::peakMiB();
        peak = std::max(peak, benchmem::peakMiB());
        if (!prepared.ok) {
            state.SkipWithError(("prepare failed: " + prepared.message).c_str());
            break;
        }
        int succeeded = 0;
        for (AnalysisStage stage : kOrder) {
            const std::string name(stageName(stage));
            benchmem::resetPeakMemory();
            start = std::chrono::steady_clock::now();
            const AnalysisResult r = runStage(session, stage);
            state.counters[name + "Ms"] = msSince(start);
            state.counters[name + "PeakMiB"] = benchmem::peakMiB();
            peak = std::max(peak, benchmem::peakMiB());
            succeeded += r.ok ? 1 : 0;
        }
        state.counters["sessionMs"] = msSince(session0);
        state.counters["bvhMs"] = sessionResults(session).msBvh;
        state.counters["faceMetricsMs"] = sessionResults(session).msFaceMetrics;
        state.counters["peakMiB"] = peak;
        state.counters["stagesOk"] = succeeded;
        benchmark::DoNotOptimize(sessionResults(session));
    }
    state.counters["faces"] = static_cast<double>(mesh.faces.size());
}

void BM_SessionSmooth(benchmark::State& state) {
    static const IndexedMesh mesh = test::makeLargeSmoothMesh();
    runSession(state, mesh);
}

void BM_SessionFeatureDense(benchmark::State& state) {
    static const IndexedMesh mesh = test::makeLargeFeatureDenseMesh();
    runSession(state, mesh);
}

BENCHMARK(BM_SessionSmooth)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SessionFeatureDense)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
