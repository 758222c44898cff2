#pragma once

#include <filesystem>
#include <string>

#include "bundle/bundle_staging.h"
#include "driver/watchdog.h"

namespace vantrel {

// Stores the manifest text in the staging directory.
bool writeManifestFile(const std::filesystem::path& manifestPath, const std::string& text,
                       std::string& error);

// Moves the staged files and manifest into the output directory as one bundle, keeping the
// previous bundle as backups until the move is complete and putting it back when the move
// fails. Runs with SIGINT and SIGTERM blocked and under the watchdog's publishing flag, and
// releases the output directory's lock when it returns. On failure the staging directory is
// gone, unless the new files could be neither published nor taken back: then stagingDir is
// cleared and the staged manifest is left for the next run to complete the publication.
bool publishBundle(BundleStaging& staging, Watchdog& watchdog, std::string& error);

}  // namespace vantrel
