#include "meshcore/repair/production_cleanup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "meshcore/input/mesh_repair_state.h"
#include "tests/support/mesh_transforms.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace {

struct Counters {
    std::uint64_t opposing = 0;
    std::uint64_t degenerate = 0;
    std::uint64_t seams = 0;
    std::uint64_t orphans = 0;
    friend bool operator==(const Counters&, const Counters&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Counters& c) {
        return os << "{" << c.opposing << ", " << c.degenerate << ", " << c.seams << ", "
                  << c.orphans << "}";
    }
};

MeshCheckResult clean(IndexedMesh& mesh, Counters& c) {
    return cleanProductionMesh(mesh, c.opposing, c.degenerate, c.seams, c.orphans);
}

void append(IndexedMesh& dst, const IndexedMesh& src, const Vec3& offset) {
    testmesh::append(dst, testmesh::translated(src, offset));
}

// Unit cube wound outward; vertex index = x + 2y + 4z.
IndexedMesh cube() {
    return testmesh::cube(0, 1);
}

// Outward tetrahedron u=0, v=1, S=2, X=3 whose face (u, v, X) is fanned at
// the given points of the edge u-v; exactly collinear slivers (u, v, t1),
// (t1, v, t2), ... close the shell.
IndexedMesh tetraWithSeam(const std::vector<double>& along) {
    IndexedMesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    m.faces = {{0, 2, 1}};
    std::vector<std::uint64_t> chain{0};
    for (const double x : along) {
        chain.push_back(m.vertices.size());
        m.vertices.push_back({x, 0, 0});
    }
    chain.push_back(1);
    for (std::size_t i = 1; i < chain.size(); ++i) {
        m.faces.push_back({chain[i - 1], chain[i], 3});
    }
    m.faces.push_back({0, 3, 2});
    m.faces.push_back({1, 2, 3});
    for (std::size_t i = 1; i + 1 < chain.size(); ++i) {
        m.faces.push_back({i == 1 ? 0 : chain[i - 1], 1, chain[i]});
    }
    return m;
}

IndexedMesh cubeWithFlap(bool opposing) {
    IndexedMesh m = cube();
    m.vertices.push_back({0.5, -1, 0});  // 8, on no cube face
    m.faces.push_back({0, 1, 8});
    m.faces.push_back(opposing ? Face{0, 8, 1} : Face{1, 8, 0});
    return m;
}

// Flat triangle with a coincident opposite copy; each edge also borders a
// third face, so the pair is part of a surface, not a flap.
IndexedMesh embeddedOpposingPair() {
    IndexedMesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, -1, 0}, {1, 1, 0}, {-1, 0.5, 0}};
    m.faces = {{0, 1, 2}, {0, 2, 1}, {1, 0, 3}, {2, 1, 4}, {0, 2, 5}};
    return m;
}

IndexedMesh cubeWithLeadingOrphan() {
    IndexedMesh m = cube();
    m.vertices.insert(m.vertices.begin(), Vec3{9, 9, 9});
    for (Face& f : m.faces) {
        for (std::uint64_t& v : f) {
            ++v;
        }
    }
    return m;
}

IndexedMesh collinearOnly() {
    return IndexedMesh{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}},
                       {{0, 1, 2}, {1, 2, 3}, {0, 1, 3}}};
}

// Face F = (a, b, c) with collinear slivers on its edges a-b (apex t1) and
// b-c (apex t2); the face H = (b, t2, t1) on the far side already joins the
// two apexes. Splitting F at t1 makes t1 the far vertex across b-c, and
// splitting again there would give H a twin.
IndexedMesh seamsMeetingOneFace() {
    IndexedMesh m;
    m.vertices = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, 0, 0}, {1, 1, 0}, {1, -1, 0}, {1, 2, 0}};
    m.faces = {{0, 1, 2}, {0, 3, 1}, {1, 4, 2}, {3, 0, 5}, {1, 4, 3}, {4, 2, 6}};
    return m;
}

