#include "analysis/faces/surface_classification.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/angle_units.h"
#include "analysis/faces/axial_fillets.h"
#include "analysis/faces/edge_map.h"
#include "common/union_find.h"
#include "meshcore/vec3_math.h"

namespace vantrel {
namespace {

double normalAngleRad(const Vec3& a, const Vec3& b) {
    return std::acos(std::clamp(fmaDot(a, b), -1.0, 1.0));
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

constexpr double kInf = std::numeric_limits<double>::infinity();

// Null when the input and the tolerances can be classified, why not otherwise.
const char* checkInput(const std::vector<Face>& faces, const std::vector<FaceRecord>& faceRecords,
                       const FaceMetricOptions& options) {
    if (faces.empty() || faceRecords.size() != faces.size()) {
        return "face/triangle count mismatch";
    }
    if (!(options.cornerEndFacingDeg > 0.0 && options.cornerEndFacingDeg < 90.0)) {
        return "cornerEndFacingDeg out of range (0, 90)";
    }
    if (options.planarToleranceDeg < 0.0 ||
        options.planarToleranceDeg >= options.smoothToleranceDeg ||
        options.smoothToleranceDeg >= 180.0) {
        return "planar/smooth tolerance out of range";
    }
    return nullptr;
}

// What the walk over the edges leaves for the later phases.
struct EdgeWalk {
    std::vector<std::uint8_t> flat;             // per edge, in walk order
    std::vector<ClassifiedEdge> concaveSmooth;  // in walk order
    std::vector<ClassifiedEdge> cornerEdges;
    // The largest turn of a convex smooth edge at each face (none until the
    // first one): a concave edge next to a more strongly turning convex one
    // is a blend between features, not a fillet of its own.
    std::vector<double> maxConvexAngle;
    double minOuter = kInf;
};

// Sorts every edge into open, non-manifold, flat, sharp and smooth, adds up
// the counts and lengths of each and marks the faces of smooth edges curved.
EdgeWalk classifyEdges(const std::vector<Vec3>& vertices,
                       const std::vector<FaceRecord>& faceRecords, const EdgeMap& edges,
                       const AxialTest& axial, const FaceMetricOptions& options,
                       SurfaceClassification& out) {
    const std::size_t faceCount = faceRecords.size();
    EdgeWalk walk;
    std::vector<std::uint8_t>& curved = out.curvedFaceFlags;
    curved.assign(faceCount, 0);
    walk.flat.reserve(edges.corners.size() / 2 + 1);
    forEachEdge(edges, [&](const EdgeMapEntry& e) {
        walk.flat.push_back(0);
        if (e.uses == 1) {
            ++out.openEdgeCount;
            return;
        }
        if (e.uses >= 3) {
            ++out.nonManifoldEdgeCount;
            return;
        }
        const FaceRecord& a = faceRecords[e.faceA];
        const FaceRecord& b = faceRecords[e.faceB];
        const double angleRad = normalAngleRad(a.normal, b.normal);
        if (angleRad * kRadToDeg <= options.planarToleranceDeg) {
            walk.flat.back() = 1;
            return;
        }
        // A zero-area face has no normal to compare; reading its zero normal as a
        // right angle would turn the edges of every collinear sliver sharp.
        if (!(a.area > 0.0) || !(b.area > 0.0)) {
            return;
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
                    walk.cornerEdges.push_back(c);
                }
            } else {
                out.sharpConvexLen += c.length;
            }
            return;
        }
        curved[e.faceA] = 1;
        curved[e.faceB] = 1;
        if (c.concave != 0) {
            walk.concaveSmooth.push_back(c);
            return;
        }
        // Convex smooth edges are finished here; only concave ones are kept
        // for the radii and the axial step.
        std::vector<double>& maxConvexAngle = walk.maxConvexAngle;
        if (maxConvexAngle.empty()) {
            maxConvexAngle.assign(faceCount, 0.0);
        }
        maxConvexAngle[e.faceA] = std::max(maxConvexAngle[e.faceA], angleRad);
        maxConvexAngle[e.faceB] = std::max(maxConvexAngle[e.faceB], angleRad);
        const double areaSum = a.area + b.area;
        if (angleRad > 1e-6 && c.length > 1e-9 && areaSum > 0.0) {
            walk.minOuter = std::min(walk.minOuter, areaSum / (angleRad * c.length));
        }
    });
    return walk;
}

// The inner radii of the concave smooth edges, their least and the outer
// radii's; the axial edges that are no blend become fillet candidates.
std::vector<FilletCandidate> measureRadii(const EdgeWalk& walk,
                                          const std::vector<FaceRecord>& faceRecords,
                                          const AxialTest& axial, const FaceMetricOptions& options,
                                          SurfaceClassification& out) {
    std::vector<FilletCandidate> candidates;
    double minInner = kInf;
    for (std::size_t si = 0; si < walk.concaveSmooth.size(); ++si) {
        const ClassifiedEdge& c = walk.concaveSmooth[si];
        const double areaSum = faceRecords[c.faceA].area + faceRecords[c.faceB].area;
        if (!(c.angleRad > 1e-6 && c.length > 1e-9 && areaSum > 0.0)) {
            continue;
        }
        const double r = areaSum / (c.angleRad * c.length);
        out.innerRadiusHistogram[innerRadiusBin(r)] += c.length;
        if (r < options.smallRadiusLimit) {
            out.smallRadiusLength += c.length;
        }
        minInner = std::min(minInner, r);
        const double blend = walk.maxConvexAngle.empty() ? 0.0
                                                         : std::max(walk.maxConvexAngle[c.faceA],
                                                                    walk.maxConvexAngle[c.faceB]);
        if (axial(c.direction, faceRecords[c.faceA].normal, faceRecords[c.faceB].normal) &&
            c.angleRad > blend) {
            candidates.push_back({si, r});
        }
    }
    out.minInnerRadius = minInner == kInf ? 0.0 : minInner;
    out.minOuterRadius = walk.minOuter == kInf ? 0.0 : walk.minOuter;
    return candidates;
}

// Planar groups: flat edges between uncurved faces. The group areas reuse
// `buffer`, a per-face buffer that is no longer needed.
void countPlanes(const EdgeMap& edges, const std::vector<std::uint8_t>& flat,
                 const std::vector<FaceRecord>& faceRecords, const FaceMetricOptions& options,
                 std::vector<double> buffer, SurfaceClassification& out) {
    const std::size_t faceCount = faceRecords.size();
    const std::vector<std::uint8_t>& curved = out.curvedFaceFlags;
    BasicUnionFind<std::uint32_t> planes(faceCount);
    std::size_t ei = 0;
    forEachEdge(edges, [&](const EdgeMapEntry& e) {
        if (flat[ei++] != 0 && curved[e.faceA] == 0 && curved[e.faceB] == 0) {
            planes.attach(static_cast<std::uint32_t>(e.faceB), static_cast<std::uint32_t>(e.faceA));
        }
    });
    std::vector<double> groupArea = std::move(buffer);
    groupArea.assign(faceCount, 0.0);
    for (std::size_t i = 0; i < faceCount; ++i) {
        if (curved[i] == 0) {
            groupArea[planes.find(static_cast<std::uint32_t>(i))] += faceRecords[i].area;
        }
    }
    for (std::size_t i = 0; i < faceCount; ++i) {
        if (curved[i] == 0 && planes.parent[i] == i) {
            out.maxPlaneArea = std::max(out.maxPlaneArea, groupArea[i]);
            if (groupArea[i] * 0.01 > options.planeAreaFloor) {
                ++out.planeCount;
            }
        }
    }
}

}  // namespace

