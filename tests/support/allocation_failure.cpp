#include "tests/support/allocation_failure.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

std::atomic<std::size_t> gFailFrom{kNever};
std::atomic<int> gSpared{0};
std::atomic<int> gFailed{0};

bool shouldFail(std::size_t n) {
    if (n < gFailFrom.load()) {
        return false;
    }
    if (gSpared.load() > 0) {
        gSpared.fetch_sub(1);
        return false;
    }
    gFailed.fetch_add(1);
    return true;
}

void* allocateOrNull(std::size_t n) {
    return shouldFail(n) ? nullptr : std::malloc(n == 0 ? 1 : n);
}

void* allocate(std::size_t n) {
    void* p = allocateOrNull(n);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

}  // namespace

namespace vantrel::test {

ScopedAllocationFailure::ScopedAllocationFailure(std::size_t bytes, int spared) {
    gFailed.store(0);
    gSpared.store(spared);
    gFailFrom.store(bytes);
}

ScopedAllocationFailure::~ScopedAllocationFailure() {
    gFailFrom.store(kNever);
}

int ScopedAllocationFailure::failed() const {
    return gFailed.load();
}

}  // namespace vantrel::test

// Every form that a library may pair with another is replaced, so that each block goes back
// through the function family it came from (a sanitizer checks that).
void* operator new(std::size_t n) {
    return allocate(n);
}
void* operator new[](std::size_t n) {
    return allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return allocateOrNull(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return allocateOrNull(n);
}
// The replaced operator new hands out malloc memory, so free is the match; the compiler cannot
// see that across the replacement.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop
