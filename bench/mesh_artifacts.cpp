// Writes the mesh artifacts (accepted and analysis meshes, their STL copies and
// the three face-index records) of a run with a closed torus of about a
// million faces, and reports the time and the peak memory of one write
// (resident-set high-water mark above the resident set before it).
//
//   bench_mesh_artifacts [benchmark flags]
//
// Arguments are face counts: 1,000,000 faces puts the positions buffers past
// the bundle's 32 MiB, so those records fail early; 930,000 faces is the
// largest run whose every file is written.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "artifacts/planners/artifact_writing.h"
#include "artifacts/planners/mesh_artifact_planner.h"
#include "bench/artifact_rounds.h"
#include "record/mesh_model.h"
#include "tests/support/large_meshes.h"
#include "tests/support/run_records.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;

// A loaded run of a torus with 250 segments around the tube: one topology
// component, one material body.
void fillRun(MeshModel& model, std::uint32_t faces) {
    const IndexedMesh torus = test::makeTorus(faces / 500, 250, 50, 20);
    test::acceptAsIs(model, torus);
    TopologyResult& topology = sessionResults(model.analysisSession).topology;
    topology.state = EvidenceState::valid;
    topology.components.resize(1);
    topology.faceComponent.assign(torus.faces.size(), 0);
    model.ownershipOk = true;
    model.ownership.faceBodyId.assign(torus.faces.size(), 1);
}

// `listAndHash`: the whole of writeArtifacts, with the listing and SHA-256 of
// every staged file; otherwise the mesh planner alone.
void writeMeshRecords(benchmark::State& state, bool listAndHash) {
    const auto faces = static_cast<std::uint32_t>(state.range(0));
    MeshModel model;
    fillRun(model, faces);
    benchmem::ArtifactRounds rounds("bench_mesh_artifacts");
    const fs::path& dir = rounds.dir();
    for (auto _ : state) {
        rounds.begin(state);
        ArtifactSet set;
        if (listAndHash) {
            set = writeArtifacts(model, dir);
        } else {
            ArtifactBudget budget;
            writeMeshArtifacts(set, model, dir, budget);
        }
        rounds.end(state, set);
        state.ResumeTiming();
    }
    rounds.report(state);
}

void BM_WriteMeshArtifacts(benchmark::State& state) {
    writeMeshRecords(state, false);
}
void BM_WriteArtifactsWithListing(benchmark::State& state) {
    writeMeshRecords(state, true);
}

BENCHMARK(BM_WriteMeshArtifacts)
    ->Arg(1000000)
    ->Arg(930000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_WriteArtifactsWithListing)
    ->Arg(1000000)
    ->Arg(930000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
