#include "meshcore/geometry/containment_sweep.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <optional>
#include <utility>

#include "common/radix_sort.h"

namespace vantrel {

namespace {

double coord(const Vec3& v, std::uint64_t axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

// Faces sorted by box minimum on the axis, ties by face index, with those
// minima in the same order.
struct AxisOrder {
    std::vector<std::uint32_t> faces;
    std::vector<double> lower;
};

// An unsigned image of a double that orders like the double itself, -0.0 and
// +0.0 alike (they compare equal, so only the face index tells them apart).
std::uint64_t orderKey(double d) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(d == 0.0 ? 0.0 : d);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

struct KeyedFace {
    std::uint64_t key;
    std::uint32_t face;
};

// `withLower` false leaves `lower` empty, for callers that need only the faces.
AxisOrder sortedAlong(std::span<const std::uint32_t> faces, std::span<const TriangleBox> boxes,
                      std::uint64_t axis, bool withLower = true) {
    AxisOrder order;
    order.faces.resize(faces.size());
    order.lower.resize(withLower ? faces.size() : 0);
    bool anyNaN = false;
    for (const std::uint32_t f : faces) {
        anyNaN = anyNaN || std::isnan(coord(boxes[f].min, axis));
    }
    if (anyNaN || faces.size() < 64) {
        // Keys sit next to their faces so that comparisons read no boxes.
        std::vector<std::pair<double, std::uint32_t>> keyed(faces.size());
        for (std::size_t p = 0; p < faces.size(); ++p) {
            keyed[p] = {coord(boxes[faces[p]].min, axis), faces[p]};
        }
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
            return a.first < b.first || (a.first == b.first && a.second < b.second);
        });
        for (std::size_t p = 0; p < keyed.size(); ++p) {
            if (withLower) {
                order.lower[p] = keyed[p].first;
            }
            order.faces[p] = keyed[p].second;
        }
        return order;
    }
    // The same order by a radix sort: ascending face order first, then a
    // stable sort by the key.
    std::vector<KeyedFace> items(faces.size());
    for (std::size_t p = 0; p < faces.size(); ++p) {
        items[p] = {orderKey(coord(boxes[faces[p]].min, axis)), faces[p]};
    }
    if (!std::is_sorted(faces.begin(), faces.end())) {
        std::sort(items.begin(), items.end(),
                  [](const KeyedFace& a, const KeyedFace& b) { return a.face < b.face; });
    }
    std::vector<KeyedFace> scratch;
    radixSortBy(items, scratch, [](const KeyedFace& item) { return item.key; });
    for (std::size_t p = 0; p < items.size(); ++p) {
        order.faces[p] = items[p].face;
    }
    if (withLower) {
        for (std::size_t p = 0; p < items.size(); ++p) {
            order.lower[p] = coord(boxes[items[p].face].min, axis);
        }
    }
    return order;
}

// Number of positions in [from, end) whose box minimum on the axis does not
// exceed `limit`; the minima ascend along the list.
std::uint64_t countStartingBy(const std::vector<double>& lower, std::size_t from, double limit) {
    const auto it =
        std::upper_bound(lower.begin() + static_cast<std::ptrdiff_t>(from), lower.end(), limit);
    return static_cast<std::uint64_t>(it - lower.begin()) - from;
}

std::uint64_t selfEstimate(const AxisOrder& sorted, std::span<const TriangleBox> boxes,
                           std::uint64_t axis) {
    std::uint64_t total = 0;
    for (std::size_t j = 0; j < sorted.faces.size(); ++j) {
        total += countStartingBy(sorted.lower, j + 1, coord(boxes[sorted.faces[j]].max, axis));
    }
    return total;
}

// selfEstimatesByKeys' count of (maximum, minimum) pairs in order on one
// axis, by a bucket sort of the minima: the buckets are the values of a map q
// that never decreases, so a minimum in a bucket before q(maximum) lies below
// the maximum, one in a later bucket above it, and only the minima of the
// maximum's own bucket are compared with it. Empty where the axis has no
// finite spread or one bucket holds a large share of the minima (the radix
// sorts then serve better).
std::optional<std::uint64_t> orderedPairsByBuckets(std::span<const std::uint32_t> faces,
                                                   std::span<const TriangleBox> boxes,
                                                   std::uint64_t axis,
                                                   std::vector<std::uint32_t>& start,
                                                   std::vector<double>& minima) {
    const std::size_t n = faces.size();
    double lowest = coord(boxes[faces[0]].min, axis);
    double highest = coord(boxes[faces[0]].max, axis);
    for (const std::uint32_t f : faces) {
        lowest = std::min(lowest, coord(boxes[f].min, axis));
        highest = std::max(highest, coord(boxes[f].max, axis));
    }
    if (!std::isfinite(lowest) || !std::isfinite(highest) || !(lowest < highest)) {
        return std::nullopt;
    }
    const std::size_t buckets = std::min<std::size_t>(n, std::size_t{1} << 22);
    const double scale = static_cast<double>(buckets) / (highest - lowest);
    if (!std::isfinite(scale)) {
        return std::nullopt;
    }
    // Every box end lies in [lowest, highest], so (x - lowest) * scale is a
    // number not below 0 that never decreases as x grows, and so is its
    // clamped truncation.
    const std::size_t last = buckets - 1;
    const auto bucket = [lowest, scale, last](double x) {
        const double t = (x - lowest) * scale;
        return t < static_cast<double>(last) ? static_cast<std::size_t>(t) : last;
    };
    // start[b]: the minima in buckets up to b, then, once they are placed,
    // the first position of bucket b; start[buckets] is n.
    start.assign(buckets + 1, 0);
    for (const std::uint32_t f : faces) {
        ++start[bucket(coord(boxes[f].min, axis))];
    }
    std::uint32_t largest = 0;
    std::uint32_t sum = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        largest = std::max(largest, start[b]);
        sum += start[b];
        start[b] = sum;
    }
    start[buckets] = sum;
    if (largest > n / 16 + 64) {
        return std::nullopt;
    }
    minima.resize(n);
    for (const std::uint32_t f : faces) {
        const double v = coord(boxes[f].min, axis);
        minima[--start[bucket(v)]] = v;
    }
    for (std::size_t b = 0; b < buckets; ++b) {
        if (start[b + 1] - start[b] > 1) {
            std::sort(minima.begin() + start[b], minima.begin() + start[b + 1]);
        }
    }
    std::uint64_t pairs = 0;
    for (const std::uint32_t f : faces) {
        const double top = coord(boxes[f].max, axis);
        const std::size_t b = bucket(top);
        const auto first = minima.begin() + start[b];
        const auto end = minima.begin() + start[b + 1];
        pairs += start[b];
        if (first != end) {
            pairs += static_cast<std::uint64_t>(std::upper_bound(first, end, top) - first);
        }
    }
    return pairs;
}

