#include "driver/tool_driver.h"

#include <signal.h>

#include <cerrno>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include "artifacts/planners/artifact_writing.h"
#include "bundle/manifest/manifest_frame.h"
#include "bundle/publication/bundle_publication.h"
#include "bundle/publication/bundle_staging.h"
#include "bundle/publication/bundle_verification.h"
#include "common/exception_message.h"
#include "driver/run_analysis.h"
#include "driver/watchdog.h"
#include "record/release_identity.h"

namespace vantrel {
namespace {

void printError(const std::string& toolName, const std::string& text) {
    std::cerr << toolName << ": " << text << '\n';
    std::cerr.flush();
}

// A reader that went away or a file-size limit then fails the write with an error the run
// reports as an output failure, instead of ending the process without a word.
void ignoreOutputSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

// Flushes standard output; when that fails, says what did not reach it and why.
bool flushStandardOutput(const std::string& toolName, const std::string& what) {
    std::cout.flush();
    if (std::cout) {
        return true;
    }
    const int code = errno;
    printError(toolName, "cannot write " + what + " to standard output: " +
                             std::error_code(code, std::generic_category()).message());
    return false;
}

// The text of the failure being handled: running out of memory says so, and in which part of
// the run, instead of the bare name of the exception.
std::string failureText(const char* phase) {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return std::string("out of memory during ") + phase;
    } catch (...) {
        return currentExceptionMessage("unknown exception");
    }
}

// Staging, artifacts, manifest, verification and publication of a loaded run.
// Once the staging directory exists every file of the bundle is reached through the
// descriptors the staging record holds, never again through names in --out.
// Returns the exit code; prints the manifest on success.
int writeBundle(const MeshModel& model, const std::string& toolName, const std::string& outText,
                Watchdog& watchdog, RunStatus status) {
    BundleStaging staging;
    std::string error;
    if (!prepareBundleStaging(outText, staging, error)) {
        printError(toolName, error);
        return 4;
    }
    // From here every failure removes this run's staging directory; an
    // escaping exception must not leave it behind either.
    try {
        ArtifactSet artifacts;
        try {
            artifacts = writeArtifacts(model, stagedFilesDir(staging));
        } catch (const std::exception& e) {
            const bool outOfMemory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
            removeStagingDir(staging);
            printError(toolName, std::string("artifact write failed: ") +
                                     (outOfMemory ? "out of memory" : e.what()));
            return 4;
        }
        std::string manifest = buildManifestJson(model, toolName, artifacts);
        std::vector<DeclaredBundleFile> declared;
        declared.reserve(artifacts.files.size());
        for (const BundleFileEntry& file : artifacts.files) {
            declared.push_back(DeclaredBundleFile{file.path, file.bytes, file.kind});
        }
        bool ok = true;
        if (manifest.size() > kBundleJsonLimit) {
            error = "manifest exceeds 8 MiB";
            ok = false;
        }
        ok = ok && writeManifestFile(stagedManifest(staging), manifest, error);
        ok = ok &&
             verifyBundleFiles(stagedFilesDir(staging), stagedManifest(staging), declared, error);
        ok = ok && publishBundle(staging, watchdog, error);
        if (!ok) {
            removeStagingDir(staging);
            printError(toolName, error);
            return 4;
        }
        std::cout << manifest;
        if (!flushStandardOutput(toolName, "manifest")) {
            // The bundle stays published; whoever reads standard output must still learn
            // that the manifest never reached them.
            return 4;
        }
        if (status == RunStatus::partial) {
            printError(toolName, "analysis incomplete (status=partial)");
        }
        return static_cast<int>(status);
    } catch (...) {
        const std::string text = failureText("the bundle output");
        removeStagingDir(staging);
        printError(toolName, text);
        return 4;
    }
}

int runLoaded(const CliOptions& options, const std::string& toolName, Watchdog& watchdog) {
    std::optional<MeshModel> model;
    try {
        model.emplace(runAnalysis(options.toolKind, options.input));
    } catch (...) {
        printError(toolName, failureText("the analysis"));
        return 4;
    }
    const RunStatus status = runStatus(*model);
    int exitCode = 0;
    if (status == RunStatus::rejected) {
        printError(toolName, model->loadMessage.empty() ? "input rejected" : model->loadMessage);
        exitCode = 2;
    } else {
        exitCode = writeBundle(*model, toolName, options.out, watchdog, status);
    }
    model.reset();
    return exitCode;
}

}  // namespace

int runTool(int argc, const char* const* argv, ToolKind toolKind, const std::string& toolName) {
    return runTool(argc, argv, toolKind, toolName, kRunTimeoutNs);
}

int runTool(int argc, const char* const* argv, ToolKind toolKind, const std::string& toolName,
            std::int64_t timeoutNs) {
    ignoreOutputSignals();
    CliOptions options;
    std::string error;
    if (!parseArguments(argc, argv, toolKind, options, error)) {
        std::cerr << toolName << ": " << error << '\n';
        printUsage(std::cerr, toolName);
        std::cerr.flush();
        return 2;
    }
    if (options.help) {
        printUsage(std::cout, toolName);
        return flushStandardOutput(toolName, "usage text") ? 0 : 4;
    }
    if (options.version) {
        std::cout << releaseIdentityJson(toolName, toolKind);
        return flushStandardOutput(toolName, "release identity") ? 0 : 4;
    }
    Watchdog watchdog;
    if (!startWatchdog(watchdog, timeoutNs)) {
        // Without the watchdog nothing would bound the run.
        printError(toolName, "cannot start the watchdog");
        return 4;
    }
    const int exitCode = runLoaded(options, toolName, watchdog);
    stopWatchdog(watchdog);
    return exitCode;
}

}  // namespace vantrel
