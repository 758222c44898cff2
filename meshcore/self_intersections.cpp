/*
 * Finds pairs of faces that intersect each other by sweeping their axis-aligned boxes along one
 * axis. collectSelfIntersections resets the report, checks the limit and the face count, and hands
 * off to Scan. Scan validates each face and builds its box, lets chooseSweepAxis order the faces,
 * then walks each box against the boxes after it in that order until one starts past its end.
 * Box-overlapping pairs go to classifyTrianglePair: intersecting pairs are stored up to pairLimit
 * and ambiguous ones are counted. One candidate budget is shared across the whole walk, and
 * reaching it fails the scan.
 */
#include "meshcore/self_intersections.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <string>

#include "meshcore/containment_sweep.h"
#include "meshcore/shell_containment.h"
#include "meshcore/triangle_pair.h"

namespace vantrel {

namespace {

using Class = TrianglePairClass;

// The scan handles face indices as uint32, so a larger face count is rejected before any work.
constexpr std::uint64_t kLargestFaceCount = std::numeric_limits<std::uint32_t>::max();

bool allFinite(const Vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The axis is a template parameter, so each scan<Axis> reads one fixed coordinate with no runtime
// choice.
template <int Axis>
double lower(const TriangleBox& b) {
    return Axis == 0 ? b.min.x : Axis == 1 ? b.min.y : b.min.z;
}

template <int Axis>
double upper(const TriangleBox& b) {
    return Axis == 0 ? b.max.x : Axis == 1 ? b.max.y : b.max.z;
}

class Scan {
public:
    Scan(const std::vector<Vec3>& vertices, const std::vector<Face>& faces, std::uint32_t pairLimit,
         SelfIntersectionReport& report)
        : vertices_(vertices), faces_(faces), pairLimit_(pairLimit), report_(report) {}

    AnalysisResult run() {
        std::vector<TriangleBox> boxes;
        // A bad face ends the run before any pair is examined, and the report stays as the caller
        // reset it.
        if (const std::optional<AnalysisResult> invalid = readFaces(boxes)) {
            return *invalid;
        }
        std::vector<std::uint32_t> all(faces_.size());
        std::iota(all.begin(), all.end(), std::uint32_t{0});
        ShellSweep sweep = chooseSweepAxis(all, boxes);
        // The identity order is only the input to chooseSweepAxis, and it is released once
        // sweep.faces holds the sweep order.
        all = {};
        order_ = std::move(sweep.faces);
        // The scan walks the boxes in sweep order; a sorted copy keeps that
        // walk sequential in memory.
        sorted_.resize(order_.size());
        for (std::size_t p = 0; p < order_.size(); ++p) {
            sorted_[p] = boxes[order_[p]];
        }
        // The unsorted boxes are released because scan reads only sorted_.
        boxes = {};
        // This caps how many candidate pairs the walk may visit, whether or not their boxes
        // overlap.
        budget_ = containmentCandidateBudget(faces_.size());
        // No scan can collect more pairs than it has candidates.
        report_.pairs.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
            {pairLimit_, sweep.candidateEstimate, std::uint64_t{budget_}})));
        context_ = {vertices_, faces_, {}};
        // The axis is fixed for the whole run, so the switch picks one instantiation and the loop
        // has no branching on it.
        switch (sweep.axis) {
            case 0:
                return scan<0>();
            case 1:
                return scan<1>();
            default:
                return scan<2>();
        }
    }

private:
    std::optional<AnalysisResult> readFaces(std::vector<TriangleBox>& boxes) const {
        boxes.resize(faces_.size());
        for (std::size_t f = 0; f < faces_.size(); ++f) {
            const Face& face = faces_[f];
            for (const std::uint64_t v : face) {
                // Checking every index and every coordinate here means later steps can index
                // vertices_ without further checks.
                if (v >= vertices_.size() || !allFinite(vertices_[v])) {
                    return makeResult(false, "self-intersection face index is invalid");
                }
            }
            const Vec3& a = vertices_[face[0]];
            const Vec3& b = vertices_[face[1]];
            const Vec3& c = vertices_[face[2]];
            // A repeated index or a degenerate triangle fails the whole collection instead of the
            // face being skipped.
            if (face[0] == face[1] || face[1] == face[2] || face[0] == face[2] ||
                isDegenerateTriangle(a, b, c)) {
                return makeResult(false, "self-intersection face is degenerate");
            }
            boxes[f] = triangleBounds(a, b, c);
        }
        return std::nullopt;
    }