// selfEstimate of each axis without sorting the faces: over the (minimum,
// face) order, position j counts the later positions whose minimum does not
// exceed its maximum. Every earlier position's minimum does not exceed it
// either (the minima ascend and no box is inverted), so the count is the
// number of all minima not above that maximum, less j + 1; summed, that is
// the number of (maximum, minimum) pairs in order less n (n + 1) / 2, which a
// merge of the sorted maxima and minima counts. Empty for lists that need the
// plain definition: short ones, and any with a NaN or an inverted box.
std::optional<std::array<std::uint64_t, 3>> selfEstimatesByKeys(
    std::span<const std::uint32_t> faces, std::span<const TriangleBox> boxes) {
    const std::size_t n = faces.size();
    if (n < 64) {
        return std::nullopt;
    }
    for (const std::uint32_t f : faces) {
        const TriangleBox& b = boxes[f];
        if (!(b.min.x <= b.max.x && b.min.y <= b.max.y && b.min.z <= b.max.z)) {
            return std::nullopt;
        }
    }
    std::array<std::uint64_t, 3> estimates{};
    std::vector<std::uint64_t> lower;
    std::vector<std::uint64_t> upper;
    std::vector<std::uint64_t> scratch;
    std::vector<std::uint32_t> start;
    std::vector<double> minima;
    for (std::uint64_t axis = 0; axis < 3; ++axis) {
        if (const std::optional<std::uint64_t> pairs =
                orderedPairsByBuckets(faces, boxes, axis, start, minima)) {
            estimates[axis] = *pairs - std::uint64_t{n} * (n + 1) / 2;
            continue;
        }
        lower.resize(n);
        upper.resize(n);
        for (std::size_t p = 0; p < n; ++p) {
            const TriangleBox& b = boxes[faces[p]];
            lower[p] = orderKey(coord(b.min, axis));
            upper[p] = orderKey(coord(b.max, axis));
        }
        radixSortBy(lower, scratch, [](std::uint64_t key) { return key; });
        radixSortBy(upper, scratch, [](std::uint64_t key) { return key; });
        std::uint64_t pairs = 0;
        std::size_t below = 0;
        for (const std::uint64_t top : upper) {
            while (below < n && lower[below] <= top) {
                ++below;
            }
            pairs += below;
        }
        estimates[axis] = pairs - std::uint64_t{n} * (n + 1) / 2;
    }
    return estimates;
}

