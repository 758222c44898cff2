/*
 * Finds the box-overlapping face pairs of one self sweep and gives each pair its index among all
 * sweep candidates. There are two routes, and both give the same visits and counts. walk steps
 * through every candidate window. query finds each row's overlaps through a box hierarchy plus a
 * short list of oversized faces, and works out the indices from the window lengths. Both routes
 * rely on lower_ rising in sweep order.
 */
#include "meshcore/geometry/sweep_overlaps.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace vantrel {

namespace {

// Above this many candidates per face, a hierarchy query per face is cheaper
// than walking the candidates.
constexpr std::uint64_t kDenseCandidatesPerFace = 128;

// Faces whose largest box side exceeds this multiple of the median count as
// large, as long as there are no more of them than kMostLargeFaces.
constexpr double kLargeFaceFactor = 16.0;
constexpr std::size_t kMostLargeFaces = 64;

// Closed intervals: boxes that only touch count as overlapping.
inline bool overlaps(const TriangleBox& a, const TriangleBox& b) {
    return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y &&
           a.min.z <= b.max.z && b.min.z <= a.max.z;
}

double sweepCoord(const Vec3& v, std::uint64_t axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

class OverlapScan {
public:
    OverlapScan(const ShellSweep& sweep, std::span<const TriangleBox> boxes, std::uint64_t limit,
                const SweepOverlapVisitor& visit)
        : faces_(sweep.faces), limit_(limit), visit_(visit) {
        // Boxes and axis minima in sweep order keep the walks sequential.
        sorted_.resize(faces_.size());
        lower_.resize(faces_.size());
        for (std::size_t p = 0; p < faces_.size(); ++p) {
            sorted_[p] = boxes[faces_[p]];
            lower_[p] = sweepCoord(sorted_[p].min, sweep.axis);
        }
        axis_ = sweep.axis;
    }

    SweepOverlapScan walk(std::uint64_t& candidates) {
        const std::size_t n = faces_.size();
        std::uint64_t index = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const TriangleBox& bj = sorted_[j];
            const double reach = sweepCoord(bj.max, axis_);
            // The window of j ends at the first later face starting past j's axis maximum. index
            // counts every candidate, overlapping or not.
            for (std::size_t k = j + 1; k < n && !(lower_[k] > reach); ++k, ++index) {
                // Checked before visiting, so the candidate at index limit is never visited. With
                // limit 5 and rows of 3 and 4 candidates, indices 0 to 4 are examined, and at
                // index 5 the walk returns with candidates = 5.
                if (index == limit_) {
                    candidates = index;
                    return SweepOverlapScan::limitReached;
                }
                if (overlaps(bj, sorted_[k]) && !visit_(faces_[j], faces_[k], index)) {
                    candidates = index + 1;
                    return SweepOverlapScan::stopped;
                }
            }
        }
        candidates = index;
        return SweepOverlapScan::complete;
    }

    SweepOverlapScan query(std::uint64_t& candidates) {
        const std::size_t n = faces_.size();
        std::vector<std::uint32_t> positions;
        splitOutLarge(positions);
        // Built over the positions that splitOutLarge kept; the oversized ones are tested row by
        // row below.
        const ShellBvh bvh = buildShellBvh(positions, sorted_);
        positions = {};
        std::vector<std::uint32_t> row;
        std::vector<std::int32_t> stack;
        std::uint64_t base = 0;  // index of the first candidate of row j
        for (std::size_t j = 0; j < n; ++j) {
            const TriangleBox& bj = sorted_[j];
            const double reach = sweepCoord(bj.max, axis_);
            // A binary search replaces walking the window. If positions j+1 to j+4 start within
            // reach and j+5 does not, length is 4 and base later grows by 4.
            const auto end = std::upper_bound(lower_.begin() + static_cast<std::ptrdiff_t>(j) + 1,
                                              lower_.end(), reach);
            const auto length = static_cast<std::uint64_t>(end - lower_.begin()) - j - 1;
            row.clear();
            if (length > 0) {
                // Any later box overlapping bj starts at or before reach, so every position found
                // lies inside the window.
                collectLater(bvh, j, stack, row);
                for (const std::uint32_t k : large_) {
                    if (k > j && overlaps(sorted_[k], bj)) {
                        row.push_back(k);
                    }
                }
                // Hierarchy order is arbitrary and large faces come last. Sorting restores
                // ascending k, so visits and their indices follow walk's order.
                std::sort(row.begin(), row.end());
            }
            for (const std::uint32_t k : row) {
                const std::uint64_t index = base + (k - j - 1);
                // Later entries of the row have larger indices, so they are past the limit too.
                if (index >= limit_) {
                    break;
                }
                if (!visit_(faces_[j], faces_[k], index)) {
                    candidates = index + 1;
                    return SweepOverlapScan::stopped;
                }
            }
            // As in walk, a row reaching past limit means a candidate at index limit exists.
            if (base + length > limit_) {
                candidates = limit_;
                return SweepOverlapScan::limitReached;
            }
            base += length;
        }
        candidates = base;
        return SweepOverlapScan::complete;
    }

private:
    // A few faces far larger than the rest (the sides of a box around fine
    // detail) would widen every node above them; they are kept out of the
    // hierarchy and tested against every row instead.
    void splitOutLarge(std::vector<std::uint32_t>& positions) {
        const std::size_t n = faces_.size();
        std::vector<double> side(n);
        for (std::size_t p = 0; p < n; ++p) {
            const TriangleBox& b = sorted_[p];
            side[p] = std::max({b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z});
        }
        std::vector<double> ranked = side;
        // nth_element places the median side at n / 2 (the upper median for even n) without a full
        // sort.
        std::nth_element(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(n / 2),
                         ranked.end());
        // A median side of 0.5 gives a threshold of 8, so a face with a side of 10 counts as
        // large.
        const double threshold = kLargeFaceFactor * ranked[n / 2];
        for (std::uint32_t p = 0; p < n; ++p) {
            (side[p] > threshold ? large_ : positions).push_back(p);
        }
        // With too many large faces, or none left for the hierarchy, the split is dropped.
        if (large_.size() > kMostLargeFaces || positions.empty()) {
            large_.clear();
            positions.resize(n);
            std::iota(positions.begin(), positions.end(), std::uint32_t{0});
        }
    }

    // Positions after j whose boxes overlap position j's box; overlap puts
    // them inside j's sweep window.
    void collectLater(const ShellBvh& bvh, std::size_t j, std::vector<std::int32_t>& stack,
                      std::vector<std::uint32_t>& row) const {
        const TriangleBox& bj = sorted_[j];
        // The search starts at node 0. A node with left >= 0 has children; any other node covers
        // the entries first to end of bvh.faces.
        stack.assign(1, 0);
        while (!stack.empty()) {
            const ShellBvhNode& node = bvh.nodes[static_cast<std::size_t>(stack.back())];
            stack.pop_back();
            if (!overlaps(node.box, bj)) {
                continue;
            }
            if (node.left >= 0) {
                stack.push_back(node.left);
                stack.push_back(node.right);
                continue;
            }
            for (std::uint64_t q = node.first; q < node.end; ++q) {
                const std::uint32_t k = bvh.faces[q];
                // Entries are positions into sorted_. Only later ones count, since each pair
                // belongs to the row of its earlier face.
                if (k > j && overlaps(sorted_[k], bj)) {
                    row.push_back(k);
                }
            }
        }
    }

    // Maps sweep position to face number; it is a reference, so the sweep must outlive the scan.
    const std::vector<std::uint32_t>& faces_;
    std::uint64_t limit_;
    const SweepOverlapVisitor& visit_;
    std::uint64_t axis_ = 0;
    std::vector<TriangleBox> sorted_;
    std::vector<double> lower_;
    std::vector<std::uint32_t> large_;  // positions kept out of the hierarchy
};

}  // namespace

SweepOverlapScan scanSelfSweepOverlaps(const ShellSweep& sweep, std::span<const TriangleBox> boxes,
                                       std::uint64_t limit, const SweepOverlapVisitor& visit,
                                       std::uint64_t& candidates) {
    OverlapScan scan(sweep, boxes, limit, visit);
    const std::uint64_t n = sweep.faces.size();
    // With 1,000 faces, an estimate above 128,000 candidates takes the hierarchy route.
    if (sweep.candidateEstimate > kDenseCandidatesPerFace * n) {
        return scan.query(candidates);
    }
    return scan.walk(candidates);
}

}  // namespace vantrel
