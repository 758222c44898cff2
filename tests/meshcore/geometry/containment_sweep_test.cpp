/*
 * Tests for the candidate-pair generators over face boxes: sweep axis choice, self and cross sweep
 * enumeration, and a median-split shell BVH with a check budget. Every enumerator is checked
 * against overlappingPairs, a brute-force reference over the same boxes. Each overlapping pair
 * must be reported exactly once. The number of candidates looked at must stay a small share of all
 * pairs. Sweeps are built by chooseSweepAxis or estimateCrossSweep and then scanned. BVH walks
 * take a tree from buildShellBvh plus a budget made from the local Budget struct, whose counters
 * persist across walks.
 */
#include "meshcore/geometry/containment_sweep.h"
#include "meshcore/geometry/sweep_overlaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace vantrel {
namespace {

using PairSet = std::set<std::pair<std::uint32_t, std::uint32_t>>;

TriangleBox box(double x0, double y0, double z0, double x1, double y1, double z1) {
    return {{x0, y0, z0}, {x1, y1, z1}};
}

// Returns n consecutive indices from start; for example iota(400, 300) gives 300 through 699.
std::vector<std::uint32_t> iota(std::uint32_t n, std::uint32_t start = 0) {
    std::vector<std::uint32_t> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

// Random boxes of mixed sizes, some degenerate (flat) on an axis.
std::vector<TriangleBox> randomBoxes(std::size_t n, std::uint64_t seed) {
    // A fixed seed per call keeps the boxes, and so the expected pair sets, the same on every run.
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<> pos(0.0, 10.0);
    std::uniform_real_distribution<> size(0.0, 1.5);
    std::vector<TriangleBox> boxes;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3 lo{pos(rng), pos(rng), pos(rng)};
        Vec3 ext{size(rng), size(rng), size(rng)};
        // Boxes 0, 7, 14, and so on get zero z extent, so the generators must count a flat box as
        // overlapping when it lies inside another's z range.
        if (i % 7 == 0) {
            ext.z = 0.0;
        }
        boxes.push_back({lo, {lo.x + ext.x, lo.y + ext.y, lo.z + ext.z}});
    }
    // Exactly touching neighbours, to exercise the closed intervals.
    for (std::size_t i = 0; i + 1 < n; i += 11) {
        boxes[i + 1].min.x = boxes[i].max.x;
    }
    return boxes;
}

// Brute-force reference that tests every index pair with boxesOverlap. With self, j starts past i
// so each unordered pair is seen once and stored as (smaller, larger). Otherwise pairs keep (face
// from a, face from b) order to match the cross visitors.
PairSet overlappingPairs(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                         const std::vector<TriangleBox>& boxes, bool self) {
    PairSet out;
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t j = self ? i + 1 : 0; j < b.size(); ++j) {
            if (boxesOverlap(boxes[a[i]], boxes[b[j]])) {
                const std::uint32_t f = a[i];
                const std::uint32_t g = b[j];
                out.insert(self ? std::pair{std::min(f, g), std::max(f, g)} : std::pair{f, g});
            }
        }
    }
    return out;
}

// The tests read nodeChecks, leafChecks and exceeded back from here after a walk. They expect the
// BvhTraversalBudget built by ref to update these fields and to start from whatever counts they
// already hold.
struct Budget {
    std::uint32_t nodeChecks = 0;
    std::uint32_t leafChecks = 0;
    bool exceeded = false;
    BvhTraversalBudget ref(std::uint32_t limit) {
        return BvhTraversalBudget{nodeChecks, leafChecks, limit, exceeded};
    }
};

