// Face BVH on the two 1M-face inputs: a smooth torus and a plate of long
// slivers studded with 80,089 small blocks. Build time with the heap peak of
// one build, and rays per second of rayAllHits and rayNearestHit for three
// kinds of ray: from face centroids into the material (thickness), axis
// parallel from a lattice around the part (volumes), and random. Then the
// four meshes of the Embree comparison (bench/embree) with its rays: build
// time, and rays per second of each query.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <utility>

#include "analysis/faces/face_bvh.h"
#include "bench/bench_memory.h"
#include "bench/face_ray_sets.h"
#include "bench/support/heap_counter.h"
#include "meshcore/geometry/face_records.h"
#include "tests/support/flat_meshes.h"
#include "tests/support/large_meshes.h"

namespace vantrel {
namespace {

enum MeshKind : int { kSmooth = 0, kFeatureDense = 1 };
enum RayKind : int { kInward = 0, kLattice = 1, kRandom = 2 };

const char* meshName(int kind) {
    return kind == kSmooth ? "torus" : "blockPlate";
}

const IndexedMesh& meshOf(int kind) {
    static std::map<int, IndexedMesh> meshes;
    auto it = meshes.find(kind);
    if (it == meshes.end()) {
        it = meshes
                 .emplace(kind, kind == kSmooth ? test::makeLargeSmoothMesh()
                                                : test::makeLargeFeatureDenseMesh())
                 .first;
    }
    return it->second;
}

// Builds one tree per (mesh kind, split) pair on first request and keeps it for later runs. The
// unique_ptr keeps each tree at a fixed address, so the returned reference stays valid as the map
// grows; operator[] creates a null slot the first time.
const FaceBvh& bvhOf(int kind, FaceBvhSplit split) {
    static std::map<std::pair<int, FaceBvhSplit>, std::unique_ptr<FaceBvh>> trees;
    auto& slot = trees[{kind, split}];
    if (!slot) {
        slot = std::make_unique<FaceBvh>();
        const IndexedMesh& mesh = meshOf(kind);
        buildFaceBvh(*slot, mesh.vertices, mesh.faces, split);
    }
    return *slot;
}

struct Ray {
    Vec3 origin;
    Vec3 direction;
};

// State of a linear congruential generator. raysOf reseeds it before each ray set, so a set comes
// out the same whichever benchmark builds it first.
std::uint64_t gState = 0x9e3779b97f4a7c15ULL;
double uniform() {
    gState = gState * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 53 bits over 2^53 give a double in [0, 1): the largest shifted value, 2^53 - 1, maps
    // to just under 1.
    return double(gState >> 11) / double(1ULL << 53);
}

// Rejection sampling: points of the cube [-1, 1]^3 are kept only if they fall inside the unit
// ball, so directions are uniform over the sphere rather than bunched toward the cube's corners.
// The 0.1 lower bound keeps the division away from near-zero lengths.
Vec3 randomUnit() {
    for (;;) {
        const Vec3 v{2 * uniform() - 1, 2 * uniform() - 1, 2 * uniform() - 1};
        const double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        if (l > 0.1 && l <= 1.0) {
            return {v.x / l, v.y / l, v.z / l};
        }
    }
}

constexpr std::size_t kRayCount = 65536;

// An empty vector marks a set not yet built. Sets are cached per (mesh kind, ray kind) and always
// filled to kRayCount.
const std::vector<Ray>& raysOf(int meshKind, int rayKind) {
    static std::map<std::pair<int, int>, std::vector<Ray>> sets;
    auto& rays = sets[{meshKind, rayKind}];
    if (!rays.empty()) {
        return rays;
    }
    const IndexedMesh& mesh = meshOf(meshKind);
    const Bounds3 bounds = test::boundsOf(mesh.vertices);
    const Vec3& lo = bounds.min;
    const Vec3& hi = bounds.max;
    std::vector<FaceRecord> records;
    buildFaceRecords(mesh.vertices, mesh.faces, records);
    // The seed mixes both kinds, so each of the six sets differs from the others yet repeats from
    // run to run.
    gState = 0x9e3779b97f4a7c15ULL + std::uint64_t(meshKind) * 977 + std::uint64_t(rayKind);
    const double lattice = 0.05;  // lattice points fall on the plate's planes
    while (rays.size() < kRayCount) {
        if (rayKind == kInward) {
            // uniform() is below 1, but the product can round up to the face count; the clamp on
            // the next line keeps the index in range.
            const auto f = static_cast<std::size_t>(uniform() * double(mesh.faces.size()));
            const FaceRecord& r = records[std::min(f, mesh.faces.size() - 1)];
            // Origin at the face centroid, direction the negated normal, so the ray leaves the
            // face against its normal.
            rays.push_back({r.centroid, {-r.normal.x, -r.normal.y, -r.normal.z}});
        } else if (rayKind == kLattice) {
            // The % 3 keeps the axis in 0..2 even if the product reaches 3.
            const int axis = static_cast<int>(uniform() * 3.0) % 3;
            const double sign = uniform() < 0.5 ? -1.0 : 1.0;
            double p[3] = {lo.x + uniform() * (hi.x - lo.x), lo.y + uniform() * (hi.y - lo.y),
                           lo.z + uniform() * (hi.z - lo.z)};
            for (double& c : p) {
                // Snaps each coordinate to the nearest multiple of 0.05, e.g. 1.234 / 0.05 =
                // 24.68, which rounds to 25 and gives 1.25.
                c = std::round(c / lattice) * lattice;
            }
            const double start[3] = {lo.x - 1, lo.y - 1, lo.z - 1};
            const double end[3] = {hi.x + 1, hi.y + 1, hi.z + 1};
            // On the ray's axis the origin sits 1 unit outside the bounds, on the side it travels
            // away from: sign +1 starts at lo - 1 and heads toward +.
            p[axis] = sign > 0 ? start[axis] : end[axis];
            Vec3 d{0, 0, 0};
            (axis == 0 ? d.x : axis == 1 ? d.y : d.z) = sign;
            rays.push_back({{p[0], p[1], p[2]}, d});
        } else {
            rays.push_back({{lo.x + uniform() * (hi.x - lo.x), lo.y + uniform() * (hi.y - lo.y),
                             lo.z + uniform() * (hi.z - lo.z)},
                            randomUnit()});
        }
    }
    return rays;
}

using benchmem::peakRssMiB;

// Bytes the finished hierarchy holds (the node sequence reserves room for
// 2n - 1 nodes, but untouched pages cost nothing).
std::size_t bvhBytes(const FaceBvh& bvh) {
    // Sums size(), not capacity(), of every array, so reserved but unused room is not counted.
    return bvh.nodes.size() * sizeof(FaceBvhNode) + bvh.faceOrder.size() * sizeof(std::uint32_t) +
           (bvh.centroids.size() + bvh.boxMin.size() + bvh.boxMax.size()) * sizeof(Vec3) +
           bvh.packedPairs.size() * sizeof(FaceBvhNodePair) +
           bvh.triangles.size() * sizeof(FaceBvhTrianglePair) +
           bvh.wide.size() * sizeof(FaceBvhWideNode) +
           bvh.wideSlabs.size() * sizeof(FaceBvhWideSlabs);
}

// Args: mesh kind, split (0 surface area, 1 median).
void BM_Build(benchmark::State& state) {
    const IndexedMesh& mesh = meshOf(static_cast<int>(state.range(0)));
    const auto split = static_cast<FaceBvhSplit>(state.range(1));
    // The tree is reused across iterations, so later builds may run into storage already held. The
    // separate fresh tree below gives the heap peak of a build that starts empty.
    FaceBvh bvh;
    for (auto _ : state) {
        buildFaceBvh(bvh, mesh.vertices, mesh.faces, split);
        benchmark::DoNotOptimize(bvh.nodes.data());
    }
    FaceBvh fresh;
    // The value returned is the heap in use now; heapPeak() minus it is the growth caused by the
    // one build that follows.
    const std::size_t before = benchheap::startHeapPeak();
    buildFaceBvh(fresh, mesh.vertices, mesh.faces, split);
    state.SetLabel(std::string(meshName(static_cast<int>(state.range(0)))) +
                   (split == FaceBvhSplit::median ? "/median" : "/surfaceArea"));
    state.counters["faces"] = static_cast<double>(mesh.faces.size());
    state.counters["nodes"] = static_cast<double>(fresh.nodes.size());
    state.counters["bvhMiB"] = static_cast<double>(bvhBytes(fresh)) / 1048576.0;
    state.counters["buildHeapPeakMiB"] =
        static_cast<double>(benchheap::heapPeak() - before) / 1048576.0;
    state.counters["maxRssMiB"] = peakRssMiB();
}

// Args: mesh kind, split, ray kind, query (0 all hits, 1 nearest hit). One
// iteration casts 256 rays; items are rays.
void BM_Rays(benchmark::State& state) {
    const int meshKind = static_cast<int>(state.range(0));
    const auto split = static_cast<FaceBvhSplit>(state.range(1));
    const int rayKind = static_cast<int>(state.range(2));
    const bool nearest = state.range(3) != 0;
    const FaceBvh& bvh = bvhOf(meshKind, split);
    const std::vector<Ray>& rays = raysOf(meshKind, rayKind);
    std::vector<RayHit> hits;
    // next persists across iterations and cycles through the 65,536 rays, so successive batches
    // use different rays; at 256 rays a batch, the set wraps every 256 iterations.
    std::size_t next = 0;
    std::size_t hitCount = 0;
    constexpr std::size_t kBatch = 256;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kBatch; ++i) {
            const Ray& r = rays[next];
            next = (next + 1) % rays.size();
            if (nearest) {
                // A negative t means the ray hit nothing, so only t >= 0 is counted.
                const double t = rayNearestHit(bvh, r.origin, r.direction, kNoFace, nullptr, 0.0);
                hitCount += t >= 0 ? 1 : 0;
            } else {
                // The hits vector is reused across rays, and hitCount adds every hit of the ray,
                // so hitsPerRay can exceed 1 here.
                rayAllHits(bvh, r.origin, r.direction, hits);
                hitCount += hits.size();
            }
        }
    }
    static const char* const kRayNames[] = {"inward", "lattice", "random"};
    state.SetLabel(std::string(meshName(meshKind)) +
                   (split == FaceBvhSplit::median ? "/median/" : "/surfaceArea/") +
                   kRayNames[rayKind] + (nearest ? "/nearest" : "/allHits"));
    // Items are rays: 256 per iteration times the iteration count.
    const double cast = double(state.iterations()) * kBatch;
    state.SetItemsProcessed(static_cast<std::int64_t>(cast));
    state.counters["hitsPerRay"] = double(hitCount) / cast;
}

