#include "meshcore/geometry/self_intersections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "meshcore/geometry/containment_sweep.h"
#include "meshcore/geometry/fan_pairs.h"
#include "meshcore/geometry/shell_containment.h"
#include "meshcore/geometry/sweep_overlaps.h"
#include "tests/meshcore/containment_expectations.h"
#include "tests/meshcore/shell_meshes.h"
#include "tests/support/benchmark_parts.h"
#include "tests/support/large_meshes.h"
#include "tests/support/mesh_transforms.h"

namespace vantrel {
namespace self_intersections_test {

using namespace testmesh;

constexpr std::uint32_t kLargestPairLimit = std::numeric_limits<std::uint32_t>::max() - 1;

void addTriangle(IndexedMesh& m, Vec3 a, Vec3 b, Vec3 c) {
    const std::uint64_t base = m.vertices.size();
    m.vertices.insert(m.vertices.end(), {a, b, c});
    m.faces.push_back({base, base + 1, base + 2});
}

Vec3 shifted(Vec3 p, double dx) {
    return {p.x + dx, p.y, p.z};
}

// Face 0 lies in z = 0; face 1, standing in y = 1, pierces it and reaches
// further down the x axis, so the sweep meets it first.
void addCrossingPair(IndexedMesh& m, double dx) {
    addTriangle(m, shifted({-1, -1, 0}, dx), shifted({3, -1, 0}, dx), shifted({1, 3, 0}, dx));
    addTriangle(m, shifted({-2, 1, -1}, dx), shifted({2, 1, -1}, dx), shifted({0, 1, 2}, dx));
}

// Face 1 rests one corner on the inside of face 0; no index is shared.
void addTouchingPair(IndexedMesh& m, double dx) {
    addTriangle(m, shifted({0, 0, 0}, dx), shifted({4, 0, 0}, dx), shifted({0, 4, 0}, dx));
    addTriangle(m, shifted({1, 1, 0}, dx), shifted({3, 1, 2}, dx), shifted({1, 3, 2}, dx));
}

// n triangles in vertical planes through the z axis, each crossing every
// other one near the axis; no two share a vertex.
IndexedMesh crossingFan(int n) {
    IndexedMesh m;
    const double pi = 3.14159265358979323846;
    for (int k = 0; k < n; ++k) {
        const double a = pi * k / n;
        const Vec3 u{std::cos(a), std::sin(a), 0.0};
        const double s = 0.5 * k / n;
        addTriangle(m, {10 * u.x, 10 * u.y, -1}, {-10 * u.x, -10 * u.y, -1 + s},
                    {0.1 * u.x, 0.1 * u.y, 1});
    }
    return m;
}

struct Collected {
    AnalysisResult result;
    SelfIntersectionReport report;
};

Collected collect(const IndexedMesh& m, std::uint32_t pairLimit = 5000) {
    Collected c;
    c.result = collectSelfIntersections(m.vertices, m.faces, pairLimit, c.report);
    return c;
}

using PairList = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

PairList pairsOf(const SelfIntersectionReport& r) {
    PairList out;
    for (const SelfIntersectionPair& p : r.pairs) {
        out.emplace_back(p.faceAId, p.faceBId);
    }
    return out;
}

TEST(SelfIntersections, ClosedShellsHaveNone) {
    for (const IndexedMesh& m : {cube(0, 1), gridBox({0, 0, 0}, {3, 2, 1}, 5), tetrahedron()}) {
        const Collected c = collect(m);
        ASSERT_TRUE(c.result.ok) << c.result.message;
        EXPECT_EQ(c.result.message, "");
        EXPECT_TRUE(c.report.pairs.empty());
        EXPECT_EQ(c.report.totalPairCount, 0u);
        EXPECT_EQ(c.report.ambiguousPairCountLowerBound, 0u);
        EXPECT_EQ(c.report.collectionLimit, 5001u);
        EXPECT_FALSE(c.report.scanTruncated);
        EXPECT_TRUE(c.report.totalPairCountExact);
    }
}

TEST(SelfIntersections, PairInSweepOrder) {
    IndexedMesh m;
    addCrossingPair(m, 0);
    const Collected c = collect(m);
    ASSERT_TRUE(c.result.ok) << c.result.message;
    EXPECT_EQ(pairsOf(c.report), (PairList{{1, 0}}));
    EXPECT_EQ(c.report.totalPairCount, 1u);
    EXPECT_TRUE(c.report.totalPairCountExact);
    EXPECT_FALSE(c.report.scanTruncated);
}

TEST(SelfIntersections, EveryCrossingOfAFan) {
    const Collected c = collect(crossingFan(10));
    ASSERT_TRUE(c.result.ok) << c.result.message;
    EXPECT_EQ(c.report.totalPairCount, 45u);
    EXPECT_EQ(c.report.pairs.size(), 45u);
    EXPECT_TRUE(c.report.totalPairCountExact);
}

TEST(SelfIntersections, TouchIsAmbiguousNotAPair) {
    IndexedMesh m;
    addTouchingPair(m, 0);
    const Collected c = collect(m);
    ASSERT_TRUE(c.result.ok) << c.result.message;
    EXPECT_TRUE(c.report.pairs.empty());
    EXPECT_EQ(c.report.totalPairCount, 0u);
    EXPECT_EQ(c.report.ambiguousPairCountLowerBound, 1u);
    EXPECT_FALSE(c.report.scanTruncated);
    EXPECT_FALSE(c.report.totalPairCountExact);
}

struct TwoBoxCase {
    const char* name;
    Vec3 lo;
    Vec3 hi;
    std::uint32_t pairs;
    bool ambiguous;
};

class TwoBoxes : public ::testing::TestWithParam<TwoBoxCase> {};

// The second box against cube [0,10]^3.
TEST_P(TwoBoxes, CrossingsAndContacts) {
    const TwoBoxCase& c = GetParam();
    IndexedMesh both = cube(0, 10);
    append(both, box(c.lo, c.hi));
    const Collected r = collect(weldedByPosition(both));
    ASSERT_TRUE(r.result.ok) << r.result.message;
    EXPECT_EQ(r.report.totalPairCount, c.pairs);
    EXPECT_EQ(r.report.pairs.size(), c.pairs);
    EXPECT_EQ(r.report.ambiguousPairCountLowerBound > 0, c.ambiguous);
    EXPECT_FALSE(r.report.scanTruncated);
    // Every pair joins a face of each box.
    for (const SelfIntersectionPair& p : r.report.pairs) {
        EXPECT_NE(p.faceAId < 12, p.faceBId < 12) << p.faceAId << " " << p.faceBId;
    }
}

const TwoBoxCase kTwoBoxCases[] = {
    // Six crossing segments, one per pair of a side of each cube, each in one
    // triangle of either side and ending on edges of both: the pair tests
    // alone leave them ambiguous. The neighbouring triangles touch those
    // segments' ends only, and stay ambiguous.
    {"halfOffset", {5, 5, 5}, {15, 15, 15}, 6, true},
    {"restingFaceToFace", {0, 0, 10}, {10, 10, 20}, 0, true},
    {"sharingOneEdge", {10, 10, 0}, {20, 20, 10}, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Cubes, TwoBoxes, ::testing::ValuesIn(kTwoBoxCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SelfIntersections, PairLimitTruncatesTheScan) {
    IndexedMesh m;
    for (int i = 0; i < 6000; ++i) {
        addCrossingPair(m, 10.0 * i);
    }
    const Collected c = collect(m, 5000);
    ASSERT_TRUE(c.result.ok) << c.result.message;
    ASSERT_EQ(c.report.pairs.size(), 5000u);
    EXPECT_EQ(c.report.totalPairCount, 5001u);
    EXPECT_EQ(c.report.collectionLimit, 5001u);
    EXPECT_TRUE(c.report.scanTruncated);
    EXPECT_FALSE(c.report.totalPairCountExact);
    // Scan order runs along x, the standing face of each pair first.
    for (std::uint32_t i : {0u, 1u, 4999u}) {
        EXPECT_EQ(c.report.pairs[i].faceAId, 2 * i + 1);
        EXPECT_EQ(c.report.pairs[i].faceBId, 2 * i);
    }
}

TEST(SelfIntersections, PairLimitMetExactlyIsNotTruncated) {
    IndexedMesh m;
    for (int i = 0; i < 3; ++i) {
        addCrossingPair(m, 10.0 * i);
    }
    const Collected c = collect(m, 3);
    ASSERT_TRUE(c.result.ok);
    EXPECT_EQ(c.report.pairs.size(), 3u);
    EXPECT_EQ(c.report.totalPairCount, 3u);
    EXPECT_FALSE(c.report.scanTruncated);
    EXPECT_TRUE(c.report.totalPairCountExact);
}

TEST(SelfIntersections, AmbiguousPairsTruncateAtTheCollectionLimit) {
    IndexedMesh m;
    for (int i = 0; i < 5; ++i) {
        addTouchingPair(m, 10.0 * i);
    }
    const Collected c = collect(m, 2);
    ASSERT_TRUE(c.result.ok);
    EXPECT_EQ(c.report.collectionLimit, 3u);
    EXPECT_EQ(c.report.ambiguousPairCountLowerBound, 3u);
    EXPECT_TRUE(c.report.scanTruncated);
    EXPECT_FALSE(c.report.totalPairCountExact);
}

struct RefusalCase {
    const char* name;
    IndexedMesh mesh;
    std::uint32_t pairLimit;
    const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class SelfIntersectionInput : public testing::TestWithParam<RefusalCase> {};

TEST_P(SelfIntersectionInput, IsRefused) {
    const RefusalCase& c = GetParam();
    const Collected out = collect(c.mesh, c.pairLimit);
    EXPECT_FALSE(out.result.ok);
    EXPECT_EQ(out.result.message, c.message);
    EXPECT_TRUE(out.report.pairs.empty());
    EXPECT_EQ(out.report.totalPairCount, 0u);
    EXPECT_EQ(out.report.collectionLimit, c.pairLimit + 1u);
    EXPECT_FALSE(out.report.scanTruncated);
    EXPECT_FALSE(out.report.totalPairCountExact);
}

IndexedMesh crossingPair() {
    IndexedMesh m;
    addCrossingPair(m, 0);
    return m;
}

IndexedMesh withVertex(std::size_t index, Vec3 p) {
    IndexedMesh m = crossingPair();
    m.vertices[index] = p;
    return m;
}

IndexedMesh withFace(std::size_t index, Face f) {
    IndexedMesh m = crossingPair();
    m.faces[index] = f;
    return m;
}

constexpr double kInf = std::numeric_limits<double>::infinity();
const char* const kInvalidInput = "invalid self-intersection collection input";
const char* const kInvalidIndex = "self-intersection face index is invalid";
const char* const kDegenerate = "self-intersection face is degenerate";

INSTANTIATE_TEST_SUITE_P(
    Input, SelfIntersectionInput,
    testing::Values(
        RefusalCase{"ZeroPairLimit", crossingPair(), 0, kInvalidInput},
        RefusalCase{"PairLimitWraps", crossingPair(), std::numeric_limits<std::uint32_t>::max(),
                    kInvalidInput},
        RefusalCase{"NoFaces", IndexedMesh{{{0, 0, 0}}, {}}, 5000, kInvalidInput},
        RefusalCase{"IndexPastTheEnd", withFace(1, {3, 4, 6}), 5000, kInvalidIndex},
        RefusalCase{"VertexAtInfinity", withVertex(4, {2, 1, kInf}), 5000, kInvalidIndex},
        RefusalCase{"VertexNaN", withVertex(0, {std::numeric_limits<double>::quiet_NaN(), 0, 0}),
                    5000, kInvalidIndex},
        RefusalCase{"RepeatedIndex", withFace(0, {0, 1, 1}), 5000, kDegenerate},
        RefusalCase{"Collinear", withVertex(2, {1, -1, 0}), 5000, kDegenerate},
        // Faces are checked in order: the degenerate face 0 is
        // reported before the bad index of face 1.
        RefusalCase{"FirstFaceWins",
                    [] {
                        IndexedMesh m = withFace(0, {0, 0, 1});
                        m.faces[1] = {3, 4, 9};
                        return m;
                    }(),
                    5000, kDegenerate}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(SelfIntersectionBudget, CandidatePairs) {
    // 4200 triangles in parallel planes x + y + z = c whose boxes all
    // overlap: 8.8 million candidates against a budget of 4,300,800, too
    // many for the sweep, and the hierarchy's checks run out at that budget.
    IndexedMesh m;
    for (int i = 0; i < 4200; ++i) {
        const double c = 0.01 * i;
        addTriangle(m, {c + 100, -50, -50}, {-50, c + 100, -50}, {-50, -50, c + 100});
    }
    const Collected c = collect(m);
    EXPECT_FALSE(c.result.ok);
    EXPECT_EQ(c.result.message, "containment BVH traversal budget exceeded: 4300800");
    EXPECT_EQ(c.report.totalPairCount, 0u);
    EXPECT_FALSE(c.report.scanTruncated);
    EXPECT_FALSE(c.report.totalPairCountExact);
}

TEST(SelfIntersectionBudget, GeometryInspectionsKeepTheCollectedPairs) {
    // 1500 mutually crossing faces: 1,124,250 full tests are needed, one
    // million are allowed. The largest pair limit must not be reserved up
    // front.
    const Collected c = collect(crossingFan(1500), kLargestPairLimit);
    EXPECT_FALSE(c.result.ok);
    EXPECT_EQ(c.result.message, "self-intersection geometry budget exceeded");
    EXPECT_EQ(c.report.totalPairCount, 1000000u);
    EXPECT_EQ(c.report.pairs.size(), 1000000u);
    EXPECT_EQ(c.report.collectionLimit, std::numeric_limits<std::uint32_t>::max());
    EXPECT_FALSE(c.report.scanTruncated);
    EXPECT_FALSE(c.report.totalPairCountExact);
}

TEST(SelfIntersections, EveryCallResetsTheReport) {
    IndexedMesh crossing;
    addCrossingPair(crossing, 0);
    SelfIntersectionReport report;
    ASSERT_TRUE(collectSelfIntersections(crossing.vertices, crossing.faces, 10, report).ok);
    ASSERT_EQ(report.pairs.size(), 1u);
    const IndexedMesh closed = cube(0, 1);
    ASSERT_TRUE(collectSelfIntersections(closed.vertices, closed.faces, 7, report).ok);
    EXPECT_TRUE(report.pairs.empty());
    EXPECT_EQ(report.totalPairCount, 0u);
    EXPECT_EQ(report.collectionLimit, 8u);
}

// Concentric tori around one centre circle on one angular grid: nested
// shells that never cross. Many walls stacked in a small box give the sweep
// far more candidates than the budget while the mesh stays small.
IndexedMesh nestedTori(int count) {
    IndexedMesh m;
    for (int i = 0; i < count; ++i) {
        const IndexedMesh torus = test::makeTorus(60, 15, 50.0, 5.0 + 15.0 * i / count);
        const std::uint64_t base = m.vertices.size();
        m.vertices.insert(m.vertices.end(), torus.vertices.begin(), torus.vertices.end());
        for (const Face& f : torus.faces) {
            m.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
        }
    }
    return m;
}

// Shrinks the vertices from `firstVertex` on tenfold and moves them to a
// point of the circle the tori are centred on: inside the innermost tube,
// millimetres away from every wall.
void moveToTubeCentre(IndexedMesh& m, std::size_t firstVertex, double angle) {
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    for (std::size_t v = firstVertex; v < m.vertices.size(); ++v) {
        Vec3& p = m.vertices[v];
        const Vec3 q{0.1 * p.x, 0.1 * p.y, 0.1 * p.z};
        p = {50.0 * c + q.x * c - q.y * s, 50.0 * s + q.x * s + q.y * c, q.z};
    }
}

struct Planted {
    int crossings = 0;
    int touches = 0;
    std::uint32_t pairLimit = 5000;
    PairList expectedPairs;  // smaller face first, sorted
    std::uint32_t totalPairCount = 0;
    std::uint32_t ambiguous = 0;
    bool truncated = false;
    bool exact = true;
};

void PrintTo(const Planted& p, std::ostream* os) {
    *os << p.crossings << " crossings, " << p.touches << " touches, limit " << p.pairLimit;
}

class SweepOverflow : public testing::TestWithParam<Planted> {};

// A part whose sweep would exceed the candidate budget is collected through
// the hierarchy: it must find the crossings and touches planted among the
// walls, and report an exact scan only when every contact was settled.
TEST_P(SweepOverflow, CollectsThroughTheHierarchy) {
    const Planted& p = GetParam();
    IndexedMesh m = nestedTori(24);
    const std::uint32_t tori = static_cast<std::uint32_t>(m.faces.size());
    for (int i = 0; i < p.crossings + p.touches; ++i) {
        const std::size_t first = m.vertices.size();
        if (i < p.crossings) {
            addCrossingPair(m, 0);
        } else {
            addTouchingPair(m, 0);
        }
        moveToTubeCentre(m, first, 0.3 * i);
    }
    std::vector<TriangleBox> boxes;
    for (const Face& f : m.faces) {
        boxes.push_back(triangleBounds(m.vertices[f[0]], m.vertices[f[1]], m.vertices[f[2]]));
    }
    std::vector<std::uint32_t> all(m.faces.size());
    std::iota(all.begin(), all.end(), 0u);
    ASSERT_GT(chooseSweepAxis(all, boxes).candidateEstimate,
              containmentCandidateBudget(m.faces.size()));

    const Collected c = collect(m, p.pairLimit);
    ASSERT_TRUE(c.result.ok) << c.result.message;
    PairList pairs = pairsOf(c.report);
    std::sort(pairs.begin(), pairs.end());
    PairList expected;
    for (const auto& [a, b] : p.expectedPairs) {
        expected.emplace_back(tori + a, tori + b);
    }
    EXPECT_EQ(pairs, expected);
    EXPECT_EQ(c.report.totalPairCount, p.totalPairCount);
    EXPECT_EQ(c.report.ambiguousPairCountLowerBound, p.ambiguous);
    EXPECT_EQ(c.report.scanTruncated, p.truncated);
    EXPECT_EQ(c.report.totalPairCountExact, p.exact);
}

INSTANTIATE_TEST_SUITE_P(
    NestedTori, SweepOverflow,
    testing::Values(Planted{}, Planted{3, 0, 5000, {{0, 1}, {2, 3}, {4, 5}}, 3, 0, false, true},
                    // No pair, yet not proof of none: a touch was left unsettled.
                    Planted{0, 1, 5000, {}, 0, 1, false, false},
                    Planted{2, 1, 5000, {{0, 1}, {2, 3}}, 2, 1, false, false}));

// The collection as it walks without any fan proof: every candidate whose
// boxes overlap is classified, by the sweep while its estimate fits the
// budget, else by the hierarchy.
Collected collectPairByPair(const IndexedMesh& m, std::uint32_t pairLimit) {
    Collected c;
    if (const std::optional<AnalysisResult> refused =
            startSelfIntersections(m.faces.size(), pairLimit, c.report)) {
        c.result = *refused;
        return c;
    }
    std::vector<TriangleBox> boxes;
    for (const Face& f : m.faces) {
        boxes.push_back(triangleBounds(m.vertices[f[0]], m.vertices[f[1]], m.vertices[f[2]]));
    }
    std::vector<std::uint32_t> all(m.faces.size());
    std::iota(all.begin(), all.end(), 0u);
    SelfIntersectionCollector collector(m.vertices, m.faces, pairLimit, c.report);
    const TrianglePairContext context{m.vertices, m.faces, boxes};
    std::uint32_t inspections = 0;
    bool inspectionsExceeded = false;
    const auto take = [&](std::uint32_t a, std::uint32_t b) {
        return collector.take(
            a, b, classifyTrianglePair(context, a, b, true, inspections, inspectionsExceeded));
    };
    const std::uint32_t budget = containmentCandidateBudget(m.faces.size());
    ShellSweep sweep = estimateSweepAxis(all, boxes);
    if (budget < sweep.candidateEstimate) {
        const ShellBvh bvh = buildShellBvh(all, boxes);
        std::uint32_t nodeChecks = 0;
        std::uint32_t leafChecks = 0;
        bool exceeded = false;
        BvhTraversalBudget traversal{nodeChecks, leafChecks, budget, exceeded};
        c.result = walkShellBvhSelf(bvh, boxes, traversal, take) ? collector.complete()
                   : exceeded
                       ? collector.hierarchyBudgetReached(std::uint64_t{nodeChecks} + leafChecks)
                       : collector.stopped();
        return c;
    }
    orderSweepAxis(sweep, all, boxes);
    std::uint64_t candidates = 0;
    switch (scanSelfSweepOverlaps(
        sweep, boxes, budget,
        [&](std::uint32_t a, std::uint32_t b, std::uint64_t) { return take(a, b); }, candidates)) {
        case SweepOverlapScan::complete:
            c.result = collector.complete();
            break;
        case SweepOverlapScan::limitReached:
            c.result = collector.sweepBudgetReached(candidates);
            break;
        case SweepOverlapScan::stopped:
            c.result = collector.stopped();
            break;
    }
    return c;
}

// A flat disk of `segments` triangles around its centre at `at`, in z = at.z,
// or with `cone` a cone rising to 3 above it, with one more face of the fan
// over an eighth of it, a vertical triangle through it and one lying in its
// plane across several of its triangles: crossing and touching pairs among
// many fan pairs, some around the centre. The vertical triangle
// lies on the side of small x, which a walk of the hierarchy reaches first.
IndexedMesh piercedDisk(std::uint32_t segments, const Vec3& at, bool cone = false) {
    IndexedMesh m;
    const double pi = 3.14159265358979323846;
    m.vertices.push_back({at.x, at.y, at.z + (cone ? 3.0 : 0.0)});
    for (std::uint32_t k = 0; k < segments; ++k) {
        const double a = 2.0 * pi * k / segments;
        m.vertices.push_back({at.x + 10.0 * std::cos(a), at.y + 10.0 * std::sin(a), at.z});
    }
    for (std::uint64_t k = 0; k < segments; ++k) {
        m.faces.push_back({0, 1 + k, 1 + (k + 1) % segments});
    }
    // A wide face of the fan over an eighth of it.
    m.faces.push_back({0, 1 + segments / 2, 1 + segments / 2 + segments / 8});
    addTriangle(m, {at.x - 8, at.y + 0.5, at.z - 1}, {at.x - 4, at.y + 0.5, at.z - 1},
                {at.x - 6, at.y + 0.5, at.z + 5});
    addTriangle(m, {at.x - 7, at.y - 1, at.z}, {at.x - 3, at.y - 1, at.z},
                {at.x - 5, at.y - 4, at.z});
    return m;
}

// A bicone of `segments` around its equator's centre at `at` (poles 10
// above and below it), with a vertical triangle piercing it near the upper
// pole: crossing pairs among many fan pairs around poles that are not flat.
IndexedMesh piercedBicone(std::uint32_t segments, const Vec3& at) {
    IndexedMesh m = translated(test::makeBicone(segments), at);
    addTriangle(m, {at.x - 2, at.y + 0.5, at.z + 7}, {at.x + 2, at.y + 0.5, at.z + 7},
                {at.x, at.y + 0.5, at.z + 12});
    return m;
}

// 2 n long thin triangles that meet nowhere, yet overlap a great many others
// along every axis: n span x at y = i, n span y at x = i higher up. Their
// sweep estimate, at least n^2, exceeds the budget from n = 2400 on, while a
// walk of their hierarchy finds no overlapping pair.
IndexedMesh stackedSlivers(int n) {
    IndexedMesh m;
    for (int i = 0; i < n; ++i) {
        const double at = 100.0 * i / n;
        addTriangle(m, {0, at, 0}, {100, at, 0.5}, {50, at + 0.01, 1});
        addTriangle(m, {at, 0, 2}, {at, 100, 2.5}, {at + 0.01, 50, 3});
    }
    return m;
}

struct FanTable {
    const char* name;
    IndexedMesh (*make)();
    bool hierarchy;             // the sweep's estimate exceeds the budget
    std::uint32_t provenF = 0;  // for a sweep: two faces proven apart
    std::uint32_t provenG = 0;
};

void PrintTo(const FanTable& t, std::ostream* os) {
    *os << t.name;
}

class FanProofWalks : public testing::TestWithParam<FanTable> {};

// Fan pairs proven apart are passed over without their test; the collection,
// alone or riding on the containment walk, must find exactly what the walk
// that tests every pair finds, pairs in the same order.
TEST_P(FanProofWalks, CollectWhatThePairByPairWalkCollects) {
    const FanTable& t = GetParam();
    const IndexedMesh m = t.make();
    std::vector<TriangleBox> boxes;
    for (const Face& f : m.faces) {
        boxes.push_back(triangleBounds(m.vertices[f[0]], m.vertices[f[1]], m.vertices[f[2]]));
    }
    std::vector<std::uint32_t> all(m.faces.size());
    std::iota(all.begin(), all.end(), 0u);
    ASSERT_EQ(estimateSweepAxis(all, boxes).candidateEstimate >
                  containmentCandidateBudget(m.faces.size()),
              t.hierarchy);
    // The proofs have pairs to pass over.
    bool proven = false;
    if (t.hierarchy) {
        const ShellBvh bvh = buildShellBvh(all, boxes);
        FanLeafProofs proofs(m.vertices, m.faces, bvh);
        std::vector<std::int32_t> fanLeaves;
        for (std::size_t n = 0; n < bvh.nodes.size(); ++n) {
            if (bvh.nodes[n].left < 0 &&
                proofs.sharedVertex(static_cast<std::int32_t>(n)) != FanLeafProofs::kNoVertex) {
                fanLeaves.push_back(static_cast<std::int32_t>(n));
            }
        }
        for (std::size_t x = 0; x < fanLeaves.size() && !proven; ++x) {
            for (std::size_t y = x + 1; y < fanLeaves.size() && !proven; ++y) {
                proven = proofs.apart(fanLeaves[x], fanLeaves[y]);
            }
        }
    } else {
        proven = fanFacesApart(m.vertices, m.faces, t.provenF, t.provenG);
    }
    EXPECT_TRUE(proven);

    const Collected expected = collectPairByPair(m, 5000);
    EXPECT_GT(expected.report.totalPairCount + expected.report.ambiguousPairCountLowerBound, 0u);
    const Collected c = collect(m, 5000);
    EXPECT_EQ(c.result.ok, expected.result.ok);
    EXPECT_EQ(c.result.message, expected.result.message);
    expectSameReport(c.report, expected.report);

    // One closed shell listing every face in order: the collection rides.
    std::vector<TopologyComponent> components(1);
    TopologyComponent& shell = components[0];
    shell.valid = true;
    shell.closed = true;
    shell.boundsFinite = true;
    shell.faces = all;
    shell.faceCount = all.size();
    shell.bboxMin = shell.bboxMax = m.vertices[0];
    ShellContainmentResult r;
    SelfIntersectionRide ride;
    ride.pairLimit = 5000;
    computeStrictShellContainmentCollecting(m.vertices, m.faces, components, r, ride);
    ASSERT_TRUE(ride.collected);
    EXPECT_EQ(ride.result.ok, expected.result.ok);
    EXPECT_EQ(ride.result.message, expected.result.message);
    expectSameReport(ride.report, expected.report);
}

INSTANTIATE_TEST_SUITE_P(
    Fans, FanProofWalks,
    testing::Values(
        FanTable{"FlatDiskBySweep",
                 [] {
                     return piercedDisk(300, {0, 0, 0});
                 },
                 false, 1, 100},
        // Faces 2 and 402: bottom cap triangles 0 and 100.
        FanTable{
            "FanCylinderBySweep",
            [] {
                return joined({test::makeFanCappedCylinder(300), piercedDisk(40, {0, 0, 0.5})});
            },
            false, 2, 402},
        FanTable{"FlatDiskByHierarchy",
                 [] {
                     return joined({stackedSlivers(2500), piercedDisk(300, {50, 50, 10})});
                 },
                 true},
        FanTable{"ConeByHierarchy",
                 [] {
                     return joined({stackedSlivers(2500), piercedDisk(300, {50, 50, 10}, true)});
                 },
                 true},
        FanTable{"BiconeByHierarchy",
                 [] {
                     return joined({stackedSlivers(2500), piercedBicone(400, {50, 50, 20})});
                 },
                 true}),
    [](const testing::TestParamInfo<FanTable>& info) { return std::string(info.param.name); });

TEST(SweepOverflowLimits, PairLimitTruncatesTheHierarchy) {
    IndexedMesh m = nestedTori(24);
    for (int i = 0; i < 3; ++i) {
        const std::size_t first = m.vertices.size();
        addCrossingPair(m, 0);
        moveToTubeCentre(m, first, 0.3 * i);
    }
    const Collected c = collect(m, 2);
    ASSERT_TRUE(c.result.ok) << c.result.message;
    EXPECT_EQ(c.report.pairs.size(), 2u);
    EXPECT_EQ(c.report.totalPairCount, 3u);
    EXPECT_TRUE(c.report.scanTruncated);
    EXPECT_FALSE(c.report.totalPairCountExact);
}

TEST(SweepOverflowLimits, GeometryBudgetStillFailsTheHierarchy) {
    // 2100 mutually crossing faces: 2.2 million sweep candidates exceed the
    // budget of 2,150,400, and the hierarchy runs out of full tests first.
    const Collected c = collect(crossingFan(2100), kLargestPairLimit);
    EXPECT_FALSE(c.result.ok);
    EXPECT_EQ(c.result.message, "self-intersection geometry budget exceeded");
    EXPECT_EQ(c.report.pairs.size(), 1000000u);
    EXPECT_FALSE(c.report.totalPairCountExact);
}

}  // namespace self_intersections_test
}  // namespace vantrel
