// Runs mutated small meshes through a whole run in process: the source read, load, repair,
// every stage, the manufacturing metrics and the volume grid, then the artifacts, the
// manifest and the bundle check in a scratch directory. Nothing is published. A run must end in a
// record, its artifacts must be what the set lists, and the manifest must be written.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "artifacts/planners/artifact_writing.h"
#include "bundle/manifest/manifest_frame.h"
#include "bundle/publication/bundle_publication.h"
#include "bundle/publication/bundle_verification.h"
#include "driver/run_steps.h"

namespace {

namespace fs = std::filesystem;

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// One scratch directory per fuzzing process, emptied before each input.
const fs::path& scratch() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "whole-run-fuzz-XXXXXX").string();
        require(::mkdtemp(pattern.data()) != nullptr);
        return fs::path(pattern);
    }();
    return dir;
}

// The run's computations, with coarser volume grids and fewer reach directions: the grids
// and tool reach take the same paths, but a unit costs a fraction of a second instead of
// many under the sanitizers, so the fuzzer mutates far more parts in its minute. Both grids
// are coarsened: a mutated part with a box of a metre would otherwise give the volumes
// stage a grid of tens of millions of cells and a unit of minutes.
const vantrel::RunSteps& coarseSteps() {
    using namespace vantrel;
    static const RunSteps steps = [] {
        RunSteps s;
        s.prepareFrame = [](AnalysisSession& session, const IndexedMesh& mesh,
                            AnalysisOptions& options, FaceFrame& frame) {
            options.volumesGridResolution =
                std::min<std::uint32_t>(options.volumesGridResolution, 48);
            return prepareManufacturingFrame(session, mesh, options, frame);
        };
        s.volumeGrid = [](const FlatIndexedMesh& mesh, const Bounds3& bounds,
                          const Transform3x4& frame, bool closedValid,
                          const VolumeGridOptions& options, VolumeGridAdoption& out) {
            VolumeGridOptions coarse = options;
            coarse.maxCellsPerAxis = std::min<std::uint32_t>(coarse.maxCellsPerAxis, 48);
            coarse.fibonacciDirections = std::min<std::uint32_t>(coarse.fibonacciDirections, 16);
            coarse.extraFibonacciDirections =
                std::min<std::uint32_t>(coarse.extraFibonacciDirections, 32);
            return adoptVolumeGrid(mesh, bounds, frame, closedValid, coarse, out);
        };
        return s;
    }();
    return steps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const fs::path source = scratch() / "part.stl";
    const fs::path bundle = scratch() / "bundle";
    const fs::path files = bundle / "files";
    {
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        require(static_cast<bool>(out));
    }
    // The last byte picks the program, so both profiles see every kind of mesh.
    const bool volume = size > 0 && (data[size - 1] & 1) != 0;
    const ToolKind kind = volume ? ToolKind::volume : ToolKind::analyse;
    const MeshModel model = runAnalysisWith(kind, source.string(), coarseSteps());
    const RunStatus status = runStatus(model);
    require(model.sourceBytes == size);
    if (status == RunStatus::rejected) {
        require(!model.loaded && !model.loadMessage.empty());
        return 0;
    }
    require(model.loaded && model.sourceSha256.size() == 64);

    std::error_code ec;
    fs::remove_all(bundle, ec);
    require(fs::create_directories(files, ec));
    const ArtifactSet artifacts = writeArtifacts(model, files);
    const std::string manifest = buildManifestJson(model, volume ? "kelmet" : "dravon", artifacts);
    require(!manifest.empty() && manifest.back() == '\n');
    std::vector<DeclaredBundleFile> declared;
    for (const BundleFileEntry& file : artifacts.files) {
        declared.push_back(DeclaredBundleFile{file.path, file.bytes, file.kind});
    }
    std::string error;
    const fs::path manifestPath = bundle / "manifest.json";
    require(writeManifestFile(manifestPath, manifest, error));
    require(verifyBundleFiles(files, manifestPath, declared, error));
    return 0;
}
