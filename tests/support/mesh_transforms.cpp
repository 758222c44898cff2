/*
 * Moves and turns test meshes and welds their corners by position. The transforms take the mesh by
 * value, rewrite each vertex in place and return it, leaving faces and their order as they were;
 * the weld builds a fresh mesh by mapping exact positions to new indices.
 */
#include "tests/support/mesh_transforms.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <tuple>

namespace vantrel::testmesh {

IndexedMesh translated(IndexedMesh mesh, const Vec3& by) {
    for (Vec3& v : mesh.vertices) {
        v = {v.x + by.x, v.y + by.y, v.z + by.z};
    }
    return mesh;
}

IndexedMesh turnedAboutZ(IndexedMesh mesh, double degrees) {
    const double c = std::cos(degrees * std::numbers::pi / 180.0);
    const double s = std::sin(degrees * std::numbers::pi / 180.0);
    for (Vec3& v : mesh.vertices) {
        // Positive degrees turn counter-clockwise seen from +z: 90 degrees takes (1, 0, 0) to
        // about (0, 1, 0).
        v = {c * v.x - s * v.y, s * v.x + c * v.y, v.z};
    }
    return mesh;
}

Mat3 turnedFrame(double degrees) {
    constexpr double kDeg = std::numbers::pi / 180.0;
    const double c = std::cos(degrees * kDeg);
    const double s = std::sin(degrees * kDeg);
    // Row 0 is where turnedAboutZ sends the x axis, row 1 where it sends the y axis.
    return Mat3{{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
}

IndexedMesh turnedAbout(IndexedMesh mesh, Vec3 axis, double degrees) {
    const double length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    // Normalising makes the turn independent of the axis length.
    const Vec3 k{axis.x / length, axis.y / length, axis.z / length};
    const double c = std::cos(degrees * std::numbers::pi / 180.0);
    const double s = std::sin(degrees * std::numbers::pi / 180.0);
    for (Vec3& v : mesh.vertices) {
        // Rodrigues: v c + (k x v) s + k (k . v)(1 - c).
        const Vec3 kv{k.y * v.z - k.z * v.y, k.z * v.x - k.x * v.z, k.x * v.y - k.y * v.x};
        const double along = (k.x * v.x + k.y * v.y + k.z * v.z) * (1.0 - c);
        // With k = z this reduces to turnedAboutZ: k x v is (-y, x, 0) and the along term leaves z
        // as it is.
        v = {v.x * c + kv.x * s + k.x * along, v.y * c + kv.y * s + k.y * along,
             v.z * c + kv.z * s + k.z * along};
    }
    return mesh;
}

IndexedMesh weldedByPosition(const IndexedMesh& mesh) {
    IndexedMesh out;
    std::map<std::tuple<double, double, double>, std::uint64_t> index;
    for (const Face& f : mesh.faces) {
        Face g{};
        for (int k = 0; k < 3; ++k) {
            const Vec3& p = mesh.vertices[f[k]];
            // Keys compare exactly, so only equal coordinates merge (0.0 and -0.0 compare equal);
            // vertices no face uses are dropped, and a face whose corners merge is kept as a
            // degenerate face.
            const auto [it, added] = index.try_emplace({p.x, p.y, p.z}, out.vertices.size());
            if (added) {
                out.vertices.push_back(p);
            }
            g[k] = it->second;
        }
        out.faces.push_back(g);
    }
    return out;
}

}  // namespace vantrel::testmesh
