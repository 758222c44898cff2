// Checks every definite answer of the triangle-pair classification against
// exact predicates, over random and deliberately near-degenerate pairs.
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/intersections.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "meshcore/geometry/triangle_pair.h"

namespace vantrel {
namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;

// The exact-predicates kernel keeps these doubles as they are, so every orientation and
// intersection test made on the resulting points is exact for the given coordinates.
K::Point_3 toPoint(const Vec3& v) {
    return {v.x, v.y, v.z};
}

// Faces index into the shared vertex pool; family records which branch of PairGenerator::next
// built the case, for the per-family tallies and the failure message.
struct PairCase {
    std::vector<Vec3> vertices;
    Face a{};
    Face b{};
    int family = 0;
};

// Whether the closed triangles meet anywhere outside the hull of the vertex
// indices they share (nowhere shared when sharing is not considered).
bool exactlyMeetBeyondShared(const PairCase& c, bool considerShared) {
    const auto pt = [&c](std::uint64_t i) { return toPoint(c.vertices[i]); };
    const K::Triangle_3 ta(pt(c.a[0]), pt(c.a[1]), pt(c.a[2]));
    const K::Triangle_3 tb(pt(c.b[0]), pt(c.b[1]), pt(c.b[2]));
    // With sharing ignored the list stays empty, so the closed triangles are tested whole below.
    const std::vector<std::uint32_t> shared =
        considerShared ? sharedVertexIndices(c.a, c.b) : std::vector<std::uint32_t>{};
    // Returns the corners of f whose index is not shared, in face order, dropping the first skip
    // of them; for example f = {4, 7, 9} with shared = {7} and skip 0 gives {4, 9}.
    const auto other = [&shared](const Face& f, int skip) {
        std::vector<std::uint64_t> out;
        for (std::uint64_t v : f) {
            bool isShared = false;
            for (std::uint32_t s : shared) {
                isShared = isShared || s == v;
            }
            // The post-decrement lets skip count down only on unshared corners, so skip 1 drops
            // the first unshared corner and keeps the rest.
            if (!isShared && skip-- <= 0) {
                out.push_back(v);
            }
        }
        return out;
    };
    if (shared.empty()) {
        return CGAL::do_intersect(ta, tb);
    }
    // With one shared index each face keeps exactly two other corners, which form the edge
    // opposite the shared corner.
    if (shared.size() == 1) {
        // Beyond a shared corner the two faces can only meet through an
        // edge opposite that corner.
        const std::vector<std::uint64_t> oa = other(c.a, 0);
        const std::vector<std::uint64_t> ob = other(c.b, 0);
        // Both directions are needed: A's far edge may pass through B while B's far edge misses A,
        // or the other way round.
        return CGAL::do_intersect(K::Segment_3(pt(oa[0]), pt(oa[1])), tb) ||
               CGAL::do_intersect(K::Segment_3(pt(ob[0]), pt(ob[1])), ta);
    }
    // A common edge: only coplanar faces folded onto one side overlap.
    const K::Point_3 thirdA = pt(other(c.a, 0)[0]);
    const K::Point_3 thirdB = pt(other(c.b, 0)[0]);
    // If B's third corner is off A's plane, the faces can only meet along the common edge, which
    // is excluded.
    if (CGAL::orientation(ta[0], ta[1], ta[2], thirdB) != CGAL::COPLANAR) {
        return false;
    }
    // coplanar_orientation is POSITIVE when thirdA and thirdB lie on the same side of the shared
    // edge's line, i.e. the faces fold onto each other and overlap; opposite sides or a corner on
    // the line give false.
    return CGAL::coplanar_orientation(pt(shared[0]), pt(shared[1]), thirdA, thirdB) ==
           CGAL::POSITIVE;
}

// Coordinates are printed as hexadecimal floats (%a) so a failing case can be rebuilt bit for bit.
std::string describe(const PairCase& c) {
    std::ostringstream out;
    out << "family " << c.family << " vertices:";
    for (const Vec3& v : c.vertices) {
        char buf[160];
        std::snprintf(buf, sizeof buf, " (%a, %a, %a)", v.x, v.y, v.z);
        out << buf;
    }
    out << " a: " << c.a[0] << ' ' << c.a[1] << ' ' << c.a[2];
    out << " b: " << c.b[0] << ' ' << c.b[1] << ' ' << c.b[2];
    return out.str();
}

// Every draw comes from rng_ in a fixed order inside next, so a seed fixes the whole sequence of
// cases for a given standard library.
class PairGenerator {
public:
    explicit PairGenerator(std::uint64_t seed) : rng_(seed) {}

