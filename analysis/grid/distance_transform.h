#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantrel {

// Squared distance transform of one line: out[q] = min over p of
// weight (q - p)^2 + values[p], by the lower envelope of parabolas. `out` and
// the two work sequences are resized as needed; `values` and `out` must differ.
void distanceTransform1d(const double* values, std::size_t count, double weight, double* out,
                         std::vector<std::size_t>& vertexWork, std::vector<double>& boundaryWork);

// In place over a grid (flat index i + nx (j + ny k)): each cell's value
// becomes min over cells of (squared distance between their centres + value),
// by one pass along x, then y, then z, with the weights cellSize[axis]^2.
void distanceTransform3d(std::vector<double>& grid, const std::array<std::int64_t, 3>& dim,
                         const std::array<double, 3>& cellSize);

}  // namespace vantrel
