/*
 * Closes holes in a 32-bit indexed triangle mesh. runHoleFillInPlace builds one edge-use index and
 * uses it to orient the triangles and to find the open sides, which are sides used by exactly one
 * triangle. It walks those sides into boundary loops and splits the triangle beside each flat
 * three-vertex crack. It then fills loops of up to 8 vertices with a least-area triangulation, or
 * with a centroid fan once the time cap has passed. The BoundaryLoops openSides map is shared
 * state that the crack split keeps current. After any split the index and loop list no longer
 * match the mesh, so the fill rebuilds both; fillHoles wraps the run with a deadline and adds the
 * counters to running totals.
 */
#include "meshcore/resolver/hole_filling.h"
#include "meshcore/vec3_math.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

namespace vantrel {

namespace {

// Loops with more vertices are counted as large and left open; this also sizes the fixed cost and
// split tables in triangulateLoop.
constexpr std::size_t kLargestFilledLoop = 8;

// Rejects zero, negatives, NaN and infinity, so one test tells a triangle with real area from a
// flat or broken one.
bool isPositiveFinite(double x) {
    return x > 0.0 && std::isfinite(x);
}

// Squared length of (b - a) x (c - a).
double crossSquared(const Vec3& a, const Vec3& b, const Vec3& c) {
    // Equals four times the squared triangle area; callers only test it against zero or take its
    // square root.
    return fmaSq(fmaCross(vecSub(b, a), vecSub(c, a)));
}

// Successor lists of the open sides, grouped by start vertex in ascending order.
// Each list is consumed from its back.
struct SuccessorLists {
    std::vector<std::uint32_t> starts;      // distinct start vertices, ascending
    std::vector<std::size_t> begin;         // per start, first successor
    std::vector<std::size_t> end;           // per start, one past the last unused successor
    std::vector<std::uint32_t> successors;  // grouped by start, in triangle order

    // Binary search over the ascending starts; returning starts.size() for a vertex with no open
    // side leaving it lets the walk treat it as a dead end.
    std::size_t find(std::uint32_t v) const {
        const auto it = std::lower_bound(starts.begin(), starts.end(), v);
        return it != starts.end() && *it == v ? static_cast<std::size_t>(it - starts.begin())
                                              : starts.size();
    }
};

// The stable sort keeps each start's successors in triangle order, and lists are consumed from the
// back. Example: arcs (5,7),(2,9),(5,1) give starts {2,5}, begin {0,1}, end {1,3}, successors
// {9,7,1}.
SuccessorLists groupSuccessors(std::vector<std::pair<std::uint32_t, std::uint32_t>>& arcs) {
    std::stable_sort(arcs.begin(), arcs.end(),
                     [](const auto& l, const auto& r) { return l.first < r.first; });
    SuccessorLists lists;
    lists.successors.reserve(arcs.size());
    for (std::size_t i = 0; i < arcs.size(); ++i) {
        // A new start value closes the previous group, whose end is index i.
        if (i == 0 || arcs[i].first != arcs[i - 1].first) {
            if (i != 0) {
                lists.end.push_back(i);
            }
            lists.starts.push_back(arcs[i].first);
            lists.begin.push_back(i);
        }
        lists.successors.push_back(arcs[i].second);
    }
    // With no arcs no group was opened, so end stays empty in step with starts.
    if (!arcs.empty()) {
        lists.end.push_back(arcs.size());
    }
    return lists;
}

// Least-area triangulation of a loop of 3 to 8 vertices, as local triangles
// (u, k, w) in the order they are collected. Empty when no allowed one exists.
template <class HasEdge>
std::vector<std::array<std::size_t, 3>> triangulateLoop(const std::vector<Vec3>& positions,
                                                        const std::vector<std::uint32_t>& loop,
                                                        const HasEdge& hasEdge,
                                                        bool allowDegenerate) {
    const std::size_t n = loop.size();
    const auto at = [&](std::size_t i) -> const Vec3& { return positions[loop[i]]; };
    // A triangle is the only possible fill, refused when flat unless degenerate fills are allowed.
    if (n == 3) {
        if (!allowDegenerate && !isPositiveFinite(crossSquared(at(0), at(1), at(2)))) {
            return {};
        }
        return {{0, 1, 2}};
    }

    constexpr double kInf = std::numeric_limits<double>::infinity();
    // cost[j][e] is the least summed area of the sub-polygon loop[j..e] closed by chord j-e, and
    // split[j][e] is the apex k that achieves it.
    std::array<std::array<double, kLargestFilledLoop>, kLargestFilledLoop> cost{};
    std::array<std::array<int, kLargestFilledLoop>, kLargestFilledLoop> split{};
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            // Neighbouring vertices are joined by a loop side, so they cost nothing; every other
            // interval is unreachable until computed.
            cost[i][j] = j == i + 1 ? 0.0 : kInf;
            split[i][j] = -1;
        }
    }
    // Growing spans guarantee cost[j][k] and cost[k][e] are final before use. For n = 4, span 2
    // fills (0,2) and (1,3), and span 3 picks k = 1 or 2 for (0,3).
    for (std::size_t span = 2; span <= n - 1; ++span) {
        for (std::size_t j = 0; j + span <= n - 1; ++j) {
            const std::size_t e = j + span;
            // Chord 0 to n-1 is the loop's own closing side, not a diagonal, so the existing-edge
            // test does not apply to it.
            const bool wholePolygon = j == 0 && e == n - 1;
            // An existing edge as a diagonal would make that edge non-manifold.
            if (!wholePolygon && hasEdge(loop[j], loop[e])) {
                continue;
            }
            double best = kInf;
            int bestK = -1;
            for (std::size_t k = j + 1; k < e; ++k) {
                if (!std::isfinite(cost[j][k]) || !std::isfinite(cost[k][e])) {
                    continue;
                }
                const double a = crossSquared(at(j), at(k), at(e));
                if (!allowDegenerate && !isPositiveFinite(a)) {
                    continue;
                }
                // Adds the triangle's area, half the cross-product length, to the two sub-polygon
                // costs.
                const double candidate = std::fma(std::sqrt(a), 0.5, cost[j][k] + cost[k][e]);
                // Strict comparison keeps the smallest k on equal cost.
                if (candidate < best) {
                    best = candidate;
                    bestK = static_cast<int>(k);
                }
            }
            if (bestK >= 0) {
                cost[j][e] = best;
                split[j][e] = bestK;
            }
        }
    }
    // No allowed triangulation covers the whole loop.
    if (split[0][n - 1] < 0) {
        return {};
    }

