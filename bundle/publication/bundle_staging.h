#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "common/output_location.h"

namespace vantrel {

// An exclusive advisory lock (flock) on an open descriptor of the output directory itself,
// so that two runs never stage or publish into one directory at the same time.
class OutDirLock {
public:
    OutDirLock() = default;
    explicit OutDirLock(int fd) : dir_(fd) {}

    bool held() const { return dir_.held(); }
    // The descriptor of the output directory, held from staging to the end of publication.
    int fd() const { return dir_.fd(); }
    // Closing the only descriptor of the open file releases its flock.
    void release() noexcept { dir_.reset(); }

private:
    HeldDirectory dir_;
};

// Where one run stages its bundle. Holds the output directory's lock from staging until
// publication ends or the record is released. Once the staging directory exists the run
// reaches it, its files and the output directory only through the descriptors held here: the
// paths name them in messages, and the staging directory's name in outDir is only checked
// against the held directory before the run acts on it.
struct BundleStaging {
    std::filesystem::path outDir;
    std::filesystem::path stagingDir;  // empty until one was created
    std::filesystem::path filesDir;
    std::filesystem::path manifestPath;
    OutDirLock outLock;
    HeldDirectory staged;       // the staging directory
    HeldDirectory stagedFiles;  // its files directory
    dev_t stagedDevice = 0;     // the staging directory's identity, to check its name against
    ino_t stagedInode = 0;
    mode_t fileMode = 0644;  // what the umask gives new files and directories, for publication
    mode_t directoryMode = 0755;
};

// The staged files directory and the staged manifest as the writers reach them: through the
// held descriptors.
OutputDir stagedFilesDir(const BundleStaging& staging);
OutputLocation stagedManifest(const BundleStaging& staging);

// Whether the staging directory's name in outDir still leads to the held staging directory;
// otherwise false with "--out changed during the run: " and the staging directory's path.
bool stagingNameHolds(const BundleStaging& staging, std::string& error);

// The "kind" of a manifest this system publishes.
inline constexpr const char* kAnalysisBundleKind = "vantrel.analysis-bundle";

// Resolves and creates --out, locks it, repairs an interrupted publication, removes leftover
// staging directories and creates this run's staging directory with its files directory.
bool prepareBundleStaging(const std::string& outText, BundleStaging& staging, std::string& error);

// Completes or rolls back a publication that an earlier run left unfinished.
bool recoverInterruptedPublish(const std::filesystem::path& outDir, std::string& error);

// Removes every staging directory directly in outDir, whichever run made it.
void removeStagingDirs(const std::filesystem::path& outDir);

// Removes this run's staging directory with its content, when there is one: the content
// through the held descriptors, which it closes, and the name in outDir only while it still
// leads to the held directory. A staging record without held directories is left alone.
void removeStagingDir(BundleStaging& staging);
// The same, reporting content that is not ours inside it, or a name that no longer leads to
// it ("--out changed during the run: ").
bool removeOwnStagingDir(BundleStaging& staging, std::string& error);

// Removes path with everything below it, ignoring errors of the removal except one: a
// symbolic link or a directory swapped while the removal runs is left alone and reported
// as content that is not an analysis bundle.
bool removeBundleTree(const std::filesystem::path& path, std::string& error);
// The same for the entry `name` of the open directory parentFd, whose path is `shown`.
bool removeBundleTreeAt(int parentFd, const std::string& name, const std::filesystem::path& shown,
                        std::string& error);

// True for the names of this system's staging directories only: ".staging-", decimal ticks,
// "-" and an attempt number from 0 to 99.
bool isStagingDirName(const std::filesystem::path& path);

std::filesystem::path joinPath(const std::filesystem::path& path, const std::string& name);

}  // namespace vantrel
