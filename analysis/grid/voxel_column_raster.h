#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "analysis/grid/volume_grid_records.h"

namespace vantrel {

// Where one column of the voxel grid passes a surface: the position along the
// column's axis, measured from the grid's minimum face, and -1 when the column
// enters the solid there (the face's normal points against the axis), else 1.
struct ColumnCrossing {
    float t = 0.0f;
    std::int8_t flag = 1;
};

using ColumnCrossings = std::span<const ColumnCrossing>;

// The crossings of every column in one array: column c holds
// crossings[offsets[c], offsets[c + 1]).
struct ColumnCrossingTable {
    std::vector<std::size_t> offsets;
    std::vector<ColumnCrossing> crossings;

    std::size_t size() const { return offsets.empty() ? 0 : offsets.size() - 1; }
    ColumnCrossings operator[](std::size_t c) const {
        return {crossings.data() + offsets[c], offsets[c + 1] - offsets[c]};
    }
};

// Sample offset of a column or cell centre inside its cell, in cell sizes.
inline constexpr double kVoxelSampleOffset = 0.5001;

// The crossings of every column along `axis`, each list sorted by t. The
// columns run over t-axis (axis + 1) % 3 and u-axis (axis + 2) % 3; column
// (t, u) is `columns[u * countT + t]` and samples the line through the cell
// centres at that t and u.
void rasterizeColumns(const FlatIndexedMesh& mesh, const Bounds3& bounds, int axis,
                      const std::array<double, 3>& cellSize, std::int32_t countT,
                      std::int32_t countU, ColumnCrossingTable& columns);

// Crossings of one band in the volume grid: 32 MiB of them.
inline constexpr std::size_t kColumnBandCrossings = std::size_t{1} << 22;

// Takes the crossings of one band of whole rows; band[c] is column first + c.
using ColumnBandConsumer = std::function<void(std::size_t first, const ColumnCrossingTable& band)>;

// The same crossings handed over band by band in column order, so that only one
// band's are held at a time. A band holds as many whole rows u as fit
// `bandCrossings` crossings, and at least one row.
void rasterizeColumnBands(const FlatIndexedMesh& mesh, const Bounds3& bounds, int axis,
                          const std::array<double, 3>& cellSize, std::int32_t countT,
                          std::int32_t countU, std::size_t bandCrossings,
                          const ColumnBandConsumer& consume);

}  // namespace vantrel
