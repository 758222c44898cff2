/*
 * Measures concave fillets and sharp corners that run along an axis z and writes their lengths,
 * diameters, depths and size bins into a SurfaceClassification. computeAxialFilletsAndChains first
 * groups narrow fillet faces into regions with findFilletRegions. For each region that is not a
 * full ring it calls addFillet, which picks a radius through findFilletCoverage and sweep and asks
 * the shared AxialDepthIndex for the depth. Corner edges are chained by addCornerChains. Both
 * paths append segments whose filletIndex or chainIndex is the position of the record appended to
 * out at the same moment, and the segments are sorted only at the end.
 */
#include "analysis/faces/axial_fillets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>
#include <utility>

#include "analysis/angle_units.h"
#include "analysis/faces/axial_depth_index.h"
#include "analysis/faces/diameter_bins.h"
#include "common/union_find.h"
#include "meshcore/vec3_math.h"

namespace vantrel {
namespace {

constexpr double kTwoPi = 6.283185307179586;
// Marks a root that has no region or chain yet.
constexpr std::uint32_t kNoRegion = std::numeric_limits<std::uint32_t>::max();

// spans and spanVertices run in step, one entry per candidate edge. minR stays infinite until a
// candidate arrives, and smallCandidates holds indices into input.candidates. regionFace ends up
// as the own face of the last candidate added. faces and faceAngles run in step, giving each
// marked face and its normal's angle around z.
struct FilletRegion {
    std::uint64_t root = 0;
    std::vector<FilletSpanEdge> spans;                                  // per candidate edge
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spanVertices;  // its vMin, vMax
    double angleSum = 0.0;
    double lengthSum = 0.0;
    double minR = std::numeric_limits<double>::infinity();
    double smallRadiusLength = 0.0;
    std::vector<std::size_t> smallCandidates;
    std::uint64_t regionFace = 0;
    std::vector<std::uint32_t> faces;
    std::vector<double> faceAngles;
};

// Each candidate edge becomes two events: its turn angle is added at its low z and removed at its
// high z.
struct SweepEvent {
    double z;
    double value;
    double r;  // of the edge it comes from
};

// Sweeps the events of the edges with r <= limit (the events are sorted by
// position, then value, over all edges; dropping some keeps that order).
FilletCoverage sweep(const std::vector<SweepEvent>& events, double limit, double minTurnRad) {
    // The running sum is the turn of the edges active between the previous kept event and this
    // one, and that gap adds to the length only when the turn reaches minTurnRad. zLow and zHigh
    // bound the counted stretches, so length can be less than zHigh - zLow when the stretches are
    // apart. Example: spans 0..4 with 0.3 rad and 2..6 with 0.2 rad, minimum 0.4: only 2..4
    // carries 0.5, giving length 2, zLow 2 and zHigh 4.
    FilletCoverage c;
    bool started = false;
    double sum = 0.0;
    const SweepEvent* prev = nullptr;
    for (const SweepEvent& ev : events) {
        // The negated test also drops events whose r is NaN.
        if (!(ev.r <= limit)) {
            continue;
        }
        // Events at the same z add no length, but their values still enter the sum.
        if (prev != nullptr && sum >= minTurnRad && ev.z > prev->z) {
            c.length += ev.z - prev->z;
            if (!started) {
                c.zLow = prev->z;
                started = true;
            }
            c.zHigh = ev.z;
        }
        sum += ev.value;
        prev = &ev;
    }
    return c;
}

// Removing each vertex's component along z projects the triangle onto the plane normal to z, with
// z taken as unit. The longest projected side is the face's width across the axis.
double faceWidth(const std::vector<Vec3>& vertices, const Face& f, const Vec3& z) {
    Vec3 p[3];
    for (int k = 0; k < 3; ++k) {
        const Vec3& v = vertices[f[k]];
        p[k] = vecSub(v, vecScale(z, fmaDot(v, z)));
    }
    double w = 0.0;
    for (int k = 0; k < 3; ++k) {
        w = std::max(w, std::sqrt(fmaSq(vecSub(p[(k + 1) % 3], p[k]))));
    }
    return w;
}

AxialSegment makeSegment(const std::vector<Vec3>& vertices,
                         const std::vector<std::uint32_t>& vertexList, const Vec3& z, double zLow,
                         double zHigh) {
    // The average counts a vertex once for each time it appears in the list, so vertices shared by
    // several edges weigh more.
    Vec3 sum;
    for (const std::uint32_t v : vertexList) {
        sum = vecAdd(sum, vertices[v]);
    }
    const double n = static_cast<double>(vertexList.size());
    const Vec3 p{sum.x / n, sum.y / n, sum.z / n};
    // The centroid is projected onto the plane through the origin normal to z, and the segment is
    // laid along z from zLow to zHigh.
    const Vec3 base = vecSub(p, vecScale(z, fmaDot(p, z)));
    AxialSegment s;
    s.start = vecAdd(base, vecScale(z, zLow));
    s.end = vecAdd(base, vecScale(z, zHigh));
    return s;
}

// 2 pi minus the largest gap between neighbouring angles, the wrap-around
// gap included.
double angularCoverage(std::vector<double>& angles) {
    // Fewer than two angles cover no arc.
    if (angles.size() < 2) {
        return 0.0;
    }
    // This sorts the caller's vector in place. Example: 0, 1 and 2 rad leave a wrap-around gap of
    // 2 pi - 2, about 4.28, which is the largest, so the coverage is 2 rad.
    std::sort(angles.begin(), angles.end());
    double gap = angles.front() + kTwoPi - angles.back();
    for (std::size_t i = 1; i < angles.size(); ++i) {
        gap = std::max(gap, angles[i] - angles[i - 1]);
    }
    return kTwoPi - gap;
}

// Reports the fillet of a region that is not a full ring, when its edges
// cover some axial length with enough turn.
void addFillet(const std::vector<Vec3>& vertices, const Vec3& z, const FaceMetricOptions& options,
               const FilletRegion& g, double turn, AxialDepthIndex& depthIndex,
               SurfaceClassification& out, std::vector<AxialSegment>& segments) {
    const double minTurnRad = options.axialMinTurnDeg * kDegToRad;
    // Coverage comes from the smallest candidate radius whose edges, taken up to twice that
    // radius, already cover some length with enough turn.
    const FilletCoverage cov = findFilletCoverage(g.spans, minTurnRad);
    const double diameter = 2.0 * cov.radius;
    // Rejects a region that has no covering radius, no covered length, too little total candidate
    // length or too little turn. Turn is the larger of the summed edge angles and the face-normal
    // coverage.
    if (!(diameter > 0.0 && cov.length > 0.0 && g.lengthSum >= options.axialMinLength &&
          turn >= minTurnRad)) {
        return;
    }
    std::vector<std::uint32_t> vertexList;
    for (std::size_t i = 0; i < g.spans.size(); ++i) {
        const FilletSpanEdge& e = g.spans[i];
        // Only spans that take part in the sweep at this diameter and overlap the covered interval
        // supply vertices for depth and placement.
        if (e.r <= diameter && e.zMin < cov.zHigh && e.zMax > cov.zLow) {
            vertexList.push_back(g.spanVertices[i].first);
            vertexList.push_back(g.spanVertices[i].second);
        }
    }
    const double depth = axialDepth(depthIndex, vertexList, g.regionFace, cov.zLow, cov.zHigh);
    const double ratio = depth / diameter;
    // Strictly greater keeps the first region on a tie, and the stored depth always belongs to the
    // stored ratio.
    if (ratio > out.axialFilletMaxDepthRatio) {
        out.axialFilletMaxDepthRatio = ratio;
        out.axialFilletMaxDepthMm = depth;
    }
    const bool deep = ratio >= options.deepCornerRatio;
    if (deep) {
        ++out.axialFilletDeepCount;
        out.axialCornerDeepLen += cov.length;
    }
    // A bin at or past kDiameterBinCount means the diameter falls in no bin, so its length is not
    // binned.
    const std::uint32_t bin = diameterBin(diameter);
    if (bin < kDiameterBinCount) {
        out.axialCornerLenDia[bin] += cov.length;
    }
    AxialFilletRecord rec;
    rec.length = cov.length;
    rec.diameter = diameter;
    rec.depth = depth;
    rec.bin = bin;
    rec.deep = deep ? 1 : 0;
    // Sorting the face list makes the record independent of the order in which faces were
    // collected.
    rec.faces = g.faces;
    std::sort(rec.faces.begin(), rec.faces.end());
    out.axialFillets.push_back(std::move(rec));
    // A segment is emitted only for deep or binned fillets. Its filletIndex names the record
    // pushed just above, so that push must come first.
    if (deep || bin < kDiameterBinCount) {
        AxialSegment s = makeSegment(vertices, vertexList, z, cov.zLow, cov.zHigh);
        s.bin = static_cast<std::int32_t>(bin);
        s.diameter = diameter;
        s.depth = depth;
        s.deep = deep ? 1 : 0;
        s.chainIndex = -1;
        s.filletIndex = static_cast<std::int32_t>(out.axialFillets.size() - 1);
        segments.push_back(s);
    }
}

// Fillet faces and their regions, one region per face group that holds a
// candidate's own face, in the order of the group's smallest face.
std::vector<FilletRegion> findFilletRegions(const std::vector<Vec3>& vertices,
                                            const std::vector<Face>& faces,
                                            const std::vector<FaceRecord>& faceRecords,
                                            const Vec3& z, const FaceMetricOptions& options,
                                            const AxialEdgeInput& input) {
    if (input.candidates.empty()) {
        return {};
    }
    const std::size_t faceCount = faces.size();
    const double factor = options.classifyDistanceFactor;

    // Fillet faces: the narrow faces along each candidate edge, then the
    // narrow wall-parallel neighbours across concave smooth edges.
    std::vector<std::uint8_t> marked(faceCount, 0);
    std::vector<std::uint64_t> ownFace(input.candidates.size());
    // For each candidate, marks each side face no wider than factor times the narrower side.
    // Example with factor 3: widths 0.5 and 4 give a limit of 1.5, so only the 0.5 face is marked.
    // The own face is the narrower one, and faceA on a tie.
    for (std::size_t ci = 0; ci < input.candidates.size(); ++ci) {
        const ClassifiedEdge& e = input.concaveSmoothEdges[input.candidates[ci].smoothEdge];
        const double wA = faceWidth(vertices, faces[e.faceA], z);
        const double wB = faceWidth(vertices, faces[e.faceB], z);
        const double w = factor * std::min(wA, wB);
        if (wA <= w) {
            marked[e.faceA] = 1;
        }
        if (wB <= w) {
            marked[e.faceB] = 1;
        }
        ownFace[ci] = wA <= wB ? e.faceA : e.faceB;
    }
    {
        // |n.z| <= sin(theta) holds when the face is within theta of lying parallel to z; theta is
        // never below 5 degrees.
        const double maxParallel = std::sin(std::max(options.axialParallelDeg, 5.0) * kDegToRad);
        std::vector<std::uint64_t> added;
        for (const ClassifiedEdge& e : input.concaveSmoothEdges) {
            // Only edges between a marked and an unmarked face can grow the set.
            if (marked[e.faceA] == marked[e.faceB]) {
                continue;
            }
            const std::uint64_t in = marked[e.faceA] != 0 ? e.faceA : e.faceB;
            const std::uint64_t other = in == e.faceA ? e.faceB : e.faceA;
            if (std::fabs(fmaDot(faceRecords[other].normal, z)) <= maxParallel &&
                faceWidth(vertices, faces[other], z) <=
                    factor * faceWidth(vertices, faces[in], z)) {
                added.push_back(other);
            }
        }
        // Marking after the loop grows the set by exactly one layer. Marking inside the loop would
        // let newly marked faces pull in further faces, depending on edge order.
        for (const std::uint64_t f : added) {
            marked[f] = 1;
        }
    }
    // The smaller root survives, so a group's root is its smallest member and
    // ordering groups by root orders them by content, not by union history.
    BasicUnionFind<std::uint64_t> faceSets(faceCount);
    forEachEdge(input.edges, [&](const EdgeMapEntry& e) {
        // Only edges used by exactly two faces, both marked, join regions, and only when the
        // normals differ by at most smoothToleranceDeg. The clamp keeps acos defined when rounding
        // pushes the dot product past 1.
        if (e.uses == 2 && marked[e.faceA] != 0 && marked[e.faceB] != 0) {
            const double angle = std::acos(std::clamp(
                fmaDot(faceRecords[e.faceA].normal, faceRecords[e.faceB].normal), -1.0, 1.0));
            if (angle * 57.29577951308232 <= options.smoothToleranceDeg) {
                faceSets.uniteKeepSmaller(e.faceA, e.faceB);
            }
        }
    });

    std::vector<std::uint32_t> regionOfRoot(faceCount, kNoRegion);
    std::vector<FilletRegion> regions;
    for (std::size_t ci = 0; ci < input.candidates.size(); ++ci) {
        const FilletCandidate& cand = input.candidates[ci];
        const ClassifiedEdge& e = input.concaveSmoothEdges[cand.smoothEdge];
        // A region exists for each group that holds some candidate's own face, and candidates in
        // the same group share it.
        const std::uint64_t root = faceSets.find(ownFace[ci]);
        if (regionOfRoot[root] == kNoRegion) {
            regionOfRoot[root] = static_cast<std::uint32_t>(regions.size());
            regions.emplace_back();
            regions.back().root = root;
        }
        FilletRegion& g = regions[regionOfRoot[root]];
        const double za = fmaDot(vertices[e.vMin], z);
        const double zb = fmaDot(vertices[e.vMax], z);
        // Each span stores the z range of the edge's endpoints, the candidate radius and the
        // edge's turn angle.
        g.spans.push_back({std::min(za, zb), std::max(za, zb), cand.r, e.angleRad});
        g.spanVertices.push_back({e.vMin, e.vMax});
        g.angleSum += e.angleRad;
        g.lengthSum += e.length;
        g.minR = std::min(g.minR, cand.r);
        if (cand.r < options.smallRadiusLimit) {
            g.smallRadiusLength += e.length;
            g.smallCandidates.push_back(ci);
        }
        g.regionFace = ownFace[ci];
    }
    if (!regions.empty()) {
        // Builds a basis b1, b2 perpendicular to z. The helper axis switches away from x when z
        // lies nearly along x, so the cross product stays well away from zero.
        const Vec3 h = std::fabs(z.x) < 0.9 ? Vec3{1.0, 0.0, 0.0} : Vec3{0.0, 1.0, 0.0};
        Vec3 b1 = fmaCross(z, h);
        const double b1Len = std::sqrt(fmaSq(b1));
        b1 = b1Len > 0.0 ? vecScale(b1, 1.0 / b1Len) : Vec3{};
        const Vec3 b2 = fmaCross(z, b1);
        // Marked faces in groups without a candidate's own face belong to no region and are
        // skipped.
        for (std::size_t i = 0; i < faceCount; ++i) {
            if (marked[i] == 0) {
                continue;
            }
            const std::uint32_t ri = regionOfRoot[faceSets.find(i)];
            if (ri != kNoRegion) {
                const Vec3& n = faceRecords[i].normal;
                regions[ri].faces.push_back(static_cast<std::uint32_t>(i));
                // atan2 gives each normal's angle around z within -pi to pi, the range that the
                // wrap-around gap in angularCoverage relies on.
                regions[ri].faceAngles.push_back(std::atan2(fmaDot(n, b2), fmaDot(n, b1)));
            }
        }
    }
    std::sort(regions.begin(), regions.end(),
              [](const FilletRegion& a, const FilletRegion& b) { return a.root < b.root; });

    return regions;
}

// Sharp corner chains: corner edges joined through shared vertices, in the
// order of their smallest edge.
void addCornerChains(const std::vector<Vec3>& vertices, const Vec3& z,
                     const FaceMetricOptions& options,
                     const std::vector<ClassifiedEdge>& cornerEdges, SurfaceClassification& out,
                     std::vector<AxialSegment>& segments) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Compacting the endpoint ids lets the union-find be sized by the distinct corner vertices
    // instead of the whole mesh.
    std::vector<std::uint32_t> vertexIds;  // dense id -> vertex
    for (const ClassifiedEdge& e : cornerEdges) {
        vertexIds.push_back(e.vMin);
        vertexIds.push_back(e.vMax);
    }
    std::sort(vertexIds.begin(), vertexIds.end());
    vertexIds.erase(std::unique(vertexIds.begin(), vertexIds.end()), vertexIds.end());
    const auto idOf = [&](std::uint32_t v) {
        return static_cast<std::uint64_t>(std::lower_bound(vertexIds.begin(), vertexIds.end(), v) -
                                          vertexIds.begin());
    };
    BasicUnionFind<std::uint64_t> vertexSets(vertexIds.size());
    for (const ClassifiedEdge& e : cornerEdges) {
        // Corner edges that share any vertex end up in one chain.
        vertexSets.uniteKeepSmaller(idOf(e.vMin), idOf(e.vMax));
    }
    std::vector<std::uint32_t> chainOfRoot(vertexIds.size(), kNoRegion);
    std::vector<std::vector<const ClassifiedEdge*>> groups;
    // Edges are grouped by root, in the order in which each chain is first met.
    for (const ClassifiedEdge& e : cornerEdges) {
        const std::uint64_t root = vertexSets.find(idOf(e.vMin));
        if (chainOfRoot[root] == kNoRegion) {
            chainOfRoot[root] = static_cast<std::uint32_t>(groups.size());
            groups.emplace_back();
        }
        groups[chainOfRoot[root]].push_back(&e);
    }
    std::vector<AxialCornerChain> chains;
    std::vector<std::pair<double, double>> extents;
    for (const auto& group : groups) {
        double lo = inf;
        double hi = -inf;
        AxialCornerChain chain;
        for (const ClassifiedEdge* e : group) {
            for (const std::uint32_t v : {e->vMin, e->vMax}) {
                const double h = fmaDot(vertices[v], z);
                lo = std::min(lo, h);
                hi = std::max(hi, h);
            }
            chain.edges.push_back({e->vMin, e->vMax, static_cast<std::uint32_t>(e->faceA),
                                   static_cast<std::uint32_t>(e->faceB)});
        }
        const double extent = hi - lo;
        // Chains whose axial extent is shorter than axialMinLength are dropped; the negated test
        // also drops a NaN extent.
        if (!(extent >= options.axialMinLength)) {
            continue;
        }
        // Sorted edges make each chain's content, and its first edge, independent of input order.
        std::sort(chain.edges.begin(), chain.edges.end(),
                  [](const AxialCornerEdgeEntry& a, const AxialCornerEdgeEntry& b) {
                      return std::tie(a.vMin, a.vMax, a.faceA, a.faceB) <
                             std::tie(b.vMin, b.vMax, b.faceA, b.faceB);
                  });
        // A chain's length is its extent along z, not the sum of its edge lengths.
        chain.length = extent;
        chains.push_back(std::move(chain));
        extents.push_back({lo, hi});
    }
    // Chains in the order of their smallest edge.
    std::vector<std::size_t> order(chains.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    const auto firstEdge = [&](std::size_t i) {
        const AxialCornerEdgeEntry& e = chains[i].edges.front();
        return std::tie(e.vMin, e.vMax, e.faceA, e.faceB);
    };
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return firstEdge(a) < firstEdge(b); });
    // chains and extents stay in step because only the index order is sorted.
    for (const std::size_t i : order) {
        AxialCornerChain& chain = chains[i];
        out.axialCornerLenSharp += chain.length;
        ++out.axialCornerChainCount;
        std::vector<std::uint32_t> vertexList;
        for (const AxialCornerEdgeEntry& e : chain.edges) {
            vertexList.push_back(e.vMin);
            vertexList.push_back(e.vMax);
        }
        AxialSegment s = makeSegment(vertices, vertexList, z, extents[i].first, extents[i].second);
        // A bin of -1 places corner segments ahead of every fillet segment with a non-negative bin
        // in the final sort.
        s.bin = -1;
        // chainIndex is taken before the push, so it names this chain.
        s.chainIndex = static_cast<std::int32_t>(out.axialCornerChains.size());
        s.filletIndex = -1;
        segments.push_back(s);
        out.axialCornerChains.push_back(std::move(chain));
    }
}

}  // namespace

