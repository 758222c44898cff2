#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace vantrel {

// Whether a double orders like its bit pattern read as an unsigned integer: finite or +inf, not
// NaN, and not below zero (-0 excluded, since it equals +0 but has other bits).
inline bool ordersLikeItsBits(double v) {
    return std::bit_cast<std::uint64_t>(v) <= 0x7FF0000000000000ull;
}

// Stable least-significant-digit radix sort of `items` by `keyOf(item)`, a 64-bit key, one pass
// per 11-bit digit that is not the same in every item; `scratch` may be reused between calls.
// At most 2^32 - 1 items.
template <typename Item, typename KeyOf>
void radixSortBy(std::vector<Item>& items, std::vector<Item>& scratch, KeyOf keyOf) {
    constexpr int kBits = 11;
    constexpr int kPasses = 6;  // 66 bits cover the key
    constexpr std::size_t kBuckets = std::size_t{1} << kBits;
    std::vector<std::uint32_t> counts(kPasses * kBuckets, 0);
    for (const Item& item : items) {
        for (int pass = 0; pass < kPasses; ++pass) {
            ++counts[pass * kBuckets + ((keyOf(item) >> (pass * kBits)) & (kBuckets - 1))];
        }
    }
    scratch.resize(items.size());
    for (int pass = 0; pass < kPasses; ++pass) {
        std::uint32_t* count = counts.data() + pass * kBuckets;
        // A digit that all keys share leaves the order as it is.
        if (std::count(count, count + kBuckets, static_cast<std::uint32_t>(items.size())) == 1) {
            continue;
        }
        std::uint32_t sum = 0;
        for (std::size_t b = 0; b < kBuckets; ++b) {
            const std::uint32_t c = count[b];
            count[b] = sum;
            sum += c;
        }
        for (const Item& item : items) {
            scratch[count[(keyOf(item) >> (pass * kBits)) & (kBuckets - 1)]++] = item;
        }
        items.swap(scratch);
    }
}

// Sorts the items ascending by (first(item), second(item)), compared lexicographically, when
// every key orders like its bits; returns false and leaves the items untouched otherwise (and
// below a size where a comparison sort is as fast), so that the caller sorts them itself.
// Lexicographic order on such keys is total, so it leaves one sequence of keys whatever the
// algorithm: items whose two keys are all they hold come out exactly as any comparison sort
// with that order leaves them. Items with more than the keys must not tie on both keys.
//
// A radix sort on the first key's bits, then a sort by the second key within each run of equal
// first keys.
template <typename T, typename First, typename Second>
bool radixSortByDoublePair(std::vector<T>& items, First first, Second second) {
    constexpr std::size_t kMinItems = 256;
    const std::size_t n = items.size();
    if (n < kMinItems || n > std::numeric_limits<std::uint32_t>::max() - 1) {
        return false;
    }
    for (const T& item : items) {
        if (!ordersLikeItsBits(first(item)) || !ordersLikeItsBits(second(item))) {
            return false;
        }
    }
    const auto bitsOf = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    std::vector<T> scratch;
    radixSortBy(items, scratch, [&](const T& item) { return bitsOf(first(item)); });

    const auto bySecond = [&](const T& a, const T& b) {
        return bitsOf(second(a)) < bitsOf(second(b));
    };
    std::size_t start = 0;
    while (start < n) {
        const std::uint64_t key = bitsOf(first(items[start]));
        std::size_t end = start + 1;
        while (end < n && bitsOf(first(items[end])) == key) {
            ++end;
        }
        if (end - start > 1) {
            std::sort(items.begin() + static_cast<std::ptrdiff_t>(start),
                      items.begin() + static_cast<std::ptrdiff_t>(end), bySecond);
        }
        start = end;
    }
    return true;
}

}  // namespace vantrel
