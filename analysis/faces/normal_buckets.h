#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "common/round_half_away.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

// Smallest bucket quantum of the normal buckets. A smaller one (a cluster
// angle of 0 gives 0) would turn unit components into counts beyond the key's
// fields, or into infinities that no integer holds.
inline constexpr double kMinNormalQuantum = 1e-6;

// The quantum for a bucket angle q = sin(angle): its magnitude floored at
// kMinNormalQuantum.
inline double flooredNormalQuantum(double q) {
    return std::fabs(q) >= kMinNormalQuantum ? q : kMinNormalQuantum;
}

// Key of a unit normal's bucket: its three components divided by the quantum
// and rounded half away from zero, packed x, y, z from the high bits down. The
// fields are biased by 2^20 and 21 bits wide, so every count a unit normal
// gives at a quantum of at least kMinNormalQuantum (|count| <= 10^6 + 1) has a
// field of its own: distinct counts never share a key, and keys order as the
// count triples do.
inline std::uint64_t quantisedNormalKey(const Vec3& n, double quantum) {
    constexpr std::int64_t kBias = std::int64_t{1} << 20;
    const auto field = [&](double c) {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(roundHalfAway(c / quantum)) +
                                          kBias);
    };
    return (field(n.x) << 42) | (field(n.y) << 21) | field(n.z);
}

// Open-addressed map from a bucket key to the bucket's position in the order
// of first use.
class NormalBucketIndex {
public:
    explicit NormalBucketIndex(std::size_t expected = 1024) {
        std::size_t capacity = 16;
        while (capacity < expected * 2) {
            capacity *= 2;
        }
        slots_.assign(capacity, Slot{});
    }

    // The bucket of `key`, a new one (numbered size() before the call) when unseen.
    std::uint32_t find(std::uint64_t key) {
        if ((keys_.size() + 1) * 2 > slots_.size()) {
            grow();
        }
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = mix(key) & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.bucket == kEmpty) {
                s.key = key;
                s.bucket = static_cast<std::uint32_t>(keys_.size());
                keys_.push_back(key);
                return s.bucket;
            }
            if (s.key == key) {
                return s.bucket;
            }
        }
    }

    std::size_t size() const { return keys_.size(); }
    // Keys by bucket number.
    const std::vector<std::uint64_t>& keys() const { return keys_; }

private:
    static constexpr std::uint32_t kEmpty = 0xffffffffu;
    struct Slot {
        std::uint64_t key = 0;
        std::uint32_t bucket = kEmpty;
    };

    static std::size_t mix(std::uint64_t k) {
        const std::uint64_t x = (k ^ (k >> 33)) * 0xff51afd7ed558ccdULL;
        return static_cast<std::size_t>(x ^ (x >> 33));
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.bucket == kEmpty) {
                continue;
            }
            std::size_t i = mix(s.key) & mask;
            while (slots_[i].bucket != kEmpty) {
                i = (i + 1) & mask;
            }
            slots_[i] = s;
        }
    }

    std::vector<Slot> slots_;
    std::vector<std::uint64_t> keys_;
};

}  // namespace vantrel
