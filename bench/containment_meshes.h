#pragma once

// Generated meshes shared by the containment benchmarks.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <unordered_map>

#include "meshcore/mesh_types.h"

namespace vantrel::benchmesh {

// Sphere made by projecting a cube whose sides are n x n grids: 12 n^2
// faces, wound outward, vertices welded.
inline IndexedMesh cubeSphere(int n, double radius, Vec3 centre) {
    IndexedMesh m;
    std::unordered_map<std::uint64_t, std::uint64_t> index;
    const auto vertex = [&](int i, int j, int k) {
        const std::uint64_t key = (std::uint64_t(i) << 40) | (std::uint64_t(j) << 20) | k;
        const auto [it, added] = index.try_emplace(key, m.vertices.size());
        if (added) {
            const double x = 2.0 * i / n - 1.0;
            const double y = 2.0 * j / n - 1.0;
            const double z = 2.0 * k / n - 1.0;
            const double s = radius / std::sqrt(x * x + y * y + z * z);
            m.vertices.push_back({centre.x + x * s, centre.y + y * s, centre.z + z * s});
        }
        return it->second;
    };
    for (int axis = 0; axis < 3; ++axis) {
        for (int side = 0; side < 2; ++side) {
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

inline void append(IndexedMesh& dst, const IndexedMesh& src) {
    const std::uint64_t base = dst.vertices.size();
    dst.vertices.insert(dst.vertices.end(), src.vertices.begin(), src.vertices.end());
    for (const Face& f : src.faces) {
        dst.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
    }
}

// A fine sphere of radius 1 inside the box [-2, 2]^3: 12 n^2 + 12 faces, two
// nested shells, no intersections.
inline IndexedMesh sphereInBox(int n) {
    IndexedMesh m = cubeSphere(n, 1.0, {0, 0, 0});
    IndexedMesh box;
    for (int i = 0; i < 8; ++i) {
        box.vertices.push_back({(i & 1) ? 2.0 : -2.0, (i & 2) ? 2.0 : -2.0, (i & 4) ? 2.0 : -2.0});
    }
    box.faces = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 5}, {0, 5, 4},
                 {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    append(m, box);
    return m;
}

// Two fine spheres of radius 1 whose centres lie 0.6 apart: 24 n^2 faces,
// crossing each other along a circle.
inline IndexedMesh crossingSpheres(int n) {
    IndexedMesh m = cubeSphere(n, 1.0, {-0.3, 0.01, 0.02});
    append(m, cubeSphere(n, 1.0, {0.3, -0.01, -0.02}));
    return m;
}

// Grid sizes that give about 10k, 100k and 1M faces.
inline int sphereGrid(int faces) {
    return faces <= 10000 ? 29 : faces <= 100000 ? 91 : 289;
}
inline int crossingGrid(int faces) {
    return faces <= 10000 ? 20 : faces <= 100000 ? 65 : 204;
}

// Peak resident memory of this process, reset between measurements.
inline void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

inline double statusMiB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::stod(line.substr(prefix.size())) / 1024.0;  // kB
        }
    }
    return 0.0;
}

inline double peakMiB() {
    return statusMiB("VmHWM");
}
inline double residentMiB() {
    return statusMiB("VmRSS");
}

}  // namespace vantrel::benchmesh
