#include "bundle/manifest/evidence_json.h"

#include "driver/model/mesh_model.h"

namespace vantrel {

void writeEvidenceJson(std::ostream& out, const MeshModel& model) {
    if (!model.sessionPrepared) {
        return;
    }
    out << ",\"evidence\":{}";
}

}  // namespace vantrel
