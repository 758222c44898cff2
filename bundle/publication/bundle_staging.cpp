#include "bundle/publication/bundle_staging.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/bundle_file_ops.h"
#include "common/bundle_names.h"
#include "common/monotonic_clock.h"

namespace vantrel {

namespace fs = std::filesystem;

namespace {

constexpr int kStagingAttempts = 100;
// A manifest longer than this was never published by a run.
constexpr std::uintmax_t kManifestReadLimit = kBundleJsonLimit;
constexpr int kJsonDepthLimit = 512;

// What went wrong while looking at --out, as opposed to what was found there: a failed call
// is reported with its reason, never taken for content that is not ours.
struct Examination {
    std::string error;

    bool failed() const { return !error.empty(); }
    void fail(const char* call, const fs::path& path, const std::error_code& ec) {
        if (error.empty()) {
            error = "cannot examine --out: " + std::string(call) + " " + path.string() + ": " +
                    ec.message();
        }
    }
};

std::error_code errnoCode() {
    return std::error_code(errno, std::generic_category());
}

bool isAbsence(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// The programs never create a symbolic link, so none under --out is theirs: every entry is
// examined as itself, relative to the directory held open, and a link is neither a directory
// nor a regular file here. A failed query is noted and answers nothing (false, mode 0).
bool examineEntry(const OutputLocation& entry, struct stat& info, Examination& exam) {
    if (::fstatat(entry.dirFd, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        return true;
    }
    const std::error_code ec = errnoCode();
    if (!isAbsence(ec)) {
        exam.fail("lstat", entry.shown, ec);
    }
    return false;
}

mode_t entryMode(const OutputLocation& entry, Examination& exam) {
    struct stat info {};
    return examineEntry(entry, info, exam) ? info.st_mode : 0;
}

bool isDirectory(const OutputLocation& entry, Examination& exam) {
    return S_ISDIR(entryMode(entry, exam));
}

bool isRegularFile(const OutputLocation& entry, Examination& exam) {
    return S_ISREG(entryMode(entry, exam));
}

bool exists(const OutputLocation& entry, Examination& exam) {
    return entryMode(entry, exam) != 0;
}

// The names in a held directory; a failure to read it is noted and ends the listing.
std::vector<std::string> listEntries(const OutputDir& dir, Examination& exam) {
    std::vector<std::string> names;
    bool opened = false;
    if (const std::error_code ec = listDirectory(dir, names, &opened)) {
        exam.fail(opened ? "readdir" : "opendir", dir.path, ec);
    }
    return names;
}

// The whole content of a regular file of at most `limit` bytes, read without following a
// link at its name. A missing file or a link answers false; a failed call is noted too.
bool readRegularFile(const OutputLocation& file, std::uintmax_t limit, std::string& text,
                     Examination& exam) {
    const int fd =
        ::openat(file.dirFd, file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const std::error_code ec = errnoCode();
        if (!isAbsence(ec) && ec != std::errc::too_many_symbolic_link_levels) {
            exam.fail("open", file.shown, ec);
        }
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        exam.fail("fstat", file.shown, errnoCode());
        ::close(fd);
        return false;
    }
    bool ok = S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) <= limit;
    if (ok) {
        text.assign(static_cast<std::size_t>(info.st_size), '\0');
        std::size_t done = 0;
        while (ok && done < text.size()) {
            const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                exam.fail("read", file.shown, errnoCode());
            }
            ok = n > 0;
            done += ok ? static_cast<std::size_t>(n) : 0;
        }
    }
    ::close(fd);
    return ok;
}

std::string foreignContent(const fs::path& path) {
    return "--out holds files that are not an analysis bundle: " + path.string();
}

// Reports content found that is not ours; always false.
bool failForeign(const fs::path& path, std::string& error) {
    error = foreignContent(path);
    return false;
}

std::string outChanged(const fs::path& path) {
    return "--out changed during the run: " + path.string();
}

// Whether the entry `name` of dirFd is the directory open at fd, a link not followed.
bool sameEntry(int dirFd, const char* name, int fd) {
    struct stat entry {};
    struct stat held {};
    return dirFd >= 0 && fd >= 0 && ::fstatat(dirFd, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &held) == 0 && entry.st_dev == held.st_dev && entry.st_ino == held.st_ino;
}

// Takes hold of the staging directory just made as `name` in outFd: it must be the very
// directory made (its identity read right after), owned by this user, closed to others and
// empty; then makes and holds its files directory. A staging directory that is not the one
// made is left alone; one that is, is removed again on failure.
bool holdNewStagingDir(int outFd, const std::string& name, BundleStaging& staging,
                       std::string& error) {
    struct stat made {};
    if (::fstatat(outFd, name.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(made.st_mode) ||
        made.st_uid != ::geteuid() || (made.st_mode & 077) != 0) {
        error = outChanged(staging.stagingDir);
        return false;
    }
    staging.stagedDevice = made.st_dev;
    staging.stagedInode = made.st_ino;
    const int fd = ::openat(outFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT || code == ELOOP || code == ENOTDIR) {
            error = outChanged(staging.stagingDir);
            return false;
        }
        // Out of descriptors, say: the empty directory goes again while its name still leads
        // to it; nobody else can have written into it.
        std::string ignored;
        if (stagingNameHolds(staging, ignored)) {
            bundleFileOps().removeAt(outFd, name.c_str(), true, staging.stagingDir);
        }
        error = "cannot open staging directory: " +
                std::error_code(code, std::generic_category()).message();
        return false;
    }
    HeldDirectory held(fd);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != made.st_dev || opened.st_ino != made.st_ino) {
        error = outChanged(staging.stagingDir);
        return false;
    }
    staging.staged = std::move(held);
    std::vector<std::string> names;
    std::error_code ec = listDirectory(OutputDir(fd, staging.stagingDir), names);
    if (ec || !names.empty()) {
        if (ec) {
            error = "cannot open staging directory: " + ec.message();
            removeStagingDir(staging);
        } else {
            // Someone else wrote into it before this run could: not this run's to remove.
            error = outChanged(staging.stagingDir);
        }
        return false;
    }
    ec = bundleFileOps().makeDirectoryAt(fd, kBundleFilesDirName, staging.filesDir);
    if (!ec) {
        const int filesFd =
            ::openat(fd, kBundleFilesDirName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (filesFd >= 0) {
            staging.stagedFiles = HeldDirectory(filesFd);
            return true;
        }
        ec = errnoCode();
    }
    // Nothing of this run stays behind: the staging directory it just made goes too.
    removeStagingDir(staging);
    error = "cannot create staging files directory: " + ec.message();
    return false;
}

// Just enough JSON to read the top-level "kind" of a manifest without trusting its shape.
class ManifestKindReader {
public:
    explicit ManifestKindReader(const std::string& text) : text_(text) {}

