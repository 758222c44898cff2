// The whole repair of large parts, read from a binary STL as the run reads
// them: a clean 998,000-face latitude-longitude sphere, 83,333 separate boxes
// (999,996 faces), a 331,200-face torus with four pairs of cubes on shared
// edges (non-manifold edges, so the resolver ladder runs), and the fan-capped
// sliver cylinder at 10k, 100k and 1M faces, and two parts of about 68k faces
// whose holes no rung of the ladder closes: the stand-in for a scanned part
// (a noise-displaced sphere with holes of irregular outline and T-junction
// seams, 233 open edges) and a sphere with 18 holes of twelve edges.
//
//   bench_repair_pipeline [--stl-dir=DIR] [--steps] [benchmark flags]
//
// Counters: load_ms (loadSourceMesh of the same file), repair_ms, ratio
// (repair / load), the same three in CPU time (load_cpu_ms, repair_cpu_ms,
// cpu_ratio), copies and copied_MiB (whole-mesh copies and conversions
// between mesh forms), heap_B/face (peak heap of the repair above the loaded
// state, per face) and one <step>_ms counter per top-level step of the
// pipeline, in CPU time of the repairing thread (robust on a busy machine;
// the other counters are wall time). --steps also prints every nested step with its copies.
// BM_Evidence times what the run does next on the accepted mesh: topology,
// strict shell containment and self-intersection collection.
//
// With --stl-dir the STL files are written there and kept (to time other
// programs on the same bytes); otherwise they go to a temporary directory.
//
// Where first touches of memory are slow (some virtual machines take tens of
// microseconds per page), page faults can outweigh the computation; running
// with GLIBC_TUNABLES=glibc.malloc.hugetlb=1 shows the code's own cost.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "bench/support/heap_counter.h"
#include "bundle/manifest/manifest_frame.h"
#include "meshcore/geometry/face_records.h"
#include "meshcore/geometry/self_intersections.h"
#include "meshcore/geometry/shell_containment.h"
#include "meshcore/geometry/topology.h"
#include "meshcore/input/mesh_repair_state.h"
#include "meshcore/repair/repair_pipeline.h"
#include "meshcore/step_trace.h"
#include "tests/support/large_meshes.h"
#include "tests/support/repair_fixtures.h"
#include "tests/support/stl_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_meshes.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;

fs::path gDir;
bool gSteps = false;
std::unique_ptr<test::TempDir> gTemp;

using vantrel::benchtime::msSince;

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Part {
    const char* name;
    IndexedMesh (*make)();
};

IndexedMesh sphere() {
    return fromIndexedMesh32(testmesh::uvSphere32(500, 1000));
}
IndexedMesh boxes() {
    return test::makeSeparateBoxes(83333);
}
IndexedMesh touchingPart() {
    return test::makeTouchingCubesPart(575, 288, 4);
}
IndexedMesh scannedSphere() {
    return fromIndexedMesh32(testmesh::noisySphereWithHoles(76, 223, 3, 29));
}
IndexedMesh twelveEdgeHoles() {
    return fromIndexedMesh32(testmesh::sphereWithTwelveEdgeHoles());
}
IndexedMesh fan10k() {
    return test::makeFanCappedCylinder(2500);
}
IndexedMesh fan100k() {
    return test::makeFanCappedCylinder(25000);
}
IndexedMesh fan1M() {
    return test::makeFanCappedCylinder(250000);
}

const Part kParts[] = {
    {"sphere998k", sphere},
    {"boxes1M", boxes},
    {"touchingPart331k", touchingPart},
    {"fanCylinder10k", fan10k},
    {"fanCylinder100k", fan100k},
    {"fanCylinder1M", fan1M},
    {"scannedSphere69k", scannedSphere},
    {"twelveEdgeHoles67k", twelveEdgeHoles},
};

// The part's STL file, written once per process.
fs::path stlOf(const Part& part) {
    if (gDir.empty()) {
        gTemp = std::make_unique<test::TempDir>();
        gDir = gTemp->path();
    }
    const fs::path path = gDir / (std::string(part.name) + ".stl");
    if (!fs::exists(path)) {
        test::writeBinaryStl(path, part.make());
    }
    return path;
}

void printSteps(const Part& part, const StepTrace& trace, const RepairResult& result,
                double loadMs) {
    std::printf("# %s: %s, %s; load %.1f ms\n", part.name,
                repairOutcomeName(static_cast<std::int64_t>(result.outcome)).c_str(),
                result.finalGateMessage.c_str(), loadMs);
    for (const StepRecord& s : trace.steps) {
        std::printf("#   %-44s %10.1f ms %10.1f cpu ms %3llu copies %8.1f MiB\n", s.step.c_str(),
                    s.ms, s.cpuMs, static_cast<unsigned long long>(s.copies),
                    static_cast<double>(s.bytes) / (1024.0 * 1024.0));
    }
}

