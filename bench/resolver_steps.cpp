// Cost of the resolver's weld, split and lump steps on a closed latitude-
// longitude sphere of about 10k, 100k and 1M triangles. The weld runs on the
// triangle soup (three own vertices per triangle), as the ladder's first weld
// does on an STL mesh that reached it unwelded.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "meshcore/resolver/resolver_fragments.h"
#include "meshcore/resolver/resolver_weld.h"
#include "tests/support/test_meshes.h"

namespace {

using vantrel::testmesh::separateVertices;
using vantrel::testmesh::uvSphere32;

using vantrel::IndexedMesh32;
using vantrel::Vec3;

IndexedMesh32 sphereOf(std::int64_t triangles) {
    const auto n = static_cast<std::uint32_t>(std::sqrt(static_cast<double>(triangles) / 4.0));
    return uvSphere32(n, 2 * n);
}

void BM_WeldSoup(benchmark::State& state) {
    const IndexedMesh32 mesh = separateVertices(sphereOf(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(vantrel::weldMeshVertices(mesh, true));
    }
    state.counters["triangles"] = static_cast<double>(mesh.triangles.size());
}

// The weld check at the end of a rung sees a mesh that is already welded.
void BM_WeldWelded(benchmark::State& state) {
    const IndexedMesh32 mesh = sphereOf(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(vantrel::weldMeshVertices(mesh, false));
    }
    state.counters["triangles"] = static_cast<double>(mesh.triangles.size());
}

void BM_SplitNonManifoldVertices(benchmark::State& state) {
    const IndexedMesh32 mesh = sphereOf(state.range(0));
    for (auto _ : state) {
        IndexedMesh32 copy = mesh;
        vantrel::splitNonManifoldVertices(copy);
        benchmark::DoNotOptimize(copy);
    }
    state.counters["triangles"] = static_cast<double>(mesh.triangles.size());
}

void BM_DropFlatLumps(benchmark::State& state) {
    const IndexedMesh32 mesh = sphereOf(state.range(0));
    for (auto _ : state) {
        IndexedMesh32 copy = mesh;
        vantrel::dropFlatLumps(copy);
        benchmark::DoNotOptimize(copy);
    }
    state.counters["triangles"] = static_cast<double>(mesh.triangles.size());
}

}  // namespace

BENCHMARK(BM_WeldSoup)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WeldWelded)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitNonManifoldVertices)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DropFlatLumps)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
