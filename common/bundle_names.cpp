/*
 * Classifies a bundle file by its name and maps each kind to its size limit; any name that is
 * neither a .json file nor one of the two mesh names is an artifact buffer.
 */
#include "common/bundle_names.h"

namespace vantrel {

std::string bundleFileKind(const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    if (name.extension() == ".json") {
        return "artifactJson";
    }
    if (name == "acceptedMesh.stl" || name == "analysisMesh.stl") {
        return "sourceMesh";
    }
    return "artifactBuffer";
}

std::uint64_t bundleKindByteLimit(const std::string& kind) {
    if (kind == "artifactJson") {
        return kBundleJsonLimit;
    }
    if (kind == "sourceMesh") {
        return kBundleSourceMeshLimit;
    }
    return kBundleBufferLimit;
}

}  // namespace vantrel
