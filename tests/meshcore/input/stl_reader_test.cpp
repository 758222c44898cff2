/*
 * Tests the STL reader and the pieces it is built from. It covers a table of byte inputs run
 * through both the file-path and in-memory entry points, the byte and triangle limits, and very
 * long lines. It also covers the vertex weld that merges corners within epsilon on an integer cell
 * grid, the cell map behind that weld, and the per-line ASCII grammar. The weld is checked against
 * ReferenceGrid, a plain 27-probe version written here, so its visiting order is the rule the real
 * weld must follow. Meshes are compared bit for bit and through meshDigest, so the sign of zero
 * and the vertex and face order all matter.
 */
#include "meshcore/input/stl_reader.h"
#include "meshcore/input/vertex_weld_grid.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <span>
#include <unordered_map>

#include "tests/meshcore/input/stl_reader_cases.h"
#include "tests/support/temp_dir.h"

namespace vantrel {
namespace {

using test::StlCase;
using test::Tri;

// Views the string's own storage as unsigned bytes without copying, so the span is valid only
// while the string lives; every caller passes it straight into readStlMeshBytes.
std::span<const unsigned char> asBytes(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Bit-exact comparison: -0.0 and 0.0 differ, as they do in the digest.
void expectSameMesh(const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                    const IndexedMesh& expected) {
    // Stops here on a size mismatch, so the loop below never indexes past the end of
    // expected.vertices.
    ASSERT_EQ(vertices.size(), expected.vertices.size());
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        // Comparing bit patterns instead of doubles also lets two NaNs with identical bits count
        // as equal.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(vertices[i].x),
                  std::bit_cast<std::uint64_t>(expected.vertices[i].x))
            << "vertex " << i;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(vertices[i].y),
                  std::bit_cast<std::uint64_t>(expected.vertices[i].y))
            << "vertex " << i;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(vertices[i].z),
                  std::bit_cast<std::uint64_t>(expected.vertices[i].z))
            << "vertex " << i;
    }
    EXPECT_EQ(faces, expected.faces);
    // Equal meshes must give equal digests, so every table case also exercises meshDigest.
    EXPECT_EQ(meshDigest(vertices, faces), meshDigest(expected.vertices, expected.faces));
}

class StlTable : public ::testing::TestWithParam<StlCase> {};

