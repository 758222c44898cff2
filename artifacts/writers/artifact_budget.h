#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/bundle_names.h"
#include "common/output_location.h"

namespace vantrel {

// One file an artifact is about to write: its final path and its size.
struct ArtifactFilePlan {
    OutputLocation path;
    std::uint64_t bytes = 0;
};

// What the staging files directory may still take so that bundle
// verification passes: every writer asks before it writes, so an artifact
// that would not fit fails alone instead of failing the whole bundle. Room
// for the largest manifest is held back.
struct ArtifactBudget {
    std::uint64_t fileLimit = kBundleFileCountLimit - 1;
    std::uint64_t byteLimit = kBundleTotalBytesLimit - kBundleJsonLimit;
    std::map<std::string, std::uint64_t> reservedFiles;  // file name -> bytes
    std::uint64_t reservedBytes = 0;
};

// Reserves the files (a name already reserved is replaced, not added) or
// throws "artifact_too_large", leaving the budget unchanged, when one file
// exceeds its kind's limit or the files would not fit the count or the total.
void reserveArtifactFiles(ArtifactBudget& budget, const std::vector<ArtifactFilePlan>& files);

}  // namespace vantrel
