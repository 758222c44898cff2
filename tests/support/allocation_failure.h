// Failure injection at operator new: a test makes memory run out at a chosen allocation.
#pragma once

#include <cstddef>

namespace vantrel::test {

// While it lives, every allocation through operator new of at least `bytes`
// bytes fails (std::bad_alloc, or null for the nothrow forms), except the
// first `spared` of them. Linking this file replaces the test program's
// operator new and delete with malloc and free.
class ScopedAllocationFailure {
public:
    ScopedAllocationFailure(std::size_t bytes, int spared);
    ~ScopedAllocationFailure();
    ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
    ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;

    // Allocations that were made to fail so far.
    int failed() const;
};

}  // namespace vantrel::test
