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

inline std::string errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

inline std::vector<std::string> namesIn(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

template <typename T>
std::vector<T> readWords(const std::filesystem::path& path) {
    static_assert(sizeof(T) == 4);
    const std::string bytes = readFile(path);
    EXPECT_EQ(bytes.size() % 4, 0u) << path;
    std::vector<T> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), 4 * values.size());
    return values;
}

inline std::vector<float> readFloats(const std::filesystem::path& path) {
    return readWords<float>(path);
}

inline std::vector<std::uint32_t> readUint32s(const std::filesystem::path& path) {
    return readWords<std::uint32_t>(path);
}

// Keys in document order, so that their order can be checked too.
inline nlohmann::ordered_json readDocument(const std::filesystem::path& path) {
    return nlohmann::ordered_json::parse(readFile(path));
}

inline std::vector<std::string> keysOf(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

}  // namespace vantrel::test
