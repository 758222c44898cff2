#pragma once

#include <filesystem>
#include <string>

namespace vantrel {

// An exclusive advisory lock (flock) on an open descriptor of the output directory itself,
// so that two runs never stage or publish into one directory at the same time.
class OutDirLock {
public:
    OutDirLock() = default;
    explicit OutDirLock(int fd) : fd_(fd) {}
    OutDirLock(OutDirLock&& other) noexcept;
    OutDirLock& operator=(OutDirLock&& other) noexcept;
    OutDirLock(const OutDirLock&) = delete;
    OutDirLock& operator=(const OutDirLock&) = delete;
    ~OutDirLock() { release(); }

    bool held() const { return fd_ >= 0; }
    void release() noexcept;

private:
    int fd_ = -1;
};

// Where one run stages its bundle. Holds the output directory's lock from staging until
// publication ends or the record is released.
struct BundleStaging {
    std::filesystem::path outDir;
    std::filesystem::path stagingDir;  // empty until one was created
    std::filesystem::path filesDir;
    std::filesystem::path manifestPath;
    OutDirLock outLock;
};

// The "kind" of a manifest this system publishes.
inline constexpr const char* kAnalysisBundleKind = "vantrel.analysis-bundle";

// Resolves and creates --out, locks it, repairs an interrupted publication, removes leftover
// staging directories and creates this run's staging directory with its files directory.
bool prepareBundleStaging(const std::string& outText, BundleStaging& staging, std::string& error);

// Completes or rolls back a publication that an earlier run left unfinished.
bool recoverInterruptedPublish(const std::filesystem::path& outDir, std::string& error);

// Removes every staging directory directly in outDir, whichever run made it.
void removeStagingDirs(const std::filesystem::path& outDir);

// Removes this run's staging directory with its content, when there is one.
void removeStagingDir(const BundleStaging& staging);

// Removes path with everything below it, ignoring errors of the removal except one: a
// symbolic link or a directory swapped while the removal runs is left alone and reported
// as content that is not an analysis bundle.
bool removeBundleTree(const std::filesystem::path& path, std::string& error);

// True for the names of this system's staging directories only: ".staging-", decimal ticks,
// "-" and an attempt number from 0 to 99.
bool isStagingDirName(const std::filesystem::path& path);

std::filesystem::path joinPath(const std::filesystem::path& path, const std::string& name);

}  // namespace vantrel
