#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "meshcore/geometry/triangle_pair.h"

namespace vantrel {

// Faces sorted along the axis whose box intervals overlap least. For a cross
// sweep, secondFaces holds the second list sorted the same way.
struct ShellSweep {
    std::uint64_t axis = 0;  // 0 x, 1 y, 2 z
    std::vector<std::uint32_t> faces;
    std::vector<std::uint32_t> secondFaces;
    std::uint64_t candidateEstimate = 0;
};

struct ShellBvhNode {
    TriangleBox box;
    std::uint64_t first = 0;  // range of positions in ShellBvh::faces
    std::uint64_t end = 0;
    std::int32_t left = -1;  // -1 in a leaf
    std::int32_t right = -1;
};

// Median-split hierarchy over one face list; nodes in preorder, root first.
struct ShellBvh {
    std::vector<std::uint32_t> faces;
    std::vector<ShellBvhNode> nodes;
};

// Owned by the caller and accumulated over all traversals of its run; a check
// is refused once nodeChecks + leafChecks reaches the limit.
struct BvhTraversalBudget {
    std::uint32_t& nodeChecks;
    std::uint32_t& leafChecks;
    std::uint32_t limit;
    bool& exceeded;
};

inline constexpr std::uint64_t kShellBvhLeafSize = 8;

// `boxes` is the face box table, indexed by face index.
ShellSweep chooseSweepAxis(std::span<const std::uint32_t> faces,
                           std::span<const TriangleBox> boxes);
// chooseSweepAxis's axis and estimate without the face order, which
// orderSweepAxis then adds: the estimate alone decides whether to sweep.
ShellSweep estimateSweepAxis(std::span<const std::uint32_t> faces,
                             std::span<const TriangleBox> boxes);
void orderSweepAxis(ShellSweep& sweep, std::span<const std::uint32_t> faces,
                    std::span<const TriangleBox> boxes);
ShellSweep estimateCrossSweep(std::span<const std::uint32_t> facesA,
                              std::span<const std::uint32_t> facesB,
                              std::span<const TriangleBox> boxes);
ShellBvh buildShellBvh(std::span<const std::uint32_t> faces, std::span<const TriangleBox> boxes);

// The enumerations return true when they ran to the end, false when the
// visitor (or, for the BVH, the budget) stopped them.

// Pairs (face of sweep.faces, face of sweep.secondFaces) that may overlap on
// the sweep axis; the visitor does the full box test. The visitor is a
// template parameter: it runs once per candidate, most of which only fail
// their box test.
template <class Visit>
bool sweepCrossPairs(const ShellSweep& sweep, std::span<const TriangleBox> boxes, Visit&& visit) {
    const std::vector<std::uint32_t>& second = sweep.secondFaces;
    const auto coord = [axis = sweep.axis](const Vec3& v) {
        return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
    };
    std::size_t m = 0;
    for (std::uint32_t f : sweep.faces) {
        const double fMin = coord(boxes[f].min);
        while (m < second.size() && coord(boxes[second[m]].max) < fMin) {
            ++m;
        }
        if (m == second.size()) {
            break;
        }
        const double reach = coord(boxes[f].max);
        for (std::size_t c = m; c < second.size(); ++c) {
            if (!(coord(boxes[second[c]].min) <= reach)) {
                break;
            }
            if (!visit(f, second[c])) {
                return false;
            }
        }
    }
    return true;
}

// The traversals, with the visitor as a template parameter: it runs once per
// leaf face pair, where a call through std::function would cost as much as the
// box test it follows. A visitor returns false to stop the walk.
// Box-overlapping pairs within one tree, each once, smaller face index first.
template <class Visit>
bool walkShellBvhSelf(const ShellBvh& bvh, std::span<const TriangleBox> boxes,
                      BvhTraversalBudget& budget, Visit&& visit);
// Box-overlapping pairs (face of a, face of b).
template <class Visit>
bool walkShellBvhPair(const ShellBvh& a, const ShellBvh& b, std::span<const TriangleBox> boxes,
                      BvhTraversalBudget& budget, Visit&& visit);

// Whether a self traversal of `bvh` starting from the given counters would
// reach `limit` and stop there, found by counting its checks without visiting
// a pair; a visitor that never stops the walk would meet the same counts.
bool shellBvhSelfWalkExceeds(const ShellBvh& bvh, std::span<const TriangleBox> boxes,
                             std::uint32_t nodeChecks, std::uint32_t leafChecks,
                             std::uint32_t limit);

// A visitor may tell the walk that no face pair of a leaf pair (node indices x
// of the first tree, y of the second, equal within one leaf) needs its full
// visit: onlyCounts(x, y) true. The walk then hands it the number n of their
// overlapping pairs (those within the traversal budget) at once:
// countUpTo(n) takes as many of them as it accepts and answers that number; a
// number below n means that the next overlapping pair would have stopped the
// walk, as a visit answering false does. It must not read the traversal
// counters.
template <class V>
concept LeafCountingVisitor = requires(V& v, std::int32_t x, std::int32_t y, std::uint64_t n) {
    { v.onlyCounts(x, y) } -> std::convertible_to<bool>;
    { v.countUpTo(n) } -> std::convertible_to<std::uint64_t>;
};

// A counting visitor that counts every leaf pair and accepts every count:
// the walk then needs no box of a leaf, as a leaf pair's checks do not
// depend on which of its pairs overlap.
template <class V>
concept AllCountingVisitor = LeafCountingVisitor<V> && V::kCountsAll;

namespace detail {

// One traversal of `a` against `b`; `self` when both are the same tree.
template <class Visit>
class ShellBvhWalk {
public:
    ShellBvhWalk(const ShellBvh& a, const ShellBvh& b, bool self,
                 std::span<const TriangleBox> boxes, BvhTraversalBudget& budget, Visit& visit)
        : a_(a), b_(b), self_(self), boxes_(boxes), budget_(budget), visit_(visit) {}

