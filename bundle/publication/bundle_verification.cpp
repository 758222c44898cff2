#include "bundle/publication/bundle_verification.h"

namespace vantrel {

namespace fs = std::filesystem;

namespace {

struct KindLimit {
    std::uint64_t bytes;
    const char* message;
};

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

bool verifyBundleFile(BundleVerifyContext& context, const fs::path& path,
                      const DeclaredBundleFile* declared) {
    // A symbolic link is not a file of the bundle; the writers never make one.
    std::error_code statusError;
    const fs::file_status status = fs::symlink_status(path, statusError);
    std::error_code sizeError;
    const std::uintmax_t size = statusError ? 0 : fs::file_size(path, sizeError);
    if (statusError || sizeError || status.type() != fs::file_type::regular) {
        context.error = "cannot stat bundle file: " + path.string();
        return false;
    }
    const std::string kind = path == context.manifestPath ? "artifactJson" : bundleFileKind(path);
    if (declared != nullptr) {
        const std::string bundlePath = kBundleFilesPrefix + path.filename().string();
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
    ++context.fileCount;
    if (context.fileCount > kBundleFileCountLimit ||
        size > kBundleTotalBytesLimit - context.totalBytes) {
        context.error = "bundle file count or total bytes exceeded";
        return false;
    }
    context.totalBytes += size;
    return true;
}

bool verifyBundleFiles(const fs::path& filesDir, const fs::path& manifestPath,
                       const std::vector<DeclaredBundleFile>& declared, std::string& error) {
    BundleVerifyContext context;
    context.manifestPath = manifestPath;
    std::error_code ec;
    fs::directory_iterator it(filesDir, ec);
    const fs::directory_iterator end;
    std::uint64_t counted = 0;
    while (!ec && it != end) {
        const fs::path entry = it->path();
        const std::string name = kBundleFilesPrefix + entry.filename().string();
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
        it.increment(ec);
    }
    if (ec) {
        error = "cannot list bundle files: " + ec.message();
        return false;
    }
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
