/*
 * Builds the broken and borderline meshes the repair tests take in: 32-bit meshes with holes,
 * cracks, membranes, flaps, strays and shared edges or vertices; 64-bit cubes with orphans, flaps,
 * cavities and non-manifold contacts; lattice solids; and two spheres with generated holes. Most
 * fixtures start from a closed box, cube or tetrahedron from the shared helpers and drop, copy,
 * add or re-index a few triangles, so each defect sits at known indices. The noisy sphere draws
 * from FixtureRandom in a fixed order, so one seed and set of arguments rebuild the same mesh.
 */
#include "tests/support/repair_fixtures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "tests/support/lattice_solid.h"
#include "tests/support/test_meshes.h"

namespace vantrel::testmesh {
namespace {

IndexedMesh32 boxMissingTop() {
    // Drops the pair of triangles from kBoxTop0, leaving one square open.
    return withoutTriangles(box32(), {kBoxTop0, kBoxTop0 + 1});
}

IndexedMesh32 boxMissingTwoFaces() {
    return withoutTriangles(box32(), {2, 3, 10, 11});
}

IndexedMesh32 boxWithCrack() {
    // The top face's copies of (1,0,1) and (1,1,1) sit 3e-5 off: apart for the
    // weld, together on the seam grid.
    IndexedMesh32 m = box32();
    m.vertices.push_back({1.00003, 0, 1});
    m.vertices.push_back({1.00003, 1, 1});
    // Only these two triangles take the offset copies 8 and 9; every other face keeps the original
    // corners, so the seam holds two pairs of distinct vertices 3e-5 apart.
    m.triangles[2] = {4, 8, 9};
    m.triangles[3] = {4, 9, 6};
    return m;
}

IndexedMesh32 boxWithMembrane() {
    IndexedMesh32 m = box32();
    // One extra triangle on three of the box's own corners; no vertex is added.
    m.triangles.push_back({0, 3, 7});
    return m;
}

IndexedMesh32 boxWithFlap() {
    // An open square on the top face, facing down.
    IndexedMesh32 m = box32();
    // In the square's own numbering, 0, 2, 3 and 0, 3, 1 turn clockwise seen from +z, which is
    // what makes them face down.
    m = combined(m,
                 IndexedMesh32{{{0.25, 0.25, 1}, {0.75, 0.25, 1}, {0.25, 0.75, 1}, {0.75, 0.75, 1}},
                               {{0, 2, 3}, {0, 3, 1}}});
    return m;
}

IndexedMesh32 boxWithStray() {
    // A single triangle at z = 5: a second, open component.
    return combined(box32(), IndexedMesh32{{{5, 5, 5}, {6, 5, 5}, {5, 6, 5}}, {{0, 1, 2}}});
}

IndexedMesh32 nonagonPrismWithoutCap() {
    IndexedMesh32 m;
    const int n = 9;
    for (int i = 0; i < n; ++i) {
        // Vertex 2i is at z = 0 and 2i + 1 above it at z = 1; the bottom centre follows at index
        // 18.
        const double a = 2.0 * 3.141592653589793 * i / n;
        m.vertices.push_back({std::cos(a), std::sin(a), 0});
        m.vertices.push_back({std::cos(a), std::sin(a), 1});
    }
    m.vertices.push_back({0, 0, 0});
    const auto c = static_cast<std::uint32_t>(2 * n);
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(n); ++i) {
        const std::uint32_t j = (i + 1) % n;
        // The bottom fan runs centre, rim j, rim i, clockwise from above, so it faces -z; no top
        // fan is added, leaving a nine-edge rim at z = 1.
        m.triangles.push_back({c, 2 * j, 2 * i});
        m.triangles.push_back({2 * i, 2 * j, 2 * j + 1});
        m.triangles.push_back({2 * i, 2 * j + 1, 2 * i + 1});
    }
    return m;
}

// Two tetrahedra on one vertex index, the second missing the face opposite it.
IndexedMesh32 tetrasSharingVertexOneOpen() {
    // The point reflection of the corner tetrahedron, turned outward again.
    IndexedMesh32 m =
        combined(cornerTetra32(), withoutTriangles(reversed(cornerTetra32({}, -1.0)), {3}));
    // After combining, index 4 is the second tetrahedron's first vertex; folding it into 0 makes
    // the two meet at that one index with no edge shared.
    for (Triangle32& t : m.triangles) {
        for (std::uint32_t& v : t) {
            v = v == 4 ? 0 : v;
        }
    }
    return m;
}

// Drops the vertices no face uses; the others keep their order.
IndexedMesh withoutUnusedVertices(IndexedMesh m) {
    // index first marks used vertices with 1, then each mark is overwritten with the vertex's new
    // position; each entry is read before its own overwrite, and unmarked entries stay 0 but no
    // face refers to them. With faces on vertices 1 and 3 only, 1 becomes 0 and 3 becomes 1.
    std::vector<std::uint64_t> index(m.vertices.size(), 0);
    for (const Face& f : m.faces) {
        for (const std::uint64_t v : f) {
            index[v] = 1;
        }
    }
    std::vector<Vec3> kept;
    for (std::size_t v = 0; v < m.vertices.size(); ++v) {
        if (index[v] != 0) {
            index[v] = kept.size();
            kept.push_back(m.vertices[v]);
        }
    }
    for (Face& f : m.faces) {
        for (std::uint64_t& v : f) {
            v = index[v];
        }
    }
    m.vertices = std::move(kept);
    return m;
}

}  // namespace

