/*
 * Checks that countSharpPairsAroundEdge, which counts face-normal pairs at least 45 degrees apart
 * around one edge, gives the same pair count and per-normal marks as a plain every-pair loop.
 * fanAround builds real triangle fans about an edge through buildFaceRecords, so the normals carry
 * the same rounding the evidence sees. anglesFor picks the apex angles for each table row, and the
 * parameterised test then mixes in zero and off-circle normals at random positions. A zero-length
 * edge must still match the every-pair count. The last test runs buildScalarQualityEvidence on
 * random faces and rebuilds its components, numbering and sharp-adjacency sums with a union-find
 * reference.
 */
#include "analysis/stages/edge_fan_sharp_pairs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "analysis/stages/scalar_quality_evidence.h"
#include "common/union_find.h"
#include "meshcore/geometry/face_records.h"
#include "meshcore/vec3_math.h"

namespace vantrel {
namespace {

// The pair-by-pair count the sorted count replaces, kept as the reference.
EdgeFanSharpPairs everyPairReference(const std::vector<Vec3>& normals) {
    EdgeFanSharpPairs out;
    // One flag per normal, set once the normal is in any sharp pair.
    out.marked.assign(normals.size(), 0);
    for (std::size_t k = 0; k < normals.size(); ++k) {
        for (std::size_t l = k + 1; l < normals.size(); ++l) {
            // The clamp keeps a rounded dot just past ±1 from turning acos into NaN. A zero normal
            // gives dot 0, which is 90 degrees, so it pairs sharply with every other normal.
            const double dot = std::clamp(fmaDot(normals[k], normals[l]), -1.0, 1.0);
            // The factor is degrees per radian, and the comparison is inclusive, so a pair exactly
            // 45 degrees apart counts.
            if (std::acos(dot) * 57.29577951308232 >= 45.0) {
                ++out.pairCount;
                out.marked[k] = 1;
                out.marked[l] = 1;
            }
        }
    }
    return out;
}

Vec3 fanUnit(Vec3 v) {
    // Divides by the length taken from fmaSq, the squared length.
    return vecScale(v, 1.0 / std::sqrt(fmaSq(v)));
}

// A fan of triangles (a, b, apex) around the edge a-b, the apexes at the given
// angles about the edge; their normals come from the face records as the
// evidence reads them.
struct Fan {
    Vec3 a;
    Vec3 b;
    std::vector<Vec3> normals;
};

Fan fanAround(Vec3 a, Vec3 b, const std::vector<double>& angles, std::mt19937_64* jitter) {
    // e, u and v form a frame: e along the edge, and u and v spanning the plane the apexes turn
    // in.
    const Vec3 e = fanUnit(vecSub(b, a));
    // The helper axis must not lie near e, or the cross product would nearly vanish: x is used
    // unless |e.x| is 0.9 or more, then y.
    const Vec3 other = std::fabs(e.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    const Vec3 u = fanUnit(fmaCross(e, other));
    // e and u are unit and orthogonal, so v is unit without normalising.
    const Vec3 v = fmaCross(e, u);
    std::vector<Vec3> vertices = {a, b};
    std::vector<Face> faces;
    std::uniform_real_distribution<double> spread(0.5, 2.0);
    for (const double angle : angles) {
        // With jitter the radius lies in [5, 20) and the offset along the edge in [1.5, 6). The
        // ideal normal depends only on the angle, so only the rounding changes.
        const double radius = jitter != nullptr ? 10.0 * spread(*jitter) : 10.0;
        const double along = jitter != nullptr ? 3.0 * spread(*jitter) : 3.0;
        const Vec3 apex = vecAdd(
            vecAdd(a, vecScale(e, along)),
            vecAdd(vecScale(u, radius * std::cos(angle)), vecScale(v, radius * std::sin(angle))));
        vertices.push_back(apex);
        // Every face shares vertices 0 and 1 with the same winding, so each normal turns about the
        // edge with its apex angle.
        faces.push_back({0, 1, vertices.size() - 1});
    }
    std::vector<FaceRecord> records;
    // EXPECT rather than ASSERT, since this helper returns a value.
    EXPECT_TRUE(buildFaceRecords(vertices, faces, records).ok);
    Fan fan{a, b, {}};
    // Records come in face order, so normals[i] belongs to angles[i].
    for (const FaceRecord& r : records) {
        fan.normals.push_back(r.normal);
    }
    return fan;
}

enum class Angles { random, eighths, fewRandom, besideThreshold, halves };

struct FanCase {
    const char* name;
    std::size_t size;
    Angles angles;
    bool skewEdge;          // an edge off the axes, else along z
    bool jitterApex;        // apexes at varying radius and height: same angle, other rounding
    std::size_t zero;       // degenerate faces' zero normals mixed in
    std::size_t offCircle;  // normals that do not lie around the edge
};

std::vector<double> anglesFor(const FanCase& c, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> turn(-std::numbers::pi, std::numbers::pi);
    const double q = std::numbers::pi / 4.0;
    std::vector<double> few;
    // The five shared angles are drawn on every call, so the rng advances the same way whatever
    // the row.
    for (int k = 0; k < 5; ++k) {
        few.push_back(turn(rng));
    }
    std::vector<double> angles;
    for (std::size_t i = 0; i < c.size; ++i) {
        switch (c.angles) {
            case Angles::random:
                angles.push_back(turn(rng));
                break;
            case Angles::eighths:
                // Multiples of 45 degrees: neighbouring angles sit exactly on the threshold in
                // theory, and rounding decides each pair.
                angles.push_back(q * static_cast<double>(i % 8));
                break;
            case Angles::fewRandom:
                angles.push_back(few[i % few.size()]);
                break;
            case Angles::besideThreshold: {
                // Pairs 45 degrees apart give or take up to 1e-6 radians, down to nothing.
                const double step = std::pow(10.0, -6.0 - static_cast<double>(i % 12));
                const double sign = (i / 12) % 2 == 0 ? 1.0 : -1.0;
                // Even i sit at 0.3; odd i sit at 0.3 + q ± step·m, with m = (i/24) % 3. For
                // example, i = 25 gives step 1e-7, sign + (25/12 = 2) and m = 1, so 0.3 + q +
                // 1e-7. m = 0 lands exactly on q.
                angles.push_back(i % 2 == 0 ? 0.3 : 0.3 + q + sign * step * ((i / 24) % 3));
                break;
            }
            case Angles::halves:
                // Only two directions: identical pairs (0 degrees) and opposite pairs (180
                // degrees).
                angles.push_back(i % 2 == 0 ? 0.0 : std::numbers::pi);
                break;
        }
    }
    return angles;
}

class EdgeFanSharpPairsTable : public ::testing::TestWithParam<FanCase> {};

TEST_P(EdgeFanSharpPairsTable, CountsAndMarksAsEveryPairDoes) {
    const FanCase& c = GetParam();
    // The seed depends only on size, so rows of equal size draw the same numbers.
    std::mt19937_64 rng(0x5eed0000 + c.size);
    const Vec3 a = c.skewEdge ? Vec3{1.25, -3.5, 7.0} : Vec3{0, 0, 0};
    const Vec3 b = c.skewEdge ? Vec3{2.5, 1.0, 4.75} : Vec3{0, 0, 10};
    Fan fan = fanAround(a, b, anglesFor(c, rng), c.jitterApex ? &rng : nullptr);
    // The bound is fixed at the starting size. The vector only grows, so every drawn position
    // stays a valid insert point.
    std::uniform_int_distribution<std::size_t> at(0, fan.normals.size());
    std::normal_distribution<double> gauss;
    for (std::size_t i = 0; i < c.zero; ++i) {
        fan.normals.insert(fan.normals.begin() + at(rng), Vec3{});
    }
    for (std::size_t i = 0; i < c.offCircle; ++i) {
        fan.normals.insert(fan.normals.begin() + at(rng),
                           fanUnit(Vec3{gauss(rng), gauss(rng), gauss(rng)}));
    }
    const EdgeFanSharpPairs expected = everyPairReference(fan.normals);
    const EdgeFanSharpPairs got = countSharpPairsAroundEdge(fan.normals, vecSub(fan.b, fan.a));
    EXPECT_EQ(got.pairCount, expected.pairCount);
    EXPECT_EQ(got.marked, expected.marked);
    // The direction's sense and length do not matter.
    const EdgeFanSharpPairs reversed =
        countSharpPairsAroundEdge(fan.normals, vecScale(vecSub(fan.a, fan.b), 1e-3));
    EXPECT_EQ(reversed.pairCount, expected.pairCount);
    EXPECT_EQ(reversed.marked, expected.marked);
}

INSTANTIATE_TEST_SUITE_P(
    Fans, EdgeFanSharpPairsTable,
    ::testing::Values(FanCase{"few_pages", 9, Angles::random, true, true, 0, 0},
                      FanCase{"random", 200, Angles::random, false, true, 0, 0},
                      FanCase{"random_skew", 2000, Angles::random, true, true, 0, 0},
                      FanCase{"eighths_ties", 320, Angles::eighths, false, false, 0, 0},
                      FanCase{"eighths_ties_skew", 320, Angles::eighths, true, false, 0, 0},
                      FanCase{"eighths_rounding", 400, Angles::eighths, true, true, 0, 0},
                      FanCase{"few_angles", 500, Angles::fewRandom, true, false, 0, 0},
                      FanCase{"beside_threshold", 288, Angles::besideThreshold, false, true, 0, 0},
                      FanCase{"beside_threshold_skew", 288, Angles::besideThreshold, true, false, 0,
                              0},
                      FanCase{"opposite_halves", 60, Angles::halves, true, false, 0, 0},
                      FanCase{"degenerate_faces", 150, Angles::random, true, true, 7, 0},
                      FanCase{"off_circle", 150, Angles::eighths, false, false, 3, 9},
                      FanCase{"only_off_circle", 0, Angles::random, false, false, 4, 40}),
    [](const ::testing::TestParamInfo<FanCase>& info) { return std::string(info.param.name); });

// An edge of zero length cannot place the normals on a circle; every pair is tested.
TEST(EdgeFanSharpPairs, ZeroEdgeTestsEveryPair) {
    std::mt19937_64 rng(7);
    std::vector<double> angles(100);
    std::uniform_real_distribution<double> turn(-std::numbers::pi, std::numbers::pi);
    for (double& angle : angles) {
        angle = turn(rng);
    }
    const Fan fan = fanAround({0, 0, 0}, {0, 0, 1}, angles, nullptr);
    const EdgeFanSharpPairs expected = everyPairReference(fan.normals);
    // A zero edge direction.
    const EdgeFanSharpPairs got = countSharpPairsAroundEdge(fan.normals, Vec3{});
    EXPECT_EQ(got.pairCount, expected.pairCount);
    EXPECT_EQ(got.marked, expected.marked);
}

// The evidence over random faces on a few vertices (edges carrying many
// candidates, repeated faces, candidates in random order): components and
// their numbering as the join of every candidate with every earlier one on
// its edges gives them, and the sharp-adjacency sums of the pairs on each edge.
TEST(EdgeFanSharpPairs, EvidenceKeepsComponentsAndSharpSums) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> coordinate(-20.0, 20.0);
    // Only 14 vertices, so edges repeat often and faces may repeat.
    std::vector<Vec3> vertices(14);
    for (Vec3& v : vertices) {
        v = {coordinate(rng), coordinate(rng), coordinate(rng)};
    }
    // A spine every face of the first block shares, so that one edge carries a large fan.
    std::vector<Face> faces;
    // Corners 2 to 13, never 0 or 1, so each of the first 120 faces is a true triangle on the edge
    // 0-1.
    std::uniform_int_distribution<std::uint64_t> corner(2, vertices.size() - 1);
    for (int i = 0; i < 120; ++i) {
        faces.push_back({0, 1, corner(rng)});
    }
    std::uniform_int_distribution<std::uint64_t> any(0, vertices.size() - 1);
    while (faces.size() < 400) {
        const Face f{any(rng), any(rng), any(rng)};
        // Faces with a repeated vertex are redrawn until 400 faces exist.
        if (f[0] != f[1] && f[1] != f[2] && f[0] != f[2]) {
            faces.push_back(f);
        }
    }
    std::vector<FaceRecord> records;
    ASSERT_TRUE(buildFaceRecords(vertices, faces, records).ok);

    std::vector<std::uint64_t> order(faces.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::shuffle(order.begin(), order.end(), rng);
    // 300 of the 400 faces become candidates, in shuffled order, so candidate index and face index
    // differ.
    order.resize(300);
    std::vector<RayHitCandidate> candidates;
    for (std::size_t i = 0; i < order.size(); ++i) {
        // sourceFace is the shuffled face; the second field is the candidate's own index.
        candidates.push_back({order[i], i, 0.3, 0, -1.0, 0});
    }

    // Reference: every candidate joined with every earlier one on its edges.
    const auto key = [](std::uint64_t p, std::uint64_t q) {
        // Packs the unordered vertex pair into one key, smaller index in the high 32 bits; the
        // indices here are below 14.
        return (std::min(p, q) << 32) | std::max(p, q);
    };
    UnionFind sets(candidates.size());
    std::map<std::uint64_t, std::vector<std::size_t>> onEdge;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const Face& f = faces[candidates[i].sourceFace];
        for (int k = 0; k < 3; ++k) {
            // Each candidate is listed on its three edges, and joined to every earlier candidate
            // on each of them.
            std::vector<std::size_t>& list = onEdge[key(f[k], f[(k + 1) % 3])];
            for (const std::size_t o : list) {
                sets.attach(o, i);
            }
            list.push_back(i);
        }
    }
    std::map<std::size_t, std::uint32_t> idOfRoot;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        if (sets.find(c) == c) {
            // Roots are visited in ascending index, so ids run 1, 2, … in root order.
            idOfRoot.emplace(c, static_cast<std::uint32_t>(idOfRoot.size() + 1));
        }
    }
    std::vector<std::uint32_t> expectedIds(candidates.size());
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        expectedIds[c] = idOfRoot.at(sets.find(c));
    }
    std::uint64_t expectedEdges = 0;
    std::vector<std::uint8_t> marked(candidates.size(), 0);
    // Per edge, normals in candidate order, so pairs.marked[k] belongs to list[k].
    for (const auto& [edge, list] : onEdge) {
        std::vector<Vec3> normals;
        for (const std::size_t m : list) {
            normals.push_back(records[candidates[m].sourceFace].normal);
        }
        const EdgeFanSharpPairs pairs = everyPairReference(normals);
        expectedEdges += pairs.pairCount;
        for (std::size_t k = 0; k < list.size(); ++k) {
            // OR keeps a candidate sharp-adjacent once even if several of its edges mark it.
            marked[list[k]] |= pairs.marked[k];
        }
    }
    std::uint64_t expectedFaces = 0;
    for (const std::uint8_t m : marked) {
        expectedFaces += m;
    }

    std::vector<double> values(candidates.size(), 0.3);
    std::vector<std::uint32_t> ids(candidates.size(), 0);
    const ScalarQualityEvidence e = buildScalarQualityEvidence(candidates, vertices, faces, records,
                                                               "gap", true, false, values, ids);
    EXPECT_EQ(e.componentCount, idOfRoot.size());
    // Nothing is removed by the area or box filters, so every candidate keeps the id the reference
    // gives it.
    EXPECT_EQ(e.areaRemovedFaceCount + e.obbRemovedFaceCount, 0u);
    EXPECT_EQ(ids, expectedIds);
    EXPECT_EQ(e.sharpAdjacentCandidateEdgeCount, expectedEdges);
    EXPECT_EQ(e.sharpAdjacentCandidateFaceCount, expectedFaces);
}

}  // namespace
}  // namespace vantrel
