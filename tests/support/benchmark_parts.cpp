#include "tests/support/benchmark_parts.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "tests/support/large_meshes.h"
#include "tests/support/mesh_transforms.h"
#include "tests/support/solid_meshes.h"
#include "tests/support/test_meshes.h"

namespace vantrel::test {
namespace {

constexpr std::uint64_t kNone = ~std::uint64_t{0};

using testmesh::addVertex;

// A deterministic value in [0, 1) for a lattice cell, the same with every compiler.
double cellHash01(std::uint64_t p, std::uint64_t q) {
    std::uint64_t z = p * 0x9E3779B97F4A7C15ull + q + 0x632BE59BD9B4E019ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) / 9007199254740992.0;  // 2^53
}

// The top of the spiky solid at (x, y): the 2 mm base plus the cone of the 2 mm lattice cell
// that holds the point.
double spikyHeight(double x, double y) {
    constexpr double kPitch = 2.0;
    constexpr double kBase = 2.0;
    constexpr double kLastCell = 49.0;  // 100 mm / pitch - 1
    const double p = std::min(std::floor(x / kPitch), kLastCell);
    const double q = std::min(std::floor(y / kPitch), kLastCell);
    const double dx = x - (p + 0.5) * kPitch;
    const double dy = y - (q + 0.5) * kPitch;
    const double fall = 1.0 - std::sqrt(dx * dx + dy * dy) / (0.5 * kPitch);
    const double peak =
        4.0 + 6.0 * cellHash01(static_cast<std::uint64_t>(p), static_cast<std::uint64_t>(q));
    return kBase + peak * std::max(0.0, fall);
}

IndexedMesh sphereOf(std::uint32_t rings, std::uint32_t segments) {
    return fromIndexedMesh32(testmesh::uvSphere32(rings, segments));
}

// `count` fan-capped cylinders of `segments` facets each, 30 mm apart along x.
IndexedMesh fanCappedCylinders(std::uint32_t count, std::uint32_t segments) {
    const IndexedMesh one = makeFanCappedCylinder(segments);
    IndexedMesh mesh;
    for (std::uint32_t k = 0; k < count; ++k) {
        testmesh::append(mesh, testmesh::translated(one, {30.0 * k, 0.0, 0.0}));
    }
    return mesh;
}

}  // namespace

// Two cones of radius 10 mm on one equator of `segments` vertices, poles at z = +-10 mm: each
// pole a fan of `segments` triangles that is not flat. Wound outward; 2 x segments faces.
IndexedMesh makeBicone(std::uint32_t segments) {
    constexpr double kRadius = 10.0;
    IndexedMesh mesh;
    mesh.vertices.reserve(std::size_t{segments} + 2);
    mesh.faces.reserve(2 * std::size_t{segments});
    for (std::uint32_t i = 0; i < segments; ++i) {
        const double a = 2.0 * std::numbers::pi * i / segments;
        addVertex(mesh, kRadius * std::cos(a), kRadius * std::sin(a), 0.0);
    }
    const std::uint64_t top = addVertex(mesh, 0.0, 0.0, kRadius);
    const std::uint64_t bottom = addVertex(mesh, 0.0, 0.0, -kRadius);
    for (std::uint64_t i = 0; i < segments; ++i) {
        const std::uint64_t j = (i + 1) % segments;
        mesh.faces.push_back({i, j, top});
        mesh.faces.push_back({j, i, bottom});
    }
    return mesh;
}

IndexedMesh makeSpikyHeightfieldSolid(std::uint32_t cells) {
    constexpr double kSide = 100.0;
    constexpr double kHalf = 0.5 * kSide;
    const std::uint64_t n = cells;
    const std::uint64_t row = n + 1;
    const double step = kSide / static_cast<double>(n);
    IndexedMesh mesh;
    mesh.vertices.reserve(row * row + 4 * n);
    mesh.faces.reserve(2 * n * n + 12 * n);
    for (std::uint64_t i = 0; i <= n; ++i) {
        for (std::uint64_t j = 0; j <= n; ++j) {
            const double x = step * static_cast<double>(i);
            const double y = step * static_cast<double>(j);
            addVertex(mesh, x - kHalf, y - kHalf, spikyHeight(x, y));
        }
    }
    const auto top = [row](std::uint64_t i, std::uint64_t j) { return i * row + j; };
    // The bottom holds a vertex under every top vertex of the perimeter.
    std::vector<std::uint64_t> bottomAt(row * row, kNone);
    const auto bottom = [&](std::uint64_t i, std::uint64_t j) {
        std::uint64_t& v = bottomAt[top(i, j)];
        if (v == kNone) {
            v = addVertex(mesh, step * static_cast<double>(i) - kHalf,
                          step * static_cast<double>(j) - kHalf, 0.0);
        }
        return v;
    };
    const Vec3 up{0, 0, 1};
    for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint64_t j = 0; j < n; ++j) {
            testmesh::addFaceFacing(mesh, top(i, j), top(i + 1, j), top(i + 1, j + 1), up);
            testmesh::addFaceFacing(mesh, top(i, j), top(i + 1, j + 1), top(i, j + 1), up);
        }
    }
    // The four sides, one quad under every perimeter edge of the top.
    const auto side = [&](std::uint64_t i0, std::uint64_t j0, std::uint64_t i1, std::uint64_t j1,
                          const Vec3& outward) {
        testmesh::addFaceFacing(mesh, top(i0, j0), top(i1, j1), bottom(i1, j1), outward);
        testmesh::addFaceFacing(mesh, top(i0, j0), bottom(i1, j1), bottom(i0, j0), outward);
    };
    for (std::uint64_t k = 0; k < n; ++k) {
        side(k, 0, k + 1, 0, {0, -1, 0});
        side(k, n, k + 1, n, {0, 1, 0});
        side(0, k, 0, k + 1, {-1, 0, 0});
        side(n, k, n, k + 1, {1, 0, 0});
    }
    // The bottom: a strip between two chains from the corner (0, n) to the corner (n, 0), one
    // down the x = 0 side and along y = 0, the other along y = n and down x = n. Its diagonals
    // all run parallel to the line x + y = n, so no fan of triangles shares one vertex.
    const auto chainA = [&](std::uint64_t k) {
        return k <= n ? bottom(0, n - k) : bottom(k - n, 0);
    };
    const auto chainB = [&](std::uint64_t k) {
        return k <= n ? bottom(k, n) : bottom(n, 2 * n - k);
    };
    const Vec3 down{0, 0, -1};
    for (std::uint64_t k = 0; k < 2 * n; ++k) {
        if (k == 0) {
            testmesh::addFaceFacing(mesh, chainA(0), chainA(1), chainB(1), down);
        } else if (k + 1 == 2 * n) {
            testmesh::addFaceFacing(mesh, chainA(k), chainA(k + 1), chainB(k), down);
        } else {
            testmesh::addFaceFacing(mesh, chainA(k), chainA(k + 1), chainB(k + 1), down);
            testmesh::addFaceFacing(mesh, chainA(k), chainB(k + 1), chainB(k), down);
        }
    }
    return mesh;
}

