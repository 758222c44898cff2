/*
 * Counts the program's heap use by replacing global operator new and delete. Each allocation adds
 * its usable size to a running total and to the amount held, and may raise the peak; each delete
 * takes that size back off. startHeapPeak restarts the peak from what is held, so heapPeak minus
 * its result is one measurement's growth. The counters are atomics, so allocations on any thread
 * are counted.
 */
#include "bench/support/heap_counter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> gHeapNow{0};
std::atomic<std::size_t> gHeapPeak{0};
std::atomic<std::size_t> gHeapTotal{0};

void noteAlloc(void* p) {
    if (p == nullptr) {
        return;
    }
    // The usable size, not n, is counted because delete can only recover this size, which keeps
    // gHeapNow balanced.
    const std::size_t size = malloc_usable_size(p);
    gHeapTotal.fetch_add(size);
    const std::size_t now = gHeapNow.fetch_add(size) + size;
    std::size_t peak = gHeapPeak.load();
    // On failure compare_exchange_weak reloads peak, so the loop stops once the stored peak is at
    // least now.
    while (now > peak && !gHeapPeak.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

namespace vantrel::benchheap {

std::size_t heapNow() {
    return gHeapNow.load();
}
std::size_t heapTotal() {
    return gHeapTotal.load();
}
std::size_t startHeapPeak() {
    const std::size_t now = gHeapNow.load();
    gHeapPeak.store(now);
    return now;
}
std::size_t heapPeak() {
    return gHeapPeak.load();
}

}  // namespace vantrel::benchheap

void* operator new(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    noteAlloc(p);
    return p;
}
// The replaced operator new hands out malloc memory, so free is the match; the compiler cannot
// see that across the replacement.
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
