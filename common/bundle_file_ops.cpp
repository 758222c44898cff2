#include "common/bundle_file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vantrel {

namespace {

std::error_code lastError() {
    return std::error_code(errno, std::generic_category());
}

std::error_code makeOneDirectory(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0777) != 0) {
        return lastError();
    }
    return {};
}

std::error_code makeDirectoryChain(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return ec;
}

std::error_code renameOne(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    return ec;
}

std::error_code removeOne(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return ec;
}

std::error_code syncOne(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return lastError();
    }
    std::error_code ec;
    if (::fsync(fd) != 0) {
        ec = lastError();
    }
    ::close(fd);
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

}  // namespace

BundleFileOps defaultBundleFileOps() {
    return BundleFileOps{makeOneDirectory, makeDirectoryChain, renameOne, removeOne, syncOne,
                         writeAll};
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

std::error_code removeTree(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        return {};
    }
    if (ec) {
        return ec;
    }
    std::error_code first;
    if (status.type() == std::filesystem::file_type::directory) {
        // Collect the names first: removing entries while iterating is unspecified.
        std::vector<std::filesystem::path> children;
        std::filesystem::directory_iterator it(path, ec);
        const std::filesystem::directory_iterator end;
        while (!ec && it != end) {
            children.push_back(it->path());
            it.increment(ec);
        }
        if (ec) {
            first = ec;
        }
        for (const std::filesystem::path& child : children) {
            const std::error_code childError = removeTree(child);
            if (childError && !first) {
                first = childError;
            }
        }
    }
    const std::error_code own = bundleFileOps().removePath(path);
    if (own && !first) {
        first = own;
    }
    return first;
}

}  // namespace vantrel
