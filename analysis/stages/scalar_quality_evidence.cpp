/*
 * Summarises the ray-hit candidates of one scalar metric as connected components with counts,
 * ratios, shape and sharp-edge evidence. Candidates whose source faces share an edge are joined.
 * One sorted table of all their edges drives both the joining and the per-edge sharp-pair
 * counting. Each component is summarised, given a principal-axis box and plane fit, and filtered
 * by area and, for thickness, by box size. Survivors get a defect axis and a one-based id in
 * `componentIds`, and are then sorted and cut to the summary limit, while removed thickness
 * components have their sample values zeroed.
 */
#include "analysis/stages/scalar_quality_evidence.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "analysis/stages/edge_fan_sharp_pairs.h"
#include "common/union_find.h"
#include "meshcore/vec3_math.h"

namespace vantrel {
namespace {

// Upper bound on rotations; each one zeroes the largest off-diagonal entry, and the loop ends
// earlier once all of them are at most 1e-15.
constexpr int kJacobiRotations = 24;

// Endpoint order does not matter, so both faces on an edge give one key; keys stay distinct only
// while vertex indices fit in 32 bits.
std::uint64_t edgeKey(std::uint64_t a, std::uint64_t b) {
    return (std::min(a, b) << 32) | std::max(a, b);
}

// One source-face edge of one candidate; `slot` = 3 x candidate + edge, which is
// also the order in which the candidates reach the edge's list.
struct EdgeUse {
    std::uint64_t key = 0;
    std::size_t slot = 0;
};

// The edges of all candidates, grouped by key with each group in slot order.
// Not the mesh's edge map: a face appears once per candidate that it carries.
struct CandidateEdges {
    std::vector<EdgeUse> uses;            // sorted by (key, slot)
    std::vector<std::size_t> positionOf;  // slot -> index in `uses`
    // Example: keys A, A, B at indices 0, 1, 2 give groupStart 0, 0, 2.
    std::vector<std::size_t> groupStart;  // index in `uses` -> first index of its key
};

CandidateEdges collectCandidateEdges(const std::vector<RayHitCandidate>& candidates,
                                     const std::vector<Face>& faces) {
    CandidateEdges edges;
    const std::size_t n = candidates.size();
    edges.uses.resize(3 * n);
    for (std::size_t c = 0; c < n; ++c) {
        // Each candidate's sourceFace must index `faces`; edge k runs from corner k to corner k +
        // 1, with the third wrapping to the first.
        const Face& f = faces[candidates[c].sourceFace];
        for (std::size_t k = 0; k < 3; ++k) {
            edges.uses[3 * c + k] = {edgeKey(f[k], f[(k + 1) % 3]), 3 * c + k};
        }
    }
    // Breaking ties on slot keeps each key's uses in ascending candidate order.
    std::sort(edges.uses.begin(), edges.uses.end(), [](const EdgeUse& a, const EdgeUse& b) {
        return a.key != b.key ? a.key < b.key : a.slot < b.slot;
    });
    edges.positionOf.resize(edges.uses.size());
    edges.groupStart.resize(edges.uses.size());
    for (std::size_t i = 0; i < edges.uses.size(); ++i) {
        // positionOf inverts the sort; groupStart copies the previous index's value while the key
        // repeats.
        edges.positionOf[edges.uses[i].slot] = i;
        edges.groupStart[i] =
            (i > 0 && edges.uses[i - 1].key == edges.uses[i].key) ? edges.groupStart[i - 1] : i;
    }
    return edges;
}

// Joins every candidate to the ones that reached its edges before it, in the
// order candidate, edge, earlier list entry; the roots decide the numbering.
// The earlier entries of one edge are one set by then, so after the first of
// them every further join finds the two roots equal and changes no root: the
// first entry alone gives the same roots, and an edge carrying many faces
// costs no pass over its list per face.
UnionFind joinComponents(const CandidateEdges& edges, std::size_t count) {
    UnionFind sets(count);
    for (std::size_t slot = 0; slot < 3 * count; ++slot) {
        const std::size_t i = slot / 3;
        const std::size_t pos = edges.positionOf[slot];
        const std::size_t first = edges.groupStart[pos];
        // first equals pos when this use is the earliest on its edge, with nothing before it to
        // join.
        if (first < pos) {
            sets.attach(edges.uses[first].slot / 3, i);
        }
    }
    return sets;
}

// The direction of the edge that a use stands for, from its candidate's face;
// zero when the face's corners are out of range.
Vec3 edgeDirection(const EdgeUse& use, const std::vector<RayHitCandidate>& candidates,
                   const std::vector<Vec3>& vertices, const std::vector<Face>& faces) {
    // slot / 3 is the candidate and slot % 3 the edge's first corner.
    const Face& f = faces[candidates[use.slot / 3].sourceFace];
    const std::uint64_t a = f[use.slot % 3];
    const std::uint64_t b = f[(use.slot % 3 + 1) % 3];
    if (a >= vertices.size() || b >= vertices.size()) {
        // A zero direction makes countSharpPairsAroundEdge test every pair directly, since it
        // needs a positive length.
        return {};
    }
    return vecSub(vertices[b], vertices[a]);
}

struct Shape {
    // False unless measureShape reaches its end; the axes are sorted by falling variance, so the
    // third is the fitted plane's normal.
    bool computed = false;
    Vec3 axes[3];  // first, second and third principal axis
};

double entry(const Vec3& v, int k) {
    return k == 0 ? v.x : (k == 1 ? v.y : v.z);
}

// Jacobi rotations of a symmetric 3 x 3 matrix; `a` ends near diagonal and the
// columns of `v` hold the eigenvectors.
void jacobiEigen(double a[3][3], double v[3][3]) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            v[r][c] = r == c ? 1.0 : 0.0;
        }
    }
    // Each rotation targets the largest off-diagonal entry among (0,1), (0,2) and (1,2),
    // preferring the earlier pair on ties.
    for (int rotation = 0; rotation < kJacobiRotations; ++rotation) {
        int p = 0;
        int q = 1;
        double largest = std::fabs(a[0][1]);
        if (std::fabs(a[0][2]) > largest) {
            q = 2;
            largest = std::fabs(a[0][2]);
        }
        if (std::fabs(a[1][2]) > largest) {
            p = 1;
            q = 2;
            largest = std::fabs(a[1][2]);
        }
        if (largest <= 1e-15) {
            break;
        }
        // This angle makes the rotated a[p][q] zero: tan 2θ = 2 a[p][q] / (a[q][q] - a[p][p]).
        const double theta = 0.5 * std::atan2(2.0 * a[p][q], a[q][q] - a[p][p]);
        const double c = std::cos(theta);
        const double s = std::sin(theta);
        // r is the remaining index, e.g. p = 0 and q = 2 give r = 1; only entries in rows and
        // columns p and q change.
        const int r = 3 - p - q;
        const double app = a[p][p];
        const double aqq = a[q][q];
        const double apq = a[p][q];
        const double arp = a[r][p];
        const double arq = a[r][q];
        a[p][p] = c * c * app - 2.0 * c * s * apq + s * s * aqq;
        a[q][q] = s * s * app + 2.0 * c * s * apq + c * c * aqq;
        a[p][q] = a[q][p] = 0.0;
        a[r][p] = a[p][r] = c * arp - s * arq;
        a[r][q] = a[q][r] = s * arp + c * arq;
        // v accumulates the rotations, so its columns p and q turn by the same c and s as the
        // matrix.
        for (int k = 0; k < 3; ++k) {
            const double vkp = v[k][p];
            const double vkq = v[k][q];
            v[k][p] = c * vkp - s * vkq;
            v[k][q] = s * vkp + c * vkq;
        }
    }
}

