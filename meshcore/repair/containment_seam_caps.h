#pragma once

#include <cstdint>
#include <string>

#include "meshcore/mesh_types.h"

namespace vantrel {

// The split itself returns no caps, rejected or split; the repair pipeline
// records not run and split adopted.
enum SeamCapStatus : std::int32_t {
    kSeamCapNotRun = 0,
    kSeamCapNoCaps = 1,
    kSeamCapRejected = 2,
    kSeamCapSplit = 3,
    kSeamCapSplitAdopted = 4,
};

inline constexpr std::uint64_t kSeamCapBudget = 64;

struct SeamCapResult {
    IndexedMesh mesh;  // the split mesh for status split; empty otherwise
    std::int32_t status = kSeamCapNoCaps;
    std::uint64_t capCount = 0;
    std::string message;  // empty unless rejected
};

// Flips the long edge of every near-degenerate cap to the edge from its apex
// to the far vertex of the face across, keeping the face count and every
// neighbour's winding. The input is left as it is; its indices must be in
// range.
SeamCapResult splitContainmentSeamCaps(const IndexedMesh& mesh);

}  // namespace vantrel