FilletCoverage findFilletCoverage(const std::vector<FilletSpanEdge>& edges, double minTurnRad) {
    std::vector<SweepEvent> events;
    std::vector<double> radii;
    for (const FilletSpanEdge& e : edges) {
        // Edges with no positive axial span add neither events nor a candidate radius.
        if (e.zMin < e.zMax) {
            events.push_back({e.zMin, e.angleRad, e.r});
            events.push_back({e.zMax, -e.angleRad, e.r});
            radii.push_back(e.r);
        }
    }
    // At equal z the smaller value comes first, so ends are handled before starts.
    std::sort(events.begin(), events.end(), [](const SweepEvent& a, const SweepEvent& b) {
        return a.z < b.z || (a.z == b.z && a.value < b.value);
    });
    std::sort(radii.begin(), radii.end());
    radii.erase(std::unique(radii.begin(), radii.end()), radii.end());
    // Taking in more edges only raises the running sum (each adds its positive
    // turn over its own span), so the covered length grows with the radius and
    // the first radius that covers anything is found by bisection over one
    // sorted event list instead of a sort and sweep per distinct radius.
    std::size_t lo = 0;
    std::size_t hi = radii.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        // The limit is twice the tested radius: edges with r up to that value take part.
        if (sweep(events, 2.0 * radii[mid], minTurnRad).length > 0.0) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    // When no radius covers any length, a default coverage is returned.
    if (lo == radii.size()) {
        return {};
    }
    // A final sweep at the chosen radius yields its full extent and length.
    FilletCoverage c = sweep(events, 2.0 * radii[lo], minTurnRad);
    c.radius = radii[lo];
    return c;
}

