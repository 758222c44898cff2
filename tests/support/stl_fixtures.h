#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "meshcore/mesh_types.h"

namespace vantrel::test {

// An axis-aligned box wound outward (12 triangles, 8 vertices).
IndexedMesh makeBox(const Vec3& min, const Vec3& max);

// The same box wound inward (a cavity).
IndexedMesh makeInwardBox(const Vec3& min, const Vec3& max);

// A closed torus around the z axis with 2 * rings * tubeSegments faces, wound
// outward; coordinates are float32 values, so a binary STL keeps them exactly.
IndexedMesh makeTorus(std::uint32_t rings, std::uint32_t tubeSegments, double ringRadius,
                      double tubeRadius);

// Appends `other` to `mesh`, offsetting its indices.
void appendMesh(IndexedMesh& mesh, const IndexedMesh& other);

std::string binaryStlBytes(const IndexedMesh& mesh);
std::string asciiStlText(const IndexedMesh& mesh);
void writeBinaryStl(const std::filesystem::path& path, const IndexedMesh& mesh);
void writeAsciiStl(const std::filesystem::path& path, const IndexedMesh& mesh);

}  // namespace vantrel::test
