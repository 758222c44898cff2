#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "meshcore/mesh_types.h"

namespace vantrel {

// The undirected edges of a triangle list and their uses, built once and read
// by every step that needs them. Edges are numbered in ascending
// (min << 32) | max key order; the uses of an edge are corners
// c = 3 x triangle + side (side k runs from corner k to corner (k + 1) mod 3),
// ascending, so a triangle appears in ascending order and a triangle that uses
// an edge twice appears twice. Built by two counting sorts, in time linear in
// the triangle and vertex counts, without hashing.
class EdgeUseIndex {
public:
    static constexpr std::uint32_t kNoEdge = std::numeric_limits<std::uint32_t>::max();

    explicit EdgeUseIndex(const std::vector<Triangle32>& triangles);
    // The same over vertex indices listed three per triangle, each below 2^32.
    explicit EdgeUseIndex(std::span<const std::uint64_t> cornerVertices);

    std::size_t edgeCount() const { return edgeHigh_.size(); }
    std::uint32_t low(std::uint32_t edge) const { return edgeLow_[edge]; }
    std::uint32_t high(std::uint32_t edge) const { return edgeHigh_[edge]; }
    std::span<const std::uint32_t> corners(std::uint32_t edge) const {
        return {useCorner_.data() + useBegin_[edge], useCorner_.data() + useBegin_[edge + 1]};
    }
    std::uint32_t useCount(std::uint32_t edge) const {
        return useBegin_[edge + 1] - useBegin_[edge];
    }
    // The edge of side c % 3 of triangle c / 3, as the triangles were when indexed.
    std::uint32_t edgeOfCorner(std::size_t corner) const { return cornerEdge_[corner]; }
    // The edge joining a and b, or kNoEdge.
    std::uint32_t find(std::uint32_t a, std::uint32_t b) const;

    // A vector that leaves its new elements uninitialised: every array here is
    // written in full before it is read, and zeroing first costs as much.
    template <class T>
    struct NoInit : std::allocator<T> {
        template <class U>
        struct rebind {
            using other = NoInit<U>;
        };
        template <class U>
        void construct(U* p) {
            ::new (static_cast<void*>(p)) U;
        }
        template <class U, class... Args>
        void construct(U* p, Args&&... args) {
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
        }
    };
    using Indices = std::vector<std::uint32_t, NoInit<std::uint32_t>>;

private:
    // ends(c) gives the two vertices of side c % 3 of triangle c / 3.
    template <class Ends>
    void build(std::size_t cornerCount, std::size_t vertexSlots, Ends ends);

    Indices lowBegin_;  // per smaller end, the range of its edges
    Indices edgeLow_;
    Indices edgeHigh_;
    Indices useBegin_;
    Indices useCorner_;
    Indices cornerEdge_;
};

}  // namespace vantrel
