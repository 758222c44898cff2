#pragma once

#include <bit>
#include <cstdint>
#include <ostream>
#include <span>
#include <sstream>
#include <string>

#include "artifacts/artifact_records.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

// A per-face float that has no meaning; written as " " in a JSON array.
inline float missingArtifactValue() {
    return std::bit_cast<float>(std::uint32_t{0x7fc00000u});
}

// The stream every artifact document is built in: classic locale, general
// format, 6 significant digits until a writer changes it.
std::ostringstream makeClassicOstringstream();

// Writes `"name":{"ref":..,"componentType":..,"count":..}` (with a leading
// comma unless `first`) when the buffer is requested; nothing otherwise.
void writeBufferDescriptor(std::ostream& stream, const std::string& name,
                           const BinaryPathRef& buffer, const std::string& componentType,
                           std::uint64_t count, bool& first);

// Writes `,"volumeMesh":{...}`: the triangle mesh of a point cloud's volume
// with its positions and indices buffers.
void writeVolumeMeshJson(std::ostream& stream, const BinaryPathRef& positions,
                         const BinaryPathRef& indices, std::uint64_t vertexCount,
                         std::uint64_t indexCount);

// Nine comma-separated numbers per face, corners in face order, each a
// range-checked float32 with 9 significant digits; no brackets.
void writeTriangleSoupJson(std::ostream& stream, const IndexedMesh& mesh);

// Comma-separated float32 values with 9 significant digits, NaN as " ".
void writeFloatArrayJson(std::ostream& stream, std::span<const float> values);

}  // namespace vantrel
