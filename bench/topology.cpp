// Topology cost on a closed box holding an inward sphere cavity, tessellated
// to about 10k, 100k and 1M faces. Besides time, reports the heap peak of one
// call and the process's peak resident set.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "bench/bench_memory.h"
#include "bench/support/heap_counter.h"
#include "meshcore/geometry/face_records.h"
#include "meshcore/geometry/topology.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace {

// Box [-2, 2]^3 wound outward around a unit UV sphere wound inward.
IndexedMesh boxWithSphereCavity(int stacks) {
    // Slices are twice the stacks, and the sphere is a north pole, stacks - 1 rings of slices
    // vertices each, and a south pole.
    const int slices = 2 * stacks;
    IndexedMesh m = testmesh::boxFlippedCaps({-2, -2, -2}, {2, 2, 2});
    // Sphere indices start after the box's vertices, so the box faces keep their indices.
    const std::uint64_t north = m.vertices.size();
    m.vertices.push_back({0, 0, 1});
    const std::uint64_t ring0 = m.vertices.size();
    const double pi = std::acos(-1.0);
    // Ring i sits at polar angle pi * i / stacks, so the poles themselves are excluded from the
    // rings.
    for (int i = 1; i < stacks; ++i) {
        const double theta = pi * i / stacks;
        for (int j = 0; j < slices; ++j) {
            const double phi = 2 * pi * j / slices;
            m.vertices.push_back({std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                  std::cos(theta)});
        }
    }
    const std::uint64_t south = m.vertices.size();
    m.vertices.push_back({0, 0, -1});
    auto at = [&](int ring, int j) -> std::uint64_t {
        // Ring numbers count from 0 at the first ring; j % slices wraps the seam, so at(0, slices)
        // is the same vertex as at(0, 0).
        return ring0 + static_cast<std::uint64_t>(ring) * slices + (j % slices);
    };
    // Inward winding: each triangle is the outward one with two corners swapped.
    for (int j = 0; j < slices; ++j) {
        m.faces.push_back({north, at(0, j + 1), at(0, j)});
    }
    // Bands join ring i to ring i + 1 for i up to stacks - 3, two triangles per slice; both caps
    // use ring stacks - 2, so stacks must be at least 2.
    for (int i = 0; i + 1 < stacks - 1; ++i) {
        for (int j = 0; j < slices; ++j) {
            m.faces.push_back({at(i, j), at(i, j + 1), at(i + 1, j)});
            m.faces.push_back({at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)});
        }
    }
    for (int j = 0; j < slices; ++j) {
        m.faces.push_back({south, at(stacks - 2, j), at(stacks - 2, j + 1)});
    }
    return m;
}

// Stacks giving about 10k, 100k and 1M faces (4 * stacks * (stacks - 1)).
int stacksFor(std::int64_t faces) {
    // Worked: 1,000,000 gives 500 stacks and 998,000 sphere faces, 100,000 gives 158 and 99,224,
    // and 10,000 gives 50 and 9,800; the box adds its own faces.
    return static_cast<int>(std::lround(std::sqrt(faces / 4.0)));
}

using benchmem::peakRssMiB;

void BM_ComputeTopology(benchmark::State& state) {
    const IndexedMesh mesh = boxWithSphereCavity(stacksFor(state.range(0)));
    std::vector<FaceRecord> records;
    // Records are built once, outside the timed loop, so only computeTopology is timed.
    if (!buildFaceRecords(mesh.vertices, mesh.faces, records).ok) {
        state.SkipWithError("face records failed");
        return;
    }
    TopologyResult topology;
    for (auto _ : state) {
        const AnalysisResult r = computeTopology(mesh.vertices, mesh.faces, records, topology, 256);
        // The box and the cavity make two components with the cavity as the one trapped volume;
        // any other result stops the benchmark with an error.
        if (!r.ok || topology.componentCount != 2 || topology.trappedVolumeCount != 1) {
            state.SkipWithError("unexpected topology");
            return;
        }
        benchmark::DoNotOptimize(topology.netVolume);
    }
    // An untimed call into a fresh result, so the heap peak counts one call starting from empty
    // storage rather than the loop's reused result.
    TopologyResult fresh;
    const std::size_t before = benchheap::startHeapPeak();
    computeTopology(mesh.vertices, mesh.faces, records, fresh, 256);
    state.counters["faces"] = static_cast<double>(mesh.faces.size());
    state.counters["heapPeakMiB"] = static_cast<double>(benchheap::heapPeak() - before) / 1048576.0;
    state.counters["maxRssMiB"] = peakRssMiB();
    // Items are faces, so the reported rate reads as faces per second.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(mesh.faces.size()));
}
BENCHMARK(BM_ComputeTopology)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);

void BM_BuildFaceRecords(benchmark::State& state) {
    const IndexedMesh mesh = boxWithSphereCavity(stacksFor(state.range(0)));
    std::vector<FaceRecord> records;
    // The same records vector is refilled on every iteration.
    for (auto _ : state) {
        benchmark::DoNotOptimize(buildFaceRecords(mesh.vertices, mesh.faces, records).ok);
    }
    state.counters["faces"] = static_cast<double>(mesh.faces.size());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(mesh.faces.size()));
}
BENCHMARK(BM_BuildFaceRecords)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