void BM_Repair(benchmark::State& state, const Part& part) {
    const fs::path path = stlOf(part);
    std::map<std::string, double> stepMs;
    double loadMs = 0.0;
    double repairMs = 0.0;
    double loadCpuMs = 0.0;
    double repairCpuMs = 0.0;
    std::uint64_t copies = 0;
    std::uint64_t bytes = 0;
    std::size_t heapPeak = 0;
    std::size_t faces = 0;
    for (auto _ : state) {
        MeshRepairState repair;
        const auto loadStart = std::chrono::steady_clock::now();
        const double loadCpuStart = cpuMs();
        const MeshLoadResult load = loadSourceMesh(repair, path, kWeldTolerance);
        loadMs = msSince(loadStart);
        loadCpuMs = cpuMs() - loadCpuStart;
        if (load.code != kMeshLoadOk) {
            state.SkipWithError(load.message.c_str());
            return;
        }
        faces = repair.sourceMesh.faces.size();
        StepTrace trace;
        const std::size_t heapBefore = benchheap::startHeapPeak();
        const auto repairStart = std::chrono::steady_clock::now();
        const double repairCpuStart = cpuMs();
        RepairResult result;
        {
            const ScopedStepTrace scope(trace);
            result = repairMesh(repair, RepairOptions{});
        }
        repairMs = msSince(repairStart);
        repairCpuMs = cpuMs() - repairCpuStart;
        heapPeak = benchheap::heapPeak() - heapBefore;
        stepMs.clear();
        copies = bytes = 0;
        for (const StepRecord& s : trace.steps) {
            copies += s.copies;
            bytes += s.bytes;
            // Top-level steps of the pipeline: "repair/<step>".
            const std::string prefix = "repair/";
            if (s.step.rfind(prefix, 0) == 0 &&
                s.step.find('/', prefix.size()) == std::string::npos) {
                stepMs[s.step.substr(prefix.size())] += s.cpuMs;
            }
        }
        if (gSteps) {
            printSteps(part, trace, result, loadMs);
        }
    }
    state.counters["load_ms"] = loadMs;
    state.counters["repair_ms"] = repairMs;
    state.counters["ratio"] = repairMs / loadMs;
    state.counters["load_cpu_ms"] = loadCpuMs;
    state.counters["repair_cpu_ms"] = repairCpuMs;
    state.counters["cpu_ratio"] = repairCpuMs / loadCpuMs;
    state.counters["copies"] = static_cast<double>(copies);
    state.counters["copied_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
    state.counters["heap_B/face"] = static_cast<double>(heapPeak) / static_cast<double>(faces);
    for (const auto& [step, ms] : stepMs) {
        state.counters[step + "_ms"] = ms;
    }
}

void BM_Evidence(benchmark::State& state, const Part& part) {
    const fs::path path = stlOf(part);
    MeshRepairState repair;
    if (loadSourceMesh(repair, path, kWeldTolerance).code != kMeshLoadOk) {
        state.SkipWithError("load failed");
        return;
    }
    const RepairResult result = repairMesh(repair, RepairOptions{});
    const IndexedMesh& mesh =
        result.outcome < RepairOutcome::rejected ? repair.acceptedMesh : repair.sourceMesh;
    double topologyMs = 0.0;
    double containmentMs = 0.0;
    double selfMs = 0.0;
    std::string containmentMessage;
    std::string selfMessage;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::vector<FaceRecord> records;
        buildFaceRecords(mesh.vertices, mesh.faces, records);
        TopologyResult topology;
        const AnalysisResult topo =
            computeTopology(mesh.vertices, mesh.faces, records, topology, 256);
        topologyMs = msSince(start);
        start = std::chrono::steady_clock::now();
        if (topo.ok) {
            ShellContainmentResult containment;
            containmentMessage = computeStrictShellContainment(mesh.vertices, mesh.faces,
                                                               topology.components, containment)
                                     .message;
        } else {
            containmentMessage = topo.message;
        }
        containmentMs = msSince(start);
        start = std::chrono::steady_clock::now();
        SelfIntersectionReport report;
        selfMessage = collectSelfIntersections(mesh.vertices, mesh.faces, 5000, report).message;
        selfMs = msSince(start);
    }
    state.counters["topology_ms"] = topologyMs;
    state.counters["containment_ms"] = containmentMs;
    state.counters["selfIntersections_ms"] = selfMs;
    state.SetLabel(containmentMessage + " | " + selfMessage);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--stl-dir=", 10) == 0) {
            gDir = argv[i] + 10;
            fs::create_directories(gDir);
        } else if (std::strcmp(argv[i], "--steps") == 0) {
            gSteps = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    for (const Part& part : kParts) {
        benchmark::RegisterBenchmark((std::string("BM_Repair/") + part.name).c_str(), BM_Repair,
                                     part)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    for (const Part& part : kParts) {
        benchmark::RegisterBenchmark((std::string("BM_Evidence/") + part.name).c_str(), BM_Evidence,
                                     part)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gTemp.reset();
    return 0;
}
