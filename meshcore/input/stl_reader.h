#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meshcore/mesh_types.h"

namespace vantrel {

inline constexpr std::uint64_t kStlMaxBytes = 268435456;  // 256 MiB
inline constexpr std::uint32_t kStlMaxTriangles = 1000000;
inline constexpr std::uint64_t kBinaryStlHeaderBytes = 84;
inline constexpr std::uint64_t kBinaryStlRecordBytes = 50;

// Reads one STL file (binary or ASCII) and welds its corners. Both outputs are
// emptied first and receive the mesh only on success.
AnalysisResult readStlMesh(const std::filesystem::path& path, std::vector<Vec3>& vertices,
                           std::vector<Face>& faces, double weldEpsilon);

// Same as readStlMesh for the bytes of a file already in memory.
AnalysisResult readStlMeshBytes(std::span<const unsigned char> bytes, std::vector<Vec3>& vertices,
                                std::vector<Face>& faces, double weldEpsilon);

// Blanks are space, \t, \n, \v, \f and \r.
bool lineStartsWithWord(std::string_view line, std::string_view word);
// `keyword` [`second`] and exactly three finite numbers; `second` empty = none.
bool parseStlKeywordLine(std::string_view line, std::string_view keyword, std::string_view second,
                         Vec3& out);

}  // namespace vantrel
