#include "bundle/publication/bundle_publication.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include "common/bundle_file_ops.h"
#include "common/bundle_names.h"

namespace vantrel {

namespace fs = std::filesystem;

namespace {

// Puts back the caller's signal mask and gives up the output directory's lock on every return.
class PublicationScope {
public:
    explicit PublicationScope(BundleStaging& staging) : staging_(staging) {}
    PublicationScope(const PublicationScope&) = delete;
    PublicationScope& operator=(const PublicationScope&) = delete;
    ~PublicationScope() {
        if (masked_) {
            ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        }
        staging_.outLock.release();
    }

    bool blockSignals() {
        sigset_t blocked;
        sigemptyset(&blocked);
        addPublicationSignals(blocked);
        masked_ = ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_) == 0;
        return masked_;
    }

private:
    BundleStaging& staging_;
    sigset_t previous_{};
    bool masked_ = false;
};

// The staged files and their directory entries reach the disk before any rename, so that a
// power loss cannot publish names whose content was never written.
std::error_code syncStagedBundle(const BundleStaging& staging) {
    BundleFileOps& ops = bundleFileOps();
    std::error_code ec;
    fs::directory_iterator it(staging.filesDir, ec);
    const fs::directory_iterator end;
    while (!ec && it != end) {
        std::error_code typeError;
        if (fs::symlink_status(it->path(), typeError).type() == fs::file_type::regular) {
            if (const std::error_code synced = ops.syncPath(it->path())) {
                return synced;
            }
        }
        it.increment(ec);
    }
    if (ec) {
        return ec;
    }
    for (const fs::path& path : {staging.filesDir, staging.manifestPath, staging.stagingDir}) {
        if (const std::error_code synced = ops.syncPath(path)) {
            return synced;
        }
    }
    return {};
}

}  // namespace

void addPublicationSignals(sigset_t& set) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&set, signal);
    }
}

bool writeManifestFile(const fs::path& manifestPath, const std::string& text, std::string& error) {
    std::ofstream out(manifestPath, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        error = "cannot write manifest: " + manifestPath.string();
        return false;
    }
    errno = 0;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (out.fail() || out.bad()) {
        // The stream keeps no reason of its own; the failed write or close left it in errno.
        const int code = errno;
        error = "failed writing manifest: " + manifestPath.string();
        if (code != 0) {
            error += ": " + std::error_code(code, std::generic_category()).message();
        }
        return false;
    }
    return true;
}

bool publishBundle(BundleStaging& staging, PublicationGuard& guard, std::string& error) {
    const fs::path& outDir = staging.outDir;
    const fs::path files = joinPath(outDir, kBundleFilesDirName);
    const fs::path manifest = joinPath(outDir, kBundleManifestName);
    const fs::path filesBak = joinPath(outDir, kBundleFilesBackupName);
    const fs::path manifestBak = joinPath(outDir, kBundleManifestBackupName);
    BundleFileOps& ops = bundleFileOps();
    PublicationScope scope(staging);

    if (const std::error_code ec = syncStagedBundle(staging)) {
        error = "cannot flush staged bundle: " + ec.message();
        return false;
    }
    // Nothing was moved yet: a link or a swapped directory here fails the run as it is.
    if (!removeBundleTree(filesBak, error) || !removeBundleTree(manifestBak, error)) {
        removeStagingDir(staging);
        return false;
    }
    if (!scope.blockSignals()) {
        error = "cannot block publication signals";
        return false;
    }
    guard.beginPublication();

    bool filesMoved = false;
    bool manifestMoved = false;
    bool newFilesStuck = false;
    std::string failure;
    if (pathExists(files)) {
        if (const std::error_code ec = ops.renamePath(files, filesBak)) {
            failure = "cannot stage previous files: " + ec.message();
        } else {
            filesMoved = true;
        }
    }
    if (failure.empty() && pathExists(manifest)) {
        if (const std::error_code ec = ops.renamePath(manifest, manifestBak)) {
            failure = "cannot stage previous manifest: " + ec.message();
        } else {
            manifestMoved = true;
        }
    }
    if (failure.empty()) {
        if (const std::error_code ec = ops.renamePath(staging.filesDir, files)) {
            failure = "cannot publish bundle files: " + ec.message();
        }
    }
    if (failure.empty()) {
        if (const std::error_code ec = ops.renamePath(staging.manifestPath, manifest)) {
            failure = "cannot publish bundle manifest: " + ec.message();
            if (ops.renamePath(files, joinPath(staging.stagingDir, kBundleFilesDirName))) {
                // The new files are removed in place below. Their staged manifest goes first,
                // so that a run ended during the removal is rolled back by the next run's
                // recovery instead of completed with a manifest that no longer matches.
                if (ops.removePath(staging.manifestPath)) {
                    // Nothing may be removed then; the next run's recovery completes the new
                    // files with the staged manifest, so it must stay.
                    guard.endPublication();
                    staging.stagingDir.clear();
                    error = failure;
                    return false;
                }
                newFilesStuck = true;
            }
        }
    }

    if (failure.empty()) {
        // The backups go only once the new names are on disk; a later run removes them
        // otherwise.
        const bool durable = !ops.syncPath(outDir);
        guard.endPublication();
        // The new bundle is in place; what is met during the clean-up is still reported, since
        // something that is not ours took the place of a backup or the staging directory.
        bool clean = true;
        if (durable) {
            clean = removeBundleTree(filesBak, error) && removeBundleTree(manifestBak, error);
        }
        std::string stagingError;
        if (!removeBundleTree(staging.stagingDir, stagingError) && clean) {
            error = stagingError;
            clean = false;
        }
        return clean;
    }

    if (filesMoved || newFilesStuck) {
        std::string foreign;
        if (!removeBundleTree(files, foreign)) {
            // `files` is no longer the directory moved there; the backup stays where it is.
            filesMoved = false;
            failure = foreign;
        }
    }
    if (filesMoved) {
        ops.renamePath(filesBak, files);
    }
    if (manifestMoved) {
        ops.renamePath(manifestBak, manifest);
    }
    ops.syncPath(outDir);
    guard.endPublication();
    removeStagingDir(staging);
    error = failure;
    return false;
}

}  // namespace vantrel
