/*
 * Writes artifact files through POSIX descriptors opened relative to an OutputLocation's directory
 * descriptor. A file is written whole from memory, copied from another file, or streamed through
 * BufferedArtifactFile's fixed buffer. Each of these goes through openForWriting, then
 * bundleFileOps().writeData, then closeOrThrow, so a failure at any of the three steps raises an
 * ArtifactOutputError. Failures of the artifact itself, such as an empty mesh, a bad index or an
 * unreadable copy source, raise plain runtime errors through throwRuntimeError. Error paths close
 * descriptors quietly, so the first error is the one that propagates.
 */
#include "artifacts/writers/artifact_file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "artifacts/writers/artifact_output_error.h"
#include "common/bundle_file_ops.h"

namespace vantrel {
namespace {

constexpr const char* kOpenFailed = "failed to open artifact output";
constexpr const char* kWriteFailed = "failed to write artifact output";

// This must run right after the failing system call, before anything else can overwrite errno.
std::error_code lastError() {
    return std::error_code(errno, std::generic_category());
}

// The error of one output operation, naming the location unless `named` is false.
[[noreturn]] void throwOutputError(const char* message, const OutputLocation& path, bool named,
                                   std::error_code reason) {
    // Without the location, what() holds only the message and the system reason;
    // writeArtifactBytes uses this form.
    if (!named) {
        throw ArtifactOutputError(reason, message);
    }
    throwArtifactOutputError(message, path.shown, reason);
}

int openForWriting(const OutputLocation& path, bool named = true) {
    // A symbolic link is never written through. In a held directory only this run creates
    // files, owner-only until publication; a name already taken there is not its own.
    const bool held = path.dirFd != AT_FDCWD;
    // O_EXCL makes an existing entry in a held directory fail the open instead of being reused;
    // elsewhere O_TRUNC empties an existing file. O_NOFOLLOW makes a final symbolic link fail the
    // open.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (held ? O_EXCL : O_TRUNC);
    // Mode 0600 keeps new staging files owner-only; 0666 is further narrowed by the process umask.
    const int fd = ::openat(path.dirFd, path.c_str(), flags, held ? 0600 : 0666);
    if (fd < 0) {
        throwOutputError(kOpenFailed, path, named, lastError());
    }
    return fd;
}

void writeOrThrow(const OutputLocation& path, int fd, const void* data, std::size_t n,
                  bool named = true) {
    if (const std::error_code ec = bundleFileOps().writeData(path.shown, fd, data, n)) {
        throwOutputError(kWriteFailed, path, named, ec);
    }
}

// Closes fd and forgets it; some file systems report a lost write only here.
void closeOrThrow(const OutputLocation& path, int& fd, bool named = true) {
    // fd is cleared before the result is checked, so a later closeQuietly on the same variable
    // does nothing even when this call throws.
    const int result = ::close(fd);
    fd = -1;
    if (result != 0) {
        throwOutputError(kWriteFailed, path, named, lastError());
    }
}

// Closes fd on an error path, where the first error is the one reported.
void closeQuietly(int& fd) {
    // Close errors are ignored here, and setting fd to -1 makes a second call harmless.
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Shared by both value types: the bytes go out exactly as the host holds them.
template <typename T>
void writeWordsToFile(const OutputLocation& path, std::span<const T> values) {
    // The 4-byte check, together with the header's little-endian assertion, means the file holds
    // each value's native bytes unchanged.
    static_assert(sizeof(T) == 4);
    BufferedArtifactFile file;
    file.open(path);
    file.append(values.data(), values.size_bytes());
    file.finish();
}

template <typename T>
void writeWordsToNextPath(const std::vector<OutputLocation>& temporaryPaths, std::size_t& nextIndex,
                          const OutputLocation& requestedPath, std::span<const T> values) {
    // An empty requested path means this buffer was not requested, so no temporary slot is used
    // and nextIndex stays where it is.
    if (requestedPath.empty()) {
        return;
    }
    // at() throws std::out_of_range if the caller planned fewer temporary paths than there are
    // requested buffers.
    writeWordsToFile(temporaryPaths.at(nextIndex), values);
    ++nextIndex;
}

}  // namespace

// This is a plain std::runtime_error, distinct from ArtifactOutputError, so callers can tell a
// failed artifact from a failed output.
void throwRuntimeError(const std::string& message) {
    throw std::runtime_error(message);
}

void validateArtifactMesh(const IndexedMesh& mesh) {
    if (mesh.vertices.empty() || mesh.faces.empty()) {
        throwRuntimeError("artifact mesh is empty");
    }
    // The face count is checked before the per-vertex and per-face scans, so an oversized mesh
    // fails without being walked.
    if (mesh.faces.size() > kArtifactMeshFaceLimit) {
        throwRuntimeError("artifact mesh face limit exceeded");
    }
    for (const Vec3& v : mesh.vertices) {
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) {
            throwRuntimeError("artifact mesh has non-finite point");
        }
    }
    // Indices are compared as 64-bit values against the vertex count; with 10 vertices, an index
    // of 10 fails.
    const std::uint64_t vertexCount = mesh.vertices.size();
    for (const Face& f : mesh.faces) {
        if (f[0] >= vertexCount || f[1] >= vertexCount || f[2] >= vertexCount) {
            throwRuntimeError("artifact mesh face index out of range");
        }
    }
}

void checkBinaryPathRefPair(const BinaryPathRef& pair, const std::string& name) {
    // Only a half-set pair fails: both empty means the buffer is not requested, and both set means
    // it is.
    if (pair.path.empty() != pair.ref.empty()) {
        throwRuntimeError(name + " binary path/ref pair is invalid");
    }
}

namespace {

// The whole bytes at the location; `named` says whether a failure names it.
void writeWholeFile(const OutputLocation& path, std::string_view bytes, bool named) {
    // The open happens outside the try, because if it throws there is no descriptor yet to close.
    int fd = openForWriting(path, named);
    try {
        writeOrThrow(path, fd, bytes.data(), bytes.size(), named);
    } catch (...) {
        closeQuietly(fd);
        throw;
    }
    // The checked close happens only after the write succeeded, because a close can report a lost
    // write.
    closeOrThrow(path, fd, named);
}

}  // namespace

void writeArtifactTextFile(const OutputLocation& path, std::string_view text) {
    writeWholeFile(path, text, true);
}

void writeArtifactBytes(const OutputLocation& path, std::string_view bytes) {
    writeWholeFile(path, bytes, false);
}

bool regularFileSize(const OutputLocation& path, std::uint64_t& bytes) {
    // AT_SYMLINK_NOFOLLOW stats a link itself, so a link is never a regular file here and the
    // result is false.
    struct stat info {};
    if (::fstatat(path.dirFd, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
        return false;
    }
    bytes = static_cast<std::uint64_t>(info.st_size);
    return true;
}

void copyArtifactFile(const OutputLocation& from, const OutputLocation& to) {
    // The source is opened without following a final link; failing to open it is a plain runtime
    // error, not an output error.
    int in = ::openat(from.dirFd, from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) {
        throwRuntimeError("artifact copy source cannot be opened");
    }
    int out = -1;
    try {
        // The buffer is allocated inside the try, so an allocation failure still closes in.
        const auto buffer = std::make_unique<char[]>(kArtifactWriteBufferBytes);
        out = openForWriting(to);
        while (true) {
            const ssize_t got = ::read(in, buffer.get(), kArtifactWriteBufferBytes);
            // An interrupted read is retried rather than treated as a read error.
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                throwRuntimeError("artifact copy source cannot be read");
            }
            if (got == 0) {
                break;
            }
            writeOrThrow(to, out, buffer.get(), static_cast<std::size_t>(got));
        }
    } catch (...) {
        // Both descriptors are released quietly; out may still be -1 if openForWriting threw.
        closeQuietly(out);
        closeQuietly(in);
        throw;
    }
    // The source's close result does not matter; only the destination's close is checked, because
    // it can report a lost write.
    closeQuietly(in);
    closeOrThrow(to, out);
}

BufferedArtifactFile::BufferedArtifactFile()
    : buffer_(std::make_unique<char[]>(kArtifactWriteBufferBytes)) {}

// close() drops any bytes still buffered, so data reaches the file only through finish(). An
// object destroyed during an exception still leaves no descriptor open.
BufferedArtifactFile::~BufferedArtifactFile() {
    close();
}

void BufferedArtifactFile::open(const OutputLocation& path) {
    // Reopening discards the previous file's unflushed bytes and descriptor before the new
    // location is taken.
    close();
    path_ = path;
    used_ = 0;
    fd_ = openForWriting(path);
}

void BufferedArtifactFile::append(const void* bytes, std::size_t n) {
    const char* from = static_cast<const char*>(bytes);
    while (n > 0) {
        // At most the room left is copied: with 131,000 bytes used and 200 to add, 72 fill the
        // buffer, it is flushed, and the remaining 128 start a fresh one.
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
    const std::size_t n = used_;
    // used_ is reset before writing, so after a failed write the buffer is empty instead of
    // holding bytes that would be sent again.
    used_ = 0;
    if (n > 0) {
        writeOrThrow(path_, fd_, buffer_.get(), n);
    }
}

void BufferedArtifactFile::finish() {
    // finish() flushes and then closes with a check; it is the only path on which the last
    // buffered data lands and a close failure is reported.
    flush();
    closeOrThrow(path_, fd_);
}

void BufferedArtifactFile::close() {
    closeQuietly(fd_);
    used_ = 0;
}

// Both overloads route to the same template, which fixes the element size at 4 bytes.
void writeBufferToNextPath(const std::vector<OutputLocation>& temporaryPaths,
                           std::size_t& nextIndex, const OutputLocation& requestedPath,
                           std::span<const float> values) {
    writeWordsToNextPath(temporaryPaths, nextIndex, requestedPath, values);
}

void writeBufferToNextPath(const std::vector<OutputLocation>& temporaryPaths,
                           std::size_t& nextIndex, const OutputLocation& requestedPath,
                           std::span<const std::uint32_t> values) {
    writeWordsToNextPath(temporaryPaths, nextIndex, requestedPath, values);
}

void writeFloat32File(const OutputLocation& path, std::span<const float> values) {
    writeWordsToFile(path, values);
}

void writeVec3AsFloat32File(const OutputLocation& path, std::span<const Vec3> positions) {
    BufferedArtifactFile file;
    file.open(path);
    for (const Vec3& p : positions) {
        file.appendVec3Float32(p);
    }
    file.finish();
}

void writeUint32File(const OutputLocation& path, std::span<const std::uint32_t> values) {
    writeWordsToFile(path, values);
}

}  // namespace vantrel
