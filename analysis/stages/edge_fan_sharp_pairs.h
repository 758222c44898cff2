#pragma once

#include <cstdint>
#include <vector>

#include "meshcore/mesh_types.h"

namespace vantrel {

// Whether two face normals differ by 45 degrees or more, as the thickness and
// gap evidence decides it for one pair: acos of their clamped dot product.
bool normalsMeetSharply(const Vec3& p, const Vec3& q);

// The pairs of faces around one edge that meet sharply.
struct EdgeFanSharpPairs {
    std::uint64_t pairCount = 0;       // unordered pairs of entries that meet sharply
    std::vector<std::uint8_t> marked;  // per entry: 1 when in at least one such pair
};

// The same answer as `normalsMeetSharply` over every pair of `normals` (the
// unit normals of faces that share one edge, zero for a degenerate face),
// without testing every pair: such normals lie on the circle around the edge
// (`edgeDirection`, any length), so after one sort by angle the pairs far from
// the threshold are counted by position, and only the pairs within rounding of
// it, and the normals off the circle, are tested one by one.
EdgeFanSharpPairs countSharpPairsAroundEdge(const std::vector<Vec3>& normals,
                                            const Vec3& edgeDirection);

}  // namespace vantrel
