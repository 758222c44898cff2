#pragma once

// One timed artifact write per benchmark round into a fresh directory, with
// the peak memory above the resident set before it, the bytes written and
// the number of computed records of the last round.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "artifacts/artifact_records.h"
#include "bench/bench_memory.h"

namespace vantrel::benchmem {

class ArtifactRounds {
public:
    explicit ArtifactRounds(const std::string& name)
        : dir_(std::filesystem::temp_directory_path() / (name + "." + std::to_string(::getpid()))) {
    }

    const std::filesystem::path& dir() const { return dir_; }

    // Prepares the round outside the timing, then starts it.
    void begin(benchmark::State& state) {
        state.PauseTiming();
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        // Freed blocks of the last round would otherwise hide this round's peak.
        ::malloc_trim(0);
        resetPeakMemory();
        before_ = residentMiB();
        state.ResumeTiming();
    }

    // Pauses the timing and takes the round's figures.
    void end(benchmark::State& state, const ArtifactSet& set) {
        state.PauseTiming();
        worstPeakMiB_ = std::max(worstPeakMiB_, peakMiB() - before_);
        computed_ = static_cast<int>(
            std::count_if(set.artifacts.begin(), set.artifacts.end(),
                          [](const ArtifactRecord& r) { return r.status == "computed"; }));
        bytesWritten_ = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            bytesWritten_ += entry.file_size();
        }
    }

    void report(benchmark::State& state) {
        std::filesystem::remove_all(dir_);
        state.counters["peak_MiB"] = worstPeakMiB_;
        state.counters["written_MiB"] = static_cast<double>(bytesWritten_) / (1024.0 * 1024.0);
        state.counters["computed"] = computed_;
    }

private:
    std::filesystem::path dir_;
    double before_ = 0;
    double worstPeakMiB_ = 0;
    std::uint64_t bytesWritten_ = 0;
    int computed_ = 0;
};

}  // namespace vantrel::benchmem
