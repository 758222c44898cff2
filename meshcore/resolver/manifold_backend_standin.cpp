// Built-in stand-in for the solid library, used when the library is not
// installed. Like the library it joins coincident open-edge vertices, drops
// collapsed triangles and pairs of opposite triangles, pairs the uses of every
// edge in triangle order, gives each fan of a pinched vertex its own vertex and
// separates edges still shared after that; it refuses an edge used more often
// in one direction than in the other. Positions and winding come back as given.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "common/union_find.h"
#include "meshcore/resolver/manifold_backend.h"

namespace vantrel {
namespace {

using IndexTri = std::array<std::uint64_t, 3>;

struct Point {
    double x;
    double y;
    double z;
};

// Uses of one undirected edge, by direction.
struct EdgeUses {
    std::uint64_t low;
    std::uint64_t high;
    std::size_t forward;   // low -> high
    std::size_t backward;  // high -> low
};

// One sort of (low, high * 2 + backward) keys instead of a lookup per edge.
// Not the edge-use index: it counts the two directions apart, over 64-bit indices.
std::vector<EdgeUses> countEdgeUses(const std::vector<IndexTri>& triangles) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> sides;
    sides.reserve(triangles.size() * 3);
    for (const IndexTri& t : triangles) {
        for (int c = 0; c < 3; ++c) {
            const std::uint64_t a = t[c];
            const std::uint64_t b = t[(c + 1) % 3];
            sides.emplace_back(std::min(a, b), (std::max(a, b) << 1) | (a > b ? 1u : 0u));
        }
    }
    std::sort(sides.begin(), sides.end());
    std::vector<EdgeUses> edges;
    edges.reserve(sides.size() / 2 + 1);
    for (const auto& [low, tagged] : sides) {
        const std::uint64_t high = tagged >> 1;
        if (edges.empty() || edges.back().low != low || edges.back().high != high) {
            edges.push_back(EdgeUses{low, high, 0, 0});
        }
        ++((tagged & 1u) != 0 ? edges.back().backward : edges.back().forward);
    }
    return edges;
}

// Vertices that start a use a->b not cancelled by a use b->a.
std::vector<bool> openEdgeStarts(const std::vector<IndexTri>& triangles, std::size_t vertexCount) {
    std::vector<bool> starts(vertexCount, false);
    for (const EdgeUses& e : countEdgeUses(triangles)) {
        if (e.low == e.high) {
            // A collapsed side counts as open when it occurs an odd number of times.
            starts[e.low] = starts[e.low] || e.forward % 2 == 1;
        } else if (e.forward > e.backward) {
            starts[e.low] = true;
        } else if (e.backward > e.forward) {
            starts[e.high] = true;
        }
    }
    return starts;
}

// Joins candidates whose x, y and z each differ by at most 1e-12 times the
// largest absolute coordinate; transitive. Answers each vertex's representative.
std::vector<std::uint64_t> mergeOpenVertices(const std::vector<Point>& points,
                                             const std::vector<IndexTri>& triangles) {
    // The smaller root survives, so every root is the smallest index of its group.
    BasicUnionFind<std::uint64_t> groups(points.size());
    const std::vector<bool> candidate = openEdgeStarts(triangles, points.size());

    double largest = 0.0;
    for (const Point& p : points) {
        largest = std::max({largest, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
    }
    const double tolerance = 1e-12 * largest;

    // Exact duplicates first, so that the grid below sees each position once.
    std::vector<std::uint64_t> ids;
    for (std::uint64_t v = 0; v < points.size(); ++v) {
        if (candidate[v]) {
            ids.push_back(v);
        }
    }
    const auto position = [&](std::uint64_t v) {
        return std::tie(points[v].x, points[v].y, points[v].z);
    };
    std::sort(ids.begin(), ids.end(), [&](std::uint64_t a, std::uint64_t b) {
        return std::make_tuple(points[a].x, points[a].y, points[a].z, a) <
               std::make_tuple(points[b].x, points[b].y, points[b].z, b);
    });
    std::vector<std::uint64_t> distinct;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0 && position(ids[i]) == position(ids[i - 1])) {
            groups.uniteKeepSmaller(ids[i], ids[i - 1]);
        } else {
            distinct.push_back(ids[i]);
        }
    }

    // Cells twice the tolerance wide: two points within the tolerance land in
    // the same or neighbouring cells even after the division rounds. Cell
    // numbers stay below about 5e11, so they fit 64 bits.
    const double cellSize = std::max(2.0 * tolerance, DBL_MIN);
    using Cell = std::array<std::int64_t, 3>;
    const auto cellOf = [&](std::uint64_t v) {
        return Cell{static_cast<std::int64_t>(std::floor(points[v].x / cellSize)),
                    static_cast<std::int64_t>(std::floor(points[v].y / cellSize)),
                    static_cast<std::int64_t>(std::floor(points[v].z / cellSize))};
    };
    std::vector<std::pair<Cell, std::uint64_t>> cells;
    cells.reserve(distinct.size());
    for (const std::uint64_t v : distinct) {
        cells.emplace_back(cellOf(v), v);
    }
    std::sort(cells.begin(), cells.end());
    const auto within = [&](std::uint64_t a, std::uint64_t b) {
        return std::fabs(points[a].x - points[b].x) <= tolerance &&
               std::fabs(points[a].y - points[b].y) <= tolerance &&
               std::fabs(points[a].z - points[b].z) <= tolerance;
    };
    for (const auto& [cell, v] : cells) {
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                for (std::int64_t dz = -1; dz <= 1; ++dz) {
                    const Cell near{cell[0] + dx, cell[1] + dy, cell[2] + dz};
                    auto it = std::lower_bound(cells.begin(), cells.end(), near,
                                               [](const std::pair<Cell, std::uint64_t>& e,
                                                  const Cell& c) { return e.first < c; });
                    for (; it != cells.end() && it->first == near; ++it) {
                        if (it->second > v && within(v, it->second)) {
                            groups.uniteKeepSmaller(v, it->second);
                        }
                    }
                }
            }
        }
    }

    std::vector<std::uint64_t> representative(points.size());
    for (std::uint64_t v = 0; v < points.size(); ++v) {
        representative[v] = groups.find(v);
    }
    return representative;
}

