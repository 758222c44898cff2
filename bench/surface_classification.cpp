// Surface classification on three meshes of about 1M faces: the shared large
// smooth torus, the shared plate carrying 80,089 separate pins (long thin
// slivers, every pin edge sharp) and one large noisy rounded inner corner whose half a million
// fillet candidate edges all carry different radius estimates. The fillet coverage search is also
// timed alone against trying every radius in turn. Besides time, reports the heap peak of one call
// and the process's peak resident set.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>
#include <utility>
#include <vector>

#include "analysis/faces/axial_fillets.h"
#include "analysis/faces/edge_map.h"
#include "analysis/faces/face_records.h"
#include "analysis/faces/surface_classification.h"
#include "bench/bench_memory.h"
#include "bench/support/heap_counter.h"
#include "tests/support/large_meshes.h"

namespace vantrel {
namespace {

constexpr double kPi = 3.141592653589793;

// A grid of rows x columns vertices closed around in u (and in v when
// `closedV`), two triangles per cell.
void addGridFaces(IndexedMesh& m, std::uint64_t first, int rows, int columns, bool closedU,
                  bool closedV, bool flip) {
    const int cellRows = closedV ? rows : rows - 1;
    const int cellColumns = closedU ? columns : columns - 1;
    const auto at = [&](int i, int j) {
        return first + static_cast<std::uint64_t>(i % rows) * columns + (j % columns);
    };
    for (int i = 0; i < cellRows; ++i) {
        for (int j = 0; j < cellColumns; ++j) {
            const std::uint64_t a = at(i, j);
            const std::uint64_t b = at(i, j + 1);
            const std::uint64_t c = at(i + 1, j + 1);
            const std::uint64_t d = at(i + 1, j);
            if (flip) {
                m.faces.push_back({a, c, b});
                m.faces.push_back({a, d, c});
            } else {
                m.faces.push_back({a, b, c});
                m.faces.push_back({a, c, d});
            }
        }
    }
}

// A vertical inner corner rounded first tightly (15 degrees at radius 0.3 in
// 5 facets), then broadly (75 degrees at radius 2.5 in 83 facets, narrow
// enough to join the tight ones in one region), 5682 rows over 50 mm, every
// vertex jittered by up to 1e-6: 1,000,032 faces in one fillet region whose
// half a million candidate edges all read different radii. The tight edges
// alone turn too little, so each of their 28,000 radii fails before a broad
// one covers.
IndexedMesh noisyFillet() {
    std::vector<Vec3> profile = {{0, 0, 0}};
    double heading = 0;
    const auto arc = [&](double radius, double turnDeg, int facets) {
        const double step = turnDeg * kPi / 180.0 / facets;
        for (int i = 0; i < facets; ++i) {
            const double chord = 2 * radius * std::sin(step / 2);
            const Vec3& p = profile.back();
            profile.push_back({p.x + chord * std::cos(heading + step / 2),
                               p.y + chord * std::sin(heading + step / 2), 0});
            heading += step;
        }
    };
    arc(0.3, 15, 5);
    arc(2.5, 75, 83);
    const int rows = 5683;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> jitter(-1e-6, 1e-6);
    IndexedMesh m;
    for (int i = 0; i < rows; ++i) {
        const double z = 50.0 * i / (rows - 1);
        for (const Vec3& p : profile) {
            m.vertices.push_back({p.x + jitter(rng), p.y + jitter(rng), z});
        }
    }
    // The profile turns left, so the material lies to its right: normals
    // point left, towards the centres of the arcs.
    addGridFaces(m, 0, rows, static_cast<int>(profile.size()), false, false, true);
    return m;
}

using benchmem::peakRssMiB;

void runClassify(benchmark::State& state, const IndexedMesh& mesh) {
    std::vector<FaceRecord> records;
    if (!buildFaceRecords(mesh.vertices, mesh.faces, records).ok) {
        state.SkipWithError("face records failed");
        return;
    }
    SurfaceClassification out;
    for (auto _ : state) {
        if (!classifySurface(mesh.vertices, mesh.faces, records, Mat3{}, {}, out).ok) {
            state.SkipWithError("classification failed");
            return;
        }
        benchmark::DoNotOptimize(out.sharpConvexLen);
    }
    SurfaceClassification fresh;
    const std::size_t before = benchheap::startHeapPeak();
    classifySurface(mesh.vertices, mesh.faces, records, Mat3{}, {}, fresh);
    state.counters["faces"] = static_cast<double>(mesh.faces.size());
    state.counters["heapPeakMiB"] = static_cast<double>(benchheap::heapPeak() - before) / 1048576.0;
    state.counters["maxRssMiB"] = peakRssMiB();
    state.counters["fillets"] = static_cast<double>(fresh.axialFillets.size());
    state.counters["underGateMm"] = fresh.axialInnerRadiusUnderGateLen;
    state.counters["curvedMm2"] = fresh.curvedArea;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(mesh.faces.size()));
}

void BM_ClassifySurface_Smooth(benchmark::State& state) {
    runClassify(state, test::makeLargeSmoothMesh());
}
void BM_ClassifySurface_FeatureDense(benchmark::State& state) {
    runClassify(state, test::makeLargeFeatureDenseMesh());
}
void BM_ClassifySurface_NoisyFillet(benchmark::State& state) {
    runClassify(state, noisyFillet());
}
BENCHMARK(BM_ClassifySurface_Smooth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassifySurface_FeatureDense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassifySurface_NoisyFillet)->Unit(benchmark::kMillisecond);

void runEdgeMap(benchmark::State& state, const IndexedMesh& mesh) {
    EdgeMap edges;
    for (auto _ : state) {
        benchmark::DoNotOptimize(buildEdgeMap(mesh.faces, edges));
    }
    state.counters["corners"] = static_cast<double>(edges.corners.size());
}
void BM_BuildEdgeMap_Smooth(benchmark::State& state) {
    runEdgeMap(state, test::makeLargeSmoothMesh());
}
void BM_BuildEdgeMap_NoisyFillet(benchmark::State& state) {
    runEdgeMap(state, noisyFillet());
}
BENCHMARK(BM_BuildEdgeMap_Smooth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildEdgeMap_NoisyFillet)->Unit(benchmark::kMillisecond);

// Edges over [0, 10] with distinct radii spread over 20 octaves; together they
// reach the smallest turn only once nine tenths of them count, so the first
// covering radius lies at about 85 % of the list.
std::vector<FilletSpanEdge> spreadRadii(std::int64_t n) {
    std::vector<FilletSpanEdge> edges(static_cast<std::size_t>(n));
    const double minTurn = 22.0 * 0.017453292519943295;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        edges[i] = {0.0, 10.0, std::exp2(20.0 * static_cast<double>(i) / static_cast<double>(n)),
                    minTurn / (0.9 * static_cast<double>(n))};
    }
    std::shuffle(edges.begin(), edges.end(), std::mt19937(3));
    return edges;
}

