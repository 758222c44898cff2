#include "common/output_location.h"

#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace vantrel
