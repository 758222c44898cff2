#pragma once

#include <filesystem>
#include <string>

#include "meshcore/mesh_types.h"

namespace vantrel::test {

// A mesh in the two STL encodings the reader accepts.
std::string binaryStlBytes(const IndexedMesh& mesh);
std::string asciiStlText(const IndexedMesh& mesh);
void writeBinaryStl(const std::filesystem::path& path, const IndexedMesh& mesh);
void writeAsciiStl(const std::filesystem::path& path, const IndexedMesh& mesh);

}  // namespace vantrel::test