// Four runs: both meshes times both splits, with split 0 surface area and 1 median.
BENCHMARK(BM_Build)
    ->ArgsProduct({{kSmooth, kFeatureDense}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
// 24 runs: 2 meshes x 2 splits x 3 ray kinds x 2 queries.
BENCHMARK(BM_Rays)
    ->ArgsProduct({{kSmooth, kFeatureDense}, {0, 1}, {kInward, kLattice, kRandom}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// Caches meshes the same way as meshOf, but for the four face meshes of the Embree comparison.
const IndexedMesh& faceMeshOf(int kind) {
    static std::map<int, IndexedMesh> meshes;
    auto it = meshes.find(kind);
    if (it == meshes.end()) {
        it = meshes.emplace(kind, benchrays::makeFaceMesh(kind)).first;
    }
    return it->second;
}

// Args: face mesh.
void BM_FaceMeshBuild(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const IndexedMesh& mesh = faceMeshOf(kind);
    FaceBvh bvh;
    for (auto _ : state) {
        // Uses the default split of buildFaceBvh, as the Embree comparison does.
        buildFaceBvh(bvh, mesh.vertices, mesh.faces);
        benchmark::DoNotOptimize(bvh.nodes.data());
    }
    state.SetLabel(benchrays::faceMeshName(kind));
    state.counters["faces"] = static_cast<double>(mesh.faces.size());
    // Measured on the tree left by the last iteration of the timed loop.
    state.counters["bvhBytesPerFace"] =
        static_cast<double>(bvhBytes(bvh)) / static_cast<double>(mesh.faces.size());
}

// Args: face mesh, query (0 rayFirstHitFrom, 1 rayNearestHit, 2 rayAllHits).
// One iteration casts 256 rays; items are rays.
void BM_FaceMeshRays(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const int query = static_cast<int>(state.range(1));
    const IndexedMesh& mesh = faceMeshOf(kind);
    // Tree and ray set are built once per mesh kind, on the first run of any query, and shared by
    // the other two queries.
    static std::map<int, std::pair<std::unique_ptr<FaceBvh>, benchrays::FaceRaySet>> prepared;
    auto& slot = prepared[kind];
    if (!slot.first) {
        slot.first = std::make_unique<FaceBvh>();
        buildFaceBvh(*slot.first, mesh.vertices, mesh.faces);
        slot.second = benchrays::faceRaysOf(mesh, benchrays::faceRayStride(mesh));
    }
    const FaceBvh& bvh = *slot.first;
    const benchrays::FaceRaySet& set = slot.second;
    std::vector<RayHit> hits;
    std::size_t next = 0;
    std::size_t hitCount = 0;
    constexpr std::size_t kBatch = 256;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kBatch; ++i) {
            const benchrays::FaceRay& r = set.rays[next];
            next = (next + 1) % set.rays.size();
            if (query == 0) {
                RayHit hit;
                // set.tMin is the smallest t accepted, 1e-7 of the mesh's largest extent.
                hitCount += rayFirstHitFrom(bvh, r.origin, r.direction, kNoFace, set.tMin, hit);
            } else if (query == 1) {
                hitCount +=
                    rayNearestHit(bvh, r.origin, r.direction, kNoFace, nullptr, set.tMin) >= 0;
            } else {
                // rayAllHits takes no tMin, so its count can include hits at or near the ray's
                // origin.
                rayAllHits(bvh, r.origin, r.direction, hits);
                hitCount += hits.size();
            }
        }
    }
    static const char* const kQueries[] = {"firstHitFrom", "nearestHit", "allHits"};
    state.SetLabel(std::string(benchrays::faceMeshName(kind)) + "/" + kQueries[query]);
    const double cast = double(state.iterations()) * kBatch;
    state.SetItemsProcessed(static_cast<std::int64_t>(cast));
    state.counters["hitsPerRay"] = double(hitCount) / cast;
}

BENCHMARK(BM_FaceMeshBuild)
    ->DenseRange(benchrays::kSphere, benchrays::kFanCaps)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
// Twelve runs: the four face meshes times the three queries.
BENCHMARK(BM_FaceMeshRays)
    ->ArgsProduct({benchmark::CreateDenseRange(benchrays::kSphere, benchrays::kFanCaps, 1),
                   {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