    std::vector<std::array<std::size_t, 3>> recorded;
    // Unfolds the split table: each interval wider than one side emits (u, k, w) and pushes both
    // halves. Example n = 4 with split[0][3] = 1 and split[1][3] = 2 records (0,1,3) then (1,2,3).
    std::vector<std::pair<std::size_t, std::size_t>> stack{{0, n - 1}};
    while (!stack.empty()) {
        const auto [u, w] = stack.back();
        stack.pop_back();
        if (w - u <= 1) {
            continue;
        }
        const int k = split[u][w];
        // An interval without a split drops the whole triangulation rather than leave a partial
        // fill.
        if (k < 0) {
            return {};
        }
        const auto ku = static_cast<std::size_t>(k);
        recorded.push_back({u, ku, w});
        stack.emplace_back(u, ku);
        stack.emplace_back(ku, w);
    }
    return recorded;
}

// Closes the loop with a fan around a new centroid vertex; false (mesh untouched)
// when one fan triangle would be degenerate.
bool fanFillLoop(IndexedMesh32& mesh, const std::vector<std::uint32_t>& loop) {
    const std::size_t n = loop.size();
    // The fan centre is the plain average of the loop's positions.
    Vec3 c{0.0, 0.0, 0.0};
    for (const std::uint32_t v : loop) {
        c.x += mesh.vertices[v].x;
        c.y += mesh.vertices[v].y;
        c.z += mesh.vertices[v].z;
    }
    c = {c.x / static_cast<double>(n), c.y / static_cast<double>(n), c.z / static_cast<double>(n)};
    // Every fan triangle is checked before the mesh changes, which keeps the mesh untouched on
    // failure.
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3& p = mesh.vertices[loop[i]];
        const Vec3& q = mesh.vertices[loop[(i + 1) % n]];
        if (!isPositiveFinite(fmaSq(fmaCross(vecSub(c, p), vecSub(q, p))))) {
            return false;
        }
    }
    // The centroid takes the next free vertex index.
    const auto ci = static_cast<std::uint32_t>(mesh.vertices.size());
    mesh.vertices.push_back(c);
    for (std::size_t i = 0; i < n; ++i) {
        // (loop[i], centre, loop[i+1]) runs against the loop's walking direction, like the
        // triangulated fills.
        mesh.triangles.push_back({loop[i], ci, loop[(i + 1) % n]});
    }
    return true;
}

}  // namespace

