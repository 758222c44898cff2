#pragma once

// The four 1M-face meshes of the whole-run benchmark and the rays the face hierarchy is compared
// on, with and without Embree: two rays per sampled face, from its centroid along each side of its
// normal, answered by the first hit at t >= 1e-7 x the mesh's extent (the thickness stage's query).

#include <algorithm>
#include <cstddef>
#include <vector>

#include "meshcore/geometry/face_records.h"
#include "tests/support/benchmark_parts.h"

namespace vantrel::benchrays {

enum FaceMesh : int { kSphere = 0, kSpiky = 1, kPinPlate = 2, kFanCaps = 3 };

inline const char* faceMeshName(int kind) {
    static const char* const kNames[] = {"sphere", "spiky", "pinPlate", "fanCaps"};
    return kNames[kind];
}

// The whole-run benchmark's parts of those names.
inline IndexedMesh makeFaceMesh(int kind) {
    static const char* const kParts[] = {"sphere", "spiky", "pins", "fancap"};
    for (const test::BenchmarkPart& part : test::wholeRunBenchmarkParts()) {
        if (part.name == kParts[kind]) {
            return part.make();
        }
    }
    return {};
}

struct FaceRay {
    Vec3 origin;
    Vec3 direction;  // unit
};

struct FaceRaySet {
    std::vector<FaceRay> rays;
    double tMin = 0.0;
};

// Rays of every `stride`-th face, the outward one first.
inline FaceRaySet faceRaysOf(const IndexedMesh& mesh, std::size_t stride) {
    std::vector<FaceRecord> records;
    buildFaceRecords(mesh.vertices, mesh.faces, records);
    Vec3 lo = mesh.vertices.front();
    Vec3 hi = lo;
    for (const Vec3& v : mesh.vertices) {
        lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
        hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
    }
    FaceRaySet set;
    set.tMin = 1e-7 * std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
    for (std::size_t f = 0; f < records.size(); f += stride) {
        const FaceRecord& r = records[f];
        set.rays.push_back({r.centroid, r.normal});
        set.rays.push_back({r.centroid, {-r.normal.x, -r.normal.y, -r.normal.z}});
    }
    return set;
}

// Sampled faces per mesh: 32,768 of the 1M, so that a pass over the slow
// fan-cap rays stays within seconds.
inline std::size_t faceRayStride(const IndexedMesh& mesh) {
    return std::max<std::size_t>(1, mesh.faces.size() / 32768);
}

}  // namespace vantrel::benchrays