// The same with chains of two interior vertices: a-b holds t1, t2 and b-c
// holds t3, t4; H = (t2, b, t3) already joins the two chains.
IndexedMesh seamChainsMeetingOneFace() {
    IndexedMesh m;
    m.vertices = {{0, 0, 0},   {4, 0, 0},   {4, 2, 0},  {1, 0, 0}, {3, 0, 0},
                  {4, 0.5, 0}, {4, 1.5, 0}, {2, -1, 1}, {5, 1, 1}};
    m.faces = {{0, 1, 2}, {0, 1, 3}, {3, 1, 4}, {1, 2, 5}, {5, 2, 6},
               {3, 0, 7}, {4, 3, 7}, {4, 1, 5}, {6, 5, 8}, {2, 6, 8}};
    return m;
}

// An open T-junction patch: F = (a, b, c), the sliver (a, t, b) and two faces
// on a-t and t-b.
IndexedMesh tJunctionPatch() {
    return IndexedMesh{{{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {1, 0, 0}, {1, -1, 0}},
                       {{0, 1, 2}, {0, 3, 1}, {3, 0, 4}, {1, 3, 4}}};
}

// One two-seam chain plus single T-junctions up to `seams` seams in all. The
// chain is split only while the seam count allows the chain step.
IndexedMesh manySeams(std::size_t seams) {
    IndexedMesh m;
    append(m, tetraWithSeam({0.25, 0.75}), {-10, 5, 0});
    for (std::size_t i = 0; i + 2 < seams; ++i) {
        append(m, tJunctionPatch(), {0, 0, 3.0 * double(i)});
    }
    return m;
}

std::size_t maxEdgeUse(const IndexedMesh& m) {
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> uses;
    std::size_t most = 0;
    for (const Face& f : m.faces) {
        for (int k = 0; k < 3; ++k) {
            const UndirectedEdge e = makeUndirectedEdge(f[k], f[(k + 1) % 3]);
            most = std::max(most, ++uses[{e.lo, e.hi}]);
        }
    }
    return most;
}

std::size_t repeatedSortedFaces(const IndexedMesh& m) {
    std::set<Face> seen;
    std::size_t repeats = 0;
    for (Face f : m.faces) {
        std::sort(f.begin(), f.end());
        repeats += seen.insert(f).second ? 0 : 1;
    }
    return repeats;
}

struct CleanupCase {
    const char* name;
    IndexedMesh (*build)();
    Counters expected = {};
    const char* message = "";          // empty on success
    IndexedMesh (*after)() = nullptr;  // the exact result, when the case pins it
    bool closedShellAfter = false;     // the result must orient as one valid shell
};
void PrintTo(const CleanupCase& c, std::ostream* os) {
    *os << c.name;
}

IndexedMesh tJunctionTetra() {
    return tetraWithSeam({0.5});
}
IndexedMesh tJunctionTetraCleaned() {
    IndexedMesh m = tJunctionTetra();
    m.faces = {{1, 4, 2}, {0, 4, 3}, {4, 1, 3}, {0, 3, 2}, {1, 2, 3}, {4, 0, 2}};
    return m;
}
IndexedMesh chainTetra() {
    return tetraWithSeam({0.25, 0.75});
}
IndexedMesh chainTetraCleaned() {
    IndexedMesh m = chainTetra();
    m.faces = {{1, 5, 2}, {0, 4, 3}, {4, 5, 3}, {5, 1, 3},
               {0, 3, 2}, {1, 2, 3}, {5, 4, 2}, {4, 0, 2}};
    return m;
}
IndexedMesh opposingFlap() {
    return cubeWithFlap(true);
}
IndexedMesh sameWindingFlap() {
    return cubeWithFlap(false);
}
IndexedMesh seams4096() {
    return manySeams(4096);
}
IndexedMesh seams4097() {
    return manySeams(4097);
}
IndexedMesh emptyFaces() {
    return IndexedMesh{{{0, 0, 0}}, {}};
}

std::vector<CleanupCase> cleanupCases() {
    return {
        {.name = "OpposingFlapOnCube",
         .build = opposingFlap,
         .expected = {.opposing = 2, .orphans = 1},
         .after = cube,
         .closedShellAfter = true},
        {.name = "SameWindingFlapStays", .build = sameWindingFlap, .after = sameWindingFlap},
        {.name = "EmbeddedOpposingPairStays",
         .build = embeddedOpposingPair,
         .after = embeddedOpposingPair},
        {.name = "OrphanRenumbered",
         .build = cubeWithLeadingOrphan,
         .expected = {.orphans = 1},
         .after = cube,
         .closedShellAfter = true},
        {.name = "TJunctionSplit",
         .build = tJunctionTetra,
         .expected = {.degenerate = 1, .seams = 1},
         .after = tJunctionTetraCleaned,
         .closedShellAfter = true},
        {.name = "TwoVertexChain",
         .build = chainTetra,
         .expected = {.degenerate = 2, .seams = 2},
         .after = chainTetraCleaned,
         .closedShellAfter = true},
        {.name = "SeamsMeetingOneFace",
         .build = seamsMeetingOneFace,
         .expected = {.degenerate = 2, .seams = 1}},
        {.name = "SeamChainsMeetingOneFace",
         .build = seamChainsMeetingOneFace,
         .expected = {.degenerate = 4, .seams = 2}},
        {.name = "ChainStepAt4096Seams",
         .build = seams4096,
         .expected = {.degenerate = 4096, .seams = 4096}},
        {.name = "NoChainStepAt4097Seams",
         .build = seams4097,
         .expected = {.degenerate = 4097, .seams = 4095}},
        {.name = "AllCollinear",
         .build = collinearOnly,
         .expected = {.degenerate = 3, .orphans = 4},
         .message = "empty mesh"},
        {.name = "RejectedAtEntry",
         .build = emptyFaces,
         .message = "empty mesh",
         .after = emptyFaces},
    };
}

class Cleanup : public ::testing::TestWithParam<CleanupCase> {};

TEST_P(Cleanup, CountsAndResult) {
    const CleanupCase& c = GetParam();
    const IndexedMesh input = c.build();
    IndexedMesh mesh = input;
    Counters counters;
    const MeshCheckResult r = clean(mesh, counters);
    EXPECT_EQ(r.ok, std::string(c.message).empty());
    EXPECT_EQ(r.message, c.message);
    EXPECT_FALSE(r.materialVolume.has_value());
    EXPECT_EQ(counters, c.expected);
    if (c.after != nullptr) {
        const IndexedMesh expected = c.after();
        EXPECT_EQ(mesh.faces, expected.faces);
        ASSERT_EQ(mesh.vertices.size(), expected.vertices.size());
        for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
            EXPECT_EQ(mesh.vertices[i].x, expected.vertices[i].x);
            EXPECT_EQ(mesh.vertices[i].y, expected.vertices[i].y);
            EXPECT_EQ(mesh.vertices[i].z, expected.vertices[i].z);
        }
    }
    if (!r.ok) {
        return;
    }
    // A cleanup never makes the mesh worse: no repeated index, no new face
    // twins, no edge with more uses than the input had anywhere.
    EXPECT_TRUE(validateMeshBasics(mesh).ok);
    for (const Face& f : mesh.faces) {
        EXPECT_TRUE(f[0] != f[1] && f[1] != f[2] && f[0] != f[2]);
    }
    EXPECT_LE(repeatedSortedFaces(mesh), repeatedSortedFaces(input));
    EXPECT_LE(maxEdgeUse(mesh), std::max<std::size_t>(2, maxEdgeUse(input)));
    if (c.closedShellAfter) {
        IndexedMesh oriented;
        const MeshCheckResult o = orientMeshTopology(mesh, oriented);
        EXPECT_TRUE(o.ok) << o.message;
        EXPECT_EQ(oriented.faces, mesh.faces);  // the fans kept the winding
        EXPECT_EQ(maxEdgeUse(mesh), 2u);
    }

    // Running it again, as the pipeline does after the resolver, finds nothing.
    const IndexedMesh once = mesh;
    Counters again;
    EXPECT_TRUE(clean(mesh, again).ok);
    EXPECT_EQ(again, Counters{});
    EXPECT_EQ(mesh.faces, once.faces);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Cleanup, ::testing::ValuesIn(cleanupCases()),
                         [](const ::testing::TestParamInfo<CleanupCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(Cleanup, CountersAccumulate) {
    Counters counters{5, 1, 2, 3};
    IndexedMesh flap = cubeWithFlap(true);
    ASSERT_TRUE(clean(flap, counters).ok);
    EXPECT_EQ(counters, (Counters{7, 1, 2, 4}));
    IndexedMesh seam = tetraWithSeam({0.5});
    ASSERT_TRUE(clean(seam, counters).ok);
    EXPECT_EQ(counters, (Counters{7, 2, 3, 4}));
}

TEST(Cleanup, EntryFailureLeavesMeshAndCounters) {
    IndexedMesh mesh = cubeWithFlap(true);
    mesh.faces.push_back({0, 1, 99});
    const IndexedMesh before = mesh;
    Counters counters{1, 2, 3, 4};
    const MeshCheckResult r = clean(mesh, counters);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "mesh face index out of range");
    EXPECT_EQ(counters, (Counters{1, 2, 3, 4}));
    EXPECT_EQ(mesh.faces, before.faces);
    EXPECT_EQ(mesh.vertices.size(), before.vertices.size());
}

struct SeamCase {
    const char* name;
    std::array<Vec3, 3> corners;
    bool found;
    std::array<int, 3> seam;  // corner positions of a, t, b
};
void PrintTo(const SeamCase& c, std::ostream* os) {
    *os << c.name;
}

class Seam : public ::testing::TestWithParam<SeamCase> {};

TEST_P(Seam, FindsLongEdgeAndInteriorApex) {
    const SeamCase& c = GetParam();
    const IndexedMesh m{{c.corners.begin(), c.corners.end()}, {}};
    const Face face{0, 1, 2};
    DegenerateSeam s{7, 7, 7};
    ASSERT_EQ(findDegenerateSeam(m, face, s), c.found);
    if (c.found) {
        EXPECT_EQ(s.a, std::uint64_t(c.seam[0]));
        EXPECT_EQ(s.t, std::uint64_t(c.seam[1]));
        EXPECT_EQ(s.b, std::uint64_t(c.seam[2]));
    } else {
        EXPECT_EQ(s.a, 7u);  // untouched
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Seam,
    ::testing::Values(SeamCase{"LongEdge01", {{{0, 0, 0}, {2, 0, 0}, {1, 0, 0}}}, true, {0, 2, 1}},
                      SeamCase{"LongEdge12", {{{1, 0, 0}, {0, 0, 0}, {2, 0, 0}}}, true, {1, 0, 2}},
                      SeamCase{"LongEdge02", {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}}, true, {0, 1, 2}},
                      // Not required to be degenerate: only the obtuse apex counts.
                      SeamCase{
                          "ObtuseNotFlat", {{{0, 0, 0}, {1, 0.2, 0}, {2, 0, 0}}}, true, {0, 1, 2}},
                      SeamCase{"RightAngle", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, false, {}},
                      SeamCase{"TiedLongest", {{{0, 0, 0}, {1, 0, 0}, {0.5, 5, 0}}}, false, {}},
                      SeamCase{"ApexAtEnd", {{{0, 0, 0}, {0, 0, 0}, {3, 0, 0}}}, false, {}}),
    [](const ::testing::TestParamInfo<SeamCase>& info) { return std::string(info.param.name); });

TEST(Seam, RepeatedIndexIsNoSeam) {
    const IndexedMesh m{{{0, 0, 0}, {2, 0, 0}, {1, 0, 0}}, {}};
    DegenerateSeam s;
    EXPECT_FALSE(findDegenerateSeam(m, Face{0, 0, 1}, s));
}

std::vector<EdgeFaceUse> recount(const IndexedMesh& m, const UndirectedEdge& e) {
    std::vector<EdgeFaceUse> uses;
    for (std::uint64_t i = 0; i < m.faces.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            if (makeUndirectedEdge(m.faces[i][k], m.faces[i][(k + 1) % 3]) == e) {
                uses.push_back({i, k});
            }
        }
    }
    return uses;
}

