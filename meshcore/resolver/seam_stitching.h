#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>

#include "common/monotonic_clock.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

// Work counter of one stitch call: every step is counted, the deadline is read
// every 256 steps.
struct WorkBudget {
    double deadlineMs = 0.0;
    std::uint64_t steps = 0;
    MonotonicMsClock clock;
};

inline constexpr std::uint64_t kWorkBudgetSteps = 8000000;

// Thrown by checkWorkBudget; what() is "work budget exceeded" or
// "time budget exceeded". The resolver turns it into a failed rung.
class WorkBudgetExceeded : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Counts one step; throws WorkBudgetExceeded past 8,000,000 steps, or on the
// 1st, 257th, 513th ... step when the clock has reached the deadline.
void checkWorkBudget(WorkBudget& budget);

// Welds pairs of opposite open edges whose ends coincide on the 1e-4 grid; the
// mesh changes only when at least one pair was welded, and then the answer is
// true. Never fails.
bool runSeamStep(IndexedMesh32& mesh);

// Removes open flat patches (doubled walls, flaps) at least 99 % covered by an
// opposite-facing surface of another patch. Expects a mesh within the mesh
// limits; throws WorkBudgetExceeded.
IndexedMesh32 dropCoveredOpenPatches(const IndexedMesh32& mesh, double deadlineMs,
                                     const MonotonicMsClock& clock = {});
// The same on the mesh itself; true when patches were dropped. After the
// exception the mesh is as it came.
bool dropCoveredOpenPatchesInPlace(IndexedMesh32& mesh, double deadlineMs,
                                   const MonotonicMsClock& clock = {});

// Closes T-junctions: splits a triangle's open side at the nearest vertex lying
// on it (at most 32 passes). Expects a mesh within the mesh limits; throws
// WorkBudgetExceeded.
IndexedMesh32 splitOpenEdgesAtVertices(const IndexedMesh32& mesh, double deadlineMs,
                                       const MonotonicMsClock& clock = {});
// The same on the mesh itself; after the exception the mesh holds the splits
// made until then.
void splitOpenEdgesAtVerticesInPlace(IndexedMesh32& mesh, double deadlineMs,
                                     const MonotonicMsClock& clock = {});

}  // namespace vantrel