void BM_FilletCoverage_Bisection(benchmark::State& state) {
    const std::vector<FilletSpanEdge> edges = spreadRadii(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(findFilletCoverage(edges, 22.0 * 0.017453292519943295).radius);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FilletCoverage_Bisection)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 20)
    ->Unit(benchmark::kMillisecond);

// Every distinct radius in ascending order, re-sorting and re-sweeping its
// edges' events each time.
double coverageByEveryRadius(const std::vector<FilletSpanEdge>& edges, double minTurn) {
    std::vector<double> radii;
    for (const FilletSpanEdge& e : edges) {
        radii.push_back(e.r);
    }
    std::sort(radii.begin(), radii.end());
    radii.erase(std::unique(radii.begin(), radii.end()), radii.end());
    std::vector<std::pair<double, double>> events;
    for (const double radius : radii) {
        events.clear();
        for (const FilletSpanEdge& e : edges) {
            if (e.r <= 2 * radius && e.zMin < e.zMax) {
                events.push_back({e.zMin, e.angleRad});
                events.push_back({e.zMax, -e.angleRad});
            }
        }
        std::sort(events.begin(), events.end());
        double sum = 0;
        double length = 0;
        for (std::size_t i = 0; i + 1 < events.size(); ++i) {
            sum += events[i].second;
            if (sum >= minTurn && events[i + 1].first > events[i].first) {
                length += events[i + 1].first - events[i].first;
            }
        }
        if (length > 0) {
            return radius;
        }
    }
    return 0;
}

void BM_FilletCoverage_EveryRadius(benchmark::State& state) {
    const std::vector<FilletSpanEdge> edges = spreadRadii(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(coverageByEveryRadius(edges, 22.0 * 0.017453292519943295));
    }
}
BENCHMARK(BM_FilletCoverage_EveryRadius)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 14)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
