/*
 * Builds a closed latitude-longitude sphere of radius 50 around the origin: a north pole, rings -
 * 1 circles of `segments` vertices, a south pole, then triangle fans at both poles and two
 * triangles per quad between neighbouring circles.
 */
#pragma once

// Closed test surfaces shared by the resolver benchmarks.
#include <cmath>
#include <cstdint>

#include "meshcore/mesh_types.h"

namespace vantrel::bench {

// rings x segments quads between the poles, two triangles each (fans at the poles).
inline IndexedMesh32 sphere(std::uint32_t rings, std::uint32_t segments) {
    IndexedMesh32 mesh;
    const double pi = std::acos(-1.0);
    mesh.vertices.push_back({0, 0, 50});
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
    // Maps circle r (1 to rings - 1) and segment s to a vertex index; s % segments wraps s =
    // segments back to 0, closing the seam (rings 4, segments 8: at(2, 8) = 9).
    auto at = [&](std::uint32_t r, std::uint32_t s) {
        return 1 + (r - 1) * segments + s % segments;
    };
    for (std::uint32_t s = 0; s < segments; ++s) {
        mesh.triangles.push_back({0, at(1, s), at(1, s + 1)});
        mesh.triangles.push_back({south, at(rings - 1, s + 1), at(rings - 1, s)});
    }
    // With the fans this gives 2 × segments × (rings - 1) triangles: 48 for rings 4, segments 8.
    for (std::uint32_t r = 1; r + 1 < rings; ++r) {
        for (std::uint32_t s = 0; s < segments; ++s) {
            mesh.triangles.push_back({at(r, s), at(r + 1, s), at(r + 1, s + 1)});
            mesh.triangles.push_back({at(r, s), at(r + 1, s + 1), at(r, s + 1)});
        }
    }
    return mesh;
}

}  // namespace vantrel::bench
