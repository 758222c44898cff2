#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "meshcore/geometry/containment_sweep.h"

namespace vantrel {

enum class SweepOverlapScan : std::uint8_t {
    complete,      // every candidate of the sweep was examined
    stopped,       // the visitor asked to stop
    limitReached,  // the sweep holds a candidate at index `limit`
};

// Receives an overlapping pair and its 0-based index among all candidates of
// the sweep; returns false to stop.
using SweepOverlapVisitor =
    std::function<bool(std::uint32_t faceA, std::uint32_t faceB, std::uint64_t index)>;

// The candidates of a self sweep are each face against every later face in
// sweep order whose interval on the sweep axis starts within its own. Visits
// those whose boxes overlap (closed intervals), in that order and with their
// candidate indices, visiting only candidates below `limit`. Where a face meets many
// others along the sweep axis, the overlaps are found through a box hierarchy
// instead of walking every candidate, so the cost follows the overlaps rather
// than the candidate count. `candidates` receives the number of candidates
// passed over: all of them when complete.
SweepOverlapScan scanSelfSweepOverlaps(const ShellSweep& sweep, std::span<const TriangleBox> boxes,
                                       std::uint64_t limit, const SweepOverlapVisitor& visit,
                                       std::uint64_t& candidates);

}  // namespace vantrel
