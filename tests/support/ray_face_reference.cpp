/*
 * Computes where a ray meets one face by the Moller-Trumbore method: det is e1 . (d x e2), u and v
 * are the hit's barycentric coordinates and t is e2 . q / det.
 */
#include "tests/support/ray_face_reference.h"

#include <cmath>

namespace vantrel::test {

double rayFaceReference(const IndexedMesh& m, std::size_t f, const Vec3& o, const Vec3& d) {
    const Vec3& a = m.vertices[m.faces[f][0]];
    const Vec3& b = m.vertices[m.faces[f][1]];
    const Vec3& c = m.vertices[m.faces[f][2]];
    const Vec3 e1{b.x - a.x, b.y - a.y, b.z - a.z};
    const Vec3 e2{c.x - a.x, c.y - a.y, c.z - a.z};
    const Vec3 p{d.y * e2.z - d.z * e2.y, d.z * e2.x - d.x * e2.z, d.x * e2.y - d.y * e2.x};
    const double det = e1.x * p.x + e1.y * p.y + e1.z * p.z;
    const double miss = std::nan("");
    // The 1e-12 cutoff is absolute, so it scales with the edge lengths and |d|; either sign of det
    // passes, so faces are hit from both sides.
    if (std::fabs(det) < 1e-12) {
        return miss;
    }
    const Vec3 s{o.x - a.x, o.y - a.y, o.z - a.z};
    const double u = (s.x * p.x + s.y * p.y + s.z * p.z) / det;
    const Vec3 q{s.y * e1.z - s.z * e1.y, s.z * e1.x - s.x * e1.z, s.x * e1.y - s.y * e1.x};
    const double v = (d.x * q.x + d.y * q.y + d.z * q.z) / det;
    // The 1e-9 margin lets a ray through a shared edge or vertex count for each face there.
    const bool in = u >= -1e-9 && u <= 1.000000001 && v >= -1e-9 && u + v <= 1.000000001;
    return in ? (e2.x * q.x + e2.y * q.y + e2.z * q.z) / det : miss;
}

}  // namespace vantrel::test
