#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// A position in millimetres.
struct Vec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// Three rows X, Y, Z of a frame; identity by default.
struct Mat3 {
    Vec3 x{1.0, 0.0, 0.0};
    Vec3 y{0.0, 1.0, 0.0};
    Vec3 z{0.0, 0.0, 1.0};
};

using Face = std::array<std::uint64_t, 3>;
using Triangle32 = std::array<std::uint32_t, 3>;

struct IndexedMesh {
    std::vector<Vec3> vertices;
    std::vector<Face> faces;
};

// Narrow-index form used inside the mesh core only.
struct IndexedMesh32 {
    std::vector<Vec3> vertices;
    std::vector<Triangle32> triangles;
};

struct AnalysisResult {
    bool ok = false;
    std::string message;
};

struct MeshCheckResult {
    bool ok = false;
    std::string message;
    std::optional<double> materialVolume;  // cm^3, only from an accepting final gate
};

AnalysisResult makeResult(bool ok, std::string text);

// Appends to `out` (callers pass an empty mesh); false when an index or the
// vertex count does not fit 32 bits.
bool toIndexedMesh32(const IndexedMesh& mesh, IndexedMesh32& out);
// Takes over the vertices instead of copying them; `mesh` is left empty.
IndexedMesh fromIndexedMesh32(IndexedMesh32&& mesh);

// Weld tolerance in millimetres: the source weld, the grid of the open-edge weld and the
// resolver's weld all use it.
inline constexpr double kWeldTolerance = 1e-05;

// FNV-1a start value and prime shared by the mesh digest, the option digests
// and the weld-grid hashes.
inline constexpr std::uint64_t kFnvStart = 0x14650FB0739D0383ull;
inline constexpr std::uint64_t kFnvPrime = 0x100000001B3ull;

// Byte-wise FNV-1a of one 64-bit word in little-endian order.
inline std::uint64_t fnvMixWordBytes(std::uint64_t h, std::uint64_t word) {
    for (int i = 0; i < 8; ++i) {
        h = (h ^ ((word >> (8 * i)) & 0xFFu)) * kFnvPrime;
    }
    return h;
}

// Word-wise variant used by the weld grids.
inline std::uint64_t fnvMixWord(std::uint64_t h, std::uint64_t word) {
    return (h ^ word) * kFnvPrime;
}

std::uint64_t meshDigest(const std::vector<Vec3>& vertices, const std::vector<Face>& faces);

}  // namespace vantrel