// Several entries reuse one builder under reversed, separateVertices or combined, giving the same
// defect another winding or index layout.
std::vector<NamedMesh32> brokenMeshes32() {
    return {
        {"boxMissingTop", boxMissingTop()},
        {"boxMissingTopInward", reversed(boxMissingTop())},
        {"boxMissingTwoFaces", boxMissingTwoFaces()},
        {"boxWithCrack", boxWithCrack()},
        {"boxWithMembrane", boxWithMembrane()},
        {"boxWithFlap", boxWithFlap()},
        {"boxWithStray", boxWithStray()},
        {"boxesOnOneEdge", combined(box32(), box32({1, 1, 0}, {2, 2, 1}))},
        {"boxesSharingEdgeIndex",
         [] {
             // The second box's vertices start at 8, so its local corners 0 and 4 are indices 8
             // and 12; without the remap this equals boxesOnOneEdge.
             IndexedMesh32 m = combined(box32(), box32({1, 1, 0}, {2, 2, 1}));
             // Second box's corners (1,1,0) and (1,1,1) are the first box's 3 and 7.
             for (Triangle32& t : m.triangles) {
                 for (std::uint32_t& v : t) {
                     v = v == 8 ? 3 : v == 12 ? 7 : v;
                 }
             }
             return m;
         }()},
        {"separateVertexBoxMissingTop", separateVertices(boxMissingTop())},
        {"nonagonPrismWithoutCap", nonagonPrismWithoutCap()},
        {"tetrasSharingVertexOneOpen", tetrasSharingVertexOneOpen()},
        {"loneTriangle", IndexedMesh32{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}}},
        {"openStrip", strip(12)},
        {"cavityInBoxMissingTop",
         combined(boxMissingTop(), reversed(box32({0.25, 0.25, 0.25}, {0.75, 0.75, 0.75})))},
        {"boxMissingTopWithSliver",
         [] {
             IndexedMesh32 m = boxMissingTop();
             m.vertices.push_back({0.5, 0, 0});
             m.triangles.push_back({0, 8, 1});  // zero area on the bottom front edge
             return m;
         }()},
        {"boxMissingTopWithRepeatedFace",
         [] {
             IndexedMesh32 m = boxMissingTop();
             // An exact copy, same corners in the same order, so the duplicate keeps the winding.
             m.triangles.push_back(m.triangles[0]);
             return m;
         }()},
        {"separateVertexBoxesOnOneEdge",
         separateVertices(combined(box32(), box32({1, 1, 0}, {2, 2, 1})))},
        {"twoBoxesOneOpen", combined(box32(), withoutTriangles(box32({3, 0, 0}, {4, 1, 1}), {0}))},
    };
}

