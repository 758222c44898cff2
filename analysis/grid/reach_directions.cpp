/*
 * Builds the ordered list of probe directions for reach analysis: the six signed coordinate axes,
 * optionally both signs of each dominant crease axis, and one or two Fibonacci sphere sets. Crease
 * axes come from the cross product of the normals of faces that share an edge. Each such axis
 * votes, weighted by edge length, into a coarse direction bin. Bins are then ranked by total
 * length and filtered against the coordinate axes and each other. Ties are broken by bin key, so
 * equal meshes give equal lists.
 */
#include "analysis/grid/reach_directions.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <unordered_map>
#include <utility>

#include "meshcore/input/edge_use_index.h"
#include "meshcore/vec3_math.h"

namespace vantrel {
namespace {

constexpr double kSin1Deg = 0.01745240643728351;
constexpr double kSin45Deg = 0.7071067811865475;
constexpr double kCos1Deg = 0.9998476951563913;
constexpr double kGoldenAngle = 3.883222077450933;
constexpr double kExtraPhase = 0.7;
constexpr double kMinCreaseLength = 2.0;  // mm
// At most 64 crease axes are kept, which gives up to 128 crease directions.
constexpr std::size_t kMaxCreaseAxes = 64;

// Ties go to the earlier axis: x before y, and y before z.
std::int32_t largestComponentAxis(const Vec3& c) {
    const double ax = std::fabs(c.x), ay = std::fabs(c.y), az = std::fabs(c.z);
    if (ax >= ay && ax >= az) {
        return 0;
    }
    return ay >= az ? 1 : 2;
}

double reachComponent(const Vec3& v, std::int32_t axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

std::vector<Vec3> collectCreaseAxes(const FlatIndexedMesh& mesh) {
    const std::size_t faces = mesh.indices.size() / 3;
    std::vector<Vec3> normals(faces);
    for (std::size_t f = 0; f < faces; ++f) {
        const Vec3& a = mesh.vertices[mesh.indices[3 * f]];
        const Vec3& b = mesh.vertices[mesh.indices[3 * f + 1]];
        const Vec3& c = mesh.vertices[mesh.indices[3 * f + 2]];
        const Vec3 n = fmaCross(vecSub(b, a), vecSub(c, a));
        const double length = std::sqrt(fmaSq(n));
        // A zero-area face keeps a zero normal, so every cross product with it has zero sine and
        // fails the angle test.
        if (length > 0.0) {
            normals[f] = {n.x / length, n.y / length, n.z / length};
        }
    }

    // Every later use of an edge meets the edge's first face, in face and
    // corner order.
    const EdgeUseIndex edges(std::span<const std::uint64_t>(mesh.indices.data(), 3 * faces));
    std::unordered_map<std::uint32_t, CreaseCandidate> candidates;
    for (std::size_t f = 0; f < faces; ++f) {
        for (std::size_t corner = 0; corner < 3; ++corner) {
            const std::uint64_t va = mesh.indices[3 * f + corner];
            const std::uint64_t vb = mesh.indices[3 * f + (corner + 1) % 3];
            // This is the first corner that used this edge; when it is this very corner there is
            // no earlier face to pair with, so an edge shared by three faces votes twice.
            const std::uint32_t first = edges.corners(edges.edgeOfCorner(3 * f + corner))[0];
            if (first == 3 * f + corner) {
                continue;
            }
            // For two faces meeting along an edge, the cross of their unit normals points along
            // the shared crease, and its length is the sine of the angle between the normals.
            Vec3 c = fmaCross(normals[first / 3], normals[f]);
            const double sine = std::sqrt(fmaSq(c));
            // Only sines from sin 1° to sin 45° pass; the negated form also rejects NaN.
            if (!(sine >= kSin1Deg && sine <= kSin45Deg)) {
                continue;
            }
            c = {c.x / sine, c.y / sine, c.z / sine};
            // Flipping so that the largest component is positive makes an axis and its reverse
            // vote into the same bin.
            if (reachComponent(c, largestComponentAxis(c)) < 0.0) {
                c = {-c.x, -c.y, -c.z};
            }
            // Each unit component maps to round(60x) + 64, a value from 4 to 124 that fits in 8
            // bits; for example, 0.5 maps to 94.
            const auto bin = [](double x) {
                return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::round(60.0 * x)) +
                                                  64);
            };
            const std::uint32_t binKey = (bin(c.x) << 16) | (bin(c.y) << 8) | bin(c.z);
            const double length = std::sqrt(fmaSq(vecSub(mesh.vertices[vb], mesh.vertices[va])));
            CreaseCandidate& candidate = candidates[binKey];
            candidate.edgeLength += length;
            // The sum is weighted by length, so longer edges steer the bin's final axis more.
            candidate.sum = vecAdd(candidate.sum, vecScale(c, length));
        }
    }

