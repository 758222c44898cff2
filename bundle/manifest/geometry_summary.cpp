#include "bundle/manifest/geometry_summary.h"

#include <limits>

#include "common/json_text.h"
#include "meshcore/vec3_math.h"
#include "record/mesh_model.h"

namespace vantrel {
namespace {

struct WorldBox {
    Vec3 min;
    Vec3 max;
};

// Only a strictly smaller or larger coordinate moves a bound, so NaN never
// does; a box that no vertex moved keeps its infinities and prints null.
WorldBox worldBox(const IndexedMesh& mesh) {
    WorldBox box;
    strictVertexBounds(mesh.vertices, box.min, box.max);
    return box;
}

bool faceFrameBoxUsed(const MeshModel& model) {
    return model.sessionPrepared && model.faceFrameExtentsOk && model.volumeGridTried &&
           model.gridBboxExtents.x > 0.0;
}

}  // namespace

void writeGeometrySummaryJson(std::ostream& out, const MeshModel& model) {
    if (!model.loaded) {
        return;
    }
    const IndexedMesh& source = model.repairState.sourceMesh;
    const WorldBox box = worldBox(source);
    const bool frameBox = faceFrameBoxUsed(model);
    out << ",\"geometrySummary\":{";
    if (frameBox) {
        out << "\"bbx\":" << jsonNumberOrNull(model.gridBboxExtents.x)
            << ",\"bby\":" << jsonNumberOrNull(model.gridBboxExtents.y)
            << ",\"bbz\":" << jsonNumberOrNull(model.gridBboxExtents.z) << ',';
    }
    // Coordinates near the double range can make an extent overflow to infinity.
    out << "\"axisAlignedBbx\":" << jsonNumberOrNull(box.max.x - box.min.x)
        << ",\"axisAlignedBby\":" << jsonNumberOrNull(box.max.y - box.min.y)
        << ",\"axisAlignedBbz\":" << jsonNumberOrNull(box.max.z - box.min.z)
        << ",\"pointCount\":" << source.vertices.size() << ",\"faceCount\":" << source.faces.size()
        << ",\"unitLength\":\"mm\"";
    if (frameBox) {
        out << ",\"basis\":\"source_face_normal\",\"source\":\""
            << (model.analysisUsesAcceptedMesh ? "accepted_mesh" : "source_mesh")
            << "\",\"coordinateSpace\":\"face_normal_frame\",\"dimensionOrder\":\"face_xyz\","
               "\"obbComputed\":true";
    } else {
        out << ",\"obbComputed\":false,\"obbFallbackReason\":\"mesh_engine_uses_face_frame\"";
    }
    out << '}';
}

}  // namespace vantrel
