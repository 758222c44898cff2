#include "meshcore/geometry/triangle_pair.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {
namespace triangle_pair_test {

using C = TrianglePairClass;

const char* className(C c) {
    switch (c) {
        case C::disjoint:
            return "disjoint";
        case C::intersecting:
            return "intersecting";
        default:
            return "ambiguous";
    }
}

std::optional<C> classify(const std::vector<Vec3>& vertices, const Face& a, const Face& b,
                          bool checkShared, std::uint32_t& inspections, bool& exceeded) {
    const std::vector<Face> faces = {a, b};
    const std::vector<TriangleBox> boxes;
    const TrianglePairContext ctx{vertices, faces, boxes};
    return classifyTrianglePair(ctx, 0, 1, checkShared, inspections, exceeded);
}

C classify(const std::vector<Vec3>& vertices, const Face& a, const Face& b) {
    std::uint32_t inspections = 0;
    bool exceeded = false;
    return *classify(vertices, a, b, true, inspections, exceeded);
}

Face rotated(const Face& f, int r) {
    return {f[r % 3], f[(r + 1) % 3], f[(r + 2) % 3]};
}
Face reversed(const Face& f) {
    return {f[0], f[2], f[1]};
}

// The unit right triangle in z = 0 is face A of most cases: vertices 0, 1, 2.
std::vector<Vec3> withUnitTriangle(std::initializer_list<Vec3> rest) {
    std::vector<Vec3> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    v.insert(v.end(), rest);
    return v;
}

struct PairCase {
    std::string name;
    std::vector<Vec3> vertices;
    Face a;
    Face b;
    C expected;
};

// d is the signed distance across the tolerance boundary in each family:
// twice a tolerance must decide, half of it must not guess.
std::vector<PairCase> pairCases() {
    std::vector<PairCase> cases;
    const Face a{0, 1, 2};
    const Face b{3, 4, 5};
    const auto add = [&](std::string name, std::vector<Vec3> v, C expected, Face fa, Face fb) {
        cases.push_back({std::move(name), std::move(v), fa, fb, expected});
    };

    // Disjoint and crossing in general position.
    add("far_apart", withUnitTriangle({{5, 5, 5}, {6, 5, 5}, {5, 6, 5}}), C::disjoint, a, b);
    add("crossing_interiors", withUnitTriangle({{0.25, 0.25, -1}, {0.25, 0.25, 1}, {2, 2, 0.5}}),
        C::intersecting, a, b);
    add("above_not_touching", withUnitTriangle({{0.2, 0.2, 0.5}, {0.6, 0.2, 0.5}, {0.2, 0.6, 0.8}}),
        C::disjoint, a, b);

    // An edge of B crosses A's plane at (d, 0.3): barycentric margin 1e-12,
    // then the separating-axis margin 1e-14 once outside.
    for (double d : {2e-12, 0.5e-12, -0.5e-14, -2e-14, -0.5e-12}) {
        const C expected = d == 2e-12   ? C::intersecting
                           : d > 0      ? C::ambiguous
                           : d > -1e-14 ? C::ambiguous
                                        : C::disjoint;
        add("pierce_near_edge_" + std::to_string(d),
            withUnitTriangle({{d, 0.3, -1}, {d, 0.3, 1}, {-1, 0.3, 0}}), expected, a, b);
    }
    // A corner of B at height d over A's interior: segment end margin 1e-12
    // below the plane, separating-axis margin 1e-14 above it.
    for (double d : {-2e-12, -0.5e-12, 0.5e-14, 2e-14}) {
        const C expected = d == -2e-12 ? C::intersecting : d == 2e-14 ? C::disjoint : C::ambiguous;
        add("apex_at_height_" + std::to_string(d),
            withUnitTriangle({{0.25, 0.25, d}, {0.2, 0.3, 1}, {0.3, 0.2, 1}}), expected, a, b);
    }
    // B parallel to A at height d, overlapping it in projection: only exactly
    // coplanar faces are known to overlap.
    for (double d : {0.0, 0.5e-14, 2e-14}) {
        const C expected = d == 0.0 ? C::intersecting : d == 2e-14 ? C::disjoint : C::ambiguous;
        add("parallel_offset_" + std::to_string(d),
            withUnitTriangle({{0.1, 0.1, d}, {0.9, 0.05, d}, {0.05, 0.9, d}}), expected, a, b);
    }

    // Coplanar: 2-D margin S * S * 1e-14 with S = 1, then the separating axis.
    for (double d : {2e-14, 0.5e-14, -0.5e-14, -2e-14}) {
        const C expected = d == 2e-14 ? C::intersecting : d == -2e-14 ? C::disjoint : C::ambiguous;
        add("coplanar_corner_near_edge_" + std::to_string(d),
            withUnitTriangle({{0.3, d, 0}, {0.5, -1, 0}, {0.1, -1, 0}}), expected, a, b);
    }
    add("coplanar_contained", withUnitTriangle({{0.2, 0.2, 0}, {0.3, 0.2, 0}, {0.2, 0.3, 0}}),
        C::intersecting, a, b);
    add("coplanar_star", withUnitTriangle({{0.6, 0.6, 0}, {-0.2, 0.4, 0}, {0.4, -0.2, 0}}),
        C::intersecting, a, b);
    add("coplanar_apart", withUnitTriangle({{1, 1, 0}, {2, 1, 0}, {1, 2, 0}}), C::disjoint, a, b);
    add("coplanar_same_corners", withUnitTriangle({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), C::ambiguous,
        a, b);
    add("coplanar_tilted_plane_contained",
        {{0, 0, 0}, {4, 0, 4}, {0, 4, 4}, {1, 1, 2}, {2, 1, 3}, {1, 2, 3}}, C::intersecting, a, b);

    // A common edge 0-1 (shared indices); B's third corner at (0.5, d) at the
    // scale of 1e-3, where the 2-D margin (1e-14 for S = 1) is 1e-11 in d.
    const double s = 1e-3;
    const auto smallA = [&](std::initializer_list<Vec3> rest) {
        std::vector<Vec3> v = {{0, 0, 0}, {s, 0, 0}, {0, s, 0}};
        v.insert(v.end(), rest);
        return v;
    };
    for (double d : {2e-11, 0.5e-11, -0.5e-11, -2e-11}) {
        const C expected = d == 2e-11 ? C::intersecting : d == -2e-11 ? C::disjoint : C::ambiguous;
        add("shared_edge_coplanar_" + std::to_string(d), smallA({{0.5 * s, d, 0}}), expected, a,
            {1, 0, 3});
    }
    add("shared_edge_folded", withUnitTriangle({{0.3, 0.5, 0}}), C::intersecting, a, {1, 0, 3});
    add("shared_edge_opposite", withUnitTriangle({{0.5, -1, 0}}), C::disjoint, a, {1, 0, 3});
    add("shared_edge_bent", withUnitTriangle({{0.3, 0.5, 1}}), C::disjoint, a, {1, 0, 3});
    // Folded but tilted by 1e-15: coplanar within tolerance, not in truth.
    add("shared_edge_folded_tilted", withUnitTriangle({{0.3, 0.5, 1e-15}}), C::ambiguous, a,
        {1, 0, 3});
    add("same_three_vertices", withUnitTriangle({}), C::ambiguous, a, {2, 1, 0});

    // One shared corner (index 0).
    add("shared_vertex_touch_only", withUnitTriangle({{-1, -1, 1}, {-1, 0, 1}}), C::disjoint, a,
        {0, 3, 4});
    add("shared_vertex_pierced", withUnitTriangle({{0.2, 0.2, -1}, {0.2, 0.2, 1}}), C::intersecting,
        a, {0, 3, 4});
    for (double d : {2e-12, 0.5e-12, -0.5e-12, -2e-12}) {
        const C expected = d == 2e-12 ? C::intersecting : d == -2e-12 ? C::disjoint : C::ambiguous;
        add("shared_vertex_pierce_near_edge_" + std::to_string(d),
            withUnitTriangle({{d, 0.3, -1}, {d, 0.3, 1}}), expected, a, {0, 3, 4});
    }
    add("shared_vertex_coplanar_inside", withUnitTriangle({{0.2, 0.1, 0}, {0.1, 0.2, 0}}),
        C::intersecting, a, {0, 3, 4});
    add("shared_vertex_coplanar_crossing", withUnitTriangle({{0.8, 0.8, 0}, {2, -0.5, 0}}),
        C::intersecting, a, {0, 3, 4});
    add("shared_vertex_coplanar_apart", withUnitTriangle({{-1, -0.2, 0}, {-0.2, -1, 0}}),
        C::disjoint, a, {0, 3, 4});
    add("shared_vertex_coplanar_lifted", withUnitTriangle({{0.2, 0.1, 1e-15}, {0.1, 0.2, 0}}),
        C::ambiguous, a, {0, 3, 4});
    return cases;
}

class TrianglePairTable : public ::testing::TestWithParam<PairCase> {};

TEST_P(TrianglePairTable, SameClassUnderSwapRotationAndWinding) {
    const PairCase& c = GetParam();
    for (bool swap : {false, true}) {
        for (int ra = 0; ra < 3; ++ra) {
            for (int rb = 0; rb < 3; ++rb) {
                for (bool flip : {false, true}) {
                    Face fa = rotated(c.a, ra);
                    Face fb = rotated(c.b, rb);
                    if (flip) {
                        fa = reversed(fa);
                        fb = reversed(fb);
                    }
                    if (swap) {
                        std::swap(fa, fb);
                    }
                    const C got = classify(c.vertices, fa, fb);
                    EXPECT_EQ(got, c.expected)
                        << "got " << className(got) << ", want " << className(c.expected)
                        << " (swap " << swap << ", rotations " << ra << ' ' << rb << ", reversed "
                        << flip << ")";
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Branches, TrianglePairTable, ::testing::ValuesIn(pairCases()),
                         [](const ::testing::TestParamInfo<PairCase>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return n + "_" + std::to_string(info.index);
                         });

// Either winding of a coplanar face must count as containing the other.
TEST(TrianglePair, ContainedCoplanarFaceFoundForEveryWinding) {
    const std::vector<Vec3> v = withUnitTriangle({{0.2, 0.2, 0}, {0.3, 0.2, 0}, {0.2, 0.3, 0}});
    for (const Face& a : {Face{0, 1, 2}, Face{0, 2, 1}}) {
        for (const Face& b : {Face{3, 4, 5}, Face{3, 5, 4}}) {
            EXPECT_EQ(classify(v, a, b), C::intersecting);
            EXPECT_EQ(classify(v, b, a), C::intersecting);
        }
    }
    // The same for a segment lying inside the face: B meets A only along
    // its edge 3-4, which lies in A's plane.
    const std::vector<Vec3> w = withUnitTriangle({{0.2, 0.2, 0}, {0.3, 0.2, 0}, {0.25, 0.2, 1}});
    for (const Face& a : {Face{0, 1, 2}, Face{0, 2, 1}}) {
        EXPECT_EQ(classify(w, a, Face{3, 4, 5}), C::intersecting);
    }
}

TEST(TrianglePair, SharedIndicesAreJudgedOnlyWhenAsked) {
    // Bent faces over a common edge touch along that edge.
    const std::vector<Vec3> v = withUnitTriangle({{0.3, 0.5, 1}});
    std::uint32_t inspections = 0;
    bool exceeded = false;
    EXPECT_EQ(classify(v, {0, 1, 2}, {1, 0, 3}, true, inspections, exceeded), C::disjoint);
    EXPECT_EQ(inspections, 0u);
    EXPECT_EQ(classify(v, {0, 1, 2}, {1, 0, 3}, false, inspections, exceeded), C::ambiguous);
    EXPECT_EQ(inspections, 1u);
}

TEST(TrianglePair, GeometryBudget) {
    const std::vector<Vec3> far = withUnitTriangle({{5, 5, 5}, {6, 5, 5}, {5, 6, 5}});
    const std::vector<Vec3> crossing =
        withUnitTriangle({{0.25, 0.25, -1}, {0.25, 0.25, 1}, {2, 2, 0.5}});
    const Face a{0, 1, 2};
    const Face b{3, 4, 5};

    std::uint32_t inspections = 0;
    bool exceeded = false;
    EXPECT_EQ(classify(far, a, b, true, inspections, exceeded), C::disjoint);
    EXPECT_EQ(inspections, 0u);
    EXPECT_EQ(classify(crossing, a, b, true, inspections, exceeded), C::intersecting);
    EXPECT_EQ(inspections, 1u);
    EXPECT_FALSE(exceeded);

    inspections = kGeometryInspectionBudget - 1;
    EXPECT_EQ(classify(crossing, a, b, true, inspections, exceeded), C::intersecting);
    EXPECT_EQ(inspections, kGeometryInspectionBudget);
    EXPECT_FALSE(exceeded);
    EXPECT_FALSE(classify(crossing, a, b, true, inspections, exceeded).has_value());
    EXPECT_TRUE(exceeded);
    EXPECT_EQ(inspections, kGeometryInspectionBudget);

    // Separated pairs and shared-corner pairs are still answered.
    exceeded = false;
    EXPECT_EQ(classify(far, a, b, true, inspections, exceeded), C::disjoint);
    const std::vector<Vec3> pierced = withUnitTriangle({{0.2, 0.2, -1}, {0.2, 0.2, 1}});
    EXPECT_EQ(classify(pierced, a, {0, 3, 4}, true, inspections, exceeded), C::intersecting);
    EXPECT_FALSE(exceeded);
    EXPECT_EQ(inspections, kGeometryInspectionBudget);
}

// Pairs of one family of near-degenerate configurations, from a fixed
// stream: a splitmix64 generator and coordinates that are small multiples of
// powers of two, so that every build and compiler makes the same bits.
struct PairFamily {
    const char* name;
    int kind;          // 0 shared vertex, 1 shared edge, 2 no shared index, 3 fan
    int offPlaneLog2;  // corners leave the common plane by about 2^offPlaneLog2
    int scaleLog2;
    double offset;  // added to every coordinate, in units of the scale
    std::uint64_t digest;
    std::array<int, 3> classCounts;  // disjoint, intersecting, ambiguous
};

class PairStream {
public:
    explicit PairStream(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        state_ += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // A multiple of 1/64 in [-2, 2].
    double coord() { return static_cast<double>(static_cast<int>(next() % 257) - 128) / 64.0; }

private:
    std::uint64_t state_;
};

// Classifies many pairs of the family each way (both face orders, shared
// corners judged and not, and the inspection charge) and folds the answers
// into a digest, counting the classes of the judged answers.
std::uint64_t familyDigest(const PairFamily& family, std::array<int, 3>& counts) {
    PairStream rng(0x5eed0000u + static_cast<std::uint64_t>(family.kind) * 131u +
                   static_cast<std::uint64_t>(family.offPlaneLog2 + 2000) * 7u +
                   static_cast<std::uint64_t>(family.scaleLog2 + 2000));
    const double scale = std::ldexp(1.0, family.scaleLog2);
    const double off = std::ldexp(1.0, family.offPlaneLog2);
    std::uint64_t digest = 1469598103934665603ull;
    const auto fold = [&digest](int value) {
        digest = (digest ^ static_cast<std::uint64_t>(value + 16)) * 1099511628211ull;
    };
    counts = {0, 0, 0};
    for (int n = 0; n < 3000; ++n) {
        // A plane tilted by multiples of 1/8, corners lifted off it by up to
        // `off` (a multiple of it, zero for one corner in three).
        const double tx = static_cast<double>(static_cast<int>(rng.next() % 9) - 4) / 8.0;
        const double ty = static_cast<double>(static_cast<int>(rng.next() % 9) - 4) / 8.0;
        std::vector<Vec3> v;
        const auto point = [&](double x, double y, bool lift) {
            const double dz =
                lift ? off * static_cast<double>(static_cast<int>(rng.next() % 5) - 2) : 0.0;
            const double z = tx * x + ty * y + dz;
            v.push_back({(family.offset + x) * scale, (family.offset + y) * scale,
                         (family.offset + z) * scale});
            return static_cast<std::uint64_t>(v.size() - 1);
        };
        const auto lifted = [&] { return rng.next() % 3 != 0; };
        // Draws in a fixed order (lift, then y, then x), not in the order a compiler
        // evaluates call arguments in, which differs between compilers. A point of the
        // plane draws no lift.
        const auto randomPoint = [&](bool mayLift) {
            const bool lift = mayLift && lifted();
            const double y = rng.coord();
            const double x = rng.coord();
            return point(x, y, lift);
        };
        Face a{};
        Face b{};
        switch (family.kind) {
            case 0: {
                const std::uint64_t s = point(0, 0, false);
                a = {s, randomPoint(true), randomPoint(true)};
                b = {randomPoint(true), s, randomPoint(true)};
                break;
            }
            case 1: {
                const std::uint64_t p = randomPoint(false);
                const std::uint64_t q = randomPoint(false);
                a = {p, q, randomPoint(true)};
                b = {q, p, randomPoint(true)};
                break;
            }
            case 2: {
                for (std::uint64_t& c : a) {
                    c = randomPoint(true);
                }
                for (std::uint64_t& c : b) {
                    c = randomPoint(true);
                }
                break;
            }
            default: {
                // Two faces of one fan around the origin, its rim on a
                // coarse ring, as on a finely tessellated smooth surface.
                const std::uint64_t c = point(0, 0, false);
                const double ring[6][2] = {{1, 0},  {0.5, 0.875},   {-0.5, 0.875},
                                           {-1, 0}, {-0.5, -0.875}, {0.5, -0.875}};
                const int i = static_cast<int>(rng.next() % 6);
                const int j = (i + 2 + static_cast<int>(rng.next() % 3)) % 6;
                const auto rim = [&](int k) { return point(ring[k][0], ring[k][1], true); };
                a = {c, rim(i), rim((i + 1) % 6)};
                b = {c, rim(j), rim((j + 1) % 6)};
                break;
            }
        }
        const std::vector<Face> faces = {a, b};
        const std::vector<TriangleBox> boxes;
        const TrianglePairContext ctx{v, faces, boxes};
        std::uint32_t inspections = 0;
        bool exceeded = false;
        for (const bool checkShared : {true, false}) {
            for (const auto& [f, g] : {std::pair{0u, 1u}, std::pair{1u, 0u}}) {
                const std::optional<C> c =
                    classifyTrianglePair(ctx, f, g, checkShared, inspections, exceeded);
                fold(c ? static_cast<int>(*c) : -1);
                if (c && checkShared && f == 0) {
                    ++counts[static_cast<std::size_t>(*c)];
                }
            }
        }
        const std::optional<bool> charged =
            chargeTrianglePairInspection(ctx, 0, 1, inspections, exceeded);
        fold(charged ? static_cast<int>(*charged) : -1);
        fold(static_cast<int>(inspections));
    }
    return digest;
}

class PairFamilies : public ::testing::TestWithParam<PairFamily> {};

// The answers over each family are those the classification has always
// given, tolerances and all: a faster test of any kind must not move one
// pair across them. The digests were taken from the plain classification,
// before any shortcut.
TEST_P(PairFamilies, KeepTheirAnswers) {
    const PairFamily& family = GetParam();
    std::array<int, 3> counts{};
    const std::uint64_t digest = familyDigest(family, counts);
    EXPECT_EQ(counts, family.classCounts);
    EXPECT_EQ(digest, family.digest);
}

INSTANTIATE_TEST_SUITE_P(
    NearDegenerate, PairFamilies,
    ::testing::Values(
        PairFamily{
            "shared_vertex_coplanar", 0, -2000, 0, 0.0, 5469204649112471063ull, {1525, 1475, 0}},
        PairFamily{
            "shared_vertex_off_by_2e_50", 0, -50, 0, 0.0, 5372345333026116585ull, {1498, 69, 1433}},
        PairFamily{"shared_vertex_off_by_2e_40",
                   0,
                   -40,
                   0,
                   0.0,
                   14478371375119180433ull,
                   {2454, 287, 259}},
        PairFamily{
            "shared_vertex_off_by_2e_20", 0, -20, 0, 0.0, 3246043264082996025ull, {2494, 341, 165}},
        PairFamily{"shared_vertex_bent", 0, -2, 0, 0.0, 16177368938910190841ull, {2496, 338, 166}},
        PairFamily{
            "shared_vertex_tiny", 0, -44, -60, 0.0, 11655422261801142245ull, {1390, 70, 1540}},
        PairFamily{
            "shared_vertex_huge", 0, -44, 60, 0.0, 9032540236839504361ull, {1592, 135, 1273}},
        PairFamily{"shared_vertex_far_from_origin",
                   0,
                   -44,
                   0,
                   1048576.0,
                   17916996315659849679ull,
                   {1508, 1491, 1}},
        PairFamily{
            "shared_edge_coplanar", 1, -2000, 0, 0.0, 12020605272123470665ull, {1208, 1791, 1}},
        PairFamily{
            "shared_edge_off_by_2e_46", 1, -46, 0, 0.0, 38646614686781451ull, {2186, 422, 392}},
        PairFamily{"shared_edge_bent", 1, -3, 0, 0.0, 12516295899293764667ull, {2598, 402, 0}},
        PairFamily{"shared_edge_far_from_origin",
                   1,
                   -46,
                   0,
                   1048576.0,
                   13757436761327879207ull,
                   {1193, 1807, 0}},
        PairFamily{"apart_coplanar", 2, -2000, 0, 0.0, 4529059228387565439ull, {1082, 1916, 2}},
        PairFamily{
            "apart_off_by_2e_46", 2, -46, 0, 0.0, 16685482926910719715ull, {1300, 128, 1572}},
        PairFamily{"apart_bent", 2, -2, 0, 0.0, 9615188112225128583ull, {2104, 851, 45}},
        PairFamily{"apart_huge_far_from_origin",
                   2,
                   -46,
                   70,
                   65536.0,
                   12510667377731689583ull,
                   {1130, 1870, 0}},
        PairFamily{"fan_flat", 3, -2000, 0, 0.0, 8344534583560138755ull, {3000, 0, 0}},
        PairFamily{"fan_off_by_2e_48", 3, -48, 0, 0.0, 1578117665534790547ull, {2456, 0, 544}},
        PairFamily{"fan_smooth", 3, -10, 0, 0.0, 8344534583560138755ull, {3000, 0, 0}},
        PairFamily{"fan_tiny_far_from_origin",
                   3,
                   -10,
                   -40,
                   4096.0,
                   13420099484568640163ull,
                   {2878, 0, 122}}),
    [](const ::testing::TestParamInfo<PairFamily>& info) { return info.param.name; });

struct DegenerateCase {
    const char* name;
    Vec3 a, b, c;
    bool degenerate;
};

class Degeneracy : public ::testing::TestWithParam<DegenerateCase> {};

TEST_P(Degeneracy, Rule) {
    const DegenerateCase& d = GetParam();
    EXPECT_EQ(isDegenerateTriangle(d.a, d.b, d.c), d.degenerate);
    EXPECT_EQ(isDegenerateTriangle(d.b, d.c, d.a), d.degenerate);
    EXPECT_EQ(isDegenerateTriangle(d.a, d.c, d.b), d.degenerate);
}

// The threshold: squared cross product against 1e-28 times the squared
// largest squared edge, i.e. a height of 1e-14 on a unit base.
INSTANTIATE_TEST_SUITE_P(
    Cases, Degeneracy,
    ::testing::Values(
        DegenerateCase{"unit_right", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, false},
        DegenerateCase{"coincident", {1, 2, 3}, {1, 2, 3}, {0, 1, 0}, true},
        DegenerateCase{"all_same", {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, true},
        DegenerateCase{"collinear", {0, 0, 0}, {1, 1, 1}, {3, 3, 3}, true},
        DegenerateCase{"sliver_1e6_by_1e_9", {0, 0, 0}, {1e6, 0, 0}, {5e5, 1e-9, 0}, true},
        DegenerateCase{"height_half_tolerance", {0, 0, 0}, {1, 0, 0}, {0.5, 0.5e-14, 0}, true},
        DegenerateCase{"height_twice_tolerance", {0, 0, 0}, {1, 0, 0}, {0.5, 2e-14, 0}, false},
        DegenerateCase{"nan_corner", {0, 0, 0}, {1, 0, 0}, {std::nan(""), 0, 0}, false}),
    [](const ::testing::TestParamInfo<DegenerateCase>& info) { return info.param.name; });

TEST(TrianglePair, BoundsAndSharedIndices) {
    const TriangleBox box = triangleBounds({1, -2, 3}, {-4, 5, 0}, {2, 2, -6});
    EXPECT_EQ(box.min.x, -4);
    EXPECT_EQ(box.min.y, -2);
    EXPECT_EQ(box.min.z, -6);
    EXPECT_EQ(box.max.x, 2);
    EXPECT_EQ(box.max.y, 5);
    EXPECT_EQ(box.max.z, 3);

    EXPECT_TRUE(boxesOverlap({{0, 0, 0}, {1, 1, 1}}, {{1, 1, 1}, {2, 2, 2}}));
    EXPECT_FALSE(boxesOverlap({{0, 0, 0}, {1, 1, 1}}, {{0, 0, 1.0000000001}, {2, 2, 2}}));

    EXPECT_EQ(sharedVertexIndices({7, 3, 9}, {9, 1, 7}), (std::vector<std::uint32_t>{7, 9}));
    EXPECT_EQ(sharedVertexIndices({7, 3, 9}, {1, 2, 4}), (std::vector<std::uint32_t>{}));
    EXPECT_EQ(sharedVertexIndices({5, 6, 4}, {4, 5, 6}), (std::vector<std::uint32_t>{4, 5, 6}));
}

}  // namespace triangle_pair_test
}  // namespace vantrel
