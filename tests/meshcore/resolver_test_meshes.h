#pragma once

// Small meshes built in code for the resolver tests.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "meshcore/mesh_types.h"

namespace vantrel::resolvermesh {

// Unit corner tetrahedron, faces outward (volume 1/6).
inline IndexedMesh32 cornerTetra(Vec3 at = {}, double size = 1.0) {
    IndexedMesh32 m;
    m.vertices = {
        at, {at.x + size, at.y, at.z}, {at.x, at.y + size, at.z}, {at.x, at.y, at.z + size}};
    m.triangles = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    return m;
}

// Axis-aligned box with 8 shared vertices (index x + 2y + 4z) and 12 outward
// triangles: bottom, top, front (y min), back, left (x min), right, two each.
inline IndexedMesh32 box(Vec3 lo = {}, Vec3 hi = {1, 1, 1}) {
    IndexedMesh32 m;
    for (int i = 0; i < 8; ++i) {
        m.vertices.push_back({(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z});
    }
    m.triangles = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                   {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    return m;
}
inline constexpr std::uint32_t kBoxTop0 = 2;  // the top face is triangles 2 and 3

// Every triangle gets three vertices of its own.
inline IndexedMesh32 separateVertices(const IndexedMesh32& in) {
    IndexedMesh32 m;
    for (const Triangle32& t : in.triangles) {
        const auto base = static_cast<std::uint32_t>(m.vertices.size());
        for (const std::uint32_t v : t) {
            m.vertices.push_back(in.vertices[v]);
        }
        m.triangles.push_back({base, base + 1, base + 2});
    }
    return m;
}

inline IndexedMesh32 withoutTriangles(IndexedMesh32 m, std::vector<std::uint32_t> drop) {
    std::sort(drop.rbegin(), drop.rend());
    for (const std::uint32_t t : drop) {
        m.triangles.erase(m.triangles.begin() + t);
    }
    return m;
}

inline IndexedMesh32 reversed(IndexedMesh32 m) {
    for (Triangle32& t : m.triangles) {
        std::swap(t[1], t[2]);
    }
    return m;
}

// Appends b after a with b's indices shifted.
inline IndexedMesh32 combined(IndexedMesh32 a, const IndexedMesh32& b) {
    const auto base = static_cast<std::uint32_t>(a.vertices.size());
    a.vertices.insert(a.vertices.end(), b.vertices.begin(), b.vertices.end());
    for (const Triangle32& t : b.triangles) {
        a.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
    }
    return a;
}

// A strip of `count` triangles (i, i + 1, i + 2) in the plane z = 0; it has
// count + 2 open edges.
inline IndexedMesh32 strip(std::uint32_t count) {
    IndexedMesh32 m;
    for (std::uint32_t i = 0; i < count + 2; ++i) {
        m.vertices.push_back({static_cast<double>(i / 2), (i % 2) ? 1.0 : 0.0, 0.0});
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        m.triangles.push_back({i, i + 1, i + 2});
    }
    return m;
}

}  // namespace vantrel::resolvermesh
