/*
 * Checks and repairs indexed triangle meshes. isWithinMeshLimits gates most entry points: it
 * checks counts, finite coordinates that fit the weld scale, and vertex indices in range.
 * Orientation and the edge-manifold check work from one EdgeUseIndex of undirected edge uses,
 * built before any corner swap. Orientation walks each edge-connected component breadth first,
 * flips neighbours so they run opposite ways, and then flips whole components whose signed volume
 * is negative. The weld pairs open edges whose rounded ends coincide in reverse and merges their
 * vertices through a union-find, over up to eight passes.
 */
#include "meshcore/input/mesh_checks32.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <deque>
#include <limits>
#include <span>
#include <unordered_map>

#include "common/union_find.h"
#include "meshcore/input/edge_use_index.h"

namespace vantrel {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// Magnitude bound on scaled coordinates in isWithinMeshLimits; it is exactly representable as a
// double.
constexpr double kTwoPow63 = 9223372036854775808.0;

// Directed sides in winding order, with side k running from corner k to corner (k + 1) mod 3, the
// side numbering EdgeUseIndex uses.
std::array<std::pair<std::uint32_t, std::uint32_t>, 3> edgesOf(const Triangle32& t) {
    return {{{t[0], t[1]}, {t[1], t[2]}, {t[2], t[0]}}};
}

// True when the triangle has the directed side e to f in its current winding.
bool runsSameWay(const Triangle32& t, std::uint32_t e, std::uint32_t f) {
    return (t[0] == e && t[1] == f) || (t[1] == e && t[2] == f) || (t[2] == e && t[0] == f);
}

// a . (b x c) with fused multiply-adds. x and z are cross-product components, and y is the middle
// one with its sign flipped, hence the minus. For a triangle this is six times the signed volume
// of its tetrahedron with the origin.
double tripleProduct(const Vec3& a, const Vec3& b, const Vec3& c) {
    const double x = std::fma(b.y, c.z, -(b.z * c.y));
    const double y = std::fma(b.x, c.z, -(b.z * c.x));
    const double z = std::fma(b.x, c.y, -(b.y * c.x));
    return std::fma(a.z, z, std::fma(a.x, x, -(a.y * y)));
}

// Open-edge grid key: both end points on the 1e-4 grid.
using GridKey = std::array<std::int64_t, 6>;

struct GridKeyHash {
    std::size_t operator()(const GridKey& k) const {
        // Folds the six words in order through fnvMixWord, starting from kFnvStart.
        std::uint64_t h = kFnvStart;
        for (const std::int64_t w : k) {
            h = fnvMixWord(h, static_cast<std::uint64_t>(w));
        }
        return static_cast<std::size_t>(h);
    }
};

std::int64_t gridCoordinate(double c) {
    // Within the limits the single-precision value / 1e-5 fits 64 bits, so
    // this tenth of it does too.
    return static_cast<std::int64_t>(std::round(static_cast<double>(static_cast<float>(c)) / 1e-4));
}

GridKey gridKeyOf(const Vec3& from, const Vec3& to) {
    // Direction matters: the same edge walked backwards has the two halves of its key swapped.
    return {gridCoordinate(from.x), gridCoordinate(from.y), gridCoordinate(from.z),
            gridCoordinate(to.x),   gridCoordinate(to.y),   gridCoordinate(to.z)};
}

struct OpenEdge {
    std::uint32_t start;
    std::uint32_t end;
};

// Sides whose undirected edge has exactly one use, kept in the direction their triangle runs them,
// in triangle-then-side order.
std::vector<OpenEdge> collectOpenEdges(const std::vector<Triangle32>& triangles) {
    const EdgeUseIndex uses(triangles);
    std::vector<OpenEdge> open;
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        const auto edges = edgesOf(triangles[t]);
        for (std::size_t k = 0; k < 3; ++k) {
            if (uses.useCount(uses.edgeOfCorner(3 * t + k)) == 1) {
                open.push_back({edges[k].first, edges[k].second});
            }
        }
    }
    return open;
}

// No triangle repeats a vertex, no edge has more than two uses, and the two
// uses of an edge run opposite ways (in the triangles' current windings).
bool isEdgeManifoldIndexed(const std::vector<Triangle32>& triangles, const EdgeUseIndex& uses) {
    // A repeated vertex fails at once. With three distinct vertices a triangle holds three
    // distinct edges, so the two uses compared below always belong to two triangles.
    for (const Triangle32& t : triangles) {
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) {
            return false;
        }
    }
    for (std::uint32_t g = 0; g < uses.edgeCount(); ++g) {
        const std::uint32_t n = uses.useCount(g);
        if (n > 2) {
            return false;
        }
        if (n == 2) {
            const std::span<const std::uint32_t> c = uses.corners(g);
            const bool first = runsSameWay(triangles[c[0] / 3], uses.low(g), uses.high(g));
            const bool second = runsSameWay(triangles[c[1] / 3], uses.low(g), uses.high(g));
            if (first == second) {
                return false;
            }
        }
    }
    return true;
}

