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
#include "tests/support/large_meshes.h"

namespace {

std::atomic<std::size_t> gHeapNow{0};
std::atomic<std::size_t> gHeapPeak{0};
std::atomic<std::size_t> gHeapTotal{0};

void noteAlloc(void* p) {
    if (p == nullptr) {
        return;
    }
    const std::size_t size = malloc_usable_size(p);
    gHeapTotal.fetch_add(size);
    const std::size_t now = gHeapNow.fetch_add(size) + size;
    std::size_t peak = gHeapPeak.load();
    while (now > peak && !gHeapPeak.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

void* operator new(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    noteAlloc(p);
    return p;
}
// The replaced operator new hands out malloc memory, so free is the match;
// the compiler cannot see that across the replacement.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    if (p != nullptr) {
        gHeapNow.fetch_sub(malloc_usable_size(p));
        std::free(p);
    }
}
#pragma GCC diagnostic pop
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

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
        const std::size_t before = gHeapNow.load();
        const std::size_t totalBefore = gHeapTotal.load();
        gHeapPeak.store(before);
        if (!call()) {
            state.SkipWithError("computation failed");
            break;
        }
        worst = std::max(worst, gHeapPeak.load() - before);
        allocated = std::max(allocated, gHeapTotal.load() - totalBefore);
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
