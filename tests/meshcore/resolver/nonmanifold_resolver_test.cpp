/*
 * Tests the non-manifold resolver's ladder. The ladder is a fixed table of seventeen rungs, each a
 * mix of piece, merge, split, seam, hole and stitch steps, and resolveNonManifold tries them in
 * order until one hands back a closed mesh with positive volume. Bad inputs are refused with only
 * their counts recorded. If the weld alone closes the mesh, the caller's mesh is left untouched.
 * Each failing rung appends a "name:reason" entry to skipped, and a clock read between rungs can
 * end the ladder with timedOut set. Rungs are also run singly through runResolverRung on a
 * ResolverContext from contextFor, where a context shared across rungs must answer like a fresh
 * one.
 */
#include "meshcore/resolver/nonmanifold_resolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "meshcore/resolver/resolver_checks.h"
#include "meshcore/resolver/resolver_weld.h"
#include "tests/support/repair_fixtures.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace nonmanifold_resolver_test {

using testmesh::box32;
using testmesh::combined;
using testmesh::cornerTetra32;
using testmesh::separateVertices;
using testmesh::strip;
using testmesh::withoutTriangles;

// Non-finite values fed to options and coordinates in the invalid-input cases; each must make the
// resolver refuse the input before any rung runs.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Reason the first rung records for boxMissingTop; tests prefix it with the rung name, and its
// first count, 4, matches the four open edges of the missing top.
const std::string kBoxMissingTopReason =
    ":안닫힘(열린 4 비다양체 0 고리 0 메움 0 엉킴 0 미완 0 큰것 0 분할 0)";

// A box32 box with the two triangles of its top face removed: 8 vertices, 10 triangles and a
// square hole bounded by 4 open edges, which stay 4 after welding.
IndexedMesh32 boxMissingTop() {
    return withoutTriangles(box32(), {testmesh::kBoxTop0, testmesh::kBoxTop0 + 1});
}

// The context the ladder builds, with a clock that stands still far before the deadline.
ResolverContext contextFor(const IndexedMesh32& mesh, ResolverOptions options = {}) {
    ResolverContext c;
    c.unwelded = mesh;
    // The welded copy is built once here, so every rung run on this context sees both the raw and
    // the welded mesh.
    c.welded = weldMeshVertices(mesh, true);
    c.options = options;
    const Vec3 e = meshExtents(mesh);
    c.referenceExtents = e;
    // Length of the extents' diagonal, sqrt(x²+y²+z²) via fused multiply-adds; for extents 1,1,1
    // it is about 1.732, and the 1e-9 floor keeps a flat or single-point mesh from giving zero.
    c.referenceDiagonal =
        std::max(std::sqrt(std::fma(e.z, e.z, std::fma(e.x, e.x, e.y * e.y))), 1e-9);
    c.deadlineMs = 1e9;
    c.clock = [] { return 0.0; };
    return c;
}

// Linear search of the rung table by name; an unknown name records a test failure but still
// returns the first rung, so the caller never holds a dangling reference.
const ResolverRung& rungNamed(std::string_view name) {
    for (const ResolverRung& r : kResolverRungs) {
        if (r.name == name) {
            return r;
        }
    }
    ADD_FAILURE() << "no rung " << name;
    return kResolverRungs.front();
}

// `count` corner tetrahedra of equal size in a row, none touching.
IndexedMesh32 tetraRow(int count) {
    IndexedMesh32 m;
    for (int i = 0; i < count; ++i) {
        // Tetrahedra start 3 units apart along x, so no two share or touch a vertex; each brings
        // four triangles and six edges.
        const IndexedMesh32 t = cornerTetra32({3.0 * i, 0, 0});
        // Each copy's indices are shifted by the vertex count before it, so they point at that
        // copy's own vertices.
        const auto base = static_cast<std::uint32_t>(m.vertices.size());
        m.vertices.insert(m.vertices.end(), t.vertices.begin(), t.vertices.end());
        for (const Triangle32& f : t.triangles) {
            m.triangles.push_back({f[0] + base, f[1] + base, f[2] + base});
        }
    }
    return m;
}

