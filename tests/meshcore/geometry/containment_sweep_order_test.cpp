// The sweep order and the tree are built by radix sorts and partitions of
// keyed copies; both must give exactly what the plain definitions give: the
// sort by (box minimum, face index) and the median partition of the face list
// by (box centre, face index). The references below are those definitions,
// run on boxes full of ties, signed zeros and repeated values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "meshcore/geometry/containment_sweep.h"

namespace vantrel {
namespace {

// Axis 0 picks x, axis 1 picks y, and any other value picks z.
double coord(const Vec3& v, std::uint64_t axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

std::vector<std::uint32_t> referenceOrder(std::span<const std::uint32_t> faces,
                                          std::span<const TriangleBox> boxes, std::uint64_t axis) {
    std::vector<std::uint32_t> order(faces.begin(), faces.end());
    // Orders faces by their box minimum on the axis, breaking ties by face index. Because -0.0 ==
    // 0.0, signed zeros tie and fall back to the index, so the order does not depend on the input
    // order.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const double ka = coord(boxes[a].min, axis);
        const double kb = coord(boxes[b].min, axis);
        return ka < kb || (ka == kb && a < b);
    });
    return order;
}

// Counts, by brute force, each pair where a later face in the order starts at or before the end of
// an earlier face on the axis. It does not stop at the first miss. For example, with minima 0, 1,
// 2 and maxima 1, 1.5, 3 only the first two overlap, so the count is 1.
std::uint64_t referenceEstimate(const std::vector<std::uint32_t>& order,
                                std::span<const TriangleBox> boxes, std::uint64_t axis) {
    std::uint64_t total = 0;
    for (std::size_t j = 0; j < order.size(); ++j) {
        for (std::size_t k = j + 1; k < order.size(); ++k) {
            if (coord(boxes[order[k]].min, axis) <= coord(boxes[order[j]].max, axis)) {
                ++total;
            }
        }
    }
    return total;
}

double centre(const TriangleBox& box, std::uint64_t axis) {
    // Computed as the sum times one half. The tests compare results with ==, so the code under
    // test must give the same doubles.
    return (coord(box.min, axis) + coord(box.max, axis)) * 0.5;
}

// The tree as first written: partitions of the face list itself.
std::int32_t referenceNode(ShellBvh& bvh, std::span<const TriangleBox> boxes, std::uint64_t first,
                           std::uint64_t end) {
    // Builds the nodes in pre-order: each node is pushed before its children, and its whole left
    // subtree comes before its right. The node box is the union of its face boxes, and lo and hi
    // bound the box centres.
    ShellBvhNode node;
    node.first = first;
    node.end = end;
    node.box = boxes[bvh.faces[first]];
    Vec3 lo{centre(node.box, 0), centre(node.box, 1), centre(node.box, 2)};
    Vec3 hi = lo;
    for (std::uint64_t i = first + 1; i < end; ++i) {
        const TriangleBox& b = boxes[bvh.faces[i]];
        node.box.min = {std::min(node.box.min.x, b.min.x), std::min(node.box.min.y, b.min.y),
                        std::min(node.box.min.z, b.min.z)};
        node.box.max = {std::max(node.box.max.x, b.max.x), std::max(node.box.max.y, b.max.y),
                        std::max(node.box.max.z, b.max.z)};
        const Vec3 c{centre(b, 0), centre(b, 1), centre(b, 2)};
        lo = {std::min(lo.x, c.x), std::min(lo.y, c.y), std::min(lo.z, c.z)};
        hi = {std::max(hi.x, c.x), std::max(hi.y, c.y), std::max(hi.z, c.z)};
    }
    // The index is taken before the push, so it is this node's own slot.
    const auto index = static_cast<std::int32_t>(bvh.nodes.size());
    bvh.nodes.push_back(node);
    // A range of at most kShellBvhLeafSize faces stays a leaf with its default children. The walk
    // below treats any node with left < 0 as a leaf.
    if (end - first <= kShellBvhLeafSize) {
        return index;
    }
    const double ex = hi.x - lo.x;
    const double ey = hi.y - lo.y;
    const double ez = hi.z - lo.z;
    std::uint64_t axis = 0;
    // Splits along the widest spread of centres, with ties going to the lower axis. With spreads
    // 2, 2, 2 it picks x. With spreads 1, 2, 2 it picks y, and z needs a strictly larger spread
    // than both others.
    if (ey > ex && ey >= ez) {
        axis = 1;
    } else if (ez > ex && ez > ey) {
        axis = 2;
    }
    // The left side takes the lower half. For 9 faces, that is 4 on the left and 5 on the right.
    const std::uint64_t m = first + (end - first) / 2;
    const auto base = bvh.faces.begin();
    // (centre, face index) is a total order, so which faces land on each side of m is fixed, even
    // with tied centres.
    std::nth_element(base + static_cast<std::ptrdiff_t>(first),
                     base + static_cast<std::ptrdiff_t>(m), base + static_cast<std::ptrdiff_t>(end),
                     [&](std::uint32_t a, std::uint32_t b) {
                         const double ca = centre(boxes[a], axis);
                         const double cb = centre(boxes[b], axis);
                         return ca < cb || (ca == cb && a < b);
                     });
    // The left child is built first, so its nodes take the lower indices.
    const std::int32_t left = referenceNode(bvh, boxes, first, m);
    const std::int32_t right = referenceNode(bvh, boxes, m, end);
    bvh.nodes[static_cast<std::size_t>(index)].left = left;
    bvh.nodes[static_cast<std::size_t>(index)].right = right;
    return index;
}

// Boxes on a coarse grid (many equal minima and centres), with signed zeros.
std::vector<TriangleBox> coarseBoxes(std::size_t n, std::mt19937& rng) {
    // Minima lie on a half-unit grid from -3 to 3, and widths are 0 to 1.5 in half steps, so many
    // boxes share a minimum or a centre.
    std::uniform_int_distribution<int> cell(-6, 6);
    std::uniform_int_distribution<int> size(0, 3);
    std::vector<TriangleBox> boxes(n);
    for (TriangleBox& b : boxes) {
        double lo[3];
        double hi[3];
        for (int a = 0; a < 3; ++a) {
            const int c = cell(rng);
            // A cell of 0 becomes -0.0 half the time. A box with zero width ending at zero may
            // also get -0.0 as its maximum.
            lo[a] = c == 0 && rng() % 2 == 0 ? -0.0 : 0.5 * c;
            hi[a] = lo[a] + 0.5 * size(rng);
            if (hi[a] == 0.0 && rng() % 2 == 0) {
                hi[a] = -0.0;
            }
        }
        b.min = {lo[0], lo[1], lo[2]};
        b.max = {hi[0], hi[1], hi[2]};
    }
    return boxes;
}

TEST(ContainmentSweepOrderTest, SweepAndTreeMatchTheirDefinitions) {
    // A fixed seed makes every run use the same boxes.
    std::mt19937 rng(20261214);
    for (const std::size_t n : {1u, 7u, 9u, 63u, 64u, 65u, 200u, 1000u, 3001u}) {
        // There are five extra boxes because the face ids start at 3, run to n + 2 and index
        // straight into boxes. Boxes 0 to 2 and the last two are never used.
        const std::vector<TriangleBox> boxes = coarseBoxes(n + 5, rng);
        std::vector<std::uint32_t> ascending(n);
        std::iota(ascending.begin(), ascending.end(), std::uint32_t{3});
        std::vector<std::uint32_t> shuffled = ascending;
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        // Both an ascending and a shuffled face list must give the same results as the
        // definitions.
        for (const std::vector<std::uint32_t>* faces : {&ascending, &shuffled}) {
            ShellSweep best;
            for (std::uint64_t axis = 0; axis < 3; ++axis) {
                std::vector<std::uint32_t> order = referenceOrder(*faces, boxes, axis);
                const std::uint64_t estimate = referenceEstimate(order, boxes, axis);
                // Only a strictly smaller estimate replaces the best, so ties keep the lower axis.
                if (axis == 0 || estimate < best.candidateEstimate) {
                    best = {axis, std::move(order), {}, estimate};
                }
            }
            // chooseSweepAxis must agree with the reference on the axis, on the full order and on
            // the estimate.
            const ShellSweep sweep = chooseSweepAxis(*faces, boxes);
            EXPECT_EQ(sweep.axis, best.axis) << n;
            EXPECT_EQ(sweep.faces, best.faces) << n;
            EXPECT_EQ(sweep.candidateEstimate, best.candidateEstimate) << n;

            ShellBvh reference;
            reference.faces = *faces;
            // The reference tree's root is node 0, and its face list is partitioned in place.
            referenceNode(reference, boxes, 0, reference.faces.size());
            const ShellBvh bvh = buildShellBvh(*faces, boxes);
            ASSERT_EQ(bvh.faces, reference.faces) << n;
            ASSERT_EQ(bvh.nodes.size(), reference.nodes.size()) << n;
            for (std::size_t i = 0; i < bvh.nodes.size(); ++i) {
                const ShellBvhNode& a = bvh.nodes[i];
                const ShellBvhNode& b = reference.nodes[i];
                EXPECT_EQ(a.first, b.first);
                EXPECT_EQ(a.end, b.end);
                EXPECT_EQ(a.left, b.left);
                EXPECT_EQ(a.right, b.right);
                // The boxes are compared with ==, so -0.0 and 0.0 count as equal here.
                EXPECT_TRUE(a.box.min.x == b.box.min.x && a.box.min.y == b.box.min.y &&
                            a.box.min.z == b.box.min.z && a.box.max.x == b.box.max.x &&
                            a.box.max.y == b.box.max.y && a.box.max.z == b.box.max.z)
                    << n << " node " << i;
            }
        }
    }
}

// Box families for the sweep estimate: each axis's estimate is counted by
// buckets of the box ends where their spread allows, so these put ends on
// bucket edges, in one crowded bucket, far from the origin and at the
// smallest magnitudes, each beside random boxes.
struct EstimateBoxes {
    const char* name;
    // This value is added to every coordinate.
    double origin;
    // Every offset is scaled by this before origin is added.
    double unit;
    // 0 random, 1 ends on a grid of the bucket width, 2 one crowded value,
    // 3 signed zeros and ties.
    int layout;
};

// The default layout draws a start in [0, n) and a width in [0, 3) per axis. Layout 1 uses
// whole-number starts in 0 to n and widths 0 to 3. Layout 2 gives three boxes in four the start
// n/2 with a width of 0 or 1. Layout 3 starts every third box at a signed zero with a width of 0
// or 2. For example, in layout 3, box 0 gets -0.0 with width 0 and box 3 gets +0.0 with width 2.
std::vector<TriangleBox> estimateBoxes(const EstimateBoxes& family, std::size_t n,
                                       std::mt19937& rng) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> step(0, static_cast<int>(n));
    std::vector<TriangleBox> boxes(n);
    for (std::size_t i = 0; i < n; ++i) {
        double lo[3];
        double hi[3];
        for (int a = 0; a < 3; ++a) {
            double l = unit(rng) * static_cast<double>(n);
            double w = unit(rng) * 3.0;
            if (family.layout == 1) {
                l = step(rng);
                w = step(rng) % 4;
            } else if (family.layout == 2 && i % 4 != 0) {
                l = 0.5 * static_cast<double>(n);
                w = i % 8 == 1 ? 0.0 : 1.0;
            } else if (family.layout == 3 && i % 3 == 0) {
                l = i % 2 == 0 ? -0.0 : 0.0;
                w = i % 5 == 0 ? 0.0 : 2.0;
            }
            // In farGrid the coordinates are whole numbers near 1e15, below 2^53, so they stay
            // exact. In tinyGrid a unit of 1e-310 makes them subnormal.
            lo[a] = family.origin + l * family.unit;
            hi[a] = family.origin + (l + w) * family.unit;
        }
        boxes[i] = {{lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}};
    }
    return boxes;
}

