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

}  // namespace vantrel
