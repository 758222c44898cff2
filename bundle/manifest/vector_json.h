#pragma once

#include <ostream>

#include "meshcore/mesh_types.h"

namespace vantrel {

// "[x,y,z]" and "[[X],[Y],[Z]]" with jsonNumber: a component that is not finite throws
// std::invalid_argument ("non-finite value cannot be serialized"), as jsonNumber does.
std::ostream& writeVec3Json(std::ostream& out, const Vec3& v);
std::ostream& writeMat3Json(std::ostream& out, const Mat3& m);

// The same arrays with jsonNumberOrNull. The manifest writes its vectors and matrices through
// these: a member whose producer may, against the odds, deliver an infinity or NaN prints it as
// null instead of throwing out of the manifest, and the thickness and gap quality evidence
// promises null for every non-finite number it holds.
std::ostream& writeVec3OrNull(std::ostream& out, const Vec3& v);
std::ostream& writeMat3OrNull(std::ostream& out, const Mat3& m);

}  // namespace vantrel
