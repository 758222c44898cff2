// The rays of stage thicknessGap and of the narrow-slot pass on the book of
// 40,000 tetrahedra around one spine edge, whose face boxes all reach the
// spine, so that a ray starting near it lies inside the boxes of a large share
// of the faces. Each tetrahedron has its own corners, as the run's repair
// leaves them.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/faces/face_bvh.h"
#include "analysis/faces/face_metrics.h"
#include "analysis/stages/narrow_slots.h"
#include "analysis/stages/stage_thickness_gap.h"
#include "bench/thickness_inputs.h"
#include "meshcore/geometry/face_records.h"
#include "tests/support/benchmark_parts.h"
#include "tests/support/flat_meshes.h"

namespace vantrel {
namespace {

using Prepared = bench::ThicknessInputs;

// The book with every tetrahedron on corners of its own, the spine's included.
IndexedMesh bookOfSeparateTetrahedra() {
    const IndexedMesh shared = test::makeTetraBook(40000);
    IndexedMesh mesh;
    mesh.faces.reserve(shared.faces.size());
    for (std::size_t first = 0; first < shared.faces.size(); first += 4) {
        // (shared corner, own copy) of this tetrahedron's four corners.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> copies;
        for (std::size_t f = first; f < first + 4; ++f) {
            Face face{};
            for (int k = 0; k < 3; ++k) {
                const std::uint64_t v = shared.faces[f][k];
                auto it = std::find_if(copies.begin(), copies.end(),
                                       [v](const auto& c) { return c.first == v; });
                if (it == copies.end()) {
                    mesh.vertices.push_back(shared.vertices[v]);
                    copies.push_back({v, mesh.vertices.size() - 1});
                    it = copies.end() - 1;
                }
                face[k] = it->second;
            }
            mesh.faces.push_back(face);
        }
    }
    return mesh;
}

const Prepared& book() {
    static const auto prepared = bench::prepareThicknessInputs(bookOfSeparateTetrahedra());
    return *prepared;
}

const ThicknessGapResult& bookThicknessGap() {
    static const ThicknessGapResult result = [] {
        const Prepared& p = book();
        ThicknessGapResult r;
        calThicknessAndGap(p.bvh, p.mesh.vertices, p.mesh.faces, p.records, {},
                           ThicknessGapOptions{}, r, p.largestExtent, 0.0);
        return r;
    }();
    return result;
}

void BM_Book_ThicknessGap(benchmark::State& state) {
    const Prepared& p = book();
    ThicknessGapResult result;
    for (auto _ : state) {
        calThicknessAndGap(p.bvh, p.mesh.vertices, p.mesh.faces, p.records, {},
                           ThicknessGapOptions{}, result, p.largestExtent, 0.0);
        benchmark::DoNotOptimize(result);
    }
    state.counters["faces"] = static_cast<double>(p.mesh.faces.size());
    state.counters["minGap"] = result.minGap;
}

void BM_Book_NarrowSlots(benchmark::State& state) {
    const Prepared& p = book();
    const ThicknessGapResult& gaps = bookThicknessGap();
    std::uint64_t probes = 0;
    const RayClearPredicate probe = [&](const Vec3& origin, const Vec3& direction) {
        ++probes;
        return rayIsClear(p.bvh, origin, direction);
    };
    FaceMetrics metrics;
    for (auto _ : state) {
        probes = 0;
        calNarrowSlots(p.mesh.vertices, p.mesh.faces, p.records, gaps.gap, gaps.gapValid, probe,
                       NarrowSlotOptions{}, metrics);
        benchmark::DoNotOptimize(metrics);
    }
    state.counters["probes"] = static_cast<double>(probes);
    state.counters["slotFaces"] = static_cast<double>(metrics.slotFaces.size());
}

BENCHMARK(BM_Book_ThicknessGap)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Book_NarrowSlots)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
