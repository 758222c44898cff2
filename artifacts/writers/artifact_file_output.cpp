#include "artifacts/writers/artifact_file_output.h"

#include <stdexcept>

namespace vantrel {
namespace {

// Shared by both value types: the bytes go out exactly as the host holds them.
template <typename T>
void writeWordsToFile(const std::filesystem::path& path, std::span<const T> values) {
    static_assert(sizeof(T) == 4);
    BufferedArtifactFile file;
    file.open(path);
    file.append(values.data(), values.size_bytes());
    file.finish();
}

template <typename T>
void writeWordsToNextPath(const std::vector<std::filesystem::path>& temporaryPaths,
                          std::size_t& nextIndex, const std::filesystem::path& requestedPath,
                          std::span<const T> values) {
    if (requestedPath.empty()) {
        return;
    }
    writeWordsToFile(temporaryPaths.at(nextIndex), values);
    ++nextIndex;
}

}  // namespace

void throwRuntimeError(const std::string& message) {
    throw std::runtime_error(message);
}

void validateArtifactMesh(const IndexedMesh& mesh) {
    if (mesh.vertices.empty() || mesh.faces.empty()) {
        throwRuntimeError("artifact mesh is empty");
    }
    if (mesh.faces.size() > kArtifactMeshFaceLimit) {
        throwRuntimeError("artifact mesh face limit exceeded");
    }
    for (const Vec3& v : mesh.vertices) {
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) {
            throwRuntimeError("artifact mesh has non-finite point");
        }
    }
    const std::uint64_t vertexCount = mesh.vertices.size();
    for (const Face& f : mesh.faces) {
        if (f[0] >= vertexCount || f[1] >= vertexCount || f[2] >= vertexCount) {
            throwRuntimeError("artifact mesh face index out of range");
        }
    }
}

void checkBinaryPathRefPair(const BinaryPathRef& pair, const std::string& name) {
    if (pair.path.empty() != pair.ref.empty()) {
        throwRuntimeError(name + " binary path/ref pair is invalid");
    }
}

void writeArtifactTextFile(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        throwRuntimeError("failed to open artifact output: " + path.string());
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
        throwRuntimeError("failed to write artifact output: " + path.string());
    }
}

BufferedArtifactFile::BufferedArtifactFile()
    : buffer_(std::make_unique<char[]>(kArtifactWriteBufferBytes)) {}

BufferedArtifactFile::~BufferedArtifactFile() {
    close();
}

void BufferedArtifactFile::open(const std::filesystem::path& path) {
    close();
    path_ = path;
    used_ = 0;
    // Our own buffer already batches the writes; a second one would only copy.
    stream_.rdbuf()->pubsetbuf(nullptr, 0);
    stream_.clear();
    stream_.open(path, std::ios::binary | std::ios::trunc);
    if (!stream_.is_open()) {
        throwRuntimeError("failed to open artifact output: " + path.string());
    }
}

void BufferedArtifactFile::append(const void* bytes, std::size_t n) {
    const char* from = static_cast<const char*>(bytes);
    while (n > 0) {
        const std::size_t take = std::min(n, kArtifactWriteBufferBytes - used_);
        std::memcpy(buffer_.get() + used_, from, take);
        used_ += take;
        from += take;
        n -= take;
        if (used_ == kArtifactWriteBufferBytes) {
            flush();
        }
    }
}

void BufferedArtifactFile::flush() {
    if (used_ > 0) {
        stream_.write(buffer_.get(), static_cast<std::streamsize>(used_));
    }
    used_ = 0;
    if (!stream_) {
        throwRuntimeError("failed to write artifact output: " + path_.string());
    }
}

void BufferedArtifactFile::finish() {
    flush();
    stream_.close();
    if (!stream_) {
        throwRuntimeError("failed to write artifact output: " + path_.string());
    }
}

void BufferedArtifactFile::close() {
    if (stream_.is_open()) {
        stream_.close();
    }
    used_ = 0;
}

void writeBufferToNextPath(const std::vector<std::filesystem::path>& temporaryPaths,
                           std::size_t& nextIndex, const std::filesystem::path& requestedPath,
                           std::span<const float> values) {
    writeWordsToNextPath(temporaryPaths, nextIndex, requestedPath, values);
}

void writeBufferToNextPath(const std::vector<std::filesystem::path>& temporaryPaths,
                           std::size_t& nextIndex, const std::filesystem::path& requestedPath,
                           std::span<const std::uint32_t> values) {
    writeWordsToNextPath(temporaryPaths, nextIndex, requestedPath, values);
}

void writeFloat32File(const std::filesystem::path& path, std::span<const float> values) {
    writeWordsToFile(path, values);
}

void writeVec3AsFloat32File(const std::filesystem::path& path, std::span<const Vec3> positions) {
    BufferedArtifactFile file;
    file.open(path);
    for (const Vec3& p : positions) {
        file.appendVec3Float32(p);
    }
    file.finish();
}

void writeUint32File(const std::filesystem::path& path, std::span<const std::uint32_t> values) {
    writeWordsToFile(path, values);
}

}  // namespace vantrel
