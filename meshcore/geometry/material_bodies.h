#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "meshcore/geometry/shell_containment.h"
#include "meshcore/geometry/topology.h"

namespace vantrel {

// Bodies with fewer faces are not counted (manifest "minRenderableFaceCount").
inline constexpr std::uint64_t kMinRenderableFaceCount = 12;

struct MaterialBody {
    std::uint32_t volumeId = 0;  // 1-based, in order of creation
    std::uint64_t faceCount = 0;
    bool countedAsBody = false;
    std::vector<std::uint32_t> shellComponentIds;  // 1-based component ids, ascending
};

struct MaterialBodyOwnership {
    std::vector<std::uint32_t> componentBodyId;  // per topology component
    std::vector<std::uint32_t> faceBodyId;       // per face
    std::vector<MaterialBody> volumes;           // in volumeId order
    std::uint64_t validVolumeCount = 0;
    std::uint64_t ignoredSmallVolumeCount = 0;
};

// Every solid shell (even nesting depth) starts a body; every cavity goes to
// the body whose shell directly encloses it; faces inherit their component's
// body. On failure `message` is set and `out` is not to be used.
bool assignMaterialBodies(const TopologyResult& topology, const ShellContainmentResult& containment,
                          MaterialBodyOwnership& out, std::string& message);

}  // namespace vantrel
