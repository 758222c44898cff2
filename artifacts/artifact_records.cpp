/*
 * Builds the manifest's artifact records and the listing of staged files that they refer to. A
 * record starts as unavailable with reason not_written, and the helpers here move it to computed
 * or failed. listStagedFiles reads each regular file of the files directory for its size and
 * SHA-256, reuses an original's digest for a copy of equal size, and returns the entries sorted
 * bytewise by path. checkComputedArtifacts needs that sorted listing in set.files, because it
 * binary-searches it with the same ordering; it turns computed records whose files are not listed
 * into failed ones.
 */
#include "artifacts/artifact_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "common/bundle_file_ops.h"
#include "common/sha256.h"

namespace vantrel {
namespace {

// Bytewise comparison as unsigned characters; std::string's operator< already
// compares char_traits<char>, which is unsigned for comparison purposes.
bool pathLess(const std::string& a, const std::string& b) {
    return a.compare(b) < 0;
}

// The staged files directory's entries as the listing examines them: in the held directory,
// where only this run made entries, none is followed as a link; by a path, a symbolic link
// counts as its target.
int entryOpenFlags(const OutputDir& dir) {
    return dir.held() ? O_NOFOLLOW : 0;
}

bool stagedFileSize(const OutputDir& dir, const std::string& name, std::uint64_t& bytes) {
    const OutputLocation entry = dir.at(name);
    struct stat info {};
    // The entry is checked with fstatat and not opened. In a held directory a link is not
    // followed, so it fails S_ISREG. Any entry that is not a regular file returns false and leaves
    // bytes untouched.
    if (::fstatat(entry.dirFd, entry.c_str(), &info, dir.held() ? AT_SYMLINK_NOFOLLOW : 0) != 0 ||
        !S_ISREG(info.st_mode)) {
        return false;
    }
    bytes = static_cast<std::uint64_t>(info.st_size);
    return true;
}

// The size and SHA-256 of a regular file of the directory, both of one open file.
bool hashStagedFile(const OutputDir& dir, const std::string& name, std::uint64_t& bytes,
                    std::string& sha256) {
    const OutputLocation entry = dir.at(name);
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and the S_ISREG check then
    // refuses it. In a held directory, O_NOFOLLOW makes a link fail to open.
    const int fd = ::openat(entry.dirFd, entry.c_str(),
                            O_RDONLY | O_CLOEXEC | O_NONBLOCK | entryOpenFlags(dir));
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    std::string error;
    const bool ok =
        ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && sha256Descriptor(fd, sha256, error);
    ::close(fd);
    // bytes is written even on failure, from a zeroed stat when fstat failed; callers keep the
    // entry only when this returns true.
    bytes = static_cast<std::uint64_t>(info.st_size);
    return ok;
}

}  // namespace

ArtifactRecord makeArtifactRecord(const std::string& type, const std::string& payloadKind) {
    ArtifactRecord record;
    record.type = type;
    // A new record reads unavailable/not_written until a writer's outcome replaces it.
    record.status = "unavailable";
    record.reason = "not_written";
    record.payloadKind = payloadKind;
    return record;
}

void setArtifactStatus(ArtifactRecord& record, const std::string& status,
                       const std::string& reason) {
    record.status = status;
    record.reason = reason;
}

void markArtifactComputed(ArtifactRecord& record, const std::string& meshRef,
                          std::vector<BufferRef> buffers) {
    record.status = "computed";
    // Any earlier reason is cleared, since an empty string means absent in the manifest.
    record.reason.clear();
    record.meshRef = meshRef;
    record.coordinateSpace = "viewer_mesh";
    record.buffers = std::move(buffers);
}

void markArtifactFailed(ArtifactRecord& record, const std::exception& error) {
    record.status = "failed";
    record.reason = error.what();
}

BufferRef makeBufferRef(const std::string& name, const std::string& fileName,
                        const std::string& componentType, std::uint64_t count) {
    return BufferRef{name, bundleRef(fileName), componentType, count};
}

OutputLocation stagedArtifactPath(const OutputDir& filesDir, const std::string& name) {
    return filesDir.at(name);
}

std::string bundleRef(const std::string& name) {
    return std::string(kBundleFilesPrefix) + name;
}

BinaryPathRef stagedPathRef(const OutputDir& filesDir, const std::string& name) {
    return BinaryPathRef{stagedArtifactPath(filesDir, name), bundleRef(name)};
}

bool isNonEmptyMesh(const IndexedMesh& mesh) {
    return !mesh.vertices.empty() && !mesh.faces.empty();
}

std::vector<BundleFileEntry> listStagedFiles(const OutputDir& filesDir,
                                             const std::vector<StagedCopy>& copies) {
    const auto originalOf = [&](const std::string& path) -> const std::string* {
        for (const StagedCopy& copy : copies) {
            if (copy.path == path) {
                return &copy.original;
            }
        }
        return nullptr;
    };
    std::vector<BundleFileEntry> entries;
    std::vector<std::string> copyNames;  // hashed once every other file is
    std::vector<BundleFileEntry> copyEntries;
    std::vector<std::string> names;
    bool opened = false;
    // A directory that could not be opened yields an empty listing; only a read that fails after
    // the open throws.
    if (const std::error_code ec = listDirectory(filesDir, names, &opened); ec) {
        if (!opened) {
            return entries;
        }
        // A failed read of the listing is the file system's own error; the driver reports it.
        throw std::filesystem::filesystem_error("cannot list staged files", filesDir.path, ec);
    }
    // Entries that are not regular files, or that cannot be read, are dropped without an error.
    for (const std::string& name : names) {
        BundleFileEntry file;
        file.path = std::string(kBundleFilesPrefix) + name;
        file.kind = bundleFileKind(name);
        // Copies are only sized in this pass, so their originals are hashed first and their
        // digests can be reused.
        if (originalOf(file.path) != nullptr) {
            if (stagedFileSize(filesDir, name, file.bytes)) {
                copyNames.push_back(name);
                copyEntries.push_back(std::move(file));
            }
            continue;
        }
        if (hashStagedFile(filesDir, name, file.bytes, file.sha256)) {
            entries.push_back(std::move(file));
        }
    }
    // A copy holds its original's bytes; one whose original is not listed with
    // its size is read like any other file.
    const std::size_t originals = entries.size();
    for (std::size_t i = 0; i < copyEntries.size(); ++i) {
        BundleFileEntry& file = copyEntries[i];
        // Never null: a file enters copyEntries only after originalOf has found it.
        const std::string& original = *originalOf(file.path);
        // The search covers only the entries before `originals`, which are the files that are not
        // copies. A copy of another copy is therefore hashed itself, and so is a copy whose size
        // differs from its original's.
        const auto same =
            std::find_if(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(originals),
                         [&](const BundleFileEntry& other) {
                             return other.path == original && other.bytes == file.bytes;
                         });
        if (same != entries.begin() + static_cast<std::ptrdiff_t>(originals)) {
            file.sha256 = same->sha256;
        } else if (!hashStagedFile(filesDir, copyNames[i], file.bytes, file.sha256)) {
            continue;
        }
        entries.push_back(std::move(file));
    }
    // Sorted with pathLess so that checkComputedArtifacts can binary_search set.files in the same
    // order.
    std::sort(entries.begin(), entries.end(),
              [](const BundleFileEntry& a, const BundleFileEntry& b) {
                  return pathLess(a.path, b.path);
              });
    return entries;
}

void checkComputedArtifacts(ArtifactSet& set, const OutputDir& filesDir) {
    std::vector<std::string> listed;
    listed.reserve(set.files.size());
    for (const BundleFileEntry& file : set.files) {
        listed.push_back(file.path);
    }
    const auto isListed = [&](const std::string& path) {
        return std::binary_search(listed.begin(), listed.end(), path, pathLess);
    };
    for (ArtifactRecord& record : set.artifacts) {
        if (record.status != "computed") {
            continue;
        }
        bool missing = false;
        // Every buffer is visited even after one is missing, so the count of each listed buffer is
        // still rewritten.
        for (BufferRef& buffer : record.buffers) {
            if (!isListed(buffer.ref)) {
                missing = true;
                continue;
            }
            std::uint64_t size = 0;
            // substr(6) drops the six characters of "files/" to name the entry inside filesDir. A
            // size not divisible by 4 cannot hold whole 4-byte elements; a 12-byte file gives a
            // count of 3.
            if (!stagedFileSize(filesDir, buffer.ref.substr(6), size) || size % 4 != 0) {
                missing = true;
                continue;
            }
            buffer.count = size / 4;
        }
        // The record's own document must also be listed, as "files/" + type + ".json".
        if (!isListed(std::string(kBundleFilesPrefix) + record.type + ".json")) {
            missing = true;
        }
        if (missing) {
            record.status = "failed";
            record.reason = "binary_missing";
        }
    }
}

bool meshArtifactPublished(const ArtifactSet& set, const std::string& meshRef) {
    return std::any_of(set.artifacts.begin(), set.artifacts.end(), [&](const ArtifactRecord& r) {
        // Matches by the document path derived from the record type: a record of type acceptedMesh
        // answers for "files/acceptedMesh.json".
        return r.payloadKind == "triangleMesh" && r.status == "computed" &&
               std::string(kBundleFilesPrefix) + r.type + ".json" == meshRef;
    });
}

}  // namespace vantrel
