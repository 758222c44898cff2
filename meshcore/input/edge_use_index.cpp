/*
 * Builds the tables of EdgeUseIndex from any source of triangle sides and answers edge lookups.
 * Both constructors reduce their input to three things: a corner count, a vertex-slot count one
 * above the largest index, and an ends(c) function. build takes these, orders the corners by
 * (smaller end, larger end) with two stable counting sorts, and walks the result once to number
 * the edges. find then searches only the edges that share its smaller end, through the per-vertex
 * ranges that build leaves in lowBegin_.
 */
#include "meshcore/input/edge_use_index.h"

#include <algorithm>

namespace vantrel {
namespace {

using Indices = EdgeUseIndex::Indices;

// Stable counting sort by key(item) < buckets of the items that `each` hands
// out, in the order it hands them out.
template <class Each, class Key>
void countingSort(Each each, std::size_t count, Indices& out, std::size_t buckets, Key key) {
    // Indices leaves new elements uninitialised, so the counts are zeroed by hand. Slot key + 1
    // holds the count of key, so after the prefix sums slot k is the first output position for key
    // k.
    Indices next(buckets + 1);
    std::fill(next.begin(), next.end(), 0u);
    each([&](std::uint32_t item) { ++next[key(item) + 1]; });
    for (std::size_t b = 1; b <= buckets; ++b) {
        next[b] += next[b - 1];
    }
    out.resize(count);
    // Example: keys 2, 0, 2 with three buckets count to {0, 1, 0, 2} and sum to {0, 1, 1, 3}. The
    // items are then placed at 1, 0, 2, which keeps equal keys in input order.
    each([&](std::uint32_t item) { out[next[key(item)]++] = item; });
}

}  // namespace

template <class Ends>
void EdgeUseIndex::build(std::size_t cornerCount, std::size_t vertexSlots, Ends ends) {
    // Corners in ascending order, sorted stably by the larger end, then by the
    // smaller: ascending (smaller, larger, corner).
    Indices byHigh;
    countingSort(
        [cornerCount](auto&& visit) {
            for (std::size_t c = 0; c < cornerCount; ++c) {
                visit(static_cast<std::uint32_t>(c));
            }
        },
        cornerCount, byHigh, vertexSlots,
        [&](std::uint32_t c) {
            // Keys must be below vertexSlots, which both constructors ensure by setting it one
            // above the largest index.
            const auto [a, b] = ends(c);
            return std::max(a, b);
        });
    countingSort(
        [&byHigh](auto&& visit) {
            for (const std::uint32_t c : byHigh) {
                visit(c);
            }
        },
        cornerCount, useCorner_, vertexSlots,
        [&](std::uint32_t c) {
            const auto [a, b] = ends(c);
            return std::min(a, b);
        });
    byHigh = {};

    cornerEdge_.resize(cornerCount);
    lowBegin_.assign(vertexSlots + 1, 0u);
    useBegin_.reserve(cornerCount / 2 + 2);
    edgeLow_.reserve(cornerCount / 2 + 1);
    edgeHigh_.reserve(cornerCount / 2 + 1);
    for (std::size_t i = 0; i < cornerCount; ++i) {
        const auto [a, b] = ends(useCorner_[i]);
        const std::uint32_t lo = std::min(a, b);
        const std::uint32_t hi = std::max(a, b);
        // Equal (lo, hi) pairs are adjacent after the sorts, so a change of pair starts a new
        // edge, and its sorted position opens that edge's use range.
        if (edgeHigh_.empty() || edgeLow_.back() != lo || edgeHigh_.back() != hi) {
            edgeLow_.push_back(lo);
            edgeHigh_.push_back(hi);
            useBegin_.push_back(static_cast<std::uint32_t>(i));
            ++lowBegin_[std::size_t{lo} + 1];
        }
        cornerEdge_[useCorner_[i]] = static_cast<std::uint32_t>(edgeHigh_.size() - 1);
    }
    // Closing sentinel, because corners(edge) and useCount(edge) read useBegin_[edge + 1], the
    // last edge included.
    useBegin_.push_back(static_cast<std::uint32_t>(cornerCount));
    // After this, the edges with smaller end v are numbered from lowBegin_[v] up to lowBegin_[v +
    // 1].
    for (std::size_t v = 1; v <= vertexSlots; ++v) {
        lowBegin_[v] += lowBegin_[v - 1];
    }
}

EdgeUseIndex::EdgeUseIndex(const std::vector<Triangle32>& triangles) {
    std::uint32_t limit = 0;
    for (const Triangle32& t : triangles) {
        limit = std::max({limit, t[0], t[1], t[2]});
    }
    // An empty list gets zero slots, so every table stays empty and find always answers kNoEdge.
    build(triangles.size() * 3, triangles.empty() ? 0 : std::size_t{limit} + 1,
          [&triangles](std::uint32_t c) {
              const Triangle32& t = triangles[c / 3];
              const std::uint32_t k = c % 3;
              return std::pair{t[k], t[k == 2 ? 0 : k + 1]};
          });
}

EdgeUseIndex::EdgeUseIndex(std::span<const std::uint64_t> cornerVertices) {
    // A trailing partial triangle is dropped.
    const std::size_t cornerCount = cornerVertices.size() / 3 * 3;
    std::uint64_t limit = 0;
    for (std::size_t c = 0; c < cornerCount; ++c) {
        limit = std::max(limit, cornerVertices[c]);
    }
    build(cornerCount, cornerCount == 0 ? 0 : static_cast<std::size_t>(limit) + 1,
          [cornerVertices](std::uint32_t c) {
              const std::uint32_t k = c % 3;
              // For the last corner of a triple, the next corner is the triple's first, c - 2.
              return std::pair{static_cast<std::uint32_t>(cornerVertices[c]),
                               static_cast<std::uint32_t>(cornerVertices[k == 2 ? c - 2 : c + 1])};
          });
}

std::uint32_t EdgeUseIndex::find(std::uint32_t a, std::uint32_t b) const {
    const std::uint32_t lo = std::min(a, b);
    const std::uint32_t hi = std::max(a, b);
    // Vertices past the last slot have no edges, and neither does any query on an empty index.
    if (std::size_t{lo} + 1 >= lowBegin_.size()) {
        return kNoEdge;
    }
    const auto first = edgeHigh_.begin() + lowBegin_[lo];
    const auto last = edgeHigh_.begin() + lowBegin_[std::size_t{lo} + 1];
    // The edges with smaller end lo are contiguous and sorted by larger end, so a binary search
    // finds hi.
    const auto it = std::lower_bound(first, last, hi);
    return it != last && *it == hi ? static_cast<std::uint32_t>(it - edgeHigh_.begin()) : kNoEdge;
}

}  // namespace vantrel
