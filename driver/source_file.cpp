/*
 * Reads a source file whole into memory and confirms that the bytes are the file as it stands.
 * readSourceFile refuses anything other than a regular file or anything above the size limit,
 * reads exactly the size fstat gave, probes one byte past it, and records the file's identity as a
 * SourceVersion. The SourceDescriptor that owns the open descriptor moves into the result, so that
 * recheckSourceFile, called later on that same result, reads through the same descriptor. It
 * compares the file's bytes again with pread and then checks the version once more.
 */
#include "driver/source_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace vantrel {
namespace {

// Device and inode identify the file; size and modification time with nanoseconds show a rewrite
// of it.
SourceVersion versionOf(const struct stat& s) {
    return SourceVersion{static_cast<std::uint64_t>(s.st_dev), static_cast<std::uint64_t>(s.st_ino),
                         static_cast<std::int64_t>(s.st_size),
                         static_cast<std::int64_t>(s.st_mtim.tv_sec),
                         static_cast<std::int64_t>(s.st_mtim.tv_nsec)};
}

bool sameVersion(const SourceVersion& a, const struct stat& now) {
    const SourceVersion b = versionOf(now);
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.mtimeSec == b.mtimeSec && a.mtimeNsec == b.mtimeNsec;
}

// The descriptor and the path both still name the version that was read.
bool stillTheVersion(int fd, const std::string& path, const SourceVersion& version) {
    // fstat on the descriptor sees a change to the file that was read; stat on the path sees the
    // path renamed over to another file.
    struct stat after {};
    struct stat now {};
    return ::fstat(fd, &after) == 0 && sameVersion(version, after) &&
           ::stat(path.c_str(), &now) == 0 && sameVersion(version, now);
}

// Fills `dst` to its end with `read(to, count, got)` (a read(2)-like call for
// the bytes from `got` on) unless the file ends or fails first; the count read.
template <typename Read>
std::size_t fillUpTo(unsigned char* dst, std::size_t n, bool& failed, Read read) {
    // The caller sets `failed` to false beforehand; it is only ever set here. EINTR retries, a
    // zero return is the file's end, so a short count means the file ended. For n = 100 with reads
    // of 60 then 40, got is 100; with 60 then 0, it is 60.
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = read(dst + got, n - got, got);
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

std::size_t readUpTo(int fd, unsigned char* dst, std::size_t n, bool& failed) {
    return fillUpTo(dst, n, failed, [fd](unsigned char* to, std::size_t count, std::size_t) {
        return ::read(fd, to, count);
    });
}

// Like readUpTo, from `offset` without moving the descriptor's position.
std::size_t preadUpTo(int fd, unsigned char* dst, std::size_t n, std::uint64_t offset,
                      bool& failed) {
    return fillUpTo(dst, n, failed,
                    [fd, offset](unsigned char* to, std::size_t count, std::size_t got) {
                        // Adding `got` makes each retry continue where the last read stopped.
                        return ::pread(fd, to, count, static_cast<off_t>(offset + got));
                    });
}

}  // namespace

SourceDescriptor& SourceDescriptor::operator=(SourceDescriptor&& other) noexcept {
    // Without the self check, moving into itself would close the descriptor it then keeps.
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

SourceDescriptor::~SourceDescriptor() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

SourceRead readSourceFile(const std::string& path, std::uint64_t limit,
                          const std::function<void()>& afterRead) {
    SourceRead out;
    // Opening a FIFO would block, and a device may act on being opened.
    struct stat named {};
    // A failed stat goes on to open, which then fails as well; a directory passes here and is
    // refused after the open.
    if (::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode)) {
        out.status = SourceReadStatus::notRegular;
        return out;
    }
    // O_NONBLOCK keeps the open from blocking if a FIFO has replaced the path since the stat; the
    // fstat below then sees it is not regular.
    SourceDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat before {};
    if (file.fd() < 0 || ::fstat(file.fd(), &before) != 0) {
        // A file without read permission still has a size.
        if (::stat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode)) {
            out.bytes = static_cast<std::uint64_t>(named.st_size);
        }
        // Returns with the status the record starts with, which the caller reports as failure to
        // open.
        return out;
    }
    if (S_ISDIR(before.st_mode)) {
        return out;
    }
    if (!S_ISREG(before.st_mode)) {
        out.status = SourceReadStatus::notRegular;
        return out;
    }
    // The size is recorded even when it is refused, so the record shows it.
    out.bytes = static_cast<std::uint64_t>(before.st_size);
    if (out.bytes > limit) {
        out.status = SourceReadStatus::tooLarge;
        return out;
    }
    try {
        out.content.resize(static_cast<std::size_t>(out.bytes));
    } catch (const std::bad_alloc&) {
        out.status = SourceReadStatus::outOfMemory;
        return out;
    }
    bool failed = false;
    const std::size_t got = readUpTo(file.fd(), out.content.data(), out.content.size(), failed);
    unsigned char extra = 0;
    // A one-byte probe past the fstat size detects growth. At size 1000 with the file now 1200,
    // got is 1000 and the probe returns 1; shrunk to 800, got is 800 and fails the test below.
    const bool grew =
        !failed && got == out.content.size() && readUpTo(file.fd(), &extra, 1, failed) != 0;
    if (failed) {
        out.content = std::vector<unsigned char>();
        out.status = SourceReadStatus::readError;
        return out;
    }
    // The hook runs before the version check, so a change it makes is caught.
    if (afterRead) {
        afterRead();
    }
    // Same descriptor and same path, same size and modification time as when the size was taken.
    out.version = versionOf(before);
    if (grew || got != out.content.size() || !stillTheVersion(file.fd(), path, out.version)) {
        out.content = std::vector<unsigned char>();
        out.status = SourceReadStatus::changed;
        return out;
    }
    // The descriptor stays open in the result for recheckSourceFile.
    out.file = std::move(file);
    out.status = SourceReadStatus::ok;
    return out;
}

// Needs a read whose status is ok and whose descriptor is still held. Content of 150 KiB is
// compared in chunks of 64, 64 and 22 KiB; empty content skips the loop and leaves only the growth
// probe and the version check.
SourceReadStatus recheckSourceFile(const SourceRead& read, const std::string& path) {
    // On the stack: the check must not fail for want of memory after a large parse.
    constexpr std::size_t kChunk = 64 * 1024;
    unsigned char chunk[kChunk];
    const std::vector<unsigned char>& content = read.content;
    const int fd = read.file.fd();
    bool failed = false;
    std::uint64_t at = 0;
    while (at < content.size()) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, content.size() - at));
        const std::size_t got = preadUpTo(fd, chunk, want, at, failed);
        if (failed) {
            return SourceReadStatus::readError;
        }
        if (got != want || std::memcmp(chunk, content.data() + at, want) != 0) {
            return SourceReadStatus::changed;
        }
        at += want;
    }
    // After the loop, `at` equals the content size, so any byte read here means the file grew.
    const bool grew = preadUpTo(fd, chunk, 1, at, failed) != 0;
    if (failed) {
        return SourceReadStatus::readError;
    }
    if (grew || !stillTheVersion(fd, path, read.version)) {
        return SourceReadStatus::changed;
    }
    return SourceReadStatus::ok;
}

}  // namespace vantrel