// orientTrianglesConsistently past its input checks, on an index of the
// triangles as they are.
bool orientIndexed(const std::vector<Vec3>& vertices, std::vector<Triangle32>& triangles,
                   const EdgeUseIndex& uses) {
    // swapped marks triangles whose corners 1 and 2 the walk exchanged. The index describes the
    // windings from before any swap, so their sides must be translated back to the indexed ones.
    std::vector<std::uint32_t> component(triangles.size(), kNone);
    std::vector<std::uint8_t> swapped(triangles.size(), 0);
    // Once a triangle has walked an edge, every user of that edge has a component, so later
    // walks of it would only compare windings; those comparisons are made once per edge after
    // the walk. The walk thus visits every edge's users once, in the same order as before.
    std::vector<std::uint8_t> walked(uses.edgeCount(), 0);
    std::uint32_t components = 0;
    std::deque<std::uint32_t> queue;
    // Each unassigned triangle, in index order, seeds a new component that the queue grows across
    // shared edges; the seed keeps its winding.
    for (std::size_t s = 0; s < triangles.size(); ++s) {
        if (component[s] != kNone) {
            continue;
        }
        component[s] = components;
        queue.push_back(static_cast<std::uint32_t>(s));
        while (!queue.empty()) {
            const std::uint32_t c = queue.front();
            queue.pop_front();
            const auto edges = edgesOf(triangles[c]);
            for (std::size_t k = 0; k < 3; ++k) {
                // A swap of corners 1 and 2 reverses the order of the sides.
                const std::size_t side = swapped[c] != 0 ? 2 - k : k;
                // Example: (t0, t1, t2) becomes (t0, t2, t1), so current side 0, t0 to t2, is
                // indexed side 2, t2 to t0.
                const std::uint32_t g = uses.edgeOfCorner(3 * std::size_t{c} + side);
                if (walked[g] != 0) {
                    continue;
                }
                walked[g] = 1;
                const auto [e, f] = edges[k];
                for (const std::uint32_t corner : uses.corners(g)) {
                    const std::uint32_t n = corner / 3;
                    // Triangles already assigned keep their winding; any disagreement with them is
                    // caught by the pass below.
                    if (n == c || component[n] != kNone) {
                        continue;
                    }
                    component[n] = components;
                    // A neighbour that runs the walker's side e to f the same way is flipped so
                    // that it runs f to e.
                    if (runsSameWay(triangles[n], e, f)) {
                        std::swap(triangles[n][1], triangles[n][2]);
                        swapped[n] = 1;
                    }
                    queue.push_back(n);
                }
            }
        }
        ++components;
    }

    // Every pair of triangles on one edge gets compared once both windings are final: the
    // windings conflict when two of them run along the edge the same way.
    bool consistent = true;
    // Each triangle is counted once per edge and direction, and more than one in either direction
    // is a conflict. So any edge shared by three distinct triangles always fails. The loop stops
    // at the first conflict.
    for (std::uint32_t g = 0; g < uses.edgeCount() && consistent; ++g) {
        const std::uint32_t lo = uses.low(g);
        const std::uint32_t hi = uses.high(g);
        std::uint32_t forward = 0;
        std::uint32_t backward = 0;
        std::uint32_t previous = kNone;
        for (const std::uint32_t corner : uses.corners(g)) {
            const std::uint32_t t = corner / 3;
            if (t == previous) {
                continue;  // a triangle that uses the edge twice is listed twice
            }
            previous = t;
            forward += runsSameWay(triangles[t], lo, hi) ? 1 : 0;
            backward += runsSameWay(triangles[t], hi, lo) ? 1 : 0;
        }
        consistent = forward < 2 && backward < 2;
    }

    // All users of an edge share a component, so flipping a whole component below only exchanges
    // each edge's forward and backward counts; consistency is unchanged.
    std::vector<double> volume(components, 0.0);
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        const Triangle32& tri = triangles[t];
        volume[component[t]] += tripleProduct(vertices[tri[0]], vertices[tri[1]], vertices[tri[2]]);
    }
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        // The test is written so that NaN fails it too, which flips the component. Triangles are
        // rewound even when the result is false.
        if (!(volume[component[t]] / 6.0 >= 0.0)) {
            std::swap(triangles[t][1], triangles[t][2]);
        }
    }
    return consistent;
}