IndexedMesh makeTetraBook(std::uint32_t pages) {
    constexpr double kRadius = 10.0;
    IndexedMesh mesh;
    mesh.vertices.reserve(2 + 2 * std::size_t{pages});
    mesh.faces.reserve(4 * std::size_t{pages});
    const std::uint64_t a = addVertex(mesh, 0.0, 0.0, 0.0);
    const std::uint64_t b = addVertex(mesh, 0.0, 0.0, 10.0);
    const double spacing = 2.0 * std::numbers::pi / pages;
    for (std::uint32_t i = 0; i < pages; ++i) {
        const double from = spacing * i;
        const double to = spacing * (i + 0.5);
        const std::uint64_t c =
            addVertex(mesh, kRadius * std::cos(from), kRadius * std::sin(from), 2.5);
        const std::uint64_t d =
            addVertex(mesh, kRadius * std::cos(to), kRadius * std::sin(to), 7.5);
        // (a, b, c, d) is positively oriented, since d lies counter-clockwise of c about the
        // spine; these are its four faces wound outward.
        mesh.faces.push_back({a, c, b});
        mesh.faces.push_back({a, b, d});
        mesh.faces.push_back({a, d, c});
        mesh.faces.push_back({b, c, d});
    }
    return mesh;
}

IndexedMesh makeFoldedTorus(std::uint32_t around, std::uint32_t tube) {
    IndexedMesh mesh = makeTorus(around, tube, 50.0, 20.0);
    for (std::uint32_t i = 0; i < around; ++i) {
        for (std::uint32_t j = 0; j < tube; ++j) {
            if ((i + j) % 2 == 1) {
                Vec3& v = mesh.vertices[std::size_t{i} * tube + j];
                v = {-v.x, -v.y, -v.z};
            }
        }
    }
    return mesh;
}

const std::vector<BenchmarkPart>& wholeRunBenchmarkParts() {
    static const std::vector<BenchmarkPart> parts = {
        {"sphere", "latitude-longitude sphere, 500 rings x 1,000 segments",
         [] { return sphereOf(500, 1000); }},
        {"spiky", "100 mm square of sharp cones over 704 x 704 cells, closed",
         [] { return makeSpikyHeightfieldSolid(704); }},
        {"pins", "plate of 80,089 pins", [] { return makeLargeFeatureDenseMesh(); }},
        {"fancap", "cylinder of 250,000 facets with fan caps",
         [] { return makeFanCappedCylinder(250000); }},
        {"book", "40,000 tetrahedra on one edge", [] { return makeTetraBook(40000); }},
        {"bicone", "two cones on an equator of 500,000 vertices",
         [] { return makeBicone(500000); }},
        // 249,999 facets: with the tetrahedron, as many faces as a binary STL may hold.
        {"fancaptetra", "fan-capped cylinder of 249,999 facets and a far tetrahedron",
         [] {
             return testmesh::joined(
                 {makeFanCappedCylinder(249999), testmesh::cornerTetra({100.0, 0.0, 0.0})});
         }},
        {"fourcaps", "four fan-capped cylinders of 62,500 facets side by side",
         [] { return fanCappedCylinders(4, 62500); }},
        {"foldedtorus", "torus of 400 x 250 quads folded through its centre",
         [] { return makeFoldedTorus(400, 250); }},
        {"foldedtorus50k", "torus of 200 x 125 quads folded through its centre",
         [] { return makeFoldedTorus(200, 125); }},
        {"sphere160k", "latitude-longitude sphere, 201 rings x 400 segments",
         [] { return sphereOf(201, 400); }},
    };
    return parts;
}

}  // namespace vantrel::test
