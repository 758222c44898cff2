/*
 * Builds large closed test meshes procedurally: a parametric torus, a thin strip-tessellated plate
 * carrying a grid of box pins, a fan-capped cylinder, a grid of separate boxes, and a torus with a
 * crack plus cube pairs sharing an edge. Each builder fills one IndexedMesh, reserving its vertex
 * and face arrays from the counts it will add. It then appends vertices through addVertex and
 * faces as index triples into that same array. The box-based builders go through appendBox, which
 * numbers a box's eight corners by bits of a local index and adds twelve faces offset by the
 * vertex count at the time of the call.
 */
#include "tests/support/large_meshes.h"

#include <cmath>
#include <cstddef>
#include <numbers>

#include "tests/support/solid_meshes.h"

namespace vantrel::test {
namespace {

using testmesh::addVertex;

// Outward-wound box of 12 faces.
void appendBox(IndexedMesh& mesh, const Vec3& lo, const Vec3& hi) {
    // base is the vertex count before this box, so the local corner numbers in quads become
    // indices into the whole mesh; bit 0 picks hi.x, bit 1 hi.y, bit 2 hi.z, so local corner 5 is
    // (hi.x, lo.y, hi.z).
    const std::uint64_t base = mesh.vertices.size();
    for (int i = 0; i < 8; ++i) {
        addVertex(mesh, (i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
    }
    // Each quad counter-clockwise seen from outside.
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        // Each quad a, b, c, d splits along its a-c diagonal into (a, b, c) and (a, c, d), so both
        // triangles keep the quad's turning direction.
        mesh.faces.push_back({base + q[0], base + q[1], base + q[2]});
        mesh.faces.push_back({base + q[0], base + q[2], base + q[3]});
    }
}

}  // namespace

IndexedMesh makeTorus(std::uint32_t around, std::uint32_t tube, double majorRadius,
                      double minorRadius) {
    IndexedMesh mesh;
    // The products are formed in std::size_t so around x tube cannot wrap in 32 bits before the
    // reserve.
    mesh.vertices.reserve(std::size_t{around} * tube);
    mesh.faces.reserve(2 * std::size_t{around} * tube);
    const double step = 2.0 * std::numbers::pi;
    for (std::uint32_t i = 0; i < around; ++i) {
        // u and v stop one step short of a full turn; the closing row and column come from the
        // wrap in at, not from repeated vertices.
        const double u = step * i / around;
        for (std::uint32_t j = 0; j < tube; ++j) {
            const double v = step * j / tube;
            const double ring = majorRadius + minorRadius * std::cos(v);
            // Vertex (i, j) lands at index i x tube + j, the numbering that at relies on.
            addVertex(mesh, ring * std::cos(u), ring * std::sin(u), minorRadius * std::sin(v));
        }
    }
    const auto at = [&](std::uint32_t i, std::uint32_t j) {
        // The modulo wraps i = around and j = tube back to 0, so the last quads reuse the first
        // row and column; for around 4 and tube 3, at(4, 3) is 0 and at(3, 3) is 9. Widening
        // before the multiply keeps large grids from overflowing 32 bits.
        return std::uint64_t{i % around} * tube + j % tube;
    };
    for (std::uint32_t i = 0; i < around; ++i) {
        for (std::uint32_t j = 0; j < tube; ++j) {
            const std::uint64_t a = at(i, j);
            const std::uint64_t b = at(i + 1, j);
            const std::uint64_t c = at(i + 1, j + 1);
            const std::uint64_t d = at(i, j + 1);
            mesh.faces.push_back({a, b, c});
            mesh.faces.push_back({a, c, d});
        }
    }
    return mesh;
}

IndexedMesh makeLargeSmoothMesh() {
    // 1000 x 500 gives 500,000 vertices and twice as many faces.
    return makeTorus(1000, 500, 50.0, 20.0);
}

IndexedMesh makeBlockPlate(std::uint32_t blocksPerSide, std::uint32_t plateStrips) {
    constexpr double kSize = 100.0;
    constexpr double kThickness = 3.0;
    IndexedMesh mesh;
    const std::uint32_t s = plateStrips;
    // Vertices: four columns of s + 1 plate vertices plus eight corners per pin. Faces: eight per
    // strip, two per end quad, twelve per pin.
    mesh.vertices.reserve(4 * (std::size_t{s} + 1) +
                          8 * std::size_t{blocksPerSide} * blocksPerSide);
    mesh.faces.reserve(8 * std::size_t{s} + 4 + 12 * std::size_t{blocksPerSide} * blocksPerSide);

    // Four columns of s + 1 vertices along y: left/right edge, top/bottom face.
    const std::uint64_t leftTop = 0;
    // Each column holds s + 1 vertices, so for s = 4 the columns begin at 0, 5, 10 and 15, and
    // vertex start + j sits at y = 25 j.
    const std::uint64_t rightTop = std::uint64_t{s} + 1;
    const std::uint64_t leftBottom = 2 * (std::uint64_t{s} + 1);
    const std::uint64_t rightBottom = 3 * (std::uint64_t{s} + 1);
    for (const auto& [x, z] : {std::pair{0.0, 0.0}, std::pair{kSize, 0.0},
                               std::pair{0.0, -kThickness}, std::pair{kSize, -kThickness}}) {
        for (std::uint32_t j = 0; j <= s; ++j) {
            // kSize * j / s puts j = s exactly on y = 100, so both ends of each column are exact.
            addVertex(mesh, x, kSize * j / s, z);
        }
    }
    for (std::uint64_t j = 0; j < s; ++j) {
        const std::uint64_t lt = leftTop + j, rt = rightTop + j;
        const std::uint64_t lb = leftBottom + j, rb = rightBottom + j;
        mesh.faces.push_back({lt, rt, rt + 1});  // top, +z
        mesh.faces.push_back({lt, rt + 1, lt + 1});
        mesh.faces.push_back({lb, rb + 1, rb});  // bottom, -z
        mesh.faces.push_back({lb, lb + 1, rb + 1});
        mesh.faces.push_back({lb, lt, lt + 1});  // x = 0, -x
        mesh.faces.push_back({lb, lt + 1, lb + 1});
        mesh.faces.push_back({rb, rt + 1, rt});  // x = 100, +x
        mesh.faces.push_back({rb, rb + 1, rt + 1});
    }
    // Each end of the plate is a single 100 x 3 quad on the first (j = 0) or last (+ s) vertex of
    // each column, so its four edges are those of the first or last strip.
    mesh.faces.push_back({leftBottom, rightBottom, rightTop});  // y = 0, -y
    mesh.faces.push_back({leftBottom, rightTop, leftTop});
    mesh.faces.push_back({leftBottom + s, rightTop + s, rightBottom + s});  // y = 100, +y
    mesh.faces.push_back({leftBottom + s, leftTop + s, rightTop + s});

    // half = 0.225 pitch makes each pin 0.45 pitch wide with 0.55 pitch between neighbours: for b
    // = 283, pins about 0.159 mm wide and 0.194 mm apart.
    const double pitch = kSize / blocksPerSide;
    const double half = 0.225 * pitch;
    for (std::uint32_t i = 0; i < blocksPerSide; ++i) {
        for (std::uint32_t j = 0; j < blocksPerSide; ++j) {
            const double cx = (i + 0.5) * pitch;
            const double cy = (j + 0.5) * pitch;
            // (7i + 3j) mod 8 steps the height by 0.25 mm from cell to cell; i = 1, j = 2 gives 13
            // mod 8 = 5, a height of 1.75 mm.
            const double height = 0.5 + 0.25 * ((i * 7 + j * 3) % 8);
            // The pins start at z = 0 on the plate's top face but have their own corners, so each
            // is a separate shell touching the plate.
            appendBox(mesh, {cx - half, cy - half, 0.0}, {cx + half, cy + half, height});
        }
    }
    return mesh;
}

IndexedMesh makeLargeFeatureDenseMesh() {
    // 8 x 4,866 + 4 + 12 x 283^2 = 38,932 + 961,068 faces.
    return makeBlockPlate(283, 4866);
}

IndexedMesh makeFanCappedCylinder(std::uint32_t segments) {
    constexpr double kRadius = 10.0;
    constexpr double kHeight = 200.0;
    IndexedMesh mesh;
    mesh.vertices.reserve(2 * std::size_t{segments} + 2);
    mesh.faces.reserve(4 * std::size_t{segments});
    for (std::uint32_t i = 0; i < segments; ++i) {
        const double a = 2.0 * std::numbers::pi * i / segments;
        addVertex(mesh, kRadius * std::cos(a), kRadius * std::sin(a), 0.0);
        addVertex(mesh, kRadius * std::cos(a), kRadius * std::sin(a), kHeight);
    }
    // The two cap centres follow all 2 x segments rim vertices, at indices 2 segments and 2
    // segments + 1; rim vertex 2i is at the bottom and 2i + 1 directly above it.
    const std::uint64_t bottomCentre = addVertex(mesh, 0.0, 0.0, 0.0);
    const std::uint64_t topCentre = addVertex(mesh, 0.0, 0.0, kHeight);
    for (std::uint64_t i = 0; i < segments; ++i) {
        // j wraps the last segment back to rim 0, closing the side and both fans; with segments =
        // 0 neither loop runs and only the two centres remain.
        const std::uint64_t j = (i + 1) % segments;
        const std::uint64_t b0 = 2 * i, t0 = 2 * i + 1, b1 = 2 * j, t1 = 2 * j + 1;
        mesh.faces.push_back({b0, b1, t1});
        mesh.faces.push_back({b0, t1, t0});
        // The bottom fan takes b1 before b0 and the top fan t0 before t1; these opposite orders
        // turn the bottom cap to -z and the top cap to +z.
        mesh.faces.push_back({bottomCentre, b1, b0});
        mesh.faces.push_back({topCentre, t0, t1});
    }
    return mesh;
}

IndexedMesh makeSeparateBoxes(std::uint32_t count) {
    IndexedMesh mesh;
    mesh.vertices.reserve(8 * std::size_t{count});
    mesh.faces.reserve(12 * std::size_t{count});
    // side is the smallest grid edge whose cube holds count cells; for count = 10, cbrt is about
    // 2.15 and side 3, so box 9 goes to (i, j, k) = (0, 0, 1). count = 0 gives side 0 and no
    // boxes.
    const auto side = static_cast<std::uint32_t>(std::ceil(std::cbrt(static_cast<double>(count))));
    for (std::uint32_t n = 0; n < count; ++n) {
        const std::uint32_t i = n % side;
        const std::uint32_t j = (n / side) % side;
        const std::uint32_t k = n / (side * side);
        const Vec3 lo{3.0 * i, 3.0 * j, 3.0 * k};
        // Sizes run from 1 to 1.875 in steps of 0.125 on a 3-unit grid, so neighbouring boxes keep
        // a gap of at least 1.125.
        const double w = 1.0 + 0.125 * ((n * 5) % 8);
        const double d = 1.0 + 0.125 * ((n * 3) % 8);
        const double h = 1.0 + 0.125 * ((n * 7) % 8);
        appendBox(mesh, lo, {lo.x + w, lo.y + d, lo.z + h});
    }
    return mesh;
}

IndexedMesh makeTouchingCubesPart(std::uint32_t around, std::uint32_t tube, std::uint32_t pairs) {
    IndexedMesh mesh = makeTorus(around, tube, 50.0, 20.0);
    // The crack: the first face takes a copy of its first corner.
    mesh.vertices.push_back(mesh.vertices[mesh.faces[0][0]]);
    // The copy is the last vertex and only face 0 uses it; the torus's other faces at that corner
    // keep the original index, leaving two coincident vertices.
    mesh.faces[0][0] = mesh.vertices.size() - 1;
    for (std::uint32_t p = 0; p < pairs; ++p) {
        // Two cubes [0, 4]^3 and [-4, 0]^2 x [0, 4] around the edge x = y = 0,
        // placed on a ring of radius 15 about the torus axis.
        const double a = 2.0 * std::numbers::pi * p / pairs;
        // Radius 15 keeps each pair within 15 + 4 sqrt 2, about 20.7, of the z axis, inside the
        // hole of radius 50 - 20 = 30; z from -2 to 2 straddles the torus midplane.
        const Vec3 at{15.0 * std::cos(a), 15.0 * std::sin(a), -2.0};
        // first and second are the base indices appendBox will give the two cubes.
        const std::uint64_t first = mesh.vertices.size();
        appendBox(mesh, at, {at.x + 4.0, at.y + 4.0, at.z + 4.0});
        const std::uint64_t second = mesh.vertices.size();
        appendBox(mesh, {at.x - 4.0, at.y - 4.0, at.z}, {at.x, at.y, at.z + 4.0});
        // The second cube's corners on the shared edge (its +x+y corners,
        // local 3 and 7) become the first cube's (local 0 and 4).
        for (std::size_t f = mesh.faces.size() - 12; f < mesh.faces.size(); ++f) {
            for (std::uint64_t& v : mesh.faces[f]) {
                v = v == second + 3 ? first : v == second + 7 ? first + 4 : v;
            }
        }
    }
    return mesh;
}

}  // namespace vantrel::test
