/*
 * Builds closed test meshes (an axis-aligned box in both windings and a torus), concatenates
 * meshes, and writes them as binary or ASCII STL. The box and torus generators fill the vertex
 * list first and then add faces as index triples into it. appendMesh shifts the appended face
 * indices past the existing vertices. The STL writers expand each face into its three corner
 * positions and write zero normals.
 */
#include "tests/support/stl_fixtures.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace vantrel::test {

IndexedMesh makeBox(const Vec3& lo, const Vec3& hi) {
    IndexedMesh m;
    for (int i = 0; i < 8; ++i) {
        // Bit 0 of i picks x, bit 1 picks y and bit 2 picks z, so vertex 3 is (hi.x, hi.y, lo.z)
        // and vertex 4 is (lo.x, lo.y, hi.z).
        m.vertices.push_back({(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z});
    }
    // Outward winding: each quad (a, b, c, d) counter-clockwise seen from outside.
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        // Each quad is split along its a-c diagonal into (a, b, c) and (a, c, d), keeping the
        // quad's winding; quad {0, 2, 3, 1} becomes {0, 2, 3} and {0, 3, 1}.
        m.faces.push_back({std::uint64_t(q[0]), std::uint64_t(q[1]), std::uint64_t(q[2])});
        m.faces.push_back({std::uint64_t(q[0]), std::uint64_t(q[2]), std::uint64_t(q[3])});
    }
    return m;
}

IndexedMesh makeInwardBox(const Vec3& lo, const Vec3& hi) {
    IndexedMesh m = makeBox(lo, hi);
    // Swapping the last two corners reverses each triangle's winding while the vertices stay the
    // same.
    for (Face& f : m.faces)
        std::swap(f[1], f[2]);
    return m;
}

IndexedMesh makeTorus(std::uint32_t rings, std::uint32_t tubeSegments, double ringRadius,
                      double tubeRadius) {
    const double pi = std::acos(-1.0);
    IndexedMesh m;
    // Vertex (i, j) is stored at index i * tubeSegments + j; u is the angle around the z axis and
    // v the angle around the tube.
    m.vertices.reserve(std::size_t{rings} * tubeSegments);
    for (std::uint32_t i = 0; i < rings; ++i) {
        const double u = 2 * pi * i / rings;
        for (std::uint32_t j = 0; j < tubeSegments; ++j) {
            const double v = 2 * pi * j / tubeSegments;
            const double r = ringRadius + tubeRadius * std::cos(v);
            // Coordinates are narrowed to float, so each stored value is exactly representable in
            // float32.
            m.vertices.push_back({static_cast<float>(r * std::cos(u)),
                                  static_cast<float>(r * std::sin(u)),
                                  static_cast<float>(tubeRadius * std::sin(v))});
        }
    }
    const auto at = [&](std::uint32_t i, std::uint32_t j) {
        // The modulo wraps the last ring and segment back to index 0, closing the surface; with
        // rings = 3 and tubeSegments = 4, at(3, 1) is 1.
        return std::uint64_t{i % rings} * tubeSegments + j % tubeSegments;
    };
    m.faces.reserve(2 * m.vertices.size());
    for (std::uint32_t i = 0; i < rings; ++i) {
        for (std::uint32_t j = 0; j < tubeSegments; ++j) {
            // Each grid quad (i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1) becomes two triangles,
            // giving 2 * rings * tubeSegments faces, matching the reserve above.
            m.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            m.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    }
    return m;
}

void appendMesh(IndexedMesh& mesh, const IndexedMesh& other) {
    // Appended faces are shifted by the vertex count before the append; onto an 8-vertex box, face
    // {0, 1, 2} becomes {8, 9, 10}.
    const std::uint64_t offset = mesh.vertices.size();
    mesh.vertices.insert(mesh.vertices.end(), other.vertices.begin(), other.vertices.end());
    for (const Face& f : other.faces)
        mesh.faces.push_back({f[0] + offset, f[1] + offset, f[2] + offset});
}

std::string binaryStlBytes(const IndexedMesh& mesh) {
    std::string bytes(80, '\0');
    const auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const auto putFloat = [&](double d) {
        const float f = static_cast<float>(d);
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        put32(bits);
    };
    // The face count follows the zero header as a little-endian 32-bit value; each facet then
    // holds a zero normal, nine coordinates and a two-byte zero attribute.
    put32(static_cast<std::uint32_t>(mesh.faces.size()));
    for (const Face& f : mesh.faces) {
        for (int i = 0; i < 3; ++i)
            putFloat(0.0);
        for (int c = 0; c < 3; ++c) {
            const Vec3& v = mesh.vertices[f[c]];
            putFloat(v.x);
            putFloat(v.y);
            putFloat(v.z);
        }
        bytes += '\0';
        bytes += '\0';
    }
    return bytes;
}

std::string asciiStlText(const IndexedMesh& mesh) {
    std::ostringstream out;
    // Nine significant digits let float32 coordinates be read back unchanged.
    out.precision(9);
    out << "solid fixture\n";
    for (const Face& f : mesh.faces) {
        out << " facet normal 0 0 0\n  outer loop\n";
        for (int c = 0; c < 3; ++c) {
            const Vec3& v = mesh.vertices[f[c]];
            out << "   vertex " << v.x << ' ' << v.y << ' ' << v.z << '\n';
        }
        out << "  endloop\n endfacet\n";
    }
    out << "endsolid fixture\n";
    return out.str();
}

void writeBinaryStl(const std::filesystem::path& path, const IndexedMesh& mesh) {
    writeFile(path, binaryStlBytes(mesh));
}

void writeAsciiStl(const std::filesystem::path& path, const IndexedMesh& mesh) {
    writeFile(path, asciiStlText(mesh));
}

}  // namespace vantrel::test