// A second tetrahedron on the edge (0,0,0)-(1,0,0) of a corner tetrahedron, its
// copy of that edge raised by 1e-7: apart for the merge, one edge after the weld.
IndexedMesh32 tetraOnNearlySharedEdge() {
    IndexedMesh32 m = cornerTetra32();
    const auto b = static_cast<std::uint32_t>(m.vertices.size());
    m.vertices.push_back({0, 0, 1e-7});
    m.vertices.push_back({1, 0, 1e-7});
    m.vertices.push_back({0, -1, 0});
    m.vertices.push_back({0, 0, -1});
    // After the weld, the edge from b to b+1 is used by two faces of each tetrahedron, four uses
    // in all, which the lumps test counts as its one non-manifold edge.
    m.triangles.push_back({b, b + 1, b + 2});
    m.triangles.push_back({b, b + 3, b + 1});
    m.triangles.push_back({b, b + 2, b + 3});
    m.triangles.push_back({b + 1, b + 3, b + 2});
    return m;
}

// Coordinates are compared bitwise with memcmp, so -0.0 against 0.0 counts as a change, which ==
// on doubles would miss.
void expectUntouched(const IndexedMesh32& mesh, const IndexedMesh32& input) {
    EXPECT_EQ(mesh.triangles, input.triangles);
    // ASSERT stops the check before the loop could index past the shorter vertex list.
    ASSERT_EQ(mesh.vertices.size(), input.vertices.size());
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        EXPECT_EQ(std::memcmp(&mesh.vertices[i], &input.vertices[i], sizeof(Vec3)), 0) << i;
    }
}

// Closed here means no open or non-manifold edge, a passing checkClosedMesh, and positive signed
// volume, so an inside-out shell fails.
void expectClosed(const IndexedMesh32& mesh) {
    const EdgeUseCounts counts = countEdgeUses(mesh);
    EXPECT_EQ(counts.openEdges, 0u);
    EXPECT_EQ(counts.nonManifoldEdges, 0u);
    // checkClosedMesh takes the mesh by non-const reference, so it gets a copy and the caller's
    // mesh stays as passed.
    IndexedMesh32 copy = mesh;
    ClosureCheck check;
    EXPECT_TRUE(checkClosedMesh(copy, check));
    EXPECT_GT(check.signedVolume, 0.0);
}

TEST(ResolverLadderTable, RowsInLadderOrder) {
    const auto& rungs = kResolverRungs;
    const char* names[] = {"원본",
                           "구멍",
                           "조각",
                           "조각+구멍",
                           "병합",
                           "병합+구멍",
                           "조각+병합+구멍",
                           "메움+병합",
                           "메움+병합+구멍",
                           "쪼개기+구멍+뒤병합",
                           "쪼개기+구멍",
                           "조각+쪼개기+구멍",
                           "쪼개기+봉합+구멍+뒤병합",
                           "쪼개기+봉합+구멍",
                           "조각+쪼개기+봉합+구멍",
                           "꿰매기",
                           "꿰매기+구멍"};
    // The ladder tries the rungs in this order, so reordering the table changes which rung a mesh
    // is repaired by and the order of skipped entries.
    ASSERT_EQ(rungs.size(), 17u);
    for (std::size_t i = 0; i < rungs.size(); ++i) {
        const ResolverRung& r = rungs[i];
        EXPECT_EQ(r.name, names[i]);
        // Each name lists the rung's steps.
        const std::string n(r.name);
        EXPECT_EQ(r.piece, n.find("조각") != std::string::npos) << n;
        EXPECT_EQ(r.split, n.find("쪼개기") != std::string::npos) << n;
        EXPECT_EQ(r.seam, n.find("봉합") != std::string::npos) << n;
        EXPECT_EQ(r.hole, n.find("구멍") != std::string::npos) << n;
        EXPECT_EQ(r.stitch, n.find("꿰매기") != std::string::npos) << n;
        // The most specific pattern is checked first: 뒤병합 gives 3, 메움+병합 gives 2, any other 병합
        // gives 1, none gives 0; testing plain 병합 first would give 1 to all three.
        const int expectedMerge = n.find("뒤병합") != std::string::npos      ? 3
                                  : n.find("메움+병합") != std::string::npos ? 2
                                  : n.find("병합") != std::string::npos      ? 1
                                                                             : 0;
        EXPECT_EQ(r.mergeMode, expectedMerge) << n;
    }
}

// One refused input: the test's name, the mesh and the options handed to the resolver.
struct InvalidCase {
    const char* name;
    IndexedMesh32 mesh;
    ResolverOptions options;
};