void fillHoles(IndexedMesh32& mesh, HoleFillStats& stats, std::uint64_t& collinearSplits,
               bool allowDegenerate, double deadlineMs, const MonotonicMsClock& clock) {
    // A passed deadline or NaN clamps to zero; with a zero cap, only the first filled loop is
    // triangulated and the rest get fans.
    double remaining = deadlineMs - readMonotonicMs(clock);
    if (!(remaining > 0.0)) {
        remaining = 0.0;
    }
    const double cap = std::min(remaining, kHoleFillCapMs);
    HoleFillStats callStats;
    std::uint64_t callSplits = 0;
    // The working mesh is replaced by the result anyway: fill it without a copy.
    runHoleFillInPlace(mesh, callStats, callSplits, allowDegenerate, cap, clock);
    // Unlike the inner steps, which reset their counters, this adds the call's counts to the
    // caller's totals.
    stats.loops += callStats.loops;
    stats.filled += callStats.filled;
    stats.tangled += callStats.tangled;
    stats.large += callStats.large;
    stats.unfinished += callStats.unfinished;
    collinearSplits += callSplits;
}

BoundaryLoops buildBoundaryLoops(const IndexedMesh32& mesh) {
    return buildBoundaryLoops(mesh, EdgeUseIndex(mesh.triangles));
}

BoundaryLoops buildBoundaryLoops(const IndexedMesh32& mesh, const EdgeUseIndex& uses) {
    BoundaryLoops out;
    const auto& triangles = mesh.triangles;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> arcs;
    // Collects every side used by one triangle both as a keyed owner and as a directed arc in
    // triangle order.
    for (std::size_t ti = 0; ti < triangles.size(); ++ti) {
        const Triangle32& t = triangles[ti];
        // The index may predate an orientation, which swaps corners 1 and 2 and
        // so sides 0 and 2: side 0 tells which. Were both sides the same edge,
        // the swap would have changed nothing.
        const std::uint32_t first = uses.edgeOfCorner(3 * ti);
        const bool swapped =
            uses.low(first) != std::min(t[0], t[1]) || uses.high(first) != std::max(t[0], t[1]);
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t from = t[k];
            const std::uint32_t to = t[(k + 1) % 3];
            const std::uint64_t key = undirectedEdgeKey(from, to);
            // In a swapped triangle, side k sits in the index at corner slot 2 - k: sides 0 and 2
            // trade places and side 1 stays.
            if (uses.useCount(uses.edgeOfCorner(3 * ti + (swapped ? 2 - k : k))) != 1) {
                continue;
            }
            // try_emplace keeps the first owner in triangle order.
            out.openSides.try_emplace(key, TriangleSide{static_cast<std::uint32_t>(ti), k});
            arcs.emplace_back(from, to);
        }
    }

    SuccessorLists lists = groupSuccessors(arcs);
    // Caps one walk at three steps per triangle.
    const std::uint64_t stepLimit = std::uint64_t{triangles.size()} * 3;
    for (std::size_t si = 0; si < lists.starts.size(); ++si) {
        const std::uint32_t start = lists.starts[si];
        // Walks repeat from the same start until its outgoing arcs are used up, so a vertex on two
        // loops yields two walks.
        while (lists.end[si] > lists.begin[si]) {
            std::vector<std::uint32_t> path;
            std::uint32_t current = start;
            std::uint64_t steps = 0;
            bool closed = false;
            for (;;) {
                const std::size_t h = lists.find(current);
                // No unused side leaves this vertex: the walk stops open.
                if (h == lists.starts.size() || lists.end[h] == lists.begin[h]) {
                    break;
                }
                path.push_back(current);
                // Takes and consumes the last unused successor.
                current = lists.successors[--lists.end[h]];
                ++steps;
                if (current == start) {
                    closed = true;
                    break;
                }
                if (steps > stepLimit) {
                    break;
                }
            }
            // Open walks and closed ones under three vertices, such as a two-sided sliver, count
            // as unfinished; their arcs stay consumed.
            if (closed && path.size() >= 3) {
                out.loops.push_back(std::move(path));
            } else {
                ++out.unfinished;
            }
        }
    }
    return out;
}