class SweepEstimateTest : public ::testing::TestWithParam<EstimateBoxes> {};

// The estimate and the order can be computed apart. estimateSweepAxis must give the axis and the
// estimate with no order, and orderSweepAxis must then fill in that same order. chooseSweepAxis
// must give both at once.
TEST_P(SweepEstimateTest, MatchesItsDefinition) {
    std::mt19937 rng(20261215);
    for (const std::size_t n : {64u, 65u, 300u, 1024u, 2500u}) {
        const std::vector<TriangleBox> boxes = estimateBoxes(GetParam(), n, rng);
        std::vector<std::uint32_t> faces(n);
        std::iota(faces.begin(), faces.end(), std::uint32_t{0});
        // The faces are shuffled, so the results must not rely on the input order.
        std::shuffle(faces.begin(), faces.end(), rng);
        ShellSweep best;
        for (std::uint64_t axis = 0; axis < 3; ++axis) {
            std::vector<std::uint32_t> order = referenceOrder(faces, boxes, axis);
            const std::uint64_t estimate = referenceEstimate(order, boxes, axis);
            if (axis == 0 || estimate < best.candidateEstimate) {
                best = {axis, std::move(order), {}, estimate};
            }
        }
        ShellSweep estimated = estimateSweepAxis(faces, boxes);
        EXPECT_EQ(estimated.axis, best.axis) << n;
        EXPECT_EQ(estimated.candidateEstimate, best.candidateEstimate) << n;
        EXPECT_TRUE(estimated.faces.empty()) << n;
        orderSweepAxis(estimated, faces, boxes);
        EXPECT_EQ(estimated.faces, best.faces) << n;
        const ShellSweep chosen = chooseSweepAxis(faces, boxes);
        EXPECT_EQ(chosen.axis, best.axis) << n;
        EXPECT_EQ(chosen.candidateEstimate, best.candidateEstimate) << n;
        EXPECT_EQ(chosen.faces, best.faces) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Boxes, SweepEstimateTest,
                         ::testing::Values(EstimateBoxes{"random", 0.0, 1.0, 0},
                                           EstimateBoxes{"grid", 0.0, 1.0, 1},
                                           EstimateBoxes{"crowded", 0.0, 1.0, 2},
                                           EstimateBoxes{"signedZeros", 0.0, 1.0, 3},
                                           EstimateBoxes{"farGrid", 1.0e15, 1.0, 1},
                                           EstimateBoxes{"farRandom", -3.0e12, 1.0e-3, 0},
                                           EstimateBoxes{"tinyGrid", 0.0, 1.0e-310, 1},
                                           EstimateBoxes{"tinyRandom", 0.0, 1.0e-300, 0},
                                           EstimateBoxes{"hugeRandom", 0.0, 1.0e300, 0}),
                         [](const ::testing::TestParamInfo<EstimateBoxes>& info) {
                             return std::string(info.param.name);
                         });

// Counts visited pairs against a candidate budget, one pair at a time, or,
// where it tells the walk so, a leaf pair's overlapping pairs at once.
struct CountingVisitor {
    // Once candidates reaches budget, every later request is refused. A budget of 0 refuses the
    // very first pair.
    std::uint64_t budget = 0;
    std::uint64_t candidates = 0;
    bool refused = false;
    bool batched = false;

    // The walk calls this once per visited pair. It answers true only if that pair fit in the
    // budget.
    bool operator()(std::uint32_t, std::uint32_t) { return countUpTo(1) == 1; }
    // When batched is set, the walk is asked to count a leaf pair's overlapping pairs through
    // countUpTo instead of visiting them. The node indices are ignored.
    bool onlyCounts(std::int32_t, std::int32_t) const { return batched; }
    // Grants as many of n as the budget still has room for. For example, with budget 10, 8
    // candidates and n = 5, the room is 2: it returns 2, sets candidates to 10 and marks refused.
    // Candidates never exceed the budget, so budget - candidates cannot wrap.
    std::uint64_t countUpTo(std::uint64_t n) {
        const std::uint64_t room = budget - candidates;
        if (n <= room) {
            candidates += n;
            return n;
        }
        candidates = budget;
        refused = true;
        return room;
    }
};

// Boxes of a fan's faces: each holds the centre (0, 0, 0), some only on
// their boundary; every ninth one lies off the centre and every
// twenty-ninth is NaN, so some leaves share a point and some do not.
std::vector<TriangleBox> fanBoxes(std::size_t n, std::mt19937& rng) {
    std::uniform_real_distribution<double> reach(-3.0, 3.0);
    std::vector<TriangleBox> boxes(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = reach(rng);
        const double y = reach(rng);
        TriangleBox& b = boxes[i];
        // Each box spans from the centre to a random point, so (0, 0) lies in it or on its edge.
        // Every third box gets -0.0 as its z minimum, and every fifth gets a z thickness of 0.25.
        b.min = {std::min(0.0, x), std::min(0.0, y), i % 3 == 0 ? -0.0 : 0.0};
        b.max = {std::max(0.0, x), std::max(0.0, y), i % 5 == 0 ? 0.25 : 0.0};
        if (i % 9 == 4) {
            b.min.x += 0.5;
            b.max.x += 0.5;
        }
        if (i % 29 == 11) {
            b.min.y = std::nan("");
        }
    }
    return boxes;
}

// Names a box generator. Both coarseBoxes and fanBoxes fit this signature.
struct BoxSet {
    const char* name;
    std::vector<TriangleBox> (*make)(std::size_t, std::mt19937&);
};

class CountedLeafPairsTest : public ::testing::TestWithParam<BoxSet> {};

// A walk that only counts leaf pairs ends with the same counters, at the same
// pair, as one that visits every pair, whichever budget stops it.
TEST_P(CountedLeafPairsTest, MatchVisitedOnes) {
    // Face ids 0 to 699 match the box indices one for one.
    std::mt19937 rng(7);
    const std::vector<TriangleBox> boxes = GetParam().make(700, rng);
    std::vector<std::uint32_t> faces(700);
    std::iota(faces.begin(), faces.end(), std::uint32_t{0});
    const ShellBvh bvh = buildShellBvh(faces, boxes);
    for (const std::uint32_t limit : {1u, 5u, 40u, 333u, 2000u, 9001u, 50000u, 400000u}) {
        for (const std::uint64_t candidateBudget : {0ull, 3ull, 77ull, 1000ull, 30000ull}) {
            // Slot 0 is the visitor called once per pair. Slot 1 is the counting one. The walk's
            // counts are read back from these arrays afterwards.
            std::uint32_t nodes[2] = {0, 0};
            std::uint32_t leaves[2] = {0, 0};
            bool exceeded[2] = {false, false};
            CountingVisitor visitors[2];
            bool ran[2];
            for (int v = 0; v < 2; ++v) {
                visitors[v].budget = candidateBudget;
                visitors[v].batched = v == 1;
                BvhTraversalBudget budget{nodes[v], leaves[v], limit, exceeded[v]};
                ran[v] = walkShellBvhSelf(bvh, boxes, budget, visitors[v]);
            }
            // Every outcome must agree for each pairing of traversal limit and candidate budget:
            // whether the walk ran, both check counts, the exceeded flag, the candidates and the
            // refusal.
            EXPECT_EQ(ran[0], ran[1]) << limit << " " << candidateBudget;
            EXPECT_EQ(nodes[0], nodes[1]) << limit << " " << candidateBudget;
            EXPECT_EQ(leaves[0], leaves[1]) << limit << " " << candidateBudget;
            EXPECT_EQ(exceeded[0], exceeded[1]) << limit << " " << candidateBudget;
            EXPECT_EQ(visitors[0].candidates, visitors[1].candidates);
            EXPECT_EQ(visitors[0].refused, visitors[1].refused);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Boxes, CountedLeafPairsTest,
                         ::testing::Values(BoxSet{"coarse", coarseBoxes}, BoxSet{"fan", fanBoxes}),
                         [](const ::testing::TestParamInfo<BoxSet>& info) {
                             return std::string(info.param.name);
                         });

// The traversal as defined, one check at a time: every node pair and every
// face pair of two leaves is a check, refused once the checks reach the limit.
// Records each visit with the counters as the visitor sees them.
struct WalkVisit {
    // f and g are the visited face ids. The counts are the checks taken when the visit happened.
    std::uint32_t f;
    std::uint32_t g;
    std::uint32_t nodeChecks;
    std::uint32_t leafChecks;
    // Equality compares all four fields, so whole visit lists can be compared.
    bool operator==(const WalkVisit&) const = default;
};

// With self set, a and b are the same tree and each unordered face pair is visited once. Otherwise
// it walks every pair of a face from a with a face from b.
struct ReferenceWalk {
    const ShellBvh& a;
    const ShellBvh& b;
    bool self;
    std::span<const TriangleBox> boxes;
    std::uint32_t limit;
    std::size_t stopAfter;  // the visit that answers false
    std::uint32_t nodeChecks = 0;
    std::uint32_t leafChecks = 0;
    bool exceeded = false;
    std::vector<WalkVisit> visits{};

    // Runs before every check. With limit 1, the first node check is allowed, and the second finds
    // 1 ≥ 1 and is refused. The sum is widened to 64 bits so two large counts cannot wrap.
    bool refused() {
        if (std::uint64_t{nodeChecks} + leafChecks >= limit) {
            exceeded = true;
            return true;
        }
        return false;
    }

    bool run() {
        // The walk starts at the two roots.
        std::vector<std::pair<std::int32_t, std::int32_t>> stack = {{0, 0}};
        while (!stack.empty()) {
            const auto [x, y] = stack.back();
            stack.pop_back();
            // A refused check ends the whole walk with false, and the exceeded flag stays set.
            if (refused()) {
                return false;
            }
            ++nodeChecks;
            const ShellBvhNode& nx = a.nodes[static_cast<std::size_t>(x)];
            const ShellBvhNode& ny = b.nodes[static_cast<std::size_t>(y)];
            if (!boxesOverlap(nx.box, ny.box)) {
                continue;
            }
            const bool leafX = nx.left < 0;
            const bool leafY = ny.left < 0;
            // A node paired with itself splits into (left, left), (left, right) and (right,
            // right). There is no (right, left), so each pair of subtrees comes up once.
            if (self && x == y) {
                if (leafX) {
                    if (!leaves(nx, ny, true)) {
                        return false;
                    }
                } else {
                    // The stack is last in, first out, so (left, left) is pushed last and comes
                    // off first.
                    stack.push_back({nx.right, nx.right});
                    stack.push_back({nx.left, nx.right});
                    stack.push_back({nx.left, nx.left});
                }
            } else if (leafX && leafY) {
                if (!leaves(nx, ny, false)) {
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

    // For within, k stops before i, so each pair of distinct faces in one leaf is checked once and
    // no face is paired with itself. A leaf of 3 faces takes 3 checks.
    bool leaves(const ShellBvhNode& nx, const ShellBvhNode& ny, bool within) {
        for (std::uint64_t i = nx.first; i < nx.end; ++i) {
            const std::uint64_t last = within ? i : ny.end;
            for (std::uint64_t k = ny.first; k < last; ++k) {
                if (refused()) {
                    return false;
                }
                ++leafChecks;
                const std::uint32_t fx = a.faces[i];
                const std::uint32_t fy = b.faces[k];
                if (!boxesOverlap(boxes[fx], boxes[fy])) {
                    continue;
                }
                // Within a leaf, the earlier position becomes f. In a self walk the pair is then
                // put in face-id order. A cross walk keeps the face from a first.
                std::uint32_t f = within ? fy : fx;
                std::uint32_t g = within ? fx : fy;
                if (self && g < f) {
                    std::swap(f, g);
                }
                // The counts are recorded after this check was counted, which is what a visitor
                // sees.
                visits.push_back({f, g, nodeChecks, leafChecks});
                // The visit with number stopAfter answers false and ends the walk. With ~0 this
                // never happens.
                if (visits.size() == stopAfter) {
                    return false;
                }
            }
        }
        return true;
    }
};

// The walks visit the pairs the definition visits, in its order, with its
// counters at every visit and at the end, whether the budget, the visitor or
// neither stops them; the budget pre-count agrees with the definition.
TEST_P(CountedLeafPairsTest, WalksFollowTheirDefinition) {
    std::mt19937 rng(11);
    // The first tree takes faces 0 to 399 and the second takes 400 to 599, so the two trees share
    // no face.
    const std::vector<TriangleBox> boxes = GetParam().make(600, rng);
    std::vector<std::uint32_t> first(400);
    std::iota(first.begin(), first.end(), std::uint32_t{0});
    std::vector<std::uint32_t> second(200);
    std::iota(second.begin(), second.end(), std::uint32_t{400});
    const ShellBvh self = buildShellBvh(first, boxes);
    const ShellBvh other = buildShellBvh(second, boxes);
    for (const bool cross : {false, true}) {
        const ShellBvh& b = cross ? other : self;
        // 1 << 30 is above any count these trees can reach, so neither the limit nor the visitor
        // stops that case early.
        for (const std::uint32_t limit : {1u, 2u, 9u, 40u, 333u, 2000u, 9001u, 50000u, 1u << 30}) {
            for (const std::size_t stopAfter :
                 {std::size_t{1}, std::size_t{17}, std::size_t{500}, ~std::size_t{0}}) {
                ReferenceWalk reference{self, b, !cross, boxes, limit, stopAfter};
                const bool referenceRan = reference.run();
                std::uint32_t nodeChecks = 0;
                std::uint32_t leafChecks = 0;
                bool exceeded = false;
                BvhTraversalBudget budget{nodeChecks, leafChecks, limit, exceeded};
                std::vector<WalkVisit> visits{};
                // The visitor records the live counts at the moment it is called. It answers false
                // on visit number stopAfter, which matches the reference's stop.
                const auto visit = [&](std::uint32_t f, std::uint32_t g) {
                    visits.push_back({f, g, nodeChecks, leafChecks});
                    return visits.size() != stopAfter;
                };
                const bool ran = cross ? walkShellBvhPair(self, b, boxes, budget, visit)
                                       : walkShellBvhSelf(self, boxes, budget, visit);
                const std::string at = (cross ? "cross " : "self ") + std::to_string(limit) +
                                       " stop " + std::to_string(stopAfter);
                EXPECT_EQ(ran, referenceRan) << at;
                EXPECT_EQ(visits, reference.visits) << at;
                EXPECT_EQ(nodeChecks, reference.nodeChecks) << at;
                EXPECT_EQ(leafChecks, reference.leafChecks) << at;
                EXPECT_EQ(exceeded, reference.exceeded) << at;
                // For self walks that the visitor never stops, the pre-count must predict the
                // reference walk's exceeded flag. This holds from starting counts of 0 and of 7,
                // where the start uses up part of the limit.
                if (!cross && stopAfter == ~std::size_t{0}) {
                    for (const std::uint32_t start : {0u, 7u}) {
                        ReferenceWalk shifted{self, self, true, boxes, limit, stopAfter};
                        shifted.nodeChecks = start;
                        shifted.leafChecks = start;
                        shifted.run();
                        EXPECT_EQ(shellBvhSelfWalkExceeds(self, boxes, start, start, limit),
                                  shifted.exceeded)
                            << at << " from " << start;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace vantrel