    bool run() {
        if (a_.nodes.empty() || b_.nodes.empty()) {
            return true;
        }
        std::vector<std::pair<std::int32_t, std::int32_t>> stack;
        stack.push_back({0, 0});
        while (!stack.empty()) {
            const auto [x, y] = stack.back();
            stack.pop_back();
            if (used() >= budget_.limit) {
                budget_.exceeded = true;
                return false;
            }
            ++budget_.nodeChecks;
            const ShellBvhNode& nx = a_.nodes[static_cast<std::size_t>(x)];
            const ShellBvhNode& ny = b_.nodes[static_cast<std::size_t>(y)];
            if (!boxesOverlap(nx.box, ny.box)) {
                continue;
            }
            const bool leafX = nx.left < 0;
            const bool leafY = ny.left < 0;
            if (self_ && x == y) {
                if (leafX) {
                    if (!visitLeaves(x, y, nx, ny, true)) {
                        return false;
                    }
                } else {
                    stack.push_back({nx.right, nx.right});
                    stack.push_back({nx.left, nx.right});
                    stack.push_back({nx.left, nx.left});
                }
                continue;
            }
            if (leafX && leafY) {
                if (!visitLeaves(x, y, nx, ny, false)) {
                    return false;
                }
            } else if (leafX) {
                stack.push_back({x, ny.right});
                stack.push_back({x, ny.left});
            } else if (leafY || nx.end - nx.first >= ny.end - ny.first) {
                stack.push_back({nx.right, y});
                stack.push_back({nx.left, y});
            } else {
                stack.push_back({x, ny.right});
                stack.push_back({x, ny.left});
            }
        }
        return true;
    }

private:
    std::uint64_t used() const {
        return std::uint64_t{budget_.nodeChecks} + std::uint64_t{budget_.leafChecks};
    }

