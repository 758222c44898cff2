#include "analysis/faces/edge_map.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vantrel {
namespace {

constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

// Sorts one bucket by the larger end, keeping the order of use within an
// edge. Buckets hold about the vertex valence, so insertion sort serves all
// but the rare large one.
void sortBucket(EdgeMapCorner* first, EdgeMapCorner* last) {
    if (last - first > 32) {
        std::stable_sort(first, last, [](const EdgeMapCorner& x, const EdgeMapCorner& y) {
            return x.vMax < y.vMax;
        });
        return;
    }
    for (EdgeMapCorner* it = first + 1; it < last; ++it) {
        const EdgeMapCorner h = *it;
        EdgeMapCorner* hole = it;
        while (hole != first && (hole - 1)->vMax > h.vMax) {
            *hole = *(hole - 1);
            --hole;
        }
        *hole = h;
    }
}

}  // namespace

bool buildEdgeMap(const std::vector<Face>& faces, EdgeMap& map) {
    map = EdgeMap{};
    if (faces.size() > kMax32 / 3) {
        return false;
    }
    std::uint64_t maxIndex = 0;
    for (const Face& f : faces) {
        maxIndex = std::max({maxIndex, f[0], f[1], f[2]});
    }
    if (maxIndex > kMax32) {
        return false;
    }
    if (faces.empty()) {
        return true;
    }

    // Slots are vertex indices, unless those are far sparser than the corners:
    // then they are the ranks of the distinct indices.
    const bool compact = maxIndex > 12 * static_cast<std::uint64_t>(faces.size()) + 1024;
    if (compact) {
        for (const Face& f : faces) {
            for (const std::uint64_t v : f) {
                map.slotVertex.push_back(static_cast<std::uint32_t>(v));
            }
        }
        std::sort(map.slotVertex.begin(), map.slotVertex.end());
        map.slotVertex.erase(std::unique(map.slotVertex.begin(), map.slotVertex.end()),
                             map.slotVertex.end());
    }
    const auto slotOf = [&](std::uint64_t v) {
        if (!compact) {
            return static_cast<std::uint32_t>(v);
        }
        return static_cast<std::uint32_t>(
            std::lower_bound(map.slotVertex.begin(), map.slotVertex.end(), v) -
            map.slotVertex.begin());
    };
    const std::size_t slots = compact ? map.slotVertex.size() : maxIndex + 1;

    // Counting sort by the smaller end: count, take prefix sums as bucket
    // starts, place each corner while advancing its bucket's start, which
    // leaves every start at its bucket's end.
    std::vector<std::uint32_t>& next = map.bucketEnd;
    next.assign(slots + 1, 0);
    for (const Face& f : faces) {
        for (int k = 0; k < 3; ++k) {
            const std::uint64_t a = f[k];
            const std::uint64_t b = f[(k + 1) % 3];
            if (a != b) {
                ++next[slotOf(std::min(a, b)) + 1];
            }
        }
    }
    for (std::size_t v = 1; v <= slots; ++v) {
        next[v] += next[v - 1];
    }
    map.corners.resize(next[slots]);
    for (std::size_t fi = 0; fi < faces.size(); ++fi) {
        const Face& f = faces[fi];
        for (int k = 0; k < 3; ++k) {
            const std::uint64_t a = f[k];
            const std::uint64_t b = f[(k + 1) % 3];
            if (a != b) {
                map.corners[next[slotOf(std::min(a, b))]++] = {
                    slotOf(std::max(a, b)), static_cast<std::uint32_t>(fi * 3 + k)};
            }
        }
    }
    next.pop_back();
    std::uint32_t begin = 0;
    for (const std::uint32_t end : map.bucketEnd) {
        sortBucket(map.corners.data() + begin, map.corners.data() + end);
        begin = end;
    }
    return true;
}

}  // namespace vantrel
