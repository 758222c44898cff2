// Face metrics and the face frame on the two 1,000,000-face inputs: a smooth
// torus and a plate studded with 80,089 pins, tessellated in long slivers.
// Besides time, reports the heap peak of one call above the heap in use
// before it (the mesh itself not counted) and the volume it allocated in all.
// On a machine where first-touching a page is dear, that volume costs more
// than the arithmetic: run once more with
//   GLIBC_TUNABLES=glibc.malloc.mmap_threshold=4294967295:glibc.malloc.trim_threshold=4294967295
// so freed blocks are reused, and the difference is the price of fresh pages.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "analysis/faces/face_frame.h"
#include "analysis/faces/face_metrics.h"
#include "bench/support/heap_counter.h"
#include "tests/support/large_meshes.h"

namespace vantrel {
namespace {

const IndexedMesh& largeMesh(bool smooth) {
    static const IndexedMesh torus = test::makeLargeSmoothMesh();
    static const IndexedMesh plate = test::makeLargeFeatureDenseMesh();
    return smooth ? torus : plate;
}

std::vector<std::uint64_t> flatIndices(const IndexedMesh& mesh) {
    std::vector<std::uint64_t> out;
    out.reserve(mesh.faces.size() * 3);
    for (const Face& f : mesh.faces) {
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// Runs `call` once per iteration and records the largest heap peak above the
// heap in use before the call.
template <typename Call>
void measure(benchmark::State& state, std::size_t faces, Call call) {
    std::size_t worst = 0;
    std::size_t allocated = 0;
    for (auto _ : state) {
        const std::size_t before = benchheap::startHeapPeak();
        const std::size_t totalBefore = benchheap::heapTotal();
        if (!call()) {
            state.SkipWithError("computation failed");
            break;
        }
        worst = std::max(worst, benchheap::heapPeak() - before);
        allocated = std::max(allocated, benchheap::heapTotal() - totalBefore);
    }
    constexpr double kMiB = 1024.0 * 1024.0;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(faces));
    state.counters["heapPeakMiB"] = static_cast<double>(worst) / kMiB;
    state.counters["allocatedMiB"] = static_cast<double>(allocated) / kMiB;
}

void faceMetrics(benchmark::State& state, bool smooth) {
    const IndexedMesh& mesh = largeMesh(smooth);
    measure(state, mesh.faces.size(), [&] {
        FaceMetrics m;
        const bool ok = computeFaceMetrics(mesh.vertices, mesh.faces, {}, m).ok;
        benchmark::DoNotOptimize(m.totalArea);
        return ok;
    });
}

void faceFrame(benchmark::State& state, bool smooth) {
    const IndexedMesh& mesh = largeMesh(smooth);
    const std::vector<std::uint64_t> indices = flatIndices(mesh);
    measure(state, mesh.faces.size(), [&] {
        FaceFrame frame;
        // The smooth torus has no dominant plane; that answer is the work done.
        computeFaceFrame(mesh.vertices, indices, FaceFrameOptions{}, frame);
        benchmark::DoNotOptimize(frame.axes);
        return true;
    });
}

BENCHMARK_CAPTURE(faceMetrics, smooth1M, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(faceMetrics, featureDense1M, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(faceFrame, smooth1M, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(faceFrame, featureDense1M, false)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
