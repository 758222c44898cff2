/*
 * Generates the meshes shared by tests: boxes with various diagonal splits and windings,
 * tetrahedra, welded grid boxes, bipyramids, spheres projected from grid boxes, UV spheres, folded
 * spheres and triangle strips, in 64-bit IndexedMesh and 32-bit IndexedMesh32 forms. Composite
 * meshes are built by appending vertex lists and offsetting the appended face indices by the prior
 * vertex count. Winding is set per face so normals point outward unless reversed swaps the last
 * two corners. Several 32-bit forms are produced by building the 64-bit mesh and passing it
 * through toIndexedMesh32.
 */
#include "tests/support/test_meshes.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>

namespace vantrel::testmesh {

void append(IndexedMesh& dst, const IndexedMesh& src) {
    // base is the vertex count before the insert, so src index k lands at base + k.
    const std::uint64_t base = dst.vertices.size();
    dst.vertices.insert(dst.vertices.end(), src.vertices.begin(), src.vertices.end());
    for (const Face& f : src.faces) {
        dst.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
    }
}

IndexedMesh joined(std::initializer_list<IndexedMesh> parts) {
    IndexedMesh m;
    for (const IndexedMesh& p : parts) {
        append(m, p);
    }
    return m;
}

IndexedMesh reversed(IndexedMesh m) {
    for (Face& f : m.faces) {
        std::swap(f[1], f[2]);
    }
    return m;
}

namespace {

// The eight corners of the box, index x + 2y + 4z, and no faces.
IndexedMesh boxCorners(const Vec3& lo, const Vec3& hi) {
    IndexedMesh m;
    for (int i = 0; i < 8; ++i) {
        m.vertices.push_back({(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z});
    }
    return m;
}

}  // namespace

IndexedMesh box(const Vec3& lo, const Vec3& hi) {
    IndexedMesh m = boxCorners(lo, hi);
    // Two triangles per side in header order; with index x + 2y + 4z, bottom {0, 2, 3} runs
    // (lo,lo), (lo,hi), (hi,hi) in x and y, which is clockwise seen from above and so faces down.
    m.faces = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
               {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    return m;
}

IndexedMesh boxFlippedCaps(const Vec3& lo, const Vec3& hi) {
    IndexedMesh m = boxCorners(lo, hi);
    // The bottom is split along the 1-2 diagonal instead of 0-3, and the top along 5-6 instead of
    // 4-7; the other four sides match box.
    m.faces = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 5}, {0, 5, 4},
               {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    return m;
}

IndexedMesh32 boxFlippedDiagonals32(const Vec3& lo, const Vec3& hi) {
    IndexedMesh m = boxCorners(lo, hi);
    // Every side uses the diagonal not used by box, for example front {0, 1, 4} and {1, 5, 4}
    // split along 1-4 instead of 0-5.
    m.faces = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
               {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    IndexedMesh32 out;
    toIndexedMesh32(m, out);
    return out;
}

IndexedMesh inwardBox(const Vec3& lo, const Vec3& hi) {
    return reversed(box(lo, hi));
}

IndexedMesh cube(double lo, double hi) {
    return box({lo, lo, lo}, {hi, hi, hi});
}

IndexedMesh cube10() {
    return cube(0, 10);
}

IndexedMesh tetrahedron() {
    return cornerTetra({}, 10);
}

IndexedMesh cornerTetra(const Vec3& at, double size) {
    IndexedMesh m;
    m.vertices = {
        at, {at.x + size, at.y, at.z}, {at.x, at.y + size, at.z}, {at.x, at.y, at.z + size}};
    // The last face {1, 2, 3} is the slanted side; the other three lie in the coordinate planes
    // through at.
    m.faces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    return m;
}

IndexedMesh gridBox(const Vec3& lo, const Vec3& hi, int n) {
    IndexedMesh m;
    std::map<std::tuple<int, int, int>, std::uint64_t> index;
    const auto vertex = [&](int i, int j, int k) {
        // try_emplace adds the next vertex index only for a grid point not seen before, so points
        // on shared edges and corners are welded; for n = 2 this gives 26 vertices.
        const auto [it, added] = index.try_emplace({i, j, k}, m.vertices.size());
        if (added) {
            m.vertices.push_back({lo.x + (hi.x - lo.x) * i / n, lo.y + (hi.y - lo.y) * j / n,
                                  lo.z + (hi.z - lo.z) * k / n});
        }
        return it->second;
    };
    // The two other axes in cyclic order give a normal along +axis, outward on the upper side.
    for (int axis = 0; axis < 3; ++axis) {
        for (int side = 0; side < 2; ++side) {
            for (int a = 0; a < n; ++a) {
                for (int b = 0; b < n; ++b) {
                    const auto at = [&](int u, int v) {
                        int c[3];
                        // The fixed axis sits at grid value 0 or n, and the next two axes in
                        // cyclic order carry u and v.
                        c[axis] = side * n;
                        c[(axis + 1) % 3] = u;
                        c[(axis + 2) % 3] = v;
                        return vertex(c[0], c[1], c[2]);
                    };
                    const std::uint64_t p00 = at(a, b);
                    const std::uint64_t p10 = at(a + 1, b);
                    const std::uint64_t p11 = at(a + 1, b + 1);
                    const std::uint64_t p01 = at(a, b + 1);
                    // The lower side reverses the triangle order so its normal points along -axis,
                    // outward.
                    if (side == 0) {
                        m.faces.push_back({p00, p11, p10});
                        m.faces.push_back({p00, p01, p11});
                    } else {
                        m.faces.push_back({p00, p10, p11});
                        m.faces.push_back({p00, p11, p01});
                    }
                }
            }
        }
    }
    return m;
}

IndexedMesh bipyramid(int n, const Vec3& centre) {
    IndexedMesh m;
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < n; ++i) {
        const double a = 2.0 * pi * i / n;
        m.vertices.push_back(
            {centre.x + 100.0 * std::cos(a), centre.y + 100.0 * std::sin(a), centre.z});
    }
    // Vertices 0 to n - 1 form the equator at radius 100, index n is the top apex and n + 1 the
    // bottom apex.
    const std::uint64_t top = m.vertices.size();
    m.vertices.push_back({centre.x, centre.y, centre.z + 100.0});
    m.vertices.push_back({centre.x, centre.y, centre.z - 100.0});
    for (int i = 0; i < n; ++i) {
        const std::uint64_t a = i;
        const std::uint64_t b = (i + 1) % n;
        m.faces.push_back({a, b, top});
        // The equator edge is reversed for the lower cone so its faces also point outward; n = 4
        // gives 6 vertices and 8 faces.
        m.faces.push_back({b, a, top + 1});
    }
    return m;
}

IndexedMesh cubeSphere(int n, double radius, const Vec3& centre) {
    IndexedMesh m = gridBox({-1, -1, -1}, {1, 1, 1}, n);
    for (Vec3& v : m.vertices) {
        // Every gridBox vertex lies on the surface of [-1, 1]^3, so the length is at least 1 and
        // never zero; scaling keeps the shared indices and winding.
        const double s = radius / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        v = {centre.x + v.x * s, centre.y + v.y * s, centre.z + v.z * s};
    }
    return m;
}

IndexedMesh sphereInBox(int n) {
    IndexedMesh m = cubeSphere(n, 1.0, {0, 0, 0});
    append(m, cube(-2.0, 2.0));
    return m;
}

IndexedMesh crossingSpheres(int n) {
    IndexedMesh m = cubeSphere(n, 1.0, {-0.3, 0.01, 0.02});
    append(m, cubeSphere(n, 1.0, {0.3, -0.01, -0.02}));
    return m;
}

int sphereGrid(int faces) {
    // A cube sphere has 12 n^2 faces: 29 gives 10092, 91 gives 99372 and 289 gives 1002252.
    return faces <= 10000 ? 29 : faces <= 100000 ? 91 : 289;
}
int crossingGrid(int faces) {
    // Two spheres give 24 n^2 faces: 20 gives 9600, 65 gives 101400 and 204 gives 998784.
    return faces <= 10000 ? 20 : faces <= 100000 ? 65 : 204;
}

IndexedMesh32 uvSphere32(std::uint32_t rings, std::uint32_t segments) {
    IndexedMesh32 mesh;
    const double pi = std::acos(-1.0);
    mesh.vertices.push_back({0, 0, 50});
    // Index 0 is the north pole, then rings - 1 latitude rings of segments vertices each, then the
    // south pole last; rings = 3 and segments = 4 give 10 vertices.
    for (std::uint32_t r = 1; r < rings; ++r) {
        const double theta = pi * r / rings;
        for (std::uint32_t s = 0; s < segments; ++s) {
            const double phi = 2 * pi * s / segments;
            mesh.vertices.push_back({50 * std::sin(theta) * std::cos(phi),
                                     50 * std::sin(theta) * std::sin(phi), 50 * std::cos(theta)});
        }
    }
    mesh.vertices.push_back({0, 0, -50});
    const auto south = static_cast<std::uint32_t>(mesh.vertices.size() - 1);
    auto at = [&](std::uint32_t r, std::uint32_t s) {
        // Rings are numbered from 1 and s wraps modulo segments, so rings must be at least 2 for
        // the fans to have a latitude ring.
        return 1 + (r - 1) * segments + s % segments;
    };
    for (std::uint32_t s = 0; s < segments; ++s) {
        mesh.triangles.push_back({0, at(1, s), at(1, s + 1)});
        // The south fan lists its ring vertices in reverse so it winds the same way as the north
        // fan; the total is 2 * segments * (rings - 1) triangles.
        mesh.triangles.push_back({south, at(rings - 1, s + 1), at(rings - 1, s)});
    }
    for (std::uint32_t r = 1; r + 1 < rings; ++r) {
        for (std::uint32_t s = 0; s < segments; ++s) {
            mesh.triangles.push_back({at(r, s), at(r + 1, s), at(r + 1, s + 1)});
            mesh.triangles.push_back({at(r, s), at(r + 1, s + 1), at(r, s + 1)});
        }
    }
    return mesh;
}

IndexedMesh32 box32(const Vec3& lo, const Vec3& hi) {
    IndexedMesh32 m;
    toIndexedMesh32(box(lo, hi), m);
    return m;
}

IndexedMesh32 cornerTetra32(const Vec3& at, double size) {
    IndexedMesh32 m;
    toIndexedMesh32(cornerTetra(at, size), m);
    return m;
}

IndexedMesh32 separateVertices(const IndexedMesh32& in) {
    IndexedMesh32 m;
    for (const Triangle32& t : in.triangles) {
        // Each triangle's three corners are copied to fresh indices base, base + 1 and base + 2,
        // so no vertex is shared and the vertex count is three times the triangle count.
        const auto base = static_cast<std::uint32_t>(m.vertices.size());
        for (const std::uint32_t v : t) {
            m.vertices.push_back(in.vertices[v]);
        }
        m.triangles.push_back({base, base + 1, base + 2});
    }
    return m;
}

IndexedMesh32 withoutTriangles(IndexedMesh32 m, std::vector<std::uint32_t> drop) {
    // Erasing from the highest index down keeps the lower indices still to be erased valid; for
    // drop {1, 3}, ascending order would erase 1 first and shift the original triangle 3 to index
    // 2. Vertices are left as they are.
    std::sort(drop.rbegin(), drop.rend());
    for (const std::uint32_t t : drop) {
        m.triangles.erase(m.triangles.begin() + t);
    }
    return m;
}

IndexedMesh32 reversed(IndexedMesh32 m) {
    for (Triangle32& t : m.triangles) {
        std::swap(t[1], t[2]);
    }
    return m;
}

IndexedMesh32 combined(IndexedMesh32 a, const IndexedMesh32& b) {
    const auto base = static_cast<std::uint32_t>(a.vertices.size());
    a.vertices.insert(a.vertices.end(), b.vertices.begin(), b.vertices.end());
    for (const Triangle32& t : b.triangles) {
        a.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
    }
    return a;
}

IndexedMesh32 strip(std::uint32_t count) {
    IndexedMesh32 m;
    for (std::uint32_t i = 0; i < count + 2; ++i) {
        // x is i / 2 in integer division and y alternates 0, 1, so vertices zigzag as (0,0),
        // (0,1), (1,0), (1,1) and consecutive triangles share an edge; count = 0 gives two
        // vertices and no triangles.
        m.vertices.push_back({static_cast<double>(i / 2), (i % 2) ? 1.0 : 0.0, 0.0});
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        m.triangles.push_back({i, i + 1, i + 2});
    }
    return m;
}

IndexedMesh foldedUvSphere(int segments, int rings) {
    IndexedMesh m;
    const double pi = 3.14159265358979323846;
    m.vertices.push_back({0, 0, 10});
    for (int i = 1; i < rings; ++i) {
        const double t = pi * i / rings;
        for (int k = 0; k < segments; ++k) {
            const double a = 2 * pi * k / segments;
            // Negating all three coordinates maps a ring vertex to its antipode; the sign flips
            // with the parity of ring plus segment, so neighbours along a ring and across rings
            // alternate.
            const double sign = (i + k) % 2 == 0 ? 1.0 : -1.0;
            m.vertices.push_back({sign * 10 * std::sin(t) * std::cos(a),
                                  sign * 10 * std::sin(t) * std::sin(a), sign * 10 * std::cos(t)});
        }
    }
    m.vertices.push_back({0, 0, -10});
    const auto at = [segments](int ring, int k) {
        return static_cast<std::uint64_t>(1 + (ring - 1) * segments + (k % segments));
    };
    const std::uint64_t south = m.vertices.size() - 1;
    for (int k = 0; k < segments; ++k) {
        m.faces.push_back({0, at(1, k), at(1, k + 1)});
        for (int i = 1; i + 1 < rings; ++i) {
            m.faces.push_back({at(i, k), at(i + 1, k), at(i + 1, k + 1)});
            m.faces.push_back({at(i, k), at(i + 1, k + 1), at(i, k + 1)});
        }
        // The south fan puts the pole in the middle position, reversing it relative to the north
        // fan; each k adds 2 + 2 * (rings - 2) faces.
        m.faces.push_back({at(rings - 1, k), south, at(rings - 1, k + 1)});
    }
    return m;
}

}  // namespace vantrel::testmesh
