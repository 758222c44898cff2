#pragma once

#include <memory>
#include <vector>

#include "analysis/analysis_options.h"
#include "analysis/faces/face_bvh.h"
#include "analysis/faces/face_metrics.h"
#include "analysis/faces/face_records.h"
#include "analysis/stages/stage_inner_corners.h"
#include "meshcore/mesh_types.h"

namespace vantrel::test {

// A mesh as a prepared session holds it: face records whose normals are
// negated when the mesh is wound inward, and a face BVH over it.
class PreparedMesh {
public:
    explicit PreparedMesh(IndexedMesh m) : mesh(std::move(m)) {
        buildFaceRecords(mesh.vertices, mesh.faces, records);
        if (meshSignedVolume(mesh.vertices, mesh.faces) < 0.0) {
            for (FaceRecord& r : records) {
                r.normal = Vec3{-r.normal.x, -r.normal.y, -r.normal.z};
            }
        }
        buildFaceBvh(bvh, mesh.vertices, mesh.faces);
    }
    PreparedMesh(const PreparedMesh&) = delete;
    PreparedMesh& operator=(const PreparedMesh&) = delete;

    RayClearPredicate clear() const {
        return [this](const Vec3& p, const Vec3& d) { return rayIsClear(bvh, p, d); };
    }

    IndexedMesh mesh;
    std::vector<FaceRecord> records;
    FaceBvh bvh;
};

inline std::unique_ptr<PreparedMesh> prepare(IndexedMesh mesh) {
    return std::make_unique<PreparedMesh>(std::move(mesh));
}

// The face metrics a session prepares for the mesh.
inline FaceMetrics sessionFaceMetrics(const PreparedMesh& p) {
    FaceMetricOptions options;
    options.computeFaceAxisCodes = 1;
    FaceMetrics m;
    computeFaceMetrics(p.mesh.vertices, p.mesh.faces, options, m);
    return m;
}

}  // namespace vantrel::test