// The y intervals [0,1], [2,3], … never touch, so y yields no candidates. On x and z all ten boxes
// share [0,1], giving 10·9/2 = 45 candidates each.
TEST(ChooseSweepAxis, PicksFewestOverlapsAndKeepsEarlierAxisOnTies) {
    // Ten boxes stacked on one x interval, spread along y, sharing z.
    std::vector<TriangleBox> spreadY;
    for (int i = 0; i < 10; ++i) {
        spreadY.push_back(box(0, 2.0 * i, 0, 1, 2.0 * i + 1, 1));
    }
    ShellSweep s = chooseSweepAxis(iota(10), spreadY);
    EXPECT_EQ(s.axis, 1u);
    EXPECT_EQ(s.candidateEstimate, 0u);

    // The same spread along z and y: y comes first.
    std::vector<TriangleBox> spreadYZ;
    for (int i = 0; i < 10; ++i) {
        spreadYZ.push_back(box(0, 2.0 * i, 2.0 * i, 1, 2.0 * i + 1, 2.0 * i + 1));
    }
    // y and z both estimate 0; the tie goes to the earlier axis, y.
    EXPECT_EQ(chooseSweepAxis(iota(10), spreadYZ).axis, 1u);

    // Identical boxes: every axis estimates 45, x is kept; the order is by
    // face index among equal minima.
    const std::vector<TriangleBox> same(10, box(0, 0, 0, 1, 1, 1));
    // The input order is shuffled, but all minima are equal, so the returned sweep order falls
    // back to ascending face index.
    const std::vector<std::uint32_t> shuffled = {4, 9, 0, 3, 8, 1, 7, 2, 6, 5};
    s = chooseSweepAxis(shuffled, same);
    EXPECT_EQ(s.axis, 0u);
    EXPECT_EQ(s.candidateEstimate, 45u);
    EXPECT_EQ(s.faces, iota(10));
}

TEST(SweepEnumeration, SelfSweepVisitsEveryOverlappingPairOnce) {
    const std::vector<TriangleBox> boxes = randomBoxes(600, 11);
    // A face subset with gaps, as a component's list would be.
    std::vector<std::uint32_t> list;
    // Steps alternate between 1 and 2 (0, 1, 3, 4, 6, 7, 9, …), so face indices are not
    // contiguous.
    for (std::uint32_t f = 0; f < 600; f += 1 + f % 3) {
        list.push_back(f);
    }
    const ShellSweep sweep = chooseSweepAxis(list, boxes);
    // Rank of each face in sweep order, used to check that the visitor always receives the
    // earlier-swept face first.
    std::vector<std::uint32_t> position(600, 0);
    for (std::uint32_t i = 0; i < sweep.faces.size(); ++i) {
        position[sweep.faces[i]] = i;
    }
    PairSet visited;
    std::uint64_t calls = 0;
    bool earlierFirst = true;
    // Unlike the cross sweep, this visitor is asserted to see only truly overlapping pairs. The
    // candidate count written to calls must match the estimate exactly.
    EXPECT_EQ(scanSelfSweepOverlaps(
                  sweep, boxes, sweep.candidateEstimate,
                  [&](std::uint32_t f, std::uint32_t g, std::uint64_t) {
                      earlierFirst = earlierFirst && position[f] < position[g];
                      EXPECT_TRUE(boxesOverlap(boxes[f], boxes[g]));
                      EXPECT_TRUE(visited.insert({std::min(f, g), std::max(f, g)}).second);
                      return true;
                  },
                  calls),
              SweepOverlapScan::complete);
    EXPECT_TRUE(earlierFirst);
    EXPECT_EQ(calls, sweep.candidateEstimate);
    const PairSet expected = overlappingPairs(list, list, boxes, true);
    EXPECT_GT(expected.size(), 100u);
    EXPECT_EQ(visited, expected);
    // The sweep looks at a small share of all pairs.
    EXPECT_LT(calls, list.size() * (list.size() - 1) / 2 / 4);
}

TEST(SweepEnumeration, CrossSweepVisitsEveryOverlappingPairOnce) {
    const std::vector<TriangleBox> boxes = randomBoxes(700, 12);
    const std::vector<std::uint32_t> a = iota(300);
    const std::vector<std::uint32_t> b = iota(400, 300);
    // Faces of a go to faces and those of b to secondFaces, so f is always below 300 and g at or
    // above 300 in the visitor.
    const ShellSweep sweep = estimateCrossSweep(a, b, boxes);
    EXPECT_EQ(sweep.faces.size(), a.size());
    EXPECT_EQ(sweep.secondFaces.size(), b.size());
    PairSet visited;
    std::uint64_t calls = 0;
    // The cross visitor receives every candidate, including ones whose boxes do not overlap. It
    // therefore filters with boxesOverlap, and its call count equals candidateEstimate.
    EXPECT_TRUE(sweepCrossPairs(sweep, boxes, [&](std::uint32_t f, std::uint32_t g) {
        ++calls;
        EXPECT_LT(f, 300u);
        EXPECT_GE(g, 300u);
        if (boxesOverlap(boxes[f], boxes[g])) {
            EXPECT_TRUE(visited.insert({f, g}).second);
        }
        return true;
    }));
    EXPECT_EQ(calls, sweep.candidateEstimate);
    const PairSet expected = overlappingPairs(a, b, boxes, false);
    EXPECT_GT(expected.size(), 100u);
    EXPECT_EQ(visited, expected);
    EXPECT_LT(calls, a.size() * b.size() / 4);
}

