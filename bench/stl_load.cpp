// Loads a generated 1,000,000-triangle STL, binary and ASCII, through
// loadSourceMesh and reports triangles per second and the peak memory of one
// load (resident-set high-water mark above the resident set before it).
//
//   bench_stl_load [--stl-dir=DIR] [benchmark flags]
//
// With --stl-dir the two files are written there and kept (for comparing with
// other tools on the same bytes); otherwise they go to a temporary directory.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "meshcore/input/mesh_repair_state.h"

namespace {

namespace fs = std::filesystem;
using vantrel::Vec3;

constexpr int kRing = 1000;  // 2 * 1000 * 500 = 1,000,000 triangles
constexpr int kTube = 500;
constexpr std::uint32_t kTriangles = 2u * kRing * kTube;

fs::path gDir;
bool gKeep = false;

// Torus corner, rounded to float as a binary STL stores it.
std::array<float, 3> corner(int i, int j) {
    const double pi = 3.14159265358979323846;
    const double u = 2 * pi * (i % kRing) / kRing;
    const double v = 2 * pi * (j % kTube) / kTube;
    const double r = 40 + 15 * std::cos(v);
    return {static_cast<float>(r * std::cos(u)), static_cast<float>(r * std::sin(u)),
            static_cast<float>(15 * std::sin(v))};
}

template <typename Emit>
void forEachTriangle(Emit emit) {
    for (int i = 0; i < kRing; ++i) {
        for (int j = 0; j < kTube; ++j) {
            const auto a = corner(i, j), b = corner(i + 1, j), c = corner(i + 1, j + 1),
                       d = corner(i, j + 1);
            emit(a, b, c);
            emit(a, c, d);
        }
    }
}

void writeBinary(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    char header[80] = {};
    out.write(header, 80);
    const std::uint32_t n = kTriangles;  // little-endian host
    out.write(reinterpret_cast<const char*>(&n), 4);
    forEachTriangle([&](const auto& a, const auto& b, const auto& c) {
        float record[12] = {0, 0, 0, a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]};
        out.write(reinterpret_cast<const char*>(record), 48);
        out.write("\0\0", 2);
    });
}

// Shortest text that reads back as the same double, so both files hold the
// same doubles and load as the same mesh (same digest).
void writeAscii(const fs::path& path) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::fputs("solid torus\n", out);
    char line[128];
    forEachTriangle([&](const auto& a, const auto& b, const auto& c) {
        std::fputs(" facet normal 0 0 0\n  outer loop\n", out);
        for (const auto* p : {&a, &b, &c}) {
            char* end = line;
            for (const char* s = "   vertex"; *s != 0; ++s) {
                *end++ = *s;
            }
            for (const float f : *p) {
                *end++ = ' ';
                end = std::to_chars(end, line + sizeof line, static_cast<double>(f)).ptr;
            }
            *end++ = '\n';
            std::fwrite(line, 1, static_cast<std::size_t>(end - line), out);
        }
        std::fputs("  endloop\n endfacet\n", out);
    });
    std::fputs("endsolid torus\n", out);
    std::fclose(out);
}

const fs::path& stlFile(bool binary) {
    static const fs::path binaryPath = [] {
        const fs::path p = gDir / "torus_1m_binary.stl";
        writeBinary(p);
        return p;
    }();
    static const fs::path asciiPath = [] {
        const fs::path p = gDir / "torus_1m_ascii.stl";
        writeAscii(p);
        return p;
    }();
    return binary ? binaryPath : asciiPath;
}

std::uint64_t statusKib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t len = std::strlen(key);
    while (std::getline(in, line)) {
        if (line.compare(0, len, key) == 0) {
            return std::stoull(line.substr(len + 1));
        }
    }
    return 0;
}

// Hands freed heap memory back (the allocator keeps blocks of an earlier load
// for reuse, which would hide them from the next load's peak), then resets the
// resident-set high-water mark to the current resident set.
void resetPeak() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

void loadStl(benchmark::State& state, bool binary) {
    const fs::path& path = stlFile(binary);
    const double fileBytes = static_cast<double>(fs::file_size(path));
    std::uint64_t worstPeakKib = 0;
    std::uint64_t digest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        resetPeak();
        const std::uint64_t before = statusKib("VmRSS:");
        state.ResumeTiming();
        {
            vantrel::MeshRepairState repair;
            const vantrel::MeshLoadResult r =
                vantrel::loadSourceMesh(repair, path, vantrel::kWeldTolerance);
            if (r.code != vantrel::kMeshLoadOk) {
                state.SkipWithError(r.message.c_str());
                break;
            }
            state.PauseTiming();
            worstPeakKib = std::max(worstPeakKib, statusKib("VmHWM:") - before);
            digest = vantrel::meshDigest(repair.sourceMesh.vertices, repair.sourceMesh.faces);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * kTriangles);
    state.counters["peak_MiB"] = static_cast<double>(worstPeakKib) / 1024.0;
    state.counters["peak_per_file_size"] = static_cast<double>(worstPeakKib) * 1024.0 / fileBytes;
    state.counters["file_MiB"] = fileBytes / (1024.0 * 1024.0);
    state.SetLabel("digest " + std::to_string(digest));
}

void BM_LoadBinaryStl(benchmark::State& state) {
    loadStl(state, true);
}
void BM_LoadAsciiStl(benchmark::State& state) {
    loadStl(state, false);
}

BENCHMARK(BM_LoadBinaryStl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_LoadAsciiStl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--stl-dir=", 10) == 0) {
            gDir = argv[i] + 10;
            gKeep = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    if (gDir.empty()) {
        gDir = fs::temp_directory_path() / ("bench_stl_load." + std::to_string(::getpid()));
    }
    fs::create_directories(gDir);
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!gKeep) {
        std::error_code ec;
        fs::remove_all(gDir, ec);
    }
    return 0;
}
