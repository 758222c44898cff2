/*
 * Tests computeTopology on small hand-built meshes. Checked are component numbering, boundary and
 * non-manifold edges, open edge uses, non-manifold vertex fans, area, signed and net volume,
 * bounds and the component budget. Also checked are the input checks, which clear the whole result
 * and report a message. Each run builds face records from the same mesh, then passes them with the
 * vertices and faces. Some tests edit or replace those records to show which record fields are
 * read and in what order bad input is found.
 */
#include "meshcore/geometry/topology.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "meshcore/geometry/face_records.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace topology_test {

struct TopologyRun {
    AnalysisResult result;
    TopologyResult topology;
};

// Records are built first because computeTopology reads face areas from them. budget caps the
// number of components and is 256 unless a test passes its own.
TopologyRun topologyOf(const IndexedMesh& m, std::uint32_t budget = 256) {
    std::vector<FaceRecord> records;
    EXPECT_TRUE(buildFaceRecords(m.vertices, m.faces, records).ok);
    TopologyRun run;
    run.result = computeTopology(m.vertices, m.faces, records, run.topology, budget);
    return run;
}

using testmesh::append;
using testmesh::reversed;
using testmesh::tetrahedron;

// Every box in this file is built by testmesh::boxFlippedCaps.
IndexedMesh box(const Vec3& lo, const Vec3& hi) {
    return testmesh::boxFlippedCaps(lo, hi);
}

// A unit right triangle in z = 0 with its corner at (x, 0). Callers space them 2 apart so no two
// touch.
IndexedMesh triangleAt(double x) {
    IndexedMesh m;
    m.vertices = {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}};
    m.faces = {{0, 1, 2}};
    return m;
}

// Keeps only the endpoints, so edge lists compare as plain pairs.
std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs(const std::vector<TopologyEdge>& e) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const TopologyEdge& x : e) {
        out.emplace_back(x.a, x.b);
    }
    return out;
}

using EdgeList = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

TEST(ComputeTopology, SingleTriangle) {
    IndexedMesh m;
    m.vertices = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
    // The face is given as {2, 0, 1}, yet the boundary edges must come out as (smaller, larger)
    // pairs in sorted order.
    m.faces = {{2, 0, 1}};
    const TopologyRun run = topologyOf(m);
    ASSERT_TRUE(run.result.ok);
    EXPECT_EQ(run.result.message, "");
    const TopologyResult& t = run.topology;
    EXPECT_EQ(t.state, EvidenceState::valid);
    ASSERT_EQ(t.componentCount, 1u);
    EXPECT_EQ(t.bodyCount, 1u);
    EXPECT_EQ(pairs(t.boundaryEdges), (EdgeList{{0, 1}, {0, 2}, {1, 2}}));
    EXPECT_TRUE(t.nonManifoldEdges.empty());
    EXPECT_TRUE(t.nonManifoldVertices.empty());
    const TopologyComponent& c = t.components[0];
    EXPECT_TRUE(c.valid);
    EXPECT_FALSE(c.closed);
    ASSERT_EQ(c.openEdgeUses.size(), 3u);
    EXPECT_EQ(c.openEdgeUses[1].a, 0u);
    EXPECT_EQ(c.openEdgeUses[1].b, 2u);
    EXPECT_EQ(c.openEdgeUses[1].useCount, 1u);
    EXPECT_EQ(c.signedVolume, 0.0);
    EXPECT_EQ(t.trappedVolumeCount, 0u);
    EXPECT_EQ(t.netVolume, 0.0);
    // Legs of 1 give area 0.5, reported as 0.005. The cube case below, side 10 with area 6 and
    // volume 1, shows each length unit as a tenth of the reported unit.
    EXPECT_DOUBLE_EQ(t.componentArea[0], 0.005);
}

struct ClosedShellCase {
    const char* name;
    IndexedMesh mesh;
    // Whether the mesh is flipped to inward winding before the run.
    bool reversed;
    double area;    // cm^2
    double volume;  // cm^3, outward winding
    Vec3 lo;
    Vec3 hi;
};

class ClosedShell : public ::testing::TestWithParam<ClosedShellCase> {};

