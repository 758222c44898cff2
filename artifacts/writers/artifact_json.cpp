/*
 * Builds JSON fragments of artifact documents into streams: buffer descriptors, a volume-mesh
 * block and comma-separated float arrays. Documents are built in the stream from
 * makeClassicOstringstream, whose classic locale keeps number formatting independent of the global
 * locale. The float writers raise the precision to 9 significant digits, enough for each printed
 * float32 to read back as the same float32.
 */
#include "artifacts/writers/artifact_json.h"

#include <cmath>
#include <locale>

#include "artifacts/writers/artifact_file_output.h"
#include "common/json_text.h"

namespace vantrel {
namespace {

constexpr std::streamsize kFloat32Digits = 9;

// A binary32 value printed from itself, not from the double it came from.
void writeFloat32Text(std::ostream& stream, float value) {
    // Widening to double is exact, so the nine digits describe the float32 value, not the double
    // it was rounded from.
    stream << static_cast<double>(value);
}

}  // namespace

std::ostringstream makeClassicOstringstream() {
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    return stream;
}

void writeBufferDescriptor(std::ostream& stream, const std::string& name,
                           const BinaryPathRef& buffer, const std::string& componentType,
                           std::uint64_t count, bool& first) {
    // An unrequested buffer writes nothing and leaves first unchanged, so the next descriptor gets
    // no stray leading comma.
    if (buffer.path.empty()) {
        return;
    }
    if (!first) {
        stream << ',';
    }
    stream << '"' << name << "\":{\"ref\":\"" << jsonEscape(buffer.ref) << "\",\"componentType\":\""
           << componentType << "\",\"count\":" << count << '}';
    first = false;
}

void writeTriangleSoupJson(std::ostream& stream, const IndexedMesh& mesh) {
    // The precision stays set on the stream after the call returns.
    stream.precision(kFloat32Digits);
    bool first = true;
    for (const Face& face : mesh.faces) {
        for (const std::uint64_t corner : face) {
            const Vec3& p = mesh.vertices[corner];
            for (const double c : {p.x, p.y, p.z}) {
                // A non-finite or out-of-range coordinate throws before it is written, and the
                // values already written stay in the stream.
                const float value = checkedFloat32(c);
                if (!first) {
                    stream << ',';
                }
                writeFloat32Text(stream, value);
                first = false;
            }
        }
    }
}

void writeFloatArrayJson(std::ostream& stream, std::span<const float> values) {
    stream.precision(kFloat32Digits);
    bool first = true;
    for (const float value : values) {
        if (!first) {
            stream << ',';
        }
        // NaN, the missing-value marker, becomes the JSON string " " because JSON has no NaN
        // literal.
        if (std::isnan(value)) {
            stream << "\" \"";
        } else {
            writeFloat32Text(stream, value);
        }
        first = false;
    }
}

void writeVolumeMeshJson(std::ostream& stream, const BinaryPathRef& positions,
                         const BinaryPathRef& indices, std::uint64_t vertexCount,
                         std::uint64_t indexCount) {
    stream << ",\"volumeMesh\":{\"payloadKind\":\"triangleMesh\",\"coordinateSpace\":"
              "\"viewer_mesh\",\"vertexCount\":"
           << vertexCount << ",\"indexCount\":" << indexCount << ",\"buffers\":{";
    bool first = true;
    // Positions are counted in floats, three per vertex: 4 vertices give a count of 12.
    writeBufferDescriptor(stream, "positions", positions, "float32", 3 * vertexCount, first);
    writeBufferDescriptor(stream, "indices", indices, "uint32", indexCount, first);
    stream << "}}";
}

}  // namespace vantrel
