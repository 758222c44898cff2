// The whole resolver ladder on a closed latitude-longitude sphere (radius 50)
// with one quad removed, which the second rung repairs, and with a band of
// twelve quads removed, a hole no rung can close, so every rung runs unless
// the deadline stops the ladder first.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "tests/support/test_meshes.h"
#include "meshcore/resolver/nonmanifold_resolver.h"

namespace {

using vantrel::IndexedMesh32;
using vantrel::Triangle32;

using vantrel::testmesh::uvSphere32;

// Removes `quads` neighbouring quads of the ring band next to the equator.
IndexedMesh32 sphereWithHole(std::int64_t triangles, std::uint32_t quads) {
    const auto n = static_cast<std::uint32_t>(std::sqrt(static_cast<double>(triangles) / 4.0));
    IndexedMesh32 mesh = uvSphere32(n, 2 * n);
    const std::size_t first = 4 * n + 2 * std::size_t{n / 2 - 1} * (2 * n);
    mesh.triangles.erase(mesh.triangles.begin() + static_cast<std::ptrdiff_t>(first),
                         mesh.triangles.begin() + static_cast<std::ptrdiff_t>(first + 2 * quads));
    return mesh;
}

void runLadder(benchmark::State& state, std::uint32_t quads) {
    const IndexedMesh32 input = sphereWithHole(state.range(0), quads);
    vantrel::ResolverResult result;
    for (auto _ : state) {
        IndexedMesh32 mesh = input;
        result = vantrel::resolveNonManifold(mesh, {});
        benchmark::DoNotOptimize(mesh);
    }
    state.counters["triangles"] = static_cast<double>(input.triangles.size());
    state.counters["repaired"] = result.action == vantrel::ResolverAction::repaired ? 1 : 0;
    state.counters["skipped"] = static_cast<double>(result.skipped.size());
    state.counters["timedOut"] = result.timedOut ? 1 : 0;
}

void BM_LadderQuadHole(benchmark::State& state) {
    runLadder(state, 1);
}
void BM_LadderLargeHole(benchmark::State& state) {
    runLadder(state, 12);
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

BENCHMARK_MAIN();
