#include "meshcore/resolver/seam_stitching.h"
#include "meshcore/input/mesh_checks32.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace vantrel {
namespace seam_stitching_test {

// Each piece gets vertices of its own, so pieces meet only by position.
void addTriangle(IndexedMesh32& m, const Vec3& a, const Vec3& b, const Vec3& c) {
    const auto base = static_cast<std::uint32_t>(m.vertices.size());
    m.vertices.insert(m.vertices.end(), {a, b, c});
    m.triangles.push_back({base, base + 1, base + 2});
}

// Triangles (a, b, c) and (a, c, d).
void addQuad(IndexedMesh32& m, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
    const auto base = static_cast<std::uint32_t>(m.vertices.size());
    m.vertices.insert(m.vertices.end(), {a, b, c, d});
    m.triangles.push_back({base, base + 1, base + 2});
    m.triangles.push_back({base, base + 2, base + 3});
}

// Closed, outward-wound box of 12 triangles.
void addBox(IndexedMesh32& m, const Vec3& lo, const Vec3& hi) {
    const auto base = static_cast<std::uint32_t>(m.vertices.size());
    for (int i = 0; i < 8; ++i) {
        m.vertices.push_back({i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z});
    }
    static constexpr std::uint32_t kFaces[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6},
                                                    {0, 1, 5}, {0, 5, 4}, {2, 6, 7}, {2, 7, 3},
                                                    {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    for (const auto& f : kFaces) {
        m.triangles.push_back({base + f[0], base + f[1], base + f[2]});
    }
}

IndexedMesh32 unitBoxWithFlap(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
    IndexedMesh32 m;
    addBox(m, {0, 0, 0}, {1, 1, 1});
    addQuad(m, a, b, c, d);
    return m;
}

std::vector<std::size_t> range(std::size_t n) {
    std::vector<std::size_t> r(n);
    for (std::size_t i = 0; i < n; ++i) {
        r[i] = i;
    }
    return r;
}

// Reads the budget exception of one call; empty when the call returned.
std::string budgetError(const std::function<void()>& call) {
    try {
        call();
    } catch (const WorkBudgetExceeded& e) {
        return e.what();
    }
    return {};
}

TEST(WorkBudget, ReadsClockEvery256StepsAndStopsAfterEightMillion) {
    int reads = 0;
    WorkBudget budget{1000.0, 0, [&] {
                          ++reads;
                          return 0.0;
                      }};
    for (std::uint64_t i = 0; i < kWorkBudgetSteps; ++i) {
        checkWorkBudget(budget);
    }
    EXPECT_EQ(reads, 31250);  // steps 1, 257, ..., 7,999,745
    EXPECT_EQ(budgetError([&] { checkWorkBudget(budget); }), "work budget exceeded");
}

TEST(WorkBudget, DeadlineSeenOnlyAtTheNextClockReading) {
    double now = 0.0;
    WorkBudget budget{5.0, 0, [&] { return now; }};
    checkWorkBudget(budget);
    now = 5.0;  // reached; the clock is next read at step 257
    for (int i = 2; i <= 256; ++i) {
        checkWorkBudget(budget);
    }
    EXPECT_EQ(budgetError([&] { checkWorkBudget(budget); }), "time budget exceeded");
    EXPECT_EQ(budget.steps, 257u);
}

struct SeamCase {
    std::string name;
    Vec3 shift;  // moves the second triangle's shared side away
    std::size_t verticesAfter;
};
void PrintTo(const SeamCase& c, std::ostream* os) {
    *os << c.name;
}

class SeamStep : public ::testing::TestWithParam<SeamCase> {};

TEST_P(SeamStep, WeldsOnlyCoincidentOppositeOpenEdges) {
    const Vec3 s = GetParam().shift;
    IndexedMesh32 mesh;
    addTriangle(mesh, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    addTriangle(mesh, {1 + s.x, s.y, s.z}, {s.x, s.y, s.z}, {1, -1, 0});
    const IndexedMesh32 before = mesh;
    runSeamStep(mesh);
    EXPECT_EQ(mesh.vertices.size(), GetParam().verticesAfter);
    ASSERT_EQ(mesh.triangles.size(), 2u);
    if (GetParam().verticesAfter == before.vertices.size()) {
        EXPECT_EQ(mesh.triangles, before.triangles);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SeamStep,
                         ::testing::Values(SeamCase{"coincident", {0, 0, 0}, 4},
                                           SeamCase{"apart", {0, 0.01, 0}, 6}),
                         [](const ::testing::TestParamInfo<SeamCase>& info) {
                             return info.param.name;
                         });

struct PatchCase {
    std::string name;
    IndexedMesh32 mesh;
    std::vector<std::size_t> kept;  // input triangles left, in order
};
void PrintTo(const PatchCase& c, std::ostream* os) {
    *os << c.name;
}

class CoveredPatches : public ::testing::TestWithParam<PatchCase> {};

TEST_P(CoveredPatches, DropsOnlyOpenPatchesLyingOnOpposingSurface) {
    const PatchCase& c = GetParam();
    const IndexedMesh32 out = dropCoveredOpenPatches(c.mesh, 1e300);
    std::vector<Triangle32> expected;
    for (const std::size_t t : c.kept) {
        expected.push_back(c.mesh.triangles[t]);
    }
    EXPECT_EQ(out.triangles, expected);
    EXPECT_EQ(out.vertices.size(), c.mesh.vertices.size());
}

IndexedMesh32 touchingClosedBoxes() {
    IndexedMesh32 m;
    addBox(m, {0, 0, 0}, {1, 1, 1});
    addBox(m, {1, 0, 0}, {2, 1, 1});
    return m;
}

// Two coincident open sheets facing apart: once the first is dropped it no
// longer covers the second.
IndexedMesh32 doubledWall() {
    IndexedMesh32 m;
    addQuad(m, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0});
    addQuad(m, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0});
    return m;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoveredPatches,
    ::testing::Values(
        PatchCase{"flap_facing_box_face",
                  unitBoxWithFlap({0.2, 0.2, 1}, {0.2, 0.8, 1}, {0.8, 0.8, 1}, {0.8, 0.2, 1}),
                  range(12)},
        PatchCase{"flap_facing_like_box_face",
                  unitBoxWithFlap({0.2, 0.2, 1}, {0.8, 0.2, 1}, {0.8, 0.8, 1}, {0.2, 0.8, 1}),
                  range(14)},
        PatchCase{"flap_half_on_box_face",
                  unitBoxWithFlap({0.6, 0.2, 1}, {0.6, 0.8, 1}, {1.6, 0.8, 1}, {1.6, 0.2, 1}),
                  range(14)},
        PatchCase{"closed_patches_face_to_face", touchingClosedBoxes(), range(24)},
        PatchCase{"doubled_wall_keeps_one_sheet", doubledWall(), {2, 3}}),
    [](const ::testing::TestParamInfo<PatchCase>& info) { return info.param.name; });

// An open side from v0 (0,0,0) to v1 (2,0,0) of triangle (0, 1, 2), and a lower
// surface (3, 4, 5) whose corner v3 may lie on that side.
IndexedMesh32 tJunction(const Vec3& v3) {
    IndexedMesh32 m;
    m.vertices = {{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, v3, {v3.x - 0.5, -1, 0}, {v3.x + 0.5, -1, 0}};
    m.triangles = {{0, 1, 2}, {3, 4, 5}};
    return m;
}

struct JunctionCase {
    std::string name;
    Vec3 v3;
    bool split;
};
void PrintTo(const JunctionCase& c, std::ostream* os) {
    *os << c.name;
}

class OpenEdgeSplit : public ::testing::TestWithParam<JunctionCase> {};

TEST_P(OpenEdgeSplit, SplitsSideOnlyAtVertexStrictlyInsideAndNear) {
    const IndexedMesh32 mesh = tJunction(GetParam().v3);
    const IndexedMesh32 out = splitOpenEdgesAtVertices(mesh, 1e300);
    const std::vector<Triangle32> expected =
        GetParam().split ? std::vector<Triangle32>{{0, 3, 2}, {3, 4, 5}, {3, 1, 2}}
                         : mesh.triangles;
    EXPECT_EQ(out.triangles, expected);
    EXPECT_EQ(out.vertices.size(), mesh.vertices.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenEdgeSplit,
    ::testing::Values(JunctionCase{"near_midpoint", {1, -0.001, 0}, true},
                      JunctionCase{"just_within_reach", {1, -0.009, 0}, true},
                      JunctionCase{"too_close_to_end", {1.999999, -0.001, 0}, false},
                      JunctionCase{"too_far_from_side", {1, -0.02, 0}, false}),
    [](const ::testing::TestParamInfo<JunctionCase>& info) { return info.param.name; });

TEST(OpenEdgeSplitPasses, LaterPassSplitsTheRemainingHalf) {
    // Two vertices of the lower strip lie on the upper side: the nearer one is
    // used first, the other in the next pass, and the crack closes.
    IndexedMesh32 mesh;
    mesh.vertices = {{0, 0, 0},      {3, 0, 0},      {1.5, 1, 0},
                     {1, -0.001, 0}, {2, -0.002, 0}, {1.5, -1, 0}};
    mesh.triangles = {{0, 1, 2}, {0, 5, 3}, {3, 5, 4}, {4, 5, 1}};
    const IndexedMesh32 out = splitOpenEdgesAtVertices(mesh, 1e300);
    const std::vector<Triangle32> expected = {{0, 3, 2}, {0, 5, 3}, {3, 5, 4},
                                              {4, 5, 1}, {3, 4, 2}, {4, 1, 2}};
    EXPECT_EQ(out.triangles, expected);
}

// A row of `quads` unit quads above the x axis whose lower corners between the
// ends sit up to 0.008 below the axis, farther the farther from x = 0, and one
// triangle below whose upper side runs the whole row: each lower corner lies
// on the long side, and the nearest one always lies next to an end of what is
// left of it, so every split pass closes one more quad's lower side, the last
// one two.
IndexedMesh32 rowOverLongSide(std::uint32_t quads) {
    IndexedMesh32 m;
    for (std::uint32_t i = 0; i <= quads; ++i) {
        const double t = static_cast<double>(i) / quads;
        const double drop = i == 0 || i == quads ? 0.0 : 0.008 * t * t;
        m.vertices.push_back({static_cast<double>(i), -drop, 0});  // 2i
        m.vertices.push_back({static_cast<double>(i), 1, 0});      // 2i + 1
    }
    for (std::uint32_t i = 0; i < quads; ++i) {
        m.triangles.push_back({2 * i, 2 * i + 2, 2 * i + 3});
        m.triangles.push_back({2 * i, 2 * i + 3, 2 * i + 1});
    }
    m.vertices.push_back({quads / 2.0, -1, 0});
    m.triangles.push_back({2 * quads, 0, static_cast<std::uint32_t>(m.vertices.size() - 1)});
    return m;
}

struct RowCase {
    std::uint32_t quads;
    std::size_t splits;     // one per pass, at most 32 passes
    std::size_t openAfter;  // the row's other sides, the triangle's two others, what is left
};

class OpenEdgeSplitRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(OpenEdgeSplitRow, EachPassSplitsWhatThePreviousPassLeftOpen) {
    const RowCase& c = GetParam();
    const IndexedMesh32 mesh = rowOverLongSide(c.quads);
    const IndexedMesh32 out = splitOpenEdgesAtVertices(mesh, 1e300);
    EXPECT_EQ(out.triangles.size(), mesh.triangles.size() + c.splits);
    EXPECT_EQ(countEdgeUses(out).openEdges, c.openAfter);
    IndexedMesh32 inPlace = mesh;
    splitOpenEdgesAtVerticesInPlace(inPlace, 1e300);
    EXPECT_EQ(inPlace.triangles, out.triangles);
}

// Closed up to 33 quads; past that, after 32 passes, 8 lower sides and a piece
// of the long side stay open.
INSTANTIATE_TEST_SUITE_P(Cases, OpenEdgeSplitRow,
                         ::testing::Values(RowCase{2, 1, 6}, RowCase{9, 8, 13}, RowCase{33, 32, 37},
                                           RowCase{40, 32, 53}),
                         [](const ::testing::TestParamInfo<RowCase>& info) {
                             return "quads" + std::to_string(info.param.quads);
                         });

// One triangle with a 200 mm diagonal open side: its search box holds about
// 6.5e7 empty cells of the split grid.
IndexedMesh32 longDiagonalSide() {
    IndexedMesh32 m;
    addTriangle(m, {0, 0, 0}, {200, 200, 200}, {0, 0, 1});
    return m;
}

using StitchStep = IndexedMesh32 (*)(const IndexedMesh32&, double, const MonotonicMsClock&);

struct BudgetCase {
    std::string name;
    StitchStep step;
    IndexedMesh32 mesh;
    double deadline;
    double clockAfterFirstRead;  // the clock reads 0 first, then this
    std::string error;
};
void PrintTo(const BudgetCase& c, std::ostream* os) {
    *os << c.name;
}

class StitchBudget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(StitchBudget, EndsWithBudgetException) {
    const BudgetCase& c = GetParam();
    int reads = 0;
    const MonotonicMsClock clock = [&] { return reads++ == 0 ? 0.0 : c.clockAfterFirstRead; };
    EXPECT_EQ(budgetError([&] { c.step(c.mesh, c.deadline, clock); }), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StitchBudget,
    ::testing::Values(BudgetCase{"drop_patches_past_deadline", &dropCoveredOpenPatches,
                                 unitBoxWithFlap({0.2, 0.2, 1}, {0.2, 0.8, 1}, {0.8, 0.8, 1},
                                                 {0.8, 0.2, 1}),
                                 -1.0, 0.0, "time budget exceeded"},
                      // The empty cells a long side scans are work too, so the deadline and
                      // the step limit bound the scan.
                      BudgetCase{"long_diagonal_side_deadline", &splitOpenEdgesAtVertices,
                                 longDiagonalSide(), 10.0, 20.0, "time budget exceeded"},
                      BudgetCase{"long_diagonal_side_steps", &splitOpenEdgesAtVertices,
                                 longDiagonalSide(), 10.0, 0.0, "work budget exceeded"}),
    [](const ::testing::TestParamInfo<BudgetCase>& info) { return info.param.name; });

}  // namespace seam_stitching_test
}  // namespace vantrel