    std::vector<std::pair<std::uint32_t, CreaseCandidate>> ordered(candidates.begin(),
                                                                   candidates.end());
    // Equal lengths in key order, so the walk does not depend on the hash map.
    std::sort(ordered.begin(), ordered.end(), [](const auto& x, const auto& y) {
        if (x.second.edgeLength != y.second.edgeLength) {
            return x.second.edgeLength > y.second.edgeLength;
        }
        return x.first < y.first;
    });
    std::vector<Vec3> axes;
    for (const auto& [key, candidate] : ordered) {
        // Candidates are sorted by descending length, so the first one under 2 mm ends the walk.
        if (candidate.edgeLength < kMinCreaseLength || axes.size() >= kMaxCreaseAxes) {
            break;
        }
        const double length = std::sqrt(fmaSq(candidate.sum));
        if (!(length > 0.0)) {
            continue;
        }
        const Vec3 a{candidate.sum.x / length, candidate.sum.y / length, candidate.sum.z / length};
        // Axes within 1° of a coordinate axis are dropped, because the six axis directions already
        // cover them.
        if (std::fabs(a.x) >= kCos1Deg || std::fabs(a.y) >= kCos1Deg ||
            std::fabs(a.z) >= kCos1Deg) {
            continue;
        }
        // A new axis within 1° of an accepted one, in either sign, is a repeat.
        const bool repeated = std::any_of(axes.begin(), axes.end(), [&](const Vec3& b) {
            return std::fabs(fmaDot(a, b)) >= kCos1Deg;
        });
        if (!repeated) {
            axes.push_back(a);
        }
    }
    return axes;
}

}  // namespace

void appendFibonacciDirections(std::vector<ReachDirection>& list, std::uint32_t n, double phase) {
    for (std::uint32_t i = 0; i < n; ++i) {
        // z takes the centres of n equal bands from 1 to -1; for example, n = 4 gives 0.75, 0.25,
        // -0.25 and -0.75.
        const double z = 1.0 - (static_cast<double>(i) + 0.5) * 2.0 / static_cast<double>(n);
        // rho is sqrt(1 - z^2), clamped at zero against rounding.
        const double rho = std::sqrt(std::max(std::fma(-z, z, 1.0), 0.0));
        // Longitude advances by the golden-angle constant per point; a nonzero phase rotates the
        // whole set so that a second set does not overlay the first.
        const double theta = std::fma(static_cast<double>(i), kGoldenAngle, phase);
        list.push_back({{std::cos(theta) * rho, std::sin(theta) * rho, z}, 0});
    }
}

std::vector<ReachDirection> collectReachDirections(const FlatIndexedMesh& mesh,
                                                   const VolumeGridOptions& options) {
    std::vector<ReachDirection> list{
        {{-1.0, 0.0, 0.0}, 0}, {{1.0, 0.0, 0.0}, 0},  {{0.0, -1.0, 0.0}, 0},
        {{0.0, 1.0, 0.0}, 0},  {{0.0, 0.0, -1.0}, 0}, {{0.0, 0.0, 1.0}, 0},
    };
    // Crease axes are added in both signs and flagged thinProbe 1, after the six axis directions.
    if (options.snapHeightMapToGrid != 0) {
        for (const Vec3& a : collectCreaseAxes(mesh)) {
            list.push_back({a, 1});
            list.push_back({{-a.x, -a.y, -a.z}, 1});
        }
    }
    appendFibonacciDirections(list, options.fibonacciDirections, 0.0);
    if (options.extraFibonacciDirections >= 1) {
        appendFibonacciDirections(list, options.extraFibonacciDirections, kExtraPhase);
    }
    return list;
}

}  // namespace vantrel