namespace {

// splitCollinearBoundaryLoopsInPlace on the mesh's boundary loops; they stay as they are
// unless a crack was closed.
void splitCollinearOn(IndexedMesh32& out, BoundaryLoops& boundary, std::uint64_t& splitCount) {
    // Overwrites, not adds to, the caller's count.
    splitCount = 0;
    auto& openSides = boundary.openSides;
    const auto& p = out.vertices;
    for (const auto& loop : boundary.loops) {
        // Only three-vertex loops with no real area are treated as cracks.
        if (loop.size() != 3) {
            continue;
        }
        const std::uint32_t a0 = loop[0];
        const std::uint32_t a1 = loop[1];
        const std::uint32_t a2 = loop[2];
        if (isPositiveFinite(crossSquared(p[a0], p[a1], p[a2]))) {
            continue;
        }
        const double d01 = fmaSq(vecSub(p[a0], p[a1]));
        const double d12 = fmaSq(vecSub(p[a1], p[a2]));
        const double d20 = fmaSq(vecSub(p[a2], p[a0]));
        // Picks the longest side a-b and the middle vertex m. Example: (0,0,0), (2,0,0), (1,0,0)
        // give d01 = 4, d12 = 1, d20 = 1, so a = a0, b = a1, m = a2.
        std::uint32_t a = a0;
        std::uint32_t b = a1;
        std::uint32_t m = a2;
        double candidateLength = d01;
        if (d01 < d12) {
            a = a1;
            b = a2;
            m = a0;
            candidateLength = d12;
        }
        if (candidateLength < d20) {
            a = a0;
            b = a2;
            m = a1;
        }
        // m must lie strictly between a and b; in the example (1,0,0)·(-1,0,0) = -1 passes.
        if (!(fmaDot(vecSub(p[m], p[a]), vecSub(p[m], p[b])) < 0.0)) {
            continue;
        }
        // The long side must still be open; its owning triangle is the one split.
        const auto found = openSides.find(undirectedEdgeKey(a, b));
        if (found == openSides.end()) {
            continue;
        }
        const std::uint32_t t = found->second.triangle;
        const std::uint32_t side = found->second.side;
        // g to v is the open long side and h the opposite corner; splitting into (g,m,h) and
        // (m,v,h) keeps the orientation and shares g-m and m-v with the crack's short sides.
        const std::uint32_t g = out.triangles[t][side];
        const std::uint32_t v = out.triangles[t][(side + 1) % 3];
        const std::uint32_t h = out.triangles[t][(side + 2) % 3];
        // Both halves must have real area, or the crack is left alone.
        if (!isPositiveFinite(fmaSq(fmaCross(vecSub(p[m], p[g]), vecSub(p[h], p[g])))) ||
            !isPositiveFinite(fmaSq(fmaCross(vecSub(p[v], p[m]), vecSub(p[h], p[m]))))) {
            continue;
        }
        const auto added = static_cast<std::uint32_t>(out.triangles.size());
        out.triangles[t] = {g, m, h};
        out.triangles.push_back({m, v, h});
        // g-v no longer exists, g-m and m-v are now used twice, and m-h is inside the pair, so
        // none stays open.
        for (const std::uint64_t key : {undirectedEdgeKey(g, v), undirectedEdgeKey(g, m),
                                        undirectedEdgeKey(m, v), undirectedEdgeKey(m, h)}) {
            openSides.erase(key);
        }
        // The remaining open sides of both halves moved to a new triangle or corner slot, so their
        // owners are rewritten.
        for (const std::uint32_t changed : {t, added}) {
            const Triangle32& tri = out.triangles[changed];
            for (std::uint32_t k = 0; k < 3; ++k) {
                const auto entry = openSides.find(undirectedEdgeKey(tri[k], tri[(k + 1) % 3]));
                if (entry != openSides.end()) {
                    entry->second = TriangleSide{changed, k};
                }
            }
        }
        ++splitCount;
    }
}

// fillBoundaryLoopsInPlace on an index of the mesh's edges (made before an
// orientation at the latest) and the boundary loops built on it.
void fillLoopsOn(IndexedMesh32& out, const EdgeUseIndex& meshEdges, BoundaryLoops& boundary,
                 HoleFillStats& stats, bool allowDegenerate, double timeCapMs,
                 const MonotonicMsClock& clock) {
    // Overwrites the counters; only unfinished walks carry over from the loop building.
    stats = {};
    // The mesh's own edges, indexed once, and the few that filling adds.
    stats.unfinished = boundary.unfinished;
    if (boundary.loops.empty()) {
        return;
    }
    // Edges created by this call's triangulations, so a later loop cannot reuse a filled diagonal.
    std::unordered_set<std::uint64_t, EdgeKeyHash> added;
    const auto hasEdge = [&](std::uint32_t a, std::uint32_t b) {
        return meshEdges.find(a, b) != EdgeUseIndex::kNoEdge ||
               added.count(undirectedEdgeKey(a, b)) != 0;
    };
    auto& loops = boundary.loops;
    // Smallest loops first, so the cheap holes are filled before the time cap; the stable sort
    // keeps walk order among equal sizes.
    std::stable_sort(loops.begin(), loops.end(),
                     [](const auto& l, const auto& r) { return l.size() < r.size(); });
    const double start = readMonotonicMs(clock);

    for (const auto& loop : loops) {
        if (loop.size() > kLargestFilledLoop) {
            ++stats.large;
            continue;
        }
        // Until one loop is filled, the cap is not read: some progress is always made.
        if (stats.filled > 0 && readMonotonicMs(clock) - start >= timeCapMs) {
            if (fanFillLoop(out, loop)) {
                ++stats.filled;
            } else {
                ++stats.tangled;
            }
            continue;
        }
        const auto local = triangulateLoop(out.vertices, loop, hasEdge, allowDegenerate);
        if (local.empty()) {
            ++stats.tangled;
            continue;
        }
        // (u, w, k) runs against the loop's walking direction, matching the neighbours.
        for (const auto& [u, k, w] : local) {
            const Triangle32 tri{loop[u], loop[w], loop[k]};
            out.triangles.push_back(tri);
            for (std::size_t s = 0; s < 3; ++s) {
                added.insert(undirectedEdgeKey(tri[s], tri[(s + 1) % 3]));
            }
        }
        ++stats.filled;
    }
    // Counts every loop, including large and tangled ones.
    stats.loops = loops.size();
}

}  // namespace

