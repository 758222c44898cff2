#pragma once

#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "meshcore/mesh_types.h"

namespace vantrel {

inline Face sortedFace(Face f) {
    if (f[1] < f[0]) {
        std::swap(f[0], f[1]);
    }
    if (f[2] < f[1]) {
        std::swap(f[1], f[2]);
    }
    if (f[1] < f[0]) {
        std::swap(f[0], f[1]);
    }
    return f;
}

// Faces by their indices sorted ascending (orientation and rotation do not
// matter): finds the first face added with the same vertex set. Open
// addressing over face positions, sized up front for `capacity` faces at a
// load of at most one half; replaces a sort of all faces where only equal
// sets are wanted. A slot keeps the face position in its low bits and, in the
// bits the positions leave free, a few bits of the key's hash, so a probe that
// meets another key rarely has to read that face.
class SortedFaceIndex {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    SortedFaceIndex(const std::vector<Face>& faces, std::size_t capacity)
        : faces_(faces),
          slots_(std::bit_ceil(2 * capacity + 2), kNone),
          mask_(slots_.size() - 1),
          faceBits_(static_cast<unsigned>(std::bit_width(faces.size()))),
          faceMask_(faceBits_ >= 32 ? kNone : (std::uint32_t{1} << faceBits_) - 1) {}

    // Adds `face` and answers kNone, or answers the earlier face with the same
    // vertex set and adds nothing.
    std::uint32_t insert(std::uint32_t face) {
        const Face key = sortedFace(faces_[face]);
        std::uint64_t h = key[0] * 0x9E3779B97F4A7C15ull;
        h = (h ^ (h >> 29) ^ key[1]) * 0xBF58476D1CE4E5B9ull;
        h = (h ^ (h >> 32) ^ key[2]) * 0x94D049BB133111EBull;
        // A position never fills its bits with ones (it is below the face count), so a
        // tagged slot is never kNone.
        const std::uint32_t tag =
            faceBits_ >= 32 ? 0 : static_cast<std::uint32_t>(h >> 40) << faceBits_;
        for (std::size_t i = (h ^ (h >> 31)) & mask_;; i = (i + 1) & mask_) {
            const std::uint32_t slot = slots_[i];
            if (slot == kNone) {
                slots_[i] = tag | face;
                return kNone;
            }
            if ((slot & ~faceMask_) == tag && sortedFace(faces_[slot & faceMask_]) == key) {
                return slot & faceMask_;
            }
        }
    }

private:
    const std::vector<Face>& faces_;
    std::vector<std::uint32_t> slots_;
    std::size_t mask_;
    unsigned faceBits_;
    std::uint32_t faceMask_;
};

}  // namespace vantrel
