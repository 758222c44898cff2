/*
 * Checks a staged bundle against the files its artifact set declares. verifyBundleFiles lists the
 * files directory, pairs each entry with the declaration of the same "files/" name and passes both
 * to verifyBundleFile. That function stats the entry without following links, compares path, size
 * and kind, applies the kind's byte limit and adds the file to the shared BundleVerifyContext
 * count and total. The manifest goes through verifyBundleFile last, undeclared, so it counts
 * toward the same limits. The first failure ends the walk with its message.
 */
#include "bundle/publication/bundle_verification.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "common/bundle_file_ops.h"

namespace vantrel {

namespace fs = std::filesystem;

namespace {

struct KindLimit {
    std::uint64_t bytes;
    const char* message;
};

// Any kind other than the two named here gets the buffer limit and message.
KindLimit limitOfKind(const std::string& kind) {
    const std::uint64_t bytes = bundleKindByteLimit(kind);
    if (kind == "artifactJson") {
        return {bytes, "artifact json exceeds 8 MiB"};
    }
    if (kind == "sourceMesh") {
        return {bytes, "source mesh exceeds 256 MiB"};
    }
    return {bytes, "artifact binary exceeds 32 MiB"};
}

}  // namespace

bool verifyBundleFile(BundleVerifyContext& context, const OutputLocation& path,
                      const DeclaredBundleFile* declared) {
    // A symbolic link is not a file of the bundle; the writers never make one.
    struct stat info {};
    if (::fstatat(path.dirFd, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
        context.error = "cannot stat bundle file: " + path.string();
        return false;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
    // The manifest is always treated as an artifactJson file, whatever its name.
    const std::string kind =
        path.shown == context.manifestPath ? "artifactJson" : bundleFileKind(path.shown);
    if (declared != nullptr) {
        const std::string bundlePath = kBundleFilesPrefix + path.shown.filename().string();
        if (declared->path != bundlePath || declared->bytes != size || declared->kind != kind) {
            context.error = "bundle file declaration mismatch: " + path.string();
            return false;
        }
    }
    const KindLimit limit = limitOfKind(kind);
    if (size > limit.bytes) {
        context.error = limit.message;
        return false;
    }
    // The counter rises before the check, so the manifest counts too: 63 declared files plus the
    // manifest pass, but 64 plus the manifest give a count of 65 and fail.
    ++context.fileCount;
    // Subtracting from the limit cannot wrap, since totalBytes never passes it. With 200 MiB
    // already counted, a 60 MiB file fails because 256 - 200 = 56 < 60.
    if (context.fileCount > kBundleFileCountLimit ||
        size > kBundleTotalBytesLimit - context.totalBytes) {
        context.error = "bundle file count or total bytes exceeded";
        return false;
    }
    context.totalBytes += size;
    return true;
}

bool verifyBundleFiles(const OutputDir& filesDir, const OutputLocation& manifestPath,
                       const std::vector<DeclaredBundleFile>& declared, std::string& error) {
    BundleVerifyContext context;
    context.manifestPath = manifestPath.shown;
    std::vector<std::string> names;
    if (const std::error_code ec = listDirectory(filesDir, names)) {
        error = "cannot list bundle files: " + ec.message();
        return false;
    }
    std::uint64_t counted = 0;
    for (const std::string& entryName : names) {
        const OutputLocation entry = filesDir.at(entryName);
        const std::string name = kBundleFilesPrefix + entryName;
        const DeclaredBundleFile* match = nullptr;
        for (const DeclaredBundleFile& file : declared) {
            if (file.path == name) {
                match = &file;
                break;
            }
        }
        if (match == nullptr) {
            error = "undeclared bundle file: " + name;
            return false;
        }
        if (!verifyBundleFile(context, entry, match)) {
            error = context.error;
            return false;
        }
        ++counted;
    }
    // Each listed entry was matched once, so a smaller count means a declared file is absent from
    // the directory.
    if (counted != declared.size()) {
        error = "missing bundle file";
        return false;
    }
    if (!verifyBundleFile(context, manifestPath, nullptr)) {
        error = context.error;
        return false;
    }
    return true;
}

}  // namespace vantrel
