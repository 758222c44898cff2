// Candidate generation on a closed, self-intersection-free sphere: the cost
// per face should stay flat as the face count grows.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "meshcore/geometry/containment_sweep.h"
#include "meshcore/geometry/sweep_overlaps.h"

namespace vantrel {
namespace {

// The sweep and hierarchy calls read faces only as ids into the boxes, so the sphere is kept as
// one bounding box per triangle plus the id list 0..n-1.
struct SphereBoxes {
    std::vector<TriangleBox> boxes;
    std::vector<std::uint32_t> faces;
};

// With rings rows of quads and 2·rings columns, each quad splits into two triangles, giving
// 4·rings² faces: 32 rings give 4,096 faces and 512 give 1,048,576. The poles are rows of
// coincident points, so the triangles next to them are degenerate.
SphereBoxes sphere(int rings) {
    const int segments = 2 * rings;
    std::vector<Vec3> v;
    for (int r = 0; r <= rings; ++r) {
        const double theta = M_PI * r / rings;
        for (int s = 0; s < segments; ++s) {
            const double phi = 2.0 * M_PI * s / segments;
            v.push_back({std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                         std::cos(theta)});
        }
    }
    SphereBoxes out;
    const auto at = [&](int r, int s) {
        // s % segments sends column 2·rings back to column 0, closing the seam. Row r+1 stays in
        // range because there are rings+1 rows of points.
        return v[static_cast<std::size_t>(r * segments + s % segments)];
    };
    for (int r = 0; r < rings; ++r) {
        for (int s = 0; s < segments; ++s) {
            out.boxes.push_back(triangleBounds(at(r, s), at(r + 1, s), at(r + 1, s + 1)));
            out.boxes.push_back(triangleBounds(at(r, s), at(r + 1, s + 1), at(r, s + 1)));
        }
    }
    out.faces.resize(out.boxes.size());
    std::iota(out.faces.begin(), out.faces.end(), 0u);
    return out;
}

// kIsRate divides by elapsed time and kInvert turns the result over, so "per_face" is total time /
// (faces × iterations), the cost per face that should stay flat.
void setCounters(benchmark::State& state, std::size_t faces) {
    state.counters["faces"] = static_cast<double>(faces);
    state.counters["per_face"] =
        benchmark::Counter(static_cast<double>(faces) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SweepAxisChoice(benchmark::State& state) {
    const SphereBoxes s = sphere(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(chooseSweepAxis(s.faces, s.boxes).candidateEstimate);
    }
    setCounters(state, s.faces.size());
}

void BM_BvhSelfTraversal(benchmark::State& state) {
    const SphereBoxes s = sphere(static_cast<int>(state.range(0)));
    std::uint64_t pairs = 0;
    for (auto _ : state) {
        // The hierarchy is rebuilt every iteration, so this timing covers construction and the
        // self-walk together. "pairs" keeps the last iteration's count.
        const ShellBvh bvh = buildShellBvh(s.faces, s.boxes);
        std::uint32_t nodes = 0;
        std::uint32_t leaves = 0;
        bool exceeded = false;
        BvhTraversalBudget budget{nodes, leaves, 0xFFFFFFFFu, exceeded};
        pairs = 0;
        walkShellBvhSelf(bvh, s.boxes, budget, [&](std::uint32_t, std::uint32_t) {
            ++pairs;
            return true;
        });
    }
    state.counters["pairs"] = static_cast<double>(pairs);
    setCounters(state, s.faces.size());
}

void BM_SelfSweep(benchmark::State& state) {
    const SphereBoxes s = sphere(static_cast<int>(state.range(0)));
    // The axis is chosen once outside the loop, so only the overlap scan is timed, and the
    // estimate from that choice is passed to the scan.
    const ShellSweep sweep = chooseSweepAxis(s.faces, s.boxes);
    for (auto _ : state) {
        std::uint64_t pairs = 0;
        std::uint64_t candidates = 0;
        scanSelfSweepOverlaps(
            sweep, s.boxes, sweep.candidateEstimate,
            [&](std::uint32_t, std::uint32_t, std::uint64_t) {
                ++pairs;
                return true;
            },
            candidates);
        benchmark::DoNotOptimize(pairs);
    }
    state.counters["estimate"] = static_cast<double>(sweep.candidateEstimate);
    setCounters(state, s.faces.size());
}

// Each range doubles from 32 rings, so the runs use 32, 64, 128, 256 and 512 rings. The self sweep
// stops at 256.
BENCHMARK(BM_SweepAxisChoice)->RangeMultiplier(2)->Range(32, 512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BvhSelfTraversal)->RangeMultiplier(2)->Range(32, 512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelfSweep)->RangeMultiplier(2)->Range(32, 256)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
