#include "driver/run_analysis.h"

#include <sys/stat.h>

#include <system_error>

#include "bundle/primitives/sha256.h"
#include "driver/run_steps.h"

namespace vantrel {
namespace {

constexpr std::uint64_t kSourceLimitBytes = 52428800;  // 50 MiB

// A FIFO, device or socket would be hashed forever (or block) before the size
// test could refuse it.
bool isSpecialFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

}  // namespace

std::string sourceFileNameOf(const std::string& sourcePath) {
    const std::size_t cut = sourcePath.find_last_of("/\\");
    return cut == std::string::npos ? sourcePath : sourcePath.substr(cut + 1);
}

MeshModel runAnalysis(ToolKind toolKind, const std::string& sourcePath) {
    return runAnalysisWith(toolKind, sourcePath, RunSteps{});
}

MeshModel runAnalysisWith(ToolKind toolKind, const std::string& sourcePath, const RunSteps& steps) {
    MeshModel model;
    model.toolKind = toolKind;
    model.sourcePath = sourcePath;
    model.sourceFileName = sourceFileNameOf(sourcePath);

    if (isSpecialFile(sourcePath)) {
        model.loadMessage = "source is not a regular file";
        return model;
    }
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(sourcePath, ec);
    model.sourceBytes = ec ? 0 : static_cast<std::uint64_t>(size);
    // A source that will not be read is not hashed either: hashing a huge (or sparse) file
    // first would spend the run's whole deadline before the size test refuses it.
    if (model.sourceBytes > kSourceLimitBytes) {
        model.loadMessage = "source exceeds 50 MiB";
        return model;
    }
    std::string hashError;
    if (!sha256File(sourcePath, model.sourceSha256, hashError)) {
        model.sourceSha256.clear();
    }

    const MeshLoadResult load = loadSourceMesh(model.repairState, sourcePath, kWeldTolerance);
    model.loadMessage = load.message;
    if (load.code != 0) {
        return model;
    }
    model.loaded = true;
    runLoadedAnalysis(model, steps);
    return model;
}

}  // namespace vantrel