    // The leaf checks of positions [firstX, endX) of `a` against positions
    // [firstY, endY) of `b`, each pair once (within one leaf: k before j);
    // false stops the walk. The faces and boxes of a leaf are gathered first
    // and the counters kept locally: this loop runs once per face pair.
    bool visitLeaves(std::int32_t x, std::int32_t y, const ShellBvhNode& nx, const ShellBvhNode& ny,
                     bool within) {
        if constexpr (AllCountingVisitor<std::remove_reference_t<Visit>>) {
            return countAllLeaves(nx, ny, within);
        }
        bool countOnly = false;
        if constexpr (LeafCountingVisitor<std::remove_reference_t<Visit>>) {
            countOnly = visit_.onlyCounts(x, y);
            if (countOnly && coresMeet(x, y)) {
                return countOverlappingLeaves(nx, ny, within);
            }
        }
        constexpr std::size_t kMost = kShellBvhLeafSize;
        // Left uninitialised: only the first nX and nY entries are read.
        union Box {
            Box() {}
            TriangleBox box;
        };
        std::uint32_t facesX[kMost];
        std::uint32_t facesY[kMost];
        Box boxesX[kMost];
        Box boxesY[kMost];
        const std::size_t nX = static_cast<std::size_t>(nx.end - nx.first);
        const std::size_t nY = static_cast<std::size_t>(ny.end - ny.first);
        for (std::size_t i = 0; i < nX; ++i) {
            facesX[i] = a_.faces[nx.first + i];
            boxesX[i].box = boxes_[facesX[i]];
        }
        for (std::size_t k = 0; k < nY; ++k) {
            facesY[k] = b_.faces[ny.first + k];
            boxesY[k].box = boxes_[facesY[k]];
        }
        const std::uint64_t before = used();
        std::uint64_t left = before < budget_.limit ? budget_.limit - before : 0;
        if (countOnly) {
            return countLeaves(boxesX, nX, boxesY, nY, within, left);
        }
        std::uint32_t checks = 0;
        const auto stop = [&] {
            budget_.leafChecks += checks;
            budget_.exceeded = true;
            return false;
        };
        for (std::size_t i = 0; i < nX; ++i) {
            // Within one leaf, position i of the outer loop is j, and k < j.
            const std::size_t last = within ? i : nY;
            for (std::size_t k = 0; k < last; ++k) {
                if (left == 0) {
                    return stop();
                }
                --left;
                ++checks;
                if (!boxesOverlap(boxesX[i].box, boxesY[k].box)) {
                    continue;
                }
                std::uint32_t f = within ? facesY[k] : facesX[i];
                std::uint32_t g = within ? facesX[i] : facesY[k];
                if (self_ && g < f) {
                    std::swap(f, g);
                }
                budget_.leafChecks += checks;
                checks = 0;
                if (!visit_(f, g)) {
                    return false;
                }
            }
        }
        budget_.leafChecks += checks;
        return true;
    }

    // countLeaves for a visitor that counts all pairs and accepts every
    // count: a leaf pair then adds its checks up to the budget, whichever of
    // its pairs overlap.
    bool countAllLeaves(const ShellBvhNode& nx, const ShellBvhNode& ny, bool within) {
        const auto [total, allowed] = leafPairChecks(nx, ny, within);
        return passCounted(allowed, total);
    }

    // The checks of a leaf pair (one per face pair) and how many of them the
    // budget still allows.
    std::pair<std::uint64_t, std::uint64_t> leafPairChecks(const ShellBvhNode& nx,
                                                           const ShellBvhNode& ny,
                                                           bool within) const {
        const std::uint64_t nX = nx.end - nx.first;
        const std::uint64_t nY = ny.end - ny.first;
        const std::uint64_t before = used();
        const std::uint64_t left = before < budget_.limit ? budget_.limit - before : 0;
        const std::uint64_t total = within ? nX * (nX - 1) / 2 : nX * nY;
        return {total, std::min(total, left)};
    }

