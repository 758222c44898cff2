// What the second look at the source costs on the largest part: a binary STL of 1,000,000
// faces (50,000,084 bytes) read whole, checked once more through the same descriptor after the
// parse, beside the parse itself and a second SHA-256 of the bytes for comparison.
//
//   bench_source_recheck [benchmark flags]

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "common/sha256.h"
#include "driver/source_file.h"
#include "meshcore/input/mesh_repair_state.h"
#include "tests/support/large_meshes.h"
#include "tests/support/stl_files.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;

constexpr std::uint64_t kLimit = 52428800;

const std::string& sourcePath() {
    static const std::string path = [] {
        const fs::path p = fs::temp_directory_path() / "vantrel-source-recheck-bench.stl";
        test::writeBinaryStl(p, test::makeLargeSmoothMesh());
        return p.string();
    }();
    return path;
}

SourceRead readOrSkip(benchmark::State& state) {
    SourceRead read = readSourceFile(sourcePath(), kLimit, nullptr);
    if (read.status != SourceReadStatus::ok) {
        state.SkipWithError("the source could not be read");
    }
    return read;
}

void setBytes(benchmark::State& state, const SourceRead& read) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(read.content.size()));
}

// The first read: open, size, read whole, look at the file again.
void BM_ReadSource(benchmark::State& state) {
    SourceRead read;
    for (auto _ : state) {
        read = readOrSkip(state);
        benchmark::DoNotOptimize(read.content.data());
    }
    setBytes(state, read);
}
BENCHMARK(BM_ReadSource)->Unit(benchmark::kMillisecond);

// The added check: read once more through the same descriptor and compare byte for byte.
void BM_RecheckSource(benchmark::State& state) {
    const SourceRead read = readOrSkip(state);
    for (auto _ : state) {
        if (recheckSourceFile(read, sourcePath()) != SourceReadStatus::ok) {
            state.SkipWithError("the source changed");
        }
    }
    setBytes(state, read);
}
BENCHMARK(BM_RecheckSource)->Unit(benchmark::kMillisecond);

// For comparison: the digest of the bytes, which a check by digest would compute once more.
void BM_Sha256OfSource(benchmark::State& state) {
    const SourceRead read = readOrSkip(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(sha256HexOf(read.content.data(), read.content.size()));
    }
    setBytes(state, read);
}
BENCHMARK(BM_Sha256OfSource)->Unit(benchmark::kMillisecond);

// The parse and weld between the two reads, for scale.
void BM_LoadSourceBytes(benchmark::State& state) {
    const SourceRead read = readOrSkip(state);
    for (auto _ : state) {
        MeshRepairState repair;
        const MeshLoadResult load = loadSourceMeshBytes(repair, read.content, 1e-05);
        if (load.code != 0) {
            state.SkipWithError(load.message.c_str());
        }
        benchmark::DoNotOptimize(repair.sourceMesh.faces.data());
    }
    setBytes(state, read);
}
BENCHMARK(BM_LoadSourceBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
