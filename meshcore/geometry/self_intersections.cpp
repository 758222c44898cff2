/*
 * Finds the crossing face pairs of one mesh. Scan checks every face and takes its box, then picks
 * a walk: a sweep along an estimated axis while its candidate estimate fits the budget, else the
 * shell hierarchy. Both walks hand each box-overlapping pair to Scan::take, which skips pairs
 * flatFan proofs settle and classifies the rest with classifyTrianglePair.
 * SelfIntersectionCollector records each outcome in the report and ends the walk at a limit. The
 * report must be started by startSelfIntersections before a Scan runs.
 */
#include "meshcore/geometry/self_intersections.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <string>

#include "meshcore/geometry/containment_sweep.h"
#include "meshcore/geometry/fan_pairs.h"
#include "meshcore/geometry/shell_containment.h"
#include "meshcore/geometry/sweep_overlaps.h"
#include "meshcore/geometry/triangle_crossing.h"
#include "meshcore/geometry/triangle_pair.h"

namespace vantrel {

namespace {

using Class = TrianglePairClass;

// Faces are indexed as uint32, so larger face counts are refused.
constexpr std::uint64_t kLargestFaceCount = std::numeric_limits<std::uint32_t>::max();

bool allFinite(const Vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

class Scan {
public:
    // collector_ shares the same mesh and report; context_ is filled later, in run, once the boxes
    // exist.
    Scan(const std::vector<Vec3>& vertices, const std::vector<Face>& faces, std::uint32_t pairLimit,
         SelfIntersectionReport& report)
        : vertices_(vertices),
          faces_(faces),
          pairLimit_(pairLimit),
          report_(report),
          collector_(vertices, faces, pairLimit, report) {}

    AnalysisResult run() {
        std::vector<TriangleBox> boxes;
        if (const std::optional<AnalysisResult> invalid = readFaces(boxes)) {
            return *invalid;
        }
        // Every face index in order, the input both the sweep estimate and the hierarchy build
        // read.
        std::vector<std::uint32_t> all(faces_.size());
        std::iota(all.begin(), all.end(), std::uint32_t{0});
        ShellSweep sweep = estimateSweepAxis(all, boxes);
        const std::uint32_t budget = containmentCandidateBudget(faces_.size());
        // No scan can collect more pairs than it has candidates.
        report_.pairs.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>({pairLimit_, sweep.candidateEstimate, budget})));
        // Must be set before either walk, since take reads context_.boxes; it refers to run's
        // local boxes, which outlive both walks.
        context_ = {vertices_, faces_, boxes};
        // A sweep's candidates grow faster than the face count on large smooth
        // parts; past the budget the shell hierarchy finds the same overlapping
        // pairs with work that the budget still bounds.
        if (budget < sweep.candidateEstimate) {
            // The sweep's data is dropped before the hierarchy is built beside the boxes.
            sweep = {};
            return traverseHierarchy(all, boxes, budget);
        }
        orderSweepAxis(sweep, all, boxes);
        // Only the ordered sweep and the boxes are needed from here.
        all = {};
        return sweepAlongAxis(sweep, boxes, budget);
    }

private:
    // Returns a failure on the first bad face; boxes is then only partly filled and not to be
    // used.
    std::optional<AnalysisResult> readFaces(std::vector<TriangleBox>& boxes) const {
        boxes.resize(faces_.size());
        for (std::size_t f = 0; f < faces_.size(); ++f) {
            const Face& face = faces_[f];
            for (const std::uint64_t v : face) {
                // The index is checked before vertices_[v] is read, so the finiteness test never
                // reads out of range.
                if (v >= vertices_.size() || !allFinite(vertices_[v])) {
                    return makeResult(false, "self-intersection face index is invalid");
                }
            }
            const Vec3& a = vertices_[face[0]];
            const Vec3& b = vertices_[face[1]];
            const Vec3& c = vertices_[face[2]];
            // Repeated indices and triangles isDegenerateTriangle rejects are refused rather than
            // tested.
            if (face[0] == face[1] || face[1] == face[2] || face[0] == face[2] ||
                isDegenerateTriangle(a, b, c)) {
                return makeResult(false, "self-intersection face is degenerate");
            }
            boxes[f] = triangleBounds(a, b, c);
        }
        return std::nullopt;
    }