// Both entry points must agree with the table, and a failure must leave the
// outputs empty even when the caller handed in a used mesh.
TEST_P(StlTable, ReadsAsExpected) {
    const StlCase& c = GetParam();
    test::TempDir dir;
    const auto path = dir / "input.stl";
    // The bytes are written once, so both entry points read the same input.
    test::writeFile(path, c.bytes);

    for (const bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "file" : "bytes");
        // The outputs start non-empty, so the test can see that a success replaces them rather
        // than appending and that a failure clears them.
        std::vector<Vec3> vertices{{9, 9, 9}};
        std::vector<Face> faces{{0, 0, 0}};
        const AnalysisResult r =
            fromFile ? readStlMesh(path, vertices, faces, c.epsilon)
                     : readStlMeshBytes(asBytes(c.bytes), vertices, faces, c.epsilon);
        // An empty expected message marks a case that must succeed.
        if (c.message.empty()) {
            ASSERT_TRUE(r.ok) << r.message;
            EXPECT_EQ(r.message, "");
            expectSameMesh(vertices, faces, c.expected);
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.message, c.message);
            EXPECT_TRUE(vertices.empty());
            EXPECT_TRUE(faces.empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, StlTable, ::testing::ValuesIn(test::stlCases()),
                         [](const auto& info) {
                             // Test names may only hold letters, digits and underscores, so every
                             // other character becomes '_'; for example "ascii: crlf" becomes
                             // "ascii__crlf".
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

TEST(StlReader, UnitTriangleHasTheReferenceDigest) {
    for (const std::string& bytes :
         {test::binaryStl(test::unitTriangle()), test::asciiStl(test::unitTriangle())}) {
        std::vector<Vec3> v;
        std::vector<Face> f;
        ASSERT_TRUE(readStlMeshBytes(asBytes(bytes), v, f, 1e-05).ok);
        // This is the same digest that MeshDigest.KnownValues pins for the triangle (0,0,0),
        // (1,0,0), (0,1,0) with face {0,1,2}. Both formats must therefore produce that vertex
        // order.
        EXPECT_EQ(meshDigest(v, f), 0x0575e4978d8a1a22ull);
    }
}

TEST(StlReader, BinaryAndAsciiOfOneSolidGiveOneMesh) {
    // A 24 by 16 torus has 384 distinct grid points shared among its triangles, so a vertex count
    // of exactly 384 shows that every shared corner was welded and none was split.
    const std::vector<Tri> solid = test::torus(24, 16);
    std::vector<Vec3> bv, av;
    std::vector<Face> bf, af;
    ASSERT_TRUE(readStlMeshBytes(asBytes(test::binaryStl(solid)), bv, bf, 1e-05).ok);
    ASSERT_TRUE(readStlMeshBytes(asBytes(test::asciiStl(solid)), av, af, 1e-05).ok);
    EXPECT_EQ(bv.size(), 24u * 16u);
    // Every input triangle must survive as a face, with none dropped as degenerate.
    EXPECT_EQ(bf.size(), solid.size());
    // The ASCII text must parse to the same doubles as the binary floats, bit for bit, for the two
    // reads to agree.
    expectSameMesh(av, af, IndexedMesh{bv, bf});
}

TEST(StlReader, FilePathFailures) {
    test::TempDir dir;
    std::vector<Vec3> v;
    std::vector<Face> f;
    EXPECT_EQ(readStlMesh(dir / "missing.stl", v, f, 1e-05).message, "failed to open STL");
    // Passing a directory instead of a file reports the same open failure as a missing file.
    EXPECT_EQ(readStlMesh(dir.path(), v, f, 1e-05).message, "failed to open STL");
    // The epsilon is checked before the file is opened.
    EXPECT_EQ(readStlMesh(dir / "missing.stl", v, f, std::nan("")).message,
              "invalid STL weld epsilon");
}

// Sparse files stand in for the 256 MiB boundary without writing it.
TEST(StlReader, ByteLimit) {
    test::TempDir dir;
    const auto atLimit = dir / "at.stl";
    const auto overLimit = dir / "over.stl";
    test::writeFile(atLimit, "");
    test::writeFile(overLimit, "");
    // 268435456 is 2^28, exactly 256 MiB; over.stl is one byte larger. truncate extends each empty
    // file with zeros without writing the data.
    ASSERT_EQ(::truncate(atLimit.c_str(), 268435456), 0);
    ASSERT_EQ(::truncate(overLimit.c_str(), 268435457), 0);
    std::vector<Vec3> v;
    std::vector<Face> f;
    // Zero bytes, count 0, wrong size: refused as binary after the header only.
    EXPECT_EQ(readStlMesh(atLimit, v, f, 1e-05).message, "malformed binary STL length");
    // The oversize file is refused before any of its content is looked at.
    EXPECT_EQ(readStlMesh(overLimit, v, f, 1e-05).message, "STL byte limit exceeded");
}

// Lines longer than the read buffer (1 MiB) still parse, from a file and
// from memory.
TEST(StlReader, LineLongerThanTheReadBuffer) {
    // 3 << 20 is 3 MiB of spaces between "facet" and "normal", three times the read buffer. The
    // reader must therefore carry one line across several buffer fills and still treat the whole
    // run as one separator.
    const std::string bytes = "solid long\nfacet" + std::string(3 << 20, ' ') +
                              "normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                              "vertex 0 1 0\nendloop\nendfacet\nendsolid long\n";
    test::TempDir dir;
    test::writeFile(dir / "long.stl", bytes);
    std::vector<Vec3> v;
    std::vector<Face> f;
    ASSERT_TRUE(readStlMesh(dir / "long.stl", v, f, 1e-05).ok);
    expectSameMesh(v, f, test::unitTriangleMesh());
    // v and f still hold the result of the file read; the memory read must replace them, not
    // append to them.
    ASSERT_TRUE(readStlMeshBytes(asBytes(bytes), v, f, 1e-05).ok);
    expectSameMesh(v, f, test::unitTriangleMesh());
}

TEST(StlReader, AsciiTriangleLimit) {
    const std::string facet = test::facetText(test::unitTriangle()[0]);
    std::string text = "solid many\n";
    // Room for 1000001 facets plus 200 bytes for the header and footer, so appending a million
    // facets does not keep reallocating.
    text.reserve(text.size() + facet.size() * 1000001 + 200);
    // All one million facets are the same triangle, so the weld maps every corner to the same
    // three vertices. Each facet is still kept as its own face, because only faces whose indices
    // collapse are dropped.
    for (int i = 0; i < 1000000; ++i) {
        text += facet;
    }
    std::vector<Vec3> v;
    std::vector<Face> f;
    const std::string full = text + "endsolid many\n";
    ASSERT_TRUE(readStlMeshBytes(asBytes(full), v, f, 1e-05).ok);
    EXPECT_EQ(f.size(), 1000000u);
    EXPECT_EQ(v.size(), 3u);

    // The limit applies before the weld, so even a facet that would be
    // dropped is refused once a million faces are kept.
    text += test::facetText({Vec3{5, 5, 5}, Vec3{5, 5, 5}, Vec3{5, 5, 5}});
    text += "endsolid many\n";
    const AnalysisResult r = readStlMeshBytes(asBytes(text), v, f, 1e-05);
    EXPECT_EQ(r.message, "ASCII STL triangle limit exceeded");
    // A failure clears outputs that held the previous successful read.
    EXPECT_TRUE(v.empty());
    EXPECT_TRUE(f.empty());
}

// --- weld ---------------------------------------------------------------

AnalysisResult weld(VertexWeldGrid& grid, std::vector<Face>& faces, Vec3 a, Vec3 b, Vec3 c) {
    // Wraps three corners into the triangle argument so the tests can list points inline.
    return weldTriangle({a, b, c}, grid, faces);
}

// Vertex 0 at x 0.9 lies in cell 0 and vertex 3 at x -0.2 lies in cell -1. The point at x 0.4 is
// 0.5 from vertex 0 and 0.6 from vertex 3. Cell -1 is probed first, so it takes vertex 3 even
// though vertex 0 is nearer.
TEST(WeldTriangle, FirstMatchInVisitingOrderWinsOverNearest) {
    VertexWeldGrid grid;
    grid.epsilon = 1.0;
    std::vector<Face> faces;
    // Vertex 0 in cell (0, 5, 5); vertex 3 in cell (-1, 5, 5), 1.1 away from it.
    ASSERT_TRUE(weld(grid, faces, {0.9, 5.5, 5.5}, {10, 10, 10}, {20, 20, 20}).ok);
    ASSERT_TRUE(weld(grid, faces, {-0.2, 5.5, 5.5}, {30, 30, 30}, {40, 40, 40}).ok);
    ASSERT_EQ(grid.vertices.size(), 6u);
    // (0.4, 5.5, 5.5) is within 1 of both; the cell with dx = -1 is visited first.
    ASSERT_TRUE(weld(grid, faces, {0.4, 5.5, 5.5}, {10, 10, 10}, {30, 30, 30}).ok);
    ASSERT_EQ(faces.size(), 3u);
    EXPECT_EQ(faces[2], (Face{3, 1, 4}));
    // Only (30,30,30) would be new, and it matches vertex 4, so no vertex is added.
    EXPECT_EQ(grid.vertices.size(), 6u);
}

TEST(WeldTriangle, ToleranceIsACubeNotASphere) {
    VertexWeldGrid grid;
    grid.epsilon = 1.0;
    std::vector<Face> faces;
    ASSERT_TRUE(weld(grid, faces, {0, 0, 0}, {10, 0, 0}, {0, 10, 0}).ok);
    // 1.56 away, but within 1 on every axis.
    ASSERT_TRUE(weld(grid, faces, {0.9, 0.9, 0.9}, {10, 0, 0}, {0, 0, 10}).ok);
    // (0.9, 0.9, 0.9) welds to vertex 0, (10,0,0) reuses vertex 1, and (0,0,10) becomes the new
    // vertex 3.
    EXPECT_EQ(faces[1], (Face{0, 1, 3}));
    // Just over the tolerance on one axis.
    ASSERT_TRUE(weld(grid, faces, {std::nextafter(1.0, 2.0), 0, 0}, {10, 0, 0}, {0, 0, 10}).ok);
    EXPECT_EQ(faces[2], (Face{4, 1, 3}));
}

TEST(WeldTriangle, NeighbourSearchCrossesBlockAndSignBoundaries) {
    // Points straddling 0 and multiples of four cells, where the search has
    // to look into the neighbouring cells on the negative side.
    for (const double base : {0.0, 4.0, -4.0, 8.0, 3.0, -1.0}) {
        for (const bool lowerFirst : {true, false}) {
            VertexWeldGrid grid;
            grid.epsilon = 1.0;
            std::vector<Face> faces;
            // low and high differ by 0.75 on each axis, so they must always weld, yet they sit in
            // different cells. For base 4 the cells are 3 and 4; for base 0 they are -1 and 0.
            const Vec3 low{base - 0.25, base - 0.25, base - 0.25};
            const Vec3 high{base + 0.5, base + 0.5, base + 0.5};
            ASSERT_TRUE(weld(grid, faces, lowerFirst ? low : high, {100, 0, 0}, {0, 100, 0}).ok);
            // Whichever point comes second must find the first one in a neighbouring cell, giving
            // face {0,1,3} and four vertices in every case.
            ASSERT_TRUE(weld(grid, faces, lowerFirst ? high : low, {100, 0, 0}, {0, 0, 100}).ok);
            EXPECT_EQ(faces[1], (Face{0, 1, 3})) << base << " " << lowerFirst;
            EXPECT_EQ(grid.vertices.size(), 4u);
        }
    }
}

TEST(WeldTriangle, OutOfRangeCornerKeepsEarlierVertices) {
    VertexWeldGrid grid;
    grid.epsilon = 1e-05;
    std::vector<Face> faces;
    // 1e300 / 1e-05 is 1e305, far beyond the 64-bit cell range.
    const AnalysisResult r = weld(grid, faces, {0, 0, 0}, {1, 0, 0}, {0, 1e300, 0});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "STL weld grid coordinate out of range");
    // The first two corners were already added before the third failed, so the weld is not undone
    // per triangle and no face is appended.
    EXPECT_EQ(grid.vertices.size(), 2u);
    EXPECT_TRUE(faces.empty());
}

TEST(WeldTriangle, CellsAtTheEndsOfTheIntegerRange) {
    // floor(p / epsilon) of +-2^63 is accepted (+2^63 saturates); neighbours
    // beyond the range are never within the tolerance.
    VertexWeldGrid grid;
    grid.epsilon = 1.0;
    std::vector<Face> faces;
    // 2^63. Its floor is one past INT64_MAX, which saturates, while -2^63 is exactly INT64_MIN.
    const double edge = 9223372036854775808.0;
    ASSERT_TRUE(weld(grid, faces, {edge, 0, 0}, {-edge, 0, 0}, {0, edge, 0}).ok);
    // The first two corners reuse vertices 0 and 1, and (0, -2^63, 0) becomes vertex 3.
    ASSERT_TRUE(weld(grid, faces, {edge, 0, 0}, {-edge, 0, 0}, {0, -edge, 0}).ok);
    EXPECT_EQ(grid.vertices.size(), 4u);
    EXPECT_EQ(faces[1], (Face{0, 1, 3}));
    // 2^64 is beyond the accepted range, so this call must fail.
    EXPECT_FALSE(weld(grid, faces, {edge * 2, 0, 0}, {0, 0, 0}, {1, 1, 1}).ok);
}

// The weld written the plain way: 27 probes of a cell map in visiting order.
struct ReferenceGrid {
    // Works in unsigned arithmetic, so negative cells and overflow of the multiply-and-add wrap
    // modulo 2^64 instead of being signed overflow.
    struct CellHash {
        std::size_t operator()(const WeldCell& c) const {
            const auto u = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
            return std::hash<std::uint64_t>()(u(c.x) * 31 + u(c.y) * 17 + u(c.z));
        }
    };
    double epsilon;
    std::vector<Vec3> vertices;
    // Maps each cell to the first vertex created in it. Later vertices in the same cell are stored
    // in vertices but can never be found through this map.
    std::unordered_map<WeldCell, std::uint64_t, CellHash> cells;
};

// Returns false on a corner whose cell is out of range. Corners of the same triangle that came
// before it have already been added, matching the real weld's behaviour.
bool referenceWeld(const Tri& corners, ReferenceGrid& grid, std::vector<Face>& faces) {
    Face face{};
    for (int k = 0; k < 3; ++k) {
        const Vec3& p = corners[k];
        std::int64_t c[3];
        const double coords[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a) {
            const double f = std::floor(coords[a] / grid.epsilon);
            // A NaN or infinite quotient fails isfinite. -2^63 is exactly INT64_MIN and is
            // allowed; anything beyond ±2^63 is refused.
            if (!std::isfinite(f) || std::fabs(f) > 9223372036854775808.0) {
                return false;
            }
            // +2^63 has no int64 value, so it saturates to INT64_MAX.
            c[a] = f >= 9223372036854775808.0 ? std::numeric_limits<std::int64_t>::max()
                                              : static_cast<std::int64_t>(f);
        }
        // Adds the neighbour offset modulo 2^64, so INT64_MAX + 1 wraps to INT64_MIN. A vertex in
        // such a wrapped cell is about 2^64 cells away, so it fails the tolerance test and cannot
        // change the result.
        auto wrapped = [](std::int64_t v, int d) {
            return static_cast<std::int64_t>(static_cast<std::uint64_t>(v) +
                                             static_cast<std::uint64_t>(d));
        };
        // All ones means no match yet. Each loop stops at the first match, so the order dx, then
        // dy, then dz, each from -1 to 1, decides which vertex wins, not the distance.
        std::uint64_t index = ~std::uint64_t{0};
        for (int dx = -1; dx <= 1 && index == ~std::uint64_t{0}; ++dx) {
            for (int dy = -1; dy <= 1 && index == ~std::uint64_t{0}; ++dy) {
                for (int dz = -1; dz <= 1 && index == ~std::uint64_t{0}; ++dz) {
                    const auto it = grid.cells.find(
                        WeldCell{wrapped(c[0], dx), wrapped(c[1], dy), wrapped(c[2], dz)});
                    if (it == grid.cells.end()) {
                        continue;
                    }
                    const Vec3& v = grid.vertices[it->second];
                    // The tolerance is tested per axis, so the accepted region is a cube of
                    // half-width epsilon.
                    if (std::fabs(v.x - p.x) <= grid.epsilon &&
                        std::fabs(v.y - p.y) <= grid.epsilon &&
                        std::fabs(v.z - p.z) <= grid.epsilon) {
                        index = it->second;
                    }
                }
            }
        }
        if (index == ~std::uint64_t{0}) {
            index = grid.vertices.size();
            grid.vertices.push_back(p);
            // try_emplace leaves an occupied cell pointing at its earlier vertex.
            grid.cells.try_emplace(WeldCell{c[0], c[1], c[2]}, index);
        }
        face[k] = index;
    }
    // A triangle whose corners welded together is dropped, but the call still succeeds.
    if (face[0] != face[1] && face[1] != face[2] && face[0] != face[2]) {
        faces.push_back(face);
    }
    return true;
}

// Clustered corners, many within a few tolerances of each other and of cell
// and block borders, many sharing one or two coordinates, half of them exact
// repeats of earlier corners.
TEST(WeldTriangle, MatchesThePlainWeldOnClusteredCorners) {
    for (const double epsilon : {1.0, 1e-05, 0.3}) {
        // Each epsilon gets the same fixed seed, so the corner sequence can be reproduced.
        std::mt19937_64 rng(12345);
        std::uniform_real_distribution<double> jitter(-2.5, 2.5);
        std::uniform_int_distribution<int> lattice(-6, 6);
        std::vector<double> pool;
        for (int i = 0; i < 24; ++i) {
            // Lattice steps of 1.5 with ±2.5 of jitter give values within about ±11.5 tolerances
            // of zero. Neighbouring values fall a few tolerances apart and often straddle cell
            // borders.
            pool.push_back((lattice(rng) * 1.5 + jitter(rng)) * epsilon);
        }
        auto coordinate = [&] {
            // Half the coordinates come from the 24-value pool, so many corners share one or two
            // coordinates.
            return rng() % 2 == 0 ? pool[rng() % pool.size()]
                                  : (lattice(rng) * 1.5 + jitter(rng)) * epsilon;
        };
        std::vector<Vec3> used;
        VertexWeldGrid grid;
        grid.epsilon = epsilon;
        ReferenceGrid reference{epsilon, {}, {}};
        std::vector<Face> faces;
        std::vector<Face> referenceFaces;
        for (int t = 0; t < 30000; ++t) {
            Tri tri;
            for (Vec3& p : tri) {
                // Half the corners repeat an earlier corner exactly, which forces many exact welds
                // and collapsed faces.
                if (!used.empty() && rng() % 2 == 0) {
                    p = used[rng() % used.size()];
                } else {
                    p = Vec3{coordinate(), coordinate(), coordinate()};
                    used.push_back(p);
                }
            }
            // Both welds receive the same triangle in the same order, so their vertex and face
            // sequences must match exactly.
            ASSERT_TRUE(weldTriangle(tri, grid, faces).ok);
            ASSERT_TRUE(referenceWeld(tri, reference, referenceFaces));
        }
        ASSERT_EQ(grid.vertices.size(), reference.vertices.size()) << epsilon;
        EXPECT_EQ(faces, referenceFaces) << epsilon;
        EXPECT_EQ(meshDigest(grid.vertices, faces), meshDigest(reference.vertices, referenceFaces));
        // Equal cell counts show that both keep one map entry per occupied cell.
        EXPECT_EQ(grid.cells.size(), reference.cells.size());
    }
}

TEST(WeldCellMap, KeepsTheFirstVertexOfEachCell) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    WeldCellMap map;
    EXPECT_FALSE(map.find({0, 0, 0}).has_value());
    EXPECT_TRUE(map.insertIfAbsent({0, 0, 0}, 5));
    // A second insert into a taken cell returns false and keeps the first value, 5.
    EXPECT_FALSE(map.insertIfAbsent({0, 0, 0}, 6));
    EXPECT_EQ(map.find({0, 0, 0}), 5u);
    // A second and third cell of the same 4x4x4 block, then another block.
    EXPECT_TRUE(map.insertIfAbsent({1, 0, 0}, 7));
    EXPECT_TRUE(map.insertIfAbsent({3, 3, 3}, 8));
    EXPECT_FALSE(map.insertIfAbsent({1, 0, 0}, 9));
    EXPECT_TRUE(map.insertIfAbsent({-1, 0, 0}, 10));
    EXPECT_TRUE(map.insertIfAbsent({kMin, kMax, kMin}, 11));
    EXPECT_TRUE(map.insertIfAbsent({kMax, kMin, kMax}, 12));
    EXPECT_EQ(map.find({0, 0, 0}), 5u);
    EXPECT_EQ(map.find({1, 0, 0}), 7u);
    EXPECT_EQ(map.find({3, 3, 3}), 8u);
    EXPECT_EQ(map.find({-1, 0, 0}), 10u);
    EXPECT_EQ(map.find({kMin, kMax, kMin}), 11u);
    EXPECT_EQ(map.find({kMax, kMin, kMax}), 12u);
    EXPECT_FALSE(map.find({2, 0, 0}).has_value());
    EXPECT_EQ(map.size(), 6u);

    std::array<WeldCellMap::Neighbour, 27> n;
    // Only the three occupied cells next to the origin are reported, in visiting order. A position
    // is (dx+1)*9 + (dy+1)*3 + (dz+1): 4 for dx -1, 13 for the centre, 22 for dx +1.
    ASSERT_EQ(map.occupiedNeighbours({0, 0, 0}, n), 3);
    EXPECT_EQ(n[0].cell, (WeldCell{-1, 0, 0}));
    EXPECT_EQ(n[0].position, 4);
    EXPECT_EQ(n[1].cell, (WeldCell{0, 0, 0}));
    EXPECT_EQ(n[1].position, 13);
    EXPECT_EQ(n[2].cell, (WeldCell{1, 0, 0}));
    EXPECT_EQ(n[2].position, 22);
    // No wrap-around at the ends of the range.
    ASSERT_EQ(map.occupiedNeighbours({kMax, kMax, kMax}, n), 0);
    ASSERT_EQ(map.occupiedNeighbours({kMin, kMax, kMin + 1}, n), 1);
    // The one neighbour is {kMin, kMax, kMin}, at offset dz -1, which gives position 9 + 3 + 0 =
    // 12.
    EXPECT_EQ(n[0].position, 9 + 3 + 0);
}

TEST(WeldCellMap, GrowsWithoutLosingCells) {
    WeldCellMap map;
    std::mt19937_64 rng(7);
    std::vector<WeldCell> cells;
    for (int i = 0; i < 200000; ++i) {
        // Dense clumps and scattered cells.
        const auto r = static_cast<std::int64_t>(rng() % 64);
        // Even indices fill a dense 64 by 64 by 7 clump, and odd indices scatter random cells, so
        // the map has to grow under both patterns.
        cells.push_back(i % 2 == 0 ? WeldCell{r, static_cast<std::int64_t>(rng() % 64), i % 7}
                                   : WeldCell{static_cast<std::int64_t>(rng()),
                                              static_cast<std::int64_t>(rng()), -i});
    }
    std::unordered_map<WeldCell, std::uint64_t, ReferenceGrid::CellHash> first;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // try_emplace(...).second is true only for a cell's first insertion, and insertIfAbsent
        // must report the same on every call.
        EXPECT_EQ(map.insertIfAbsent(cells[i], i), first.try_emplace(cells[i], i).second);
    }
    EXPECT_EQ(map.size(), first.size());
    for (const auto& [cell, vertex] : first) {
        // After all the growth, each cell must still hold its first vertex.
        ASSERT_EQ(map.find(cell), vertex);
    }
}

