// The rays of stage thicknessGap and of the narrow-slot pass on the book of
// 40,000 tetrahedra around one spine edge, whose face boxes all reach the
// spine, so that a ray starting near it lies inside the boxes of a large share
// of the faces. Each tetrahedron has its own corners, as the run's repair
// leaves them. Also the same rays' test against the candidate limits, once as
// the first hit compared with the limit and once as the bounded any-hit
// query, on the book and on spheres of 160k and 1M faces.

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
#include "meshcore/geometry/face_records.h"
#include "tests/support/benchmark_parts.h"
#include "tests/support/flat_meshes.h"

namespace vantrel {
namespace {

struct Prepared {
    IndexedMesh mesh;
    std::vector<FaceRecord> records;
    FaceBvh bvh;
    double largestExtent = 0.0;
};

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

std::unique_ptr<Prepared> prepare(IndexedMesh mesh) {
    auto p = std::make_unique<Prepared>();
    p->mesh = std::move(mesh);
    buildFaceRecords(p->mesh.vertices, p->mesh.faces, p->records);
    buildFaceBvh(p->bvh, p->mesh.vertices, p->mesh.faces);
    const Bounds3 bounds = test::boundsOf(p->mesh.vertices);
    p->largestExtent = std::max(
        {bounds.max.x - bounds.min.x, bounds.max.y - bounds.min.y, bounds.max.z - bounds.min.z});
    return p;
}

const Prepared& book() {
    static const auto prepared = prepare(bookOfSeparateTetrahedra());
    return *prepared;
}

const Prepared& sphere160k() {
    static const auto prepared = [] {
        for (const test::BenchmarkPart& part : test::wholeRunBenchmarkParts()) {
            if (part.name == "sphere160k") {
                return prepare(part.make());
            }
        }
        return std::unique_ptr<Prepared>{};
    }();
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

const Prepared& sphere1M() {
    static const auto prepared = [] {
        for (const test::BenchmarkPart& part : test::wholeRunBenchmarkParts()) {
            if (part.name == "sphere") {
                return prepare(part.make());
            }
        }
        return std::unique_ptr<Prepared>{};
    }();
    return *prepared;
}

// Every 16th face's ray from its centroid, as stage thicknessGap casts it,
// asked whether it meets another face before the metric's candidate limit.
// Args: mesh (0 book, 1 sphere160k, 2 the 1M sphere), ray (0 outward against
// the gap limit 0.4, 1 inward against the thickness limit 0.5), query (0
// first hit, then compared, 1 the bounded any-hit query).
void BM_RayBelowLimit(benchmark::State& state) {
    const char* names[] = {"book", "sphere160k", "sphere1M"};
    const Prepared& p =
        state.range(0) == 0 ? book() : (state.range(0) == 1 ? sphere160k() : sphere1M());
    const bool inward = state.range(1) == 1;
    const bool anyHit = state.range(2) == 1;
    const double selfEps = std::max(p.largestExtent * 1e-7, 1e-7);
    const double limit = inward ? 0.5 : 0.4;
    std::uint64_t rays = 0;
    std::uint64_t below = 0;
    for (auto _ : state) {
        for (std::size_t f = 0; f < p.mesh.faces.size(); f += 16) {
            const FaceRecord& r = p.records[f];
            const Vec3 d = inward ? Vec3{-r.normal.x, -r.normal.y, -r.normal.z} : r.normal;
            bool hit = false;
            if (anyHit) {
                hit = rayHitsBefore(p.bvh, r.centroid, d, f, selfEps, limit);
            } else {
                RayHit first;
                hit = rayFirstHitFrom(p.bvh, r.centroid, d, f, selfEps, first) && first.t < limit;
            }
            below += hit ? 1 : 0;
            ++rays;
        }
    }
    state.SetLabel(std::string(names[state.range(0)]) + (inward ? " inward" : " outward") +
                   (anyHit ? " rayHitsBefore" : " rayFirstHitFrom"));
    state.counters["rays/s"] =
        benchmark::Counter(static_cast<double>(rays), benchmark::Counter::kIsRate);
    state.counters["belowShare"] =
        rays > 0 ? static_cast<double>(below) / static_cast<double>(rays) : 0.0;
}

BENCHMARK(BM_Book_ThicknessGap)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Book_NarrowSlots)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RayBelowLimit)
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
