#include "tests/support/mesh_transforms.h"

#include <cmath>
#include <numbers>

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
        v = {c * v.x - s * v.y, s * v.x + c * v.y, v.z};
    }
    return mesh;
}

Mat3 turnedFrame(double degrees) {
    constexpr double kDeg = std::numbers::pi / 180.0;
    const double c = std::cos(degrees * kDeg);
    const double s = std::sin(degrees * kDeg);
    return Mat3{{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
}

}  // namespace vantrel::testmesh
