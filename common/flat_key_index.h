#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vantrel {

// Open-addressing index of distinct keys, numbered in the order they are first
// inserted: slot -> position in `keys_`. The numbering does not depend on the
// hash, which decides only how fast a key is found. The
// key's own hash picks the home slot through its high bits after a
// multiplicative fold, then linear probing. The table doubles whenever half of
// it is used, so it stays as small as the number of distinct keys allows. A
// position is below half the slot count, so it leaves the top bits of its slot
// free: they hold bits of the key's hash, and a probe that meets another key
// seldom reads that key.
template <class Key, class Hash>
class FlatKeyIndex {
public:
    explicit FlatKeyIndex(std::size_t expected) {
        keys_.reserve(expected);
        resize(std::bit_ceil(2 * expected + 16));
    }

    // Index of `key` among the distinct keys, kNotFound when it was never inserted.
    std::uint32_t find(const Key& key) const {
        const auto h = static_cast<std::uint64_t>(Hash{}(key));
        const std::uint32_t tag = tagOf(h);
        for (std::size_t slot = home(h);; slot = (slot + 1) & mask_) {
            const std::uint32_t stored = slots_[slot];
            if (stored == kEmpty) {
                return kNotFound;
            }
            if ((stored & ~indexMask_) == tag && keys_[stored & indexMask_] == key) {
                return stored & indexMask_;
            }
        }
    }

    // Forgets every key; the table keeps its size.
    void clear() {
        keys_.clear();
        std::fill(slots_.begin(), slots_.end(), kEmpty);
    }

    std::size_t size() const { return keys_.size(); }
    // The distinct keys by index.
    const std::vector<Key>& keys() const { return keys_; }

    // Index of `key` among the distinct keys, and whether it was new.
    std::pair<std::uint32_t, bool> insert(const Key& key) {
        const auto h = static_cast<std::uint64_t>(Hash{}(key));
        const std::uint32_t tag = tagOf(h);
        std::size_t slot = home(h);
        while (slots_[slot] != kEmpty) {
            const std::uint32_t stored = slots_[slot];
            if ((stored & ~indexMask_) == tag && keys_[stored & indexMask_] == key) {
                return {stored & indexMask_, false};
            }
            slot = (slot + 1) & mask_;
        }
        const auto index = static_cast<std::uint32_t>(keys_.size());
        slots_[slot] = tag | index;
        keys_.push_back(key);
        if (2 * keys_.size() > slots_.size()) {
            resize(2 * slots_.size());
        }
        return {index, true};
    }

    static constexpr std::uint32_t kNotFound = 0xFFFFFFFFu;

private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    // 2^64 divided by the golden ratio: its product's high bits spread
    // neighbouring keys over the table.
    static constexpr std::uint64_t kFibonacciMultiplier = 0x9E3779B97F4A7C15ull;

    std::size_t home(std::uint64_t h) const {
        return static_cast<std::size_t>((h * kFibonacciMultiplier) >> shift_);
    }

    // Bits of the hash that the home slot does not already fix.
    std::uint32_t tagOf(std::uint64_t h) const {
        return indexBits_ >= 32 ? 0 : static_cast<std::uint32_t>(h >> 32) << indexBits_;
    }

    void resize(std::size_t capacity) {
        const auto bits = static_cast<unsigned>(std::countr_zero(capacity));
        shift_ = 64 - bits;
        mask_ = capacity - 1;
        // Positions stay below capacity / 2, so bits - 1 bits hold them and the index field
        // of a slot is never all ones.
        indexBits_ = bits;
        indexMask_ = bits >= 32 ? kEmpty : (std::uint32_t{1} << bits) - 1;
        slots_.assign(capacity, kEmpty);
        for (std::uint32_t i = 0; i < keys_.size(); ++i) {
            const auto h = static_cast<std::uint64_t>(Hash{}(keys_[i]));
            std::size_t slot = home(h);
            while (slots_[slot] != kEmpty) {
                slot = (slot + 1) & mask_;
            }
            slots_[slot] = tagOf(h) | i;
        }
    }

    unsigned shift_ = 0;
    std::size_t mask_ = 0;
    unsigned indexBits_ = 0;
    std::uint32_t indexMask_ = 0;
    std::vector<std::uint32_t> slots_;
    std::vector<Key> keys_;
};

}  // namespace vantrel
