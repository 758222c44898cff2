/*
 * Publishes a set of artifact files as a transaction with rollback. commitArtifactFiles derives a
 * temporary and a backup location for each target and checks that all of them are distinct, that
 * each is absent or a regular file, and that no backup exists yet. It reserves budget, lets the
 * caller fill the temporaries and reserves again with the real sizes. Existing finals are then
 * moved to backups, temporaries are renamed onto finals with the first target last, and the
 * backups are removed. Any exception restores the budget and the previous files, then rethrows.
 */
#include "artifacts/writers/safe_write.h"

#include <sys/stat.h>

#include <cerrno>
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

// The rename of a commit step; a failure is the output's, not the artifact's.
void renameOrThrow(const OutputLocation& from, const OutputLocation& to) {
    const std::error_code ec = renameLocation(from, to);
    if (ec) {
        throw ArtifactOutputError(
            ec, "cannot rename artifact file " + from.string() + " to " + to.string());
    }
}

// The type of what is at the location, a link not followed; false when nothing is there.
// A status that cannot be read throws `uninspectable`.
bool entryAt(const OutputLocation& path, mode_t& type, const char* uninspectable) {
    // AT_SYMLINK_NOFOLLOW reports a link as itself, so a link at an output location is never
    // treated as its target.
    struct stat info {};
    if (::fstatat(path.dirFd, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return false;
        }
        throwRuntimeError(uninspectable);
    }
    // The S_IFMT mask keeps only the file-type bits, such as S_IFREG or S_IFDIR.
    type = info.st_mode & S_IFMT;
    return true;
}

// A leftover backup is refused, since commit renames existing targets onto these names and
// rollback renames them back.
void checkBackupPath(const OutputLocation& backup) {
    mode_t type = 0;
    if (entryAt(backup, type, "artifact backup path cannot be inspected")) {
        throwRuntimeError("artifact backup already exists");
    }
}

// Measures each temporary after writing, in target order; a temporary that is not a readable
// regular file aborts the commit.
std::vector<ArtifactFilePlan> writtenSizes(const std::vector<ArtifactFilePlan>& targets,
                                           const std::vector<OutputLocation>& temporaries) {
    std::vector<ArtifactFilePlan> written;
    written.reserve(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        std::uint64_t size = 0;
        if (!regularFileSize(temporaries[i], size)) {
            throwRuntimeError("artifact output path cannot be inspected");
        }
        written.push_back(ArtifactFilePlan{targets[i].path, size});
    }
    return written;
}

// weakly_canonical resolves the existing prefix of the path; if that fails, an absolute, lexically
// normalized form is used so two spellings of one path still compare equal.
std::string normalPathText(const fs::path& path) {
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
    return normal.string();
}

}  // namespace

void requireDistinctOutputPaths(const std::vector<fs::path>& paths) {
    requireDistinctOutputPaths(std::vector<OutputLocation>(paths.begin(), paths.end()));
}

void requireDistinctOutputPaths(const std::vector<OutputLocation>& paths) {
    std::set<std::string> seen;
    for (const OutputLocation& path : paths) {
        // Empty locations are skipped, so several unused optional paths never collide with each
        // other.
        if (path.empty()) {
            continue;
        }
        // A name in a held directory is the same file as the same name there; a '\0' cannot
        // occur in a path, so the two kinds of key never meet.
        const std::string key = path.dirFd == AT_FDCWD
                                    ? normalPathText(path.name)
                                    : std::to_string(path.dirFd) + '\0' +
                                          fs::path(path.name).lexically_normal().string();
        if (!seen.insert(key).second) {
            throwRuntimeError("artifact output paths must be distinct");
        }
    }
}

void checkOutputTarget(const OutputLocation& path) {
    mode_t type = 0;
    // A missing entry passes; an existing directory, link or other non-regular entry throws.
    if (entryAt(path, type, "artifact output path cannot be inspected") && type != S_IFREG) {
        throwRuntimeError("artifact output target is not a regular file");
    }
}

void commitArtifactFiles(const std::vector<ArtifactFilePlan>& targets, ArtifactBudget& budget,
                         const ArtifactWriteStep& writeStep) {
    const std::size_t n = targets.size();
    std::vector<OutputLocation> finals;
    std::vector<OutputLocation> temporaries;
    std::vector<OutputLocation> backups;
    for (const ArtifactFilePlan& target : targets) {
        finals.push_back(target.path);
        temporaries.push_back(target.path.withSuffix(".tmp"));
        backups.push_back(target.path.withSuffix(".bak"));
    }
    std::vector<OutputLocation> all = finals;
    all.insert(all.end(), temporaries.begin(), temporaries.end());
    all.insert(all.end(), backups.begin(), backups.end());
    // All 3n locations must differ, so one target's temporary or backup can never be another
    // target's final file.
    requireDistinctOutputPaths(all);
    for (const OutputLocation& path : all) {
        checkOutputTarget(path);
    }
    for (const OutputLocation& backup : backups) {
        checkBackupPath(backup);
    }
    // Snapshot used to undo both reservations on failure.
    const ArtifactBudget budgetBefore = budget;
    // Reserving with planned sizes before writing means a budget refusal comes before any file is
    // created.
    reserveArtifactFiles(budget, targets);

    std::vector<bool> backedUp(n, false);
    std::vector<bool> committed(n, false);
    try {
        for (const OutputLocation& temporary : temporaries) {
            // Stale temporaries from an earlier run are cleared before the write step fills them.
            removeLocation(temporary);
        }
        writeStep(temporaries);
        // The sizes on disk are what verification will count.
        budget = budgetBefore;
        reserveArtifactFiles(budget, writtenSizes(targets, temporaries));
        // Every existing final is backed up before any is replaced, so rollback always has the old
        // set to return to.
        for (std::size_t i = 0; i < n; ++i) {
            if (locationExists(finals[i])) {
                renameOrThrow(finals[i], backups[i]);
                backedUp[i] = true;
            }
        }
        // Reverse order renames targets[0], the document, last, so it appears only after the files
        // it refers to are in place.
        for (std::size_t i = n; i-- > 0;) {
            renameOrThrow(temporaries[i], finals[i]);
            committed[i] = true;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (backedUp[i]) {
                removeLocation(backups[i]);
            }
        }
    } catch (...) {
        // Kept so the original error can be rethrown after cleanup, which may itself run more file
        // operations.
        const std::exception_ptr cause = std::current_exception();
        budget = budgetBefore;
        for (std::size_t i = 0; i < n; ++i) {
            removeLocation(temporaries[i]);
            // A committed final is deleted; if it replaced an older file, the backup loop below
            // brings that file back.
            if (committed[i]) {
                removeLocation(finals[i]);
            }
        }
        std::error_code restoreError;
        OutputLocation unrestored;
        // Restoration continues after a failure so as many backups as possible return; only the
        // first failed location is reported.
        for (std::size_t i = 0; i < n; ++i) {
            if (!backedUp[i]) {
                continue;
            }
            const std::error_code ec = renameLocation(backups[i], finals[i]);
            if (ec && !restoreError) {
                restoreError = ec;
                unrestored = backups[i];
            }
        }
        // A failed restore is reported instead of the original error, since the output is then
        // left in a mixed state.
        if (restoreError) {
            throwArtifactOutputError("artifact publication rollback failed", unrestored.shown,
                                     restoreError);
        }
        std::rethrow_exception(cause);
    }
}

}  // namespace vantrel
