#pragma once

// Wall-clock times of the steps a benchmark reports on its own.

#include <chrono>

namespace vantrel::benchtime {

inline double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace vantrel::benchtime
