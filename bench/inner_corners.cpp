// Stage innerCorners (corner edges, corner and fillet tool access) on the two
// 1,000,000-face inputs: a smooth torus and a plate studded with 80,089 pins,
// tessellated in long slivers. The face metrics, face records and face BVH
// are prepared once, as a session holds them; each iteration works on a fresh
// copy of the face metrics, which the access tests refine. The "WithBvh"
// variants add the BVH build that the first such stage pays for, and
// sharpEdges is measured beside them. Neither large input has a concave edge,
// so a third input, a plate with 100 x 100 square pockets (about 240,000
// faces, 40,000 warned corner chains and as many relieved floor chains),
// shows what the access probes cost.
#include <benchmark/benchmark.h>

#include <memory>

#include "analysis/faces/face_bvh.h"
#include "analysis/faces/face_metrics.h"
#include "analysis/stages/stage_inner_corners.h"
#include "analysis/stages/stage_sharp_edges.h"
#include "tests/support/feature_solids.h"
#include "tests/support/large_meshes.h"

namespace vantrel {
namespace {

struct Prepared {
    IndexedMesh mesh;
    FaceMetrics metrics;
    std::vector<FaceRecord> records;
    FaceBvh bvh;
};

enum class Input { smooth, featureDense, pockets };

// A 100 x 100 x 3 plate with a 0.6 x 0.6 pocket, 2 deep, in every 1 mm cell.
IndexedMesh pocketGrid() {
    std::vector<double> xy;
    for (int i = 0; i < 100; ++i) {
        xy.push_back(i);
        xy.push_back(i + 0.2);
        xy.push_back(i + 0.8);
    }
    xy.push_back(100.0);
    return testmesh::makeCellSolid(xy, xy, {0.0, 1.0, 3.0},
                                   [](std::size_t i, std::size_t j, std::size_t k) {
                                       return k == 0 || i % 3 != 1 || j % 3 != 1;
                                   });
}

const Prepared& prepared(Input input) {
    static std::unique_ptr<Prepared> cache[3];
    std::unique_ptr<Prepared>& slot = cache[static_cast<int>(input)];
    if (!slot) {
        slot = std::make_unique<Prepared>();
        Prepared& p = *slot;
        p.mesh = input == Input::smooth         ? test::makeLargeSmoothMesh()
                 : input == Input::featureDense ? test::makeLargeFeatureDenseMesh()
                                                : pocketGrid();
        FaceMetricOptions options;
        options.computeFaceAxisCodes = 1;
        computeFaceMetrics(p.mesh.vertices, p.mesh.faces, options, p.metrics);
        buildFaceRecords(p.mesh.vertices, p.mesh.faces, p.records);
        if (p.metrics.orientationFlipped) {
            for (FaceRecord& r : p.records) {
                r.normal = Vec3{-r.normal.x, -r.normal.y, -r.normal.z};
            }
        }
        buildFaceBvh(p.bvh, p.mesh.vertices, p.mesh.faces);
    }
    return *slot;
}

bool runInnerCorners(const Prepared& p, const FaceBvh& bvh, FaceMetrics& metrics,
                     InnerCornersResult& out) {
    const RayClearPredicate clear = [&bvh](const Vec3& o, const Vec3& d) {
        return rayIsClear(bvh, o, d);
    };
    const InnerCornerOptions options;
    const std::vector<Vec3>& v = p.mesh.vertices;
    return findInnerCornerEdges(v, p.mesh.faces, p.records, metrics.axes, options, clear, out).ok &&
           checkCornerToolAccess(v, p.records, metrics.axes, options, clear, metrics).ok &&
           checkFilletToolAccess(p.records, metrics.axes, options, clear, metrics).ok;
}

void innerCorners(benchmark::State& state, Input input, bool withBvh) {
    const Prepared& p = prepared(input);
    InnerCornersResult out;
    for (auto _ : state) {
        state.PauseTiming();
        FaceMetrics metrics = p.metrics;
        FaceBvh fresh;
        state.ResumeTiming();
        const FaceBvh* bvh = &p.bvh;
        if (withBvh) {
            buildFaceBvh(fresh, p.mesh.vertices, p.mesh.faces);
            bvh = &fresh;
        }
        if (!runInnerCorners(p, *bvh, metrics, out)) {
            state.SkipWithError("innerCorners failed");
            break;
        }
        benchmark::DoNotOptimize(out.summary);
    }
    state.counters["cornerEdges"] = static_cast<double>(
        out.summary.countByAxis[0] + out.summary.countByAxis[1] + out.summary.countByAxis[2]);
    state.counters["warnedChains"] = out.summary.warnedCount;
    state.counters["relievedChains"] = out.summary.relievedCount;
    state.counters["cornerChains"] = static_cast<double>(p.metrics.axialCornerChains.size());
    state.counters["fillets"] = static_cast<double>(p.metrics.axialFillets.size());
}

void sharpEdges(benchmark::State& state, Input input) {
    const Prepared& p = prepared(input);
    SharpEdgesResult out;
    for (auto _ : state) {
        if (!findSharpEdges(p.mesh.vertices, p.mesh.faces, p.records, {}, out).ok) {
            state.SkipWithError("sharpEdges failed");
            break;
        }
        benchmark::DoNotOptimize(out.chainCount);
    }
    state.counters["candidates"] = out.candidateEdgeCount;
}

BENCHMARK_CAPTURE(innerCorners, smooth1M, Input::smooth, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(innerCorners, featureDense1M, Input::featureDense, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(innerCorners, pocketGrid, Input::pockets, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(innerCorners, smooth1MWithBvh, Input::smooth, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(innerCorners, featureDense1MWithBvh, Input::featureDense, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sharpEdges, smooth1M, Input::smooth)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sharpEdges, featureDense1M, Input::featureDense)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
