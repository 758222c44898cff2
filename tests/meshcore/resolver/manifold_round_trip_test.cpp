/*
 * Tests manifoldRoundTrip and runMergeStep on small cube meshes, under both the solid library and
 * the built-in backend. Invalid input must return false, replace any earlier message with the
 * case's exact text and leave the mesh untouched. Valid soups must come back as closed
 * two-manifolds. Tests guarded by SKIP_UNLESS_STAND_IN run only on the built-in backend: it keeps
 * positions bit for bit and the winding, drops unused vertices, cancels opposite pairs and joins
 * open vertices within kTolerance. Checks compare signed volume, directed-edge pairing and sorted
 * per-triangle bit patterns, so they never depend on how the backend renumbers vertices.
 */
#include "meshcore/resolver/manifold_round_trip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "meshcore/resolver/manifold_backend.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace manifold_round_trip_test {

// Corners x + 2y + 4z of a cube of edge 2 at (10, -20, 30); the largest
// coordinate is 32, so the join tolerance is 3.2e-11.
constexpr double kTolerance = 1e-12 * 32.0;

// With the defaults the corners span x 10..12, y -20..-18 and z 30..32, so the largest coordinate
// is 32 and kTolerance applies.
IndexedMesh32 indexedCube(Vec3 origin = {10.0, -20.0, 30.0}, double edge = 2.0) {
    return testmesh::box32(origin, {origin.x + edge, origin.y + edge, origin.z + edge});
}

using testmesh::combined;
using testmesh::reversed;
using testmesh::separateVertices;

// Adds the scalar triple product a·(b×c)/6 of each triangle; a closed outward mesh gives its
// volume (8 for the edge-2 cube) and an inside-out one the negative (-8).
double signedVolume(const IndexedMesh32& m) {
    double sum = 0.0;
    for (const Triangle32& t : m.triangles) {
        const Vec3& a = m.vertices[t[0]];
        const Vec3& b = m.vertices[t[1]];
        const Vec3& c = m.vertices[t[2]];
        sum += (a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) +
                a.z * (b.x * c.y - b.y * c.x)) /
               6.0;
    }
    return sum;
}

// Every directed edge once, and its reverse once.
bool isClosedTwoManifold(const IndexedMesh32& m) {
    // Packs each directed edge as (from << 32) | to, so the edge 3->5 is (3 << 32) | 5.
    std::vector<std::uint64_t> edges;
    for (const Triangle32& t : m.triangles) {
        for (int c = 0; c < 3; ++c) {
            edges.push_back((std::uint64_t{t[c]} << 32) | t[(c + 1) % 3]);
        }
    }
    std::sort(edges.begin(), edges.end());
    // After sorting, equal neighbours mean a directed edge is used twice, which no closed
    // two-manifold allows.
    if (std::adjacent_find(edges.begin(), edges.end()) != edges.end()) {
        return false;
    }
    return std::all_of(edges.begin(), edges.end(), [&](std::uint64_t e) {
        // Swapping the 32-bit halves builds the reverse key; the left shift drops the old high
        // half, so (3 << 32) | 5 becomes (5 << 32) | 3.
        return std::binary_search(edges.begin(), edges.end(), (e << 32) | (e >> 32));
    });
}

using PositionBits = std::array<std::uint64_t, 3>;
// bit_cast compares exact patterns, so any change in the last mantissa bit, or 0.0 against -0.0,
// counts as a different position.
PositionBits bits(const Vec3& v) {
    return {std::bit_cast<std::uint64_t>(v.x), std::bit_cast<std::uint64_t>(v.y),
            std::bit_cast<std::uint64_t>(v.z)};
}

