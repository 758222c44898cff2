#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "analysis/faces/face_bvh.h"
#include "analysis/stages/stage_thickness_gap.h"
#include "meshcore/geometry/face_records.h"
#include "meshcore/mesh_types.h"
#include "tests/support/flat_meshes.h"
#include "tests/support/test_meshes.h"

namespace vantrel::test {

// An axis-aligned box whose six sides are each a fan of four triangles around
// the side's centre, wound outward. Sides in the order -z, +z, -y, +y, -x, +x,
// so the faces of side s are 4s .. 4s + 3. A fan's corners are symmetric about
// its centre, so the corner points of one side have no cross covariance.
inline IndexedMesh makeFanBox(const Vec3& lo, const Vec3& hi) {
    IndexedMesh m;
    for (int i = 0; i < 8; ++i) {
        m.vertices.push_back({(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z});
    }
    // Corners of each side counter-clockwise seen from outside.
    const int sides[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& s : sides) {
        const Vec3& a = m.vertices[s[0]];
        const Vec3& c = m.vertices[s[2]];
        const auto centre = static_cast<std::uint64_t>(m.vertices.size());
        m.vertices.push_back({(a.x + c.x) * 0.5, (a.y + c.y) * 0.5, (a.z + c.z) * 0.5});
        for (int k = 0; k < 4; ++k) {
            m.faces.push_back({centre, std::uint64_t(s[k]), std::uint64_t(s[(k + 1) % 4])});
        }
    }
    return m;
}

// What the session hands the stage: face records whose normals face out of
// the material (negated for a mesh of negative signed volume), a BVH and the
// largest extent.
struct StageInput {
    IndexedMesh mesh;
    std::vector<FaceRecord> records;
    FaceBvh bvh;
    double largestExtent = 0.0;

    explicit StageInput(IndexedMesh m) : mesh(std::move(m)) {
        buildFaceRecords(mesh.vertices, mesh.faces, records);
        if (meshSignedVolume(mesh.vertices, mesh.faces) < 0.0) {
            for (FaceRecord& r : records) {
                r.normal = {-r.normal.x, -r.normal.y, -r.normal.z};
            }
        }
        buildFaceBvh(bvh, mesh.vertices, mesh.faces);
        const Bounds3 bounds = boundsOf(mesh.vertices);
        const Vec3& lo = bounds.min;
        const Vec3& hi = bounds.max;
        largestExtent = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
    }
    StageInput(const StageInput&) = delete;
    StageInput& operator=(const StageInput&) = delete;

    AnalysisResult run(ThicknessGapResult& result, const ThicknessGapOptions& options = {},
                       double axisAlignedRatio = 1.0) const {
        return calThicknessAndGap(bvh, mesh.vertices, mesh.faces, records, {}, options, result,
                                  largestExtent, axisAlignedRatio);
    }
};

// 1,100 separate 1 x 1 x 0.2 tiles on a grid: 2,200 thickness components.
inline IndexedMesh tileGrid() {
    IndexedMesh tiles;
    for (int i = 0; i < 1100; ++i) {
        const double x = 2.0 * (i % 40);
        const double y = 2.0 * (i / 40);
        testmesh::append(tiles, testmesh::box({x, y, 0}, {x + 1, y + 1, 0.2}));
    }
    return tiles;
}

}  // namespace vantrel::test