// Both lists cover the same x and y ranges and differ only in z ([0,1] against [5,6]). Only axis 2
// separates them, with no candidates.
TEST(SweepEnumeration, SeparatedListsVisitNothing) {
    std::vector<TriangleBox> boxes;
    for (int i = 0; i < 5; ++i) {
        boxes.push_back(box(i, 0, 0, i + 2, 1, 1));  // x in [0, 6]
    }
    for (int i = 0; i < 5; ++i) {
        boxes.push_back(box(i, 0, 5, i + 2, 1, 6));  // same x and y, z in [5, 6]
    }
    const ShellSweep sweep = estimateCrossSweep(iota(5), iota(5, 5), boxes);
    EXPECT_EQ(sweep.axis, 2u);
    EXPECT_EQ(sweep.candidateEstimate, 0u);
    EXPECT_TRUE(sweepCrossPairs(sweep, boxes, [](std::uint32_t, std::uint32_t) {
        ADD_FAILURE() << "visited a pair";
        return true;
    }));
}

TEST(SweepEnumeration, VisitorStopsEnumeration) {
    // All six boxes coincide, so every pair overlaps and the visitor is called at once. Stopping
    // on its second call must end each enumerator with a stopped or false result.
    const std::vector<TriangleBox> boxes(6, box(0, 0, 0, 1, 1, 1));
    int calls = 0;
    const auto stopAtSecond = [&](std::uint32_t, std::uint32_t) { return ++calls < 2; };
    const ShellSweep self = chooseSweepAxis(iota(6), boxes);
    std::uint64_t candidates = 0;
    EXPECT_EQ(
        scanSelfSweepOverlaps(
            self, boxes, self.candidateEstimate,
            [&](std::uint32_t f, std::uint32_t g, std::uint64_t) { return stopAtSecond(f, g); },
            candidates),
        SweepOverlapScan::stopped);
    EXPECT_EQ(calls, 2);
    calls = 0;
    EXPECT_FALSE(
        sweepCrossPairs(estimateCrossSweep(iota(3), iota(3, 3), boxes), boxes, stopAtSecond));
    EXPECT_EQ(calls, 2);
    calls = 0;
    Budget budget;
    BvhTraversalBudget ref = budget.ref(1000);
    // A budget of 1000 is far from spent. A false result with exceeded still false shows the stop
    // came from the visitor, not the budget.
    EXPECT_FALSE(walkShellBvhSelf(buildShellBvh(iota(6), boxes), boxes, ref, stopAtSecond));
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(budget.exceeded);
}