// One pass of the open-edge weld; the number of pairs welded.
std::uint64_t weldPass(std::vector<Vec3>& vertices, std::vector<Triangle32>& triangles) {
    const std::vector<OpenEdge> open = collectOpenEdges(triangles);
    // Pairing needs at least two open edges.
    if (open.size() < 2) {
        return 0;
    }
    // Keyed by rounded end positions, not vertex indices: it pairs open edges
    // whose ends coincide without being shared.
    std::unordered_map<GridKey, std::vector<std::size_t>, GridKeyHash> byKey;
    byKey.max_load_factor(1.0f);
    byKey.reserve(open.size());
    std::vector<GridKey> keyOrder;  // first-appearance order: a fixed visiting order
    for (std::size_t i = 0; i < open.size(); ++i) {
        const GridKey key = gridKeyOf(vertices[open[i].start], vertices[open[i].end]);
        auto [it, inserted] = byKey.try_emplace(key);
        if (inserted) {
            keyOrder.push_back(key);
        }
        it->second.push_back(i);
    }

    BasicUnionFind<std::uint32_t> welds(vertices.size());
    std::vector<bool> matched(open.size(), false);
    std::uint64_t pairs = 0;
    for (const GridKey& key : keyOrder) {
        const std::vector<std::size_t>& list = byKey.find(key)->second;
        // Only keys held by exactly one open edge take part; crowded keys and edges already welded
        // are left alone.
        if (list.size() != 1 || matched[list[0]]) {
            continue;
        }
        const std::size_t a = list[0];
        const GridKey reversed{key[3], key[4], key[5], key[0], key[1], key[2]};
        const auto other = byKey.find(reversed);
        // The partner must be the single open edge with the reversed key, the same positions
        // walked the other way.
        if (other == byKey.end() || other->second.size() != 1) {
            continue;
        }
        const std::size_t b = other->second[0];
        // b equals a when both ends round to the same grid point, which makes the key its own
        // reversal.
        if (b == a || matched[b]) {
            continue;
        }
        const OpenEdge& ea = open[a];
        const OpenEdge& eb = open[b];
        const bool sameVertices = (ea.start == eb.start && ea.end == eb.end) ||
                                  (ea.start == eb.end && ea.end == eb.start);
        if (sameVertices) {
            continue;
        }
        // The surviving root is the vertex the weld keeps.
        welds.attach(ea.start, eb.end);
        welds.attach(ea.end, eb.start);
        matched[a] = true;
        matched[b] = true;
        ++pairs;
    }
    if (pairs == 0) {
        return 0;
    }

    // Vertices are renumbered in the order their roots first appear, and each takes its root's
    // position.
    std::vector<std::uint32_t> newIndex(vertices.size(), kNone);
    std::vector<std::uint32_t> remap(vertices.size());
    std::vector<Vec3> newVertices;
    for (std::size_t j = 0; j < vertices.size(); ++j) {
        const std::uint32_t r = welds.find(static_cast<std::uint32_t>(j));
        if (newIndex[r] == kNone) {
            newIndex[r] = static_cast<std::uint32_t>(newVertices.size());
            newVertices.push_back(vertices[r]);
        }
        remap[j] = newIndex[r];
    }
    std::vector<Triangle32> newTriangles;
    newTriangles.reserve(triangles.size());
    for (const Triangle32& t : triangles) {
        const Triangle32 m{remap[t[0]], remap[t[1]], remap[t[2]]};
        // Triangles with two corners merged into one vertex are dropped.
        if (m[0] != m[1] && m[1] != m[2] && m[0] != m[2]) {
            newTriangles.push_back(m);
        }
    }
    vertices = std::move(newVertices);
    triangles = std::move(newTriangles);
    return pairs;
}

}  // namespace

bool isWithinMeshLimits(const std::vector<Vec3>& vertices,
                        const std::vector<Triangle32>& triangles) {
    if (vertices.size() > kMaxMeshVertices || triangles.size() > kMaxMeshFaces) {
        return false;
    }
    for (const Vec3& v : vertices) {
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) {
            return false;
        }
        for (const double c : {v.x, v.y, v.z}) {
            // Each coordinate, rounded to float and divided by kWeldTolerance, must stay finite
            // and within 2^63 in magnitude.
            const double s = static_cast<double>(static_cast<float>(c)) / kWeldTolerance;
            if (!std::isfinite(s) || std::fabs(s) > kTwoPow63) {
                return false;
            }
        }
    }
    for (const Triangle32& t : triangles) {
        if (t[0] >= vertices.size() || t[1] >= vertices.size() || t[2] >= vertices.size()) {
            return false;
        }
    }
    return true;
}

bool isEdgeManifold(const std::vector<Triangle32>& triangles) {
    return isEdgeManifoldIndexed(triangles, EdgeUseIndex(triangles));
}

