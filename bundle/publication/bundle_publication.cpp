#include "bundle/publication/bundle_publication.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Gives the open file the mode it is published with and flushes it.
std::error_code sealOpen(int fd, mode_t mode, const fs::path& shown) {
    if (::fchmod(fd, mode) != 0) {
        return std::error_code(errno, std::generic_category());
    }
    return bundleFileOps().syncDescriptor(fd, shown);
}

// The same for the regular file `name` of dirFd, opened without following a link.
std::error_code sealFile(int dirFd, const char* name, mode_t mode, const fs::path& shown) {
    const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::error_code(errno, std::generic_category());
    }
    struct stat info {};
    std::error_code ec;
    if (::fstat(fd, &info) != 0) {
        ec = std::error_code(errno, std::generic_category());
    } else if (S_ISREG(info.st_mode)) {
        ec = sealOpen(fd, mode, shown);
    }
    ::close(fd);
    return ec;
}

// The staged files and their directory entries reach the disk before any rename, so that a
// power loss cannot publish names whose content was never written; on the way every published
// entry gets the mode the umask gives, so that others read the bundle as before. Everything
// is reached through the held descriptors.
std::error_code sealStagedBundle(const BundleStaging& staging) {
    const int filesFd = staging.stagedFiles.fd();
    std::vector<std::string> names;
    std::error_code ec = listDirectory(stagedFilesDir(staging), names);
    for (std::size_t i = 0; i < names.size() && !ec; ++i) {
        ec = sealFile(filesFd, names[i].c_str(), staging.fileMode, staging.filesDir / names[i]);
    }
    if (ec || (ec = sealOpen(filesFd, staging.directoryMode, staging.filesDir)) ||
        (ec = sealFile(staging.staged.fd(), kBundleManifestName, staging.fileMode,
                       staging.manifestPath)) ||
        (ec = bundleFileOps().syncDescriptor(staging.staged.fd(), staging.stagingDir))) {
        return ec;
    }
    return {};
}

}  // namespace

void addPublicationSignals(sigset_t& set) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&set, signal);
    }
}

bool writeManifestFile(const OutputLocation& manifestPath, const std::string& text,
                       std::string& error) {
    // Never through a link; in the held staging directory only this run creates entries.
    const bool held = manifestPath.dirFd != AT_FDCWD;
    const int fd = ::openat(manifestPath.dirFd, manifestPath.c_str(),
                            O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (held ? O_EXCL : O_TRUNC),
                            held ? 0600 : 0666);
    if (fd < 0) {
        error = "cannot write manifest: " + manifestPath.string();
        return false;
    }
    std::error_code ec =
        bundleFileOps().writeData(manifestPath.shown, fd, text.data(), text.size());
    if (::close(fd) != 0 && !ec) {
        ec = std::error_code(errno, std::generic_category());
    }
    if (ec) {
        error = "failed writing manifest: " + manifestPath.string() + ": " + ec.message();
        return false;
    }
    return true;
}

bool publishBundle(BundleStaging& staging, PublicationGuard& guard, std::string& error) {
    const OutputDir out(staging.outLock.fd(), staging.outDir);
    const OutputLocation files = out.at(kBundleFilesDirName);
    const OutputLocation manifest = out.at(kBundleManifestName);
    const OutputLocation filesBak = out.at(kBundleFilesBackupName);
    const OutputLocation manifestBak = out.at(kBundleManifestBackupName);
    const OutputLocation stagedFiles =
        OutputDir(staging.staged.fd(), staging.stagingDir).at(kBundleFilesDirName);
    const OutputLocation stagedManifestFile = stagedManifest(staging);
    BundleFileOps& ops = bundleFileOps();
    PublicationScope scope(staging);
    // Removes one entry of the output directory with everything below it, through its held
    // descriptor.
    const auto removeOutEntry = [&](const OutputLocation& entry, std::string& why) {
        return removeBundleTreeAt(out.fd, entry.name, entry.shown, why);
    };

    if (const std::error_code ec = sealStagedBundle(staging)) {
        error = "cannot flush staged bundle: " + ec.message();
        return false;
    }
    // Nothing was moved yet: a link or a swapped directory here fails the run as it is.
    if (!removeOutEntry(filesBak, error) || !removeOutEntry(manifestBak, error)) {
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
    // The moves below go through the held descriptors whatever the name leads to now; the
    // check makes a run whose staging directory was moved away say so instead of publishing.
    stagingNameHolds(staging, failure);
    if (failure.empty() && locationExists(files)) {
        if (const std::error_code ec = renameLocation(files, filesBak)) {
            failure = "cannot stage previous files: " + ec.message();
        } else {
            filesMoved = true;
        }
    }
    if (failure.empty() && locationExists(manifest)) {
        if (const std::error_code ec = renameLocation(manifest, manifestBak)) {
            failure = "cannot stage previous manifest: " + ec.message();
        } else {
            manifestMoved = true;
        }
    }
    if (failure.empty()) {
        if (const std::error_code ec = renameLocation(stagedFiles, files)) {
            failure = "cannot publish bundle files: " + ec.message();
        }
    }
    if (failure.empty()) {
        if (const std::error_code ec = renameLocation(stagedManifestFile, manifest)) {
            failure = "cannot publish bundle manifest: " + ec.message();
            if (renameLocation(files, stagedFiles)) {
                // The new files are removed in place below. Their staged manifest goes first,
                // so that a run ended during the removal is rolled back by the next run's
                // recovery instead of completed with a manifest that no longer matches.
                if (removeLocation(stagedManifestFile)) {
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
        const bool durable = !ops.syncDescriptor(out.fd, staging.outDir);
        guard.endPublication();
        // The new bundle is in place; what is met during the clean-up is still reported, since
        // something that is not ours took the place of a backup or the staging directory.
        bool clean = true;
        if (durable) {
            clean = removeOutEntry(filesBak, error) && removeOutEntry(manifestBak, error);
        }
        std::string stagingError;
        if (!removeOwnStagingDir(staging, stagingError) && clean) {
            error = stagingError;
            clean = false;
        }
        return clean;
    }

    if (filesMoved || newFilesStuck) {
        std::string foreign;
        if (!removeOutEntry(files, foreign)) {
            // `files` is no longer the directory moved there; the backup stays where it is.
            filesMoved = false;
            failure = foreign;
        }
    }
    if (filesMoved) {
        renameLocation(filesBak, files);
    }
    if (manifestMoved) {
        renameLocation(manifestBak, manifest);
    }
    ops.syncDescriptor(out.fd, staging.outDir);
    guard.endPublication();
    removeStagingDir(staging);
    error = failure;
    return false;
}

}  // namespace vantrel