// Principal axes, oriented box and plane fit of the members' face corners.
Shape measureShape(const std::vector<std::size_t>& members,
                   const std::vector<RayHitCandidate>& candidates,
                   const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                   ComponentSummary& summary) {
    Shape shape;
    const std::size_t count = 3 * members.size();
    // Fewer than three points only happens with no members; the shape then stays uncomputed.
    if (count < 3) {
        summary.geometryClassReason = "missing_obb_or_point_cloud";
        return shape;
    }
    // Point p is corner p % 3 of member p / 3's source face; a corner shared by several member
    // faces is counted once per face, which weights the fit toward it.
    const auto pointAt = [&](std::size_t p) -> const Vec3& {
        return vertices[faces[candidates[members[p / 3]].sourceFace][p % 3]];
    };
    const double inverseCount = 1.0 / static_cast<double>(count);
    Vec3 sum;
    for (std::size_t p = 0; p < count; ++p) {
        sum = vecAdd(sum, pointAt(p));
    }
    const Vec3 mean = vecScale(sum, inverseCount);
    // Population covariance (divided by the point count), filled in the upper triangle and
    // mirrored afterwards.
    double cov[3][3] = {};
    for (std::size_t p = 0; p < count; ++p) {
        const Vec3 d = vecSub(pointAt(p), mean);
        for (int r = 0; r < 3; ++r) {
            for (int c = r; c < 3; ++c) {
                cov[r][c] += entry(d, r) * entry(d, c);
            }
        }
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = r; c < 3; ++c) {
            cov[r][c] *= inverseCount;
            cov[c][r] = cov[r][c];
        }
    }
    double vectors[3][3];
    jacobiEigen(cov, vectors);
    std::array<std::pair<double, Vec3>, 3> pairs;
    for (int k = 0; k < 3; ++k) {
        const Vec3 column{vectors[0][k], vectors[1][k], vectors[2][k]};
        const double length = std::sqrt(plainDot(column, column));
        // After the rotations the diagonal holds the eigenvalues, clamped at zero against
        // rounding; each eigenvector column is normalised, or zero if it has no length.
        pairs[k] = {std::max(cov[k][k], 0.0),
                    length > 0.0 ? vecScale(column, 1.0 / length) : Vec3{}};
    }
    // Ascending stable sort, so axes[0] takes the largest variance and axes[2], the plane normal,
    // the smallest; equal eigenvalues keep column order.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    shape.axes[0] = pairs[2].second;
    shape.axes[1] = pairs[1].second;
    shape.axes[2] = pairs[0].second;

    constexpr double inf = std::numeric_limits<double>::infinity();
    double lo[3] = {inf, inf, inf};
    double hi[3] = {-inf, -inf, -inf};
    double planeSquares = 0.0;
    double planeMax = 0.0;
    // Projects each point, relative to the mean, onto the three axes: the extents give the box,
    // and the third projection is the point's signed distance from the fitted plane.
    for (std::size_t p = 0; p < count; ++p) {
        const Vec3 d = vecSub(pointAt(p), mean);
        double proj[3];
        for (int k = 0; k < 2; ++k) {
            const Vec3& a = shape.axes[k];
            proj[k] = d.y * a.y + d.x * a.x + d.z * a.z;
        }
        proj[2] = fmaDot(d, shape.axes[2]);
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], proj[k]);
            hi[k] = std::max(hi[k], proj[k]);
        }
        planeSquares += proj[2] * proj[2];
        planeMax = std::max(planeMax, std::fabs(proj[2]));
    }
    // Box dimensions follow the axis order, largest variance first; sortedObbDimensions ranks them
    // by size instead, and the two orders need not match.
    summary.obbDimensions = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
    summary.planeRmsDistance = std::sqrt(planeSquares * inverseCount);
    summary.planeMaxDistance = planeMax;
    summary.hasObbDimensions = 1;
    summary.hasSortedObbDimensions = 1;
    double sorted[3] = {summary.obbDimensions.x, summary.obbDimensions.y, summary.obbDimensions.z};
    std::sort(sorted, sorted + 3);
    summary.sortedObbDimensions = {sorted[0], sorted[1], sorted[2]};
    // Eigenvalues are listed ascending, the reverse of the axis order.
    summary.pcaEigenvalues = {pairs[0].first, pairs[1].first, pairs[2].first};

    const double largest = sorted[2];
    // Example: a largest dimension of 10 gives eps = max(1e-7, 1e-6) = 1e-6; a largest dimension
    // of 1000 gives 1e-5.
    const double eps = std::max(largest * 1e-8, 1e-6);
    summary.degenerateDimensionCount = 0;
    for (const double dim : sorted) {
        summary.degenerateDimensionCount += dim <= eps ? 1 : 0;
    }
    summary.planarThicknessRatio = largest > 0.0 ? planeMax / largest : 0.0;
    // The sorted dimensions include the largest, so three degenerate ones also mean largest <=
    // eps; a count of one or none falls through to the plane test.
    if (largest <= eps || summary.degenerateDimensionCount >= 3) {
        summary.geometryClass = "point_like";
        summary.geometryClassReason = "all_dimensions_epsilon_small";
    } else if (summary.degenerateDimensionCount == 2) {
        summary.geometryClass = "line_like";
        summary.geometryClassReason = "two_dimensions_epsilon_small";
    } else {
        // Both the worst and the RMS plane distance must stay within planeEps; for a largest
        // dimension of 100 it is max(1e-4, 1e-5) = 1e-4.
        const double planeEps = std::max(largest * 1e-6, 1e-5);
        if (summary.planeMaxDistance <= planeEps && summary.planeRmsDistance <= planeEps) {
            summary.geometryClass = "planar_surface";
            summary.geometryClassReason = "pca_plane_distance_within_epsilon";
        } else {
            summary.geometryClass = "non_planar_surface";
            summary.geometryClassReason = "pca_plane_distance_exceeds_epsilon";
        }
    }
    summary.surfaceReliefCandidateShallowObbDimension = sorted[0];
    summary.surfaceReliefCandidateSpanObbDimension = largest;
    summary.surfaceReliefCandidateThinnessRatio = largest > 0.0 ? sorted[0] / largest : 0.0;
    shape.computed = true;
    return shape;
}

