#pragma once

#include <cstddef>
#include <filesystem>
#include <system_error>

namespace vantrel {

// Every change that staging, recovery and publication make to the output directory goes
// through these operations, so that a test can fail or end the process at any one of them.
struct BundleFileOps {
    // Creates one directory; an existing one is an error (EEXIST).
    std::error_code (*makeDirectory)(const std::filesystem::path& path);
    // Creates a directory and its missing parents; an existing directory is no error.
    std::error_code (*makeDirectories)(const std::filesystem::path& path);
    std::error_code (*renamePath)(const std::filesystem::path& from,
                                  const std::filesystem::path& to);
    // Removes one file, symbolic link or empty directory.
    std::error_code (*removePath)(const std::filesystem::path& path);
    // Flushes a file or a directory (its entries) to the storage device.
    std::error_code (*syncPath)(const std::filesystem::path& path);
    // Writes all n bytes to fd, the open file at path, retrying short writes.
    std::error_code (*writeData)(const std::filesystem::path& path, int fd, const void* data,
                                 std::size_t n);
};

BundleFileOps defaultBundleFileOps();

// The operations in force; tests replace members and restore them afterwards.
BundleFileOps& bundleFileOps();

// Removes path and everything below it, one entry at a time, without following symbolic
// links. A path that does not exist is no error; otherwise the first error is returned and
// the removal goes on with the remaining entries.
std::error_code removeTree(const std::filesystem::path& path);

// Whether something (of any type, a dangling symbolic link included) exists at path.
bool pathExists(const std::filesystem::path& path);

}  // namespace vantrel
