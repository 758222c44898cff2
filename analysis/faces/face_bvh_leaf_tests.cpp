// The leaf tests of the face hierarchy's ray walks: the face test's miss
// tests ahead of its divisions, for many faces of a leaf at once.
#include "analysis/faces/face_bvh_leaf_tests.h"

#include <cstdint>

#include <immintrin.h>

namespace vantrel {
namespace {

using Double2 = double __attribute__((vector_size(16)));
using Mask2 = std::int64_t __attribute__((vector_size(16)));

// The miss tests of intersectFace ahead of its divisions, for the two faces
// of a pair at once: lane by lane the same operations in the same order. Bit
// k is set when face k may be hit; a face whose bit is clear is one
// intersectFace misses. With kWindow a face whose t lies outside [lo, hi] (a
// HitWindow's bounds) is one too.
template <bool kWindow = false>
[[gnu::always_inline]] inline unsigned mayHitPair(const FaceBvhTrianglePair& pair,
                                                  const Vec3& origin, const Vec3& d,
                                                  double lo = 0.0, double hi = 0.0) {
    const auto load = [](const double(&lanes)[2]) {
        Double2 v;
        __builtin_memcpy(&v, lanes, sizeof(v));
        return v;
    };
    const Double2 ax = load(pair.a[0]), ay = load(pair.a[1]), az = load(pair.a[2]);
    const Double2 e1x = load(pair.e1[0]), e1y = load(pair.e1[1]), e1z = load(pair.e1[2]);
    const Double2 e2x = load(pair.e2[0]), e2y = load(pair.e2[1]), e2z = load(pair.e2[2]);
    const Double2 dx = {d.x, d.x}, dy = {d.y, d.y}, dz = {d.z, d.z};
    // p = d x e2, det = e1 . p
    const Double2 px = dy * e2z - dz * e2y;
    const Double2 py = dz * e2x - dx * e2z;
    const Double2 pz = dx * e2y - dy * e2x;
    const Double2 det = e1x * px + e1y * py + e1z * pz;
    const Double2 zero = {0.0, 0.0};
    const Mask2 negative = det < zero;
    const Double2 absDet = negative ? -det : det;
    const Double2 tiny = {1e-12, 1e-12};
    // s = origin - a, uNum = s . p
    const Double2 sx = Double2{origin.x, origin.x} - ax;
    const Double2 sy = Double2{origin.y, origin.y} - ay;
    const Double2 sz = Double2{origin.z, origin.z} - az;
    const Double2 uNum = sx * px + sy * py + sz * pz;
    const Double2 uSigned = negative ? -uNum : uNum;
    const Double2 low = Double2{kBaryLow, kBaryLow} * absDet;
    const Double2 high = Double2{kBaryHigh, kBaryHigh} * absDet;
    Mask2 miss = (absDet < tiny) | (uSigned < low) | (uSigned > high);
    if ((miss[0] & miss[1]) != 0) {
        return 0;
    }
    // q = s x e1, vNum = d . q
    const Double2 qx = sy * e1z - sz * e1y;
    const Double2 qy = sz * e1x - sx * e1z;
    const Double2 qz = sx * e1y - sy * e1x;
    const Double2 vNum = dx * qx + dy * qy + dz * qz;
    const Double2 vSigned = negative ? -vNum : vNum;
    miss |= (vSigned < low) | (uSigned + vSigned > high);
    if constexpr (kWindow) {
        // t = e2 . q / det
        const Double2 tNum = e2x * qx + e2y * qy + e2z * qz;
        const Double2 tSigned = negative ? -tNum : tNum;
        miss |= (tSigned < Double2{lo, lo} * absDet) | (tSigned > Double2{hi, hi} * absDet);
    } else {
        (void)lo;
        (void)hi;
    }
    return (miss[0] == 0 ? 1u : 0u) | (miss[1] == 0 ? 2u : 0u);
}

// Bit j set for face base + j of [first, end), base = first rounded down to
// a pair, when mayHitPair lets it through.
template <bool kWindow>
[[gnu::always_inline]] inline std::uint32_t leafPairsMask(const FaceBvhTrianglePair* pairs,
                                                          std::uint32_t first, std::uint32_t end,
                                                          const Vec3& origin, const Vec3& d,
                                                          double lo, double hi) {
    const std::uint32_t base = first & ~1u;
    std::uint32_t mask = 0;
    for (std::uint32_t i = base; i < end; i += 2) {
        mask |= mayHitPair<kWindow>(pairs[i / 2], origin, d, lo, hi) << (i - base);
    }
    return mask;
}

// mayHitLeafPairs four faces at a time on processors with 256-bit vectors:
// lane by lane the same operations in the same order (no fused multiply-add).
template <bool kWindow>
[[gnu::always_inline]] inline __attribute__((target("avx2"))) std::uint32_t leafQuadsMask(
    const FaceBvhTrianglePair* pairs, std::uint32_t first, std::uint32_t end, const Vec3& origin,
    const Vec3& d, double lo, double hi) {
    using Double4 = double __attribute__((vector_size(32)));
    using Mask4 = std::int64_t __attribute__((vector_size(32)));
    const std::uint32_t base = first & ~1u;
    std::uint32_t mask = 0;
    const Double4 dx = {d.x, d.x, d.x, d.x}, dy = {d.y, d.y, d.y, d.y}, dz = {d.z, d.z, d.z, d.z};
    const Double4 ox = {origin.x, origin.x, origin.x, origin.x};
    const Double4 oy = {origin.y, origin.y, origin.y, origin.y};
    const Double4 oz = {origin.z, origin.z, origin.z, origin.z};
    const Double4 zero = {0.0, 0.0, 0.0, 0.0};
    const Double4 tiny = {1e-12, 1e-12, 1e-12, 1e-12};
    const Double4 lowBound = {kBaryLow, kBaryLow, kBaryLow, kBaryLow};
    const Double4 highBound = {kBaryHigh, kBaryHigh, kBaryHigh, kBaryHigh};
    std::uint32_t i = base;
    for (; i + 2 < end; i += 4) {
        const FaceBvhTrianglePair& p0 = pairs[i / 2];
        const FaceBvhTrianglePair& p1 = pairs[i / 2 + 1];
        const Double4 ax = {p0.a[0][0], p0.a[0][1], p1.a[0][0], p1.a[0][1]};
        const Double4 ay = {p0.a[1][0], p0.a[1][1], p1.a[1][0], p1.a[1][1]};
        const Double4 az = {p0.a[2][0], p0.a[2][1], p1.a[2][0], p1.a[2][1]};
        const Double4 e1x = {p0.e1[0][0], p0.e1[0][1], p1.e1[0][0], p1.e1[0][1]};
        const Double4 e1y = {p0.e1[1][0], p0.e1[1][1], p1.e1[1][0], p1.e1[1][1]};
        const Double4 e1z = {p0.e1[2][0], p0.e1[2][1], p1.e1[2][0], p1.e1[2][1]};
        const Double4 e2x = {p0.e2[0][0], p0.e2[0][1], p1.e2[0][0], p1.e2[0][1]};
        const Double4 e2y = {p0.e2[1][0], p0.e2[1][1], p1.e2[1][0], p1.e2[1][1]};
        const Double4 e2z = {p0.e2[2][0], p0.e2[2][1], p1.e2[2][0], p1.e2[2][1]};
        const Double4 px = dy * e2z - dz * e2y;
        const Double4 py = dz * e2x - dx * e2z;
        const Double4 pz = dx * e2y - dy * e2x;
        const Double4 det = e1x * px + e1y * py + e1z * pz;
        const Mask4 negative = det < zero;
        const Double4 absDet = negative ? -det : det;
        const Double4 sx = ox - ax;
        const Double4 sy = oy - ay;
        const Double4 sz = oz - az;
        const Double4 uNum = sx * px + sy * py + sz * pz;
        const Double4 uSigned = negative ? -uNum : uNum;
        const Double4 low = lowBound * absDet;
        const Double4 high = highBound * absDet;
        Mask4 miss = (absDet < tiny) | (uSigned < low) | (uSigned > high);
        // A lane's mask is all ones or all zeros, so its sign bit tells.
        if (_mm256_movemask_pd(reinterpret_cast<__m256d>(miss)) == 0xf) {
            continue;
        }
        const Double4 qx = sy * e1z - sz * e1y;
        const Double4 qy = sz * e1x - sx * e1z;
        const Double4 qz = sx * e1y - sy * e1x;
        const Double4 vNum = dx * qx + dy * qy + dz * qz;
        const Double4 vSigned = negative ? -vNum : vNum;
        miss |= (vSigned < low) | (uSigned + vSigned > high);
        if constexpr (kWindow) {
            const Double4 tNum = e2x * qx + e2y * qy + e2z * qz;
            const Double4 tSigned = negative ? -tNum : tNum;
            miss |= (tSigned < Double4{lo, lo, lo, lo} * absDet) |
                    (tSigned > Double4{hi, hi, hi, hi} * absDet);
        }
        const auto hits =
            static_cast<std::uint32_t>(~_mm256_movemask_pd(reinterpret_cast<__m256d>(miss)) & 0xf);
        mask |= hits << (i - base);
    }
    if (i < end) {
        mask |= mayHitPair<kWindow>(pairs[i / 2], origin, d, lo, hi) << (i - base);
    }
    return mask;
}

std::uint32_t mayHitLeafPairs(const FaceBvhTrianglePair* pairs, std::uint32_t first,
                              std::uint32_t end, const Vec3& origin, const Vec3& d) {
    return leafPairsMask<false>(pairs, first, end, origin, d, 0.0, 0.0);
}

__attribute__((target("avx2"))) std::uint32_t mayHitLeafQuads(const FaceBvhTrianglePair* pairs,
                                                              std::uint32_t first,
                                                              std::uint32_t end, const Vec3& origin,
                                                              const Vec3& d) {
    return leafQuadsMask<false>(pairs, first, end, origin, d, 0.0, 0.0);
}

// The leaf tests that also let through only faces within a window.
std::uint32_t mayHitLeafPairsWithin(const FaceBvhTrianglePair* pairs, std::uint32_t first,
                                    std::uint32_t end, const Vec3& origin, const Vec3& d,
                                    const HitWindow& window) {
    return leafPairsMask<true>(pairs, first, end, origin, d, window.lo, window.hi);
}

__attribute__((target("avx2"))) std::uint32_t mayHitLeafQuadsWithin(
    const FaceBvhTrianglePair* pairs, std::uint32_t first, std::uint32_t end, const Vec3& origin,
    const Vec3& d, const HitWindow& window) {
    return leafQuadsMask<true>(pairs, first, end, origin, d, window.lo, window.hi);
}

// The AVX2 leaf test where the processor has it, picked once at start-up.
template <typename LeafTest>
LeafTest pickLeafTest(LeafTest avx2, LeafTest plain) {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? avx2 : plain;
}

}  // namespace

const LeafMask kLeafMask = pickLeafTest<LeafMask>(mayHitLeafQuads, mayHitLeafPairs);
const WindowedLeafMask kWindowedLeafMask =
    pickLeafTest<WindowedLeafMask>(mayHitLeafQuadsWithin, mayHitLeafPairsWithin);

}  // namespace vantrel