// The box axis the members' faces look along, weighted by area.
void assignDefectAxis(const std::vector<std::size_t>& members,
                      const std::vector<RayHitCandidate>& candidates,
                      const std::vector<FaceRecord>& faceRecords, const Shape& shape,
                      ComponentSummary& summary) {
    // s[k] sums face area times the normal's absolute alignment with box axis k, so faces facing
    // either way along an axis count alike.
    double s[3] = {0.0, 0.0, 0.0};
    for (const std::size_t m : members) {
        const FaceRecord& record = faceRecords[candidates[m].sourceFace];
        for (int k = 0; k < 3; ++k) {
            s[k] += record.area * std::fabs(fmaDot(record.normal, shape.axes[k]));
        }
    }
    // Ties go to the lower axis: Z must beat both others strictly, and Y must beat X strictly.
    int idx = 0;
    if (s[2] > std::max(s[0], s[1])) {
        idx = 2;
    } else if (s[1] > s[0]) {
        idx = 1;
    }
    // The footprint is the two other box dimensions in axis order; for idx 1 it is x then z.
    const double along = entry(summary.obbDimensions, idx);
    const double first = entry(summary.obbDimensions, idx == 0 ? 1 : 0);
    const double second = entry(summary.obbDimensions, idx == 2 ? 1 : 2);
    const double footprint = first * second;
    // Leaves the defect fields unset when the area is not positive, the depth along the axis is
    // negative or NaN, either footprint side is not positive, or their product is not finite.
    if (!(summary.area > 0.0) || !(along >= 0.0) || !(first > 0.0) || !(second > 0.0) ||
        !std::isfinite(footprint)) {
        return;
    }
    static const char* const kAxisNames[3] = {"obb_x", "obb_y", "obb_z"};
    summary.hasDefectAxis = 1;
    summary.defectAxis = kAxisNames[idx];
    summary.defectAxisIndex = idx;
    summary.defectAxisDimension = along;
    summary.defectFootprintDimensions = {first, second};
    summary.defectFootprintArea = footprint;
    summary.defectAxisConfidence = s[idx] / summary.area;
    summary.defectAxisSource = "face_normal_obb_alignment";
}

