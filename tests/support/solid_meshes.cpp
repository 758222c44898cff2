#include "tests/support/solid_meshes.h"

#include <cmath>
#include <numbers>

namespace vantrel::test {
namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

void addQuad(IndexedMesh& m, std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
    m.faces.push_back({a, b, c});
    m.faces.push_back({a, c, d});
}

// The point where the ray from the axis through `p` leaves the square of
// half-side `half`.
Vec3 squareRimPoint(const Vec3& p, double half) {
    if (std::fabs(p.x) >= std::fabs(p.y)) {
        return {std::copysign(half, p.x), p.y * half / std::fabs(p.x), 0.0};
    }
    return {p.x * half / std::fabs(p.y), std::copysign(half, p.y), 0.0};
}

}  // namespace

IndexedMesh makeExtrudedPolygon(const std::vector<Vec3>& profile, double z0, double z1) {
    IndexedMesh m;
    const std::uint64_t n = profile.size();
    for (const Vec3& p : profile) {
        m.vertices.push_back({p.x, p.y, z0});
    }
    for (const Vec3& p : profile) {
        m.vertices.push_back({p.x, p.y, z1});
    }
    for (std::uint64_t i = 1; i + 1 < n; ++i) {
        m.faces.push_back({0, i + 1, i});          // bottom, facing -z
        m.faces.push_back({n, n + i, n + i + 1});  // top, facing +z
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t j = (i + 1) % n;
        addQuad(m, i, j, n + j, n + i);
    }
    return m;
}

IndexedMesh makeLBracket() {
    return makeExtrudedPolygon(
        {{0, 0, 0}, {40, 0, 0}, {40, 5, 0}, {5, 5, 0}, {5, 30, 0}, {0, 30, 0}}, 0.0, 20.0);
}

IndexedMesh makeBlockWithHole(double side, double height, const std::vector<Vec3>& hole) {
    IndexedMesh m;
    const std::uint64_t n = hole.size();
    const double half = side * 0.5;
    // Rings: outer bottom, outer top, hole bottom, hole top.
    for (double z : {0.0, height}) {
        for (std::uint64_t i = 0; i < n; ++i) {
            // Every quarter turn starts at a corner, set exactly.
            const Vec3 rim = i % (n / 4) == 0 ? Vec3{std::copysign(half, hole[i].x),
                                                     std::copysign(half, hole[i].y), 0}
                                              : squareRimPoint(hole[i], half);
            m.vertices.push_back({rim.x, rim.y, z});
        }
    }
    for (double z : {0.0, height}) {
        for (const Vec3& p : hole) {
            m.vertices.push_back({p.x, p.y, z});
        }
    }
    const auto ob = [&](std::uint64_t i) { return i % n; };
    const auto ot = [&](std::uint64_t i) { return n + i % n; };
    const auto hb = [&](std::uint64_t i) { return 2 * n + i % n; };
    const auto ht = [&](std::uint64_t i) { return 3 * n + i % n; };
    for (std::uint64_t i = 0; i < n; ++i) {
        addQuad(m, ot(i), ot(i + 1), ht(i + 1), ht(i));  // top ring
        addQuad(m, ob(i), hb(i), hb(i + 1), ob(i + 1));  // bottom ring
        addQuad(m, ob(i), ob(i + 1), ot(i + 1), ot(i));  // outer wall
        addQuad(m, hb(i + 1), hb(i), ht(i), ht(i + 1));  // hole wall, facing the axis
    }
    return m;
}

std::vector<Vec3> boreRim(double radius, std::uint32_t segments) {
    std::vector<Vec3> rim;
    for (std::uint32_t i = 0; i < segments; ++i) {
        const double a = 45.0 * kDeg + 2.0 * std::numbers::pi * i / segments;
        rim.push_back({radius * std::cos(a), radius * std::sin(a), 0.0});
    }
    return rim;
}

IndexedMesh makeFacetedCylinder(double radius, double height, std::uint32_t segments,
                                double phaseDeg) {
    IndexedMesh m;
    const std::uint64_t n = segments;
    for (double z : {0.0, height}) {
        for (std::uint64_t i = 0; i < n; ++i) {
            const double a = phaseDeg * kDeg + 2.0 * std::numbers::pi * i / segments;
            m.vertices.push_back({radius * std::cos(a), radius * std::sin(a), z});
        }
    }
    m.vertices.push_back({0, 0, 0});
    m.vertices.push_back({0, 0, height});
    const std::uint64_t cb = 2 * n;
    const std::uint64_t ct = 2 * n + 1;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t j = (i + 1) % n;
        m.faces.push_back({cb, j, i});
        m.faces.push_back({ct, n + i, n + j});
        addQuad(m, i, j, n + j, n + i);
    }
    return m;
}

IndexedMesh turnedAboutZ(IndexedMesh mesh, double degrees) {
    const double c = std::cos(degrees * kDeg);
    const double s = std::sin(degrees * kDeg);
    for (Vec3& v : mesh.vertices) {
        v = {c * v.x - s * v.y, s * v.x + c * v.y, v.z};
    }
    return mesh;
}

IndexedMesh withReversedWinding(IndexedMesh mesh) {
    for (Face& f : mesh.faces) {
        std::swap(f[1], f[2]);
    }
    return mesh;
}

}  // namespace vantrel::test
