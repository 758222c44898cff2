// The programs' allocation functions: malloc and free, as the library's own, except that a
// block of several megabytes asks the kernel to back it with transparent huge pages. The
// per-face and per-vertex arrays of a large part are read in scattered order (hierarchy walks,
// vertex lookups through faces), so on small pages most such reads miss the TLB, and each fresh
// small page costs a fault; a huge page needs neither. Only the pages behind the blocks change,
// never their contents, so the run computes exactly what it would without this.
//
// Linked into the programs only, never into a library, and left out of sanitizer builds, whose
// runtime must see every operator new and delete itself.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(thread_sanitizer)
#define VANTREL_LARGE_BLOCK_PAGES 0
#endif
#endif
#if !defined(VANTREL_LARGE_BLOCK_PAGES) && \
    (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
#define VANTREL_LARGE_BLOCK_PAGES 0
#endif
#if !defined(VANTREL_LARGE_BLOCK_PAGES)
#define VANTREL_LARGE_BLOCK_PAGES 1
#endif

#if VANTREL_LARGE_BLOCK_PAGES

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

// A block shorter than two huge pages may hold no whole aligned one.
void adviseHugePages(void* block, std::size_t size) {
    if (size < 2 * kHugePage) {
        return;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (start + size) & ~(kHugePage - 1);
    if (first < end) {
        // Only advice: a kernel without huge pages refuses it and the block stays as it is.
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }
}

void* allocate(std::size_t size) {
    for (;;) {
        if (void* block = std::malloc(size == 0 ? 1 : size)) {
            adviseHugePages(block, size);
            return block;
        }
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}

void* operator new[](std::size_t size) {
    return allocate(size);
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete[](void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

#endif
