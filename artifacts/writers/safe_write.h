#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "artifacts/writers/artifact_budget.h"

namespace vantrel {

// Fills the temporary path of every target (same order as the targets).
using ArtifactWriteStep = std::function<void(const std::vector<OutputLocation>& temporaryPaths)>;

// Throws "artifact output paths must be distinct" when two non-empty paths
// resolve to the same file, "artifact output path cannot be normalized" when
// one cannot be resolved at all.
void requireDistinctOutputPaths(const std::vector<std::filesystem::path>& paths);
// The same for locations: those in one held directory are the same file when their names are.
void requireDistinctOutputPaths(const std::vector<OutputLocation>& paths);

// Passes for a missing path or a regular file; throws for any other type or
// when the status cannot be read. Symbolic links are not followed.
void checkOutputTarget(const OutputLocation& path);

// Publishes one artifact's files as a transaction: the write step fills
// "<target>.tmp" files, existing targets move to "<target>.bak", the
// temporaries are renamed onto the targets (the first target, the document,
// last) and the backups are removed. The budget is asked before anything is
// written and again with the sizes actually written. On any failure every
// target is put back as it was, the budget too, and the error is rethrown. A
// failed rename is an ArtifactOutputError, and so is a backup that could not be
// put back ("artifact publication rollback failed" naming it).
void commitArtifactFiles(const std::vector<ArtifactFilePlan>& targets, ArtifactBudget& budget,
                         const ArtifactWriteStep& writeStep);

}  // namespace vantrel
