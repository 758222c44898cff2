#pragma once

#include <string>
#include <string_view>

namespace vantrel {

// The one string escaper of every JSON text the system writes. Valid UTF-8
// passes unchanged; a byte that is not part of a valid UTF-8 sequence becomes
// \ufffd so that the text always parses.
std::string jsonEscape(std::string_view text);
std::string jsonQuote(std::string_view text);

bool isFiniteNumber(double value);

// "%.17g" in the classic locale; throws std::invalid_argument for inf/NaN.
std::string jsonNumber(double value);

// The number text of a manifest member whose producer may, against the odds,
// deliver an infinity or NaN: such a value prints as null instead of throwing
// out of the manifest.
std::string jsonNumberOrNull(double value);

}  // namespace vantrel
