// The whole resolver ladder on a closed latitude-longitude sphere (radius 50)
// with one quad removed, which the second rung repairs, and with a band of
// twelve quads removed, a hole no rung can close, so every rung runs unless
// the deadline stops the ladder first. Two parts of about 68k faces that no
// rung closes either: the same sphere with 18 holes of twelve edges, and the
// stand-in for a scanned part, a noise-displaced sphere with holes of
// irregular outline and about 223 open edges in all.
//
//   bench_nonmanifold_resolver [--rungs] [benchmark flags]
//
// --rungs prints every rung of the last run with its wall and CPU time and its
// steps.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "meshcore/resolver/nonmanifold_resolver.h"
#include "meshcore/step_trace.h"
#include "tests/support/repair_fixtures.h"
#include "tests/support/test_meshes.h"

namespace {

using vantrel::IndexedMesh32;
using vantrel::Triangle32;

using vantrel::testmesh::uvSphere32;

bool gRungs = false;

// Removes `quads` neighbouring quads of the ring band next to the equator.
IndexedMesh32 sphereWithHole(std::int64_t triangles, std::uint32_t quads) {
    const auto n = static_cast<std::uint32_t>(std::sqrt(static_cast<double>(triangles) / 4.0));
    IndexedMesh32 mesh = uvSphere32(n, 2 * n);
    const std::size_t first = 4 * n + 2 * std::size_t{n / 2 - 1} * (2 * n);
    mesh.triangles.erase(mesh.triangles.begin() + static_cast<std::ptrdiff_t>(first),
                         mesh.triangles.begin() + static_cast<std::ptrdiff_t>(first + 2 * quads));
    return mesh;
}

void printRungs(const char* part, const vantrel::StepTrace& trace,
                const vantrel::ResolverResult& result) {
    std::printf("# %s: %zu rungs failed%s\n", part, result.skipped.size(),
                result.timedOut ? ", timed out" : "");
    std::size_t rung = 0;
    std::vector<const vantrel::StepRecord*> inner;
    for (const vantrel::StepRecord& s : trace.steps) {
        const std::size_t at = s.step.find("/rung");
        if (at == std::string::npos) {
            std::printf("#   %-40s %9.1f ms %9.1f cpu ms\n", s.step.c_str(), s.ms, s.cpuMs);
            continue;
        }
        if (at + 5 != s.step.size()) {
            inner.push_back(&s);
            continue;
        }
        const std::string name = rung < vantrel::kResolverRungs.size()
                                     ? std::string(vantrel::kResolverRungs[rung].name)
                                     : std::string("?");
        std::printf("#   rung %2zu %-36s %9.1f ms %9.1f cpu ms\n", rung, name.c_str(), s.ms,
                    s.cpuMs);
        for (const vantrel::StepRecord* step : inner) {
            std::printf("#       %-36s %9.1f ms\n", step->step.substr(at + 6).c_str(), step->ms);
        }
        inner.clear();
        ++rung;
    }
    for (const std::string& entry : result.skipped) {
        std::printf("#   skipped: %s\n", entry.c_str());
    }
}

void runLadderOn(benchmark::State& state, const char* part, const IndexedMesh32& input) {
    vantrel::ResolverResult result;
    vantrel::StepTrace trace;
    for (auto _ : state) {
        IndexedMesh32 mesh = input;
        trace.steps.clear();
        {
            const vantrel::ScopedStepTrace scope(trace);
            result = vantrel::resolveNonManifold(mesh, {});
        }
        benchmark::DoNotOptimize(mesh);
    }
    state.counters["triangles"] = static_cast<double>(input.triangles.size());
    state.counters["repaired"] = result.action == vantrel::ResolverAction::repaired ? 1 : 0;
    state.counters["skipped"] = static_cast<double>(result.skipped.size());
    state.counters["timedOut"] = result.timedOut ? 1 : 0;
    state.counters["openEdges"] = static_cast<double>(result.openEdgesBefore);
    if (gRungs) {
        printRungs(part, trace, result);
    }
}

void runLadder(benchmark::State& state, std::uint32_t quads) {
    runLadderOn(state, "sphereWithHole", sphereWithHole(state.range(0), quads));
}

void BM_LadderQuadHole(benchmark::State& state) {
    runLadder(state, 1);
}
void BM_LadderLargeHole(benchmark::State& state) {
    runLadder(state, 12);
}
void BM_LadderTwelveEdgeHoles(benchmark::State& state) {
    runLadderOn(state, "twelveEdgeHoles", vantrel::testmesh::sphereWithTwelveEdgeHoles());
}
void BM_LadderScannedSphere(benchmark::State& state) {
    runLadderOn(state, "scannedSphere", vantrel::testmesh::noisySphereWithHoles(76, 223, 3, 29));
}

}  // namespace

BENCHMARK(BM_LadderQuadHole)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_LadderLargeHole)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_LadderTwelveEdgeHoles)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LadderScannedSphere)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rungs") == 0) {
            gRungs = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