// Each triangle as the bit patterns of its corners, rotated to start at the
// smallest; a reversed triangle gives a different key.
std::vector<std::array<PositionBits, 3>> surfaceKeys(const IndexedMesh32& m) {
    std::vector<std::array<PositionBits, 3>> keys;
    for (const Triangle32& t : m.triangles) {
        std::array<PositionBits, 3> k{bits(m.vertices[t[0]]), bits(m.vertices[t[1]]),
                                      bits(m.vertices[t[2]])};
        // Rotating keeps the cyclic order, so rotations of one triangle share a key, while
        // swapping two corners gives a different one.
        std::rotate(k.begin(), std::min_element(k.begin(), k.end()), k.end());
        keys.push_back(k);
    }
    // Sorting makes the keys independent of triangle order and of vertex numbering.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Requires the same count and order as well as identical bits, so a renumbered or recomputed
// vertex list fails.
bool sameVertices(const IndexedMesh32& a, const IndexedMesh32& b) {
    if (a.vertices.size() != b.vertices.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.vertices.size(); ++i) {
        if (bits(a.vertices[i]) != bits(b.vertices[i])) {
            return false;
        }
    }
    return true;
}

void expectUnchanged(const IndexedMesh32& before, const IndexedMesh32& after) {
    EXPECT_TRUE(sameVertices(before, after));
    EXPECT_EQ(before.triangles, after.triangles);
}

// A macro, not a function: GTEST_SKIP returns from the function it is written in, and the test
// itself must stop.
#define SKIP_UNLESS_STAND_IN()                              \
    do {                                                    \
        if (manifoldBackendIsLibrary()) {                   \
            GTEST_SKIP() << "checks the built-in stand-in"; \
        }                                                   \
    } while (false)

// --- input checks -----------------------------------------------------------

struct InputCase {
    const char* name;
    // A function rather than a mesh, so each run builds a fresh mesh.
    IndexedMesh32 (*make)();
    // The exact message expected; the test compares it for equality.
    const char* text;
};

const InputCase kInputCases[] = {
    {"NoVertex", [] { return IndexedMesh32{}; }, "빈 입력"},
    {"NoTriangle",
     [] {
         IndexedMesh32 m = indexedCube();
         m.triangles.clear();
         return m;
     },
     "빈 입력"},
    {"TooManyTriangles",
     [] {
         IndexedMesh32 m = indexedCube();
         // Resizing to 1000001 triangles passes the triangle limit; the NaN set as well shows the
         // limit is reported before coordinates are checked.
         m.triangles.resize(1000001, Triangle32{0, 1, 2});
         m.vertices[0].x = std::numeric_limits<double>::quiet_NaN();  // limits come first
         return m;
     },
     "입력 상한 초과"},
    {"TooManyVertices",
     [] {
         IndexedMesh32 m = indexedCube();
         m.vertices.resize(3000001);
         return m;
     },
     "입력 상한 초과"},
    {"NaNCoordinate",
     [] {
         IndexedMesh32 m = indexedCube();
         m.vertices[7].y = std::numeric_limits<double>::quiet_NaN();
         // Index 8 is out of range for eight vertices, yet the expected text is the coordinate
         // one, so coordinates are checked first.
         m.triangles[0][0] = 8;  // coordinates are checked before indices
         return m;
     },
     "유한하지 않은 좌표"},
    {"InfiniteCoordinate",
     [] {
         IndexedMesh32 m = indexedCube();
         m.vertices[3].z = -std::numeric_limits<double>::infinity();
         return m;
     },
     "유한하지 않은 좌표"},
    {"IndexEqualToVertexCount",
     [] {
         IndexedMesh32 m = indexedCube();
         // The cube has vertices 0..7, so 8 is the first invalid index.
         m.triangles[11][2] = 8;
         return m;
     },
     "잘못된 정점 번호"},
    {"RefusedByTheSolidLibrary",
     [] {
         IndexedMesh32 m = indexedCube();
         // The open cube passes every input check and is refused only by the solid step.
         m.triangles.pop_back();  // open
         return m;
     },
     "Manifold 오류 2"},
};

void PrintTo(const InputCase& c, std::ostream* os) {
    *os << c.name;
}

class RoundTripRefusal : public testing::TestWithParam<InputCase> {};

TEST_P(RoundTripRefusal, LeavesTheMeshAndReplacesTheMessage) {
    IndexedMesh32 mesh = GetParam().make();
    const IndexedMesh32 before = mesh;
    std::string message = "earlier text";
    // The message starts non-empty to show it is replaced, not appended to.
    EXPECT_FALSE(manifoldRoundTrip(mesh, &message));
    EXPECT_EQ(message, GetParam().text);
    expectUnchanged(before, mesh);
    // The overload without a message must refuse the same input and also leave the mesh as it was.
    EXPECT_FALSE(manifoldRoundTrip(mesh));  // without a message
    expectUnchanged(before, mesh);
}

INSTANTIATE_TEST_SUITE_P(Inputs, RoundTripRefusal, testing::ValuesIn(kInputCases),
                         [](const testing::TestParamInfo<InputCase>& info) {
                             return std::string(info.param.name);
                         });

// --- round trips through either backend --------------------------------------

TEST(ManifoldRoundTrip, JoinsATriangleSoupCubeIntoASolid) {
    // The soup's separate corners must be joined back before the cube closes into a solid of
    // volume 8.
    IndexedMesh32 mesh = separateVertices(indexedCube());
    std::string message = "earlier text";
    ASSERT_TRUE(manifoldRoundTrip(mesh, &message));
    EXPECT_TRUE(isClosedTwoManifold(mesh));
    EXPECT_NEAR(signedVolume(mesh), 8.0, 1e-9);
}

TEST(ManifoldRoundTrip, AcceptsAClosedCubeAsItIs) {
    IndexedMesh32 mesh = indexedCube();
    ASSERT_TRUE(manifoldRoundTrip(mesh));
    EXPECT_TRUE(isClosedTwoManifold(mesh));
    EXPECT_NEAR(signedVolume(mesh), 8.0, 1e-9);
}

// --- the stand-in ------------------------------------------------------------

TEST(ManifoldStandIn, KeepsPositionsBitExactAndTheWinding) {
    SKIP_UNLESS_STAND_IN();
    // Coordinates with full mantissas, so any recomputation would show.
    IndexedMesh32 cube = indexedCube({0.1, -1.0 / 3.0, 2.0 / 7.0}, 1.0 / 9.0);
    // Both windings are tried; the loop variable is a copy, so each pass starts from the
    // unmodified input.
    for (IndexedMesh32 in : {separateVertices(cube), reversed(separateVertices(cube))}) {
        IndexedMesh32 out = in;
        ASSERT_TRUE(manifoldRoundTrip(out));
        // The soup's copies of each corner join into the cube's eight vertices.
        EXPECT_EQ(out.vertices.size(), 8u);
        // Equal keys mean every triangle kept its corner bits and its winding, whatever the new
        // numbering.
        EXPECT_EQ(surfaceKeys(out), surfaceKeys(in));
        EXPECT_TRUE(isClosedTwoManifold(out));
    }
}

TEST(ManifoldStandIn, AcceptsAnInsideOutClosedMesh) {
    SKIP_UNLESS_STAND_IN();
    IndexedMesh32 mesh = reversed(indexedCube());
    ASSERT_TRUE(manifoldRoundTrip(mesh));
    // An inside-out mesh is kept inside out: the volume stays at -8 rather than being flipped to
    // 8.
    EXPECT_NEAR(signedVolume(mesh), -8.0, 1e-9);
    EXPECT_EQ(surfaceKeys(mesh), surfaceKeys(reversed(indexedCube())));
}

TEST(ManifoldStandIn, DropsUnusedVertices) {
    SKIP_UNLESS_STAND_IN();
    IndexedMesh32 cube = indexedCube();
    IndexedMesh32 mesh = cube;
    // An unused vertex in front shifts every index by one.
    mesh.vertices.insert(mesh.vertices.begin(), Vec3{1.0, 2.0, 3.0});
    for (Triangle32& t : mesh.triangles) {
        for (std::uint32_t& v : t) {
            ++v;
        }
    }
    ASSERT_TRUE(manifoldRoundTrip(mesh));
    // The unused front vertex is dropped and every index shifted back, so the result matches the
    // plain cube exactly.
    EXPECT_TRUE(sameVertices(mesh, cube));
    EXPECT_EQ(mesh.triangles, cube.triangles);
}

TEST(ManifoldStandIn, KeepsCoincidentVerticesOfClosedPartsApart) {
    SKIP_UNLESS_STAND_IN();
    // Two closed cubes touching at one corner: no open edge, nothing joins.
    const IndexedMesh32 a = indexedCube({0, 0, 0}, 1.0);
    const IndexedMesh32 b = indexedCube({1, 1, 1}, 1.0);
    IndexedMesh32 mesh = combined(a, b);
    ASSERT_TRUE(manifoldRoundTrip(mesh));
    // Cube b's corner 0 lies on cube a's corner 7, but with no open edge nothing joins: 8 + 8
    // vertices remain.
    EXPECT_EQ(mesh.vertices.size(), 16u);

    // A soup cube touching a closed cube: the soup's corners join among
    // themselves, but not with the closed cube's corner at the same place.
    mesh = combined(b, separateVertices(a));
    ASSERT_TRUE(manifoldRoundTrip(mesh));
    // The soup's 36 corners join into 8, which added to b's 8 gives 16; the coincident corner
    // stays doubled.
    EXPECT_EQ(mesh.vertices.size(), 16u);
    EXPECT_EQ(mesh.triangles.size(), 24u);
    EXPECT_TRUE(isClosedTwoManifold(mesh));
}

TEST(ManifoldStandIn, RemovesDegenerateTrianglesAndOppositePairs) {
    SKIP_UNLESS_STAND_IN();
    const IndexedMesh32 cube = indexedCube();
    IndexedMesh32 mesh = cube;
    // A repeated corner makes this triangle degenerate; it is put first so removing it must shift
    // the others back into place.
    mesh.triangles.insert(mesh.triangles.begin(), Triangle32{4, 4, 1});
    // Two pairs on the same three vertices, each with opposite winding.
    for (const Triangle32& t :
         {Triangle32{0, 3, 5}, Triangle32{3, 0, 5}, Triangle32{5, 0, 3}, Triangle32{0, 5, 3}}) {
        // {0,3,5} and {5,0,3} are one rotation, {3,0,5} and {0,5,3} the other, so two opposite
        // pairs cancel and only the cube's triangles remain.
        mesh.triangles.push_back(t);
    }
    ASSERT_TRUE(manifoldRoundTrip(mesh));
    EXPECT_TRUE(sameVertices(mesh, cube));
    EXPECT_EQ(mesh.triangles, cube.triangles);
}

struct RefusalCase {
    const char* name;
    IndexedMesh32 (*make)();
};

const RefusalCase kRefusalCases[] = {
    {"OpenCube",
     [] {
         IndexedMesh32 m = separateVertices(indexedCube());
         // Keeping 10 of 12 soup triangles leaves the cube open even after the corners join.
         m.triangles.resize(10);
         return m;
     }},
    {"EdgeUsedTwiceInOneDirection",
     [] {
         IndexedMesh32 m = indexedCube();
         m.triangles.push_back({0, 2, 3});
         return m;
     }},
    {"Fin",
     [] {
         IndexedMesh32 m = indexedCube();
         m.vertices.push_back({5, 5, 5});
         // The new vertex 8 makes the edges 3->8 and 8->0 appear once each, so the surface cannot
         // close.
         m.triangles.push_back({0, 3, 8});
         return m;
     }},
    {"UnbalancedTrianglesOnTheSameVertices",
     [] {
         IndexedMesh32 m = indexedCube();
         m.triangles.push_back({0, 3, 5});
         m.triangles.push_back({5, 0, 3});
         // Two triangles run one way and one the other, so only one opposite pair can cancel and
         // one triangle is left over.
         m.triangles.push_back({3, 0, 5});
         return m;
     }},
    {"OnlyAnOppositePair",
     [] {
         IndexedMesh32 m = indexedCube();
         // The pair cancels completely and nothing is left to form a solid.
         m.triangles = {{0, 1, 2}, {0, 2, 1}};
         return m;
     }},
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class ManifoldStandInRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(ManifoldStandInRefusal, FailsWithNotManifold) {
    SKIP_UNLESS_STAND_IN();
    IndexedMesh32 mesh = GetParam().make();
    const IndexedMesh32 before = mesh;
    std::string message;
    EXPECT_FALSE(manifoldRoundTrip(mesh, &message));
    // The built-in backend reports each of these with the same text the library's error 2 case
    // expects at 602.
    EXPECT_EQ(message, "Manifold 오류 2");
    expectUnchanged(before, mesh);
}

INSTANTIATE_TEST_SUITE_P(Meshes, ManifoldStandInRefusal, testing::ValuesIn(kRefusalCases),
                         [](const testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.name);
                         });

// --- solids touching along an edge or at a corner -------------------------------

// Cubes of edge 1 on the corner vertices 0 and 4 of the first (x + 2y + 4z):
// the second cube's corners `shared` are renumbered to them.
IndexedMesh32 cubesOn(Vec3 second, std::array<std::uint32_t, 2> shared,
                      std::array<std::uint32_t, 2> onto) {
    // combined places the second cube's vertices at 8..15; indices 8 + shared[k] are rewritten to
    // onto[k], and those original copies remain unused.
    IndexedMesh32 both = combined(indexedCube({0, 0, 0}, 1.0), indexedCube(second, 1.0));
    for (Triangle32& t : both.triangles) {
        for (std::uint32_t& v : t) {
            v = v == 8 + shared[0] ? onto[0] : (v == 8 + shared[1] ? onto[1] : v);
        }
    }
    return both;
}

// Both backends pair an edge's uses in triangle order and give each fan of a
// pinched vertex a vertex of its own, so solids that touch come back apart.
struct TouchingCase {
    const char* name;
    IndexedMesh32 (*make)();
    std::size_t vertices;
};

const TouchingCase kTouchingCases[] = {
    // The edge 0-4 is used four times, in balance.
    {"CubesSharingAnEdge",
     [] {
         // The second cube's corner 3 at (0,0,0) and corner 7 at (0,0,1) match the first cube's
         // corners 0 and 4; 14 used vertices plus one extra each for pinched vertices 0 and 4 give
         // 16.
         return cubesOn({-1, -1, 0}, {3, 7}, {0, 4});
     },
     16},
    {"CubesSharingAnEdgeSecondFirst",
     [] {
         IndexedMesh32 m = cubesOn({-1, -1, 0}, {3, 7}, {0, 4});
         // Putting the second cube's 12 triangles first checks that the result does not depend on
         // which solid is listed first.
         std::rotate(m.triangles.begin(), m.triangles.begin() + 12, m.triangles.end());
         return m;
     },
     16},
    {"CubesSharingACorner",
     [] {
         // Both second-cube corners 0 are mapped to the first cube's corner 7 at (1,1,1): 15 used
         // vertices plus one for the pinched corner give 16.
         return cubesOn({1, 1, 1}, {0, 0}, {7, 7});
     },
     16},
    {"SoupCubesSharingAnEdge",
     [] {
         // The soup must first join into the shared-edge mesh and then separate like it.
         return separateVertices(cubesOn({-1, -1, 0}, {3, 7}, {0, 4}));
     },
     16},
};

void PrintTo(const TouchingCase& c, std::ostream* os) {
    *os << c.name;
}

class ManifoldTouchingSolids : public testing::TestWithParam<TouchingCase> {};

TEST_P(ManifoldTouchingSolids, ComeBackAsSeparateSolids) {
    IndexedMesh32 mesh = GetParam().make();
    std::string message;
    ASSERT_TRUE(manifoldRoundTrip(mesh, &message)) << message;
    EXPECT_EQ(mesh.vertices.size(), GetParam().vertices);
    EXPECT_EQ(mesh.triangles.size(), 24u);
    EXPECT_TRUE(isClosedTwoManifold(mesh));
    // Two unit cubes, so the volume is 2.
    EXPECT_NEAR(signedVolume(mesh), 2.0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Meshes, ManifoldTouchingSolids, testing::ValuesIn(kTouchingCases),
                         [](const testing::TestParamInfo<TouchingCase>& info) {
                             return std::string(info.param.name);
                         });

// The first cube's triangle that runs 4 -> 0 first, its other triangle on the
// edge last: pairing in triangle order then joins a triangle of each cube, so
// the edge's two pairs meet at both ends and one sheet folds onto the edge.
IndexedMesh32 crossedCubesSharingAnEdge() {
    IndexedMesh32 m = cubesOn({-1, -1, 0}, {3, 7}, {0, 4});
    const auto runsBackward = [](const Triangle32& t) {
        for (int c = 0; c < 3; ++c) {
            if (t[c] == 4 && t[(c + 1) % 3] == 0) {
                return true;
            }
        }
        return false;
    };
    // The first cube has one triangle with 4->0 and one with 0->4, so the partition moves only the
    // 4->0 triangle to the front.
    std::stable_partition(m.triangles.begin(), m.triangles.begin() + 12, runsBackward);
    // The second cube's triangles move to positions 1..12, leaving the first cube's other 11
    // triangles, including the 0->4 one, at the end.
    std::rotate(m.triangles.begin() + 1, m.triangles.begin() + 12, m.triangles.end());
    return m;
}

TEST(ManifoldRoundTrip, CrossedPairingSeparatesTheEdgeWithTwoFlatTriangles) {
    IndexedMesh32 mesh = crossedCubesSharingAnEdge();
    std::string message;
    ASSERT_TRUE(manifoldRoundTrip(mesh, &message)) << message;
    EXPECT_EQ(mesh.vertices.size(), 15u);
    // Beyond the 24 input triangles, two flat triangles separate the folded sheet from the edge.
    EXPECT_EQ(mesh.triangles.size(), 26u);
    EXPECT_TRUE(isClosedTwoManifold(mesh));
}

TEST(ManifoldStandIn, CrossedPairingKeepsEveryCornerInPlace) {
    SKIP_UNLESS_STAND_IN();
    const IndexedMesh32 input = crossedCubesSharingAnEdge();
    IndexedMesh32 mesh = input;
    ASSERT_TRUE(manifoldRoundTrip(mesh));
    // The two added triangles are flat; every other triangle is an input
    // triangle with its own corner positions.
    std::vector<std::array<PositionBits, 3>> kept;
    for (const auto& key : surfaceKeys(mesh)) {
        // A key with two equal corners is flat; those are the added triangles and are left out of
        // the comparison.
        if (key[0] != key[1] && key[1] != key[2] && key[2] != key[0]) {
            kept.push_back(key);
        }
    }
    EXPECT_EQ(kept, surfaceKeys(input));
    EXPECT_NEAR(signedVolume(mesh), 2.0, 1e-9);
}

// Copies of corner 0 of a soup cube moved by multiples of the join tolerance,
// the k-th copy by offsets[k % size].
struct MergeCase {
    const char* name;
    // Multiples of kTolerance, applied per axis.
    std::vector<Vec3> offsets;
    // Whether the six copies are expected to join into one vertex, or be refused as open.
    bool joins;
};

const MergeCase kMergeCases[] = {
    {"WithinTolerance", {{0.5, 0, 0}, {0, 0, 0}}, true},
    {"EachAxisWithinTolerance", {{0, 0, 0}, {0.9, -0.9, 0.9}}, true},
    {"BeyondToleranceInX", {{0, 0, 0}, {1.5, 0, 0}}, false},
    {"BeyondToleranceInZ", {{0, 0, 0}, {0, 0, -1.5}}, false},
    {"TransitiveChain", {{0, 0, 0}, {0, 0.75, 0}, {0, 1.5, 0}}, true},
    // The corner lies on a grid line of twice the tolerance; the copies straddle it.
    {"AcrossACellBoundary", {{-0.45, -0.45, -0.45}, {0.45, 0.45, 0.45}}, true},
};

void PrintTo(const MergeCase& c, std::ostream* os) {
    *os << c.name;
}

class ManifoldStandInMerge : public testing::TestWithParam<MergeCase> {};

TEST_P(ManifoldStandInMerge, JoinsOpenVerticesWithinTheTolerance) {
    SKIP_UNLESS_STAND_IN();
    const IndexedMesh32 cube = indexedCube();
    IndexedMesh32 mesh = separateVertices(cube);
    const std::vector<Vec3>& offsets = GetParam().offsets;
    std::size_t copy = 0;
    std::vector<std::uint32_t> copies;
    for (std::size_t t = 0; t < cube.triangles.size(); ++t) {
        for (std::size_t c = 0; c < 3; ++c) {
            if (cube.triangles[t][c] == 0) {
                // The soup vertex t*3+c is taken as corner c of triangle t, the layout the six
                // shifted copies rely on.
                Vec3& p = mesh.vertices[t * 3 + c];
                const Vec3& d = offsets[copy++ % offsets.size()];
                p = {p.x + d.x * kTolerance, p.y + d.y * kTolerance, p.z + d.z * kTolerance};
                copies.push_back(static_cast<std::uint32_t>(t * 3 + c));
            }
        }
    }
    // Corner 0 of the cube is used by six triangles, so six copies are moved.
    ASSERT_EQ(copies.size(), 6u);
    // Copies are gathered in ascending index order, so the first is the group's smallest index,
    // whose position the joined vertex must keep.
    const Vec3 first = mesh.vertices[copies.front()];
    const IndexedMesh32 before = mesh;

    std::string message;
    const bool ok = manifoldRoundTrip(mesh, &message);
    if (!GetParam().joins) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(message, "Manifold 오류 2");
        // A refused merge still leaves the shifted soup untouched.
        expectUnchanged(before, mesh);
        return;
    }
    ASSERT_TRUE(ok) << message;
    EXPECT_EQ(mesh.vertices.size(), 8u);
    EXPECT_TRUE(isClosedTwoManifold(mesh));
    // The group keeps the position of its smallest index.
    const auto at = [&](const Vec3& p) {
        return std::count_if(mesh.vertices.begin(), mesh.vertices.end(),
                             [&](const Vec3& v) { return bits(v) == bits(p); });
    };
    EXPECT_EQ(at(first), 1);
    // The opposite corner, never moved, must also appear exactly once.
    EXPECT_EQ(at(cube.vertices[7]), 1);
}

INSTANTIATE_TEST_SUITE_P(Offsets, ManifoldStandInMerge, testing::ValuesIn(kMergeCases),
                         [](const testing::TestParamInfo<MergeCase>& info) {
                             return std::string(info.param.name);
                         });

// --- the merge step -----------------------------------------------------------

struct MergeStepCase {
    const char* rung;
    const char* label;
};

class MergeStep : public testing::TestWithParam<MergeStepCase> {};

TEST_P(MergeStep, WritesTheSkippedEntryOnFailure) {
    ResolverRung rung;
    rung.name = GetParam().rung;
    ResolverResult result;
    // An earlier entry must survive; failures append after it.
    result.skipped = {"원본:earlier"};

    IndexedMesh32 mesh = indexedCube();
    mesh.triangles.pop_back();
    const IndexedMesh32 before = mesh;
    EXPECT_FALSE(runMergeStep(mesh, result, rung, GetParam().label));
    ASSERT_EQ(result.skipped.size(), 2u);
    EXPECT_EQ(result.skipped[0], "원본:earlier");
    // A failure appends rung name, colon, label, a space and the round trip's message.
    EXPECT_EQ(result.skipped[1],
              std::string(GetParam().rung) + ":" + GetParam().label + " Manifold 오류 2");
    expectUnchanged(before, mesh);

    IndexedMesh32 empty;
    EXPECT_FALSE(runMergeStep(empty, result, rung, GetParam().label));
    EXPECT_EQ(result.skipped.back(),
              std::string(GetParam().rung) + ":" + GetParam().label + " 빈 입력");

    mesh = separateVertices(indexedCube());
    EXPECT_TRUE(runMergeStep(mesh, result, rung, GetParam().label));
    // Success appends nothing, so the list stays at the two failures' entries plus the first.
    EXPECT_EQ(result.skipped.size(), 3u);
    EXPECT_TRUE(isClosedTwoManifold(mesh));
}

// In two cases the label differs from the rung name, and the entry must contain both.
INSTANTIATE_TEST_SUITE_P(Labels, MergeStep,
                         testing::Values(MergeStepCase{"병합", "병합"},
                                         MergeStepCase{"메움+병합+구멍", "병합"},
                                         MergeStepCase{"쪼개기+구멍+뒤병합", "뒤병합"}));

}  // namespace manifold_round_trip_test
}  // namespace vantrel
