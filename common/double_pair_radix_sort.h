#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantrel {

// Whether a double orders like its bit pattern read as an unsigned integer: finite or +inf, not
// NaN, and not below zero (-0 excluded, since it equals +0 but has other bits).
inline bool ordersLikeItsBits(double v) {
    return std::bit_cast<std::uint64_t>(v) <= 0x7FF0000000000000ull;
}

// Sorts the items ascending by (first(item), second(item)), compared lexicographically, when
// every key orders like its bits; returns false and leaves the items untouched otherwise (and
// below a size where a comparison sort is as fast), so that the caller sorts them itself.
// Lexicographic order on such keys is total, so it leaves one sequence of keys whatever the
// algorithm: items whose two keys are all they hold come out exactly as any comparison sort
// with that order leaves them. Items with more than the keys must not tie on both keys.
//
// A stable least-significant-digit radix sort on the first key's bits, one pass per 11-bit
// digit that is not the same in every item, then a sort by the second key within each run of
// equal first keys.
template <typename T, typename First, typename Second>
bool radixSortByDoublePair(std::vector<T>& items, First first, Second second) {
    constexpr std::size_t kMinItems = 256;
    constexpr unsigned kDigitBits = 11;
    constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
    constexpr unsigned kDigits = (64 + kDigitBits - 1) / kDigitBits;
    const std::size_t n = items.size();
    if (n < kMinItems) {
        return false;
    }
    const auto bitsOf = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    const auto digitOf = [](std::uint64_t key, unsigned d) {
        return static_cast<std::size_t>((key >> (d * kDigitBits)) & (kBuckets - 1));
    };

    std::vector<std::array<std::size_t, kBuckets>> counts(kDigits);
    for (std::array<std::size_t, kBuckets>& c : counts) {
        c.fill(0);
    }
    for (const T& item : items) {
        if (!ordersLikeItsBits(first(item)) || !ordersLikeItsBits(second(item))) {
            return false;
        }
        const std::uint64_t key = bitsOf(first(item));
        for (unsigned d = 0; d < kDigits; ++d) {
            ++counts[d][digitOf(key, d)];
        }
    }

    std::vector<T> scratch(n);
    std::vector<T>* from = &items;
    std::vector<T>* to = &scratch;
    for (unsigned d = 0; d < kDigits; ++d) {
        std::array<std::size_t, kBuckets>& c = counts[d];
        if (std::find(c.begin(), c.end(), n) != c.end()) {
            continue;  // one digit value in every item: the pass would change nothing
        }
        std::size_t offset = 0;
        for (std::size_t& count : c) {
            const std::size_t here = count;
            count = offset;
            offset += here;
        }
        for (const T& item : *from) {
            (*to)[c[digitOf(bitsOf(first(item)), d)]++] = item;
        }
        std::swap(from, to);
    }
    if (from != &items) {
        items.swap(scratch);
    }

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
