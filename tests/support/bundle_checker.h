// Reads a published bundle back the way a viewer would.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vantrel::test {

// Every way the bundle in outDir falls short of what a viewer relies on: the
// manifest's file list against the files, every document and buffer loaded
// back (counts, component types, sizes, indices and face ordinals in range),
// every record's files present and declared, the STL copies against the
// meshes the manifest names. Empty when the bundle is sound.
std::vector<std::string> checkPublishedBundle(const std::filesystem::path& outDir);

}  // namespace vantrel::test