    // The box every box of leaf `node` of `tree` holds (the greatest minimum
    // to the least maximum), found once per leaf; empty where a box is
    // inverted or holds a NaN, which the box-by-box check below then meets.
    const std::optional<TriangleBox>& coreOf(const ShellBvh& tree,
                                             std::vector<std::optional<TriangleBox>>& cores,
                                             std::vector<std::uint8_t>& known, std::int32_t node) {
        const auto n = static_cast<std::size_t>(node);
        if (known.empty()) {
            known.assign(tree.nodes.size(), 0);
            cores.resize(tree.nodes.size());
        }
        if (known[n] == 0) {
            known[n] = 1;
            const ShellBvhNode& leaf = tree.nodes[n];
            TriangleBox core = boxes_[tree.faces[leaf.first]];
            bool valid = true;
            for (std::uint64_t p = leaf.first; p < leaf.end && valid; ++p) {
                const TriangleBox& b = boxes_[tree.faces[p]];
                valid = b.min.x <= b.max.x && b.min.y <= b.max.y && b.min.z <= b.max.z;
                core.min = {std::max(core.min.x, b.min.x), std::max(core.min.y, b.min.y),
                            std::max(core.min.z, b.min.z)};
                core.max = {std::min(core.max.x, b.max.x), std::min(core.max.y, b.max.y),
                            std::min(core.max.z, b.max.z)};
            }
            if (valid) {
                cores[n] = core;
            }
        }
        return cores[n];
    }

    // shareAPoint of two leaves from their cores, without reading a box: the
    // greatest minimum of both lies in every box exactly when it is not above
    // the least maximum of both.
    bool coresMeet(std::int32_t x, std::int32_t y) {
        const std::optional<TriangleBox>& cx = coreOf(a_, coresA_, knownA_, x);
        const std::optional<TriangleBox>& cy =
            self_ ? coreOf(a_, coresA_, knownA_, y) : coreOf(b_, coresB_, knownB_, y);
        if (!cx || !cy) {
            return false;
        }
        return std::max(cx->min.x, cy->min.x) <= std::min(cx->max.x, cy->max.x) &&
               std::max(cx->min.y, cy->min.y) <= std::min(cx->max.y, cy->max.y) &&
               std::max(cx->min.z, cy->min.z) <= std::min(cx->max.z, cy->max.z);
    }

    // countLeaves of a leaf pair whose every pair overlaps.
    bool countOverlappingLeaves(const ShellBvhNode& nx, const ShellBvhNode& ny, bool within) {
        const auto [total, allowed] = leafPairChecks(nx, ny, within);
        const std::uint64_t accepted = allowed == 0 ? 0 : visit_.countUpTo(allowed);
        if (accepted < allowed) {
            // The walk stops at the pair after the accepted ones.
            budget_.leafChecks += static_cast<std::uint32_t>(accepted + 1);
            return false;
        }
        return passCounted(allowed, total);
    }

    // The end of a counted leaf pair whose `allowed` checks of `total` all
    // went through: the walk goes on unless the budget cut the pair short.
    bool passCounted(std::uint64_t allowed, std::uint64_t total) {
        budget_.leafChecks += static_cast<std::uint32_t>(allowed);
        if (allowed < total) {
            budget_.exceeded = true;
            return false;
        }
        return true;
    }

