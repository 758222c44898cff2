#include "analysis/faces/surface_classification.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/faces/axial_fillets.h"
#include "analysis/faces/edge_map.h"
#include "meshcore/vec3_math.h"

namespace vantrel {
namespace {

constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDegToRad = 0.017453292519943295;

double normalAngleRad(const Vec3& a, const Vec3& b) {
    return std::acos(std::clamp(fmaDot(a, b), -1.0, 1.0));
}

std::uint64_t findRoot(std::vector<std::uint64_t>& parent, std::uint64_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

std::size_t innerRadiusBin(double r) {
    constexpr double bounds[] = {0.5, 1.0, 2.0, 3.0, 5.0, 8.0, 12.0, 20.0, 50.0};
    std::size_t bin = 0;
    while (bin < 9 && !(r < bounds[bin])) {
        ++bin;
    }
    return bin;
}

// An axial edge runs along Z between two faces that are both parallel to Z.
struct AxialTest {
    Vec3 z;
    double minAlong;     // cos(axialAlignDeg)
    double maxParallel;  // sin(axialParallelDeg)

    bool operator()(const Vec3& direction, const Vec3& nA, const Vec3& nB) const {
        return std::fabs(fmaDot(direction, z)) >= minAlong &&
               std::fabs(fmaDot(nA, z)) <= maxParallel && std::fabs(fmaDot(nB, z)) <= maxParallel;
    }
};

}  // namespace

AnalysisResult classifySurface(const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                               const std::vector<FaceRecord>& faceRecords, const Mat3& axes,
                               const FaceMetricOptions& options, SurfaceClassification& out) {
    out = SurfaceClassification{};
    if (faces.empty() || faceRecords.size() != faces.size()) {
        return makeResult(false, "face/triangle count mismatch");
    }
    if (!(options.cornerEndFacingDeg > 0.0 && options.cornerEndFacingDeg < 90.0)) {
        return makeResult(false, "cornerEndFacingDeg out of range (0, 90)");
    }
    if (options.planarToleranceDeg < 0.0 ||
        options.planarToleranceDeg >= options.smoothToleranceDeg ||
        options.smoothToleranceDeg >= 180.0) {
        return makeResult(false, "planar/smooth tolerance out of range");
    }
    Vec3 z = axes.z;
    const double zLen = std::sqrt(fmaSq(z));
    z = zLen > 0.0 ? vecScale(z, 1.0 / zLen) : Vec3{};

    std::vector<EdgeMapEntry> edges;
    if (!buildEdgeMap(faces, edges)) {
        return makeResult(false, "vertex index exceeds 32-bit range");
    }

    const std::size_t faceCount = faces.size();
    const AxialTest axial{z, std::cos(options.axialAlignDeg * kDegToRad),
                          std::sin(options.axialParallelDeg * kDegToRad)};
    std::vector<std::uint8_t> curved(faceCount, 0);
    std::vector<std::uint8_t> flat(edges.size(), 0);
    std::vector<ClassifiedEdge> smoothEdges;
    std::vector<ClassifiedEdge> cornerEdges;
    for (std::size_t ei = 0; ei < edges.size(); ++ei) {
        const EdgeMapEntry& e = edges[ei];
        if (e.uses == 1) {
            ++out.openEdgeCount;
            continue;
        }
        if (e.uses >= 3) {
            ++out.nonManifoldEdgeCount;
            continue;
        }
        const FaceRecord& a = faceRecords[e.faceA];
        const FaceRecord& b = faceRecords[e.faceB];
        const double angleRad = normalAngleRad(a.normal, b.normal);
        if (angleRad * kRadToDeg <= options.planarToleranceDeg) {
            flat[ei] = 1;
            continue;
        }
        // A zero-area face has no normal to compare; reading its zero normal as a
        // right angle would turn the edges of every collinear sliver sharp.
        if (!(a.area > 0.0) || !(b.area > 0.0)) {
            continue;
        }
        ClassifiedEdge c;
        c.faceA = e.faceA;
        c.faceB = e.faceB;
        c.angleRad = angleRad;
        c.vMin = e.vMin;
        c.vMax = e.vMax;
        const Vec3 d = vecSub(vertices[e.vMax], vertices[e.vMin]);
        c.length = std::sqrt(fmaSq(d));
        if (c.length > 0.0) {
            c.direction = {d.x / c.length, d.y / c.length, d.z / c.length};
        }
        c.concave = fmaDot(a.normal, vecSub(b.centroid, a.centroid)) > 0.0 ? 1 : 0;
        if (angleRad * kRadToDeg > options.smoothToleranceDeg) {
            if (c.concave != 0) {
                out.sharpConcaveLen += c.length;
                if (axial(c.direction, a.normal, b.normal)) {
                    cornerEdges.push_back(c);
                }
            } else {
                out.sharpConvexLen += c.length;
            }
        } else {
            curved[e.faceA] = 1;
            curved[e.faceB] = 1;
            smoothEdges.push_back(c);
        }
    }

    for (std::size_t i = 0; i < faceCount; ++i) {
        (curved[i] != 0 ? out.curvedArea : out.planarArea) += faceRecords[i].area;
    }
    out.curvedFaceFlags = curved;

    // Planar groups: flat edges between uncurved faces.
    {
        std::vector<std::uint64_t> parent(faceCount);
        for (std::size_t i = 0; i < faceCount; ++i) {
            parent[i] = i;
        }
        for (std::size_t ei = 0; ei < edges.size(); ++ei) {
            const EdgeMapEntry& e = edges[ei];
            if (flat[ei] != 0 && curved[e.faceA] == 0 && curved[e.faceB] == 0) {
                const std::uint64_t ra = findRoot(parent, e.faceA);
                const std::uint64_t rb = findRoot(parent, e.faceB);
                if (ra != rb) {
                    parent[rb] = ra;
                }
            }
        }
        std::vector<double> groupArea(faceCount, 0.0);
        for (std::size_t i = 0; i < faceCount; ++i) {
            if (curved[i] == 0) {
                groupArea[findRoot(parent, i)] += faceRecords[i].area;
            }
        }
        for (std::size_t i = 0; i < faceCount; ++i) {
            if (curved[i] == 0 && parent[i] == i) {
                out.maxPlaneArea = std::max(out.maxPlaneArea, groupArea[i]);
                if (groupArea[i] * 0.01 > options.planeAreaFloor) {
                    ++out.planeCount;
                }
            }
        }
    }

    // A concave edge next to a more strongly turning convex one is a blend
    // between features, not a fillet of its own.
    std::vector<double> maxConvexAngle(faceCount, 0.0);
    for (const ClassifiedEdge& c : smoothEdges) {
        if (c.concave == 0) {
            maxConvexAngle[c.faceA] = std::max(maxConvexAngle[c.faceA], c.angleRad);
            maxConvexAngle[c.faceB] = std::max(maxConvexAngle[c.faceB], c.angleRad);
        }
    }

    constexpr double inf = std::numeric_limits<double>::infinity();
    double minInner = inf;
    double minOuter = inf;
    std::vector<FilletCandidate> candidates;
    for (std::size_t si = 0; si < smoothEdges.size(); ++si) {
        const ClassifiedEdge& c = smoothEdges[si];
        const double areaSum = faceRecords[c.faceA].area + faceRecords[c.faceB].area;
        if (!(c.angleRad > 1e-6 && c.length > 1e-9 && areaSum > 0.0)) {
            continue;
        }
        const double r = areaSum / (c.angleRad * c.length);
        if (c.concave == 0) {
            minOuter = std::min(minOuter, r);
            continue;
        }
        out.innerRadiusHistogram[innerRadiusBin(r)] += c.length;
        if (r < options.smallRadiusLimit) {
            out.smallRadiusLength += c.length;
        }
        minInner = std::min(minInner, r);
        if (axial(c.direction, faceRecords[c.faceA].normal, faceRecords[c.faceB].normal) &&
            c.angleRad > std::max(maxConvexAngle[c.faceA], maxConvexAngle[c.faceB])) {
            candidates.push_back({si, r});
        }
    }
    out.minInnerRadius = minInner == inf ? 0.0 : minInner;
    out.minOuterRadius = minOuter == inf ? 0.0 : minOuter;

    computeAxialFilletsAndChains(vertices, faces, faceRecords, z, options,
                                 AxialEdgeInput{edges, smoothEdges, cornerEdges, candidates}, out);
    return makeResult(true, "");
}

}  // namespace vantrel
