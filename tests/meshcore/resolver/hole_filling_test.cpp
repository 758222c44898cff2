#include "meshcore/resolver/hole_filling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

namespace vantrel {
namespace hole_filling_test {

// ---- fixtures ---------------------------------------------------------------

// Unit cube [0,1]^3 with outward winding; faces in the order -z, +z, -y, +y, -x, +x,
// two triangles each.
IndexedMesh32 cubeWithout(std::vector<int> missingFaces) {
    IndexedMesh32 m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                  {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const std::vector<std::array<Triangle32, 2>> faces = {
        {{{0, 2, 1}, {0, 3, 2}}}, {{{4, 5, 6}, {4, 6, 7}}}, {{{0, 1, 5}, {0, 5, 4}}},
        {{{3, 7, 6}, {3, 6, 2}}}, {{{0, 4, 7}, {0, 7, 3}}}, {{{1, 2, 6}, {1, 6, 5}}}};
    for (int f = 0; f < 6; ++f) {
        if (std::find(missingFaces.begin(), missingFaces.end(), f) != missingFaces.end()) {
            continue;
        }
        m.triangles.push_back(faces[f][0]);
        m.triangles.push_back(faces[f][1]);
    }
    return m;
}

// Triangles from every side of the ring to the apex: one open loop along the ring.
IndexedMesh32 cone(const std::vector<Vec3>& ring, Vec3 apex) {
    IndexedMesh32 m;
    m.vertices = ring;
    m.vertices.push_back(apex);
    const auto n = static_cast<std::uint32_t>(ring.size());
    for (std::uint32_t i = 0; i < n; ++i) {
        m.triangles.push_back({i, (i + 1) % n, n});
    }
    return m;
}

// Flat disk: a fan of n triangles around a centre, boundary a regular n-gon.
IndexedMesh32 disk(std::uint32_t n) {
    std::vector<Vec3> ring;
    for (std::uint32_t i = 0; i < n; ++i) {
        const double a = 6.283185307179586 * i / n;
        ring.push_back({std::cos(a), std::sin(a), 0});
    }
    return cone(ring, {0, 0, 0});
}

void append(IndexedMesh32& to, const IndexedMesh32& from) {
    const auto base = static_cast<std::uint32_t>(to.vertices.size());
    to.vertices.insert(to.vertices.end(), from.vertices.begin(), from.vertices.end());
    for (const Triangle32& t : from.triangles) {
        to.triangles.push_back({base + t[0], base + t[1], base + t[2]});
    }
}

// A closed tetrahedron on the given four vertices of the mesh.
void addTetra(IndexedMesh32& m, std::uint32_t p, std::uint32_t q, std::uint32_t r,
              std::uint32_t s) {
    m.triangles.push_back({p, r, q});
    m.triangles.push_back({p, q, s});
    m.triangles.push_back({p, s, r});
    m.triangles.push_back({q, r, s});
}

// Outward tetrahedron A(0,0,0) B(2,0,0) C D(0,0,2) whose face ABD is split at
// vertex 4 on AB, leaving a three-vertex crack A, B, 4 along AB.
IndexedMesh32 tetraWithCrack(Vec3 crackPoint, Vec3 c = {0, 2, 0}) {
    IndexedMesh32 m;
    m.vertices = {{0, 0, 0}, {2, 0, 0}, c, {0, 0, 2}, crackPoint};
    m.triangles = {{0, 2, 1}, {0, 4, 3}, {4, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    return m;
}

// Open quad 0-1-2-3 under an apex; closed tetrahedra elsewhere put both of its
// diagonals into the mesh's edges.
IndexedMesh32 quadWithBothDiagonals() {
    IndexedMesh32 m = cone({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0.5, 0.5, 1});
    m.vertices.insert(m.vertices.end(), {{0.5, 0.5, -1}, {2, 2, -1}, {0.5, 0.5, -2}, {2, -2, -1}});
    addTetra(m, 0, 2, 5, 6);
    addTetra(m, 1, 3, 7, 8);
    return m;
}

// ---- checks ----------------------------------------------------------------

std::uint64_t openEdges(const IndexedMesh32& m) {
    std::map<std::uint64_t, int> uses;
    for (const Triangle32& t : m.triangles) {
        for (int k = 0; k < 3; ++k) {
            ++uses[undirectedEdgeKey(t[k], t[(k + 1) % 3])];
        }
    }
    return static_cast<std::uint64_t>(
        std::count_if(uses.begin(), uses.end(), [](const auto& u) { return u.second == 1; }));
}

double signedVolume(const IndexedMesh32& m) {
    double sum = 0;
    for (const Triangle32& t : m.triangles) {
        const Vec3& a = m.vertices[t[0]];
        const Vec3& b = m.vertices[t[1]];
        const Vec3& c = m.vertices[t[2]];
        sum += a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) +
               a.z * (b.x * c.y - b.y * c.x);
    }
    return sum / 6;
}

bool hasEdge(const IndexedMesh32& m, std::uint32_t a, std::uint32_t b) {
    for (const Triangle32& t : m.triangles) {
        for (int k = 0; k < 3; ++k) {
            if (undirectedEdgeKey(t[k], t[(k + 1) % 3]) == undirectedEdgeKey(a, b)) {
                return true;
            }
        }
    }
    return false;
}

void expectStats(const HoleFillStats& s, std::uint64_t loops, std::uint64_t filled,
                 std::uint64_t tangled, std::uint64_t large, std::uint64_t unfinished) {
    EXPECT_EQ(s.loops, loops);
    EXPECT_EQ(s.filled, filled);
    EXPECT_EQ(s.tangled, tangled);
    EXPECT_EQ(s.large, large);
    EXPECT_EQ(s.unfinished, unfinished);
}

// Plays back the given readings, repeating the last one.
MonotonicMsClock scriptedClock(std::vector<double> readings) {
    auto calls = std::make_shared<std::size_t>(0);
    return [readings = std::move(readings), calls]() {
        const std::size_t i = std::min(*calls, readings.size() - 1);
        ++*calls;
        return readings[i];
    };
}

MonotonicMsClock frozenClock(double ms) {
    return [ms] { return ms; };
}

// ---- boundary loops -----------------------------------------------------------

TEST(HoleFillBoundaryLoops, SingleTriangleIsOneLoopInWalkingOrder) {
    IndexedMesh32 m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.triangles = {{0, 1, 2}};
    const BoundaryLoops b = buildBoundaryLoops(m);
    ASSERT_EQ(b.loops.size(), 1u);
    EXPECT_EQ(b.loops[0], (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(b.unfinished, 0u);
    ASSERT_EQ(b.openSides.size(), 3u);
    for (std::uint32_t k = 0; k < 3; ++k) {
        const auto it = b.openSides.find(undirectedEdgeKey(k, (k + 1) % 3));
        ASSERT_NE(it, b.openSides.end());
        EXPECT_EQ(it->second.triangle, 0u);
        EXPECT_EQ(it->second.side, k);
    }
}

TEST(HoleFillBoundaryLoops, WalksThatDoNotCloseOnThreeVerticesAreUnfinished) {
    // Two triangles share 0->1 in the same direction: both walks from 1 dead-end at 0.
    IndexedMesh32 sameDirection;
    sameDirection.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    sameDirection.triangles = {{0, 1, 2}, {0, 1, 3}};
    BoundaryLoops b = buildBoundaryLoops(sameDirection);
    EXPECT_TRUE(b.loops.empty());
    EXPECT_EQ(b.unfinished, 2u);

    // A triangle with a repeated corner: its only open side 0->0 closes on one vertex.
    IndexedMesh32 repeated;
    repeated.vertices = {{0, 0, 0}, {1, 0, 0}};
    repeated.triangles = {{0, 0, 1}};
    b = buildBoundaryLoops(repeated);
    EXPECT_TRUE(b.loops.empty());
    EXPECT_EQ(b.unfinished, 1u);
}

TEST(HoleFillBoundaryLoops, ClosedMeshHasNone) {
    const BoundaryLoops b = buildBoundaryLoops(cubeWithout({}));
    EXPECT_TRUE(b.loops.empty());
    EXPECT_TRUE(b.openSides.empty());
    EXPECT_EQ(b.unfinished, 0u);
}

// ---- whole step on small holes ---------------------------------------------------

struct HoleCase {
    std::string name;
    IndexedMesh32 mesh;
    bool allowDegenerate = false;
    HoleFillStats stats = {};
    std::uint64_t splits = 0;
    std::uint64_t openAfter = 0;
    std::size_t trianglesAdded = 0;
};

void PrintTo(const HoleCase& c, std::ostream* os) {
    *os << c.name;
}

class HoleFillCases : public ::testing::TestWithParam<HoleCase> {};

TEST_P(HoleFillCases, CountsAndResult) {
    const HoleCase& c = GetParam();
    HoleFillStats stats;
    std::uint64_t splits = 99;
    const IndexedMesh32 out =
        runHoleFill(c.mesh, stats, splits, c.allowDegenerate, 15000.0, frozenClock(0));
    expectStats(stats, c.stats.loops, c.stats.filled, c.stats.tangled, c.stats.large,
                c.stats.unfinished);
    EXPECT_EQ(splits, c.splits);
    EXPECT_EQ(openEdges(out), c.openAfter);
    EXPECT_EQ(out.triangles.size(), c.mesh.triangles.size() + c.trianglesAdded);
    EXPECT_EQ(out.vertices.size(), c.mesh.vertices.size());
    if (c.openAfter == 0 && !c.allowDegenerate) {
        EXPECT_TRUE(isEdgeManifold(out.triangles));
    }
}

std::vector<HoleCase> holeCases() {
    std::vector<HoleCase> cases;
    for (std::uint32_t n = 3; n <= 9; ++n) {
        const bool fits = n <= 8;
        cases.push_back({.name = "disk" + std::to_string(n),
                         .mesh = disk(n),
                         .stats = {.loops = 1, .filled = fits ? 1u : 0u, .large = fits ? 0u : 1u},
                         .openAfter = fits ? 0u : n,
                         .trianglesAdded = fits ? n - 2 : 0});
    }
    cases.push_back({.name = "tangledQuad",
                     .mesh = quadWithBothDiagonals(),
                     .stats = {.loops = 1, .tangled = 1},
                     .openAfter = 4});
    cases.push_back({.name = "collinearCrack",
                     .mesh = tetraWithCrack({1, 0, 0}),
                     .splits = 1,
                     .trianglesAdded = 1});
    // The crack's middle vertex sits on an end point: not strictly between, no split.
    cases.push_back({.name = "coincidentCrackStrict",
                     .mesh = tetraWithCrack({0, 0, 0}),
                     .stats = {.loops = 1, .tangled = 1},
                     .openAfter = 3});
    cases.push_back({.name = "coincidentCrackDegenerate",
                     .mesh = tetraWithCrack({0, 0, 0}),
                     .allowDegenerate = true,
                     .stats = {.loops = 1, .filled = 1},
                     .trianglesAdded = 1});
    // A quad with two corners on one point: every triangulation has a flat triangle.
    const IndexedMesh32 doubled = cone({{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0.3, 0.3, 1});
    cases.push_back({.name = "doubledCornerStrict",
                     .mesh = doubled,
                     .stats = {.loops = 1, .tangled = 1},
                     .openAfter = 4});
    cases.push_back({.name = "doubledCornerDegenerate",
                     .mesh = doubled,
                     .allowDegenerate = true,
                     .stats = {.loops = 1, .filled = 1},
                     .trianglesAdded = 2});
    // The triangle owning the long side is flat along it: splitting it would make slivers.
    cases.push_back({.name = "flatOwner",
                     .mesh = tetraWithCrack({1, 0, 0}, {4, 0, 0}),
                     .stats = {.loops = 1, .tangled = 1},
                     .openAfter = 3});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, HoleFillCases, ::testing::ValuesIn(holeCases()),
                         [](const auto& info) { return info.param.name; });

TEST(HoleFill, CubeMissingFaceClosesOutward) {
    for (int face = 0; face < 6; ++face) {
        SCOPED_TRACE(face);
        HoleFillStats stats;
        std::uint64_t splits = 0;
        const IndexedMesh32 out =
            runHoleFill(cubeWithout({face}), stats, splits, false, 15000.0, frozenClock(0));
        expectStats(stats, 1, 1, 0, 0, 0);
        EXPECT_EQ(out.triangles.size(), 12u);
        // Both diagonals span the same area; the first split point wins the tie.
        const auto loop = buildBoundaryLoops(cubeWithout({face})).loops.at(0);
        EXPECT_TRUE(hasEdge(out, loop[1], loop[3]));
        EXPECT_EQ(openEdges(out), 0u);
        EXPECT_TRUE(isEdgeManifold(out.triangles));
        EXPECT_DOUBLE_EQ(signedVolume(out), 1.0);
    }
}

TEST(HoleFill, InwardOpenCubeIsTurnedOutwardBeforeFilling) {
    IndexedMesh32 inward = cubeWithout({1});
    for (Triangle32& t : inward.triangles) {
        std::swap(t[1], t[2]);
    }
    HoleFillStats stats;
    std::uint64_t splits = 0;
    const IndexedMesh32 out = runHoleFill(inward, stats, splits, false, 15000.0, frozenClock(0));
    EXPECT_EQ(stats.filled, 1u);
    EXPECT_TRUE(isEdgeManifold(out.triangles));
    EXPECT_DOUBLE_EQ(signedVolume(out), 1.0);
}

TEST(HoleFill, CollinearCrackSplitsTheLongSideOwner) {
    std::uint64_t splits = 0;
    const IndexedMesh32 cracked = tetraWithCrack({1, 0, 0});
    const IndexedMesh32 out = splitCollinearBoundaryLoops(cracked, splits);
    EXPECT_EQ(splits, 1u);
    EXPECT_EQ(cracked.triangles.size(), 5u);
    ASSERT_EQ(out.triangles.size(), 6u);
    // Face {0, 2, 1} owns the long side 1->0; it now runs 1->4 and a new face 4->0.
    EXPECT_EQ(out.triangles[0], (Triangle32{1, 4, 2}));
    EXPECT_EQ(out.triangles[5], (Triangle32{4, 0, 2}));
    EXPECT_EQ(openEdges(out), 0u);
    EXPECT_TRUE(isEdgeManifold(out.triangles));
    EXPECT_DOUBLE_EQ(signedVolume(out), 8.0 / 6.0);
    // Nothing is left for the loop filling.
    HoleFillStats stats{1, 2, 3, 4, 5};
    EXPECT_EQ(fillBoundaryLoops(out, stats, false, 15000.0, frozenClock(0)).triangles,
              out.triangles);
    expectStats(stats, 0, 0, 0, 0, 0);
}

TEST(HoleFill, PicksTheLeastAreaDiagonal) {
    // Quad 0-1-2-3 with corner 3 lifted: the diagonal 0-2 spans less area than 1-3.
    IndexedMesh32 m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 5}, {0.5, 0.5, -3}};
    m.triangles = {{1, 0, 4}, {2, 1, 4}, {3, 2, 4}, {0, 3, 4}};
    HoleFillStats stats;
    const IndexedMesh32 out = fillBoundaryLoops(m, stats, false, 15000.0, frozenClock(0));
    EXPECT_EQ(stats.filled, 1u);
    EXPECT_TRUE(hasEdge(out, 0, 2));
    EXPECT_FALSE(hasEdge(out, 1, 3));
    EXPECT_EQ(openEdges(out), 0u);
    EXPECT_TRUE(isEdgeManifold(out.triangles));
}

// ---- time cap ------------------------------------------------------------------

struct CapCase {
    std::string name;
    std::vector<double> clock;  // readings: fillHoles' now, the fill's start, then per loop
    double deadlineMs;
    bool fanned;
};

void PrintTo(const CapCase& c, std::ostream* os) {
    *os << c.name;
}

class HoleFillTimeCap : public ::testing::TestWithParam<CapCase> {};

// A cube open at top and bottom: two square loops. The first is always
// triangulated; the second is fanned once the cap has passed.
TEST_P(HoleFillTimeCap, SecondLoopFannedOnlyAfterTheCap) {
    const CapCase& c = GetParam();
    IndexedMesh32 mesh = cubeWithout({0, 1});
    HoleFillStats stats{1, 2, 3, 4, 5};
    std::uint64_t splits = 7;
    fillHoles(mesh, stats, splits, false, c.deadlineMs, scriptedClock(c.clock));
    expectStats(stats, 1 + 2, 2 + 2, 3, 4, 5);
    EXPECT_EQ(splits, 7u);
    EXPECT_EQ(openEdges(mesh), 0u);
    EXPECT_TRUE(isEdgeManifold(mesh.triangles));
    EXPECT_DOUBLE_EQ(signedVolume(mesh), 1.0);
    EXPECT_EQ(mesh.vertices.size(), c.fanned ? 9u : 8u);
    EXPECT_EQ(mesh.triangles.size(), c.fanned ? 8u + 2u + 4u : 12u);
    if (c.fanned) {
        const Vec3& centre = mesh.vertices[8];
        EXPECT_DOUBLE_EQ(centre.x, 0.5);
        EXPECT_DOUBLE_EQ(centre.y, 0.5);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HoleFillTimeCap,
                         ::testing::Values(CapCase{"timeLeft", {1000, 1000, 1000}, 2000, false},
                                           CapCase{
                                               "justBeforeCap", {1000, 1000, 1999}, 2000, false},
                                           CapCase{"atCap", {1000, 1000, 2000}, 2000, true},
                                           CapCase{"deadlineReached", {1000}, 1000, true},
                                           CapCase{"deadlinePassed", {1000}, 500, true},
                                           CapCase{"capClampedTo15s", {0, 0, 15000}, 1e9, true},
                                           CapCase{"belowClamp", {0, 0, 14999}, 1e9, false}),
                         [](const auto& info) { return info.param.name; });

TEST(HoleFill, AddsToTheRungTotals) {
    // A crack that splits, next to a triangle with a repeated corner whose walk
    // cannot close.
    IndexedMesh32 mesh = tetraWithCrack({1, 0, 0});
    mesh.vertices.insert(mesh.vertices.end(), {{9, 0, 0}, {9, 1, 0}});
    mesh.triangles.push_back({5, 5, 6});
    HoleFillStats stats{1, 2, 3, 4, 5};
    std::uint64_t splits = 7;
    fillHoles(mesh, stats, splits, false, 1e9, frozenClock(0));
    expectStats(stats, 1, 2, 3, 4, 6);
    EXPECT_EQ(splits, 8u);
    EXPECT_EQ(mesh.triangles.size(), 7u);
}

TEST(HoleFill, CapNeverStopsTheFirstLoop) {
    HoleFillStats stats;
    const IndexedMesh32 out =
        fillBoundaryLoops(cubeWithout({2}), stats, false, 0.0, scriptedClock({0, 1e9}));
    expectStats(stats, 1, 1, 0, 0, 0);
    EXPECT_EQ(out.vertices.size(), 8u);
    EXPECT_EQ(out.triangles.size(), 12u);
}

TEST(HoleFill, FlatFanIsTangled) {
    // The triangle hole is filled first; then the cap has passed and the quad's
    // centroid (1, 0, 0) lies on its side 0-1, so its fan would be flat.
    IndexedMesh32 m = cone({{5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {5, 0, 1});
    append(m, cone({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, -1, 0}}, {1, 0, 1}));
    HoleFillStats stats;
    const IndexedMesh32 out = fillBoundaryLoops(m, stats, false, 0.0, frozenClock(0));
    expectStats(stats, 2, 1, 1, 0, 0);
    EXPECT_EQ(out.vertices.size(), m.vertices.size());
    EXPECT_EQ(out.triangles.size(), m.triangles.size() + 1);
    EXPECT_EQ(openEdges(out), 4u);
}

}  // namespace hole_filling_test
}  // namespace vantrel
