// Bundles, file-operation faults and child processes shared by the bundle output tests.
#pragma once

#include "tests/support/run_process.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bundle/publication/bundle_verification.h"
#include "driver/watchdog.h"
#include "tests/support/file_op_faults.h"

namespace vantrel::test {

// A bundle's content: its tag (written into the manifest) and its files by name.
struct BundleContent {
    std::string tag;
    std::map<std::string, std::string> files;
};

// A small bundle whose file sizes and bytes depend on the tag.
BundleContent makeBundle(const std::string& tag);
std::string manifestText(const BundleContent& bundle);
std::vector<DeclaredBundleFile> declaredFiles(const BundleContent& bundle);

// Writes `files/` and `manifest.json` straight into outDir, as a finished publication would.
void writePublishedBundle(const std::filesystem::path& outDir, const BundleContent& bundle);

// A run's output steps as the driver takes them: stage, write, verify, publish; the staging
// directory is removed on failure.
bool stageAndPublish(const std::filesystem::path& outDir, const BundleContent& bundle,
                     Watchdog& watchdog, std::string& error);

// A watchdog record whose deadline is far away and whose thread never runs.
void armIdleWatchdog(Watchdog& watchdog, std::int64_t timeoutNs = kRunTimeoutNs);

// What outDir holds: "empty" (nothing of a bundle), the tag of a bundle whose manifest lists
// exactly the files of `files/` by size and SHA-256 with no backup or staging directory
// beside it, or "broken: " and the reason.
std::string bundleState(const std::filesystem::path& outDir);

// Names of the entries directly in dir, sorted.
std::vector<std::string> entryNames(const std::filesystem::path& dir);

// Exit status of a forked child running body: its exit code, or 1000 + signal number when a
// signal ended it.

}  // namespace vantrel::test