IndexedMesh cubeWithOrphan() {
    IndexedMesh m;
    // The orphan is pushed before the cube is appended, so it holds index 0 and the cube's
    // vertices follow it.
    m.vertices.push_back({50, 50, 50});
    append(m, cube10());
    return m;
}

IndexedMesh cubeWithFlap() {
    IndexedMesh m = cube10();
    m.vertices.push_back({5, -5, -5});
    // Vertex 8 is at (5, -5, -5); the two faces are one triangle in both windings, a two-sided
    // flap on edge 0-1, which gains two faces.
    m.faces.push_back({0, 1, 8});
    m.faces.push_back({0, 8, 1});
    return m;
}

IndexedMesh cubeMissingFace() {
    IndexedMesh m = cube10();
    // The first two faces go and the rest shift down by two indices.
    m.faces.erase(m.faces.begin(), m.faces.begin() + 2);
    return m;
}

IndexedMesh cubeInCube() {
    IndexedMesh m = cube10();
    append(m, box({2, 2, 2}, {8, 8, 8}));
    return m;
}

IndexedMesh cubeAroundCavity() {
    IndexedMesh m = cube10();
    // The inner box is wound inward, so it bounds a void in the cube, unlike the second solid of
    // cubeInCube.
    append(m, inwardBox({2, 2, 2}, {8, 8, 8}));
    return m;
}

IndexedMesh cubeAroundCavityMissingFace() {
    IndexedMesh m = cubeMissingFace();
    append(m, inwardBox({2, 2, 2}, {8, 8, 8}));
    return m;
}

IndexedMesh interpenetratingCubes() {
    IndexedMesh m = cube10();
    append(m, box({5, 5, 5}, {15, 15, 15}));
    return m;
}

IndexedMesh cubeWithRepeatedFacet(bool reversedCopy) {
    IndexedMesh m = cube10();
    Face copy = m.faces[0];
    if (reversedCopy) {
        // Swapping two corners reverses the copy's winding, so the repeat faces the other way.
        std::swap(copy[1], copy[2]);
    }
    m.faces.push_back(copy);
    return m;
}

IndexedMesh boxWithRoundingCrack() {
    IndexedMesh m = box({100, 100, 100}, {200, 200, 199.999993});
    // The top sits at 199.999993; copies of vertices 4 to 7 at 200.000007 take over the top
    // square, leaving a 1.4e-5 gap to the side faces' corners.
    for (std::uint64_t v = 4; v < 8; ++v) {
        m.vertices.push_back({m.vertices[v].x, m.vertices[v].y, 200.000007});
    }
    // The top square's triangles (4, 5, 7) and (4, 7, 6) on the copies 8 to 11.
    m.faces[kBoxTop0] = {8, 9, 11};
    m.faces[kBoxTop0 + 1] = {8, 11, 10};
    return m;
}

IndexedMesh bowtie() {
    // Both triangles lie in z = 0 and turn counter-clockwise seen from +z; they share vertex 0 and
    // nothing else.
    return IndexedMesh{{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {-10, 0, 0}, {-10, -10, 0}},
                       {{0, 1, 2}, {0, 3, 4}}};
}

