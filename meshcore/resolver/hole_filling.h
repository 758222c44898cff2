#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "common/monotonic_clock.h"
#include "meshcore/input/edge_use_index.h"
#include "meshcore/input/mesh_checks32.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

// Counters of the hole filling; a rung sums them over its calls.
struct HoleFillStats {
    std::uint64_t loops = 0;       // boundary loops found
    std::uint64_t filled = 0;      // loops closed (triangulated or fanned)
    std::uint64_t tangled = 0;     // loops of at most 8 vertices with no allowed fill
    std::uint64_t large = 0;       // loops of 9 or more vertices, left open
    std::uint64_t unfinished = 0;  // boundary walks that did not close on 3 or more vertices
};

// One side of one triangle: side k runs from corner k to corner (k + 1) mod 3.
struct TriangleSide {
    std::uint32_t triangle = 0;
    std::uint32_t side = 0;
};

struct BoundaryLoops {
    // Undirected key of every side used exactly once -> its first owner in triangle order.
    // A hash map rather than the edge-use index: it is kept current while triangles split.
    std::unordered_map<std::uint64_t, TriangleSide, EdgeKeyHash> openSides;
    std::vector<std::vector<std::uint32_t>> loops;  // vertices in walking order
    std::uint64_t unfinished = 0;
};

inline constexpr double kHoleFillCapMs = 15000.0;

// Fills the holes of the working mesh within min(deadlineMs - now, 15 s) and adds
// the counters and the collinear split count to the rung's totals.
void fillHoles(IndexedMesh32& mesh, HoleFillStats& stats, std::uint64_t& collinearSplits,
               bool allowDegenerate, double deadlineMs, const MonotonicMsClock& clock = {});

BoundaryLoops buildBoundaryLoops(const IndexedMesh32& mesh);
// The same on an index of the mesh's edges made by the caller.
BoundaryLoops buildBoundaryLoops(const IndexedMesh32& mesh, const EdgeUseIndex& uses);

// Orients a copy of the mesh, closes collinear three-vertex cracks, then fills
// the loops, the two last steps being the functions below; the filled copy.
IndexedMesh32 runHoleFill(const IndexedMesh32& mesh, HoleFillStats& stats,
                          std::uint64_t& splitCount, bool allowDegenerate, double timeCapMs,
                          const MonotonicMsClock& clock = {});
// The same on the mesh itself.
void runHoleFillInPlace(IndexedMesh32& mesh, HoleFillStats& stats, std::uint64_t& splitCount,
                        bool allowDegenerate, double timeCapMs, const MonotonicMsClock& clock = {});

// Closes collinear three-vertex cracks; `splitCount` receives their number.
IndexedMesh32 splitCollinearBoundaryLoops(const IndexedMesh32& mesh, std::uint64_t& splitCount);
// The same on the mesh itself.
void splitCollinearBoundaryLoopsInPlace(IndexedMesh32& mesh, std::uint64_t& splitCount);

// Loops of up to 8 vertices get the least-area triangulation that uses no existing
// edge as a diagonal; once one loop is filled and the cap has passed, a centroid fan.
IndexedMesh32 fillBoundaryLoops(const IndexedMesh32& mesh, HoleFillStats& stats,
                                bool allowDegenerate, double timeCapMs,
                                const MonotonicMsClock& clock = {});
// The same on the mesh itself.
void fillBoundaryLoopsInPlace(IndexedMesh32& mesh, HoleFillStats& stats, bool allowDegenerate,
                              double timeCapMs, const MonotonicMsClock& clock = {});

}  // namespace vantrel
