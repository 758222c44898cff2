// The book of 40,000 tetrahedra around one spine edge, run in process as the driver runs it
// (analysis, artifacts, manifest, publication), once with the resolver's own time budget and
// once with a budget so small that the ladder stops before its split rung, as on a busy
// machine; the analysed mesh then keeps 80,000 faces on the spine. Counters: "fullS" and
// "tinyS" the two runs' wall times, "ratio" tinyS / fullS (target: at most 3),
// "fullStatus" and "tinyStatus" the run status (3 partial, the program's exit code), and
// "tinyFaces" the face count of the mesh the tiny-budget run analysed.
//
// BM_SpineFan: the sharp-adjacency count of the thickness and gap evidence on the normals of
// a fan of faces around one edge, state.range(0) faces, sorted by angle; BM_SpineFanEveryPair
// the same answer from every pair, the way it was counted before, on smaller fans.

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/stages/edge_fan_sharp_pairs.h"
#include "artifacts/planners/artifact_writing.h"
#include "bench/bench_timing.h"
#include "bundle/manifest/manifest_frame.h"
#include "bundle/publication/bundle_publication.h"
#include "bundle/publication/bundle_staging.h"
#include "bundle/publication/bundle_verification.h"
#include "driver/run_steps.h"
#include "meshcore/vec3_math.h"
#include "tests/support/benchmark_parts.h"
#include "tests/support/stl_files.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class NoGuard final : public PublicationGuard {
public:
    void beginPublication() override {}
    void endPublication() override {}
};

struct BookRun {
    double seconds = 0.0;
    int status = -1;
    double faces = 0.0;
};

// The run of `input` into `out` with the given resolver budget (0: the resolver's own).
BookRun runBook(const fs::path& input, const fs::path& out, double budgetMs) {
    RunSteps steps;
    const RunSteps engines;
    steps.repair = [engines, budgetMs](MeshRepairState& s, const RepairOptions& o) {
        RepairOptions options = o;
        options.resolver.timeBudgetMs = budgetMs;
        return engines.repair(s, options);
    };
    fs::remove_all(out);
    BookRun run;
    const auto start = Clock::now();
    {
        const MeshModel model = runAnalysisWith(ToolKind::analyse, input.string(), steps);
        run.status = static_cast<int>(runStatus(model));
        run.faces = static_cast<double>(analysisMesh(model).faces.size());
        std::string error;
        BundleStaging staging;
        if (prepareBundleStaging(out.string(), staging, error)) {
            const ArtifactSet artifacts = writeArtifacts(model, staging.filesDir);
            const std::string manifest = buildManifestJson(model, "dravon", artifacts);
            std::vector<DeclaredBundleFile> declared;
            for (const BundleFileEntry& file : artifacts.files) {
                declared.push_back(DeclaredBundleFile{file.path, file.bytes, file.kind});
            }
            NoGuard guard;
            if (!(writeManifestFile(staging.manifestPath, manifest, error) &&
                  verifyBundleFiles(staging.filesDir, staging.manifestPath, declared, error) &&
                  publishBundle(staging, guard, error))) {
                removeStagingDir(staging);
                run.status = -1;
            }
        } else {
            run.status = -1;
        }
    }
    run.seconds = benchtime::msSince(start) / 1000.0;
    fs::remove_all(out);
    return run;
}

void BM_BookTinyResolverBudget(benchmark::State& state) {
    const fs::path dir =
        fs::temp_directory_path() / ("vantrel-book-budget-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path input = dir / "book.stl";
    test::writeBinaryStl(input, test::makeTetraBook(40000));
    for (auto _ : state) {
        const BookRun full = runBook(input, dir / "full", 0.0);
        const BookRun tiny = runBook(input, dir / "tiny", 1e-6);
        state.counters["fullS"] = full.seconds;
        state.counters["tinyS"] = tiny.seconds;
        state.counters["ratio"] = tiny.seconds / full.seconds;
        state.counters["fullStatus"] = full.status;
        state.counters["tinyStatus"] = tiny.status;
        state.counters["tinyFaces"] = tiny.faces;
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_BookTinyResolverBudget)->Unit(benchmark::kSecond)->Iterations(1);

std::vector<Vec3> spineFan(std::int64_t faces) {
    std::vector<Vec3> normals;
    for (std::int64_t i = 0; i < faces; ++i) {
        const double angle = 2.0 * std::numbers::pi * static_cast<double>(i) / faces;
        normals.push_back({std::cos(angle), std::sin(angle), 0.0});
    }
    return normals;
}

void BM_SpineFan(benchmark::State& state) {
    const std::vector<Vec3> normals = spineFan(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(countSharpPairsAroundEdge(normals, {0, 0, 1}).pairCount);
    }
}
BENCHMARK(BM_SpineFan)->Arg(8000)->Arg(80000)->Unit(benchmark::kMillisecond);

void BM_SpineFanEveryPair(benchmark::State& state) {
    const std::vector<Vec3> normals = spineFan(state.range(0));
    for (auto _ : state) {
        std::uint64_t pairs = 0;
        for (std::size_t k = 0; k < normals.size(); ++k) {
            for (std::size_t l = k + 1; l < normals.size(); ++l) {
                pairs += normalsMeetSharply(normals[k], normals[l]) ? 1 : 0;
            }
        }
        benchmark::DoNotOptimize(pairs);
    }
}
BENCHMARK(BM_SpineFanEveryPair)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