// Removes pairs of triangles on the same three vertices with opposite winding;
// of an unbalanced group the later triangles of the larger side stay.
std::vector<IndexTri> removeOppositePairs(const std::vector<IndexTri>& triangles) {
    struct Entry {
        IndexTri sorted;
        bool odd;
        std::size_t index;
    };
    std::vector<Entry> entries;
    entries.reserve(triangles.size());
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        const IndexTri& t = triangles[i];
        IndexTri s = t;
        std::sort(s.begin(), s.end());
        // Rotated to start at its smallest vertex, an even triangle reads s0, s1, s2.
        const int first = t[0] == s[0] ? 0 : (t[1] == s[0] ? 1 : 2);
        const bool odd = t[(first + 1) % 3] != s[1];
        entries.push_back(Entry{s, odd, i});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.sorted, a.index) < std::tie(b.sorted, b.index);
    });
    std::vector<bool> removed(triangles.size(), false);
    for (std::size_t i = 0; i < entries.size();) {
        std::size_t j = i;
        std::size_t even = 0;
        std::size_t odd = 0;
        while (j < entries.size() && entries[j].sorted == entries[i].sorted) {
            ++(entries[j].odd ? odd : even);
            ++j;
        }
        // The group is in index order: the first `pairs` of each side go.
        const std::size_t pairs = std::min(even, odd);
        std::size_t evenGone = 0;
        std::size_t oddGone = 0;
        for (std::size_t k = i; k < j; ++k) {
            std::size_t& gone = entries[k].odd ? oddGone : evenGone;
            if (gone < pairs) {
                ++gone;
                removed[entries[k].index] = true;
            }
        }
        i = j;
    }
    std::vector<IndexTri> kept;
    kept.reserve(triangles.size());
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        if (!removed[i]) {
            kept.push_back(triangles[i]);
        }
    }
    return kept;
}

// The solid as half-edges: half-edge h = 3 * triangle + corner runs from that
// corner to the next one of its triangle, and `pair` links it to a half-edge
// running the other way along the same edge. Splits append vertices (copies of
// a position) and, for one sheet folded onto itself, triangles.
class SolidHalfEdges {
public:
    SolidHalfEdges(std::vector<Point> points, const std::vector<IndexTri>& triangles)
        : points_(std::move(points)) {
        start_.reserve(triangles.size() * 3);
        for (const IndexTri& t : triangles) {
            start_.insert(start_.end(), t.begin(), t.end());
        }
        pair_.assign(start_.size(), kNone);
    }