class ResolverLadderInvalid : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(ResolverLadderInvalid, FailsWithInputCountsOnly) {
    const InvalidCase& c = GetParam();
    IndexedMesh32 mesh = c.mesh;
    // A refused input leaves before any edges are counted: no rung, no skipped entry, no timeout,
    // after counts equal to the input's, and every edge count still zero.
    const ResolverResult r = resolveNonManifold(mesh, c.options);
    EXPECT_EQ(r.action, ResolverAction::failed);
    EXPECT_TRUE(r.skipped.empty());
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.verticesBefore, c.mesh.vertices.size());
    EXPECT_EQ(r.verticesAfter, c.mesh.vertices.size());
    EXPECT_EQ(r.trianglesBefore, c.mesh.triangles.size());
    EXPECT_EQ(r.trianglesAfter, c.mesh.triangles.size());
    EXPECT_EQ(
        r.openEdgesBefore + r.nonManifoldEdgesBefore + r.openEdgesWelded + r.nonManifoldEdgesWelded,
        0u);
    EXPECT_TRUE(r.rung.empty());
    EXPECT_EQ(mesh.triangles, c.mesh.triangles);
}

// Sets one option by position: 0 weldTolerance, 1 reservedTolerance, 2 maxBoundsDrift, 3
// timeBudgetMs; field must be 0 to 3.
ResolverOptions withOption(int field, double value) {
    ResolverOptions o;
    double* fields[] = {&o.weldTolerance, &o.reservedTolerance, &o.maxBoundsDrift, &o.timeBudgetMs};
    *fields[field] = value;
    return o;
}

IndexedMesh32 withVertex(IndexedMesh32 m, std::size_t i, Vec3 p) {
    m.vertices[i] = p;
    return m;
}