    double uniform(double lo, double hi) { return std::uniform_real_distribution<>(lo, hi)(rng_); }
    int integer(int lo, int hi) { return std::uniform_int_distribution<>(lo, hi)(rng_); }
    bool coin() { return integer(0, 1) == 1; }

    Vec3 randomPoint() { return {uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)}; }
    // Integer coordinates in [-r, r]; r = 2 gives 125 possible points, so exact coincidences,
    // touchings and coplanar sets are common.
    Vec3 gridPoint(int r) {
        return {double(integer(-r, r)), double(integer(-r, r)), double(integer(-r, r))};
    }

    // A tiny relative offset drawn around the tolerances: several binades on
    // either side of 1e-14 and 1e-12.
    double tinyOffset() {
        static constexpr double kScales[] = {1e-17, 1e-16, 5e-15, 1e-14, 2e-14, 5e-14,
                                             5e-13, 1e-12, 2e-12, 1e-10, 1e-7};
        // The result has the chosen scale's order with a random sign: s = 1e-14 gives a value
        // whose magnitude lies in [5e-15, 2e-14).
        const double s = kScales[integer(0, static_cast<int>(std::size(kScales)) - 1)];
        return (coin() ? s : -s) * uniform(0.5, 2.0);
    }

    // Points exactly on a plane spanned by small integer vectors.
    std::vector<Vec3> coplanarGrid(int count) {
        // All of o, u, v and the multipliers are small integers, so each sum is exact and every
        // point lies exactly on the plane through o.
        const Vec3 o = gridPoint(3);
        Vec3 u = gridPoint(2);
        Vec3 v = gridPoint(2);
        // The fallback axes are independent, so the points again span a plane; points may still
        // coincide or line up, which usable filters later.
        if (fmaSq(fmaCross(u, v)) == 0.0) {
            u = {1, 0, 0};
            v = {0, 1, 0};
        }
        std::vector<Vec3> out;
        for (int i = 0; i < count; ++i) {
            const double s = integer(-3, 3);
            const double t = integer(-3, 3);
            out.push_back(
                {o.x + s * u.x + t * v.x, o.y + s * u.y + t * v.y, o.z + s * u.z + t * v.z});
        }
        return out;
    }

    // One uniform scale in [1e-3, 1e3) and a per-axis shift of up to about 1e4 are applied to all
    // points; rounding in this map can leave exactly coplanar or touching points slightly off.
    void scaleAndShift(std::vector<Vec3>& pts) {
        const double s = std::pow(10.0, uniform(-3, 3));
        const Vec3 o{randomPoint().x * std::pow(10.0, uniform(-2, 4)),
                     randomPoint().y * std::pow(10.0, uniform(-2, 4)),
                     randomPoint().z * std::pow(10.0, uniform(-2, 4))};
        for (Vec3& p : pts) {
            p = {p.x * s + o.x, p.y * s + o.y, p.z * s + o.z};
        }
    }

    // Each coordinate moves by d times magnitude times a fresh tinyOffset, with d in [-1, 1); the
    // move is absolute, not relative to the points' scale.
    void perturb(Vec3& p, double magnitude) {
        const Vec3 d = randomPoint();
        p = {p.x + d.x * magnitude * tinyOffset(), p.y + d.y * magnitude * tinyOffset(),
             p.z + d.z * magnitude * tinyOffset()};
    }