    // Pairs the uses of every edge in triangle order: the k-th use in one
    // direction with the k-th use in the other, so that solids sharing an
    // edge stay apart as long as their triangles come one solid after the
    // other. False when an edge is used more often in one direction.
    bool pairEdges() {
        // (edge key, direction bit above the half-edge number), sorted: half-edges
        // in direction order, which the edge-use index does not keep.
        std::vector<std::pair<std::uint64_t, std::uint32_t>> sides(start_.size());
        for (std::size_t h = 0; h < start_.size(); ++h) {
            const std::uint64_t a = start_[h];
            const std::uint64_t b = end(h);
            const std::uint32_t backward = a > b ? kBackwardBit : 0u;
            sides[h] = {(std::min(a, b) << 32) | std::max(a, b),
                        backward | static_cast<std::uint32_t>(h)};
        }
        std::sort(sides.begin(), sides.end());
        for (std::size_t i = 0; i < sides.size();) {
            std::size_t j = i;
            while (j < sides.size() && sides[j].first == sides[i].first) {
                ++j;
            }
            // Forward uses sort before backward ones.
            const std::size_t uses = j - i;
            const std::size_t half = uses / 2;
            if (uses % 2 != 0 || (sides[i + half - 1].second & kBackwardBit) != 0 ||
                (sides[i + half].second & kBackwardBit) == 0) {
                return false;
            }
            for (std::size_t k = 0; k < half; ++k) {
                link(sides[i + k].second & ~kBackwardBit,
                     sides[i + half + k].second & ~kBackwardBit);
            }
            i = j;
        }
        return true;
    }

    // A vertex whose triangles form several fans around it gets one vertex
    // per fan; the fan met first, in half-edge order, keeps the original.
    void splitPinchedVertices() {
        std::vector<bool> vertexSeen(points_.size(), false);
        std::vector<bool> halfEdgeSeen(start_.size(), false);
        for (std::size_t h = 0; h < start_.size(); ++h) {
            if (halfEdgeSeen[h]) {
                continue;
            }
            std::uint64_t vertex = start_[h];
            if (vertexSeen[vertex]) {
                vertex = copyVertex(start_[h]);
            } else {
                vertexSeen[vertex] = true;
            }
            forEachAround(h, [&](std::size_t c) {
                halfEdgeSeen[c] = true;
                start_[c] = vertex;
            });
        }
    }

    // Edges still used by more than one pair of triangles after the vertex
    // split belong to one fan at both ends; each such use but the first (in
    // half-edge order) is moved to a copy of its end vertex. Repeats until
    // no edge is shared.
    void separateSharedEdges() {
        std::vector<bool> seen;
        std::vector<std::size_t> fan;
        std::vector<std::pair<std::uint64_t, std::size_t>> ends;
        for (;;) {
            seen.assign(start_.size(), false);
            std::vector<std::size_t> shared;
            for (std::size_t h = 0; h < start_.size(); ++h) {
                if (seen[h]) {
                    continue;
                }
                fan.clear();
                forEachAround(h, [&](std::size_t c) {
                    seen[c] = true;
                    fan.push_back(c);
                });
                // The first half-edge towards each end vertex stays.
                ends.clear();
                for (const std::size_t c : fan) {
                    ends.emplace_back(end(c), c);
                }
                std::sort(ends.begin(), ends.end());
                for (const std::size_t c : fan) {
                    const auto first = std::lower_bound(ends.begin(), ends.end(),
                                                        std::make_pair(end(c), std::size_t{0}));
                    if (first->second != c) {
                        shared.push_back(c);
                    }
                }
            }
            if (shared.empty()) {
                return;
            }
            for (const std::size_t h : shared) {
                separateEdgeUse(h);
            }
        }
    }

    // Used vertices in index order; triangles in order.
    void readBack(ManifoldExchangeMesh& output) const {
        constexpr std::uint64_t kUnused = UINT64_MAX;
        std::vector<std::uint64_t> newIndex(points_.size(), kUnused);
        for (const std::uint64_t v : start_) {
            newIndex[v] = 0;
        }
        output = ManifoldExchangeMesh{};
        output.numProp = 3;
        std::uint64_t next = 0;
        for (std::size_t v = 0; v < points_.size(); ++v) {
            if (newIndex[v] != kUnused) {
                newIndex[v] = next++;
                output.vertProperties.insert(output.vertProperties.end(),
                                             {points_[v].x, points_[v].y, points_[v].z});
            }
        }
        output.triVerts.reserve(start_.size());
        for (const std::uint64_t v : start_) {
            output.triVerts.push_back(newIndex[v]);
        }
    }

private:
    static constexpr std::size_t kNone = SIZE_MAX;
    static constexpr std::uint32_t kBackwardBit = 0x80000000u;

    static std::size_t next(std::size_t h) { return h % 3 == 2 ? h - 2 : h + 1; }
    std::uint64_t end(std::size_t h) const { return start_[next(h)]; }

    void link(std::size_t a, std::size_t b) {
        pair_[a] = b;
        pair_[b] = a;
    }

    std::uint64_t copyVertex(std::uint64_t v) {
        points_.push_back(points_[v]);
        return points_.size() - 1;
    }

    // Half-edges leaving the start vertex of h, within its fan, ending with h.
    template <class F>
    void forEachAround(std::size_t h, F visit) const {
        std::size_t c = h;
        do {
            c = next(pair_[c]);
            visit(c);
        } while (c != h);
    }

