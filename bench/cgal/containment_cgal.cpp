// Reference figures: the exact self-intersection test of CGAL's polygon mesh
// processing on the meshes of bench_containment.

#include <benchmark/benchmark.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>

#include <iterator>
#include <utility>
#include <vector>

#include "bench/bench_memory.h"
#include "tests/support/test_meshes.h"

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;
using FaceIndex = Mesh::Face_index;

// Each vertex handle that add_vertex returns is kept at its input index, so a face's three indices
// pick out its CGAL handles directly, and each face is added in its input corner order, which
// keeps its winding.
Mesh toSurfaceMesh(const vantrel::IndexedMesh& m) {
    Mesh out;
    std::vector<Mesh::Vertex_index> vertices;
    vertices.reserve(m.vertices.size());
    for (const vantrel::Vec3& v : m.vertices) {
        vertices.push_back(out.add_vertex(Kernel::Point_3(v.x, v.y, v.z)));
    }
    for (const vantrel::Face& f : m.faces) {
        out.add_face(vertices[f[0]], vertices[f[1]], vertices[f[2]]);
    }
    return out;
}

void selfIntersectionsOn(benchmark::State& state, const vantrel::IndexedMesh& source) {
    // The conversion runs before the timed loop, so the timings cover only CGAL's
    // self-intersection test and not the building of the Surface_mesh.
    const Mesh mesh = toSurfaceMesh(source);
    std::vector<std::pair<FaceIndex, FaceIndex>> pairs;
    // The resident size is read before the peak is reset, so "extraMiB" is the loop's high-water
    // mark less the memory the converted mesh and the source mesh already hold.
    const double before = vantrel::benchmem::residentMiB();
    vantrel::benchmem::resetPeakMemory();
    for (auto _ : state) {
        // Clearing the vector each round makes "pairs" the count of one run rather than a sum over
        // iterations.
        pairs.clear();
        CGAL::Polygon_mesh_processing::self_intersections(mesh, std::back_inserter(pairs));
        benchmark::DoNotOptimize(pairs);
    }
    const double peak = vantrel::benchmem::peakMiB();
    state.counters["peakMiB"] = peak;
    state.counters["extraMiB"] = peak - before;
    state.counters["faces"] = static_cast<double>(mesh.number_of_faces());
    state.counters["pairs"] = static_cast<double>(pairs.size());
}

void BM_CgalSelfIntersections_SphereInBox(benchmark::State& state) {
    using namespace vantrel::testmesh;
    // state.range(0) is a target face count, which sphereGrid turns into the grid size the
    // generator takes.
    selfIntersectionsOn(state, sphereInBox(sphereGrid(static_cast<int>(state.range(0)))));
}

void BM_CgalSelfIntersections_CrossingSpheres(benchmark::State& state) {
    using namespace vantrel::testmesh;
    selfIntersectionsOn(state, crossingSpheres(crossingGrid(static_cast<int>(state.range(0)))));
}

// Every benchmark that applies this runs three times, once at each of the three face-count
// targets, with results shown in milliseconds.
void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_CgalSelfIntersections_SphereInBox)->Apply(sizes);
BENCHMARK(BM_CgalSelfIntersections_CrossingSpheres)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
