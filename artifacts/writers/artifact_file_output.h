#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "artifacts/artifact_records.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

// Buffer files are written byte for byte from the host's 4-byte values.
static_assert(std::endian::native == std::endian::little,
              "artifact buffers are little-endian; a big-endian host needs byte swaps");

inline constexpr std::size_t kArtifactWriteBufferBytes = 131072;
inline constexpr std::uint64_t kArtifactMeshFaceLimit = 2000000;
inline constexpr double kFloat32Max = 3.4028234663852886e38;

// Every failure of an artifact on its own terms leaves through this; a failure of the
// output itself is an ArtifactOutputError instead.
[[noreturn]] void throwRuntimeError(const std::string& message);

inline bool fitsFloat32(double value) {
    return std::isfinite(value) && std::fabs(value) <= kFloat32Max;
}

// The value rounded to float32; throws when it lies outside the float32 range.
inline float checkedFloat32(double value) {
    if (!fitsFloat32(value)) {
        throwRuntimeError("artifact float32 value is non-finite or overflows");
    }
    return static_cast<float>(value);
}

// Throws unless every coordinate of the position fits float32.
inline void requireFloat32(const Vec3& p) {
    checkedFloat32(p.x);
    checkedFloat32(p.y);
    checkedFloat32(p.z);
}

// Non-empty, at most 2,000,000 faces, finite points, indices in range.
void validateArtifactMesh(const IndexedMesh& mesh);

// Both parts set or both empty; `name` labels the message.
void checkBinaryPathRefPair(const BinaryPathRef& pair, const std::string& name);

// The writers below never follow a symbolic link at the location. At a path they truncate
// a file that exists; in a held directory (the staging files directory) they create the file,
// owner-only, and fail when something is already there, since nothing but the run writes
// there. A failed open, write or close throws ArtifactOutputError naming the location; a
// failed close counts as a write failure.

// Writes a whole text.
void writeArtifactTextFile(const OutputLocation& path, std::string_view text);

// Writes the bytes under their final name, without the safe-write protocol. A failure throws
// "failed to open artifact output" or "failed to write artifact output" (an
// ArtifactOutputError whose message names no location).
void writeArtifactBytes(const OutputLocation& path, std::string_view bytes);

// Writes at `to` the bytes of the file at `from`, read back in chunks; a source
// that cannot be opened or read throws a plain runtime error.
void copyArtifactFile(const OutputLocation& from, const OutputLocation& to);

// The size of the regular file at the location, not following a link; false for anything
// else or when its status cannot be read.
bool regularFileSize(const OutputLocation& path, std::uint64_t& bytes);

// One output file fed through a fixed 131,072-byte buffer, so that no buffer
// file is ever assembled in memory.
class BufferedArtifactFile {
public:
    BufferedArtifactFile();
    ~BufferedArtifactFile();
    BufferedArtifactFile(const BufferedArtifactFile&) = delete;
    BufferedArtifactFile& operator=(const BufferedArtifactFile&) = delete;

    void open(const OutputLocation& path);
    void append(const void* bytes, std::size_t n);
    void appendFloat32(float value) { appendWord(std::bit_cast<std::uint32_t>(value)); }
    void appendUint32(std::uint32_t value) { appendWord(value); }
    // A position as three float32 words; throws where a coordinate does not fit.
    void appendVec3Float32(const Vec3& p) {
        appendFloat32(checkedFloat32(p.x));
        appendFloat32(checkedFloat32(p.y));
        appendFloat32(checkedFloat32(p.z));
    }
    void flush();
    void finish();
    void close();

private:
    void appendWord(std::uint32_t word) {
        if (used_ + 4 > kArtifactWriteBufferBytes) {
            append(&word, 4);
            return;
        }
        std::memcpy(buffer_.get() + used_, &word, 4);
        used_ += 4;
        if (used_ == kArtifactWriteBufferBytes) {
            flush();
        }
    }

    OutputLocation path_;
    int fd_ = -1;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
};

// Writes `values` to temporaryPaths[nextIndex] and advances the index, unless
// the buffer was not requested (empty `requestedPath`).
void writeBufferToNextPath(const std::vector<OutputLocation>& temporaryPaths,
                           std::size_t& nextIndex, const OutputLocation& requestedPath,
                           std::span<const float> values);
void writeBufferToNextPath(const std::vector<OutputLocation>& temporaryPaths,
                           std::size_t& nextIndex, const OutputLocation& requestedPath,
                           std::span<const std::uint32_t> values);

void writeFloat32File(const OutputLocation& path, std::span<const float> values);
// Each point as x, y, z float32, range-checked coordinate by coordinate.
void writeVec3AsFloat32File(const OutputLocation& path, std::span<const Vec3> positions);
void writeUint32File(const OutputLocation& path, std::span<const std::uint32_t> values);

}  // namespace vantrel
