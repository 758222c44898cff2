// The winding pass of the repair on meshes where many triangles share one edge:
// a fan of triangles around one edge, and closed tetrahedra sharing one axis.
#include <benchmark/benchmark.h>

#include <cmath>

#include "meshcore/input/mesh_checks32.h"

namespace {

using namespace vantrel;

// Vertices 0 and 1 are the ends of the shared axis; each triangle adds one rim vertex on a circle
// of radius 10 at height 50, so all `triangles` triangles share edge 0-1 (for 4 triangles the rim
// angles are 0, π/2, π and 3π/2).
IndexedMesh32 edgeFan(std::uint32_t triangles) {
    IndexedMesh32 m;
    m.vertices = {{0, 0, 0}, {0, 0, 100}};
    for (std::uint32_t i = 0; i < triangles; ++i) {
        const double angle = 6.283185307179586 * i / triangles;
        m.vertices.push_back({10 * std::cos(angle), 10 * std::sin(angle), 50});
        m.triangles.push_back({0, 1, i + 2});
    }
    return m;
}

// Tetrahedra (0, 1, p, q) around the axis 0-1, each closed: four faces per leaf.
IndexedMesh32 tetrahedronBook(std::uint32_t faces) {
    IndexedMesh32 m;
    m.vertices = {{0, 0, 0}, {0, 0, 100}};
    // The division rounds down, so the face count drops to a multiple of four: 1,000,002 gives
    // 250,000 leaves and 1,000,000 triangles.
    const std::uint32_t leaves = faces / 4;
    for (std::uint32_t i = 0; i < leaves; ++i) {
        const double angle = 6.283185307179586 * i / leaves;
        // The second rim vertex sits 3/leaves radians past the first, while leaves are 2π/leaves
        // (about 6.28/leaves) apart, so a leaf never reaches the next one.
        const double next = angle + 3.0 / leaves;
        const auto p = static_cast<std::uint32_t>(m.vertices.size());
        m.vertices.push_back({10 * std::cos(angle), 10 * std::sin(angle), 50});
        m.vertices.push_back({10 * std::cos(next), 10 * std::sin(next), 50});
        const std::uint32_t q = p + 1;
        // Edge 0-1 lies in the first two faces of each leaf, so it is shared by 2 × leaves faces;
        // the other edges of a leaf pair within it.
        m.triangles.push_back({0, p, 1});
        m.triangles.push_back({0, 1, q});
        m.triangles.push_back({0, q, p});
        m.triangles.push_back({1, p, q});
    }
    return m;
}

void runOrientation(benchmark::State& state, const IndexedMesh32& input) {
    for (auto _ : state) {
        // The copy is made with timing paused, so each iteration starts from the input mesh and
        // only the orientation pass is timed.
        state.PauseTiming();
        IndexedMesh32 mesh = input;
        state.ResumeTiming();
        benchmark::DoNotOptimize(orientTrianglesConsistently(mesh.vertices, mesh.triangles));
    }
    state.counters["faces"] = static_cast<double>(input.triangles.size());
}

void BM_OrientEdgeFan(benchmark::State& state) {
    runOrientation(state, edgeFan(static_cast<std::uint32_t>(state.range(0))));
}
BENCHMARK(BM_OrientEdgeFan)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_OrientTetrahedronBook(benchmark::State& state) {
    runOrientation(state, tetrahedronBook(static_cast<std::uint32_t>(state.range(0))));
}
BENCHMARK(BM_OrientTetrahedronBook)->Arg(160000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
