#pragma once

#include <cstdint>

namespace vantrel {

// State of a topology or containment result as the manifest names it.
enum class EvidenceState : std::uint8_t { unknown = 0, valid = 1, invalid = 2, unavailable = 3 };

}  // namespace vantrel
