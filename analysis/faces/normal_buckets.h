#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "common/flat_key_index.h"
#include "common/key_hash.h"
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

// Map from a bucket key to the bucket's number in the order of first use.
using NormalBucketIndex = FlatKeyIndex<std::uint64_t, FinalisedKeyHash>;

}  // namespace vantrel
