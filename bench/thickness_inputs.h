#pragma once

// What the session prepares before the thickness, gap and slot stages run: the face records
// (normals outward), the face hierarchy and the largest extent of the mesh's box.

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "analysis/faces/face_bvh.h"
#include "meshcore/geometry/face_records.h"
#include "tests/support/flat_meshes.h"

namespace vantrel::bench {

struct ThicknessInputs {
    IndexedMesh mesh;
    std::vector<FaceRecord> records;
    FaceBvh bvh;
    double largestExtent = 0.0;
};

inline std::unique_ptr<ThicknessInputs> prepareThicknessInputs(IndexedMesh mesh) {
    auto p = std::make_unique<ThicknessInputs>();
    p->mesh = std::move(mesh);
    buildFaceRecords(p->mesh.vertices, p->mesh.faces, p->records);
    if (meshSignedVolume(p->mesh.vertices, p->mesh.faces) < 0.0) {
        for (FaceRecord& r : p->records) {
            r.normal = {-r.normal.x, -r.normal.y, -r.normal.z};
        }
    }
    buildFaceBvh(p->bvh, p->mesh.vertices, p->mesh.faces);
    const Bounds3 bounds = test::boundsOf(p->mesh.vertices);
    p->largestExtent = std::max(
        {bounds.max.x - bounds.min.x, bounds.max.y - bounds.min.y, bounds.max.z - bounds.min.z});
    return p;
}

}  // namespace vantrel::bench
