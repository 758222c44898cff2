#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/bundle_names.h"
#include "common/output_location.h"

namespace vantrel {

// One staged file as the artifact set recorded it.
struct DeclaredBundleFile {
    std::string path;  // "files/" + file name
    std::uint64_t bytes = 0;
    std::string kind;  // "artifactJson", "sourceMesh" or "artifactBuffer"
};

// The running state of one verifyBundleFiles call.
struct BundleVerifyContext {
    std::string error;
    std::filesystem::path manifestPath;
    std::uint64_t fileCount = 0;
    std::uint64_t totalBytes = 0;
};

// Checks one staged file (or, without a declaration, the manifest) against its declaration,
// its kind's size limit and the bundle's count and byte limits, and counts it.
// The file is examined as itself, a link not followed.
bool verifyBundleFile(BundleVerifyContext& context, const OutputLocation& path,
                      const DeclaredBundleFile* declared);

// Checks that filesDir holds exactly the declared files within every limit, then the manifest.
// A held files directory is listed through its descriptor.
bool verifyBundleFiles(const OutputDir& filesDir, const OutputLocation& manifestPath,
                       const std::vector<DeclaredBundleFile>& declared, std::string& error);

}  // namespace vantrel