// Keeps the leading summaries up to the count limit. The manifest writer may
// list fewer to keep within its byte limit.
void boundSummaries(ScalarQualityEvidence& evidence, bool bounded) {
    // Expects `components` already sorted, so the leading, largest summaries are the ones kept;
    // survivingComponentCount counts them before the cut.
    const std::uint64_t n = evidence.components.size();
    const std::uint64_t kept = std::min(n, evidence.componentSummaryLimit);
    evidence.survivingComponentCount = n;
    evidence.componentSummaryCount = kept;
    evidence.omittedComponentCount = n - kept;
    evidence.componentSummaryTruncated = kept < n;
    evidence.componentSummaryCoverage =
        (bounded || evidence.componentSummaryTruncated) ? "bounded" : "exhaustive";
    evidence.components.resize(kept);
}

// The components of the candidates: numbered in ascending root order, with
// their members in candidate order.
struct Components {
    std::vector<std::size_t> componentOf;  // candidate -> component
    std::vector<std::vector<std::size_t>> members;
};

// Roots get ordinals in ascending candidate index; every root is itself a candidate, so the
// initial value n is never read.
Components numberComponents(UnionFind& sets, std::size_t n) {
    Components out;
    out.componentOf.resize(n);
    std::vector<std::size_t> ordinalOfRoot(n, n);
    std::size_t componentCount = 0;
    for (std::size_t c = 0; c < n; ++c) {
        if (sets.find(c) == c) {
            ordinalOfRoot[c] = componentCount++;
        }
    }
    out.members.resize(componentCount);
    for (std::size_t c = 0; c < n; ++c) {
        out.componentOf[c] = ordinalOfRoot[sets.find(c)];
        out.members[out.componentOf[c]].push_back(c);
    }
    return out;
}

