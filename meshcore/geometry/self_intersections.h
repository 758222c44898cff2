#pragma once

#include <cstdint>
#include <vector>

#include "meshcore/mesh_types.h"

namespace vantrel {

// faceAId is the face met first in the scan's sweep order; a scan too large
// for a sweep walks the shell hierarchy instead and puts the smaller face
// index first.
struct SelfIntersectionPair {
    std::uint32_t faceAId = 0;
    std::uint32_t faceBId = 0;
};

// Field names are the artifact's keys. A successful scan with no pair proves
// the mesh free of crossings only when totalPairCountExact is set; otherwise
// it met contact it could not settle (ambiguousPairCountLowerBound) or
// stopped at a limit (scanTruncated), and its silence proves nothing.
struct SelfIntersectionReport {
    std::vector<SelfIntersectionPair> pairs;  // scan order, at most pairLimit
    std::uint32_t totalPairCount = 0;         // intersecting pairs met
    std::uint32_t ambiguousPairCountLowerBound = 0;
    std::uint32_t collectionLimit = 0;  // pairLimit + 1
    bool scanTruncated = false;         // stopped at a limit before the last candidate
    bool totalPairCountExact = false;   // completed without an ambiguous pair
};

// Collects the face pairs of the whole mesh that cross each other. The sweep
// serves while its candidate count fits the candidate budget, the shell
// hierarchy beyond, so the budget bounds the work either way. A scan
// truncated at the pair limit still succeeds; on failure the report keeps
// what was collected so far.
AnalysisResult collectSelfIntersections(const std::vector<Vec3>& vertices,
                                        const std::vector<Face>& faces, std::uint32_t pairLimit,
                                        SelfIntersectionReport& report);

}  // namespace vantrel
