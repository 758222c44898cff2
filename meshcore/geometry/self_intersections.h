#pragma once

#include <cstdint>
#include <vector>

#include "meshcore/mesh_types.h"

namespace vantrel {

// faceAId is the face met first in the scan's sweep order.
struct SelfIntersectionPair {
    std::uint32_t faceAId = 0;
    std::uint32_t faceBId = 0;
};

// Field names are the artifact's keys.
struct SelfIntersectionReport {
    std::vector<SelfIntersectionPair> pairs;  // scan order, at most pairLimit
    std::uint32_t totalPairCount = 0;         // intersecting pairs met
    std::uint32_t ambiguousPairCountLowerBound = 0;
    std::uint32_t collectionLimit = 0;  // pairLimit + 1
    bool scanTruncated = false;         // stopped at a limit before the last candidate
    bool totalPairCountExact = false;   // completed without an ambiguous pair
};

// Collects the face pairs of the whole mesh that cross each other. A scan
// truncated at the pair limit still succeeds; on failure the report keeps
// what was collected so far.
AnalysisResult collectSelfIntersections(const std::vector<Vec3>& vertices,
                                        const std::vector<Face>& faces, std::uint32_t pairLimit,
                                        SelfIntersectionReport& report);

}  // namespace vantrel
