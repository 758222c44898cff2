#pragma once

#include <memory>
#include <vector>

#include "analysis/analysis_options.h"
#include "analysis/faces/face_bvh.h"
#include "analysis/faces/face_metrics.h"
#include "analysis/faces/face_records.h"
#include "analysis/faces/surface_classification.h"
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

// The axial corner chains, fillets and segments that surface classification
// finds along the identity Z axis, in a face-metrics record.
inline FaceMetrics axialFaceMetrics(const PreparedMesh& p) {
    SurfaceClassification sc;
    const AnalysisResult r =
        classifySurface(p.mesh.vertices, p.mesh.faces, p.records, Mat3{}, FaceMetricOptions{}, sc);
    FaceMetrics m;
    if (!r.ok) {
        return m;
    }
    m.axialFilletMaxDepthRatio = sc.axialFilletMaxDepthRatio;
    m.axialFilletMaxDepthMm = sc.axialFilletMaxDepthMm;
    m.axialFilletDeepCount = sc.axialFilletDeepCount;
    m.axialCornerLenDia = sc.axialCornerLenDia;
    m.axialCornerDeepLen = sc.axialCornerDeepLen;
    m.axialCornerLenSharp = sc.axialCornerLenSharp;
    m.axialCornerChainCount = sc.axialCornerChainCount;
    m.axialSegments = sc.axialSegments;
    m.axialCornerChains = sc.axialCornerChains;
    m.axialFillets = sc.axialFillets;
    return m;
}

}  // namespace vantrel::test