// The walk checks structural rules: bvh.faces is a permutation of the input, and every node box
// encloses the boxes in its [first, end) range. Leaves have both children −1 and at most
// kShellBvhLeafSize faces. An inner node's left child follows it directly and takes the first half
// of its range, rounded down. For example, 203 faces split into [0,101) and [101,203).
TEST(ShellBvh, StructureIsPreorderMedianSplit) {
    const std::vector<TriangleBox> boxes = randomBoxes(203, 13);
    const ShellBvh bvh = buildShellBvh(iota(203), boxes);
    std::vector<std::uint32_t> sorted = bvh.faces;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, iota(203));
    ASSERT_FALSE(bvh.nodes.empty());
    EXPECT_EQ(bvh.nodes[0].first, 0u);
    EXPECT_EQ(bvh.nodes[0].end, 203u);
    for (std::size_t i = 0; i < bvh.nodes.size(); ++i) {
        const ShellBvhNode& n = bvh.nodes[i];
        for (std::uint64_t p = n.first; p < n.end; ++p) {
            const TriangleBox& fb = boxes[bvh.faces[p]];
            EXPECT_TRUE(n.box.min.x <= fb.min.x && n.box.max.x >= fb.max.x);
            EXPECT_TRUE(n.box.min.y <= fb.min.y && n.box.max.y >= fb.max.y);
            EXPECT_TRUE(n.box.min.z <= fb.min.z && n.box.max.z >= fb.max.z);
        }
        if (n.left < 0) {
            EXPECT_EQ(n.right, -1);
            EXPECT_LE(n.end - n.first, kShellBvhLeafSize);
            continue;
        }
        EXPECT_GT(n.end - n.first, kShellBvhLeafSize);
        const ShellBvhNode& l = bvh.nodes[static_cast<std::size_t>(n.left)];
        const ShellBvhNode& r = bvh.nodes[static_cast<std::size_t>(n.right)];
        EXPECT_EQ(static_cast<std::size_t>(n.left), i + 1);  // preorder
        EXPECT_EQ(l.first, n.first);
        EXPECT_EQ(l.end, n.first + (n.end - n.first) / 2);
        EXPECT_EQ(r.first, l.end);
        EXPECT_EQ(r.end, n.end);
    }

    const std::vector<TriangleBox> few = randomBoxes(8, 14);
    // Eight faces form a single leaf, so kShellBvhLeafSize is at least 8.
    const ShellBvh leaf = buildShellBvh(iota(8), few);
    ASSERT_EQ(leaf.nodes.size(), 1u);
    EXPECT_EQ(leaf.nodes[0].left, -1);
}

TEST(ShellBvh, SelfTraversalVisitsEveryOverlappingPairOnce) {
    for (std::size_t n : {8u, 9u, 500u}) {
        const std::vector<TriangleBox> boxes = randomBoxes(n, 15 + n);
        const std::vector<std::uint32_t> list = iota(static_cast<std::uint32_t>(n));
        const ShellBvh bvh = buildShellBvh(list, boxes);
        Budget budget;
        BvhTraversalBudget ref = budget.ref(1u << 30);
        PairSet visited;
        EXPECT_TRUE(walkShellBvhSelf(bvh, boxes, ref, [&](std::uint32_t f, std::uint32_t g) {
            // The self walk reports each pair with the smaller face index first.
            EXPECT_LT(f, g);
            EXPECT_TRUE(visited.insert({f, g}).second);
            return true;
        }));
        EXPECT_EQ(visited, overlappingPairs(list, list, boxes, true)) << n << " faces";
        EXPECT_FALSE(budget.exceeded);
        EXPECT_GT(budget.nodeChecks, 0u);
    }
}

TEST(ShellBvh, TwoTreeTraversalVisitsEveryOverlappingPairOnce) {
    const std::vector<TriangleBox> boxes = randomBoxes(450, 16);
    const std::vector<std::uint32_t> a = iota(150);
    const std::vector<std::uint32_t> b = iota(300, 150);
    Budget budget;
    BvhTraversalBudget ref = budget.ref(1u << 30);
    PairSet visited;
    EXPECT_TRUE(walkShellBvhPair(buildShellBvh(a, boxes), buildShellBvh(b, boxes), boxes, ref,
                                 [&](std::uint32_t f, std::uint32_t g) {
                                     EXPECT_LT(f, 150u);
                                     EXPECT_GE(g, 150u);
                                     EXPECT_TRUE(visited.insert({f, g}).second);
                                     return true;
                                 }));
    EXPECT_EQ(visited, overlappingPairs(a, b, boxes, false));
}

