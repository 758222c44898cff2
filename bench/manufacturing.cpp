// The manufacturing steps of a run on the two 1,000,000-face inputs (a smooth torus and a plate
// studded with pins, tessellated in long slivers): the face frame with the session's prepare
// ("frameMs"), the two stages the metrics read ("stagesMs", innerCorners and thicknessGap), the
// metrics themselves on those cached stages ("manufacturingMs"), the extents along the
// face-metric axes ("extentsMs") and the mesh in the face frame ("transformMs"). "<step>PeakMiB"
// is the peak resident memory of the process during the step, the input mesh included.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "analysis/manufacturing/manufacturing_frame.h"
#include "analysis/manufacturing/manufacturing_metrics.h"
#include "analysis/session/stage_runner.h"
#include "bench/bench_memory.h"
#include "bench/bench_timing.h"
#include "meshcore/geometry/face_records.h"
#include "tests/support/large_meshes.h"

namespace vantrel {
namespace {

using benchtime::msSince;

// Runs `step`, then records its time and the peak memory while it ran under `name`.
template <typename Step>
void measure(benchmark::State& state, const std::string& name, Step step) {
    benchmem::resetPeakMemory();
    const auto start = std::chrono::steady_clock::now();
    step();
    state.counters[name + "Ms"] = msSince(start);
    state.counters[name + "PeakMiB"] = benchmem::peakMiB();
}

void runManufacturingSteps(benchmark::State& state, const IndexedMesh& mesh) {
    for (auto _ : state) {
        AnalysisSession session;
        AnalysisOptions options;
        FaceFrame frame;
        AnalysisResult prepared;
        measure(state, "frame",
                [&] { prepared = prepareManufacturingFrame(session, mesh, options, frame); });
        if (!prepared.ok) {
            state.SkipWithError(("prepare failed: " + prepared.message).c_str());
            break;
        }
        measure(state, "stages", [&] {
            runStage(session, AnalysisStage::innerCorners);
            runStage(session, AnalysisStage::thicknessGap);
        });
        ManufacturingResult result;
        AnalysisResult metrics;
        measure(state, "manufacturing", [&] {
            metrics = runManufacturing(session, mesh.vertices, mesh.faces, options, result);
        });
        Vec3 extents;
        measure(state, "extents", [&] {
            computeFaceFrameExtents(mesh.vertices, sessionResults(session).faceMetrics.axes,
                                    extents);
        });
        FlatIndexedMesh flat;
        Bounds3 bounds;
        Transform3x4 transform;
        measure(state, "transform", [&] {
            const bool flip = meshSignedVolume(mesh.vertices, mesh.faces) < 0.0;
            transformToFrame(mesh, faceFrameAxes(frame), flat, bounds, transform, flip);
        });
        state.counters["manufacturingOk"] = metrics.ok ? 1 : 0;
        state.counters["dominantWall"] = result.dominantWall.thickness;
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(flat);
    }
    state.counters["faces"] = static_cast<double>(mesh.faces.size());
}

void BM_ManufacturingSmooth(benchmark::State& state) {
    static const IndexedMesh mesh = test::makeLargeSmoothMesh();
    runManufacturingSteps(state, mesh);
}

void BM_ManufacturingFeatureDense(benchmark::State& state) {
    static const IndexedMesh mesh = test::makeLargeFeatureDenseMesh();
    runManufacturingSteps(state, mesh);
}

BENCHMARK(BM_ManufacturingSmooth)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ManufacturingFeatureDense)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
