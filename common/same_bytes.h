#pragma once

#include <cstring>
#include <type_traits>
#include <vector>

namespace vantrel {

// Whether two vectors hold the same elements byte for byte, in the same order. Bitwise, so that
// 0 and -0, or two NaNs of other payloads, count as different: the test for "this very data",
// which a comparison by value would blur.
template <typename T>
bool sameBytes(const std::vector<T>& a, const std::vector<T>& b) {
    static_assert(std::is_trivially_copyable_v<T>, "compared as raw bytes");
    return &a == &b || (a.size() == b.size() &&
                        (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0));
}

}  // namespace vantrel
