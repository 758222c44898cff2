#include "common/bundle_file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace vantrel {

namespace {

std::error_code lastError() {
    return std::error_code(errno, std::generic_category());
}

std::error_code makeDirectoryChain(const std::filesystem::path& path, HeldDirectory& made) {
    std::error_code ec;
    made = openDirectoryPath(path, true, ec);
    return ec;
}

std::error_code writeAll(const std::filesystem::path&, int fd, const void* data, std::size_t n) {
    const char* from = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t written = ::write(fd, from, n);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return lastError();
        }
        if (written == 0) {
            // No progress and no error would loop for ever.
            return std::error_code(EIO, std::generic_category());
        }
        from += written;
        n -= static_cast<std::size_t>(written);
    }
    return {};
}

std::error_code removeOneAt(int dirFd, const char* name, bool directory,
                            const std::filesystem::path&) {
    if (::unlinkat(dirFd, name, directory ? AT_REMOVEDIR : 0) != 0) {
        return lastError();
    }
    return {};
}

void examinedNothing(const std::filesystem::path&) {}

std::error_code makeOneDirectoryAt(int dirFd, const char* name, const std::filesystem::path&) {
    if (::mkdirat(dirFd, name, 0700) != 0) {
        return lastError();
    }
    return {};
}

std::error_code renameOneAt(int fromDirFd, const char* fromName, int toDirFd, const char* toName,
                            const std::filesystem::path&, const std::filesystem::path&) {
    if (::renameat(fromDirFd, fromName, toDirFd, toName) != 0) {
        return lastError();
    }
    return {};
}

std::error_code syncOneDescriptor(int fd, const std::filesystem::path&) {
    if (::fsync(fd) != 0) {
        return lastError();
    }
    return {};
}

class ForeignEntryCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "foreign entry"; }
    std::string message(int) const override {
        return "entry is a symbolic link or changed during removal";
    }
};

std::error_code foreignEntry() {
    return std::error_code(1, foreignEntryCategory());
}

// Directories held open at once, deepest first; the ones above are reopened through ".."
// on the way back up.
constexpr std::size_t kHeldDirectories = 16;

// One directory on the way down: its identity, its name in its parent and the entries still
// to remove. `dir` is null while the directory is not held open.
struct DirFrame {
    DIR* dir = nullptr;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;
    std::vector<std::string> pending;
};

void closeFrame(DirFrame& frame) {
    if (frame.dir != nullptr) {
        ::closedir(frame.dir);
        frame.dir = nullptr;
    }
}

enum class Opened { ok, foreign, error };

// Opens `name` in dirFd as a directory without following a link, and accepts it only when it
// is the entry (dev, ino) examined before. ENOENT counts as changed: it was there a moment ago.
Opened openExaminedDirectory(int dirFd, const char* name, dev_t dev, ino_t ino, DIR*& out,
                             std::error_code& ec) {
    const int fd =
        ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int code = errno;
        if (code == ELOOP || code == ENOTDIR || code == ENOENT) {
            return Opened::foreign;
        }
        ec = std::error_code(code, std::generic_category());
        return Opened::error;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ec = lastError();
        ::close(fd);
        return Opened::error;
    }
    if (!S_ISDIR(info.st_mode) || info.st_dev != dev || info.st_ino != ino) {
        ::close(fd);
        return Opened::foreign;
    }
    out = ::fdopendir(fd);
    if (out == nullptr) {
        ec = lastError();
        ::close(fd);
        return Opened::error;
    }
    return Opened::ok;
}

// The names in an open directory, "." and ".." left out. They are read before anything is
// removed, since removing entries during a read may skip others.
std::error_code readNames(DIR* dir, std::vector<std::string>& names) {
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            return errno != 0 ? lastError() : std::error_code{};
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
}

// One recursive removal below an open parent directory.
class TreeRemoval {
public:
    TreeRemoval(int rootFd, std::filesystem::path rootPath)
        : rootFd_(rootFd), rootPath_(std::move(rootPath)) {
        const BundleFileOps& ops = bundleFileOps();
        // Paths are only for the operations' messages; the default ones never read them, and
        // building one per entry would cost time quadratic in the depth of the tree.
        namedPaths_ = ops.removeAt != removeOneAt || ops.entryExamined != examinedNothing;
    }
    ~TreeRemoval() {
        for (DirFrame& frame : frames_) {
            closeFrame(frame);
        }
    }
    TreeRemoval(const TreeRemoval&) = delete;
    TreeRemoval& operator=(const TreeRemoval&) = delete;

