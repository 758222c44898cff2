// The whole run as a user starts it: the built `dravon` and `kelmet` on a binary STL file of
// the two 1,000,000-face inputs (a smooth torus and a plate studded with pins, tessellated in
// long slivers), and `dravon` on a 998,000-face latitude-longitude sphere. The child's wall
// time and peak resident memory come from the process itself ("wallS", "peakMiB", "exitCode",
// and "bytesPerFace", the peak over the input's faces). The share of each step comes from a
// second, in-process run of the same file through the driver's own step table with a timer
// around every computation, then the artifacts and the publication as the driver does them:
// "<step>Ms" and "<step>Pct" of that run's total ("inProcessMs"), for repair, prepare, each
// stage, containment (with the self-intersection collection when it shares the walk),
// selfIntersections (when it does not),
// bodies, extents, manufacturing, grid, artifacts, manifest and publication; "otherMs" is the rest
// (load, frame transform, display copies, releasing the record).
//
// Another input, a sphere of 947,532 faces, is too large for the mesh documents (36 bytes per
// face exceed the 32 MiB buffer limit from 932,068 faces on): "bundleProblems" counts what the
// viewer-side checker finds in its published bundle, and is 0 when no overlay names a mesh
// that the bundle lacks.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "artifacts/planners/artifact_writing.h"
#include "bench/bench_timing.h"
#include "bundle/manifest/manifest_frame.h"
#include "bundle/publication/bundle_publication.h"
#include "bundle/publication/bundle_staging.h"
#include "bundle/publication/bundle_verification.h"
#include "driver/run_steps.h"
#include "tests/support/bundle_checker.h"
#include "tests/support/large_meshes.h"
#include "tests/support/stl_files.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using benchtime::msSince;

struct ChildRun {
    int exitCode = -1;
    double wallS = 0.0;
    double peakMiB = 0.0;
};

// A child's peak memory from wait4 also counts what its parent held when it forked, so the
// programs are started by a small launcher process forked before any mesh is generated. It
// reads one request at a time from a pipe (the argument count, then each argument's length
// and bytes; a count of 0 ends it) and answers with the ChildRun.
struct Launcher {
    int requests = -1;
    int answers = -1;
};