    AnalysisResult sweepAlongAxis(const ShellSweep& sweep, std::span<const TriangleBox> boxes,
                                  std::uint32_t budget) {
        // Receives the number of candidates met, reported when the budget stops the sweep.
        std::uint64_t candidates = 0;
        const SweepOverlapScan scan = scanSelfSweepOverlaps(
            sweep, boxes, budget,
            [this](std::uint32_t a, std::uint32_t b, std::uint64_t) { return take(a, b); },
            candidates);
        // A complete sweep, a budget stop and a stop from take each map to their own collector
        // outcome.
        switch (scan) {
            case SweepOverlapScan::complete:
                return collector_.complete();
            case SweepOverlapScan::limitReached:
                return collector_.sweepBudgetReached(candidates);
            case SweepOverlapScan::stopped:
                break;
        }
        return collector_.stopped();
    }

    // The hierarchy walk's visitor: leaf pairs proven apart as a whole hold
    // no pair the collection keeps and spend no inspection, so they are
    // passed over, their checks still counted against the budget.
    struct HierarchyVisitor {
        Scan& scan;
        FanLeafProofs& proofs;

        bool operator()(std::uint32_t a, std::uint32_t b) { return scan.take(a, b); }
        // Leaf pairs the proofs settle are not opened, yet their checks still count toward the
        // budget.
        bool onlyCounts(std::int32_t x, std::int32_t y) const { return proofs.apart(x, y); }
        std::uint64_t countUpTo(std::uint64_t n) const { return n; }
    };

    // Pairs come smaller face index first, the hierarchy having no sweep order.
    AnalysisResult traverseHierarchy(std::span<const std::uint32_t> faces,
                                     std::span<const TriangleBox> boxes, std::uint32_t budget) {
        const ShellBvh bvh = buildShellBvh(faces, boxes);
        std::uint32_t nodeChecks = 0;
        std::uint32_t leafChecks = 0;
        bool exceeded = false;
        // The walk writes its node and leaf check counts and the exceeded flag through these
        // references.
        BvhTraversalBudget traversal{nodeChecks, leafChecks, budget, exceeded};
        FanLeafProofs proofs(vertices_, faces_, bvh);
        HierarchyVisitor visit{*this, proofs};
        // True means the walk reached its end; otherwise exceeded tells a budget stop from a take
        // that answered false.
        if (walkShellBvhSelf(bvh, boxes, traversal, visit)) {
            return collector_.complete();
        }
        if (exceeded) {
            // Summed in 64 bits so two uint32 counts cannot overflow.
            return collector_.hierarchyBudgetReached(std::uint64_t{nodeChecks} + leafChecks);
        }
        return collector_.stopped();
    }

    // A pair proven apart is disjoint at no inspection: nothing to take.
    bool take(std::uint32_t a, std::uint32_t b) {
        // The box comparison comes first, so fanFacesApart reads vertices only for pairs flat at
        // one level on an axis.
        if (boxesFlatAtOneLevel(context_.boxes[a], context_.boxes[b]) &&
            fanFacesApart(vertices_, faces_, a, b)) {
            return true;
        }
        // true turns on shared-vertex handling; inspections_ and inspectionsExceeded_ carry the
        // geometry budget across every pair, and an empty class reaches the collector as
        // exhaustion.
        return collector_.take(
            a, b, classifyTrianglePair(context_, a, b, true, inspections_, inspectionsExceeded_));
    }

    const std::vector<Vec3>& vertices_;
    const std::vector<Face>& faces_;
    std::uint32_t pairLimit_;
    SelfIntersectionReport& report_;
    SelfIntersectionCollector collector_;
    TrianglePairContext context_;
    std::uint32_t inspections_ = 0;
    bool inspectionsExceeded_ = false;
};

}  // namespace

std::uint64_t selfIntersectionInputDigest(const std::vector<Vec3>& vertices,
                                          const std::vector<Face>& faces) {
    // Each count is mixed in before its list, so the same words divided differently between
    // vertices and faces digest differently; bit_cast keeps every coordinate bit, so 0.0 and -0.0
    // differ.
    std::uint64_t h = fnvMixWord(kFnvStart, vertices.size());
    for (const Vec3& v : vertices) {
        h = fnvMixWord(h, std::bit_cast<std::uint64_t>(v.x));
        h = fnvMixWord(h, std::bit_cast<std::uint64_t>(v.y));
        h = fnvMixWord(h, std::bit_cast<std::uint64_t>(v.z));
    }
    h = fnvMixWord(h, faces.size());
    for (const Face& f : faces) {
        h = fnvMixWord(fnvMixWord(fnvMixWord(h, f[0]), f[1]), f[2]);
    }
    return h;
}

