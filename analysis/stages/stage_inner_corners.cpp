/*
 * Finds concave edges that run along the part's frame axes, joins them into chains and sorts the
 * chains into relieved and warned corners; it also re-checks tool access for the axial corner
 * chains and fillets already stored in FaceMetrics. findInnerCornerEdges filters two-face edges by
 * opening angle, concavity and axis alignment. It then looks for a clear approach direction for
 * each edge and merges nearly parallel edges that share a vertex with union-find.
 * checkCornerToolAccess moves chains a tool of the given diameter can reach from the sharp totals
 * to the accessible totals. checkFilletToolAccess marks fillets with no clear vertical ray as
 * unreachable and withdraws their contributions, so either check can run more than once without
 * counting twice.
 */
#include "analysis/stages/stage_inner_corners.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "analysis/angle_units.h"
#include "analysis/faces/diameter_bins.h"
#include "analysis/faces/edge_map.h"
#include "analysis/stages/edge_stage_opening.h"
#include "common/union_find.h"
#include "meshcore/vec3_math.h"

namespace vantrel {
namespace {

// Used for the 45-degree steps of the rim ring in edgeIsAccessible.
constexpr double kPi = 3.141592653589793;

// A zero (or NaN) vector stays zero.
Vec3 cornerNormalized(const Vec3& v) {
    const double len = std::sqrt(fmaSq(v));
    if (!(len > 0.0)) {
        return Vec3{0.0, 0.0, 0.0};
    }
    return vecScale(v, 1.0 / len);
}

// Rows are normalized so that later dot products with unit normals and edge directions are true
// cosines, even if the frame axes are scaled.
std::array<Vec3, 3> normalizedRows(const Mat3& axes) {
    return {cornerNormalized(axes.x), cornerNormalized(axes.y), cornerNormalized(axes.z)};
}

double clampUnit(double v) {
    return std::clamp(v, -1.0, 1.0);
}

// A stored 0 counts as unset, so a later angle always replaces it.
void lowerAngle(double& current, double angle) {
    // Example: from 0, angles 95 then 80 then 120 leave 80.
    if (current == 0.0 || angle < current) {
        current = angle;
    }
}

bool edgeLess(const InnerCornerEdge& a, const InnerCornerEdge& b) {
    // Orders by v0 and then by v1, so the output lists come out the same regardless of the order
    // edges were visited in.
    return a.v0 != b.v0 ? a.v0 < b.v0 : a.v1 < b.v1;
}

// The frame axis an accepted edge approaches along, or -1. A qualifying
// direction has one face looking along it and the other at most
// `approachAxisDeg` past perpendicular.
std::int8_t findApproach(const Vec3& nA, const Vec3& nB, const Vec3& probe,
                         const std::array<Vec3, 3>& axes, double c, double s,
                         const RayClearPredicate& rayIsClear) {
    // Axes are tried x, y, z with + before -; the first direction that qualifies wins, and only
    // its axis index is returned, not its sign.
    for (int i = 0; i < 3; ++i) {
        for (const double sign : {1.0, -1.0}) {
            const Vec3 dir = vecScale(axes[i], sign);
            const double a = fmaDot(nA, dir);
            const double b = fmaDot(nB, dir);
            // Example: approachAxisDeg 10 gives c≈0.985 and s≈0.174; nA·dir = 1 and nB·dir = -0.1
            // qualifies, because -0.1 >= -0.174.
            const bool qualifies = (a >= c && b >= -s) || (a >= -s && b >= c);
            // Without a predicate, the normal test alone is enough to accept a direction.
            if (qualifies && (!rayIsClear || rayIsClear(probe, dir))) {
                return static_cast<std::int8_t>(i);
            }
        }
    }
    return -1;
}

// Whether a tool of radius r, coming straight along one of the frame axes, can
// sit in the corner of this edge: its probe point, its centre and a ring just
// inside its rim must all see open space along the approach.
bool edgeIsAccessible(const Vec3& m, const Vec3& nA, const Vec3& nB,
                      const std::array<Vec3, 3>& axes, const InnerCornerOptions& options,
                      double cosF, double sinF, double r, const RayClearPredicate& rayIsClear) {
    // The probe sits off the edge midpoint along the bisector of the two normals, so its rays do
    // not start on the surface.
    const Vec3 offset = vecScale(cornerNormalized(vecAdd(nA, nB)), options.cornerProbeOffset);
    const Vec3 probe = vecAdd(m, offset);
    for (int i = 0; i < 3; ++i) {
        for (const double sign : {1.0, -1.0}) {
            const Vec3 d = vecScale(axes[i], sign);
            const double a = fmaDot(nA, d);
            const double b = fmaDot(nB, d);
            const Vec3* wall = nullptr;
            // The face that looks along d is the floor, and the other face is treated as the wall
            // the tool side must clear.
            if (a >= cosF && b >= -sinF) {
                wall = &nB;
            } else if (b >= cosF && a >= -sinF) {
                wall = &nA;
            } else {
                continue;
            }
            // The wall normal is projected onto the plane perpendicular to d; the tool centre is
            // then offset by r along that direction, which places the cutter against the wall.
            Vec3 w = vecSub(*wall, vecScale(d, fmaDot(*wall, d)));
            const double wLen = std::sqrt(fmaSq(w));
            // A wall normal parallel to d leaves no sideways direction, so this approach cannot be
            // tested.
            if (wLen < 1e-9) {
                continue;
            }
            w = vecScale(w, 1.0 / wLen);
            // t completes the frame (d, w, t) that the rim points are laid out in.
            const Vec3 t = cornerNormalized(fmaCross(d, w));
            if (!rayIsClear(probe, d)) {
                continue;
            }
            const Vec3 q = vecAdd(vecAdd(m, vecScale(w, r)),
                                  vecScale(d, options.cornerProbeOffset + options.cornerProbeLift));
            if (!rayIsClear(q, d)) {
                continue;
            }
            bool ringClear = true;
            // Eight rays, 45° apart, start on a circle of radius 0.95·r around q; the loop stops
            // at the first blocked ray.
            for (int k = 0; k < 8 && ringClear; ++k) {
                const double angle = k * kPi / 4.0;
                const Vec3 rim = vecAdd(vecScale(w, std::cos(angle)), vecScale(t, std::sin(angle)));
                ringClear = rayIsClear(vecAdd(q, vecScale(rim, 0.95 * r)), d);
            }
            if (ringClear) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// The ratio is depth / diameter. Records excluded by a slot, marked unreachable or with a
// non-positive diameter are skipped. Example: depth 6 and diameter 4 give 1.5. The reported depth
// belongs to the record with the largest ratio, not the largest depth. With no eligible records,
// both values are 0.
void recomputeAxialFilletMaxDepth(FaceMetrics& metrics) {
    double ratio = 0.0;
    double depth = 0.0;
    for (const AxialFilletRecord& rec : metrics.axialFillets) {
        if (rec.excludedBySlot != 0 || rec.unreachable != 0 || !(rec.diameter > 0.0)) {
            continue;
        }
        const double r = rec.depth / rec.diameter;
        if (r > ratio) {
            ratio = r;
            depth = rec.depth;
        }
    }
    metrics.axialFilletMaxDepthRatio = ratio;
    metrics.axialFilletMaxDepthMm = depth;
}

// Subtracts the fillet's length from its diameter bin and, if it is deep, from the deep totals.
// Results are clamped at zero, and a bin index outside the bin table is ignored.
void withdrawAxialFillet(const AxialFilletRecord& rec, FaceMetrics& metrics) {
    if (rec.bin < kDiameterBinCount) {
        double& binLen = metrics.axialCornerLenDia[rec.bin];
        binLen = std::max(binLen - rec.length, 0.0);
    }
    if (rec.deep != 0) {
        metrics.axialCornerDeepLen = std::max(metrics.axialCornerDeepLen - rec.length, 0.0);
        if (metrics.axialFilletDeepCount > 0) {
            metrics.axialFilletDeepCount -= 1;
        }
    }
}

AnalysisResult findInnerCornerEdges(const std::vector<Vec3>& vertices,
                                    const std::vector<Face>& faces,
                                    const std::vector<FaceRecord>& faceRecords, const Mat3& axes,
                                    const InnerCornerOptions& options,
                                    const RayClearPredicate& rayIsClear, InnerCornersResult& out) {
    // Passes no prebuilt edge map, so the stage works from its own.
    return findInnerCornerEdges(vertices, faces, faceRecords, axes, options, rayIsClear, nullptr,
                                out);
}

AnalysisResult findInnerCornerEdges(const std::vector<Vec3>& vertices,
                                    const std::vector<Face>& faces,
                                    const std::vector<FaceRecord>& faceRecords, const Mat3& axes,
                                    const InnerCornerOptions& options,
                                    const RayClearPredicate& rayIsClear, const EdgeMap* built,
                                    InnerCornersResult& out) {
    // Cleared first, so results from an earlier call never carry over.
    out = InnerCornersResult{};
    EdgeMap own;
    AnalysisResult early;
    // `own` is local storage the returned map may live in, so `edges` must not outlive this call.
    // A null return hands back `early` as the stage result.
    const EdgeMap* opened = openEdgeStage(faces, faceRecords, built, own, early);
    if (opened == nullptr) {
        return early;
    }
    const EdgeMap& edges = *opened;

    const std::array<Vec3, 3> axisRows = normalizedRows(axes);
    const double cAxis = std::cos(options.cornerAxisAlignDeg * kDegToRad);
    const double cChain = std::cos(options.cornerChainAngleDeg * kDegToRad);
    // Example: cornerMaxOpeningDeg 100 gives cos 80° ≈ 0.174. Normals must be at least 80° apart,
    // so the opening (180° minus the normal angle) is at most 100°.
    const double cOpen = std::cos((180.0 - options.cornerMaxOpeningDeg) * kDegToRad);
    const double s = std::sin(options.approachAxisDeg * kDegToRad);
    const double c = std::cos(options.approachAxisDeg * kDegToRad);

    InnerCornerSummary& summary = out.summary;
    std::vector<InnerCornerEdge> candidates;
    forEachEdge(edges, [&](const EdgeMapEntry& e) {
        // Only edges shared by exactly two faces can form an inner corner.
        if (e.uses != 2) {
            return;
        }
        const FaceRecord& fa = faceRecords[e.faceA];
        const FaceRecord& fb = faceRecords[e.faceB];
        const double cosNormals = fmaDot(fa.normal, fb.normal);
        if (!(cosNormals <= cOpen)) {
            return;
        }
        // Concavity test: face B's centroid must lie on the side face A's normal points to.
        if (!(fmaDot(fa.normal, vecSub(fb.centroid, fa.centroid)) > 0.0)) {
            return;
        }
        const Vec3& p0 = vertices[e.vMin];
        const Vec3& p1 = vertices[e.vMax];
        const Vec3 span = vecSub(p1, p0);
        const double length = std::sqrt(fmaSq(span));
        if (!(length > 0.0)) {
            return;
        }
        const Vec3 u = vecScale(span, 1.0 / length);
        const double ax = std::abs(fmaDot(u, axisRows[0]));
        const double ay = std::abs(fmaDot(u, axisRows[1]));
        const double az = std::abs(fmaDot(u, axisRows[2]));
        // Example: cornerAxisAlignDeg 10 requires the edge to be within about 10° of some axis
        // (|cos| ≥ 0.985).
        if (!(std::max({ax, ay, az}) >= cAxis)) {
            return;
        }
        std::uint8_t axis = 0;
        // Ties go to the lower axis index.
        if (az > ax && az > ay) {
            axis = 2;
        } else if (ay > ax) {
            axis = 1;
        }
        // The per-axis totals include edges whose chains are later dropped as too short.
        summary.countByAxis[axis] += 1;
        summary.lenByAxis[axis] += length;

        InnerCornerEdge edge;
        edge.v0 = e.vMin;
        edge.v1 = e.vMax;
        edge.length = length;
        edge.direction = u;
        // Example: normals 90° apart give a 90° opening, and normals 120° apart give 60°.
        edge.angleDeg = 180.0 - std::acos(clampUnit(cosNormals)) * kRadToDeg;
        edge.axis = axis;
        const Vec3 mid = vecScale(vecAdd(p0, p1), 0.5);
        const Vec3 offset =
            vecScale(cornerNormalized(vecAdd(fa.normal, fb.normal)), options.cornerProbeOffset);
        edge.approach =
            findApproach(fa.normal, fb.normal, vecAdd(mid, offset), axisRows, c, s, rayIsClear);
        candidates.push_back(edge);
    });

    // Edges sharing a vertex join one chain when they run nearly parallel.
    UnionFind sets(candidates.size());
    // Each edge is listed once under each endpoint; after sorting, each run of equal vertices
    // lists every candidate meeting at that vertex.
    std::vector<std::pair<std::uint32_t, std::size_t>> touches;
    touches.reserve(candidates.size() * 2);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        touches.emplace_back(candidates[i].v0, i);
        touches.emplace_back(candidates[i].v1, i);
    }
    std::sort(touches.begin(), touches.end());
    for (std::size_t lo = 0; lo < touches.size();) {
        std::size_t hi = lo;
        while (hi < touches.size() && touches[hi].first == touches[lo].first) {
            ++hi;
        }
        for (std::size_t a = lo; a < hi; ++a) {
            for (std::size_t b = a + 1; b < hi; ++b) {
                const InnerCornerEdge& ea = candidates[touches[a].second];
                const InnerCornerEdge& eb = candidates[touches[b].second];
                // The absolute value lets antiparallel edges chain as well, since the edge
                // direction runs from vMin to vMax, not along any order the chain itself has.
                if (std::abs(fmaDot(ea.direction, eb.direction)) >= cChain) {
                    sets.attach(touches[b].second, touches[a].second);
                }
            }
        }
        lo = hi;
    }

    // An edge with no partner forms a chain of its own.
    for (const std::vector<std::size_t>& chain : groupByRoot(sets)) {
        double total = 0.0;
        double minAngle = 0.0;
        // A chain counts as relieved only if every edge in it found an approach axis; one edge
        // without one makes the whole chain warned.
        bool relieved = true;
        for (const std::size_t i : chain) {
            total += candidates[i].length;
            lowerAngle(minAngle, candidates[i].angleDeg);
            relieved = relieved && candidates[i].approach >= 0;
        }
        // Short chains are dropped before the relief check, so they add to neither list.
        if (total < options.cornerMinLength) {
            summary.droppedShortCount += 1;
            continue;
        }
        if (relieved) {
            summary.relievedCount += 1;
            summary.relievedLen += total;
            for (const std::size_t i : chain) {
                out.relievedEdges.push_back(candidates[i]);
            }
        } else {
            summary.warnedCount += 1;
            summary.warnedLen += total;
            for (const std::size_t i : chain) {
                out.warnedEdges.push_back(candidates[i]);
            }
            // minOpeningDeg reflects warned chains only.
            lowerAngle(summary.minOpeningDeg, minAngle);
        }
    }
    std::sort(out.warnedEdges.begin(), out.warnedEdges.end(), edgeLess);
    std::sort(out.relievedEdges.begin(), out.relievedEdges.end(), edgeLess);
    return makeResult(true, "");
}

AnalysisResult checkCornerToolAccess(const std::vector<Vec3>& vertices,
                                     const std::vector<FaceRecord>& faceRecords, const Mat3& axes,
                                     const InnerCornerOptions& options,
                                     const RayClearPredicate& rayIsClear, FaceMetrics& metrics) {
    // Without a ray predicate or any chains, the metrics are left unchanged and the call reports
    // success.
    if (!rayIsClear || metrics.axialCornerChains.empty()) {
        return makeResult(true, "");
    }
    const std::array<Vec3, 3> axisRows = normalizedRows(axes);
    const double cosF = std::cos(options.faceFacingToleranceDeg * kDegToRad);
    const double sinF = std::sin(options.faceFacingToleranceDeg * kDegToRad);
    const double r = options.cornerToolDiameter / 2.0;
    for (std::size_t ci = 0; ci < metrics.axialCornerChains.size(); ++ci) {
        AxialCornerChain& chain = metrics.axialCornerChains[ci];
        // Chains already marked accessible are skipped, so their length is never moved twice.
        if (chain.accessible != 0) {
            continue;
        }
        bool accessible = true;
        for (const AxialCornerEdgeEntry& e : chain.edges) {
            // A face index outside faceRecords makes the chain count as inaccessible instead of
            // reading past the records.
            if (e.faceA >= faceRecords.size() || e.faceB >= faceRecords.size()) {
                accessible = false;
                break;
            }
            const Vec3 m = vecScale(vecAdd(vertices[e.vMin], vertices[e.vMax]), 0.5);
            if (!edgeIsAccessible(m, faceRecords[e.faceA].normal, faceRecords[e.faceB].normal,
                                  axisRows, options, cosF, sinF, r, rayIsClear)) {
                accessible = false;
                break;
            }
        }
        if (!accessible) {
            continue;
        }
        chain.accessible = 1;
        // The chain's length moves from the sharp totals to the accessible totals, and the sharp
        // totals are clamped at zero.
        metrics.axialCornerLenSharp = std::max(metrics.axialCornerLenSharp - chain.length, 0.0);
        if (metrics.axialCornerChainCount > 0) {
            metrics.axialCornerChainCount -= 1;
        }
        metrics.axialCornerAccessibleLen += chain.length;
        metrics.axialCornerAccessibleCount += 1;
        for (AxialSegment& seg : metrics.axialSegments) {
            if (seg.chainIndex == static_cast<std::int32_t>(ci)) {
                // Segments are matched to this chain through chainIndex and take bin -2.
                seg.bin = -2;
            }
        }
    }
    return makeResult(true, "");
}

AnalysisResult checkFilletToolAccess(const std::vector<FaceRecord>& faceRecords, const Mat3& axes,
                                     const InnerCornerOptions& options,
                                     const RayClearPredicate& rayIsClear, FaceMetrics& metrics) {
    if (!rayIsClear || metrics.axialFillets.empty()) {
        return makeResult(true, "");
    }
    // Fillets are tested only along the frame's z axis, in both directions.
    const Vec3 up = cornerNormalized(axes.z);
    const Vec3 down = vecScale(up, -1.0);
    bool anyUnreachable = false;
    for (std::size_t fi = 0; fi < metrics.axialFillets.size(); ++fi) {
        AxialFilletRecord& rec = metrics.axialFillets[fi];
        if (rec.unreachable != 0 || rec.excludedBySlot != 0 || !(rec.diameter > 0.0) ||
            rec.faces.empty()) {
            continue;
        }
        const std::size_t n = rec.faces.size();
        // The stride caps the samples at 16. Example: n = 40 gives stride 3 and samples 0, 3, …,
        // 39 (14 faces); n = 16 samples every face.
        const std::size_t stride = std::max<std::size_t>(1, (n + 15) / 16);
        bool reachable = false;
        for (std::size_t pos = 0; pos < n && !reachable; pos += stride) {
            const std::uint32_t face = rec.faces[pos];
            if (face >= faceRecords.size()) {
                continue;
            }
            const FaceRecord& fr = faceRecords[face];
            const Vec3 sample = vecAdd(fr.centroid, vecScale(fr.normal, options.cornerProbeOffset));
            // One clear ray, up or down, from any sample is enough to keep the fillet.
            reachable = rayIsClear(sample, up) || rayIsClear(sample, down);
        }
        if (reachable) {
            continue;
        }
        rec.unreachable = 1;
        anyUnreachable = true;
        withdrawAxialFillet(rec, metrics);
        const auto index = static_cast<std::int32_t>(fi);
        // Removes every segment that refers to this fillet by index; fillet indices themselves are
        // unchanged because records stay in place.
        std::erase_if(metrics.axialSegments,
                      [index](const AxialSegment& seg) { return seg.filletIndex == index; });
    }
    // The maximum depth is recomputed only when a fillet was withdrawn, since unreachable records
    // no longer count toward it.
    if (anyUnreachable) {
        recomputeAxialFilletMaxDepth(metrics);
    }
    return makeResult(true, "");
}

}  // namespace vantrel
