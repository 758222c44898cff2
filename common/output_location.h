#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace vantrel {

// Where one output file or directory is: `name` relative to the open directory `dirFd`, or,
// with dirFd AT_FDCWD, a path as given. A location inside a directory the run holds open is
// reached through that descriptor, never again through the names above it, so that nobody
// who can rename entries above it can redirect the output. `shown` names it in messages.
struct OutputLocation {
    int dirFd = AT_FDCWD;
    std::string name;
    std::filesystem::path shown;

    OutputLocation() = default;
    // The location of a path, reached by that path: every interface that takes a path keeps
    // its meaning.
    OutputLocation(const std::filesystem::path& path)  // NOLINT(google-explicit-constructor)
        : name(path.string()), shown(path) {}
    OutputLocation(const std::string& path)  // NOLINT(google-explicit-constructor)
        : OutputLocation(std::filesystem::path(path)) {}
    OutputLocation(const char* path)  // NOLINT(google-explicit-constructor)
        : OutputLocation(std::filesystem::path(path)) {}
    OutputLocation(int dirFd, std::string name, std::filesystem::path shown)
        : dirFd(dirFd), name(std::move(name)), shown(std::move(shown)) {}

    bool empty() const { return name.empty(); }
    void clear() { *this = OutputLocation(); }
    std::string string() const { return shown.string(); }
    // The same place with `suffix` appended to its last component.
    OutputLocation withSuffix(const std::string& suffix) const {
        return OutputLocation(dirFd, name + suffix, std::filesystem::path(shown.string() + suffix));
    }
    const char* c_str() const { return name.c_str(); }
};

// A directory that output goes into: one the run holds open (fd), or a path (fd AT_FDCWD).
struct OutputDir {
    int fd = AT_FDCWD;
    std::filesystem::path path;

    OutputDir() = default;
    OutputDir(const std::filesystem::path& path)  // NOLINT(google-explicit-constructor)
        : path(path) {}
    OutputDir(const std::string& path)  // NOLINT(google-explicit-constructor)
        : path(path) {}
    OutputDir(const char* path)  // NOLINT(google-explicit-constructor)
        : path(path) {}
    OutputDir(int fd, std::filesystem::path shown) : fd(fd), path(std::move(shown)) {}

    bool held() const { return fd != AT_FDCWD; }
    // The entry `name` directly in this directory.
    OutputLocation at(const std::string& name) const {
        std::filesystem::path shown = path / name;
        if (held()) {
            return OutputLocation(fd, name, std::move(shown));
        }
        return OutputLocation(shown);
    }
};

// An open directory descriptor owned by one holder, closed when it goes.
class HeldDirectory {
public:
    HeldDirectory() = default;
    explicit HeldDirectory(int fd) : fd_(fd) {}
    HeldDirectory(HeldDirectory&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    HeldDirectory& operator=(HeldDirectory&& other) noexcept;
    HeldDirectory(const HeldDirectory&) = delete;
    HeldDirectory& operator=(const HeldDirectory&) = delete;
    ~HeldDirectory() { reset(); }

    bool held() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Gives the descriptor up to the caller, who closes it.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() noexcept;

private:
    int fd_ = -1;
};

// Opens the directory a caller names by path, following links as any path does (the caller's
// own path may run through them). With `create`, missing directories are made from the
// nearest one that exists (the umask's mode, as any new directory), each reached through the
// directory above it and entered without following links, so a name swapped for a link after
// it was made is refused rather than entered. Not held on failure, with `ec` set.
HeldDirectory openDirectoryPath(const std::filesystem::path& path, bool create,
                                std::error_code& ec);

// The modes that the process's umask gives a new file and a new directory.
mode_t umaskFileMode();
mode_t umaskDirectoryMode();

}  // namespace vantrel
