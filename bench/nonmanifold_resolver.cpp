// The whole resolver ladder on a closed latitude-longitude sphere (radius 50)
// with one quad removed, which the second rung repairs, and with a band of
// twelve quads removed, a hole no rung can close, so every rung runs unless
// the deadline stops the ladder first.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "meshcore/nonmanifold_resolver.h"

namespace {

using vantrel::IndexedMesh32;
using vantrel::Triangle32;

IndexedMesh32 sphere(std::uint32_t rings, std::uint32_t segments) {
    IndexedMesh32 mesh;
    const double pi = std::acos(-1.0);
    mesh.vertices.push_back({0, 0, 50});
    for (std::uint32_t r = 1; r < rings; ++r) {
        const double theta = pi * r / rings;
        for (std::uint32_t s = 0; s < segments; ++s) {
            const double phi = 2 * pi * s / segments;
            mesh.vertices.push_back({50 * std::sin(theta) * std::cos(phi),
                                     50 * std::sin(theta) * std::sin(phi), 50 * std::cos(theta)});
        }
    }
    mesh.vertices.push_back({0, 0, -50});
    const auto south = static_cast<std::uint32_t>(mesh.vertices.size() - 1);
    auto at = [&](std::uint32_t r, std::uint32_t s) {
        return 1 + (r - 1) * segments + s % segments;
    };
    for (std::uint32_t s = 0; s < segments; ++s) {
        mesh.triangles.push_back({0, at(1, s), at(1, s + 1)});
        mesh.triangles.push_back({south, at(rings - 1, s + 1), at(rings - 1, s)});
    }
    for (std::uint32_t r = 1; r + 1 < rings; ++r) {
        for (std::uint32_t s = 0; s < segments; ++s) {
            mesh.triangles.push_back({at(r, s), at(r + 1, s), at(r + 1, s + 1)});
            mesh.triangles.push_back({at(r, s), at(r + 1, s + 1), at(r, s + 1)});
        }
    }
    return mesh;
}

// Removes `quads` neighbouring quads of the ring band next to the equator.
IndexedMesh32 sphereWithHole(std::int64_t triangles, std::uint32_t quads) {
    const auto n = static_cast<std::uint32_t>(std::sqrt(static_cast<double>(triangles) / 4.0));
    IndexedMesh32 mesh = sphere(n, 2 * n);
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
