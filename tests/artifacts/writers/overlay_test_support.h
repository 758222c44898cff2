// Reading back what the overlay writers (undercut, undercut surface,
// tool-unreachable) staged.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "analysis/stages/stage_volumes.h"
#include "tests/support/artifact_reading.h"
#include "tests/support/temp_dir.h"

namespace vantrel::test {

using Cell = std::array<std::int32_t, 3>;

inline double cellVolume(const std::array<double, 3>& c, std::uint32_t count) {
    return c[2] * (c[1] * (c[0] * count)) / 1000.0;
}

// A consistent undercut record: the given cells occupied on a grid of `edge`
// cells whose cell (0, 0, 0) samples the origin, the identity transform, the
// scalar volume to match.
inline DirectionalVolumes makeRecord(const Cell& dim, const std::vector<Cell>& cells,
                                     double edge = 1.0) {
    DirectionalVolumes r;
    r.gridSize = edge;
    r.gridDim = dim;
    r.gridCellSize = {edge, edge, edge};
    const std::uint64_t n = std::uint64_t(dim[0]) * dim[1] * dim[2];
    if (!cells.empty()) {
        r.occupancy.assign((n + 63) / 64, 0);
        r.occupiedMin = dim;
        r.occupiedMax = {0, 0, 0};
    }
    for (const Cell& c : cells) {
        const std::uint64_t bit = (std::uint64_t(c[2]) * dim[1] + c[1]) * dim[0] + c[0];
        r.occupancy[bit / 64] |= std::uint64_t{1} << (bit % 64);
        for (int a = 0; a < 3; ++a) {
            r.occupiedMin[a] = std::min(r.occupiedMin[a], c[a]);
            r.occupiedMax[a] = std::max(r.occupiedMax[a], c[a]);
        }
        ++r.occupiedCount;
    }
    r.undercutVol = cellVolume(r.gridCellSize, r.occupiedCount);
    return r;
}

}  // namespace vantrel::test