    // The count-only leaf pair: the same counters and stop as visiting its
    // pairs one by one with a visitor that only counts.
    template <class BoxSlot>
    bool countLeaves(const BoxSlot* boxesX, std::size_t nX, const BoxSlot* boxesY, std::size_t nY,
                     bool within, std::uint64_t left) {
        const std::uint64_t total = within ? nX * (nX - 1) / 2 : nX * nY;
        const std::uint64_t allowed = std::min(total, left);
        // Overlap flags of the allowed pairs, in visiting order (at most 64).
        std::uint64_t overlapping = 0;
        std::uint64_t flags = 0;
        if (shareAPoint(boxesX, nX, boxesY, nY)) {
            overlapping = allowed;
            flags = allowed == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << allowed) - 1;
        } else {
            std::uint64_t position = 0;
            for (std::size_t i = 0; i < nX && position < allowed; ++i) {
                const std::size_t last = within ? i : nY;
                for (std::size_t k = 0; k < last && position < allowed; ++k, ++position) {
                    if (boxesOverlap(boxesX[i].box, boxesY[k].box)) {
                        flags |= std::uint64_t{1} << position;
                        ++overlapping;
                    }
                }
            }
        }
        std::uint64_t accepted = 0;
        if constexpr (LeafCountingVisitor<std::remove_reference_t<Visit>>) {
            accepted = overlapping == 0 ? 0 : visit_.countUpTo(overlapping);
        }
        if (accepted < overlapping) {
            // The walk stops at the overlapping pair after the accepted ones.
            std::uint64_t seen = 0;
            for (std::uint64_t p = 0; p < allowed; ++p) {
                if ((flags >> p) & 1 && ++seen == accepted + 1) {
                    budget_.leafChecks += static_cast<std::uint32_t>(p + 1);
                    return false;
                }
            }
        }
        return passCounted(allowed, total);
    }

    // True when one point lies in every box of both leaves, so that every
    // pair of them overlaps: the leaves of a fan, whose boxes all hold its
    // centre, skip their pair tests. The point is the greatest minimum, which
    // each box is then checked to hold (a NaN fails the check).
    template <class BoxSlot>
    static bool shareAPoint(const BoxSlot* boxesX, std::size_t nX, const BoxSlot* boxesY,
                            std::size_t nY) {
        if (nX == 0 || nY == 0) {
            return false;
        }
        Vec3 p = boxesX[0].box.min;
        const auto raise = [&p](const TriangleBox& b) {
            p = {std::max(p.x, b.min.x), std::max(p.y, b.min.y), std::max(p.z, b.min.z)};
        };
        const auto holds = [&p](const TriangleBox& b) {
            return b.min.x <= p.x && p.x <= b.max.x && b.min.y <= p.y && p.y <= b.max.y &&
                   b.min.z <= p.z && p.z <= b.max.z;
        };
        for (std::size_t i = 0; i < nX; ++i) {
            raise(boxesX[i].box);
        }
        for (std::size_t k = 0; k < nY; ++k) {
            raise(boxesY[k].box);
        }
        bool all = true;
        for (std::size_t i = 0; i < nX; ++i) {
            all = all && holds(boxesX[i].box);
        }
        for (std::size_t k = 0; k < nY; ++k) {
            all = all && holds(boxesY[k].box);
        }
        return all;
    }

    const ShellBvh& a_;
    const ShellBvh& b_;
    bool self_;
    std::span<const TriangleBox> boxes_;
    BvhTraversalBudget& budget_;
    Visit& visit_;
    // Leaf cores, per node of each tree, found as count-only leaf pairs need them.
    std::vector<std::optional<TriangleBox>> coresA_;
    std::vector<std::optional<TriangleBox>> coresB_;
    std::vector<std::uint8_t> knownA_;
    std::vector<std::uint8_t> knownB_;
};

}  // namespace detail

template <class Visit>
bool walkShellBvhSelf(const ShellBvh& bvh, std::span<const TriangleBox> boxes,
                      BvhTraversalBudget& budget, Visit&& visit) {
    return detail::ShellBvhWalk<Visit>(bvh, bvh, true, boxes, budget, visit).run();
}

template <class Visit>
bool walkShellBvhPair(const ShellBvh& a, const ShellBvh& b, std::span<const TriangleBox> boxes,
                      BvhTraversalBudget& budget, Visit&& visit) {
    return detail::ShellBvhWalk<Visit>(a, b, false, boxes, budget, visit).run();
}

}  // namespace vantrel