IndexedMesh repeatedTriangle() {
    return IndexedMesh{{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {{0, 1, 2}, {0, 1, 2}}};
}

IndexedMesh collinearOnly() {
    // All four vertices lie on the x axis, so both faces have zero area.
    return IndexedMesh{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {{0, 1, 2}, {1, 2, 3}}};
}

IndexedMesh cappedTetraAt(const Vec3& apex) {
    IndexedMesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, apex};
    // The tetrahedron 0 to 3 with face (0, 1, 3) split through the apex into (0, 4, 3) and (4, 1,
    // 3), plus (0, 1, 4) closing the gap along edge 0-1; with the apex near that edge, (0, 1, 4)
    // is a sliver.
    m.faces = {{0, 2, 1}, {0, 4, 3}, {4, 1, 3}, {0, 3, 2}, {1, 2, 3}, {0, 1, 4}};
    return m;
}

IndexedMesh cappedTetra() {
    // Inside the degeneracy tolerance for unit edges, yet not on the line.
    constexpr double kLift = 1e-15;
    // The apex sits at x = 0.4 on edge 0-1, about 1.4e-15 off it.
    return cappedTetraAt({0.4, kLift, kLift});
}

IndexedMesh cappedTetraSplit() {
    IndexedMesh m = cappedTetra();
    // The same solid without the sliver: face (0, 2, 1) is split at the apex into (4, 0, 2) and
    // (1, 4, 2), so edge 0-1 is gone.
    m.faces = {{1, 4, 2}, {0, 4, 3}, {4, 1, 3}, {0, 3, 2}, {1, 2, 3}, {4, 0, 2}};
    return m;
}

IndexedMesh cubesSharingEdge(bool crossed) {
    IndexedMesh m = cube10();
    append(m, box({-10, -10, 0}, {0, 0, 10}));
    // The second cube's corners 3 and 7 (indices 11 and 15) are the first cube's 0 and 4.
    for (Face& f : m.faces) {
        for (std::uint64_t& v : f) {
            v = v == 11 ? 0 : v == 15 ? 4 : v;
        }
    }
    // Dropping indices 11 and 15 moves the second cube's vertices 12 to 14 down to 11 to 13.
    m = withoutUnusedVertices(std::move(m));
    if (!crossed) {
        return m;
    }
    // Tells whether f holds the directed edge a to b.
    const auto runs = [](const Face& f, std::uint64_t a, std::uint64_t b) {
        for (int c = 0; c < 3; ++c) {
            if (f[c] == a && f[(c + 1) % 3] == b) {
                return true;
            }
        }
        return false;
    };
    std::vector<Face> ordered;
    std::vector<Face> rest;
    // Crossed order: first-cube faces running 4 to 0 on the shared edge, then all second-cube
    // faces (12 on), then the rest of faces 0 to 11, so the faces around the edge alternate
    // between the shells.
    for (std::size_t i = 0; i < 12; ++i) {
        (runs(m.faces[i], 4, 0) ? ordered : rest).push_back(m.faces[i]);
    }
    ordered.insert(ordered.end(), m.faces.begin() + 12, m.faces.end());
    ordered.insert(ordered.end(), rest.begin(), rest.end());
    m.faces = std::move(ordered);
    return m;
}

IndexedMesh cubesSharingCorner() {
    IndexedMesh m = cube10();
    append(m, box({10, 10, 10}, {20, 20, 20}));
    // The second cube's corner 0 (index 8) is the first cube's 7.
    for (Face& f : m.faces) {
        for (std::uint64_t& v : f) {
            v = v == 8 ? 7 : v;
        }
    }
    // Index 8 goes, so the second cube's other corners 9 to 15 become 8 to 14.
    return withoutUnusedVertices(std::move(m));
}

IndexedMesh cubeCheckerboard(int n) {
    std::vector<LatticeBox> cells;
    for (int k = 0; k < n; ++k) {
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                // Cells with an even coordinate sum: no two share a face, so filled cells touch
                // only along edges and at corners; n = 2 gives four cubes.
                if ((i + j + k) % 2 == 0) {
                    cells.push_back({{i, j, k}, {i + 1, j + 1, k + 1}});
                }
            }
        }
    }
    return makeLatticeSolid(cells, 10.0);
}