// The sharp pairs of each component and the candidates on a sharp edge.
struct SharpAdjacency {
    std::vector<std::uint64_t> edgeCount;  // per component
    std::vector<std::uint8_t> marked;      // per candidate
};

// Every pair of candidates on one edge belongs to one component, so the edge
// groups of all candidates serve every component.
SharpAdjacency findSharpAdjacency(const CandidateEdges& edges, const Components& components,
                                  const std::vector<RayHitCandidate>& candidates,
                                  const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                                  const std::vector<FaceRecord>& faceRecords) {
    SharpAdjacency sharp{std::vector<std::uint64_t>(components.members.size(), 0),
                         std::vector<std::uint8_t>(candidates.size(), 0)};
    std::vector<Vec3> fanNormals;
    for (std::size_t start = 0; start < edges.uses.size();) {
        std::size_t end = start + 1;
        // Uses of one key are consecutive because `uses` is sorted by key.
        while (end < edges.uses.size() && edges.uses[end].key == edges.uses[start].key) {
            ++end;
        }
        // A single use has no partner, so only edges with two or more uses form a fan.
        if (end - start >= 2) {
            fanNormals.clear();
            for (std::size_t k = start; k < end; ++k) {
                const RayHitCandidate& c = candidates[edges.uses[k].slot / 3];
                fanNormals.push_back(faceRecords[c.sourceFace].normal);
            }
            // The direction comes from the first use's face; every use of the key names the same
            // two vertices.
            const Vec3 direction = edgeDirection(edges.uses[start], candidates, vertices, faces);
            const EdgeFanSharpPairs fan = countSharpPairsAroundEdge(fanNormals, direction);
            // All uses on one edge were joined into one component, so crediting the first use's
            // component counts each pair once.
            sharp.edgeCount[components.componentOf[edges.uses[start].slot / 3]] += fan.pairCount;
            for (std::size_t k = start; k < end; ++k) {
                // fan.marked follows fanNormals, which follows the uses from `start`, hence the k
                // - start index.
                if (fan.marked[k - start] != 0) {
                    sharp.marked[edges.uses[k].slot / 3] = 1;
                }
            }
        }
        start = end;
    }
    return sharp;
}