// The same shell wound either way must give the same area, bounds and net volume. Only the sign of
// signedVolume and the trapped-volume count change.
TEST_P(ClosedShell, AreaVolumeAndBounds) {
    const ClosedShellCase& tc = GetParam();
    IndexedMesh m = tc.mesh;
    if (tc.reversed) {
        m = reversed(std::move(m));
    }
    const TopologyRun run = topologyOf(m);
    ASSERT_TRUE(run.result.ok) << run.result.message;
    const TopologyResult& t = run.topology;
    ASSERT_EQ(t.componentCount, 1u);
    const TopologyComponent& c = t.components[0];
    EXPECT_TRUE(c.closed);
    EXPECT_TRUE(c.openEdgeUses.empty());
    EXPECT_TRUE(c.nonManifoldVertexFans.empty());
    EXPECT_TRUE(t.boundaryEdges.empty());
    EXPECT_TRUE(t.nonManifoldEdges.empty());
    EXPECT_TRUE(t.nonManifoldVertices.empty());
    EXPECT_EQ(c.faceCount, m.faces.size());
    EXPECT_NEAR(t.componentArea[0], tc.area, 1e-6);
    const double sign = tc.reversed ? -1.0 : 1.0;
    EXPECT_NEAR(c.signedVolume, sign * tc.volume, 1e-7);
    EXPECT_EQ(t.trappedVolumeCount, tc.reversed ? 1u : 0u);
    // Net volume is compared as a positive value for both windings.
    EXPECT_NEAR(t.netVolume, tc.volume, 1e-7);
    EXPECT_TRUE(c.boundsFinite);
    EXPECT_EQ(c.bboxMin.x, tc.lo.x);
    EXPECT_EQ(c.bboxMin.y, tc.lo.y);
    EXPECT_EQ(c.bboxMin.z, tc.lo.z);
    EXPECT_EQ(c.bboxMax.x, tc.hi.x);
    EXPECT_EQ(c.bboxMax.y, tc.hi.y);
    EXPECT_EQ(c.bboxMax.z, tc.hi.z);
}