void splitCollinearBoundaryLoopsInPlace(IndexedMesh32& out, std::uint64_t& splitCount) {
    // Builds a fresh edge index for the loops.
    BoundaryLoops boundary = buildBoundaryLoops(out);
    splitCollinearOn(out, boundary, splitCount);
}

IndexedMesh32 splitCollinearBoundaryLoops(const IndexedMesh32& mesh, std::uint64_t& splitCount) {
    IndexedMesh32 out = mesh;
    splitCollinearBoundaryLoopsInPlace(out, splitCount);
    return out;
}

void fillBoundaryLoopsInPlace(IndexedMesh32& out, HoleFillStats& stats, bool allowDegenerate,
                              double timeCapMs, const MonotonicMsClock& clock) {
    // One index serves both the loop building and the existing-edge test.
    const EdgeUseIndex meshEdges(out.triangles);
    BoundaryLoops boundary = buildBoundaryLoops(out, meshEdges);
    fillLoopsOn(out, meshEdges, boundary, stats, allowDegenerate, timeCapMs, clock);
}

IndexedMesh32 fillBoundaryLoops(const IndexedMesh32& mesh, HoleFillStats& stats,
                                bool allowDegenerate, double timeCapMs,
                                const MonotonicMsClock& clock) {
    IndexedMesh32 out = mesh;
    fillBoundaryLoopsInPlace(out, stats, allowDegenerate, timeCapMs, clock);
    return out;
}

void runHoleFillInPlace(IndexedMesh32& mesh, HoleFillStats& stats, std::uint64_t& splitCount,
                        bool allowDegenerate, double timeCapMs, const MonotonicMsClock& clock) {
    // Orientation only swaps corners within triangles, so one index of the
    // edges serves all three steps unless a crack is closed.
    const EdgeUseIndex uses(mesh.triangles);
    (void)orientTrianglesConsistently(mesh.vertices, mesh.triangles, uses);
    BoundaryLoops boundary = buildBoundaryLoops(mesh, uses);
    splitCollinearOn(mesh, boundary, splitCount);
    // Without a split, the loops and index still match the mesh. A split changes triangles and
    // leaves the crack loop in the list, so the fill rebuilds both.
    if (splitCount == 0) {
        fillLoopsOn(mesh, uses, boundary, stats, allowDegenerate, timeCapMs, clock);
    } else {
        fillBoundaryLoopsInPlace(mesh, stats, allowDegenerate, timeCapMs, clock);
    }
}

IndexedMesh32 runHoleFill(const IndexedMesh32& mesh, HoleFillStats& stats,
                          std::uint64_t& splitCount, bool allowDegenerate, double timeCapMs,
                          const MonotonicMsClock& clock) {
    IndexedMesh32 out = mesh;
    runHoleFillInPlace(out, stats, splitCount, allowDegenerate, timeCapMs, clock);
    return out;
}

}  // namespace vantrel
