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
    // Removes the entry `name` of the open directory dirFd: a file, or an empty directory
    // when `directory` is set. `path` names the entry for messages only.
    std::error_code (*removeAt)(int dirFd, const char* name, bool directory,
                                const std::filesystem::path& path);
    // Called by removeTree after it examined an entry and before it opens or removes it.
    void (*entryExamined)(const std::filesystem::path& path);
};

BundleFileOps defaultBundleFileOps();

// The operations in force; tests replace members and restore them afterwards.
BundleFileOps& bundleFileOps();

// The error of a removal that met an entry it must not touch: a symbolic link, or an entry
// that is no longer the one examined.
const std::error_category& foreignEntryCategory();
bool isForeignEntry(const std::error_code& ec);

// Removes path and everything below it, one entry at a time. The walk goes by directory
// descriptors, never by path: each directory is opened relative to its parent without
// following a link and must be the very entry examined, so a directory swapped for a link
// or another directory while the removal runs is never entered. Such an entry, and any
// symbolic link met, stops the removal at once with an error of foreignEntryCategory(),
// its path in *foreign. A path that does not exist is no error; after any other error the
// removal goes on with the remaining entries and the first error is returned. The depth of
// the tree is not limited and the number of descriptors held stays bounded.
std::error_code removeTree(const std::filesystem::path& path,
                           std::filesystem::path* foreign = nullptr);

// Whether something (of any type, a dangling symbolic link included) exists at path.
bool pathExists(const std::filesystem::path& path);

}  // namespace vantrel