    // A is faces 0-2 and B faces 3-5 unless families 6 and 7 rewrite B; family is drawn uniformly
    // from 0 to 7.
    PairCase next() {
        PairCase c;
        c.a = {0, 1, 2};
        c.b = {3, 4, 5};
        c.family = integer(0, 7);
        switch (c.family) {
            case 0:  // general position
                for (int i = 0; i < 6; ++i) {
                    c.vertices.push_back(randomPoint());
                }
                scaleAndShift(c.vertices);
                break;
            case 1:  // integer grid: exact touching and coplanar configurations
                for (int i = 0; i < 6; ++i) {
                    c.vertices.push_back(gridPoint(2));
                }
                break;
            case 2:  // exactly coplanar in a tilted plane
                c.vertices = coplanarGrid(6);
                break;
            case 3: {  // coplanar, then nudged around the tolerances
                c.vertices = coplanarGrid(6);
                if (coin()) {
                    scaleAndShift(c.vertices);
                }
                // Only B's corners (indices 3 to 5) move, one to three times, possibly the same
                // corner twice.
                const int moved = integer(1, 3);
                for (int i = 0; i < moved; ++i) {
                    perturb(c.vertices[static_cast<std::size_t>(integer(3, 5))], 4.0);
                }
                break;
            }
            case 4: {  // a vertex of B at a point of A, nudged
                for (int i = 0; i < 6; ++i) {
                    c.vertices.push_back(coin() ? gridPoint(2) : randomPoint());
                }
                static constexpr double kBary[] = {0.0, 0.25, 0.5, 1.0, 1.0 / 3.0};
                const double s = kBary[integer(0, 4)];
                // Since t is at most 1 - s, p lies in closed A: s = 0.5 with t = 0.125 is
                // interior, t = 0 puts p on edge 0-1, and s = 1 forces t = 0 and lands on corner
                // 1.
                const double t = coin() ? 0.0 : kBary[integer(0, 4)] * (1.0 - s);
                const Vec3 e1 = vecSub(c.vertices[1], c.vertices[0]);
                const Vec3 e2 = vecSub(c.vertices[2], c.vertices[0]);
                Vec3& p = c.vertices[3];
                p = {c.vertices[0].x + s * e1.x + t * e2.x, c.vertices[0].y + s * e1.y + t * e2.y,
                     c.vertices[0].z + s * e1.z + t * e2.z};
                if (coin()) {
                    perturb(p, 2.0);
                }
                if (coin()) {
                    scaleAndShift(c.vertices);
                }
                break;
            }
            case 5: {  // B nearly parallel to A and close to it
                for (int i = 0; i < 3; ++i) {
                    c.vertices.push_back(randomPoint());
                }
                const Vec3 n = fmaCross(vecSub(c.vertices[1], c.vertices[0]),
                                        vecSub(c.vertices[2], c.vertices[0]));
                // The normal is not unit length, so the height h times n scales with A's area; the
                // per-corner factor makes B slightly tilted instead of exactly parallel.
                const double lift = tinyOffset();
                for (int i = 0; i < 3; ++i) {
                    // Multipliers in [-0.5, 1) let B's corners fall outside A in projection as
                    // well as inside.
                    const double s = uniform(-0.5, 1.0);
                    const double t = uniform(-0.5, 1.0);
                    const Vec3 e1 = vecSub(c.vertices[1], c.vertices[0]);
                    const Vec3 e2 = vecSub(c.vertices[2], c.vertices[0]);
                    const double h = lift * (1.0 + (coin() ? tinyOffset() : 0.0));
                    c.vertices.push_back({c.vertices[0].x + s * e1.x + t * e2.x + h * n.x,
                                          c.vertices[0].y + s * e1.y + t * e2.y + h * n.y,
                                          c.vertices[0].z + s * e1.z + t * e2.z + h * n.z});
                }
                if (coin()) {
                    scaleAndShift(c.vertices);
                }
                break;
            }
            case 6: {  // one shared vertex index
                const bool grid = coin();
                std::vector<Vec3> pts = grid ? coplanarGrid(5) : std::vector<Vec3>{};
                if (!grid) {
                    for (int i = 0; i < 5; ++i) {
                        pts.push_back(randomPoint());
                    }
                }
                if (coin()) {
                    perturb(pts[static_cast<std::size_t>(integer(3, 4))], 2.0);
                }
                c.vertices = pts;
                // B takes one of A's corners as its first index, so the faces share exactly one
                // index.
                c.b = {static_cast<std::uint64_t>(integer(0, 2)), 3, 4};
                break;
            }
            default: {  // a shared edge
                const bool grid = coin();
                std::vector<Vec3> pts = grid ? coplanarGrid(4) : std::vector<Vec3>{};
                if (!grid) {
                    for (int i = 0; i < 4; ++i) {
                        pts.push_back(randomPoint());
                    }
                }
                if (coin()) {
                    perturb(pts[3], 2.0);
                }
                c.vertices = pts;
                const int skip = integer(0, 2);
                // B takes A's edge opposite corner skip plus vertex 3; skip 0 gives {1, 2, 3}.
                c.b = {static_cast<std::uint64_t>((skip + 1) % 3),
                       static_cast<std::uint64_t>((skip + 2) % 3), 3};
                if (coin()) {
                    // Swapping reverses which way B runs along the shared edge.
                    std::swap(c.b[0], c.b[1]);
                }
                break;
            }
        }
        // Random corner rotation of B and order of the pair.
        const int rot = integer(0, 2);
        c.b = {c.b[static_cast<std::size_t>(rot)], c.b[static_cast<std::size_t>((rot + 1) % 3)],
               c.b[static_cast<std::size_t>((rot + 2) % 3)]};
        if (coin()) {
            std::swap(c.a, c.b);
        }
        return c;
    }

private:
    std::mt19937_64 rng_;
};

