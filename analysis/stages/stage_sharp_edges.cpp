/*
 * Picks out the convex edges whose two faces meet within an interior-angle band, then groups them
 * into chains through shared vertices and keeps only the chains with enough edges and total
 * length. findSharpEdges opens the edge map through openEdgeStage and collects candidate edges
 * with their lengths and angles. It then unites the candidates that touch a common vertex and sums
 * each chain. Totals for candidates, kept chains and dropped chains go into the result, and the
 * kept edges are sorted by (v0, v1) at the end.
 */
#include "analysis/stages/stage_sharp_edges.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "analysis/angle_units.h"
#include "analysis/faces/edge_map.h"
#include "analysis/stages/edge_stage_opening.h"
#include "common/union_find.h"
#include "meshcore/vec3_math.h"

namespace vantrel {
namespace {

// A stored 0 counts as unset, so a later angle always replaces it.
void lowerSharpAngle(double& current, double angle) {
    if (current == 0.0 || angle < current) {
        current = angle;
    }
}

}  // namespace

AnalysisResult findSharpEdges(const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                              const std::vector<FaceRecord>& faceRecords,
                              const SharpEdgeOptions& options, SharpEdgesResult& out) {
    return findSharpEdges(vertices, faces, faceRecords, options, nullptr, out);
}

AnalysisResult findSharpEdges(const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                              const std::vector<FaceRecord>& faceRecords,
                              const SharpEdgeOptions& options, const EdgeMap* built,
                              SharpEdgesResult& out) {
    out = SharpEdgesResult{};
    EdgeMap own;
    AnalysisResult early;
    const EdgeMap* opened = openEdgeStage(faces, faceRecords, built, own, early);
    if (opened == nullptr) {
        return early;
    }
    const EdgeMap& edges = *opened;

    // The interior angle is 180 minus the angle between the normals, so the band becomes a cosine
    // range. With min 30 and max 120, cMax = cos 60° = 0.5 and cMin = cos 150° ≈ -0.866.
    const double cMax = std::cos((180.0 - options.sharpMaxInteriorDeg) * kDegToRad);
    const double cMin = std::cos((180.0 - options.sharpMinInteriorDeg) * kDegToRad);
    std::vector<SharpEdge> candidates;
    forEachEdge(edges, [&](const EdgeMapEntry& e) {
        // Only edges shared by exactly two faces have a fold angle, so border and non-manifold
        // edges are skipped.
        if (e.uses != 2) {
            return;
        }
        const FaceRecord& fa = faceRecords[e.faceA];
        const FaceRecord& fb = faceRecords[e.faceB];
        const double cosNormals = fmaDot(fa.normal, fb.normal);
        if (!(cMin <= cosNormals && cosNormals <= cMax)) {
            return;
        }
        // Convexity test: fb's centroid must lie behind fa's plane. A flat or concave fold (dot ≥
        // 0) fails, and so does a NaN dot.
        if (!(fmaDot(fa.normal, vecSub(fb.centroid, fa.centroid)) < 0.0)) {
            return;
        }
        const double length = std::sqrt(fmaSq(vecSub(vertices[e.vMax], vertices[e.vMin])));
        // The negated test also rejects a NaN length, not only zero-length edges.
        if (!(length > 0.0) || length < options.sharpMinEdgeLen) {
            return;
        }
        out.candidateEdgeCount += 1;
        out.candidateEdgeLen += length;
        const double angle = 180.0 - std::acos(std::clamp(cosNormals, -1.0, 1.0)) * kRadToDeg;
        candidates.push_back(SharpEdge{e.vMin, e.vMax, length, angle});
    });

    // Edges sharing a vertex join one chain whatever their directions.
    UnionFind sets(candidates.size());
    // Each candidate is listed under both of its vertices. After sorting, every run for one vertex
    // is attached to its first entry, which links all the edges meeting at that vertex.
    std::vector<std::pair<std::uint32_t, std::size_t>> touches;
    touches.reserve(candidates.size() * 2);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        touches.emplace_back(candidates[i].v0, i);
        touches.emplace_back(candidates[i].v1, i);
    }
    std::sort(touches.begin(), touches.end());
    for (std::size_t lo = 0; lo < touches.size();) {
        std::size_t hi = lo + 1;
        while (hi < touches.size() && touches[hi].first == touches[lo].first) {
            sets.attach(touches[hi].second, touches[lo].second);
            ++hi;
        }
        lo = hi;
    }

    for (const std::vector<std::size_t>& chain : groupByRoot(sets)) {
        double total = 0.0;
        double minAngle = 0.0;
        for (const std::size_t i : chain) {
            total += candidates[i].length;
            lowerSharpAngle(minAngle, candidates[i].interiorAngleDeg);
        }
        // Chains with too few edges are dropped before maxChainLen is updated. That maximum
        // therefore covers only chains that passed the edge-count test, including those later
        // dropped for length.
        if (chain.size() < options.sharpMinChainEdges) {
            out.droppedChainCount += 1;
            out.droppedLen += total;
            continue;
        }
        out.maxChainLen = std::max(out.maxChainLen, total);
        if (total < options.sharpMinChainLen) {
            out.droppedChainCount += 1;
            out.droppedLen += total;
            continue;
        }
        out.chainCount += 1;
        out.chainLen += total;
        for (const std::size_t i : chain) {
            out.edges.push_back(candidates[i]);
        }
        // Only kept chains lower the result's minimum angle; dropped chains never affect
        // minAngleDeg.
        lowerSharpAngle(out.minAngleDeg, minAngle);
    }
    std::sort(out.edges.begin(), out.edges.end(), [](const SharpEdge& a, const SharpEdge& b) {
        return a.v0 != b.v0 ? a.v0 < b.v0 : a.v1 < b.v1;
    });
    return makeResult(true, "");
}

}  // namespace vantrel