    template <int Axis>
    AnalysisResult scan() {
        const std::size_t n = sorted_.size();
        for (std::size_t j = 0; j < n; ++j) {
            const TriangleBox& bj = sorted_[j];
            const double reach = upper<Axis>(bj);
            // The walk for bj stops at the first box whose lower bound exceeds bj's upper bound on
            // the axis, and a box that only touches is kept. For example, if bj ends at 2.0, a box
            // starting at 2.0 is a candidate and one starting at 2.0001 ends the walk.
            for (std::size_t k = j + 1; k < n && !(lower<Axis>(sorted_[k]) > reach); ++k) {
                // The budget is tested before counting, so exactly budget_ candidates are
                // examined. The next candidate fails the scan even though pairs were already
                // collected.
                if (candidates_ == budget_) {
                    return makeResult(false, "containment candidate pair budget exceeded: " +
                                                 std::to_string(candidates_));
                }
                ++candidates_;
                // A candidate that is ordered close on the axis can still miss on the other two
                // axes, and it still counts against the budget.
                if (!boxesOverlap(bj, sorted_[k])) {
                    continue;
                }
                // order_ maps sweep positions back to the input face indices. The inspection
                // counters persist across calls, so their limit spans the whole scan.
                const std::optional<Class> cls = classifyTrianglePair(
                    context_, order_[j], order_[k], true, inspections_, inspectionsExceeded_);
                if (!cls) {
                    return makeResult(false, "self-intersection geometry budget exceeded");
                }
                if (*cls == Class::Intersecting) {
                    ++report_.totalPairCount;
                    // The pair past the limit is counted but not stored. For example, with
                    // pairLimit 2, a third intersecting pair leaves totalPairCount 3 and two
                    // stored pairs, then ends the scan with success.
                    if (report_.pairs.size() == pairLimit_) {
                        report_.scanTruncated = true;
                        return makeResult(true, "");
                    }
                    report_.pairs.push_back({order_[j], order_[k]});
                } else if (*cls == Class::Ambiguous) {
                    ++report_.ambiguousPairCountLowerBound;
                    // collectionLimit is pairLimit + 1, so with pairLimit 2 the third ambiguous
                    // pair truncates the scan.
                    if (report_.ambiguousPairCountLowerBound == report_.collectionLimit) {
                        report_.scanTruncated = true;
                        return makeResult(true, "");
                    }
                }
            }
        }
        // Truncated scans return before this line, so the count is marked exact only after a full
        // walk with no ambiguous pair.
        report_.totalPairCountExact = report_.ambiguousPairCountLowerBound == 0;
        return makeResult(true, "");
    }

    const std::vector<Vec3>& vertices_;
    const std::vector<Face>& faces_;
    std::uint32_t pairLimit_;
    SelfIntersectionReport& report_;
    TrianglePairContext context_;
    std::vector<std::uint32_t> order_;
    std::vector<TriangleBox> sorted_;
    std::uint32_t budget_ = 0;
    std::uint32_t candidates_ = 0;
    std::uint32_t inspections_ = 0;
    bool inspectionsExceeded_ = false;
};

}  // namespace

AnalysisResult collectSelfIntersections(const std::vector<Vec3>& vertices,
                                        const std::vector<Face>& faces, std::uint32_t pairLimit,
                                        SelfIntersectionReport& report) {
    // Resetting first means that even a failed call leaves no results from an earlier call.
    report = SelfIntersectionReport{};
    report.collectionLimit = pairLimit + 1u;
    // pairLimit + 1u is computed in 32 bits. Both pairLimit 0 (limit 1) and the largest uint32
    // value (which wraps to 0) fall below 2 and are rejected.
    if (report.collectionLimit < 2 || faces.empty() || faces.size() > kLargestFaceCount) {
        return makeResult(false, "invalid self-intersection collection input");
    }
    return Scan(vertices, faces, pairLimit, report).run();
}

}  // namespace vantrel
