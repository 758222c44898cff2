// Writes every artifact record of an analysed run of a million faces and
// reports the time and the peak memory of one write (resident-set high-water
// mark above the resident set before it). The run is analysed once, outside
// the timing, by the analysis run's own steps. Beside the whole
// write: the analysis planner alone, and its self-intersection scan alone, so
// that the rest can be read off.
//
//   bench_analysis_artifacts [benchmark flags]
//
// Argument 0 is the smooth torus, 1 the feature-dense pin plate.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "artifacts/planners/analysis_artifact_planner.h"
#include "artifacts/planners/artifact_writing.h"
#include "bench/artifact_rounds.h"
#include "driver/run_steps.h"
#include "meshcore/geometry/self_intersections.h"
#include "record/mesh_model.h"
#include "tests/support/large_meshes.h"
#include "tests/support/run_records.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;

const MeshModel& runOf(std::int64_t part) {
    static std::map<std::int64_t, std::unique_ptr<MeshModel>> runs;
    auto& run = runs[part];
    if (!run) {
        // The record the analysis run leaves for `dravon` on the part.
        run = test::analysedRun(part == 0 ? test::makeLargeSmoothMesh()
                                          : test::makeLargeFeatureDenseMesh());
    }
    return *run;
}

enum class Scope { allRecords, analysisPlanner, selfIntersectionScan };

void write(benchmark::State& state, Scope scope) {
    const MeshModel& model = runOf(state.range(0));
    benchmem::ArtifactRounds rounds("bench_analysis_artifacts");
    const fs::path& dir = rounds.dir();
    for (auto _ : state) {
        rounds.begin(state);
        ArtifactSet set;
        if (scope == Scope::allRecords) {
            set = writeArtifacts(model, dir);
        } else if (scope == Scope::analysisPlanner) {
            ArtifactBudget budget;
            writeAnalysisArtifacts(set, model, dir, budget);
        } else {
            SelfIntersectionReport report;
            const IndexedMesh& accepted = model.repairState.acceptedMesh;
            benchmark::DoNotOptimize(
                collectSelfIntersections(accepted.vertices, accepted.faces, 5000, report));
        }
        rounds.end(state, set);
        // What was not computed, and why, so that a figure is read against it.
        std::string notComputed;
        for (const ArtifactRecord& r : set.artifacts) {
            if (r.status != "computed") {
                notComputed += " " + r.type + "=" + r.status + ":" + r.reason;
            }
        }
        state.SetLabel(notComputed);
        state.ResumeTiming();
    }
    rounds.report(state);
    state.counters["faces"] = static_cast<double>(model.repairState.acceptedMesh.faces.size());
}

void BM_WriteAllRecords(benchmark::State& state) {
    write(state, Scope::allRecords);
}
void BM_AnalysisPlannerOnly(benchmark::State& state) {
    write(state, Scope::analysisPlanner);
}
void BM_SelfIntersectionScanOnly(benchmark::State& state) {
    write(state, Scope::selfIntersectionScan);
}

BENCHMARK(BM_WriteAllRecords)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_AnalysisPlannerOnly)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_SelfIntersectionScanOnly)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
