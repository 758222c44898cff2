#pragma once

// Small closed meshes for the containment, body and self-intersection tests.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <utility>

#include "meshcore/geometry/face_records.h"
#include "meshcore/mesh_types.h"
#include "meshcore/geometry/topology.h"

namespace vantrel::testmesh {

inline void append(IndexedMesh& dst, const IndexedMesh& src) {
    const std::uint64_t base = dst.vertices.size();
    dst.vertices.insert(dst.vertices.end(), src.vertices.begin(), src.vertices.end());
    for (const Face& f : src.faces) {
        dst.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
    }
}

inline IndexedMesh reversed(IndexedMesh m) {
    for (Face& f : m.faces) {
        std::swap(f[1], f[2]);
    }
    return m;
}

// Axis-aligned box wound outward, 12 faces; vertex i takes x, y, z from bits
// 0, 1, 2 of i.
inline IndexedMesh box(Vec3 lo, Vec3 hi) {
    IndexedMesh m;
    for (int i = 0; i < 8; ++i) {
        m.vertices.push_back({(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z});
    }
    m.faces = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 5}, {0, 5, 4},
               {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    return m;
}

inline IndexedMesh cube(double lo, double hi) {
    return box({lo, lo, lo}, {hi, hi, hi});
}

inline IndexedMesh tetrahedron() {
    IndexedMesh m;
    m.vertices = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}};
    m.faces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    return m;
}

// Box whose sides are n x n grids of squares, welded along its edges, wound
// outward: 12 n^2 faces.
inline IndexedMesh gridBox(Vec3 lo, Vec3 hi, int n) {
    IndexedMesh m;
    std::map<std::tuple<int, int, int>, std::uint64_t> index;
    const auto vertex = [&](int i, int j, int k) {
        const auto [it, added] = index.try_emplace({i, j, k}, m.vertices.size());
        if (added) {
            m.vertices.push_back({lo.x + (hi.x - lo.x) * i / n, lo.y + (hi.y - lo.y) * j / n,
                                  lo.z + (hi.z - lo.z) * k / n});
        }
        return it->second;
    };
    // The two other axes in cyclic order give a normal along +axis, outward
    // on the upper side.
    for (int axis = 0; axis < 3; ++axis) {
        for (int side = 0; side < 2; ++side) {
            const bool flip = side == 0;
            for (int a = 0; a < n; ++a) {
                for (int b = 0; b < n; ++b) {
                    const auto at = [&](int u, int v) {
                        int c[3];
                        c[axis] = side * n;
                        c[(axis + 1) % 3] = u;
                        c[(axis + 2) % 3] = v;
                        return vertex(c[0], c[1], c[2]);
                    };
                    const std::uint64_t p00 = at(a, b);
                    const std::uint64_t p10 = at(a + 1, b);
                    const std::uint64_t p11 = at(a + 1, b + 1);
                    const std::uint64_t p01 = at(a, b + 1);
                    if (flip) {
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

// Double cone over n equator vertices: 2n faces whose boxes all overlap,
// because each holds an apex and an equator point on the axis planes.
inline IndexedMesh bipyramid(int n, Vec3 centre) {
    IndexedMesh m;
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < n; ++i) {
        const double a = 2.0 * pi * i / n;
        m.vertices.push_back(
            {centre.x + 100.0 * std::cos(a), centre.y + 100.0 * std::sin(a), centre.z});
    }
    const std::uint64_t top = m.vertices.size();
    m.vertices.push_back({centre.x, centre.y, centre.z + 100.0});
    m.vertices.push_back({centre.x, centre.y, centre.z - 100.0});
    for (int i = 0; i < n; ++i) {
        const std::uint64_t a = i;
        const std::uint64_t b = (i + 1) % n;
        m.faces.push_back({a, b, top});
        m.faces.push_back({b, a, top + 1});
    }
    return m;
}

inline TopologyResult topologyOf(const IndexedMesh& m) {
    std::vector<FaceRecord> records;
    EXPECT_TRUE(buildFaceRecords(m.vertices, m.faces, records).ok);
    TopologyResult topology;
    const AnalysisResult r = computeTopology(m.vertices, m.faces, records, topology, 256);
    EXPECT_TRUE(r.ok) << r.message;
    return topology;
}

}  // namespace vantrel::testmesh
