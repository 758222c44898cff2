#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/output_location.h"

namespace vantrel {

// Every change that staging, recovery and publication make to the output directory goes
// through these operations, so that a test can fail or end the process at any one of them.
struct BundleFileOps {
    // Creates a directory and its missing parents (openDirectoryPath); an existing directory is
    // no error. `made` holds the directory on success.
    std::error_code (*makeDirectories)(const std::filesystem::path& path, HeldDirectory& made);
    // Writes all n bytes to fd, the open file at path, retrying short writes.
    std::error_code (*writeData)(const std::filesystem::path& path, int fd, const void* data,
                                 std::size_t n);
    // Removes the entry `name` of the open directory dirFd: a file, or an empty directory
    // when `directory` is set. `path` names the entry for messages only.
    std::error_code (*removeAt)(int dirFd, const char* name, bool directory,
                                const std::filesystem::path& path);
    // Called by removeTree after it examined an entry and before it opens or removes it.
    void (*entryExamined)(const std::filesystem::path& path);
    // Entries of open directories (AT_FDCWD: a path): creates the directory `name` of dirFd,
    // owner-only, an existing one being an error (EEXIST); renames between two open
    // directories; flushes an open descriptor. The paths name them for messages only.
    std::error_code (*makeDirectoryAt)(int dirFd, const char* name,
                                       const std::filesystem::path& path);
    std::error_code (*renameAt)(int fromDirFd, const char* fromName, int toDirFd,
                                const char* toName, const std::filesystem::path& from,
                                const std::filesystem::path& to);
    std::error_code (*syncDescriptor)(int fd, const std::filesystem::path& path);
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

// removeTree for the entry `name` of the open directory parentFd; `shown` is its path.
std::error_code removeTreeAt(int parentFd, const std::string& name,
                             const std::filesystem::path& shown,
                             std::filesystem::path* foreign = nullptr);

// Removes everything inside a held directory, as removeTree does below it, and closes the
// descriptor. Files directly in it go without opening another descriptor, so that a run out
// of descriptors still clears its own directories. `shown` is the directory's path.
std::error_code removeContentsOf(HeldDirectory& dir, const std::filesystem::path& shown,
                                 std::filesystem::path* foreign = nullptr);

// The names in a directory, "." and ".." left out, read through its held descriptor (which
// stays where it is) or by its path. *opened, when given, tells a failure to open the
// directory (false) from one while reading it.
std::error_code listDirectory(const OutputDir& dir, std::vector<std::string>& names,
                              bool* opened = nullptr);

// A rename and the removal of one file between locations, through the operations in force.
std::error_code renameLocation(const OutputLocation& from, const OutputLocation& to);
std::error_code removeLocation(const OutputLocation& location);

// Whether something (of any type, a dangling symbolic link included) exists at path.
bool pathExists(const std::filesystem::path& path);
bool locationExists(const OutputLocation& location);

}  // namespace vantrel