bool orientTrianglesConsistently(const std::vector<Vec3>& vertices,
                                 std::vector<Triangle32>& triangles) {
    // An empty list counts as consistent without a limit check. A mesh past the limits returns
    // false with its triangles untouched.
    if (triangles.empty()) {
        return true;
    }
    if (!isWithinMeshLimits(vertices, triangles)) {
        return false;
    }
    return orientIndexed(vertices, triangles, EdgeUseIndex(triangles));
}

bool orientTrianglesConsistently(const std::vector<Vec3>& vertices,
                                 std::vector<Triangle32>& triangles, const EdgeUseIndex& uses) {
    if (triangles.empty()) {
        return true;
    }
    if (!isWithinMeshLimits(vertices, triangles)) {
        return false;
    }
    return orientIndexed(vertices, triangles, uses);
}

OrientationCheck orientAndCheckEdgeManifold(const std::vector<Vec3>& vertices,
                                            std::vector<Triangle32>& triangles) {
    // Orientation only swaps corners within triangles, so one index of the
    // undirected edges serves both.
    const EdgeUseIndex uses(triangles);
    OrientationCheck check;
    if (!triangles.empty()) {
        // Past the limits, orientation is skipped and the manifold check below reads the triangles
        // unrewound.
        check.consistent =
            isWithinMeshLimits(vertices, triangles) && orientIndexed(vertices, triangles, uses);
    }
    check.edgeManifold = isEdgeManifoldIndexed(triangles, uses);
    return check;
}

std::uint64_t weldCoincidentOpenEdges(std::vector<Vec3>& vertices,
                                      std::vector<Triangle32>& triangles) {
    // Empty meshes and meshes past the limits are left unchanged, with no welds.
    if (triangles.empty() || !isWithinMeshLimits(vertices, triangles)) {
        return 0;
    }
    // More than 4096 open edges skips welding entirely.
    if (collectOpenEdges(triangles).size() > 4096) {
        return 0;
    }
    std::uint64_t total = 0;
    // Each pass rebuilds the open edges from the welded mesh, and the first pass that welds
    // nothing ends the loop.
    for (int pass = 0; pass < 8; ++pass) {
        const std::uint64_t pairs = weldPass(vertices, triangles);
        if (pairs == 0) {
            break;
        }
        total += pairs;
    }
    return total;
}

// Counts undirected edges by number of uses, ignoring direction: one use is open, three or more is
// non-manifold, and two counts toward neither.
EdgeUseCounts countEdgeUses(const IndexedMesh32& mesh) {
    EdgeUseCounts counts;
    counts.triangles = mesh.triangles.size();
    if (mesh.triangles.empty()) {
        return counts;
    }
    // The larger ends of the sides, grouped by their smaller end (a counting
    // sort); the uses of one edge are then equal values of one small group.
    std::uint32_t limit = 0;
    for (const Triangle32& t : mesh.triangles) {
        limit = std::max({limit, t[0], t[1], t[2]});
    }
    // One slot per vertex plus one for the prefix sums; slot lo + 1 counts the sides whose smaller
    // end is lo.
    std::vector<std::uint32_t> begin(std::size_t{limit} + 2, 0);
    for (const Triangle32& t : mesh.triangles) {
        ++begin[std::size_t{std::min(t[0], t[1])} + 1];
        ++begin[std::size_t{std::min(t[1], t[2])} + 1];
        ++begin[std::size_t{std::min(t[2], t[0])} + 1];
    }
    for (std::size_t v = 1; v < begin.size(); ++v) {
        begin[v] += begin[v - 1];
    }
    std::vector<std::uint32_t> higher(mesh.triangles.size() * 3);
    {
        // next starts as a copy of the group starts and advances as each side's larger end is
        // placed.
        std::vector<std::uint32_t> next(begin.begin(), begin.end() - 1);
        for (const Triangle32& t : mesh.triangles) {
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t a = t[k];
                const std::uint32_t b = t[(k + 1) % 3];
                higher[next[std::min(a, b)]++] = std::max(a, b);
            }
        }
    }
    for (std::size_t v = 0; v + 1 < begin.size(); ++v) {
        const auto first = higher.begin() + begin[v];
        const auto last = higher.begin() + begin[v + 1];
        // Sorting makes equal larger ends adjacent. Example: group lo = 3 holding 7, 5, 7 sorts to
        // 5, 7, 7, which gives one open edge (3, 5) and one edge (3, 7) used twice.
        std::sort(first, last);
        for (auto i = first; i != last;) {
            auto j = i + 1;
            while (j != last && *j == *i) {
                ++j;
            }
            const auto run = j - i;
            if (run == 1) {
                ++counts.openEdges;
            } else if (run >= 3) {
                ++counts.nonManifoldEdges;
            }
            i = j;
        }
    }
    return counts;
}

}  // namespace vantrel