// Replays the cross enumeration's window without visiting anything.
std::uint64_t crossEstimate(const AxisOrder& first, const AxisOrder& second,
                            std::span<const TriangleBox> boxes, std::uint64_t axis) {
    std::uint64_t total = 0;
    std::size_t m = 0;
    for (std::size_t p = 0; p < first.faces.size(); ++p) {
        const double fMin = first.lower[p];
        while (m < second.faces.size() && coord(boxes[second.faces[m]].max, axis) < fMin) {
            ++m;
        }
        if (m == second.faces.size()) {
            break;
        }
        total += countStartingBy(second.lower, m, coord(boxes[first.faces[p]].max, axis));
    }
    return total;
}

TriangleBox unite(const TriangleBox& a, const TriangleBox& b) {
    TriangleBox u;
    u.min = {std::min(a.min.x, b.min.x), std::min(a.min.y, b.min.y), std::min(a.min.z, b.min.z)};
    u.max = {std::max(a.max.x, b.max.x), std::max(a.max.y, b.max.y), std::max(a.max.z, b.max.z)};
    return u;
}

double centre(const TriangleBox& box, std::uint64_t axis) {
    return (coord(box.min, axis) + coord(box.max, axis)) * 0.5;
}

// A face of the tree under construction with its box centre, so that the
// partitions read no boxes: they compare exactly the values the centres of
// the boxes give, so they move the faces exactly as a partition of the face
// list by those centres would.
struct CentredFace {
    double centre[3];
    std::uint32_t face;
};

std::int32_t buildShellBvhNode(ShellBvh& bvh, std::vector<CentredFace>& items,
                               std::span<const TriangleBox> boxes, std::uint64_t first,
                               std::uint64_t end) {
    ShellBvhNode node;
    node.first = first;
    node.end = end;
    const auto index = static_cast<std::int32_t>(bvh.nodes.size());
    if (end - first <= kShellBvhLeafSize) {
        node.box = boxes[items[first].face];
        for (std::uint64_t i = first + 1; i < end; ++i) {
            node.box = unite(node.box, boxes[items[i].face]);
        }
        bvh.nodes.push_back(node);
        return index;
    }
    bvh.nodes.push_back(node);

    const double* c0 = items[first].centre;
    Vec3 lo{c0[0], c0[1], c0[2]};
    Vec3 hi = lo;
    for (std::uint64_t i = first + 1; i < end; ++i) {
        const double* c = items[i].centre;
        lo = {std::min(lo.x, c[0]), std::min(lo.y, c[1]), std::min(lo.z, c[2])};
        hi = {std::max(hi.x, c[0]), std::max(hi.y, c[1]), std::max(hi.z, c[2])};
    }
    const double ex = hi.x - lo.x;
    const double ey = hi.y - lo.y;
    const double ez = hi.z - lo.z;
    std::uint64_t axis = 0;
    if (ey > ex && ey >= ez) {
        axis = 1;
    } else if (ez > ex && ez > ey) {
        axis = 2;
    }
    const std::uint64_t m = first + (end - first) / 2;
    const auto base = items.begin();
    std::nth_element(base + static_cast<std::ptrdiff_t>(first),
                     base + static_cast<std::ptrdiff_t>(m), base + static_cast<std::ptrdiff_t>(end),
                     [axis](const CentredFace& a, const CentredFace& b) {
                         const double ca = a.centre[axis];
                         const double cb = b.centre[axis];
                         return ca < cb || (ca == cb && a.face < b.face);
                     });
    const std::int32_t left = buildShellBvhNode(bvh, items, boxes, first, m);
    const std::int32_t right = buildShellBvhNode(bvh, items, boxes, m, end);
    // The union of the children's boxes: the same box as the union over the
    // node's faces (minima and maxima do not depend on the order; only the
    // sign of a zero may, which no overlap test can tell).
    ShellBvhNode& built = bvh.nodes[static_cast<std::size_t>(index)];
    built.left = left;
    built.right = right;
    built.box = unite(bvh.nodes[static_cast<std::size_t>(left)].box,
                      bvh.nodes[static_cast<std::size_t>(right)].box);
    return index;
}

