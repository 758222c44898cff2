#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vantrel {

enum class SourceReadStatus {
    ok,
    notRegular,  // a FIFO, device or socket
    cannotOpen,  // missing, a directory, no permission
    tooLarge,    // above the byte limit; nothing read
    readError,
    changed,      // the file changed after its size was taken, while it was being read
    outOfMemory,  // no memory for the file's bytes
};

// The file as its size was taken: a later look at it must find the same.
struct SourceVersion {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeSec = 0;
    std::int64_t mtimeNsec = 0;
};

// The open source file; closes itself.
class SourceDescriptor {
public:
    SourceDescriptor() = default;
    explicit SourceDescriptor(int fd) : fd_(fd) {}
    SourceDescriptor(SourceDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    SourceDescriptor& operator=(SourceDescriptor&& other) noexcept;
    SourceDescriptor(const SourceDescriptor&) = delete;
    SourceDescriptor& operator=(const SourceDescriptor&) = delete;
    ~SourceDescriptor();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

struct SourceRead {
    SourceReadStatus status = SourceReadStatus::cannotOpen;
    std::uint64_t bytes = 0;  // the size taken at the start; 0 when it could not be taken
    std::vector<unsigned char> content;  // the whole file, only when ok
    // Kept open while ok, so that the bytes can be checked against the file once more.
    SourceDescriptor file;
    SourceVersion version;
};

// Reads a regular file of at most `limit` bytes whole, through one descriptor
// and one size, so that what is hashed and what is parsed are the same bytes.
// `afterRead` runs between the last read and the test for a change (a test
// changes the file there); it may be empty.
SourceRead readSourceFile(const std::string& path, std::uint64_t limit,
                          const std::function<void()>& afterRead);

// Whether the file still holds exactly `read.content`: read once more through
// the same descriptor and compared byte for byte, and the descriptor and the
// path still name the version that was read. A rewrite in place at the same
// size may leave the modification time where it was (it moves on a coarse
// clock tick), so only the bytes themselves can tell that a read straddled
// it. Returns ok, changed or readError; `read` must be ok.
SourceReadStatus recheckSourceFile(const SourceRead& read, const std::string& path);

}  // namespace vantrel