// A case is kept only if neither face is degenerate by isDegenerateTriangle nor exactly collinear
// by CGAL, since the exact triangle tests expect proper triangles; repeated indices in a face fail
// both.
bool usable(const PairCase& c) {
    for (const Face& f : {c.a, c.b}) {
        const Vec3& p = c.vertices[f[0]];
        const Vec3& q = c.vertices[f[1]];
        const Vec3& r = c.vertices[f[2]];
        if (isDegenerateTriangle(p, q, r) || CGAL::collinear(toPoint(p), toPoint(q), toPoint(r))) {
            return false;
        }
    }
    return true;
}

// Matches the range of family drawn in next, and sizes the per-family counts.
constexpr int kFamilies = 8;

TEST(TrianglePairExact, DefiniteAnswersAgreeWithExactPredicates) {
    PairGenerator gen(0x5eed1234abcdull);
    int failures = 0;
    // Per family: classifications, definite answers, wrong answers.
    std::array<std::array<int, 3>, kFamilies> counts{};
    for (int i = 0; i < 80000; ++i) {
        const PairCase c = gen.next();
        if (!usable(c)) {
            continue;
        }
        // No bounding boxes are passed; the pair is classified from its vertices alone.
        const std::vector<TriangleBox> boxes;
        const std::vector<Face> faces = {c.a, c.b};
        const TrianglePairContext ctx{c.vertices, faces, boxes};
        // Each case is judged twice, and the exact reference switches its handling of shared
        // indices the same way.
        for (bool considerShared : {true, false}) {
            // A fresh counter per call keeps the inspection budget out of reach, so an empty
            // result here is a test failure.
            std::uint32_t inspections = 0;
            bool exceeded = false;
            const auto cls = classifyTrianglePair(ctx, 0, 1, considerShared, inspections, exceeded);
            ASSERT_TRUE(cls.has_value());
            auto& count = counts[static_cast<std::size_t>(c.family)];
            ++count[0];
            // Ambiguous answers are allowed; only definite ones are checked against the exact
            // result.
            if (*cls == TrianglePairClass::ambiguous) {
                continue;
            }
            ++count[1];
            const bool meet = exactlyMeetBeyondShared(c, considerShared);
            const bool said = *cls == TrianglePairClass::intersecting;
            if (meet != said) {
                ++count[2];
                // Only the first ten mismatches are described, but count[2] records all of them.
                if (++failures <= 10) {
                    ADD_FAILURE() << "classified " << (said ? "intersecting" : "disjoint")
                                  << " with shared handling " << considerShared
                                  << ", exact says the faces " << (meet ? "meet" : "do not meet")
                                  << "; " << describe(c);
                }
            }
        }
    }
    // For example, a family classified 20000 times needs more than 10000 definite answers and no
    // wrong one.
    for (int f = 0; f < kFamilies; ++f) {
        const auto& count = counts[static_cast<std::size_t>(f)];
        EXPECT_EQ(count[2], 0) << "family " << f;
        // Every family must still be mostly decided, or the test proves little.
        EXPECT_GT(count[1], count[0] / 2) << "family " << f;
    }
    // Pairs in general position are never too close to call.
    EXPECT_GT(counts[0][1], counts[0][0] * 99 / 100);
}

}  // namespace
}  // namespace vantrel