// --- line grammar -----------------------------------------------------------

struct KeywordCase {
    // line is the input; keyword and second are the words it must start with, where an empty
    // second means none; ok is the expected result; value is the expected vector.
    const char* line;
    const char* keyword;
    const char* second;
    bool ok;
    Vec3 value;
};

class KeywordLine : public ::testing::TestWithParam<KeywordCase> {};

// Leading '+', a bare leading or trailing dot, and tabs are accepted. Underflow such as 1e-400
// becomes 0, and subnormals are kept. Overflow, infinities, hex, commas, doubled signs, too few or
// too many numbers, and a wrong or miscased keyword are all rejected.
TEST_P(KeywordLine, Parses) {
    const KeywordCase& c = GetParam();
    // Out starts with a known value; it is compared only when parsing succeeds.
    Vec3 out{-7, -7, -7};
    ASSERT_EQ(parseStlKeywordLine(c.line, c.keyword, c.second, out), c.ok);
    if (c.ok) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(out.x), std::bit_cast<std::uint64_t>(c.value.x));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(out.y), std::bit_cast<std::uint64_t>(c.value.y));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(out.z), std::bit_cast<std::uint64_t>(c.value.z));
    }
}

// Numbers convert as classic-locale stream extraction does.
INSTANTIATE_TEST_SUITE_P(
    Grammar, KeywordLine,
    ::testing::Values(KeywordCase{"vertex 1 2 3", "vertex", "", true, {1, 2, 3}},
                      KeywordCase{"vertex\t1   -2.5e1\t\t.5", "vertex", "", true, {1, -25, 0.5}},
                      KeywordCase{"vertex +1 1. -0", "vertex", "", true, {1, 1, -0.0}},
                      KeywordCase{"vertex 1e-400 0 0", "vertex", "", true, {0, 0, 0}},
                      KeywordCase{"vertex +.5 +1e2 +0", "vertex", "", true, {0.5, 100, 0}},
                      KeywordCase{"vertex +-1 0 0", "vertex", "", false, {}},
                      KeywordCase{"vertex +inf 0 0", "vertex", "", false, {}},
                      KeywordCase{"vertex + 0 0", "vertex", "", false, {}},
                      KeywordCase{"vertex 1e-310 0 0", "vertex", "", true, {1e-310, 0, 0}},
                      KeywordCase{"facet normal 0 0 1", "facet", "normal", true, {0, 0, 1}},
                      KeywordCase{"facet 0 0 1", "facet", "normal", false, {}},
                      KeywordCase{"vertex 1 2", "vertex", "", false, {}},
                      KeywordCase{"vertex 1 2 3 4", "vertex", "", false, {}},
                      KeywordCase{"vertex 0x10 0 0", "vertex", "", false, {}},
                      KeywordCase{"vertex 1,5 0 0", "vertex", "", false, {}},
                      KeywordCase{"vertex ++1 0 0", "vertex", "", false, {}},
                      KeywordCase{"vertex 1e 0 0", "vertex", "", false, {}},
                      KeywordCase{"vertex -inf 0 0", "vertex", "", false, {}},
                      KeywordCase{"vertex 1e309 0 0", "vertex", "", false, {}},
                      KeywordCase{"vertexx 1 2 3", "vertex", "", false, {}},
                      KeywordCase{"Vertex 1 2 3", "vertex", "", false, {}}));

TEST(LineStartsWithWord, NeedsABlankAfterTheWord) {
    // A word followed by a space or a tab, or by nothing at all, counts as a match. A longer word,
    // a shorter line or an empty line does not.
    EXPECT_TRUE(lineStartsWithWord("solid", "solid"));
    EXPECT_TRUE(lineStartsWithWord("solid part", "solid"));
    EXPECT_TRUE(lineStartsWithWord("endsolid\tpart", "endsolid"));
    EXPECT_FALSE(lineStartsWithWord("solidpart", "solid"));
    EXPECT_FALSE(lineStartsWithWord("soli", "solid"));
    EXPECT_FALSE(lineStartsWithWord("", "solid"));
}

}  // namespace
}  // namespace vantrel
