#include "tests/support/repair_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "tests/support/lattice_solid.h"
#include "tests/support/test_meshes.h"

namespace vantrel::testmesh {
namespace {

IndexedMesh32 boxMissingTop() {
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
    m.triangles[2] = {4, 8, 9};
    m.triangles[3] = {4, 9, 6};
    return m;
}

IndexedMesh32 boxWithMembrane() {
    IndexedMesh32 m = box32();
    m.triangles.push_back({0, 3, 7});
    return m;
}

IndexedMesh32 boxWithFlap() {
    // An open square on the top face, facing down.
    IndexedMesh32 m = box32();
    m = combined(m,
                 IndexedMesh32{{{0.25, 0.25, 1}, {0.75, 0.25, 1}, {0.25, 0.75, 1}, {0.75, 0.75, 1}},
                               {{0, 2, 3}, {0, 3, 1}}});
    return m;
}

IndexedMesh32 boxWithStray() {
    return combined(box32(), IndexedMesh32{{{5, 5, 5}, {6, 5, 5}, {5, 6, 5}}, {{0, 1, 2}}});
}

IndexedMesh32 nonagonPrismWithoutCap() {
    IndexedMesh32 m;
    const int n = 9;
    for (int i = 0; i < n; ++i) {
        const double a = 2.0 * 3.141592653589793 * i / n;
        m.vertices.push_back({std::cos(a), std::sin(a), 0});
        m.vertices.push_back({std::cos(a), std::sin(a), 1});
    }
    m.vertices.push_back({0, 0, 0});
    const auto c = static_cast<std::uint32_t>(2 * n);
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(n); ++i) {
        const std::uint32_t j = (i + 1) % n;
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
    for (Triangle32& t : m.triangles) {
        for (std::uint32_t& v : t) {
            v = v == 4 ? 0 : v;
        }
    }
    return m;
}

// Drops the vertices no face uses; the others keep their order.
IndexedMesh withoutUnusedVertices(IndexedMesh m) {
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
    m.vertices.push_back({50, 50, 50});
    append(m, cube10());
    return m;
}

IndexedMesh cubeWithFlap() {
    IndexedMesh m = cube10();
    m.vertices.push_back({5, -5, -5});
    m.faces.push_back({0, 1, 8});
    m.faces.push_back({0, 8, 1});
    return m;
}

IndexedMesh cubeMissingFace() {
    IndexedMesh m = cube10();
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
        std::swap(copy[1], copy[2]);
    }
    m.faces.push_back(copy);
    return m;
}

IndexedMesh boxWithRoundingCrack() {
    IndexedMesh m = box({100, 100, 100}, {200, 200, 199.999993});
    for (std::uint64_t v = 4; v < 8; ++v) {
        m.vertices.push_back({m.vertices[v].x, m.vertices[v].y, 200.000007});
    }
    // The top square's triangles (4, 5, 7) and (4, 7, 6) on the copies 8 to 11.
    m.faces[kBoxTop0] = {8, 9, 11};
    m.faces[kBoxTop0 + 1] = {8, 11, 10};
    return m;
}

IndexedMesh bowtie() {
    return IndexedMesh{{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {-10, 0, 0}, {-10, -10, 0}},
                       {{0, 1, 2}, {0, 3, 4}}};
}

IndexedMesh repeatedTriangle() {
    return IndexedMesh{{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {{0, 1, 2}, {0, 1, 2}}};
}

IndexedMesh collinearOnly() {
    return IndexedMesh{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {{0, 1, 2}, {1, 2, 3}}};
}

IndexedMesh cappedTetraAt(const Vec3& apex) {
    IndexedMesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, apex};
    m.faces = {{0, 2, 1}, {0, 4, 3}, {4, 1, 3}, {0, 3, 2}, {1, 2, 3}, {0, 1, 4}};
    return m;
}

IndexedMesh cappedTetra() {
    // Inside the degeneracy tolerance for unit edges, yet not on the line.
    constexpr double kLift = 1e-15;
    return cappedTetraAt({0.4, kLift, kLift});
}

IndexedMesh cappedTetraSplit() {
    IndexedMesh m = cappedTetra();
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
    m = withoutUnusedVertices(std::move(m));
    if (!crossed) {
        return m;
    }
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
    return withoutUnusedVertices(std::move(m));
}

IndexedMesh cubeCheckerboard(int n) {
    std::vector<LatticeBox> cells;
    for (int k = 0; k < n; ++k) {
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                if ((i + j + k) % 2 == 0) {
                    cells.push_back({{i, j, k}, {i + 1, j + 1, k + 1}});
                }
            }
        }
    }
    return makeLatticeSolid(cells, 10.0);
}

IndexedMesh ringTouchingAlongAnEdge() {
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
        m.faces.insert(m.faces.end(), prism.begin(), prism.end());
    }
    return m;
}

}  // namespace vantrel::testmesh
