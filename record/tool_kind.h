#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

// Which deliverable runs: `dravon` analyses everything, `kelmet` the volume subset.
enum class ToolKind : std::int32_t { analyse = 0, volume = 1 };

// "analyse" or "volume".
inline std::string profileName(ToolKind toolKind) {
    return toolKind == ToolKind::volume ? "volume" : "analyse";
}

}  // namespace vantrel
