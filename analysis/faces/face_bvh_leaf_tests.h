#pragma once

#include <cstdint>
#include <limits>

#include "analysis/faces/face_bvh.h"

namespace vantrel {

// Bounds of the face test's barycentric tolerance widened by a relative
// 1e-12, far beyond the rounding of one product or quotient: a numerator past
// them times |det| puts the quotient past the exact bounds.
inline constexpr double kBaryLow = -1e-9 * (1.0 + 1e-12);
inline constexpr double kBaryHigh = 1.000000001 * (1.0 + 1e-12);

// Distances a query still accepts, as bounds the leaf test may reject beyond.
struct HitWindow {
    double lo = -std::numeric_limits<double>::infinity();
    double hi = std::numeric_limits<double>::infinity();
};

// The miss tests of the face test ahead of its divisions over the faces
// [first, end) of faceOrder, read from their pairs: bit j is set for face
// base + j, base = first rounded down to a pair, when the face may be hit. A
// face whose bit is clear is one the face test misses; the windowed test also
// clears the faces whose t lies outside the window.
using LeafMask = std::uint32_t (*)(const FaceBvhTrianglePair*, std::uint32_t, std::uint32_t,
                                   const Vec3&, const Vec3&);
using WindowedLeafMask = std::uint32_t (*)(const FaceBvhTrianglePair*, std::uint32_t, std::uint32_t,
                                           const Vec3&, const Vec3&, const HitWindow&);

// The AVX2 forms where the processor has them, picked once at start-up.
extern const LeafMask kLeafMask;
extern const WindowedLeafMask kWindowedLeafMask;

}  // namespace vantrel
