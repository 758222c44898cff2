#include "tests/support/large_meshes.h"

#include <cmath>
#include <numbers>

namespace vantrel::test {
namespace {

std::uint64_t addVertex(IndexedMesh& mesh, double x, double y, double z) {
    mesh.vertices.push_back({x, y, z});
    return mesh.vertices.size() - 1;
}

// Outward-wound box of 12 faces.
void appendBox(IndexedMesh& mesh, const Vec3& lo, const Vec3& hi) {
    const std::uint64_t base = mesh.vertices.size();
    for (int i = 0; i < 8; ++i) {
        addVertex(mesh, (i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
    }
    // Each quad counter-clockwise seen from outside.
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        mesh.faces.push_back({base + q[0], base + q[1], base + q[2]});
        mesh.faces.push_back({base + q[0], base + q[2], base + q[3]});
    }
}

}  // namespace

IndexedMesh makeTorus(std::uint32_t around, std::uint32_t tube, double majorRadius,
                      double minorRadius) {
    IndexedMesh mesh;
    mesh.vertices.reserve(std::size_t{around} * tube);
    mesh.faces.reserve(2 * std::size_t{around} * tube);
    const double step = 2.0 * std::numbers::pi;
    for (std::uint32_t i = 0; i < around; ++i) {
        const double u = step * i / around;
        for (std::uint32_t j = 0; j < tube; ++j) {
            const double v = step * j / tube;
            const double ring = majorRadius + minorRadius * std::cos(v);
            addVertex(mesh, ring * std::cos(u), ring * std::sin(u), minorRadius * std::sin(v));
        }
    }
    const auto at = [&](std::uint32_t i, std::uint32_t j) {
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
    return makeTorus(1000, 500, 50.0, 20.0);
}

IndexedMesh makeBlockPlate(std::uint32_t blocksPerSide, std::uint32_t plateStrips) {
    constexpr double kSize = 100.0;
    constexpr double kThickness = 3.0;
    IndexedMesh mesh;
    const std::uint32_t s = plateStrips;
    mesh.vertices.reserve(4 * (std::size_t{s} + 1) +
                          8 * std::size_t{blocksPerSide} * blocksPerSide);
    mesh.faces.reserve(8 * std::size_t{s} + 4 + 12 * std::size_t{blocksPerSide} * blocksPerSide);

    // Four columns of s + 1 vertices along y: left/right edge, top/bottom face.
    const std::uint64_t leftTop = 0;
    const std::uint64_t rightTop = std::uint64_t{s} + 1;
    const std::uint64_t leftBottom = 2 * (std::uint64_t{s} + 1);
    const std::uint64_t rightBottom = 3 * (std::uint64_t{s} + 1);
    for (const auto& [x, z] : {std::pair{0.0, 0.0}, std::pair{kSize, 0.0},
                               std::pair{0.0, -kThickness}, std::pair{kSize, -kThickness}}) {
        for (std::uint32_t j = 0; j <= s; ++j) {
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
    mesh.faces.push_back({leftBottom, rightBottom, rightTop});  // y = 0, -y
    mesh.faces.push_back({leftBottom, rightTop, leftTop});
    mesh.faces.push_back({leftBottom + s, rightTop + s, rightBottom + s});  // y = 100, +y
    mesh.faces.push_back({leftBottom + s, leftTop + s, rightTop + s});

    const double pitch = kSize / blocksPerSide;
    const double half = 0.225 * pitch;
    for (std::uint32_t i = 0; i < blocksPerSide; ++i) {
        for (std::uint32_t j = 0; j < blocksPerSide; ++j) {
            const double cx = (i + 0.5) * pitch;
            const double cy = (j + 0.5) * pitch;
            const double height = 0.5 + 0.25 * ((i * 7 + j * 3) % 8);
            appendBox(mesh, {cx - half, cy - half, 0.0}, {cx + half, cy + half, height});
        }
    }
    return mesh;
}

IndexedMesh makeLargeFeatureDenseMesh() {
    return makeBlockPlate(283, 4866);
}

}  // namespace vantrel::test