// Points the second corner of the first triangle at index; 8 is one past the last vertex of
// boxMissingTop, which has 8.
IndexedMesh32 withIndex(IndexedMesh32 m, std::uint32_t index) {
    m.triangles[0][1] = index;
    return m;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ResolverLadderInvalid,
    ::testing::Values(
        InvalidCase{"noTriangles", IndexedMesh32{cornerTetra32().vertices, {}}, {}},
        InvalidCase{"noVertices", IndexedMesh32{}, {}},
        InvalidCase{"weldToleranceNegative", boxMissingTop(), withOption(0, -1.0)},
        InvalidCase{"reservedToleranceNaN", boxMissingTop(), withOption(1, kNaN)},
        InvalidCase{"driftInfinite", boxMissingTop(), withOption(2, kInf)},
        InvalidCase{"budgetNegative", boxMissingTop(), withOption(3, -1.0)},
        InvalidCase{"budgetNaN", boxMissingTop(), withOption(3, kNaN)},
        InvalidCase{"nanCoordinate", withVertex(boxMissingTop(), 3, {kNaN, 0, 0}), {}},
        InvalidCase{"beyondSinglePrecision", withVertex(boxMissingTop(), 3, {1e300, 0, 0}), {}},
        InvalidCase{"indexOutOfRange", withIndex(boxMissingTop(), 8), {}},
        // More than 4096 open edges: refused before any rung.
        InvalidCase{"openEdges4097", strip(4095), {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResolverLadderOpenEdges, LimitIs4096) {
    EXPECT_FALSE(hasTooManyOpenEdges(countEdgeUses(strip(4094))));  // 4096 open edges
    EXPECT_TRUE(hasTooManyOpenEdges(countEdgeUses(strip(4095))));   // 4097
    // Edges with two or more uses do not count.
    IndexedMesh32 closedRow = tetraRow(1400);  // 8400 edges, none open
    EXPECT_FALSE(hasTooManyOpenEdges(countEdgeUses(closedRow)));
    // An empty mesh has no edges and stays under the limit.
    EXPECT_FALSE(hasTooManyOpenEdges(countEdgeUses(IndexedMesh32{})));
}

TEST(ResolverLadder, NegativeZeroOptionsAreAccepted) {
    IndexedMesh32 mesh = separateVertices(cornerTetra32());
    // All four options are -0.0, which compares equal to zero rather than below it, so none is
    // refused; the weld closes the separated tetrahedron and no rung runs.
    const ResolverResult r = resolveNonManifold(mesh, {-0.0, -0.0, -0.0, -0.0});
    EXPECT_EQ(r.action, ResolverAction::unchanged);
}

TEST(ResolverLadder, WeldAloneClosesSeparateVertexTetra) {
    const IndexedMesh32 input = separateVertices(cornerTetra32());
    IndexedMesh32 mesh = input;
    const ResolverResult r = resolveNonManifold(mesh, {});
    // Unchanged means the weld alone closes the mesh: 12 open edges, three per isolated triangle,
    // become 0 once welded, yet the caller keeps its 12 unshared vertices.
    EXPECT_EQ(r.action, ResolverAction::unchanged);
    EXPECT_EQ(r.openEdgesBefore, 12u);
    EXPECT_EQ(r.nonManifoldEdgesBefore, 0u);
    EXPECT_EQ(r.openEdgesWelded, 0u);
    EXPECT_EQ(r.nonManifoldEdgesWelded, 0u);
    EXPECT_EQ(r.verticesBefore, 12u);
    EXPECT_EQ(r.verticesAfter, 12u);
    EXPECT_EQ(r.trianglesAfter, 4u);
    EXPECT_TRUE(r.skipped.empty());
    EXPECT_TRUE(r.rung.empty());
    expectUntouched(mesh, input);
}

// The repair goes on with the welded copy when it differs from the input; the
// ladder hands it out only when the weld alone closed the mesh.
TEST(ResolverLadder, WeldedCopyIsHandedOutOnlyWhenUnchanged) {
    const IndexedMesh32 input = separateVertices(cornerTetra32());
    IndexedMesh32 mesh = input;
    IndexedMesh32 welded;
    // The fourth argument receives the welded copy, here the closed 4-vertex, 4-triangle
    // tetrahedron.
    EXPECT_EQ(resolveNonManifold(mesh, {}, {}, &welded).action, ResolverAction::unchanged);
    expectUntouched(mesh, input);
    EXPECT_EQ(welded.vertices.size(), 4u);
    EXPECT_EQ(welded.triangles.size(), 4u);
    expectClosed(welded);

    IndexedMesh32 open = boxMissingTop();
    IndexedMesh32 none;
    // When a rung repairs the mesh, the welded out-parameter stays empty, so it can't be mistaken
    // for the result.
    EXPECT_EQ(resolveNonManifold(open, {}, {}, &none).action, ResolverAction::repaired);
    EXPECT_TRUE(none.vertices.empty());
    EXPECT_TRUE(none.triangles.empty());
}

TEST(ResolverLadder, BoxMissingFaceIsRepairedByHoleRung) {
    IndexedMesh32 mesh = boxMissingTop();
    const ResolverResult r = resolveNonManifold(mesh, {});
    // The first rung fails with the not-closed reason, and the hole rung, second in the ladder,
    // fills the square top with two triangles: 10 triangles become 12 on the same 8 vertices.
    EXPECT_EQ(r.action, ResolverAction::repaired);
    EXPECT_EQ(r.rung, "구멍");
    ASSERT_EQ(r.skipped.size(), 1u);
    EXPECT_EQ(r.skipped[0], "원본" + kBoxMissingTopReason);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.openEdgesBefore, 4u);
    EXPECT_EQ(r.openEdgesWelded, 4u);
    EXPECT_EQ(r.verticesBefore, 8u);
    EXPECT_EQ(r.trianglesBefore, 10u);
    EXPECT_EQ(r.verticesAfter, 8u);
    EXPECT_EQ(r.trianglesAfter, 12u);
    EXPECT_EQ(r.collinearBoundaryEdgesSplit, 0u);
    EXPECT_EQ(mesh.vertices.size(), 8u);
    EXPECT_EQ(mesh.triangles.size(), 12u);
    expectClosed(mesh);
}

TEST(ResolverLadder, CollinearCrackSplitIsReported) {
    // The right face takes a vertex on the middle of its bottom edge, which the
    // bottom face does not know: a collinear three-vertex crack.
    IndexedMesh32 mesh = box32();
    mesh.vertices.push_back({1, 0.5, 0});
    mesh.triangles[10] = {1, 8, 7};
    mesh.triangles[11] = {1, 7, 5};
    mesh.triangles.push_back({8, 3, 7});
    const ResolverResult r = resolveNonManifold(mesh, {});
    EXPECT_EQ(r.action, ResolverAction::repaired);
    EXPECT_EQ(r.rung, "구멍");
    // The repair splits one boundary edge at the collinear vertex and reports that count.
    EXPECT_EQ(r.collinearBoundaryEdgesSplit, 1u);
    expectClosed(mesh);
}

// Reads as `start` once, then as `later` on every further read.
MonotonicMsClock steppingClock(double start, double later) {
    // The read count sits in a shared_ptr so every copy of the std::function shares it; a count
    // captured by value would be copied with the lambda, and each copy would restart at start.
    auto reads = std::make_shared<int>(0);
    return [reads, start, later] { return (*reads)++ == 0 ? start : later; };
}

TEST(ResolverLadderDeadline, FirstRungRunsThenTheLadderStops) {
    const IndexedMesh32 input = boxMissingTop();
    IndexedMesh32 mesh = input;
    ResolverOptions options;
    options.timeBudgetMs = 1e-6;
    // Start 1000, later reads 1000.5, already past a 1e-6 ms budget: the first rung still runs and
    // fails, then the check before the second rung ends the ladder with the timeout entry.
    const ResolverResult r = resolveNonManifold(mesh, options, steppingClock(1000.0, 1000.5));
    EXPECT_EQ(r.action, ResolverAction::failed);
    EXPECT_TRUE(r.timedOut);
    ASSERT_EQ(r.skipped.size(), 2u);
    EXPECT_EQ(r.skipped[0], "원본" + kBoxMissingTopReason);
    EXPECT_EQ(r.skipped[1], "시간초과");
    // A timeout fails the whole call and leaves the caller's mesh exactly as given.
    EXPECT_EQ(r.verticesAfter, r.verticesBefore);
    EXPECT_EQ(r.trianglesAfter, r.trianglesBefore);
    expectUntouched(mesh, input);
}

TEST(ResolverLadderDeadline, TinyBudgetOnTheSteadyClock) {
    IndexedMesh32 mesh = boxMissingTop();
    ResolverOptions options;
    options.timeBudgetMs = 1e-9;
    // With no clock given, 1e-9 ms is gone before the second rung begins, so only the first rung's
    // failure and the timeout entry are recorded.
    const ResolverResult r = resolveNonManifold(mesh, options);
    EXPECT_TRUE(r.timedOut);
    ASSERT_EQ(r.skipped.size(), 2u);
    EXPECT_EQ(r.skipped.back(), "시간초과");
}

TEST(ResolverLadderDeadline, DefaultBudgetGrowsWithWeldedTriangles) {
    // 10 welded triangles: deadline 5000.6 ms after the start. A read exactly on
    // it still lets the next rung run.
    IndexedMesh32 mesh = boxMissingTop();
    const ResolverResult onTime =
        resolveNonManifold(mesh, {}, steppingClock(0.0, std::fma(10.0, 0.06, 5000.0)));
    EXPECT_EQ(onTime.action, ResolverAction::repaired);
    EXPECT_FALSE(onTime.timedOut);

    IndexedMesh32 again = boxMissingTop();
    // 5000.61 is just past 5000.6, so the ladder stops after the first rung.
    const ResolverResult late = resolveNonManifold(again, {}, steppingClock(0.0, 5000.61));
    EXPECT_EQ(late.action, ResolverAction::failed);
    EXPECT_TRUE(late.timedOut);
    EXPECT_EQ(late.skipped.back(), "시간초과");
}

TEST(ResolverLadder, EveryRungFailingLeaves17EntriesInOrder) {
    // A lone triangle: open, and flat once its hole is filled.
    const IndexedMesh32 input{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
    IndexedMesh32 mesh = input;
    const ResolverResult r = resolveNonManifold(mesh, {});
    EXPECT_EQ(r.action, ResolverAction::failed);
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(r.rung.empty());
    // With every rung failing, skipped holds exactly one entry per rung in table order, each
    // starting with that rung's name and a colon.
    ASSERT_EQ(r.skipped.size(), 17u);
    for (std::size_t i = 0; i < 17; ++i) {
        const std::string prefix = std::string(kResolverRungs[i].name) + ":";
        EXPECT_EQ(r.skipped[i].rfind(prefix, 0), 0u) << r.skipped[i];
    }
    EXPECT_EQ(r.skipped[0],
              "원본:안닫힘(열린 3 비다양체 0 고리 0 메움 0 엉킴 0 미완 0 큰것 0 분할 0)");
    EXPECT_EQ(r.skipped[1], "구멍:부피<=0");
    // Index 4 is the merge rung, whose reason carries an error from the Manifold library.
    EXPECT_EQ(r.skipped[4], "병합:병합 Manifold 오류 2");
    EXPECT_EQ(r.verticesAfter, 3u);
    EXPECT_EQ(r.trianglesAfter, 1u);
    expectUntouched(mesh, input);
}

TEST(ResolverLadderLumps, MergeRungAcceptsAtMost256Lumps) {
    // 254 or 255 lone tetrahedra plus two whose edges only the weld joins: rungs
    // 1 to 4 see a non-manifold edge, the merge keeps every lump apart.
    for (const int lumps : {256, 257}) {
        // A row of lumps-2 separate tetrahedra plus the near-shared pair moved 5 along y, clear of
        // the row, for 256 or 257 lumps in total.
        const IndexedMesh32 input = combined(tetraRow(lumps - 2), [] {
            IndexedMesh32 pair = tetraOnNearlySharedEdge();
            for (Vec3& v : pair.vertices) {
                v.y += 5.0;
            }
            return pair;
        }());
        IndexedMesh32 mesh = input;
        const ResolverResult r = resolveNonManifold(mesh, {});
        EXPECT_EQ(r.nonManifoldEdgesWelded, 1u) << lumps;
        ASSERT_GE(r.skipped.size(), 4u) << lumps;
        // With no open edges, this first-rung reason lists only the open and non-manifold counts.
        EXPECT_EQ(r.skipped[0], "원본:안닫힘(열린 0 비다양체 1)");
        // At 256 lumps the merge rung, fifth in the ladder, succeeds after four failures; at 257
        // it refuses with the count and limit, and a later rung may or may not repair.
        if (lumps == 256) {
            EXPECT_EQ(r.action, ResolverAction::repaired);
            EXPECT_EQ(r.rung, "병합");
            EXPECT_EQ(r.skipped.size(), 4u);
            expectClosed(mesh);
            EXPECT_EQ(countComponents(mesh), 256u);
        } else {
            ASSERT_GE(r.skipped.size(), 5u);
            EXPECT_EQ(r.skipped[4], "병합:덩어리과다(257, 상한 256)");
            EXPECT_NE(r.rung, "병합");
            if (r.action == ResolverAction::repaired) {
                expectClosed(mesh);
            }
        }
    }
}

TEST(ResolverLadderLumps, OnlyMergingRungsAreLimited) {
    const ResolverContext context = contextFor(tetraRow(257));
    ResolverResult result;
    // Run alone on 257 separate tetrahedra, the merge rung refuses with count and limit.
    EXPECT_FALSE(runResolverRung(rungNamed("병합"), context, result).has_value());
    ASSERT_EQ(result.skipped.size(), 1u);
    EXPECT_EQ(result.skipped[0], "병합:덩어리과다(257, 상한 256)");

    // The original rung has no lump limit: it hands back all 257 components and adds no entry.
    const auto plain = runResolverRung(rungNamed("원본"), context, result);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(countComponents(plain->mesh), 257u);
    EXPECT_EQ(result.skipped.size(), 1u);
}

TEST(ResolverLadder, PinchedEdgeIsSpreadAfterTheMerge) {
    // Two boxes with vertices of their own touching along one edge: the weld
    // makes that edge non-manifold, the merge keeps them apart and the weld
    // check spreads the coincident vertices.
    IndexedMesh32 mesh = combined(box32(), box32({1, 1, 0}, {2, 2, 1}));
    const ResolverResult r = resolveNonManifold(mesh, {});
    EXPECT_EQ(r.nonManifoldEdgesWelded, 1u);
    EXPECT_EQ(r.action, ResolverAction::repaired);
    EXPECT_EQ(r.rung, "병합");
    expectClosed(mesh);
    // Welding the result again finds no open or non-manifold edge, so the touching vertices no
    // longer coincide within the weld.
    const EdgeUseCounts rewelded = countEdgeUses(weldMeshVertices(mesh, false));
    EXPECT_EQ(rewelded.nonManifoldEdges, 0u);
    EXPECT_EQ(rewelded.openEdges, 0u);
}

TEST(ResolverLadderStitch, BudgetExceptionFailsTheRung) {
    ResolverContext context = contextFor(boxMissingTop());
    context.deadlineMs = 10.0;
    // A clock at 20 is already past the deadline of 10, so the stitch step fails on its budget,
    // and the rung records that as its reason instead of letting it escape.
    context.clock = [] { return 20.0; };
    ResolverResult result;
    EXPECT_FALSE(runResolverRung(rungNamed("꿰매기"), context, result).has_value());
    ASSERT_EQ(result.skipped.size(), 1u);
    EXPECT_EQ(result.skipped[0], "꿰매기:꿰매기 중단 time budget exceeded");
}

// A rung that passes the deadline inside a step stops there and leaves the ladder's own
// ending to the caller; the first rung, which the ladder always runs, does not stop.
TEST(ResolverLadderDeadline, RungPastTheDeadlineStopsAfterItsStep) {
    for (const bool stop : {true, false}) {
        ResolverContext context = contextFor(boxMissingTop());
        context.deadlineMs = 10.0;
        context.clock = [] { return 20.0; };
        context.stopAtDeadline = stop;
        ResolverResult result;
        const std::optional<ResolverRungOutcome> outcome =
            runResolverRung(rungNamed("구멍"), context, result);
        // timedOut follows stopAtDeadline; when stopping, the rung gives no outcome and adds no
        // skipped entry, leaving the timeout entry to the ladder.
        EXPECT_EQ(result.timedOut, stop);
        if (stop) {
            EXPECT_FALSE(outcome.has_value());
            EXPECT_TRUE(result.skipped.empty());
        }
    }
}

TEST(ResolverLadderAdopt, ReplacesTheMeshAndRecordsTheOutcome) {
    ResolverResult result;
    IndexedMesh32 mesh = boxMissingTop();
    ResolverRungOutcome outcome;
    outcome.mesh = cornerTetra32();
    outcome.collinearSplits = 3;
    // adoptRungOutcome moves the outcome's mesh into the caller's mesh and fills action, rung
    // name, after counts and collinear splits from it; the outcome need not match the input.
    adoptRungOutcome(result, mesh, rungNamed("조각+구멍"), std::move(outcome));
    EXPECT_EQ(result.action, ResolverAction::repaired);
    EXPECT_EQ(result.rung, "조각+구멍");
    EXPECT_EQ(result.verticesAfter, 4u);
    EXPECT_EQ(result.trianglesAfter, 4u);
    EXPECT_EQ(result.collinearBoundaryEdgesSplit, 3u);
    EXPECT_EQ(mesh.triangles, cornerTetra32().triangles);
}

// Small broken meshes for the property that whatever a rung hands back is closed.
using testmesh::NamedMesh32;

class ResolverLadderProperty : public ::testing::TestWithParam<NamedMesh32> {};

TEST_P(ResolverLadderProperty, EveryRungOutcomeIsClosed) {
    const ResolverContext context = contextFor(GetParam().mesh);
    for (const ResolverRung& rung : kResolverRungs) {
        SCOPED_TRACE(std::string(rung.name));
        ResolverResult result;
        // Each rung runs alone on the same context: a success carries no skipped entry and a
        // closed mesh, and a failure adds exactly one entry prefixed by the rung's name.
        const auto outcome = runResolverRung(rung, context, result);
        if (outcome) {
            EXPECT_TRUE(result.skipped.empty());
            expectClosed(outcome->mesh);
        } else {
            ASSERT_EQ(result.skipped.size(), 1u);
            EXPECT_EQ(result.skipped[0].rfind(std::string(rung.name) + ":", 0), 0u)
                << result.skipped[0];
        }
    }
}

TEST_P(ResolverLadderProperty, AdoptedMeshIsClosedAndFailureLeavesTheInput) {
    const IndexedMesh32& input = GetParam().mesh;
    IndexedMesh32 mesh = input;
    const ResolverResult r = resolveNonManifold(mesh, {});
    // Every broken mesh needs a rung, so the weld alone must not close any of them.
    ASSERT_NE(r.action, ResolverAction::unchanged);
    if (r.action == ResolverAction::repaired) {
        expectClosed(mesh);
        EXPECT_EQ(r.verticesAfter, mesh.vertices.size());
        EXPECT_EQ(r.trianglesAfter, mesh.triangles.size());
        EXPECT_FALSE(r.rung.empty());
        // A repair means some rung succeeded before the last, so fewer than 17 entries; a failure
        // leaves all 17 and the input as given.
        EXPECT_LT(r.skipped.size(), 17u);
    } else {
        EXPECT_EQ(r.skipped.size(), 17u);
        expectUntouched(mesh, input);
    }
}

INSTANTIATE_TEST_SUITE_P(Meshes, ResolverLadderProperty,
                         ::testing::ValuesIn(testmesh::brokenMeshes32()),
                         [](const auto& info) { return info.param.name; });

// The rungs of one call share what they found out (a merge, whether a piece or
// seam step changed the mesh, how a rung ended): each must answer exactly as
// it would alone. Besides the small meshes: a noise-displaced sphere with
// holes, once as it is and once with a stray triangle pair that the piece
// steps drop. The table holds names only and the test builds its mesh, since
// every start of the test program evaluates the table and the sphere is dear.
constexpr const char* kNoisySphere = "noisySphere";
constexpr const char* kNoisySphereWithStray = "noisySphereWithStray";

// Parameters are names rather than meshes, so listing the suite builds no sphere; brokenMeshes32
// is still called to collect its names.
std::vector<std::string> memoMeshNames() {
    std::vector<std::string> names;
    for (const NamedMesh32& m : testmesh::brokenMeshes32()) {
        names.push_back(m.name);
    }
    names.push_back(kNoisySphere);
    names.push_back(kNoisySphereWithStray);
    return names;
}

// Builds the mesh for a name: the noisy sphere, optionally with a stray pair added, or else the
// named broken mesh moved out of a fresh list.
IndexedMesh32 memoMesh(const std::string& name) {
    if (name == kNoisySphere || name == kNoisySphereWithStray) {
        IndexedMesh32 sphere = testmesh::noisySphereWithHoles(30, 60, 0, 7);
        if (name == kNoisySphere) {
            return sphere;
        }
        IndexedMesh32 stray;
        stray.vertices = {{40, 0, 0}, {41, 0, 0}, {40, 1, 0}};
        // The stray pair is one triangle and its reverse on the same three vertices, far from the
        // sphere at x=40.
        stray.triangles = {{0, 1, 2}, {0, 2, 1}};
        return combined(sphere, stray);
    }
    for (NamedMesh32& m : testmesh::brokenMeshes32()) {
        if (m.name == name) {
            return std::move(m.mesh);
        }
    }
    // An unknown name fails the test and returns an empty mesh.
    ADD_FAILURE() << "no mesh named " << name;
    return {};
}

class ResolverLadderMemo : public ::testing::TestWithParam<std::string> {};

TEST_P(ResolverLadderMemo, SharedContextAnswersAsAFreshOne) {
    const IndexedMesh32 mesh = memoMesh(GetParam());
    const ResolverContext shared = contextFor(mesh);
    for (const ResolverRung& rung : kResolverRungs) {
        SCOPED_TRACE(std::string(rung.name));
        ResolverResult alone;
        // Each rung runs on a fresh context and on the shared one that earlier rungs have already
        // used, so findings cached by earlier rungs must not change any result.
        const auto expected = runResolverRung(rung, contextFor(mesh), alone);
        ResolverResult together;
        const auto outcome = runResolverRung(rung, shared, together);
        EXPECT_EQ(together.skipped, alone.skipped);
        ASSERT_EQ(outcome.has_value(), expected.has_value());
        if (outcome) {
            // Meshes are compared bitwise, and the hole-fill counts plus collinear splits are
            // compared as one vector, so a mismatch shows all six at once.
            expectUntouched(outcome->mesh, expected->mesh);
            const HoleFillStats& a = outcome->holeFill;
            const HoleFillStats& b = expected->holeFill;
            EXPECT_EQ(std::vector<std::uint64_t>({a.loops, a.filled, a.tangled, a.large,
                                                  a.unfinished, outcome->collinearSplits}),
                      std::vector<std::uint64_t>({b.loops, b.filled, b.tangled, b.large,
                                                  b.unfinished, expected->collinearSplits}));
        }
    }
}

// Test names come from the mesh names, so each must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Meshes, ResolverLadderMemo, ::testing::ValuesIn(memoMeshNames()),
                         [](const auto& info) { return info.param; });

}  // namespace nonmanifold_resolver_test
}  // namespace vantrel
