#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "meshcore/mesh_types.h"

namespace vantrel {

// The one string escaper of every JSON text the system writes. Valid UTF-8
// passes unchanged; a byte that is not part of a valid UTF-8 sequence becomes
// \ufffd so that the text always parses.
std::string jsonEscape(std::string_view text);
std::string jsonQuote(std::string_view text);

bool isFiniteNumber(double value);

// "%.17g" in the classic locale; throws std::invalid_argument for inf/NaN.
std::string jsonNumber(double value);

std::ostream& writeVec3Json(std::ostream& out, const Vec3& v);

// Number texts for manifest members whose producer may, against the odds,
// deliver an infinity or NaN: such a value prints as null instead of throwing
// out of the manifest.
std::string jsonNumberOrNull(double value);
std::ostream& writeVec3OrNullJson(std::ostream& out, const Vec3& v);
std::ostream& writeMat3OrNullJson(std::ostream& out, const Mat3& m);

}  // namespace vantrel
