#pragma once

#include <ostream>

#include "meshcore/mesh_types.h"

namespace vantrel {

// "[x,y,z]" and "[[X],[Y],[Z]]" with jsonNumberOrNull: members whose producer may, against the
// odds, deliver an infinity or NaN print it as null instead of throwing out of the manifest.
std::ostream& writeVec3OrNullJson(std::ostream& out, const Vec3& v);
std::ostream& writeMat3OrNullJson(std::ostream& out, const Mat3& m);

}  // namespace vantrel
