#include "meshcore/geometry/containment_sweep.h"

#include <algorithm>
#include <utility>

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

AxisOrder sortedAlong(std::span<const std::uint32_t> faces, std::span<const TriangleBox> boxes,
                      std::uint64_t axis) {
    // Keys sit next to their faces so that comparisons read no boxes.
    std::vector<std::pair<double, std::uint32_t>> keyed(faces.size());
    for (std::size_t p = 0; p < faces.size(); ++p) {
        keyed[p] = {coord(boxes[faces[p]].min, axis), faces[p]};
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return a.first < b.first || (a.first == b.first && a.second < b.second);
    });
    AxisOrder order;
    order.faces.resize(keyed.size());
    order.lower.resize(keyed.size());
    for (std::size_t p = 0; p < keyed.size(); ++p) {
        order.lower[p] = keyed[p].first;
        order.faces[p] = keyed[p].second;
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

std::int32_t buildShellBvhNode(ShellBvh& bvh, std::span<const TriangleBox> boxes,
                               std::uint64_t first, std::uint64_t end) {
    ShellBvhNode node;
    node.first = first;
    node.end = end;
    node.box = boxes[bvh.faces[first]];
    Vec3 lo{centre(node.box, 0), centre(node.box, 1), centre(node.box, 2)};
    Vec3 hi = lo;
    for (std::uint64_t i = first + 1; i < end; ++i) {
        const TriangleBox& b = boxes[bvh.faces[i]];
        node.box = unite(node.box, b);
        const Vec3 c{centre(b, 0), centre(b, 1), centre(b, 2)};
        lo = {std::min(lo.x, c.x), std::min(lo.y, c.y), std::min(lo.z, c.z)};
        hi = {std::max(hi.x, c.x), std::max(hi.y, c.y), std::max(hi.z, c.z)};
    }
    const auto index = static_cast<std::int32_t>(bvh.nodes.size());
    bvh.nodes.push_back(node);
    if (end - first <= kShellBvhLeafSize) {
        return index;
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
    const auto base = bvh.faces.begin();
    std::nth_element(base + static_cast<std::ptrdiff_t>(first),
                     base + static_cast<std::ptrdiff_t>(m), base + static_cast<std::ptrdiff_t>(end),
                     [&](std::uint32_t a, std::uint32_t b) {
                         const double ca = centre(boxes[a], axis);
                         const double cb = centre(boxes[b], axis);
                         return ca < cb || (ca == cb && a < b);
                     });
    const std::int32_t left = buildShellBvhNode(bvh, boxes, first, m);
    const std::int32_t right = buildShellBvhNode(bvh, boxes, m, end);
    bvh.nodes[static_cast<std::size_t>(index)].left = left;
    bvh.nodes[static_cast<std::size_t>(index)].right = right;
    return index;
}

}  // namespace

ShellSweep chooseSweepAxis(std::span<const std::uint32_t> faces,
                           std::span<const TriangleBox> boxes) {
    ShellSweep best;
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
    bvh.faces.assign(faces.begin(), faces.end());
    if (!bvh.faces.empty()) {
        bvh.nodes.reserve(2 * (bvh.faces.size() / 4 + 1));
        buildShellBvhNode(bvh, boxes, 0, bvh.faces.size());
    }
    return bvh;
}

bool enumerateSelfSweep(const ShellSweep& sweep, std::span<const TriangleBox> boxes,
                        const FacePairVisitor& visit) {
    const std::vector<std::uint32_t>& list = sweep.faces;
    for (std::size_t j = 0; j < list.size(); ++j) {
        const double reach = coord(boxes[list[j]].max, sweep.axis);
        for (std::size_t k = j + 1; k < list.size(); ++k) {
            if (coord(boxes[list[k]].min, sweep.axis) > reach) {
                break;
            }
            if (!visit(list[j], list[k])) {
                return false;
            }
        }
    }
    return true;
}

bool enumerateCrossSweep(const ShellSweep& sweep, std::span<const TriangleBox> boxes,
                         const FacePairVisitor& visit) {
    const std::vector<std::uint32_t>& second = sweep.secondFaces;
    std::size_t m = 0;
    for (std::uint32_t f : sweep.faces) {
        const double fMin = coord(boxes[f].min, sweep.axis);
        while (m < second.size() && coord(boxes[second[m]].max, sweep.axis) < fMin) {
            ++m;
        }
        if (m == second.size()) {
            break;
        }
        const double reach = coord(boxes[f].max, sweep.axis);
        for (std::size_t c = m; c < second.size(); ++c) {
            if (!(coord(boxes[second[c]].min, sweep.axis) <= reach)) {
                break;
            }
            if (!visit(f, second[c])) {
                return false;
            }
        }
    }
    return true;
}

bool traverseShellBvhSelf(const ShellBvh& bvh, std::span<const TriangleBox> boxes,
                          BvhTraversalBudget& budget, const FacePairVisitor& visit) {
    return walkShellBvhSelf(bvh, boxes, budget, visit);
}

bool traverseShellBvhPair(const ShellBvh& a, const ShellBvh& b, std::span<const TriangleBox> boxes,
                          BvhTraversalBudget& budget, const FacePairVisitor& visit) {
    return walkShellBvhPair(a, b, boxes, budget, visit);
}

}  // namespace vantrel
