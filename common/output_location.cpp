#include "common/output_location.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vantrel {

namespace {

mode_t processUmask() {
    // Reading the mask means setting it; it is put back at once. No other thread of the
    // programs creates files meanwhile.
    const mode_t previous = ::umask(077);
    ::umask(previous);
    return previous;
}

}  // namespace

HeldDirectory& HeldDirectory::operator=(HeldDirectory&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void HeldDirectory::reset() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

mode_t umaskFileMode() {
    return 0666 & ~processUmask();
}

mode_t umaskDirectoryMode() {
    return 0777 & ~processUmask();
}

HeldDirectory openDirectoryPath(const std::filesystem::path& path, bool create,
                                std::error_code& ec) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    ec.clear();
    // The caller's own path, links and all: the one open by a path, and the only descriptor
    // held when the directory exists.
    HeldDirectory dir(::open(path.empty() ? "." : path.c_str(), kFlags));
    if (dir.held() || errno != ENOENT || !create) {
        if (!dir.held()) {
            ec = std::error_code(errno, std::generic_category());
        }
        return dir;
    }
    const std::filesystem::path parent = path.parent_path();
    const std::string name = path.filename().string();
    if (name.empty() && !parent.empty() && parent != path) {
        return openDirectoryPath(parent, true, ec);  // a trailing separator
    }
    if (name.empty() || name == "." || name == ".." || parent == path) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return dir;
    }
    const HeldDirectory above = openDirectoryPath(parent, true, ec);
    if (!above.held()) {
        return dir;
    }
    // Made here, so entered only as the directory made: a link put in its place is refused.
    if (::mkdirat(above.fd(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        ec = std::error_code(errno, std::generic_category());
        return dir;
    }
    dir = HeldDirectory(::openat(above.fd(), name.c_str(), kFlags | O_NOFOLLOW));
    if (!dir.held()) {
        ec = std::error_code(errno, std::generic_category());
    }
    return dir;
}

}  // namespace vantrel
