#pragma once

#include <array>
#include <cstdint>

namespace vantrel {

// Upper edges of the diameter bins, the bin edges 0.2, 1, 2 and 4 mm widened by 2 %. Fillet
// diameters and slot widths are binned alike.
inline constexpr std::array<double, 4> kDiameterBinEdges{0.204, 1.02, 2.04, 4.08};

// Bins 0 to kDiameterBinCount - 1 are counted; a value past the last edge falls in bin
// kDiameterBinCount, which no total keeps.
inline constexpr std::uint32_t kDiameterBinCount = kDiameterBinEdges.size();

// The bin of a diameter or width: the first edge it does not exceed, kDiameterBinCount when it
// exceeds them all or is NaN.
inline std::uint32_t diameterBin(double d) {
    std::uint32_t bin = 0;
    while (bin < kDiameterBinCount && !(d <= kDiameterBinEdges[bin])) {
        ++bin;
    }
    return bin;
}

}  // namespace vantrel
