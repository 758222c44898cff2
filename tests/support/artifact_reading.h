// Reading back what an artifact writer staged: files, buffers, documents
// and the key order of their objects.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/json_io.h"
#include "tests/support/temp_dir.h"

namespace vantrel::test {

// The text of the exception `body` throws; empty when it throws none.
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
    return parseOrderedJson(readFile(path));
}

inline std::vector<std::string> keysOf(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

}  // namespace vantrel::test
