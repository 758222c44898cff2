#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vantrel {

// The names of a bundle directory and its backups.
inline constexpr const char* kBundleFilesDirName = "files";
inline constexpr const char* kBundleManifestName = "manifest.json";
inline constexpr const char* kBundleFilesBackupName = ".files.bak";
inline constexpr const char* kBundleManifestBackupName = ".manifest.bak";
inline constexpr const char* kBundleStagingPrefix = ".staging-";
// How the manifest refers to a file of the files directory.
inline constexpr const char* kBundleFilesPrefix = "files/";

// The bundle's size limits.
inline constexpr std::uint64_t kBundleJsonLimit = 8'388'608;  // a document or the manifest
inline constexpr std::uint64_t kBundleSourceMeshLimit = 268'435'456;
inline constexpr std::uint64_t kBundleBufferLimit = 33'554'432;
inline constexpr std::uint64_t kBundleFileCountLimit = 64;
inline constexpr std::uint64_t kBundleTotalBytesLimit = 268'435'456;

// One entry of the manifest "files" array.
struct BundleFileEntry {
    std::string path;  // kBundleFilesPrefix + file name
    std::uint64_t bytes = 0;
    std::string sha256;
    std::string kind;
};

// "artifactJson", "sourceMesh" or "artifactBuffer", from the file name.
std::string bundleFileKind(const std::filesystem::path& path);

// The largest size one file of a kind may have.
std::uint64_t bundleKindByteLimit(const std::string& kind);

}  // namespace vantrel