std::optional<AnalysisResult> startSelfIntersections(std::uint64_t faceCount,
                                                     std::uint32_t pairLimit,
                                                     SelfIntersectionReport& report) {
    report = SelfIntersectionReport{};
    // In uint32 this wraps to 0 when pairLimit is the maximum, so the < 2 test refuses both that
    // and pairLimit 0 (limit 1).
    report.collectionLimit = pairLimit + 1u;
    if (report.collectionLimit < 2 || faceCount == 0 || faceCount > kLargestFaceCount) {
        return makeResult(false, "invalid self-intersection collection input");
    }
    return std::nullopt;
}

AnalysisResult collectSelfIntersections(const std::vector<Vec3>& vertices,
                                        const std::vector<Face>& faces, std::uint32_t pairLimit,
                                        SelfIntersectionReport& report) {
    if (const std::optional<AnalysisResult> refused =
            startSelfIntersections(faces.size(), pairLimit, report)) {
        return *refused;
    }
    return Scan(vertices, faces, pairLimit, report).run();
}

bool SelfIntersectionCollector::take(std::uint32_t a, std::uint32_t b,
                                     std::optional<TrianglePairClass> cls) {
    // An empty class means the geometry budget ran out; geometryExhausted_ makes stopped() report
    // failure.
    if (!cls) {
        geometryExhausted_ = true;
        ended_ = true;
        return false;
    }
    // The pair tests leave a crossing ambiguous when its segment ends on
    // the other face's edges, as between grid-aligned bodies.
    if (*cls == Class::ambiguous && crossAlongSegment(a, b)) {
        cls = Class::intersecting;
    }
    if (*cls == Class::intersecting) {
        // Counted before the limit check, so the crossing that finds the list full is counted but
        // not stored. Example: with pairLimit 2 the third crossing leaves totalPairCount 3, two
        // pairs, and the scan truncated.
        ++report_.totalPairCount;
        if (report_.pairs.size() == pairLimit_) {
            report_.scanTruncated = true;
            ended_ = true;
            return false;
        }
        report_.pairs.push_back({a, b});
    } else if (*cls == Class::ambiguous) {
        ++report_.ambiguousPairCountLowerBound;
        // Ends at pairLimit + 1 ambiguous pairs: with pairLimit 2, at the third.
        if (report_.ambiguousPairCountLowerBound == report_.collectionLimit) {
            report_.scanTruncated = true;
            ended_ = true;
            return false;
        }
    }
    return true;
}

AnalysisResult SelfIntersectionCollector::complete() {
    // Exact only when no ambiguous pair was met.
    report_.totalPairCountExact = report_.ambiguousPairCountLowerBound == 0;
    return makeResult(true, "");
}

AnalysisResult SelfIntersectionCollector::stopped() const {
    if (geometryExhausted_) {
        return makeResult(false, "self-intersection geometry budget exceeded");
    }
    // Reaching here means a limit ended the scan, which is a truncation and still succeeds.
    return makeResult(true, "");
}

bool SelfIntersectionCollector::crossAlongSegment(std::uint32_t a, std::uint32_t b) const {
    // Copies a face's three corner coordinates for the segment test.
    const auto corners = [this](std::uint32_t f) {
        const Face& face = faces_[f];
        return std::array<Vec3, 3>{vertices_[face[0]], vertices_[face[1]], vertices_[face[2]]};
    };
    return trianglesCrossAlongSegment(corners(a), corners(b));
}

AnalysisResult SelfIntersectionCollector::sweepBudgetReached(std::uint64_t candidates) const {
    return makeResult(false,
                      "containment candidate pair budget exceeded: " + std::to_string(candidates));
}

AnalysisResult SelfIntersectionCollector::hierarchyBudgetReached(std::uint64_t checks) const {
    return makeResult(false,
                      "containment BVH traversal budget exceeded: " + std::to_string(checks));
}

}  // namespace vantrel
