#include "artifacts/artifact_records.h"

#include <algorithm>
#include <system_error>

#include "common/sha256.h"

namespace vantrel {
namespace {

// Bytewise comparison as unsigned characters; std::string's operator< already
// compares char_traits<char>, which is unsigned for comparison purposes.
bool pathLess(const std::string& a, const std::string& b) {
    return a.compare(b) < 0;
}

}  // namespace

ArtifactRecord makeArtifactRecord(const std::string& type, const std::string& payloadKind) {
    ArtifactRecord record;
    record.type = type;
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

std::filesystem::path stagedArtifactPath(const std::filesystem::path& filesDir,
                                         const std::string& name) {
    return filesDir / name;
}

std::string bundleRef(const std::string& name) {
    return std::string(kBundleFilesPrefix) + name;
}

BinaryPathRef stagedPathRef(const std::filesystem::path& filesDir, const std::string& name) {
    return BinaryPathRef{stagedArtifactPath(filesDir, name), bundleRef(name)};
}

bool isNonEmptyMesh(const IndexedMesh& mesh) {
    return !mesh.vertices.empty() && !mesh.faces.empty();
}

std::vector<BundleFileEntry> listStagedFiles(const std::filesystem::path& filesDir,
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
    std::vector<std::filesystem::path> copyPaths;  // hashed once every other file is
    std::vector<BundleFileEntry> copyEntries;
    std::error_code ec;
    std::filesystem::directory_iterator it(filesDir, ec);
    if (ec) {
        return entries;
    }
    // Advancing the iteration throws the file system's own error on failure;
    // the driver reports it.
    for (const std::filesystem::directory_entry& entry : it) {
        std::error_code statusError;
        if (!entry.is_regular_file(statusError) || statusError) {
            continue;
        }
        BundleFileEntry file;
        file.path = std::string(kBundleFilesPrefix) + entry.path().filename().string();
        std::error_code sizeError;
        const std::uintmax_t size = std::filesystem::file_size(entry.path(), sizeError);
        if (sizeError) {
            continue;
        }
        file.bytes = size;
        file.kind = bundleFileKind(entry.path());
        if (originalOf(file.path) != nullptr) {
            copyPaths.push_back(entry.path());
            copyEntries.push_back(std::move(file));
            continue;
        }
        std::string hashError;
        if (!sha256File(entry.path().string(), file.sha256, hashError)) {
            continue;
        }
        entries.push_back(std::move(file));
    }
    // A copy holds its original's bytes; one whose original is not listed with
    // its size is read like any other file.
    const std::size_t originals = entries.size();
    for (std::size_t i = 0; i < copyEntries.size(); ++i) {
        BundleFileEntry& file = copyEntries[i];
        const std::string& original = *originalOf(file.path);
        const auto same =
            std::find_if(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(originals),
                         [&](const BundleFileEntry& other) {
                             return other.path == original && other.bytes == file.bytes;
                         });
        std::string hashError;
        if (same != entries.begin() + static_cast<std::ptrdiff_t>(originals)) {
            file.sha256 = same->sha256;
        } else if (!sha256File(copyPaths[i].string(), file.sha256, hashError)) {
            continue;
        }
        entries.push_back(std::move(file));
    }
    std::sort(entries.begin(), entries.end(),
              [](const BundleFileEntry& a, const BundleFileEntry& b) {
                  return pathLess(a.path, b.path);
              });
    return entries;
}

void checkComputedArtifacts(ArtifactSet& set, const std::filesystem::path& filesDir) {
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
        for (BufferRef& buffer : record.buffers) {
            if (!isListed(buffer.ref)) {
                missing = true;
                continue;
            }
            std::error_code ec;
            const std::uintmax_t size =
                std::filesystem::file_size(filesDir / buffer.ref.substr(6), ec);
            if (ec || size % 4 != 0) {
                missing = true;
                continue;
            }
            buffer.count = size / 4;
        }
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
        return r.payloadKind == "triangleMesh" && r.status == "computed" &&
               std::string(kBundleFilesPrefix) + r.type + ".json" == meshRef;
    });
}

}  // namespace vantrel