IndexedMesh ringTouchingAlongAnEdge() {
    // In one layer of a 3 x 3 grid the boxes fill seven cells, leaving the centre and cell (0, 0)
    // empty; cells (1, 0) and (0, 1) meet only along the edge x = y = 1 (10 mm after scaling),
    // which closes the ring.
    return makeLatticeSolid({{{1, 0, 0}, {3, 1, 1}},
                             {{2, 1, 0}, {3, 3, 1}},
                             {{0, 2, 0}, {2, 3, 1}},
                             {{0, 1, 0}, {1, 2, 1}}},
                            10.0);
}

IndexedMesh wedgesOnOneEdge() {
    IndexedMesh m;
    m.vertices = {{0, 0, 0}, {0, 0, 10}};
    for (int k = 0; k < 3; ++k) {
        // Wedge k spans 60 degrees from 120 k degrees, so the three are 60 degrees apart and meet
        // only on the axis edge from vertex 0 to vertex 1.
        const double a0 = 3.141592653589793 * (2 * k) / 3.0;
        const double a1 = a0 + 3.141592653589793 / 3.0;
        const std::uint64_t b = m.vertices.size();
        for (const double z : {0.0, 10.0}) {
            m.vertices.push_back({10 * std::cos(a0), 10 * std::sin(a0), z});
            m.vertices.push_back({10 * std::cos(a1), 10 * std::sin(a1), z});
        }
        // Axis 0 (bottom) and 1 (top); rim b, b + 1 at the bottom, b + 2, b + 3 on top.
        const std::vector<Face> prism = {{0, b + 1, b}, {1, b + 2, b + 3}, {0, b, b + 2},
                                         {0, b + 2, 1}, {b, b + 1, b + 3}, {b, b + 3, b + 2},
                                         {b + 1, 0, 1}, {b + 1, 1, b + 3}};
        // Each wedge adds (0, b + 2, 1) and (b + 1, 0, 1) on the axis edge, so that edge ends with
        // six faces.
        m.faces.insert(m.faces.end(), prism.begin(), prism.end());
    }
    return m;
}

namespace {

// SplitMix64: fixed output on every platform, unlike the standard distributions.
struct FixtureRandom {
    // The whole sequence follows from the starting value; each next call advances it once.
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The top 53 bits scaled by 2^-53 give an exact double in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
    // n must be non-zero.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

std::uint64_t edgeKey(std::uint32_t a, std::uint32_t b) {
    // Puts the smaller index high so both directions give one key: (7, 3) and (3, 7) both give 3
    // << 32 | 7.
    return a < b ? (std::uint64_t{a} << 32) | b : (std::uint64_t{b} << 32) | a;
}

}  // namespace

IndexedMesh32 sphereWithTwelveEdgeHoles() {
    constexpr std::uint32_t n = 130;
    IndexedMesh32 mesh = uvSphere32(n, 2 * n);
    std::vector<char> drop(mesh.triangles.size(), 0);
    // Eighteen runs of ten consecutive triangles: h mod 6 picks one of six bands 16 apart from 20
    // and shifts the column by 13 each, h / 6 shifts it by 40, so runs in one band lie 40 cells
    // apart and no two overlap.
    for (std::uint32_t h = 0; h < 18; ++h) {
        const std::uint32_t band = 20 + 16 * (h % 6);
        const std::uint32_t column = 7 + 40 * (h / 6) + 13 * (h % 6);
        // Past the first 4n triangles the arithmetic takes two triangles per cell in rows of 2n
        // cells; h = 7 gives band 36, column 60 and first = 520 + 2 (36 x 260 + 60) = 19,360,
        // dropping 19,360 to 19,369.
        const std::size_t first = 4 * n + 2 * (std::size_t{band} * (2 * n) + column);
        std::fill(drop.begin() + static_cast<std::ptrdiff_t>(first),
                  drop.begin() + static_cast<std::ptrdiff_t>(first + 10), 1);
    }
    std::vector<Triangle32> kept;
    // Only triangles are removed, in order; the vertex array stays as it is.
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
        if (!drop[t]) {
            kept.push_back(mesh.triangles[t]);
        }
    }
    mesh.triangles = std::move(kept);
    return mesh;
}

