/*
 * Each entry point leaves the geometry as it is: the functions that return a mesh return a copy of
 * their input, every stats or split-count output is reset to zero, the in-place fill does nothing,
 * and the loop builder returns an empty set.
 */
#include "meshcore/hole_filling.h"

namespace vantrel {

void fillHoles(IndexedMesh32&, HoleFillStats&, std::uint64_t&, bool, double,
               const MonotonicMsClock&) {}

IndexedMesh32 runHoleFill(const IndexedMesh32& mesh, HoleFillStats& stats,
                          std::uint64_t& splitCount, bool, double, const MonotonicMsClock&) {
    stats = {};
    splitCount = 0;
    return mesh;
}

BoundaryLoops buildBoundaryLoops(const IndexedMesh32&) {
    return {};
}

IndexedMesh32 splitCollinearBoundaryLoops(const IndexedMesh32& mesh, std::uint64_t& splitCount) {
    splitCount = 0;
    return mesh;
}

IndexedMesh32 fillBoundaryLoops(const IndexedMesh32& mesh, HoleFillStats& stats, bool, double,
                                const MonotonicMsClock&) {
    stats = {};
    return mesh;
}

}  // namespace vantrel