// The axis of the least estimate, the first of equal ones.
ShellSweep leastEstimate(const std::array<std::uint64_t, 3>& estimates) {
    ShellSweep best;
    for (std::uint64_t axis = 0; axis < 3; ++axis) {
        if (axis == 0 || estimates[axis] < best.candidateEstimate) {
            best.axis = axis;
            best.candidateEstimate = estimates[axis];
        }
    }
    return best;
}

}  // namespace

ShellSweep estimateSweepAxis(std::span<const std::uint32_t> faces,
                             std::span<const TriangleBox> boxes) {
    if (const std::optional<std::array<std::uint64_t, 3>> estimates =
            selfEstimatesByKeys(faces, boxes)) {
        return leastEstimate(*estimates);
    }
    ShellSweep best = chooseSweepAxis(faces, boxes);
    best.faces = {};
    return best;
}

void orderSweepAxis(ShellSweep& sweep, std::span<const std::uint32_t> faces,
                    std::span<const TriangleBox> boxes) {
    sweep.faces = sortedAlong(faces, boxes, sweep.axis).faces;
}

ShellSweep chooseSweepAxis(std::span<const std::uint32_t> faces,
                           std::span<const TriangleBox> boxes) {
    ShellSweep best;
    if (const std::optional<std::array<std::uint64_t, 3>> estimates =
            selfEstimatesByKeys(faces, boxes)) {
        // Only the winning axis needs its face order.
        best = leastEstimate(*estimates);
        best.faces = sortedAlong(faces, boxes, best.axis, false).faces;
        return best;
    }
    for (std::uint64_t axis = 0; axis < 3; ++axis) {
        AxisOrder sorted = sortedAlong(faces, boxes, axis);
        const std::uint64_t estimate = selfEstimate(sorted, boxes, axis);
        if (axis == 0 || estimate < best.candidateEstimate) {
            best.axis = axis;
            best.faces = std::move(sorted.faces);
            best.candidateEstimate = estimate;
        }
    }
    return best;
}

ShellSweep estimateCrossSweep(std::span<const std::uint32_t> facesA,
                              std::span<const std::uint32_t> facesB,
                              std::span<const TriangleBox> boxes) {
    ShellSweep best;
    for (std::uint64_t axis = 0; axis < 3; ++axis) {
        AxisOrder first = sortedAlong(facesA, boxes, axis);
        AxisOrder second = sortedAlong(facesB, boxes, axis);
        const std::uint64_t estimate = crossEstimate(first, second, boxes, axis);
        if (axis == 0 || estimate < best.candidateEstimate) {
            best.axis = axis;
            best.faces = std::move(first.faces);
            best.secondFaces = std::move(second.faces);
            best.candidateEstimate = estimate;
        }
    }
    return best;
}

ShellBvh buildShellBvh(std::span<const std::uint32_t> faces, std::span<const TriangleBox> boxes) {
    ShellBvh bvh;
    if (faces.empty()) {
        return bvh;
    }
    std::vector<CentredFace> items(faces.size());
    for (std::size_t p = 0; p < faces.size(); ++p) {
        const TriangleBox& b = boxes[faces[p]];
        items[p] = {{centre(b, 0), centre(b, 1), centre(b, 2)}, faces[p]};
    }
    bvh.nodes.reserve(2 * (faces.size() / 4 + 1));
    buildShellBvhNode(bvh, items, boxes, 0, items.size());
    bvh.faces.resize(items.size());
    for (std::size_t p = 0; p < items.size(); ++p) {
        bvh.faces[p] = items[p].face;
    }
    return bvh;
}

namespace {

// Takes every leaf pair as a count, accepting all.
struct CountingVisitor {
    static constexpr bool kCountsAll = true;
    bool onlyCounts(std::int32_t, std::int32_t) const { return true; }
    std::uint64_t countUpTo(std::uint64_t n) const { return n; }
    bool operator()(std::uint32_t, std::uint32_t) const { return true; }
};

}  // namespace

bool shellBvhSelfWalkExceeds(const ShellBvh& bvh, std::span<const TriangleBox> boxes,
                             std::uint32_t nodeChecks, std::uint32_t leafChecks,
                             std::uint32_t limit) {
    bool exceeded = false;
    BvhTraversalBudget budget{nodeChecks, leafChecks, limit, exceeded};
    CountingVisitor visit;
    walkShellBvhSelf(bvh, boxes, budget, visit);
    return exceeded;
}

}  // namespace vantrel
