#pragma once

#include <ostream>
#include <string>

#include "meshcore/mesh_types.h"

namespace vantrel {

// Number texts for manifest members whose producer may, against the odds,
// deliver an infinity or NaN: such a value prints as null instead of throwing
// out of the manifest.
std::string jsonNumberOrNull(double value);
std::ostream& writeVec3OrNullJson(std::ostream& out, const Vec3& v);
std::ostream& writeMat3OrNullJson(std::ostream& out, const Mat3& m);

}  // namespace vantrel
