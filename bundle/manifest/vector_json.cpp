#include "bundle/manifest/vector_json.h"

#include "common/json_text.h"

namespace vantrel {

std::ostream& writeVec3OrNullJson(std::ostream& out, const Vec3& v) {
    out << '[' << jsonNumberOrNull(v.x) << ',' << jsonNumberOrNull(v.y) << ','
        << jsonNumberOrNull(v.z) << ']';
    return out;
}

std::ostream& writeMat3OrNullJson(std::ostream& out, const Mat3& m) {
    out << '[';
    writeVec3OrNullJson(out, m.x) << ',';
    writeVec3OrNullJson(out, m.y) << ',';
    writeVec3OrNullJson(out, m.z) << ']';
    return out;
}

}  // namespace vantrel