TEST(ShellBvh, BudgetCountsEveryCheckAndStopsAtTheLimit) {
    // Twenty identical boxes give 20·19/2 = 190 overlapping pairs.
    const std::vector<TriangleBox> boxes(20, box(0, 0, 0, 1, 1, 1));
    const ShellBvh bvh = buildShellBvh(iota(20), boxes);
    const auto visitAll = [](std::uint32_t, std::uint32_t) { return true; };

    Budget one;
    BvhTraversalBudget ref = one.ref(1);
    // A limit of 1 is spent on the root check alone; no leaf checks follow.
    EXPECT_FALSE(walkShellBvhSelf(bvh, boxes, ref, visitAll));
    EXPECT_EQ(one.nodeChecks, 1u);
    EXPECT_EQ(one.leafChecks, 0u);
    EXPECT_TRUE(one.exceeded);

    // Unlimited: 190 face pairs, each a leaf check; the counters then carry
    // over into the next traversal, which the limit stops at once.
    Budget all;
    BvhTraversalBudget big = all.ref(1u << 30);
    int visits = 0;
    EXPECT_TRUE(walkShellBvhSelf(bvh, boxes, big, [&](std::uint32_t, std::uint32_t) {
        ++visits;
        return true;
    }));
    EXPECT_EQ(visits, 190);
    EXPECT_EQ(all.leafChecks, 190u);
    // used is the full walk's total. The next budget starts at that count with limit used, so the
    // pair walk stops before any new check and the totals stay unchanged.
    const std::uint32_t used = all.nodeChecks + all.leafChecks;
    BvhTraversalBudget tight = all.ref(used);
    EXPECT_FALSE(walkShellBvhPair(bvh, bvh, boxes, tight, visitAll));
    EXPECT_TRUE(all.exceeded);
    EXPECT_EQ(all.nodeChecks + all.leafChecks, used);

    // A limit reached inside a leaf stops before the next face pair.
    Budget mid;
    // Halfway through, the totals must land exactly on the limit: counting stops at the limit
    // rather than finishing the current leaf.
    BvhTraversalBudget midRef = mid.ref(used / 2);
    EXPECT_FALSE(walkShellBvhSelf(bvh, boxes, midRef, visitAll));
    EXPECT_TRUE(mid.exceeded);
    EXPECT_EQ(mid.nodeChecks + mid.leafChecks, used / 2);
}

// A closed, finely tessellated shell: no generator may look at all pairs.
TEST(CandidateGeneration, WorkStaysNearLinearOnATessellatedSurface) {
    // n = 64 gives 6·2·64·64 = 49152 faces, so allPairs is about 1.2 billion.
    const int n = 64;  // 2 * n * n faces on each of the six sides of a cube
    std::vector<TriangleBox> boxes;
    const double h = 1.0 / n;
    for (int side = 0; side < 6; ++side) {
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                const double u0 = i * h, v0 = j * h, u1 = u0 + h, v1 = v0 + h;
                // w puts the face on the cube's near or far side; side / 2 picks the axis on which
                // its box is flat.
                const double w = side % 2 == 0 ? 0.0 : 1.0;
                TriangleBox b;
                switch (side / 2) {
                    case 0:
                        b = box(w, u0, v0, w, u1, v1);
                        break;
                    case 1:
                        b = box(u0, w, v0, u1, w, v1);
                        break;
                    default:
                        b = box(u0, v0, w, u1, v1, w);
                        break;
                }
                // Each box has an identical twin, so every face overlaps at least its twin as well
                // as neighbouring cells.
                boxes.push_back(b);  // two triangles share each cell's box
                boxes.push_back(b);
            }
        }
    }
    const auto faces = static_cast<std::uint32_t>(boxes.size());
    const std::vector<std::uint32_t> list = iota(faces);
    const std::uint64_t allPairs = std::uint64_t{faces} * (faces - 1) / 2;

    const ShellBvh bvh = buildShellBvh(list, boxes);
    Budget budget;
    BvhTraversalBudget ref = budget.ref(1u << 30);
    std::uint64_t visits = 0;
    EXPECT_TRUE(walkShellBvhSelf(bvh, boxes, ref, [&](std::uint32_t, std::uint32_t) {
        ++visits;
        return true;
    }));
    // Each cell box meets at most 8 neighbours (more along the cube's edges).
    EXPECT_LT(visits, std::uint64_t{faces} * 16);
    // Node plus leaf checks must stay under 64 per face and under 1% of all pairs.
    EXPECT_LT(std::uint64_t{budget.nodeChecks} + budget.leafChecks, std::uint64_t{faces} * 64);
    EXPECT_LT(std::uint64_t{budget.nodeChecks} + budget.leafChecks, allPairs / 100);

    const ShellSweep sweep = chooseSweepAxis(list, boxes);
    // The sweep's candidate estimate on the best axis must stay under a tenth of all pairs.
    EXPECT_LT(sweep.candidateEstimate, allPairs / 10);
}

}  // namespace
}  // namespace vantrel
