#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vantrel {

// A cell set as bits (bit n % 64 of word n / 64 for cell n) with the bounds
// of its set cells (-1 when none) and their count.
struct CellMask {
    std::vector<std::uint64_t> words;
    std::array<std::int32_t, 3> min{-1, -1, -1};
    std::array<std::int32_t, 3> max{-1, -1, -1};
    std::uint32_t count = 0;
};

// Clears, in place, every 6-connected component of non-zero candidates none
// of whose cells has a squared distance above `limit` in the padded distance
// grid (read at the cell's coordinates + pad). Returns the cells cleared.
std::uint64_t filterUndercutComponents(std::vector<std::uint8_t>& candidates,
                                       const std::array<std::int32_t, 3>& gridDim,
                                       const std::vector<double>& paddedDistance,
                                       const std::array<std::int32_t, 3>& paddedDim,
                                       std::int32_t pad, double limit);

// Sets `bit` in clearance[n] for every cell n whose cube of cells within
// `radius` on every axis holds no solid cell of the grid (cells beyond the
// grid count as empty). `clearance` has one byte per cell.
void markSolidClearance(const std::vector<std::uint8_t>& solid,
                        const std::array<std::int32_t, 3>& gridDim, std::int32_t radius,
                        std::uint8_t bit, std::vector<std::uint8_t>& clearance);

CellMask packCellMask(const std::vector<std::uint8_t>& cells,
                      const std::array<std::int32_t, 3>& gridDim);

}  // namespace vantrel
