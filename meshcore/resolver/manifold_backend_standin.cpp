// Built-in stand-in for the solid library, used when the library is not
// installed. It joins coincident open-edge vertices, checks that every edge is
// used exactly once in each direction and reads the solid back with the
// positions untouched and the winding kept.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "meshcore/resolver/manifold_backend.h"

namespace vantrel {
namespace {

using Tri = std::array<std::uint64_t, 3>;

// Joins always keep the smaller root, so every root is the smallest index of
// its group.
struct SmallestRootUnion {
    std::vector<std::uint64_t> parent;

    explicit SmallestRootUnion(std::size_t n) : parent(n) {
        for (std::size_t i = 0; i < n; ++i) {
            parent[i] = i;
        }
    }
    std::uint64_t find(std::uint64_t v) {
        while (parent[v] != v) {
            parent[v] = parent[parent[v]];
            v = parent[v];
        }
        return v;
    }
    void unite(std::uint64_t a, std::uint64_t b) {
        a = find(a);
        b = find(b);
        if (a < b) {
            parent[b] = a;
        } else if (b < a) {
            parent[a] = b;
        }
    }
};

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
std::vector<EdgeUses> countEdgeUses(const std::vector<Tri>& triangles) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> sides;
    sides.reserve(triangles.size() * 3);
    for (const Tri& t : triangles) {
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
std::vector<bool> openEdgeStarts(const std::vector<Tri>& triangles, std::size_t vertexCount) {
    std::vector<bool> starts(vertexCount, false);
    for (const EdgeUses& e : countEdgeUses(triangles)) {
        if (e.forward > e.backward) {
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
                                             const std::vector<Tri>& triangles) {
    SmallestRootUnion groups(points.size());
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
            groups.unite(ids[i], ids[i - 1]);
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
                            groups.unite(v, it->second);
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
std::vector<Tri> removeOppositePairs(const std::vector<Tri>& triangles) {
    struct Entry {
        Tri sorted;
        bool odd;
        std::size_t index;
    };
    std::vector<Entry> entries;
    entries.reserve(triangles.size());
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        const Tri& t = triangles[i];
        Tri s = t;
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
    std::vector<Tri> kept;
    kept.reserve(triangles.size());
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        if (!removed[i]) {
            kept.push_back(triangles[i]);
        }
    }
    return kept;
}

// Every edge used exactly once in each direction.
bool isClosedTwoManifold(const std::vector<Tri>& triangles) {
    const std::vector<EdgeUses> edges = countEdgeUses(triangles);
    return std::all_of(edges.begin(), edges.end(),
                       [](const EdgeUses& e) { return e.forward == 1 && e.backward == 1; });
}

}  // namespace

int buildManifoldSolid(const ManifoldExchangeMesh& input, ManifoldExchangeMesh& output) {
    if (input.numProp < 3) {
        return kManifoldNotManifold;
    }
    const std::size_t vertexCount = input.vertProperties.size() / input.numProp;
    std::vector<Point> points(vertexCount);
    for (std::size_t v = 0; v < vertexCount; ++v) {
        const double* p = input.vertProperties.data() + v * input.numProp;
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
            return kManifoldNonFiniteVertex;
        }
        points[v] = Point{p[0], p[1], p[2]};
    }
    std::vector<Tri> triangles(input.triVerts.size() / 3);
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
    std::vector<Tri> remapped;
    remapped.reserve(triangles.size());
    for (const Tri& t : triangles) {
        const Tri r{representative[t[0]], representative[t[1]], representative[t[2]]};
        if (r[0] != r[1] && r[1] != r[2] && r[2] != r[0]) {
            remapped.push_back(r);
        }
    }
    const std::vector<Tri> solid = removeOppositePairs(remapped);
    if (solid.size() < 4 || !isClosedTwoManifold(solid)) {
        return kManifoldNotManifold;
    }

    // Read back: used vertices in index order, positions as given.
    constexpr std::uint64_t kUnused = UINT64_MAX;
    std::vector<std::uint64_t> newIndex(vertexCount, kUnused);
    for (const Tri& t : solid) {
        for (const std::uint64_t v : t) {
            newIndex[v] = 0;
        }
    }
    output = ManifoldExchangeMesh{};
    output.numProp = 3;
    output.vertProperties.reserve(vertexCount * 3);
    std::uint64_t next = 0;
    for (std::size_t v = 0; v < vertexCount; ++v) {
        if (newIndex[v] != kUnused) {
            newIndex[v] = next++;
            output.vertProperties.insert(output.vertProperties.end(),
                                         {points[v].x, points[v].y, points[v].z});
        }
    }
    output.triVerts.reserve(solid.size() * 3);
    for (const Tri& t : solid) {
        for (const std::uint64_t v : t) {
            output.triVerts.push_back(newIndex[v]);
        }
    }
    return kManifoldNoError;
}

bool manifoldBackendIsLibrary() {
    return false;
}

}  // namespace vantrel
