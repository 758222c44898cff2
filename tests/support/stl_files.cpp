/*
 * Serializes an indexed mesh into the two STL encodings, binary and ASCII, with every facet normal
 * written as zero, and saves either form to a path through writeFile. Each face is expanded into
 * its three corner positions looked up through its vertex indices, so shared vertices are written
 * once per face that uses them.
 */
#include "tests/support/stl_files.h"

#include <cstdint>
#include <cstring>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace vantrel::test {

std::string binaryStlBytes(const IndexedMesh& mesh) {
    // The 80-byte header is all zero bytes; the face count and the facets follow it, 50 bytes per
    // facet, so a 12-face box gives 84 + 600 = 684 bytes.
    std::string bytes(80, '\0');
    // Emits the low byte first, giving little-endian output on any host byte order.
    const auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const auto putFloat = [&](double d) {
        const float f = static_cast<float>(d);
        std::uint32_t bits;
        // Copies the float's bit pattern into an integer so put32 can write it byte by byte.
        std::memcpy(&bits, &f, 4);
        put32(bits);
    };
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
        // Two zero bytes fill the 16-bit attribute field that closes each facet.
        bytes += '\0';
        bytes += '\0';
    }
    return bytes;
}

std::string asciiStlText(const IndexedMesh& mesh) {
    std::ostringstream out;
    // Nine significant digits are enough for any float32 value to read back to the same float.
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
