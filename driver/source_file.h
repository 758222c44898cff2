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
    changed,  // the file changed after its size was taken, while it was being read
};

struct SourceRead {
    SourceReadStatus status = SourceReadStatus::cannotOpen;
    std::uint64_t bytes = 0;  // the size taken at the start; 0 when it could not be taken
    std::vector<unsigned char> content;  // the whole file, only when ok
};

// Reads a regular file of at most `limit` bytes whole, through one descriptor
// and one size, so that what is hashed and what is parsed are the same bytes.
// `afterRead` runs between the last read and the test for a change (a test
// changes the file there); it may be empty.
SourceRead readSourceFile(const std::string& path, std::uint64_t limit,
                          const std::function<void()>& afterRead);

}  // namespace vantrel
