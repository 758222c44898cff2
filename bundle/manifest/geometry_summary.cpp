#include "bundle/manifest/geometry_summary.h"

#include "driver/model/mesh_model.h"

namespace vantrel {

void writeGeometrySummaryJson(std::ostream& out, const MeshModel& model) {
    if (!model.loaded) {
        return;
    }
    // The extents are added together with the face-frame computations.
    out << ",\"geometrySummary\":{}";
}

}  // namespace vantrel
