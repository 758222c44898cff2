// Throughput of sha256File on a 256 MiB file; compare with `sha256sum` on the
// file this benchmark leaves in the temp directory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/sha256.h"

namespace {

// Builds the input once per process through the static lambda; the file is rewritten only when it
// is absent or not exactly kBytes long, so a file of the right size is reused without its bytes
// being checked.
const std::string& benchFile() {
    static const std::string path = [] {
        const auto p = std::filesystem::temp_directory_path() / "vantrel-sha256-bench.bin";
        // 256 << 20 = 268,435,456 bytes, written below as 256 chunks of 1 MiB.
        constexpr std::size_t kBytes = 256u << 20;
        if (!std::filesystem::exists(p) || std::filesystem::file_size(p) != kBytes) {
            std::ofstream out(p, std::ios::binary | std::ios::trunc);
            std::vector<char> chunk(1 << 20);
            for (std::size_t i = 0; i < kBytes / chunk.size(); ++i) {
                for (std::size_t k = 0; k < chunk.size(); ++k)
                    chunk[k] = static_cast<char>((k * 31 + i) >> 3);
                out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            }
        }
        return p.string();
    }();
    return path;
}

void BM_Sha256File(benchmark::State& state) {
    const std::string& path = benchFile();
    for (auto _ : state) {
        std::string hex;
        std::string error;
        if (!vantrel::sha256File(path, hex, error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(hex);
    }
    // The byte count repeats kBytes by hand, so the two must change together.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (256 << 20));
    state.SetLabel(path);
}
BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