    // True when the text is one JSON object whose top-level "kind" members all hold the
    // analysis-bundle kind, and there is at least one.
    bool isAnalysisBundle() {
        skipBlanks();
        if (!object(0)) {
            return false;
        }
        skipBlanks();
        return pos_ == text_.size() && kindCount_ > 0 && !otherKind_;
    }

private:
    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    void skipBlanks() {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
            ++pos_;
        }
    }

    bool expect(char c) {
        skipBlanks();
        if (atEnd() || peek() != c) {
            return false;
        }
        ++pos_;
        return true;
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Decodes a string; characters beyond ASCII written as \u escapes become 0x80, which
    // never matches the ASCII texts compared against.
    bool string(std::string& out) {
        skipBlanks();
        if (atEnd() || peek() != '"') {
            return false;
        }
        ++pos_;
        out.clear();
        while (!atEnd()) {
            const char c = text_[pos_++];
            if (c == '"') {
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (atEnd()) {
                return false;
            }
            const char e = text_[pos_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out.push_back(e);
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    if (text_.size() - pos_ < 4) {
                        return false;
                    }
                    int code = 0;
                    for (int k = 0; k < 4; ++k) {
                        const int h = hexValue(text_[pos_++]);
                        if (h < 0) {
                            return false;
                        }
                        code = code * 16 + h;
                    }
                    out.push_back(code < 0x80 ? static_cast<char>(code) : '\x80');
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }

    bool scalar() {
        const std::size_t start = pos_;
        while (!atEnd()) {
            const char c = peek();
            const bool word = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' ||
                              c == '+' || c == '.' || c == 'E';
            if (!word) {
                break;
            }
            ++pos_;
        }
        const std::string token = text_.substr(start, pos_ - start);
        if (token.empty()) {
            return false;
        }
        if (token == "true" || token == "false" || token == "null") {
            return true;
        }
        const char first = token[0];
        return first == '-' || (first >= '0' && first <= '9');
    }

    bool value(int depth) {
        skipBlanks();
        if (atEnd()) {
            return false;
        }
        std::string ignored;
        switch (peek()) {
            case '{':
                return object(depth + 1);
            case '[':
                return array(depth + 1);
            case '"':
                return string(ignored);
            default:
                return scalar();
        }
    }

    bool array(int depth) {
        if (depth > kJsonDepthLimit || !expect('[')) {
            return false;
        }
        skipBlanks();
        if (!atEnd() && peek() == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            if (!value(depth)) {
                return false;
            }
            skipBlanks();
            if (atEnd()) {
                return false;
            }
            const char c = text_[pos_++];
            if (c == ']') {
                return true;
            }
            if (c != ',') {
                return false;
            }
        }
    }

    bool object(int depth) {
        if (depth > kJsonDepthLimit || !expect('{')) {
            return false;
        }
        skipBlanks();
        if (!atEnd() && peek() == '}') {
            ++pos_;
            return true;
        }
        std::string key;
        std::string kind;
        for (;;) {
            if (!string(key) || !expect(':')) {
                return false;
            }
            if (depth == 0 && key == "kind") {
                skipBlanks();
                if (!atEnd() && peek() == '"') {
                    if (!string(kind)) {
                        return false;
                    }
                    ++kindCount_;
                    otherKind_ = otherKind_ || kind != kAnalysisBundleKind;
                } else {
                    otherKind_ = true;
                    if (!value(depth)) {
                        return false;
                    }
                }
            } else if (!value(depth)) {
                return false;
            }
            skipBlanks();
            if (atEnd()) {
                return false;
            }
            const char c = text_[pos_++];
            if (c == '}') {
                return true;
            }
            if (c != ',') {
                return false;
            }
        }
    }

    const std::string& text_;
    std::size_t pos_ = 0;
    int kindCount_ = 0;
    bool otherKind_ = false;
};

bool isAnalysisBundleManifest(const OutputLocation& manifest, Examination& exam) {
    std::string text;
    return readRegularFile(manifest, kManifestReadLimit, text, exam) &&
           ManifestKindReader(text).isAnalysisBundle();
}

// A `files` or `manifest.json` that no bundle of ours accounts for belongs to someone else.
bool holdsForeignFiles(const OutputDir& out, Examination& exam) {
    const OutputLocation manifest = out.at(kBundleManifestName);
    if (!exists(out.at(kBundleFilesDirName), exam) && !exists(manifest, exam)) {
        return false;
    }
    return !isAnalysisBundleManifest(manifest, exam);
}

enum class StagingOpen { held, gone, foreign };

// Opens the staging directory `name` of the held --out without following a link: what is
// examined, moved or removed inside it afterwards is that directory, wherever its name in
// --out comes to lead. A link or anything else but a directory is foreign; a failed call is
// noted and answers gone.
StagingOpen openStagingDir(const OutputDir& out, const std::string& name, HeldDirectory& dir,
                           Examination& exam) {
    const int fd = ::openat(out.fd, name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int code = errno;
        if (code == ELOOP || code == ENOTDIR) {
            return StagingOpen::foreign;
        }
        if (code != ENOENT) {
            exam.fail("open", joinPath(out.path, name),
                      std::error_code(code, std::generic_category()));
        }
        return StagingOpen::gone;
    }
    dir = HeldDirectory(fd);
    return StagingOpen::held;
}

// A staged manifest that recovery may publish: the staging directory holding it, held open,
// and that directory's name in --out.
struct StagedManifest {
    HeldDirectory dir;
    std::string name;

    bool found() const { return dir.held(); }
};

bool newerThan(const timespec& a, const timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// The staged manifest of the publication that moved its files into place and stopped before
// its manifest followed: the newest manifest of a staging directory whose `files` is gone.
// A staging directory that still holds its files never published them, so its manifest
// cannot describe the `files` of --out. Each candidate is examined inside its directory held
// open, which must be this user's: the manifest published is the one examined, from a
// directory nobody else made. A staging name leading to anything else is named in *foreign.
StagedManifest newestPublishedManifest(const OutputDir& out, Examination& exam, fs::path& foreign) {
    StagedManifest best;
    timespec bestTime{};
    for (const std::string& name : listEntries(out, exam)) {
        if (!isStagingDirName(name)) {
            continue;
        }
        const fs::path shown = joinPath(out.path, name);
        HeldDirectory dir;
        const StagingOpen opened = openStagingDir(out, name, dir, exam);
        if (opened == StagingOpen::gone) {
            continue;
        }
        struct stat owner {};
        if (opened == StagingOpen::held && ::fstat(dir.fd(), &owner) != 0) {
            exam.fail("fstat", shown, errnoCode());
            continue;
        }
        if (opened == StagingOpen::foreign || owner.st_uid != ::geteuid()) {
            if (foreign.empty()) {
                foreign = shown;
            }
            continue;
        }
        const OutputDir staging(dir.fd(), shown);
        struct stat staged {};
        if (!examineEntry(staging.at(kBundleManifestName), staged, exam) ||
            !S_ISREG(staged.st_mode) || exists(staging.at(kBundleFilesDirName), exam)) {
            continue;
        }
        if (!best.found() || newerThan(staged.st_mtim, bestTime)) {
            best.dir = std::move(dir);
            best.name = name;
            bestTime = staged.st_mtim;
        }
    }
    return best;
}

// Recovery moves and removes only what this system provably left: staging directories of
// its exact naming that hold nothing but a bundle's two entries, and backups that pair with
// a manifest of an analysis bundle. Anything else under those names belongs to someone else.
// Its answer counts only when the examination did not fail.
bool onlyOursToRecover(const OutputDir& out, Examination& exam) {
    for (const std::string& name : listEntries(out, exam)) {
        if (!name.starts_with(kBundleStagingPrefix)) {
            continue;
        }
        HeldDirectory dir;
        if (!isStagingDirName(name) || openStagingDir(out, name, dir, exam) != StagingOpen::held) {
            return false;
        }
        const OutputDir staging(dir.fd(), joinPath(out.path, name));
        for (const std::string& entry : listEntries(staging, exam)) {
            const bool ours =
                (entry == kBundleFilesDirName && isDirectory(staging.at(entry), exam)) ||
                (entry == kBundleManifestName && isRegularFile(staging.at(entry), exam));
            if (!ours) {
                return false;
            }
        }
    }

    const OutputLocation files = out.at(kBundleFilesDirName);
    const OutputLocation manifest = out.at(kBundleManifestName);
    const OutputLocation filesBak = out.at(kBundleFilesBackupName);
    const OutputLocation manifestBak = out.at(kBundleManifestBackupName);
    // A link in any of these places fails the tests below: neither a directory nor a regular
    // file when examined as itself.
    if (exists(manifest, exam) && !isAnalysisBundleManifest(manifest, exam)) {
        return false;
    }
    if (exists(files, exam) && !isDirectory(files, exam)) {
        return false;
    }
    const bool manifestBakOurs = isAnalysisBundleManifest(manifestBak, exam);
    if (exists(manifestBak, exam) && !manifestBakOurs) {
        return false;
    }
    if (exists(filesBak, exam) &&
        (!isDirectory(filesBak, exam) ||
         !(manifestBakOurs || isAnalysisBundleManifest(manifest, exam)))) {
        return false;
    }
    return true;
}

// Removes the entry `name` of --out with everything below it; only a link or a swapped
// directory met on the way is an error, other errors of the removal are left for a later run.
bool removeOwnTree(const OutputDir& out, const std::string& name, std::string& error) {
    return removeBundleTreeAt(out.fd, name, joinPath(out.path, name), error);
}

bool removeStagingDirsIn(const OutputDir& out, std::string& error) {
    Examination exam;
    std::vector<std::string> stagingDirs;
    for (const std::string& name : listEntries(out, exam)) {
        if (isStagingDirName(name)) {
            stagingDirs.push_back(name);
        }
    }
    for (const std::string& name : stagingDirs) {
        if (!removeOwnTree(out, name, error)) {
            return false;
        }
    }
    return true;
}

// Completes or rolls back an interrupted publication in the held --out. Every entry is
// examined, moved and removed relative to held descriptors, never through a name that another
// user of --out could exchange between the examination and the change.
bool recoverInterruptedPublishIn(const OutputDir& out, std::string& error) {
    const OutputLocation files = out.at(kBundleFilesDirName);
    const OutputLocation manifest = out.at(kBundleManifestName);
    const OutputLocation filesBak = out.at(kBundleFilesBackupName);
    const OutputLocation manifestBak = out.at(kBundleManifestBackupName);

    Examination exam;
    const bool ours = onlyOursToRecover(out, exam);
    if (exam.failed()) {
        error = exam.error;
        return false;
    }
    if (!ours) {
        error = foreignContent(out.path);
        return false;
    }

    if (isDirectory(files, exam) && isRegularFile(manifest, exam)) {
        return removeOwnTree(out, kBundleFilesBackupName, error) &&
               removeOwnTree(out, kBundleManifestBackupName, error) &&
               removeStagingDirsIn(out, error);
    }

    bool changed = false;
    if (isDirectory(files, exam)) {
        fs::path foreign;
        StagedManifest staged = newestPublishedManifest(out, exam, foreign);
        if (exam.failed()) {
            error = exam.error;
            return false;
        }
        if (!foreign.empty()) {
            error = foreignContent(foreign);
            return false;
        }
        if (staged.found()) {
            const fs::path stagedDir = joinPath(out.path, staged.name);
            const OutputDir from(staged.dir.fd(), stagedDir);
            if (const std::error_code ec = renameLocation(from.at(kBundleManifestName), manifest)) {
                error = "cannot complete interrupted bundle publish: " + ec.message();
                return false;
            }
            changed = true;
            // The manifest came from the directory held open. When its name no longer leads
            // there, someone exchanged it, and what the name leads to now is not ours.
            if (!sameEntry(out.fd, staged.name.c_str(), staged.dir.fd())) {
                error = outChanged(stagedDir);
                return false;
            }
            staged.dir.reset();
            if (!removeStagingDirsIn(out, error)) {
                return false;
            }
        } else if (exists(filesBak, exam)) {
            // No manifest describes these files: they were never published, and the previous
            // manifest must not be restored beside them.
            fs::path foreignEntry;
            if (const std::error_code ec =
                    removeTreeAt(out.fd, kBundleFilesDirName, files.shown, &foreignEntry)) {
                error = isForeignEntry(ec) ? foreignContent(foreignEntry)
                                           : "cannot restore bundle files backup: " + ec.message();
                return false;
            }
            changed = true;
        }
    }

    if (!isRegularFile(manifest, exam) && exists(manifestBak, exam)) {
        if (const std::error_code ec = renameLocation(manifestBak, manifest)) {
            error = "cannot restore bundle manifest backup: " + ec.message();
            return false;
        }
        changed = true;
    }
    if (!isDirectory(files, exam) && exists(filesBak, exam)) {
        if (const std::error_code ec = renameLocation(filesBak, files)) {
            error = "cannot restore bundle files backup: " + ec.message();
            return false;
        }
        changed = true;
    }

    if (!removeStagingDirsIn(out, error)) {
        return false;
    }

    if (isDirectory(files, exam) && isRegularFile(manifest, exam)) {
        // The backups go only once the repaired pair is on disk; a later run removes them
        // otherwise.
        const bool durable = !changed || !bundleFileOps().syncDescriptor(out.fd, out.path);
        if (durable && !(removeOwnTree(out, kBundleFilesBackupName, error) &&
                         removeOwnTree(out, kBundleManifestBackupName, error))) {
            return false;
        }
    }
    if (exam.failed()) {
        error = exam.error;
        return false;
    }
    return true;
}

// Opens the output directory named by the caller (openDirectoryPath: --out may be a link to a
// directory); not held on failure, with errno set. The run holds --out from the moment it is
// made and reaches everything in it through that descriptor; this serves the path forms.
HeldDirectory openDirectory(const fs::path& path) {
    std::error_code ec;
    HeldDirectory dir = openDirectoryPath(path, false, ec);
    if (ec) {
        errno = ec.value();
    }
    return dir;
}

// Takes the lock on --out, held as `out` since it was made.
bool lockOutDir(HeldDirectory out, OutDirLock& lock, std::string& error) {
    if (::flock(out.fd(), LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        error = code == EWOULDBLOCK ? std::string("--out directory is in use by another run")
                                    : "cannot lock --out directory: " +
                                          std::error_code(code, std::generic_category()).message();
        return false;
    }
    lock = OutDirLock(out.release());
    return true;
}

}  // namespace

fs::path joinPath(const fs::path& path, const std::string& name) {
    return path / name;
}

bool isStagingDirName(const fs::path& path) {
    // Exactly what prepareBundleStaging creates: the prefix, decimal ticks, "-" and an attempt
    // number from 0 to 99.
    const std::string name = path.filename().string();
    const std::string_view prefix = kBundleStagingPrefix;
    if (!name.starts_with(prefix)) {
        return false;
    }
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos) {
        return false;
    }
    const std::string_view ticks = rest.substr(0, dash);
    const std::string_view attempt = rest.substr(dash + 1);
    const auto digits = [](std::string_view text) {
        return !text.empty() &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return digits(ticks) && digits(attempt) && attempt.size() <= 2 &&
           (attempt.size() == 1 || attempt[0] != '0');
}

void removeStagingDirs(const fs::path& outDir) {
    const HeldDirectory out = openDirectory(outDir);
    if (out.held()) {
        std::string ignored;
        removeStagingDirsIn(OutputDir(out.fd(), outDir), ignored);
    }
}

OutputDir stagedFilesDir(const BundleStaging& staging) {
    return OutputDir(staging.stagedFiles.fd(), staging.filesDir);
}

OutputLocation stagedManifest(const BundleStaging& staging) {
    return OutputLocation(staging.staged.fd(), kBundleManifestName, staging.manifestPath);
}

bool stagingNameHolds(const BundleStaging& staging, std::string& error) {
    struct stat info {};
    const std::string name = staging.stagingDir.filename().string();
    if (::fstatat(staging.outLock.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(info.st_mode) && info.st_dev == staging.stagedDevice &&
        info.st_ino == staging.stagedInode) {
        return true;
    }
    error = outChanged(staging.stagingDir);
    return false;
}

bool removeOwnStagingDir(BundleStaging& staging, std::string& error) {
    // Nothing is done by name alone: without the held directory there is nothing of this run
    // to remove, or it was removed already.
    if (staging.stagingDir.empty() || !staging.staged.held()) {
        return true;
    }
    bool ok = true;
    fs::path foreign;
    // The files directory's content goes through its own descriptor, and only while it is
    // still the one in the staging directory: published, it is no longer the run's to remove.
    if (sameEntry(staging.staged.fd(), kBundleFilesDirName, staging.stagedFiles.fd()) &&
        isForeignEntry(removeContentsOf(staging.stagedFiles, staging.filesDir, &foreign))) {
        error = foreignContent(foreign);
        ok = false;
    }
    staging.stagedFiles.reset();
    if (ok && isForeignEntry(removeContentsOf(staging.staged, staging.stagingDir, &foreign))) {
        error = foreignContent(foreign);
        ok = false;
    }
    staging.staged.reset();
    if (ok && stagingNameHolds(staging, error)) {
        bundleFileOps().removeAt(staging.outLock.fd(),
                                 staging.stagingDir.filename().string().c_str(), true,
                                 staging.stagingDir);
    } else {
        ok = false;
    }
    return ok;
}

void removeStagingDir(BundleStaging& staging) {
    std::string ignored;
    removeOwnStagingDir(staging, ignored);
}

bool removeBundleTree(const fs::path& path, std::string& error) {
    fs::path foreign;
    return !isForeignEntry(removeTree(path, &foreign)) || failForeign(foreign, error);
}

bool removeBundleTreeAt(int parentFd, const std::string& name, const fs::path& shown,
                        std::string& error) {
    fs::path foreign;
    return !isForeignEntry(removeTreeAt(parentFd, name, shown, &foreign)) ||
           failForeign(foreign, error);
}

bool recoverInterruptedPublish(const fs::path& outDir, std::string& error) {
    const HeldDirectory out = openDirectory(outDir);
    if (!out.held()) {
        const std::error_code ec = errnoCode();
        if (isAbsence(ec)) {
            // Nothing was ever published there.
            return true;
        }
        Examination exam;
        exam.fail("open", outDir, ec);
        error = exam.error;
        return false;
    }
    return recoverInterruptedPublishIn(OutputDir(out.fd(), outDir), error);
}

bool prepareBundleStaging(const std::string& outText, BundleStaging& staging, std::string& error) {
    staging.stagedFiles.reset();
    staging.staged.reset();
    staging.outLock.release();
    staging.outDir.clear();
    staging.stagingDir.clear();
    staging.filesDir.clear();
    staging.manifestPath.clear();

    if (outText.empty()) {
        error = "--out path is empty";
        return false;
    }
    std::error_code ec;
    const fs::path outDir = fs::weakly_canonical(fs::path(outText), ec);
    if (ec || outDir.empty()) {
        error = "cannot resolve --out directory: " + outText;
        if (ec) {
            error += ": " + ec.message();
        }
        return false;
    }
    const fs::file_status status = fs::status(outDir, ec);
    if (!ec && fs::exists(status) && !fs::is_directory(status)) {
        error = "--out path is not a directory: " + outDir.string();
        return false;
    }
    HeldDirectory made;
    if (const std::error_code failed = bundleFileOps().makeDirectories(outDir, made)) {
        error = "cannot create --out directory: " + failed.message();
        return false;
    }
    staging.outDir = outDir;

    OutDirLock lock;
    if (!lockOutDir(std::move(made), lock, error)) {
        return false;
    }
    // From here on --out is reached only through the descriptor the lock holds.
    const OutputDir out(lock.fd(), outDir);
    if (!recoverInterruptedPublishIn(out, error)) {
        return false;
    }
    Examination exam;
    const bool foreign = holdsForeignFiles(out, exam);
    if (exam.failed()) {
        error = exam.error;
        return false;
    }
    if (foreign) {
        error = foreignContent(outDir);
        return false;
    }

    const std::string ticks = std::to_string(monotonicNowNs());
    staging.fileMode = umaskFileMode();
    staging.directoryMode = umaskDirectoryMode();
    std::error_code lastError;
    for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
        const std::string name = kBundleStagingPrefix + ticks + "-" + std::to_string(attempt);
        const fs::path dir = joinPath(outDir, name);
        // Made owner-only in the output directory held open since the lock, whatever the
        // umask: nobody else may create entries in it.
        if (const std::error_code made =
                bundleFileOps().makeDirectoryAt(lock.fd(), name.c_str(), dir)) {
            lastError = made;
            continue;
        }
        staging.stagingDir = dir;
        staging.filesDir = joinPath(dir, kBundleFilesDirName);
        staging.manifestPath = joinPath(dir, kBundleManifestName);
        staging.outLock = std::move(lock);
        if (!holdNewStagingDir(staging.outLock.fd(), name, staging, error)) {
            // What is left of it, if anything, is not this run's to remove later.
            staging.stagingDir.clear();
            staging.filesDir.clear();
            staging.manifestPath.clear();
            return false;
        }
        return true;
    }
    error = "cannot create staging directory under --out: " + lastError.message();
    return false;
}

}  // namespace vantrel