// The lists hold the real uses; their order follows the replacements.
void expectCurrent(const EdgeFaceIndex& index) {
    const auto byFace = [](const EdgeFaceUse& x, const EdgeFaceUse& y) {
        return x.face != y.face ? x.face < y.face : x.corner < y.corner;
    };
    for (const auto& [edge, list] : index.uses) {
        std::vector<EdgeFaceUse> uses = list;
        std::sort(uses.begin(), uses.end(), byFace);
        const std::vector<EdgeFaceUse> truth = recount(*index.mesh, edge);
        ASSERT_EQ(uses.size(), truth.size()) << edge.lo << "-" << edge.hi;
        for (std::size_t i = 0; i < truth.size(); ++i) {
            EXPECT_EQ(uses[i].face, truth[i].face);
            EXPECT_EQ(uses[i].corner, truth[i].corner);
        }
    }
}

TEST(EdgeFaceIndex, StaysCurrentThroughReplacements) {
    IndexedMesh m = cube();
    EdgeFaceIndex index(m);
    trackEdges(index,
               {makeUndirectedEdge(0, 3), makeUndirectedEdge(3, 1), makeUndirectedEdge(0, 1)});
    expectCurrent(index);
    EXPECT_EQ(trackedUses(index, makeUndirectedEdge(0, 2)), nullptr);

    // Split the bottom diagonal's two faces at a new centre vertex 8.
    m.vertices.push_back({0.5, 0.5, 0});
    trackEdges(index, {makeUndirectedEdge(8, 0), makeUndirectedEdge(8, 3)});
    expectCurrent(index);
    const std::array<Face, 2> first{Face{0, 2, 8}, Face{2, 3, 8}};
    replaceFace(index, 0, first);
    const std::array<Face, 2> second{Face{3, 1, 8}, Face{1, 0, 8}};
    replaceFace(index, 1, second);
    EXPECT_EQ(m.faces.size(), 14u);
    EXPECT_EQ(m.faces[0], (Face{0, 2, 8}));
    EXPECT_EQ(m.faces[12], (Face{2, 3, 8}));
    EXPECT_EQ(m.faces[13], (Face{1, 0, 8}));
    expectCurrent(index);
    EXPECT_TRUE(trackedUses(index, makeUndirectedEdge(0, 3))->empty());

    const std::optional<EdgeFaceUse> across = otherFaceAcross(index, makeUndirectedEdge(0, 8), 0);
    ASSERT_TRUE(across.has_value());
    EXPECT_EQ(across->face, 13u);
    EXPECT_EQ(across->corner, 1);
    // Untracked, unused, or not one of the two uses: nothing.
    EXPECT_FALSE(otherFaceAcross(index, makeUndirectedEdge(0, 2), 0).has_value());
    EXPECT_FALSE(otherFaceAcross(index, makeUndirectedEdge(0, 3), 0).has_value());
    EXPECT_FALSE(otherFaceAcross(index, makeUndirectedEdge(0, 8), 5).has_value());

    // Tracking again is a no-op; an empty replacement changes nothing.
    trackEdges(index, {makeUndirectedEdge(0, 8)});
    replaceFace(index, 2, {});
    expectCurrent(index);
    EXPECT_EQ(m.faces.size(), 14u);
}

TEST(EdgeFaceIndex, KeyHash) {
    const UndirectedEdgeHash h;
    EXPECT_EQ(h(makeUndirectedEdge(7, 3)),
              std::size_t(3 ^ (7 + 0x9e3779b9ull + (3 << 6) + (3 >> 2))));
    const std::uint64_t big = ~0ull;
    EXPECT_EQ(h({1, big}), std::size_t(1 ^ (big + 0x9e3779b9ull + 64 + 0)));  // wraps around
}

}  // namespace
}  // namespace vantrel