AnalysisResult classifySurface(const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                               const std::vector<FaceRecord>& faceRecords, const Mat3& axes,
                               const FaceMetricOptions& options, SurfaceClassification& out) {
    out = SurfaceClassification{};
    if (const char* problem = checkInput(faces, faceRecords, options)) {
        return makeResult(false, problem);
    }
    Vec3 z = axes.z;
    const double zLen = std::sqrt(fmaSq(z));
    z = zLen > 0.0 ? vecScale(z, 1.0 / zLen) : Vec3{};

    EdgeMap edges;
    if (!buildEdgeMap(faces, edges)) {
        return makeResult(false, "vertex index exceeds 32-bit range");
    }

    const AxialTest axial{z, std::cos(options.axialAlignDeg * kDegToRad),
                          std::sin(options.axialParallelDeg * kDegToRad)};
    EdgeWalk walk = classifyEdges(vertices, faceRecords, edges, axial, options, out);
    for (std::size_t i = 0; i < faces.size(); ++i) {
        (out.curvedFaceFlags[i] != 0 ? out.curvedArea : out.planarArea) += faceRecords[i].area;
    }
    const std::vector<FilletCandidate> candidates =
        measureRadii(walk, faceRecords, axial, options, out);
    // The convex angles are no longer needed: their buffer holds the group areas.
    countPlanes(edges, walk.flat, faceRecords, options, std::move(walk.maxConvexAngle), out);

    computeAxialFilletsAndChains(
        vertices, faces, faceRecords, z, options,
        AxialEdgeInput{edges, walk.concaveSmooth, walk.cornerEdges, candidates}, out);
    return makeResult(true, "");
}

}  // namespace vantrel
