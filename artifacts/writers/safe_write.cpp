#include "artifacts/writers/safe_write.h"

#include <exception>
#include <set>
#include <string>
#include <system_error>

#include "artifacts/writers/artifact_file_output.h"
#include "artifacts/writers/artifact_output_error.h"
#include "common/bundle_file_ops.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

fs::path withSuffix(const fs::path& path, const char* suffix) {
    return fs::path(path.string() + suffix);
}

// The rename of a commit step; a failure is the output's, not the artifact's.
void renameOrThrow(const fs::path& from, const fs::path& to) {
    const std::error_code ec = bundleFileOps().renamePath(from, to);
    if (ec) {
        throw ArtifactOutputError(
            ec, "cannot rename artifact file " + from.string() + " to " + to.string());
    }
}

void checkBackupPath(const fs::path& backup) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(backup, ec);
    if (status.type() == fs::file_type::not_found) {
        return;
    }
    if (ec) {
        throwRuntimeError("artifact backup path cannot be inspected");
    }
    throwRuntimeError("artifact backup already exists");
}

std::vector<ArtifactFilePlan> writtenSizes(const std::vector<ArtifactFilePlan>& targets,
                                           const std::vector<fs::path>& temporaries) {
    std::vector<ArtifactFilePlan> written;
    written.reserve(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(temporaries[i], ec);
        if (ec) {
            throwRuntimeError("artifact output path cannot be inspected");
        }
        written.push_back(ArtifactFilePlan{targets[i].path, size});
    }
    return written;
}

}  // namespace

void requireDistinctOutputPaths(const std::vector<fs::path>& paths) {
    std::set<std::string> seen;
    for (const fs::path& path : paths) {
        if (path.empty()) {
            continue;
        }
        std::error_code ec;
        fs::path normal = fs::weakly_canonical(path, ec);
        if (ec) {
            std::error_code absoluteError;
            const fs::path absolute = fs::absolute(path, absoluteError);
            if (absoluteError) {
                throwRuntimeError("artifact output path cannot be normalized");
            }
            normal = absolute.lexically_normal();
        }
        if (!seen.insert(normal.string()).second) {
            throwRuntimeError("artifact output paths must be distinct");
        }
    }
}

void checkOutputTarget(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (status.type() == fs::file_type::not_found) {
        return;
    }
    if (ec) {
        throwRuntimeError("artifact output path cannot be inspected");
    }
    if (status.type() != fs::file_type::regular) {
        throwRuntimeError("artifact output target is not a regular file");
    }
}

void commitArtifactFiles(const std::vector<ArtifactFilePlan>& targets, ArtifactBudget& budget,
                         const ArtifactWriteStep& writeStep) {
    const std::size_t n = targets.size();
    std::vector<fs::path> finals;
    std::vector<fs::path> temporaries;
    std::vector<fs::path> backups;
    for (const ArtifactFilePlan& target : targets) {
        finals.push_back(target.path);
        temporaries.push_back(withSuffix(target.path, ".tmp"));
        backups.push_back(withSuffix(target.path, ".bak"));
    }
    std::vector<fs::path> all = finals;
    all.insert(all.end(), temporaries.begin(), temporaries.end());
    all.insert(all.end(), backups.begin(), backups.end());
    requireDistinctOutputPaths(all);
    for (const fs::path& path : all) {
        checkOutputTarget(path);
    }
    for (const fs::path& backup : backups) {
        checkBackupPath(backup);
    }
    const ArtifactBudget budgetBefore = budget;
    reserveArtifactFiles(budget, targets);

    std::vector<bool> backedUp(n, false);
    std::vector<bool> committed(n, false);
    try {
        for (const fs::path& temporary : temporaries) {
            bundleFileOps().removePath(temporary);
        }
        writeStep(temporaries);
        // The sizes on disk are what verification will count.
        budget = budgetBefore;
        reserveArtifactFiles(budget, writtenSizes(targets, temporaries));
        for (std::size_t i = 0; i < n; ++i) {
            if (fs::exists(fs::status(finals[i]))) {
                renameOrThrow(finals[i], backups[i]);
                backedUp[i] = true;
            }
        }
        for (std::size_t i = n; i-- > 0;) {
            renameOrThrow(temporaries[i], finals[i]);
            committed[i] = true;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (backedUp[i]) {
                bundleFileOps().removePath(backups[i]);
            }
        }
    } catch (...) {
        const std::exception_ptr cause = std::current_exception();
        budget = budgetBefore;
        for (std::size_t i = 0; i < n; ++i) {
            bundleFileOps().removePath(temporaries[i]);
            if (committed[i]) {
                bundleFileOps().removePath(finals[i]);
            }
        }
        std::error_code restoreError;
        fs::path unrestored;
        for (std::size_t i = 0; i < n; ++i) {
            if (!backedUp[i]) {
                continue;
            }
            const std::error_code ec = bundleFileOps().renamePath(backups[i], finals[i]);
            if (ec && !restoreError) {
                restoreError = ec;
                unrestored = backups[i];
            }
        }
        if (restoreError) {
            throwArtifactOutputError("artifact publication rollback failed", unrestored,
                                     restoreError);
        }
        std::rethrow_exception(cause);
    }
}

}  // namespace vantrel