    std::error_code run(const std::string& name, std::filesystem::path* foreign) {
        bool go = visit(rootFd_, name);
        while (go && !frames_.empty()) {
            DirFrame& top = frames_.back();
            if (top.pending.empty()) {
                go = finishTop();
                continue;
            }
            const std::string child = std::move(top.pending.back());
            top.pending.pop_back();
            go = visit(::dirfd(top.dir), child);
        }
        if (!foreignPath_.empty()) {
            if (foreign != nullptr) {
                *foreign = foreignPath_;
            }
            return foreignEntry();
        }
        return first_;
    }

private:
    std::filesystem::path pathOf(std::size_t depth, const std::string* child) const {
        // Joined as text: appending to a path reparses it, which a deep tree makes slow.
        std::string text = rootPath_.string();
        const auto append = [&text](const std::string& name) {
            if (!text.empty() && text.back() != '/') {
                text.push_back('/');
            }
            text += name;
        };
        for (std::size_t i = 0; i < depth; ++i) {
            append(frames_[i].name);
        }
        if (child != nullptr) {
            append(*child);
        }
        return std::filesystem::path(std::move(text));
    }

    std::filesystem::path shownPath(std::size_t depth, const std::string* child) const {
        return namedPaths_ ? pathOf(depth, child) : std::filesystem::path();
    }

    void note(const std::error_code& ec) {
        if (ec && !first_) {
            first_ = ec;
        }
    }

    bool stopForeign(std::filesystem::path path) {
        foreignPath_ = std::move(path);
        return false;
    }

    // Examines one entry of dirFd (the deepest open directory, or the root's parent) and
    // removes it when it is a file, or descends into it when it is a directory. False stops
    // the walk.
    bool visit(int dirFd, const std::string& name) {
        const std::size_t depth = frames_.size();
        struct stat info {};
        if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                note(lastError());
            }
            return true;
        }
        if (S_ISLNK(info.st_mode)) {
            return stopForeign(pathOf(depth, &name));
        }
        BundleFileOps& ops = bundleFileOps();
        const std::filesystem::path shown = shownPath(depth, &name);
        ops.entryExamined(shown);
        if (!S_ISDIR(info.st_mode)) {
            note(ops.removeAt(dirFd, name.c_str(), false, shown));
            return true;
        }
        DirFrame frame;
        std::error_code ec;
        const Opened opened =
            openExaminedDirectory(dirFd, name.c_str(), info.st_dev, info.st_ino, frame.dir, ec);
        switch (opened) {
            case Opened::foreign:
                return stopForeign(pathOf(depth, &name));
            case Opened::error:
                note(ec);
                return true;
            case Opened::ok:
                break;
        }
        frame.dev = info.st_dev;
        frame.ino = info.st_ino;
        frame.name = name;
        // A listing error leaves entries behind; the directory's own removal then fails too.
        note(readNames(frame.dir, frame.pending));
        frames_.push_back(std::move(frame));
        if (frames_.size() > kHeldDirectories) {
            closeFrame(frames_[frames_.size() - 1 - kHeldDirectories]);
        }
        return true;
    }

    // Removes the deepest directory, whose entries are done, from its parent; the parent must
    // still hold it under its name. False stops the walk.
    bool finishTop() {
        const std::size_t depth = frames_.size();
        DirFrame& top = frames_.back();
        int parentFd = rootFd_;
        if (depth > 1) {
            DirFrame& parent = frames_[depth - 2];
            if (parent.dir == nullptr) {
                std::error_code ec;
                switch (openExaminedDirectory(::dirfd(top.dir), "..", parent.dev, parent.ino,
                                              parent.dir, ec)) {
                    case Opened::foreign:
                        return stopForeign(pathOf(depth, nullptr));
                    case Opened::error:
                        // The parent's remaining entries cannot be reached: give up here.
                        note(ec);
                        return false;
                    case Opened::ok:
                        break;
                }
            }
            parentFd = ::dirfd(parent.dir);
        }
        struct stat info {};
        if (::fstatat(parentFd, top.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                note(lastError());
                closeFrame(top);
                frames_.pop_back();
                return true;
            }
            return stopForeign(pathOf(depth, nullptr));
        }
        if (info.st_dev != top.dev || info.st_ino != top.ino) {
            return stopForeign(pathOf(depth, nullptr));
        }
        closeFrame(top);
        const std::filesystem::path shown = shownPath(depth, nullptr);
        const std::string name = std::move(top.name);
        frames_.pop_back();
        note(bundleFileOps().removeAt(parentFd, name.c_str(), true, shown));
        return true;
    }

    int rootFd_;
    std::filesystem::path rootPath_;
    bool namedPaths_ = false;
    std::vector<DirFrame> frames_;
    std::error_code first_;
    std::filesystem::path foreignPath_;
};

}  // namespace

