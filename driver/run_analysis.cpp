#include "driver/run_analysis.h"

#include "common/sha256.h"
#include "driver/run_steps.h"
#include "driver/source_file.h"

namespace vantrel {
namespace {

constexpr std::uint64_t kSourceLimitBytes = 52428800;  // 50 MiB

// Why a source that was not read whole is refused.
const char* refusalOf(SourceReadStatus status) {
    switch (status) {
        case SourceReadStatus::notRegular:
            return "source is not a regular file";
        case SourceReadStatus::tooLarge:
            return "source exceeds 50 MiB";
        case SourceReadStatus::readError:
            return "failed to read STL";
        case SourceReadStatus::changed:
            return "source changed while being read";
        case SourceReadStatus::outOfMemory:
            return "failed to read STL: out of memory";
        case SourceReadStatus::cannotOpen:
        case SourceReadStatus::ok:
            break;
    }
    return "failed to open STL";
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

    // A source that will not be read is not hashed either: hashing a huge (or sparse) file
    // first would spend the run's whole deadline before the size test refuses it.
    SourceRead source = readSourceFile(sourcePath, kSourceLimitBytes, steps.afterSourceRead);
    model.sourceBytes = source.bytes;
    if (source.status != SourceReadStatus::ok) {
        model.loadMessage = refusalOf(source.status);
        return model;
    }
    model.sourceSha256 = sha256HexOf(source.content.data(), source.content.size());
    if (steps.beforeSourceParse) {
        steps.beforeSourceParse();
    }

    const MeshLoadResult load =
        loadSourceMeshBytes(model.repairState, source.content, kWeldTolerance);
    // A writer that rewrote the file in place while it was read can leave a mix of two versions
    // in the bytes that no size or time shows; the file read once more must give the same bytes.
    // Checked after the parse, so that a rewrite under way during the read has had time to land.
    // A change outranks the load's own verdict, which a torn read may have caused.
    const SourceReadStatus again = recheckSourceFile(source, sourcePath);
    // The file's bytes are not needed past the load; the run's peak comes later.
    source.content = std::vector<unsigned char>();
    source.file = SourceDescriptor();
    if (again != SourceReadStatus::ok) {
        model.repairState = MeshRepairState{};
        model.sourceSha256.clear();
        model.loadMessage = refusalOf(again);
        return model;
    }
    model.loadMessage = load.message;
    if (load.code != 0) {
        return model;
    }
    model.loaded = true;
    runLoadedAnalysis(model, steps);
    return model;
}

}  // namespace vantrel
