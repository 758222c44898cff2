// Stage thicknessGap on the two large generated meshes of about 1M faces: a
// smooth torus and a plate studded with pins and tessellated in long slivers.
// Only calThicknessAndGap is timed; the face records, the BVH and the largest
// extent are prepared once, as the session does before it runs the stage.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "analysis/faces/face_bvh.h"
#include "analysis/stages/stage_thickness_gap.h"
#include "bench/thickness_inputs.h"
#include "meshcore/geometry/face_records.h"
#include "tests/support/flat_meshes.h"
#include "tests/support/large_meshes.h"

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

BENCHMARK(BM_ThicknessGap_Smooth1M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ThicknessGap_FeatureDense1M)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