void computeAxialFilletsAndChains(const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                                  const std::vector<FaceRecord>& faceRecords, const Vec3& axisZ,
                                  const FaceMetricOptions& options, const AxialEdgeInput& input,
                                  SurfaceClassification& out) {
    const Vec3& z = axisZ;
    std::vector<FilletRegion> regions =
        findFilletRegions(vertices, faces, faceRecords, z, options, input);
    // One depth index serves every region; it is built on the first addFillet query.
    AxialDepthIndex depthIndex{vertices, faces, faceRecords, z, options.cornerEndFacingDeg};
    const double fullArcRad = options.fullArcDeg * kDegToRad;
    constexpr double inf = std::numeric_limits<double>::infinity();
    double innerMin = inf;
    std::vector<AxialSegment> segments;
    for (FilletRegion& g : regions) {
        const double turn = std::max(g.angleSum, angularCoverage(g.faceAngles));
        // A region that turns at least fullArcDeg, with diameter 2 minR at least axialMinWidth,
        // counts as a full ring. It is not reported as a fillet, though its small-radius figures
        // still are.
        const bool fullRing = turn >= fullArcRad && 2.0 * g.minR >= options.axialMinWidth;
        if (!fullRing) {
            addFillet(vertices, z, options, g, turn, depthIndex, out, segments);
        }
        if (g.smallRadiusLength > 0.0) {
            out.axialInnerRadiusUnderGateLen += g.smallRadiusLength;
            // The under-gate length always accrues, but the count only rises for a region whose
            // total candidate length meets axialMinLength.
            if (g.lengthSum >= options.axialMinLength) {
                ++out.axialInnerRadiusUnderGateCount;
            }
            for (const std::size_t ci : g.smallCandidates) {
                const ClassifiedEdge& e = input.concaveSmoothEdges[input.candidates[ci].smoothEdge];
                out.axialUnderGateEdges.push_back({e.vMin, e.vMax});
            }
        }
        innerMin = std::min(innerMin, g.minR);
    }
    // 0 when there are no regions.
    out.axialInnerRadiusMin = innerMin == inf ? 0.0 : innerMin;

    if (!input.cornerEdges.empty()) {
        addCornerChains(vertices, z, options, input.cornerEdges, out, segments);
    }

    // The stable sort keeps append order among equal keys. Segment positions change, but their
    // fillet and chain indices still point into the arrays in out.
    std::stable_sort(segments.begin(), segments.end(),
                     [](const AxialSegment& a, const AxialSegment& b) {
                         return std::tie(a.bin, a.start.x, a.start.y, a.start.z) <
                                std::tie(b.bin, b.start.x, b.start.y, b.start.z);
                     });
    out.axialSegments = std::move(segments);
    // Sorting by vertex pair makes the list independent of region order.
    std::sort(out.axialUnderGateEdges.begin(), out.axialUnderGateEdges.end(),
              [](const AxialUnderGateEdge& a, const AxialUnderGateEdge& b) {
                  return std::tie(a.vMin, a.vMax) < std::tie(b.vMin, b.vMax);
              });
}

}  // namespace vantrel