// The counts, values, ray-hit ratios and sharp adjacency of one component.
ComponentSummary summariseComponent(std::size_t id, const std::vector<std::size_t>& list,
                                    const std::vector<RayHitCandidate>& candidates,
                                    const std::vector<FaceRecord>& faceRecords,
                                    std::string_view metricName, const SharpAdjacency& sharp) {
    ComponentSummary summary;
    summary.componentId = id;
    summary.metricKind = std::string(metricName);
    summary.minValue = std::numeric_limits<double>::infinity();
    summary.maxValue = -std::numeric_limits<double>::infinity();
    double dotSum = 0.0;
    // A component always holds at least its root candidate, so the divisions by count below never
    // divide by zero.
    for (const std::size_t m : list) {
        const RayHitCandidate& c = candidates[m];
        const double area = faceRecords[c.sourceFace].area;
        summary.faceCount += 1;
        summary.rayHitSampleCount += 1;
        summary.rayHitPointCount += 1;
        summary.area += area;
        summary.minValue = std::min(summary.minValue, c.distance);
        summary.maxValue = std::max(summary.maxValue, c.distance);
        // A hit is opposing when normalDot is at most kOpposingNormalDot. An opposing hit with
        // sharesEdge set counts as adjacent and local, but in neither the opposing nor the
        // non-opposing count.
        const bool opposing = c.normalDot <= kOpposingNormalDot;
        summary.rayHitOpposingFaceCount += (opposing && c.sharesEdge == 0) ? 1 : 0;
        summary.rayHitAdjacentFaceCount += c.sharesEdge != 0 ? 1 : 0;
        summary.rayHitNonOpposingFaceCount += opposing ? 0 : 1;
        summary.rayHitLocalFeatureCount += (c.sharesEdge != 0 || !opposing) ? 1 : 0;
        dotSum += c.normalDot;
        if (sharp.marked[m] != 0) {
            summary.sharpAdjacentFaceCount += 1;
            summary.sharpAdjacentFaceArea += area;
        }
    }
    const double count = static_cast<double>(summary.faceCount);
    summary.rayHitAverageNormalDot = dotSum / count;
    summary.rayHitOpposingFaceRatio = static_cast<double>(summary.rayHitOpposingFaceCount) / count;
    summary.rayHitAdjacentFaceRatio = static_cast<double>(summary.rayHitAdjacentFaceCount) / count;
    summary.rayHitNonOpposingFaceRatio =
        static_cast<double>(summary.rayHitNonOpposingFaceCount) / count;
    summary.rayHitLocalFeatureRatio = static_cast<double>(summary.rayHitLocalFeatureCount) / count;
    summary.rayHitOpposingWallConfidence = summary.rayHitOpposingFaceRatio;
    // The pair count credited to this component by findSharpAdjacency, not a count of distinct
    // edges.
    summary.sharpAdjacentEdgeCount = sharp.edgeCount[id];
    summary.sharpAdjacentFaceRatio = static_cast<double>(summary.sharpAdjacentFaceCount) / count;
    summary.sharpAdjacentFaceAreaRatio =
        summary.area > 0.0 ? summary.sharpAdjacentFaceArea / summary.area : 0.0;
    return summary;
}

// Larger area first, then more faces, then the smaller least value.
void sortSummaries(std::vector<ComponentSummary>& kept) {
    // Stable, so components equal on all three keys stay in ascending id order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const ComponentSummary& a, const ComponentSummary& b) {
                         if (a.area != b.area) {
                             return a.area > b.area;
                         }
                         if (a.faceCount != b.faceCount) {
                             return a.faceCount > b.faceCount;
                         }
                         return a.minValue < b.minValue;
                     });
}

}  // namespace