// The cube of side 10 gives 600 / 100 = 6 and 1000 / 1000 = 1. The reversed 10 x 20 x 30 box gives
// 2 x (200 + 600 + 300) / 100 = 22 and 6000 / 1000 = 6.
INSTANTIATE_TEST_SUITE_P(
    Shells, ClosedShell,
    ::testing::Values(
        ClosedShellCase{"tetrahedron",
                        tetrahedron(),
                        false,
                        2.3660254037844384,
                        0.16666666666666666,
                        {0, 0, 0},
                        {10, 10, 10}},
        ClosedShellCase{"tetrahedronReversed",
                        tetrahedron(),
                        true,
                        2.3660254037844384,
                        0.16666666666666666,
                        {0, 0, 0},
                        {10, 10, 10}},
        ClosedShellCase{
            "cube", box({-5, -5, -5}, {5, 5, 5}), false, 6.0, 1.0, {-5, -5, -5}, {5, 5, 5}},
        // Far from the origin, so the volume relies on the first-vertex shift.
        ClosedShellCase{"farCube",
                        box({1e6, 2e6, -3e6}, {1e6 + 10, 2e6 + 10, -3e6 + 10}),
                        false,
                        6.0,
                        1.0,
                        {1e6, 2e6, -3e6},
                        {1e6 + 10, 2e6 + 10, -3e6 + 10}},
        ClosedShellCase{"cubeReversed",
                        box({0, 0, 0}, {10, 20, 30}),
                        true,
                        22.0,
                        6.0,
                        {0, 0, 0},
                        {10, 20, 30}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ComputeTopology, BoxWithInwardCavity) {
    // A 30 cube around an inward 10 cube: 27000 / 1000 = 27 and -1000 / 1000 = -1, for a net of
    // 26.
    IndexedMesh m = box({0, 0, 0}, {30, 30, 30});
    append(m, reversed(box({10, 10, 10}, {20, 20, 20})));
    const TopologyRun run = topologyOf(m);
    ASSERT_TRUE(run.result.ok) << run.result.message;
    const TopologyResult& t = run.topology;
    ASSERT_EQ(t.componentCount, 2u);
    EXPECT_EQ(t.bodyCount, 2u);
    EXPECT_NEAR(t.components[0].signedVolume, 27.0, 1e-9);
    EXPECT_NEAR(t.components[1].signedVolume, -1.0, 1e-9);
    EXPECT_TRUE(t.components[0].closed);
    EXPECT_TRUE(t.components[1].closed);
    EXPECT_EQ(t.trappedVolumeCount, 1u);
    EXPECT_NEAR(t.netVolume, 26.0, 1e-9);
    // Area is per component and unsigned: 6 x 900 / 100 = 54.
    EXPECT_NEAR(t.componentArea[0], 54.0, 1e-9);
    EXPECT_NEAR(t.componentArea[1], 6.0, 1e-9);
    EXPECT_EQ(t.components[1].bboxMin.x, 10.0);
    EXPECT_EQ(t.components[1].bboxMax.z, 20.0);

    // A cavity larger than its shell's volume leaves a negative sum whose
    // magnitude is reported.
    IndexedMesh inverted = box({0, 0, 0}, {10, 10, 10});
    // The reversed box sits beside the first, not inside it, so the volumes 1 and -27 sum to -26.
    append(inverted, reversed(box({20, 0, 0}, {50, 30, 30})));
    const TopologyRun run2 = topologyOf(inverted);
    ASSERT_TRUE(run2.result.ok);
    EXPECT_NEAR(run2.topology.netVolume, 26.0, 1e-9);
    EXPECT_EQ(run2.topology.trappedVolumeCount, 1u);
}

// Components are numbered by their lowest face index, not by vertex order or by the order pieces
// were appended.
TEST(ComputeTopology, ComponentsOrderedBySmallestFace) {
    // Face order interleaves three pieces; the piece that owns face 0 has the
    // highest vertex indices.
    IndexedMesh a = triangleAt(0);
    IndexedMesh b = triangleAt(10);
    IndexedMesh c = triangleAt(20);
    IndexedMesh m;
    append(m, b);                      // vertices 0..2
    append(m, c);                      // vertices 3..5
    append(m, a);                      // vertices 6..8
    m.vertices.push_back({1, 1, 0});   // 9, second face of piece a
    m.vertices.push_back({11, 1, 0});  // 10, second face of piece b
    // Face 0 uses piece a's vertices 6..8, face 1 piece b's, face 2 piece c's. Faces 3 and 4 give
    // a and b a second triangle.
    m.faces = {{6, 7, 8}, {0, 1, 2}, {3, 4, 5}, {7, 9, 8}, {1, 10, 2}};
    const TopologyRun run = topologyOf(m);
    ASSERT_TRUE(run.result.ok);
    const TopologyResult& t = run.topology;
    ASSERT_EQ(t.componentCount, 3u);
    EXPECT_EQ(t.faceComponent, (std::vector<std::uint32_t>{0, 1, 2, 0, 1}));
    EXPECT_EQ(t.components[0].faces, (std::vector<std::uint32_t>{0, 3}));
    EXPECT_EQ(t.components[1].faces, (std::vector<std::uint32_t>{1, 4}));
    EXPECT_EQ(t.components[2].faces, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(t.components[0].faceCount, 2u);
    EXPECT_EQ(t.components[2].faceCount, 1u);
    // Two triangles of area 0.5 make 1.0, reported as 0.01.
    EXPECT_DOUBLE_EQ(t.componentArea[0], 0.01);
    EXPECT_EQ(t.components[1].bboxMin.x, 10.0);
    EXPECT_EQ(t.components[1].bboxMax.x, 11.0);
    EXPECT_EQ(t.components[1].bboxMax.y, 1.0);
}

struct EdgeClassCase {
    const char* name;
    std::vector<Face> faces;
    EdgeList boundary;
    EdgeList nonManifold;
    std::vector<std::uint32_t> openUseCounts;  // component 0, in list order
};

class EdgeClasses : public ::testing::TestWithParam<EdgeClassCase> {};

// A use count of 1 is boundary and more than 2 is non-manifold. Every count other than 2 also
// appears among the component's open uses, sorted by endpoints.
TEST_P(EdgeClasses, ListsEdgesByUseCount) {
    const EdgeClassCase& tc = GetParam();
    IndexedMesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
    m.faces = tc.faces;
    const TopologyRun run = topologyOf(m);
    ASSERT_TRUE(run.result.ok) << run.result.message;
    const TopologyResult& t = run.topology;
    EXPECT_EQ(pairs(t.boundaryEdges), tc.boundary);
    EXPECT_EQ(pairs(t.nonManifoldEdges), tc.nonManifold);
    ASSERT_EQ(t.componentCount, 1u);
    const TopologyComponent& c = t.components[0];
    std::vector<std::uint32_t> counts;
    EdgeList open;
    for (const TopologyEdgeUse& u : c.openEdgeUses) {
        counts.push_back(u.useCount);
        open.emplace_back(u.a, u.b);
    }
    EXPECT_EQ(counts, tc.openUseCounts);
    EXPECT_TRUE(std::is_sorted(open.begin(), open.end()));
    EXPECT_FALSE(c.closed);
}

// In the degenerate case, face {1, 0, 1} adds two uses to edge 0-1, making 3. Its collapsed edge
// 1-1 is expected in no list.
INSTANTIATE_TEST_SUITE_P(
    Edges, EdgeClasses,
    ::testing::Values(EdgeClassCase{"threeFacesOnOneEdge",
                                    {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}},
                                    {{0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}},
                                    {{0, 1}},
                                    {3, 1, 1, 1, 1, 1, 1}},
                      // A face that uses one edge twice is counted twice on it.
                      EdgeClassCase{"degenerateFaceDoublesAnEdge",
                                    {{0, 1, 2}, {1, 0, 1}},
                                    {{0, 2}, {1, 2}},
                                    {{0, 1}},
                                    {3, 1, 1}},
                      EdgeClassCase{"twoFacesAreManifold",
                                    {{0, 1, 2}, {1, 0, 3}},
                                    {{0, 2}, {0, 3}, {1, 2}, {1, 3}},
                                    {},
                                    {1, 1, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected lists come from a std::map keyed by (smaller, larger) vertex, so they are in key
// order however the faces are listed.
TEST(ComputeTopology, EdgeListsMatchReferenceOnScrambledSheet) {
    // A 12 x 12 vertex grid, indices scrambled, some faces removed and some
    // doubled, so discovery order and key order disagree.
    constexpr std::uint64_t kN = 12;
    constexpr std::uint64_t kV = kN * kN;
    // 37 shares no factor with 144, so this permutes the indices. For example, id(0, 1) = 37 and
    // id(0, 4) = 148 % 144 = 4.
    auto id = [](std::uint64_t i, std::uint64_t j) { return ((i * kN + j) * 37) % kV; };
    IndexedMesh m;
    m.vertices.resize(kV);
    for (std::uint64_t i = 0; i < kN; ++i) {
        for (std::uint64_t j = 0; j < kN; ++j) {
            m.vertices[id(i, j)] = Vec3{static_cast<double>(i), static_cast<double>(j), 0.0};
        }
    }
    for (std::uint64_t i = 0; i + 1 < kN; ++i) {
        for (std::uint64_t j = 0; j + 1 < kN; ++j) {
            const std::uint64_t cell = i * kN + j;
            // Skipped cells leave holes whose rims become boundary edges.
            if (cell % 7 == 3) {
                continue;
            }
            m.faces.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            m.faces.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
            // Repeating a triangle raises each of its edges by one use. The cell's diagonal,
            // already used twice, reaches 3 and becomes non-manifold.
            if (cell % 11 == 5) {
                m.faces.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            }
        }
    }
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> uses;
    for (const Face& f : m.faces) {
        for (int k = 0; k < 3; ++k) {
            const auto u = static_cast<std::uint32_t>(f[k]);
            const auto w = static_cast<std::uint32_t>(f[(k + 1) % 3]);
            // The key orders endpoints the same way the result's lists do.
            ++uses[{std::min(u, w), std::max(u, w)}];
        }
    }
    EdgeList boundary;
    EdgeList nonManifold;
    std::vector<TopologyEdgeUse> open;
    for (const auto& [edge, n] : uses) {
        if (n == 1) {
            boundary.push_back(edge);
        } else if (n > 2) {
            nonManifold.push_back(edge);
        }
        // Every count other than 2 is an open use, boundary and non-manifold alike.
        if (n != 2) {
            open.push_back({edge.first, edge.second, n});
        }
    }
    // Makes sure the doubled faces did produce non-manifold edges, so that comparison is not over
    // empty lists.
    ASSERT_FALSE(nonManifold.empty());

    const TopologyRun run = topologyOf(m);
    ASSERT_TRUE(run.result.ok);
    const TopologyResult& t = run.topology;
    EXPECT_EQ(pairs(t.boundaryEdges), boundary);
    EXPECT_EQ(pairs(t.nonManifoldEdges), nonManifold);
    std::vector<TopologyEdgeUse> listed;
    for (const TopologyComponent& c : t.components) {
        listed.insert(listed.end(), c.openEdgeUses.begin(), c.openEdgeUses.end());
    }
    // Open uses are spread over components, so they are merged and sorted before comparing. Only
    // the global lists must already be in key order.
    std::sort(listed.begin(), listed.end(), [](const auto& x, const auto& y) {
        return std::pair(x.a, x.b) < std::pair(y.a, y.b);
    });
    ASSERT_EQ(listed.size(), open.size());
    for (std::size_t i = 0; i < open.size(); ++i) {
        EXPECT_EQ(listed[i].a, open[i].a);
        EXPECT_EQ(listed[i].b, open[i].b);
        EXPECT_EQ(listed[i].useCount, open[i].useCount);
    }
}

// The two triangles share vertex 0 but no edge. They are separate components, and each must record
// vertex 0 with two fans.
TEST(ComputeTopology, TrianglesSharingOnlyAVertex) {
    IndexedMesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
    m.faces = {{0, 1, 2}, {0, 3, 4}};
    const TopologyRun run = topologyOf(m);
    ASSERT_TRUE(run.result.ok);
    const TopologyResult& t = run.topology;
    ASSERT_EQ(t.componentCount, 2u);
    EXPECT_EQ(t.nonManifoldVertices, (std::vector<std::uint32_t>{0}));
    for (const TopologyComponent& c : t.components) {
        ASSERT_EQ(c.nonManifoldVertexFans.size(), 1u);
        EXPECT_EQ(c.nonManifoldVertexFans[0].vertex, 0u);
        EXPECT_EQ(c.nonManifoldVertexFans[0].fanCount, 2u);
    }
}

TEST(ComputeTopology, PinchedVertexInsideOneComponent) {
    // A 3 x 3 vertex sheet with corner (2, 0) welded onto corner (0, 2):
    // vertex 2 has two fans but the sheet stays one component, which lists
    // the vertex once.
    IndexedMesh m;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m.vertices.push_back({static_cast<double>(i), static_cast<double>(j), 0.0});
        }
    }
    auto id = [](std::uint64_t i, std::uint64_t j) -> std::uint64_t {
        // Index 6, the plain position of (2, 0), is never used, because its faces go to vertex 2
        // instead.
        return i == 2 && j == 0 ? 2 : i * 3 + j;
    };
    for (std::uint64_t i = 0; i < 2; ++i) {
        for (std::uint64_t j = 0; j < 2; ++j) {
            m.faces.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            m.faces.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    }
    const TopologyRun run = topologyOf(m);
    ASSERT_TRUE(run.result.ok);
    const TopologyResult& t = run.topology;
    ASSERT_EQ(t.componentCount, 1u);
    EXPECT_EQ(t.nonManifoldVertices, (std::vector<std::uint32_t>{2}));
    const auto& fans = t.components[0].nonManifoldVertexFans;
    ASSERT_EQ(fans.size(), 1u);
    EXPECT_EQ(fans[0].vertex, 2u);
    EXPECT_EQ(fans[0].fanCount, 2u);
}

struct BudgetCase {
    const char* name;
    int triangles;
    std::uint32_t budget;
    bool ok;
};

class ComponentBudget : public ::testing::TestWithParam<BudgetCase> {};

// Triangles placed apart are separate pieces, so n triangles make n components. The cases show the
// budget is the largest allowed count: 256 passes at 256, 257 fails, and a budget of 0 rejects
// even one.
TEST_P(ComponentBudget, FailsOnlyWhenExceeded) {
    const BudgetCase& tc = GetParam();
    IndexedMesh m;
    for (int i = 0; i < tc.triangles; ++i) {
        append(m, triangleAt(2.0 * i));
    }
    const TopologyRun run = topologyOf(m, tc.budget);
    EXPECT_EQ(run.result.ok, tc.ok);
    if (tc.ok) {
        EXPECT_EQ(run.topology.componentCount, static_cast<std::uint32_t>(tc.triangles));
        EXPECT_EQ(run.topology.state, EvidenceState::valid);
    } else {
        EXPECT_EQ(run.result.message, "component budget exceeded");
        EXPECT_EQ(run.topology.state, EvidenceState::unavailable);
        // On failure every output is emptied rather than left partly filled.
        EXPECT_TRUE(run.topology.components.empty());
        EXPECT_TRUE(run.topology.faceComponent.empty());
        EXPECT_TRUE(run.topology.componentArea.empty());
        EXPECT_EQ(run.topology.componentCount, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Budgets, ComponentBudget,
                         ::testing::Values(BudgetCase{"atBudget", 256, 256, true},
                                           BudgetCase{"overBudget", 257, 256, false},
                                           BudgetCase{"zeroBudget", 1, 0, false},
                                           BudgetCase{"oneOfOne", 1, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    IndexedMesh mesh;
    // Applied to the face records after they were built.
    void (*editRecords)(std::vector<FaceRecord>&);
    const char* message;
    EvidenceState state;
};

class TopologyFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(TopologyFailure, ResetsOutputAndReports) {
    const FailureCase& tc = GetParam();
    std::vector<FaceRecord> records;
    buildFaceRecords(tc.mesh.vertices, tc.mesh.faces, records);
    if (tc.editRecords != nullptr) {
        tc.editRecords(records);
    }
    // Start from a filled result so that a missing reset shows.
    TopologyResult out;
    const IndexedMesh filled = tetrahedron();
    std::vector<FaceRecord> filledRecords;
    buildFaceRecords(filled.vertices, filled.faces, filledRecords);
    // A successful run on another mesh first fills every output field.
    ASSERT_TRUE(computeTopology(filled.vertices, filled.faces, filledRecords, out, 256).ok);

    // The same output object is reused, so each empty field below shows it was cleared.
    const AnalysisResult r = computeTopology(tc.mesh.vertices, tc.mesh.faces, records, out, 256);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, tc.message);
    EXPECT_EQ(out.state, tc.state);
    EXPECT_TRUE(out.components.empty());
    EXPECT_TRUE(out.boundaryEdges.empty());
    EXPECT_TRUE(out.nonManifoldEdges.empty());
    EXPECT_TRUE(out.nonManifoldVertices.empty());
    EXPECT_TRUE(out.faceComponent.empty());
    EXPECT_TRUE(out.componentArea.empty());
    EXPECT_EQ(out.componentCount, 0u);
    EXPECT_EQ(out.bodyCount, 0u);
    EXPECT_EQ(out.trappedVolumeCount, 0u);
    EXPECT_EQ(out.netVolume, 0.0);
}

// Takes the mesh by value and returns the changed copy.
IndexedMesh withVertex(IndexedMesh m, std::size_t i, Vec3 p) {
    m.vertices[i] = p;
    return m;
}

IndexedMesh withFace(IndexedMesh m, std::size_t i, Face f) {
    m.faces[i] = f;
    return m;
}

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every failure reports invalid. The ordering cases put a bad index in face 1 and a bad area in
// record 0, 1 or 2, showing that faces are checked in order with each face's area before its
// indices. A negative area gets the same message as a non-finite one.
INSTANTIATE_TEST_SUITE_P(
    Failures, TopologyFailure,
    ::testing::Values(
        FailureCase{"noFaces", IndexedMesh{tetrahedron().vertices, {}}, nullptr, "no faces",
                    EvidenceState::invalid},
        FailureCase{"recordCountMismatch", tetrahedron(),
                    [](std::vector<FaceRecord>& r) { r.pop_back(); },
                    "face/triangle count mismatch", EvidenceState::invalid},
        // Unused vertices are checked too.
        FailureCase{"infiniteUnusedVertex",
                    [] {
                        IndexedMesh m = tetrahedron();
                        // Added after the faces, so no face refers to it.
                        m.vertices.push_back({0, kInf, 0});
                        return m;
                    }(),
                    nullptr, "non-finite vertex coordinate", EvidenceState::invalid},
        FailureCase{"nanVertex", withVertex(tetrahedron(), 2, {0, 0, kNan}), nullptr,
                    "non-finite vertex coordinate", EvidenceState::invalid},
        FailureCase{"negativeArea", tetrahedron(),
                    [](std::vector<FaceRecord>& r) { r[2].area = -1.0; },
                    "non-finite triangle area", EvidenceState::invalid},
        FailureCase{"nanArea", tetrahedron(), [](std::vector<FaceRecord>& r) { r[3].area = kNan; },
                    "non-finite triangle area", EvidenceState::invalid},
        FailureCase{"infiniteArea", tetrahedron(),
                    [](std::vector<FaceRecord>& r) { r[0].area = kInf; },
                    "non-finite triangle area", EvidenceState::invalid},
        FailureCase{"indexAtVertexCount", withFace(tetrahedron(), 1, {0, 4, 3}), nullptr,
                    "face vertex index out of range", EvidenceState::invalid},
        FailureCase{"indexPast32Bits", withFace(tetrahedron(), 3, {1, 2, 1ull << 32}), nullptr,
                    "face vertex index out of range", EvidenceState::invalid},
        // Faces are checked in order, each face's area before its indices.
        FailureCase{"areaOfEarlierFaceFirst", withFace(tetrahedron(), 1, {0, 9, 3}),
                    [](std::vector<FaceRecord>& r) { r[0].area = -1.0; },
                    "non-finite triangle area", EvidenceState::invalid},
        FailureCase{"indexOfEarlierFaceFirst", withFace(tetrahedron(), 1, {0, 9, 3}),
                    [](std::vector<FaceRecord>& r) { r[2].area = kNan; },
                    "face vertex index out of range", EvidenceState::invalid},
        FailureCase{"areaBeforeIndexInOneFace", withFace(tetrahedron(), 1, {0, 9, 3}),
                    [](std::vector<FaceRecord>& r) { r[1].area = -1.0; },
                    "non-finite triangle area", EvidenceState::invalid},
        // Finite coordinates whose triple product overflows.
        FailureCase{"overflowingVolume",
                    [] {
                        IndexedMesh m = tetrahedron();
                        for (Vec3& p : m.vertices) {
                            // Each coordinate stays finite, but a product of three coordinates
                            // near 1e111 is about 1e333, past the double maximum of about 1.8e308.
                            p = Vec3{p.x * 1e110, p.y * 1e110, p.z * 1e110};
                        }
                        return m;
                    }(),
                    [](std::vector<FaceRecord>& r) {
                        for (FaceRecord& x : r) {
                            // Areas are set to 1 so the area check passes and only the volume
                            // check can fail.
                            x.area = 1.0;
                        }
                    },
                    "non-finite signed volume", EvidenceState::invalid}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ComputeTopology, NegativeZeroAreaPasses) {
    const IndexedMesh m = tetrahedron();
    std::vector<FaceRecord> records;
    buildFaceRecords(m.vertices, m.faces, records);
    // -0.0 compares equal to 0.0, so it passes as a non-negative area.
    records[1].area = -0.0;
    TopologyResult t;
    EXPECT_TRUE(computeTopology(m.vertices, m.faces, records, t, 256).ok);
    EXPECT_EQ(t.state, EvidenceState::valid);
}

// Hand-made records where only area holds a usable value. Normal and centroid are NaN and
// infinity, so reading them would show.
TEST(ComputeTopology, ReadsOnlyTheRecordArea) {
    const IndexedMesh m = tetrahedron();
    std::vector<FaceRecord> records(m.faces.size());
    for (FaceRecord& r : records) {
        r.area = 100.0;
        r.normal = Vec3{kNan, kNan, kNan};
        r.centroid = Vec3{kInf, 0, 0};
    }
    TopologyResult t;
    ASSERT_TRUE(computeTopology(m.vertices, m.faces, records, t, 256).ok);
    // Each record area of 100 counts as 1 in reported units, so 4.0 is the sum of the record
    // areas, not of the geometry's own.
    EXPECT_DOUBLE_EQ(t.componentArea[0], 4.0);
    // Volume still comes from the vertices, 1/6 as in the tetrahedron case.
    EXPECT_NEAR(t.components[0].signedVolume, 1.0 / 6.0, 1e-12);
}

}  // namespace topology_test
}  // namespace vantrel