bool readAll(int fd, void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

ChildRun spawnAndWait(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    ChildRun run;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (std::freopen("/dev/null", "w", stdout) == nullptr) {
            _exit(127);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
        return run;
    }
    run.wallS = msSince(start) / 1000.0;
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kB
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

[[noreturn]] void launcherMain(int requests, int answers) {
    for (;;) {
        std::uint32_t count = 0;
        if (!readAll(requests, &count, sizeof count) || count == 0) {
            _exit(0);
        }
        std::vector<std::string> args(count);
        for (std::string& a : args) {
            std::uint32_t size = 0;
            if (!readAll(requests, &size, sizeof size)) {
                _exit(1);
            }
            a.resize(size);
            if (!readAll(requests, a.data(), size)) {
                _exit(1);
            }
        }
        const ChildRun run = spawnAndWait(std::move(args));
        if (!writeAll(answers, &run, sizeof run)) {
            _exit(1);
        }
    }
}

Launcher& launcher() {
    static Launcher instance;
    return instance;
}

void startLauncher() {
    int requests[2];
    int answers[2];
    if (pipe(requests) != 0 || pipe(answers) != 0) {
        return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(requests[1]);
        close(answers[0]);
        launcherMain(requests[0], answers[1]);
    }
    close(requests[0]);
    close(answers[1]);
    if (pid > 0) {
        launcher() = Launcher{requests[1], answers[0]};
    }
}

ChildRun runChild(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    const Launcher& l = launcher();
    ChildRun run;
    auto count = static_cast<std::uint32_t>(all.size());
    bool ok = writeAll(l.requests, &count, sizeof count);
    for (const std::string& a : all) {
        const auto size = static_cast<std::uint32_t>(a.size());
        ok = ok && writeAll(l.requests, &size, sizeof size) &&
             writeAll(l.requests, a.data(), a.size());
    }
    if (!ok || !readAll(l.answers, &run, sizeof run)) {
        return ChildRun{};
    }
    return run;
}

class NoGuard final : public PublicationGuard {
public:
    void beginPublication() override {}
    void endPublication() override {}
};

// Wraps every slot of the step table but the containment with a timer adding into `ms`.
RunSteps timedSteps(std::map<std::string, double>& ms) {
    const RunSteps engines;
    RunSteps steps;
    steps.repair = [&ms, engines](MeshRepairState& s, const RepairOptions& o) {
        const auto t = Clock::now();
        RepairResult r = engines.repair(s, o);
        ms["repair"] += msSince(t);
        return r;
    };
    steps.prepareFrame = [&ms, engines](AnalysisSession& s, const IndexedMesh& m,
                                        AnalysisOptions& o, FaceFrame& f) {
        const auto t = Clock::now();
        AnalysisResult r = engines.prepareFrame(s, m, o, f);
        ms["prepare"] += msSince(t);
        return r;
    };
    steps.runStage = [&ms, engines](AnalysisSession& s, AnalysisStage stage) {
        const auto t = Clock::now();
        AnalysisResult r = engines.runStage(s, stage);
        ms[std::string(stageName(stage))] += msSince(t);
        return r;
    };
    steps.materialBodies = [&ms, engines](const TopologyResult& topology,
                                          const ShellContainmentResult& c,
                                          MaterialBodyOwnership& out, std::string& message) {
        const auto t = Clock::now();
        const bool r = engines.materialBodies(topology, c, out, message);
        ms["bodies"] += msSince(t);
        return r;
    };
    steps.extents = [&ms, engines](const std::vector<Vec3>& v, const Mat3& axes, Vec3& out) {
        const auto t = Clock::now();
        const bool r = engines.extents(v, axes, out);
        ms["extents"] += msSince(t);
        return r;
    };
    steps.manufacturing = [&ms, engines](AnalysisSession& s, const std::vector<Vec3>& v,
                                         const std::vector<Face>& f, const AnalysisOptions& o,
                                         ManufacturingResult& out) {
        const auto t = Clock::now();
        AnalysisResult r = engines.manufacturing(s, v, f, o, out);
        ms["manufacturing"] += msSince(t);
        return r;
    };
    steps.volumeGrid = [&ms, engines](const FlatIndexedMesh& m, const Bounds3& b,
                                      const Transform3x4& x, bool closed,
                                      const VolumeGridOptions& o, VolumeGridAdoption& out) {
        const auto t = Clock::now();
        AnalysisResult r = engines.volumeGrid(m, b, x, closed, o, out);
        ms["grid"] += msSince(t);
        return r;
    };
    return steps;
}

// The driver's run of one file, in process, each step timed. False with `error` when the
// bundle could not be written.
bool runInProcess(ToolKind tool, const std::string& toolName, const fs::path& input,
                  const fs::path& out, std::map<std::string, double>& ms, std::string& error) {
    const auto total = Clock::now();
    {
        const MeshModel model = runAnalysisWith(tool, input.string(), timedSteps(ms));
        // The run times its pair scans itself: a timer around the containment slot would
        // keep the self-intersection collection from riding on the containment's walk.
        ms["containment"] += model.containmentScanMs;
        ms["selfIntersections"] += model.selfIntersectionScanMs;
        BundleStaging staging;
        if (!prepareBundleStaging(out.string(), staging, error)) {
            return false;
        }
        auto t = Clock::now();
        const ArtifactSet artifacts = writeArtifacts(model, stagedFilesDir(staging));
        ms["artifacts"] += msSince(t);
        t = Clock::now();
        const std::string manifest = buildManifestJson(model, toolName, artifacts);
        ms["manifest"] += msSince(t);
        t = Clock::now();
        std::vector<DeclaredBundleFile> declared;
        for (const BundleFileEntry& file : artifacts.files) {
            declared.push_back(DeclaredBundleFile{file.path, file.bytes, file.kind});
        }
        NoGuard guard;
        const bool ok =
            writeManifestFile(stagedManifest(staging), manifest, error) &&
            verifyBundleFiles(stagedFilesDir(staging), stagedManifest(staging), declared, error) &&
            publishBundle(staging, guard, error);
        ms["publication"] += msSince(t);
        if (!ok) {
            removeStagingDir(staging);
            return false;
        }
    }
    ms["inProcess"] = msSince(total);
    return true;
}

// The generated inputs and the bundles, removed when the program ends.
struct WorkDir {
    fs::path path = fs::temp_directory_path() / ("vantrel-whole-run-" + std::to_string(getpid()));
    WorkDir() { fs::create_directories(path); }
    ~WorkDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const fs::path& workDir() {
    static const WorkDir dir;
    return dir.path;
}

const fs::path& smoothFile() {
    static const fs::path path = [] {
        const fs::path p = workDir() / "smooth.stl";
        test::writeBinaryStl(p, test::makeLargeSmoothMesh());
        return p;
    }();
    return path;
}

const fs::path& featureDenseFile() {
    static const fs::path path = [] {
        const fs::path p = workDir() / "feature-dense.stl";
        test::writeBinaryStl(p, test::makeLargeFeatureDenseMesh());
        return p;
    }();
    return path;
}

constexpr std::uint32_t kSphereRings = 500;
constexpr std::uint32_t kSphereSegments = 1000;

const fs::path& sphereFile() {
    static const fs::path path = [] {
        const fs::path p = workDir() / "sphere.stl";
        test::writeBinaryStl(
            p, fromIndexedMesh32(testmesh::uvSphere32(kSphereRings, kSphereSegments)));
        return p;
    }();
    return path;
}

const fs::path& oversizedSphereFile() {
    static const fs::path path = [] {
        const fs::path p = workDir() / "oversized-sphere.stl";
        test::writeBinaryStl(p, testmesh::cubeSphere(281, 50.0, {0, 0, 0}));
        return p;
    }();
    return path;
}

// The built program on `input` into a fresh `out`, with its wall time, peak memory and exit
// code as counters; false, with the benchmark marked failed, unless it ended ok or partial.
bool programRun(benchmark::State& state, const char* program, const fs::path& input,
                const fs::path& out) {
    fs::remove_all(out);
    const ChildRun child = runChild(program, {"--input", input.string(), "--out", out.string()});
    state.counters["wallS"] = child.wallS;
    state.counters["peakMiB"] = child.peakMiB;
    state.counters["exitCode"] = child.exitCode;
    // A binary STL file holds 50 bytes per face after its 84-byte head.
    const double faces = static_cast<double>((fs::file_size(input) - 84) / 50);
    state.counters["bytesPerFace"] = child.peakMiB * 1048576.0 / faces;
    if (child.exitCode != 0 && child.exitCode != 3) {
        state.SkipWithError("the program failed");
        return false;
    }
    return true;
}

void wholeRun(benchmark::State& state, const char* program, ToolKind tool, const char* toolName,
              const fs::path& input) {
    const fs::path out = workDir() / (std::string(toolName) + "-" + input.stem().string());
    for (auto _ : state) {
        if (!programRun(state, program, input, out)) {
            break;
        }

        fs::remove_all(out);
        std::map<std::string, double> ms;
        std::string error;
        if (!runInProcess(tool, toolName, input, out, ms, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        double accounted = 0.0;
        for (const auto& [step, value] : ms) {
            if (step != "inProcess") {
                accounted += value;
            }
        }
        ms["other"] = ms["inProcess"] - accounted;
        for (const auto& [step, value] : ms) {
            state.counters[step + "Ms"] = value;
            if (step != "inProcess") {
                state.counters[step + "Pct"] = 100.0 * value / ms["inProcess"];
            }
        }
    }
    fs::remove_all(out);
}

void BM_DravonSmooth(benchmark::State& state) {
    wholeRun(state, DRAVON_PATH, ToolKind::analyse, "dravon", smoothFile());
}
void BM_DravonFeatureDense(benchmark::State& state) {
    wholeRun(state, DRAVON_PATH, ToolKind::analyse, "dravon", featureDenseFile());
}
void BM_DravonSphere(benchmark::State& state) {
    wholeRun(state, DRAVON_PATH, ToolKind::analyse, "dravon", sphereFile());
}
void BM_KelmetSmooth(benchmark::State& state) {
    wholeRun(state, KELMET_PATH, ToolKind::volume, "kelmet", smoothFile());
}
void BM_KelmetFeatureDense(benchmark::State& state) {
    wholeRun(state, KELMET_PATH, ToolKind::volume, "kelmet", featureDenseFile());
}

void BM_DravonMeshesTooLarge(benchmark::State& state) {
    const fs::path out = workDir() / "dravon-oversized-sphere";
    for (auto _ : state) {
        if (!programRun(state, DRAVON_PATH, oversizedSphereFile(), out)) {
            break;
        }
        state.counters["bundleProblems"] =
            static_cast<double>(test::checkPublishedBundle(out).size());
    }
    fs::remove_all(out);
}

BENCHMARK(BM_DravonSmooth)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DravonFeatureDense)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DravonSphere)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_KelmetSmooth)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_KelmetFeatureDense)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DravonMeshesTooLarge)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
    vantrel::startLauncher();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
