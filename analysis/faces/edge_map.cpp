#include "analysis/faces/edge_map.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vantrel {
namespace {

constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

// One face corner's edge; `use` is face * 3 + corner, so ascending use is the
// face-then-corner order in which the edge was met.
struct HalfEdge {
    std::uint32_t vMin;
    std::uint32_t vMax;
    std::uint64_t use;
};

// Appends the entries of a run of half-edges already sorted by (vMin, vMax, use).
void collapseRuns(const std::vector<HalfEdge>& sorted, std::vector<EdgeMapEntry>& edges) {
    std::size_t i = 0;
    while (i < sorted.size()) {
        std::size_t j = i + 1;
        while (j < sorted.size() && sorted[j].vMin == sorted[i].vMin &&
               sorted[j].vMax == sorted[i].vMax) {
            ++j;
        }
        EdgeMapEntry e;
        e.vMin = sorted[i].vMin;
        e.vMax = sorted[i].vMax;
        e.faceA = sorted[i].use / 3;
        e.faceB = j - i >= 2 ? sorted[i + 1].use / 3 : 0;
        e.uses = static_cast<std::uint32_t>(std::min<std::size_t>(j - i, kMax32));
        edges.push_back(e);
        i = j;
    }
}

}  // namespace

bool buildEdgeMap(const std::vector<Face>& faces, std::vector<EdgeMapEntry>& edges) {
    edges.clear();
    std::uint64_t maxIndex = 0;
    std::size_t halfCount = 0;
    for (const Face& f : faces) {
        for (int k = 0; k < 3; ++k) {
            if (f[k] > kMax32) {
                return false;
            }
            maxIndex = std::max(maxIndex, f[k]);
            halfCount += f[k] != f[(k + 1) % 3] ? 1 : 0;
        }
    }
    if (halfCount == 0) {
        return true;
    }

    // Bucketing by the smaller end is linear; it needs one counter per vertex
    // index, so sparse index ranges fall back to a comparison sort.
    const bool bucket =
        halfCount < kMax32 && maxIndex <= 4 * static_cast<std::uint64_t>(halfCount) + 1024;
    std::vector<HalfEdge> half(halfCount);
    if (bucket) {
        std::vector<std::uint32_t> start(static_cast<std::size_t>(maxIndex) + 2, 0);
        for (const Face& f : faces) {
            for (int k = 0; k < 3; ++k) {
                const std::uint64_t a = f[k];
                const std::uint64_t b = f[(k + 1) % 3];
                if (a != b) {
                    ++start[std::min(a, b) + 1];
                }
            }
        }
        for (std::size_t v = 1; v < start.size(); ++v) {
            start[v] += start[v - 1];
        }
        std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
        for (std::size_t fi = 0; fi < faces.size(); ++fi) {
            const Face& f = faces[fi];
            for (int k = 0; k < 3; ++k) {
                const std::uint64_t a = f[k];
                const std::uint64_t b = f[(k + 1) % 3];
                if (a != b) {
                    const std::uint64_t lo = std::min(a, b);
                    half[next[lo]++] = {static_cast<std::uint32_t>(lo),
                                        static_cast<std::uint32_t>(std::max(a, b)),
                                        fi * 3 + static_cast<std::uint64_t>(k)};
                }
            }
        }
        // Each bucket is in ascending use already; a stable sort by the larger
        // end keeps that order within an edge. Buckets are small (the vertex
        // valence), so insertion sort serves all but the rare large one.
        const auto byMax = [](const HalfEdge& x, const HalfEdge& y) { return x.vMax < y.vMax; };
        for (std::size_t v = 0; v + 1 < start.size(); ++v) {
            const auto first = half.begin() + start[v];
            const auto last = half.begin() + start[v + 1];
            if (last - first > 32) {
                std::stable_sort(first, last, byMax);
                continue;
            }
            for (auto it = first + (first != last ? 1 : 0); it < last; ++it) {
                const HalfEdge h = *it;
                auto hole = it;
                while (hole != first && (hole - 1)->vMax > h.vMax) {
                    *hole = *(hole - 1);
                    --hole;
                }
                *hole = h;
            }
        }
    } else {
        std::size_t n = 0;
        for (std::size_t fi = 0; fi < faces.size(); ++fi) {
            const Face& f = faces[fi];
            for (int k = 0; k < 3; ++k) {
                const std::uint64_t a = f[k];
                const std::uint64_t b = f[(k + 1) % 3];
                if (a != b) {
                    half[n++] = {static_cast<std::uint32_t>(std::min(a, b)),
                                 static_cast<std::uint32_t>(std::max(a, b)),
                                 fi * 3 + static_cast<std::uint64_t>(k)};
                }
            }
        }
        std::sort(half.begin(), half.end(), [](const HalfEdge& x, const HalfEdge& y) {
            if (x.vMin != y.vMin) {
                return x.vMin < y.vMin;
            }
            if (x.vMax != y.vMax) {
                return x.vMax < y.vMax;
            }
            return x.use < y.use;
        });
    }
    edges.reserve(halfCount / 2 + 1);
    collapseRuns(half, edges);
    return true;
}

}  // namespace vantrel
