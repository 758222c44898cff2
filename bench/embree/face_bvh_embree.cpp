// Reference figures: Embree's default build and single-ray first hit on one
// thread beside the face hierarchy's build and rayFirstHitFrom, on the same
// meshes with the same rays (bench/face_ray_sets.h), the two sides taking
// turns within each iteration. Closes with a table of the ratios: build
// seconds ours over Embree's, rays per second Embree's over ours.

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "analysis/faces/face_bvh.h"
#include "bench/face_ray_sets.h"

namespace vantrel {
namespace {

using benchrays::FaceRaySet;

struct Prepared {
    IndexedMesh mesh;
    FaceRaySet rays;
    // Embree reads float corners and 32-bit indices; converted once, untimed.
    std::vector<float> corners;
    std::vector<std::uint32_t> indices;
};

const Prepared& preparedOf(int kind) {
    static std::map<int, std::unique_ptr<Prepared>> all;
    auto& slot = all[kind];
    if (!slot) {
        slot = std::make_unique<Prepared>();
        slot->mesh = benchrays::makeFaceMesh(kind);
        slot->rays = benchrays::faceRaysOf(slot->mesh, benchrays::faceRayStride(slot->mesh));
        for (const Vec3& v : slot->mesh.vertices) {
            slot->corners.insert(slot->corners.end(), {float(v.x), float(v.y), float(v.z), 0.0f});
        }
        for (const Face& f : slot->mesh.faces) {
            slot->indices.insert(slot->indices.end(),
                                 {std::uint32_t(f[0]), std::uint32_t(f[1]), std::uint32_t(f[2])});
        }
    }
    return *slot;
}

RTCDevice device() {
    static RTCDevice d = rtcNewDevice("threads=1");
    return d;
}

RTCScene buildEmbreeScene(const Prepared& p) {
    RTCScene scene = rtcNewScene(device());
    RTCGeometry geometry = rtcNewGeometry(device(), RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                               p.corners.data(), 0, 4 * sizeof(float), p.mesh.vertices.size());
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                               p.indices.data(), 0, 3 * sizeof(std::uint32_t), p.mesh.faces.size());
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene);
    return scene;
}

// Last figures of each mesh, for the closing table.
struct Figures {
    double buildSeconds[2] = {0.0, 0.0};  // ours, Embree
    double raysPerSecond[2] = {0.0, 0.0};
    double hitsPerRay[2] = {0.0, 0.0};
};
std::map<int, Figures> gFigures;

// CPU time of this thread: on a shared machine the two sides, measured one
// after the other, lose the same share of the core only approximately, but
// neither is charged for time it does not run.
double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// Args: mesh. Every iteration builds ours, then Embree's, each timed on its own.
void BM_Build(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const Prepared& p = preparedOf(kind);
    double total[2] = {0.0, 0.0};
    for (auto _ : state) {
        double start = threadSeconds();
        {
            FaceBvh bvh;
            buildFaceBvh(bvh, p.mesh.vertices, p.mesh.faces);
            total[0] += threadSeconds() - start;
            benchmark::DoNotOptimize(bvh.nodes.data());
        }
        start = threadSeconds();
        RTCScene scene = buildEmbreeScene(p);
        total[1] += threadSeconds() - start;
        rtcReleaseScene(scene);
    }
    Figures& f = gFigures[kind];
    for (int side = 0; side < 2; ++side) {
        f.buildSeconds[side] = total[side] / double(state.iterations());
    }
    state.SetLabel(benchrays::faceMeshName(kind));
    state.counters["oursS"] = f.buildSeconds[0];
    state.counters["embreeS"] = f.buildSeconds[1];
    state.counters["ratio"] = f.buildSeconds[0] / f.buildSeconds[1];
}

std::size_t castOurs(const FaceBvh& bvh, const FaceRaySet& set) {
    std::size_t hits = 0;
    for (const benchrays::FaceRay& r : set.rays) {
        RayHit hit;
        hits += rayFirstHitFrom(bvh, r.origin, r.direction, kNoFace, set.tMin, hit);
    }
    return hits;
}

std::size_t castEmbree(RTCScene scene, const FaceRaySet& set) {
    std::size_t hits = 0;
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    for (const benchrays::FaceRay& r : set.rays) {
        RTCRayHit rh{};
        rh.ray.org_x = float(r.origin.x);
        rh.ray.org_y = float(r.origin.y);
        rh.ray.org_z = float(r.origin.z);
        rh.ray.dir_x = float(r.direction.x);
        rh.ray.dir_y = float(r.direction.y);
        rh.ray.dir_z = float(r.direction.z);
        rh.ray.tnear = float(set.tMin);
        rh.ray.tfar = std::numeric_limits<float>::infinity();
        rh.ray.mask = 0xffffffffu;
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(scene, &context, &rh);
        hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
    }
    return hits;
}

// Args: mesh. Every iteration casts every ray once through ours, then once
// through Embree, each pass timed on its own.
void BM_Rays(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const Prepared& p = preparedOf(kind);
    const FaceRaySet& set = p.rays;
    FaceBvh bvh;
    buildFaceBvh(bvh, p.mesh.vertices, p.mesh.faces);
    RTCScene scene = buildEmbreeScene(p);
    std::size_t hits[2] = {0, 0};
    double seconds[2] = {0.0, 0.0};
    for (auto _ : state) {
        double start = threadSeconds();
        hits[0] = castOurs(bvh, set);
        seconds[0] += threadSeconds() - start;
        start = threadSeconds();
        hits[1] = castEmbree(scene, set);
        seconds[1] += threadSeconds() - start;
        benchmark::DoNotOptimize(hits);
    }
    rtcReleaseScene(scene);
    const double cast = double(state.iterations()) * double(set.rays.size());
    Figures& f = gFigures[kind];
    for (int side = 0; side < 2; ++side) {
        f.raysPerSecond[side] = cast / seconds[side];
        f.hitsPerRay[side] = double(hits[side]) / double(set.rays.size());
    }
    state.SetLabel(benchrays::faceMeshName(kind));
    state.counters["oursRaysPerS"] = f.raysPerSecond[0];
    state.counters["embreeRaysPerS"] = f.raysPerSecond[1];
    state.counters["ratio"] = f.raysPerSecond[1] / f.raysPerSecond[0];
}

BENCHMARK(BM_Build)
    ->DenseRange(benchrays::kSphere, benchrays::kFanCaps)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);
BENCHMARK(BM_Rays)
    ->DenseRange(benchrays::kSphere, benchrays::kFanCaps)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%-10s %12s %12s %8s %14s %14s %8s %10s %10s\n", "mesh", "build ours s",
                "embree s", "ratio", "rays/s ours", "embree", "ratio", "hits ours", "embree");
    for (int kind = vantrel::benchrays::kSphere; kind <= vantrel::benchrays::kFanCaps; ++kind) {
        const auto found = vantrel::gFigures.find(kind);
        if (found == vantrel::gFigures.end()) {
            continue;
        }
        const vantrel::Figures& f = found->second;
        std::printf("%-10s %12.3f %12.3f %8.2f %14.0f %14.0f %8.2f %10.3f %10.3f\n",
                    vantrel::benchrays::faceMeshName(kind), f.buildSeconds[0], f.buildSeconds[1],
                    f.buildSeconds[0] / f.buildSeconds[1], f.raysPerSecond[0], f.raysPerSecond[1],
                    f.raysPerSecond[1] / f.raysPerSecond[0], f.hitsPerRay[0], f.hitsPerRay[1]);
    }
    return 0;
}
