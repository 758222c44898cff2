#pragma once

#include <cstdint>

namespace vantrel {

enum class EvidenceState : std::int32_t { unknown = 0, valid = 1, invalid = 2, unavailable = 3 };

}  // namespace vantrel