ScalarQualityEvidence buildScalarQualityEvidence(const std::vector<RayHitCandidate>& candidates,
                                                 const std::vector<Vec3>& vertices,
                                                 const std::vector<Face>& faces,
                                                 const std::vector<FaceRecord>& faceRecords,
                                                 std::string_view metricName, bool enabled,
                                                 bool bounded, std::vector<double>& values,
                                                 std::vector<std::uint32_t>& componentIds) {
    ScalarQualityEvidence evidence;
    // Cleared before any early return, so 0 marks every sample outside a kept component; kept ones
    // get their component number plus one.
    std::fill(componentIds.begin(), componentIds.end(), 0u);
    if (!enabled) {
        evidence.unavailableReason = std::string(metricName) + " not computed";
        return evidence;
    }
    if (vertices.empty()) {
        evidence.unavailableReason = "source geometry unavailable for quality evidence";
        return evidence;
    }
    evidence.available = true;
    evidence.unavailableReason.clear();
    evidence.componentSummaryCoverage = bounded ? "bounded" : "exhaustive";
    evidence.candidateFaceCount = candidates.size();
    // Available but empty: the counts stay zero and no component is built.
    if (candidates.empty()) {
        return evidence;
    }
    // Any metric other than "gap" is treated as thickness, which enables the box filter and the
    // zeroing of removed values.
    const bool isThickness = metricName != "gap";
    const std::size_t n = candidates.size();
    const CandidateEdges edges = collectCandidateEdges(candidates, faces);
    UnionFind sets = joinComponents(edges, n);
    const Components components = numberComponents(sets, n);
    const std::size_t componentCount = components.members.size();
    evidence.componentCount = componentCount;
    const SharpAdjacency sharp =
        findSharpAdjacency(edges, components, candidates, vertices, faces, faceRecords);

    std::vector<ComponentSummary> kept;
    for (std::size_t id = 0; id < componentCount; ++id) {
        const std::vector<std::size_t>& list = components.members[id];
        ComponentSummary summary =
            summariseComponent(id, list, candidates, faceRecords, metricName, sharp);
        // Measured for every component, since the box filter below needs the sorted box
        // dimensions; it also fills the summary's shape fields.
        const Shape shape = measureShape(list, candidates, vertices, faces, summary);

        const bool areaRemoved = summary.area < kMinimumComponentArea;
        // The box filter runs only for thickness, only when the area filter has not already
        // removed the component, and only when both the least value and the smallest box dimension
        // fall below kObbFilterThreshold.
        const bool obbRemoved = !areaRemoved && isThickness && shape.computed &&
                                summary.minValue < kObbFilterThreshold &&
                                summary.sortedObbDimensions.x < kObbFilterThreshold;
        if (areaRemoved || obbRemoved) {
            (areaRemoved ? evidence.areaRemovedFaceCount : evidence.obbRemovedFaceCount) +=
                summary.faceCount;
            // Removed thickness samples are zeroed in `values`; sample indices beyond its end are
            // skipped.
            if (isThickness) {
                for (const std::size_t m : list) {
                    if (candidates[m].sampleIndex < values.size()) {
                        values[candidates[m].sampleIndex] = 0.0;
                    }
                }
            }
            continue;
        }
        // Only surviving components add to the evidence-wide sharp totals.
        evidence.sharpAdjacentCandidateEdgeCount += summary.sharpAdjacentEdgeCount;
        evidence.sharpAdjacentCandidateFaceCount += summary.sharpAdjacentFaceCount;
        evidence.sharpAdjacentCandidateFaceArea += summary.sharpAdjacentFaceArea;
        if (shape.computed) {
            assignDefectAxis(list, candidates, faceRecords, shape, summary);
        }
        // Ids come from the component number, so removed components leave gaps; the value
        // saturates at 0xFFFFFFFF rather than wrapping.
        const std::uint32_t idValue =
            id >= 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(id + 1);
        for (const std::size_t m : list) {
            if (candidates[m].sampleIndex < componentIds.size()) {
                componentIds[candidates[m].sampleIndex] = idValue;
            }
        }
        kept.push_back(std::move(summary));
    }
    // Sorted before boundSummaries so the limit keeps the largest components; componentId still
    // carries the original number.
    sortSummaries(kept);
    evidence.components = std::move(kept);
    boundSummaries(evidence, bounded);
    return evidence;
}

}  // namespace vantrel
