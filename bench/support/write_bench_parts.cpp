// Writes the whole-run benchmark's inputs as binary STL files into a folder, for runs of the
// built programs beside a peer program (bench/whole_run_vs_admesh.sh):
//
//     write_bench_parts OUT_DIR [PART ...]     all parts when none is named
//     write_bench_parts --list
//
// One line per part written: its name, its face count and the file.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/benchmark_parts.h"
#include "tests/support/stl_files.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: write_bench_parts OUT_DIR [PART ...] | --list\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    using vantrel::test::BenchmarkPart;
    const std::vector<BenchmarkPart>& parts = vantrel::test::wholeRunBenchmarkParts();
    if (argc < 2) {
        return usage();
    }
    if (std::string_view(argv[1]) == "--list") {
        for (const BenchmarkPart& part : parts) {
            std::printf("%s\t%s\n", part.name.c_str(), part.description.c_str());
        }
        return 0;
    }
    const fs::path dir = argv[1];
    std::vector<const BenchmarkPart*> chosen;
    for (int i = 2; i < argc; ++i) {
        const BenchmarkPart* found = nullptr;
        for (const BenchmarkPart& part : parts) {
            if (part.name == argv[i]) {
                found = &part;
            }
        }
        if (found == nullptr) {
            std::fprintf(stderr, "write_bench_parts: no part named %s\n", argv[i]);
            return 2;
        }
        chosen.push_back(found);
    }
    if (chosen.empty()) {
        for (const BenchmarkPart& part : parts) {
            chosen.push_back(&part);
        }
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "write_bench_parts: cannot create %s: %s\n", dir.c_str(),
                     ec.message().c_str());
        return 1;
    }
    for (const BenchmarkPart* part : chosen) {
        const vantrel::IndexedMesh mesh = part->make();
        const fs::path file = dir / (part->name + ".stl");
        vantrel::test::writeBinaryStl(file, mesh);
        std::printf("%s\t%zu\t%s\n", part->name.c_str(), mesh.faces.size(), file.c_str());
        std::fflush(stdout);
    }
    return 0;
}
