#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "meshcore/geometry/triangle_pair.h"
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

// A word-wise FNV-1a digest of the coordinate bits and indices a collection
// reads, for a caller that keeps a report and must know it was made on the
// mesh at hand.
std::uint64_t selfIntersectionInputDigest(const std::vector<Vec3>& vertices,
                                          const std::vector<Face>& faces);

// Resets the report for a collection of at most pairLimit pairs over
// `faceCount` faces; the refusal of an input the collection does not take,
// else nothing.
std::optional<AnalysisResult> startSelfIntersections(std::uint64_t faceCount,
                                                     std::uint32_t pairLimit,
                                                     SelfIntersectionReport& report);

// The collection's handling of each box-overlapping candidate, for a walk
// that classifies the pairs itself (shared-vertex handling on) in the
// collection's own order, so that one walk can serve another consumer too.
class SelfIntersectionCollector {
public:
    // `report` was started by startSelfIntersections.
    SelfIntersectionCollector(std::span<const Vec3> vertices, std::span<const Face> faces,
                              std::uint32_t pairLimit, SelfIntersectionReport& report)
        : vertices_(vertices), faces_(faces), pairLimit_(pairLimit), report_(report) {}

    // One classified pair; an empty class means the geometry budget ran out.
    // False when the collection has ended: a limit was met or the budget ran
    // out.
    bool take(std::uint32_t faceA, std::uint32_t faceB, std::optional<TrianglePairClass> cls);
    bool ended() const { return ended_; }

    // The outcome of a walk that ran to its end.
    AnalysisResult complete();
    // The outcome once take answered false: a truncation succeeds, an
    // exhausted geometry budget does not.
    AnalysisResult stopped() const;
    // The outcome of a walk that met the candidate budget: a sweep after
    // `candidates` candidates, a hierarchy after `checks` node and leaf checks.
    AnalysisResult sweepBudgetReached(std::uint64_t candidates) const;
    AnalysisResult hierarchyBudgetReached(std::uint64_t checks) const;

private:
    bool crossAlongSegment(std::uint32_t a, std::uint32_t b) const;

    std::span<const Vec3> vertices_;
    std::span<const Face> faces_;
    std::uint32_t pairLimit_;
    SelfIntersectionReport& report_;
    bool ended_ = false;
    bool geometryExhausted_ = false;
};

}  // namespace vantrel