IndexedMesh32 noisySphereWithHoles(int n, std::size_t openEdges, int seams, std::uint64_t seed) {
    IndexedMesh32 mesh;
    toIndexedMesh32(cubeSphere(n, 1.0, {0, 0, 0}), mesh);
    FixtureRandom random{seed};

    constexpr double kRadius = 30.0;
    constexpr int kLobes = 12;
    std::array<Vec3, kLobes> lobeAt{};
    std::array<double, kLobes> lobeHeight{};
    std::array<double, kLobes> lobeWidth{};
    // All lobe draws come before the per-vertex draws; reordering any draw changes every later
    // value for the same seed.
    for (int i = 0; i < kLobes; ++i) {
        // A uniform z in [-1, 1] with a uniform angle gives a uniform lobe centre on the unit
        // sphere; heights span -3 to 3, widths 0.15 to 0.5.
        const double z = 2.0 * random.unit() - 1.0;
        const double phi = 2.0 * std::acos(-1.0) * random.unit();
        const double r = std::sqrt(1.0 - z * z);
        lobeAt[i] = {r * std::cos(phi), r * std::sin(phi), z};
        lobeHeight[i] = 3.0 * (2.0 * random.unit() - 1.0);
        lobeWidth[i] = 0.15 + 0.35 * random.unit();
    }
    for (Vec3& v : mesh.vertices) {
        // Each vertex direction is scaled to 30, plus up to 0.05 of noise, plus a Gaussian bump
        // per lobe falling off with squared distance over width squared; one width away a lobe
        // adds about 37% of its height.
        double radius = kRadius + 0.05 * (2.0 * random.unit() - 1.0);
        for (int i = 0; i < kLobes; ++i) {
            const Vec3 d{v.x - lobeAt[i].x, v.y - lobeAt[i].y, v.z - lobeAt[i].z};
            const double s = (d.x * d.x + d.y * d.y + d.z * d.z) / (lobeWidth[i] * lobeWidth[i]);
            radius += lobeHeight[i] * std::exp(-s);
        }
        v = {v.x * radius, v.y * radius, v.z * radius};
    }

    // 0 kept, 1 removed, 2 kept and out of the holes' reach.
    std::vector<int> state(mesh.triangles.size(), 0);
    const std::size_t nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    // Seams: a row of kSeam quads on the outer side of a cube face becomes a fan from its
    // first upper corner, so the row above meets one long side. The upper corners between
    // lie within 0.008 of that side, each nearer to it than the next: every split pass
    // splits the long side once more.
    constexpr int kSeam = 40;
    // A seam at row b blocks rows b - 2 to b + 2 of its axis, so another seam there lies at least
    // 3 rows away and the protected rows b - 1 to b + 1 of the two never overlap.
    std::vector<char> rowTaken(6 * static_cast<std::size_t>(n), 0);
    for (int seam = 0; seam < seams;) {
        const int axis = static_cast<int>(random.below(3));
        // b lies in 2 to n - 4 and a0 in 1 to n - 41, keeping the seam and its protected ring
        // inside one face grid; with seams above zero, n must be at least 42 for these ranges to
        // be non-empty.
        const int b = 2 + static_cast<int>(random.below(static_cast<std::size_t>(n - 5)));
        const int a0 = 1 + static_cast<int>(random.below(static_cast<std::size_t>(n - kSeam - 1)));
        const std::size_t row = static_cast<std::size_t>(axis) * static_cast<std::size_t>(n);
        if (rowTaken[row + static_cast<std::size_t>(b)] != 0) {
            continue;
        }
        for (int r = b - 2; r <= b + 2; ++r) {
            rowTaken[row + static_cast<std::size_t>(r)] = 1;
        }
        // Triangles come in blocks of 2n^2 per cube face; a seam uses block 2 axis + 1, where cell
        // (a, b) holds its two triangles at 2 (a n + b).
        const std::size_t base = static_cast<std::size_t>(2 * axis + 1) * 2 * nn;
        const auto quad = [&](int a) {
            return base + 2 * (static_cast<std::size_t>(a) * static_cast<std::size_t>(n) +
                               static_cast<std::size_t>(b));
        };
        std::vector<std::uint32_t> lower;
        std::vector<std::uint32_t> upper;
        for (int i = 0; i < kSeam; ++i) {
            // lower takes corner 0 of each cell's first triangle and upper corner 2 of its second;
            // the last cell's far corners then close both lists at kSeam + 1 points.
            lower.push_back(mesh.triangles[quad(a0 + i)][0]);
            upper.push_back(mesh.triangles[quad(a0 + i) + 1][2]);
        }
        lower.push_back(mesh.triangles[quad(a0 + kSeam - 1)][1]);
        upper.push_back(mesh.triangles[quad(a0 + kSeam - 1)][2]);
        const Vec3 from = mesh.vertices[upper.front()];
        const Vec3 to = mesh.vertices[upper.back()];
        const double length = std::sqrt(from.x * from.x + from.y * from.y + from.z * from.z);
        // Radial direction at the fan apex, along which the moved corners are lifted.
        const Vec3 out{from.x / length, from.y / length, from.z / length};
        for (int i = 1; i < kSeam; ++i) {
            const double t = static_cast<double>(i) / kSeam;
            // The lift is 0.008 t^2: 0.002 at i = 20 and about 0.0076 at i = 39; both end corners
            // stay put.
            const double lift = 0.008 * t * t;
            mesh.vertices[upper[static_cast<std::size_t>(i)]] = {
                from.x + (to.x - from.x) * t + out.x * lift,
                from.y + (to.y - from.y) * t + out.y * lift,
                from.z + (to.z - from.z) * t + out.z * lift};
        }
        for (int i = 0; i < kSeam; ++i) {
            const auto k = static_cast<std::size_t>(i);
            // Each first triangle becomes a fan step from upper.front() along the lower row and
            // each second triangle the same closing triangle, so the moved upper corners belong
            // only to the row above.
            mesh.triangles[quad(a0 + i)] = {upper.front(), lower[k], lower[k + 1]};
            mesh.triangles[quad(a0 + i) + 1] = {lower.back(), upper.back(), upper.front()};
            // One closing triangle is enough; the other copies go.
            state[quad(a0 + i) + 1] = i == 0 ? 2 : 3;
            // State 3 keeps the repeated copies out of the adjacency maps and the result; state 2
            // keeps the fan and the one closing copy out of the holes.
            state[quad(a0 + i)] = 2;
        }
        for (int r = b - 1; r <= b + 1; ++r) {
            for (int a = a0 - 1; a <= a0 + kSeam; ++a) {
                const std::size_t q =
                    base + 2 * (static_cast<std::size_t>(a) * n + static_cast<std::size_t>(r));
                // Protects the ring one row either side and one cell past each end, without
                // overwriting 3.
                state[q] = state[q] == 0 ? 2 : state[q];
                state[q + 1] = state[q + 1] == 0 ? 2 : state[q + 1];
            }
        }
        ++seam;
    }

    // Faces around every vertex and on every edge.
    std::vector<std::vector<std::uint32_t>> facesOfVertex(mesh.vertices.size());
    std::map<std::uint64_t, std::vector<std::uint32_t>> facesOfEdge;
    // Only state 3 is skipped, so seam edges count with the faces actually kept.
    for (std::uint32_t f = 0; f < mesh.triangles.size(); ++f) {
        if (state[f] == 3) {
            continue;
        }
        const Triangle32& t = mesh.triangles[f];
        for (int k = 0; k < 3; ++k) {
            facesOfVertex[t[k]].push_back(f);
            facesOfEdge[edgeKey(t[k], t[(k + 1) % 3])].push_back(f);
        }
    }
    const auto rimEdges = [&] {
        std::size_t rim = 0;
        // An edge is rim when exactly one of its faces is not removed, so seam rims count along
        // with hole rims and holes only add what the seams leave short of openEdges.
        for (const auto& [key, faces] : facesOfEdge) {
            rim += std::count_if(faces.begin(), faces.end(),
                                 [&](std::uint32_t f) { return state[f] != 1; }) == 1
                       ? 1
                       : 0;
        }
        return rim;
    };
    // The count is redone after each hole over every edge, and the loop stops at the first hole
    // reaching openEdges, so the result may exceed it.
    while (rimEdges() < openEdges) {
        // Holes start only on unprotected faces.
        const auto first = static_cast<std::uint32_t>(random.below(mesh.triangles.size()));
        if (state[first] != 0) {
            continue;
        }
        // Target of 2 to 25 faces; growth stops earlier if the front empties.
        const std::size_t size = 2 + random.below(24);
        std::vector<std::uint32_t> hole{first};
        std::vector<std::uint32_t> front{first};
        std::vector<char> inHole(mesh.triangles.size(), 0);
        inHole[first] = 1;
        while (hole.size() < size && !front.empty()) {
            const std::size_t pick = random.below(front.size());
            const std::uint32_t f = front[pick];
            const Triangle32& t = mesh.triangles[f];
            const int k = static_cast<int>(random.below(3));
            const std::vector<std::uint32_t>& pair = facesOfEdge[edgeKey(t[k], t[(k + 1) % 3])];
            // The face across the chosen edge of f.
            const std::uint32_t g = pair[0] == f ? pair[1] : pair[0];
            if (inHole[g] || state[g] != 0) {
                // A blocked step drops f from the front one time in four, so faces boxed in by
                // protected or hole faces leave it in time.
                if (random.below(4) == 0) {
                    front.erase(front.begin() + static_cast<std::ptrdiff_t>(pick));
                }
                continue;
            }
            inHole[g] = 1;
            hole.push_back(g);
            front.push_back(g);
        }
        for (const std::uint32_t f : hole) {
            state[f] = 1;
        }
        for (const std::uint32_t f : hole) {
            for (const std::uint32_t v : mesh.triangles[f]) {
                // Every face sharing a vertex with the new hole becomes protected, so later holes
                // neither start nor grow within that ring and holes stay apart.
                for (const std::uint32_t g : facesOfVertex[v]) {
                    if (state[g] == 0) {
                        state[g] = 2;
                    }
                }
            }
        }
    }
    std::vector<Triangle32> kept;
    for (std::uint32_t f = 0; f < mesh.triangles.size(); ++f) {
        // Removed faces (1) and repeated closing copies (3) are left out.
        if (state[f] == 0 || state[f] == 2) {
            kept.push_back(mesh.triangles[f]);
        }
    }
    // As read from an STL file: the vertices inside the holes go.
    std::vector<std::uint32_t> index(mesh.vertices.size(), 0xFFFFFFFFu);
    std::vector<Vec3> used;
    for (Triangle32& t : kept) {
        for (std::uint32_t& v : t) {
            // 0xFFFFFFFF marks a vertex with no new index yet; new indices follow first use along
            // the kept triangles.
            if (index[v] == 0xFFFFFFFFu) {
                index[v] = static_cast<std::uint32_t>(used.size());
                used.push_back(mesh.vertices[v]);
            }
            v = index[v];
        }
    }
    return {std::move(used), std::move(kept)};
}

}  // namespace vantrel::testmesh
