// Stage thicknessGap on large generated meshes: a smooth torus and a plate
// studded with pins and tessellated in long slivers (about 1M faces each); a
// cylinder with fan caps (1M); a bicone whose two poles are fans of 500,000
// faces each, not flat, whose boxes all reach the axis that every inward ray
// crosses; and a torus folded through itself (200k faces), whose faces span
// the part. Only calThicknessAndGap is timed; the face records, the BVH and
// the largest extent are prepared once, as the session does before it runs
// the stage.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "analysis/faces/face_bvh.h"
#include "analysis/stages/stage_thickness_gap.h"
#include "bench/thickness_inputs.h"
#include "meshcore/geometry/face_records.h"
#include "tests/support/benchmark_parts.h"
#include "tests/support/flat_meshes.h"
#include "tests/support/large_meshes.h"
#include "tests/support/solid_meshes.h"

namespace vantrel {
namespace {

using Prepared = bench::ThicknessInputs;

void runOn(benchmark::State& state, const Prepared& p) {
    ThicknessGapResult result;
    AnalysisResult status;
    for (auto _ : state) {
        status = calThicknessAndGap(p.bvh, p.mesh.vertices, p.mesh.faces, p.records, {},
                                    ThicknessGapOptions{}, result, p.largestExtent, 1.0);
        benchmark::DoNotOptimize(result);
    }
    state.counters["faces"] = static_cast<double>(p.mesh.faces.size());
    state.counters["ok"] = status.ok ? 1 : 0;
    state.counters["minThickness"] = result.minThickness;
    state.counters["minGap"] = result.minGap;
    state.counters["thicknessCandidates"] =
        static_cast<double>(result.thicknessEvidence.candidateFaceCount);
    state.counters["gapCandidates"] = static_cast<double>(result.gapEvidence.candidateFaceCount);
    if (!status.ok) {
        state.SetLabel(status.message);
    }
}

void BM_ThicknessGap_Smooth1M(benchmark::State& state) {
    static const auto prepared = bench::prepareThicknessInputs(test::makeLargeSmoothMesh());
    runOn(state, *prepared);
}

void BM_ThicknessGap_FeatureDense1M(benchmark::State& state) {
    static const auto prepared = bench::prepareThicknessInputs(test::makeLargeFeatureDenseMesh());
    runOn(state, *prepared);
}

void BM_ThicknessGap_FanCylinder1M(benchmark::State& state) {
    static const auto prepared = bench::prepareThicknessInputs(test::makeFanCappedCylinder(250000));
    runOn(state, *prepared);
}

void BM_ThicknessGap_Bicone1M(benchmark::State& state) {
    static const auto prepared = bench::prepareThicknessInputs(test::makeBicone(500000));
    runOn(state, *prepared);
}

void BM_ThicknessGap_Bicone100k(benchmark::State& state) {
    static const auto prepared = bench::prepareThicknessInputs(test::makeBicone(50000));
    runOn(state, *prepared);
}

void BM_ThicknessGap_FoldedTorus200k(benchmark::State& state) {
    static const auto prepared = bench::prepareThicknessInputs(test::makeFoldedTorus(400, 250));
    runOn(state, *prepared);
}

void BM_ThicknessGap_FoldedTorus50k(benchmark::State& state) {
    static const auto prepared = bench::prepareThicknessInputs(test::makeFoldedTorus(200, 125));
    runOn(state, *prepared);
}

BENCHMARK(BM_ThicknessGap_Smooth1M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ThicknessGap_FeatureDense1M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ThicknessGap_FanCylinder1M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ThicknessGap_Bicone100k)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ThicknessGap_Bicone1M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ThicknessGap_FoldedTorus50k)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ThicknessGap_FoldedTorus200k)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
