#pragma once

#include <signal.h>

#include <filesystem>
#include <string>

#include "bundle/publication/bundle_staging.h"

namespace vantrel {

// The run's deadline keeper as publication sees it: a publication in progress is allowed to
// finish or roll back before the run is ended at its deadline.
class PublicationGuard {
public:
    virtual ~PublicationGuard() = default;
    // Marks a publication in progress, or ends the run when its deadline has passed.
    virtual void beginPublication() = 0;
    // Clears the mark, and ends the run when the deadline passed meanwhile.
    virtual void endPublication() = 0;
};

// Adds the signals a publication holds off until it is complete or rolled back: an
// interrupt, a termination request, a hang-up (a closed terminal or session) and a quit.
void addPublicationSignals(sigset_t& set);

// Stores the manifest text in the staging directory. A manifest path is opened without
// following a link and truncated; in a held directory the file is created owner-only and
// nothing may be there yet.
bool writeManifestFile(const OutputLocation& manifestPath, const std::string& text,
                       std::string& error);

// Moves the staged files and manifest into the output directory as one bundle, keeping the
// previous bundle as backups until the move is complete and putting it back when the move
// fails. Runs with the publication signals blocked and under the guard, and
// releases the output directory's lock when it returns. Every move goes between the held
// descriptors of the staging and output directories; before the first, the staging
// directory's name must still lead to the held one ("--out changed during the run: ").
// Before anything moves, the staged files, the files directory and the manifest get the
// modes the umask gives. On failure the staging directory is
// gone, unless the new files could be neither published nor taken back: then stagingDir is
// cleared and the staged manifest is left for the next run to complete the publication.
bool publishBundle(BundleStaging& staging, PublicationGuard& guard, std::string& error);

}  // namespace vantrel