const std::error_category& foreignEntryCategory() {
    static const ForeignEntryCategory category;
    return category;
}

bool isForeignEntry(const std::error_code& ec) {
    return ec.category() == foreignEntryCategory();
}

BundleFileOps defaultBundleFileOps() {
    return BundleFileOps{makeDirectoryChain, writeAll,    removeOneAt,      examinedNothing,
                         makeOneDirectoryAt, renameOneAt, syncOneDescriptor};
}

BundleFileOps& bundleFileOps() {
    static BundleFileOps ops = defaultBundleFileOps();
    return ops;
}

bool pathExists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() !=
               std::filesystem::file_type::not_found &&
           !ec;
}

std::error_code removeTreeAt(int parentFd, const std::string& name,
                             const std::filesystem::path& shown, std::filesystem::path* foreign) {
    TreeRemoval removal(parentFd, shown.parent_path());
    return removal.run(name, foreign);
}

std::error_code removeContentsOf(HeldDirectory& dir, const std::filesystem::path& shown,
                                 std::filesystem::path* foreign) {
    if (!dir.held()) {
        return {};
    }
    // The listing takes over the held descriptor itself: no other one is needed for it.
    DIR* listing = ::fdopendir(dir.fd());
    if (listing == nullptr) {
        const std::error_code ec = lastError();
        dir.reset();
        return ec;
    }
    dir.release();
    std::vector<std::string> names;
    std::error_code first = readNames(listing, names);
    const int fd = ::dirfd(listing);
    for (const std::string& name : names) {
        // An empty directory goes without being opened, so that no descriptor is needed.
        struct stat info {};
        if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
            !bundleFileOps().removeAt(fd, name.c_str(), true, shown / name)) {
            continue;
        }
        std::filesystem::path found;
        const std::error_code ec = removeTreeAt(fd, name, shown / name, &found);
        if (isForeignEntry(ec)) {
            if (foreign != nullptr) {
                *foreign = found;
            }
            ::closedir(listing);
            return ec;
        }
        if (ec && !first) {
            first = ec;
        }
    }
    ::closedir(listing);
    return first;
}

std::error_code listDirectory(const OutputDir& dir, std::vector<std::string>& names, bool* opened) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    // A directory given by path is the caller's own (the path forms of the interfaces); the run
    // lists only directories it holds.
    std::error_code unopened;
    const int fd = dir.held() ? ::openat(dir.fd, ".", kFlags)
                              : openDirectoryPath(dir.path, false, unopened).release();
    if (unopened) {
        errno = unopened.value();
    }
    DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
    if (opened != nullptr) {
        *opened = listing != nullptr;
    }
    if (listing == nullptr) {
        const std::error_code ec = lastError();
        if (fd >= 0) {
            ::close(fd);
        }
        return ec;
    }
    const std::error_code ec = readNames(listing, names);
    ::closedir(listing);
    return ec;
}

std::error_code renameLocation(const OutputLocation& from, const OutputLocation& to) {
    return bundleFileOps().renameAt(from.dirFd, from.c_str(), to.dirFd, to.c_str(), from.shown,
                                    to.shown);
}

std::error_code removeLocation(const OutputLocation& location) {
    return bundleFileOps().removeAt(location.dirFd, location.c_str(), false, location.shown);
}

bool locationExists(const OutputLocation& location) {
    struct stat info {};
    return ::fstatat(location.dirFd, location.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

std::error_code removeTree(const std::filesystem::path& path, std::filesystem::path* foreign) {
    const std::filesystem::path target = path.has_filename() ? path : path.parent_path();
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..") {
        return std::make_error_code(std::errc::invalid_argument);
    }
    // The path form, for callers that name a tree of their own: the parent is opened by the
    // caller's path once, and everything below it is reached by descriptor. The run itself
    // removes only below directories it holds (removeTreeAt).
    std::error_code unopened;
    const HeldDirectory parentDir = openDirectoryPath(target.parent_path(), false, unopened);
    if (!parentDir.held()) {
        return unopened == std::errc::no_such_file_or_directory ||
                       unopened == std::errc::not_a_directory
                   ? std::error_code{}
                   : unopened;
    }
    return removeTreeAt(parentDir.fd(), name, target, foreign);
}

}  // namespace vantrel
