#pragma once

#include <cstddef>
#include <cstdint>

namespace vantrel {

// Multiplier of the 64-bit key finaliser.
inline constexpr std::uint64_t kKeyHashMultiplier = 0xff51afd7ed558ccdull;
// Shift that folds the high half of a key into its low half.
inline constexpr unsigned kKeyHashShift = 33;

// Spreads every bit of a 64-bit key over the low bits of the result, so that
// keys differing only in their high half (edge keys, packed cell counts) do
// not collide in a power-of-two table: x = (k ^ (k >> 33)) * multiplier, then
// x ^ (x >> 33).
inline constexpr std::uint64_t finaliseKeyHash(std::uint64_t k) {
    const std::uint64_t x = (k ^ (k >> kKeyHashShift)) * kKeyHashMultiplier;
    return x ^ (x >> kKeyHashShift);
}

// For hash containers keyed by a 64-bit key.
struct FinalisedKeyHash {
    std::size_t operator()(std::uint64_t k) const {
        return static_cast<std::size_t>(finaliseKeyHash(k));
    }
};

// The key itself, for keys whose bits are already spread, or for a table that
// spreads them on its own (FlatKeyIndex does).
struct IdentityKeyHash {
    std::uint64_t operator()(std::uint64_t k) const { return k; }
};

}  // namespace vantrel
