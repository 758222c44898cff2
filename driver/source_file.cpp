#include "driver/source_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vantrel {
namespace {

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

bool sameVersion(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Fills `dst` to its end unless the file ends or fails first; the count read.
std::size_t readUpTo(int fd, unsigned char* dst, std::size_t n, bool& failed) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, dst + got, n - got);
        if (r > 0) {
            got += static_cast<std::size_t>(r);
        } else if (r == 0) {
            break;
        } else if (errno != EINTR) {
            failed = true;
            break;
        }
    }
    return got;
}

}  // namespace

SourceRead readSourceFile(const std::string& path, std::uint64_t limit,
                          const std::function<void()>& afterRead) {
    SourceRead out;
    // Opening a FIFO would block, and a device may act on being opened.
    struct stat named {};
    if (::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode)) {
        out.status = SourceReadStatus::notRegular;
        return out;
    }
    Descriptor file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat before {};
    if (file.fd < 0 || ::fstat(file.fd, &before) != 0) {
        // A file without read permission still has a size.
        if (::stat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode)) {
            out.bytes = static_cast<std::uint64_t>(named.st_size);
        }
        return out;
    }
    if (S_ISDIR(before.st_mode)) {
        return out;
    }
    if (!S_ISREG(before.st_mode)) {
        out.status = SourceReadStatus::notRegular;
        return out;
    }
    out.bytes = static_cast<std::uint64_t>(before.st_size);
    if (out.bytes > limit) {
        out.status = SourceReadStatus::tooLarge;
        return out;
    }
    out.content.resize(static_cast<std::size_t>(out.bytes));
    bool failed = false;
    const std::size_t got = readUpTo(file.fd, out.content.data(), out.content.size(), failed);
    unsigned char extra = 0;
    const bool grew =
        !failed && got == out.content.size() && readUpTo(file.fd, &extra, 1, failed) != 0;
    if (failed) {
        out.content = std::vector<unsigned char>();
        out.status = SourceReadStatus::readError;
        return out;
    }
    if (afterRead) {
        afterRead();
    }
    // Same descriptor and same path, same size and modification time as when the size was taken.
    struct stat after {};
    struct stat now {};
    if (grew || got != out.content.size() || ::fstat(file.fd, &after) != 0 ||
        !sameVersion(before, after) || ::stat(path.c_str(), &now) != 0 ||
        !sameVersion(before, now)) {
        out.content = std::vector<unsigned char>();
        out.status = SourceReadStatus::changed;
        return out;
    }
    out.status = SourceReadStatus::ok;
    return out;
}

}  // namespace vantrel