    // The half-edge after h among those ending at h's end vertex.
    std::size_t nextInto(std::size_t h) const { return pair_[next(h)]; }

    void appendTriangle(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
        start_.insert(start_.end(), {a, b, c});
        pair_.insert(pair_.end(), {kNone, kNone, kNone});
    }

    // Moves the use h (u -> v) of a shared edge onto a copy v' of v.
    void separateEdgeUse(std::size_t h) {
        const std::size_t after = next(h);
        const std::uint64_t u = start_[h];
        const std::uint64_t v = start_[after];

        // Walk the triangles around v from h's triangle, looking for the other
        // use of u -> v.
        std::size_t other = nextInto(h);
        while (other != h && start_[other] != u) {
            other = nextInto(other);
        }
        if (other != h) {
            // One sheet: the triangles after the other use, up to h's own,
            // move to v', and two flat triangles close the two cuts.
            const std::uint64_t copy = copyVertex(v);
            const std::size_t from = nextInto(other);
            const std::size_t to = nextInto(h);
            for (std::size_t c = from; c != to; c = nextInto(c)) {
                start_[next(c)] = copy;
            }
            const std::size_t first = start_.size();
            const std::uint64_t outside = start_[from];
            const std::size_t beyondFrom = pair_[from];
            appendTriangle(v, copy, outside);
            link(first + 2, beyondFrom);
            link(first + 1, from);
            const std::size_t second = start_.size();
            const std::uint64_t outsideTo = start_[to];
            const std::size_t beyondTo = pair_[to];
            appendTriangle(copy, v, outsideTo);
            link(second + 2, beyondTo);
            link(second + 1, to);
            link(second, first);
        } else {
            // The use's fan around v is a piece of its own: it takes v'.
            const std::uint64_t copy = copyVertex(v);
            forEachAround(after, [&](std::size_t c) { start_[c] = copy; });
        }

        // u itself may now be pinched: when no triangle around it still
        // reaches v, its fan on this side gets a copy of u, at u's place
        // (Manifold 3.5.1 puts that copy at v's place, which moves a corner).
        const std::size_t back = pair_[h];
        std::size_t c = nextInto(back);
        while (c != back && start_[c] != v) {
            c = nextInto(c);
        }
        if (c == back) {
            const std::uint64_t copy = copyVertex(u);
            forEachAround(next(back), [&](std::size_t e) { start_[e] = copy; });
        }
    }

    std::vector<Point> points_;
    std::vector<std::uint64_t> start_;
    std::vector<std::size_t> pair_;
};

}  // namespace

int buildManifoldSolid(const ManifoldExchangeMesh& input, ManifoldExchangeMesh& output) {
    if (input.numProp < 3) {
        return kManifoldNotManifold;
    }
    const std::size_t vertexCount = input.vertProperties.size() / input.numProp;
    const std::size_t triangleCount = input.triVerts.size() / 3;
    // Fewer than four of either cannot enclose anything, whatever would be
    // dropped later; the half-edge numbers below must fit 31 bits.
    if (vertexCount < 4 || triangleCount < 4 || vertexCount > UINT32_MAX ||
        triangleCount * 3 > 0x7fffffffu) {
        return kManifoldNotManifold;
    }
    std::vector<Point> points(vertexCount);
    for (std::size_t v = 0; v < vertexCount; ++v) {
        const double* p = input.vertProperties.data() + v * input.numProp;
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
            return kManifoldNonFiniteVertex;
        }
        points[v] = Point{p[0], p[1], p[2]};
    }
    std::vector<IndexTri> triangles(triangleCount);
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        for (std::size_t c = 0; c < 3; ++c) {
            const std::uint64_t index = input.triVerts[i * 3 + c];
            if (index >= vertexCount) {
                return kManifoldVertexOutOfBounds;
            }
            triangles[i][c] = index;
        }
    }

    const std::vector<std::uint64_t> representative = mergeOpenVertices(points, triangles);
    std::vector<IndexTri> remapped;
    remapped.reserve(triangles.size());
    for (const IndexTri& t : triangles) {
        const IndexTri r{representative[t[0]], representative[t[1]], representative[t[2]]};
        if (r[0] != r[1] && r[1] != r[2] && r[2] != r[0]) {
            remapped.push_back(r);
        }
    }
    // Index order is kept throughout, so the pairing below follows the
    // caller's triangle order.
    SolidHalfEdges solid(std::move(points), removeOppositePairs(remapped));
    if (!solid.pairEdges()) {
        return kManifoldNotManifold;
    }
    solid.splitPinchedVertices();
    solid.separateSharedEdges();
    solid.readBack(output);
    return kManifoldNoError;
}

bool manifoldBackendIsLibrary() {
    return false;
}

}  // namespace vantrel
