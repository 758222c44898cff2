#pragma once

#include <cstdint>
#include <limits>
#include <span>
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

private:
    std::vector<std::uint32_t> lowBegin_;  // per smaller end, the range of its edges
    std::vector<std::uint32_t> edgeLow_;
    std::vector<std::uint32_t> edgeHigh_;
    std::vector<std::uint32_t> useBegin_;
    std::vector<std::uint32_t> useCorner_;
    std::vector<std::uint32_t> cornerEdge_;
};

}  // namespace vantrel
