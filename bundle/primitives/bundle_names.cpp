/*
 * Classifies a bundle file by its final name: any .json is artifact JSON, the two mesh names are
 * source meshes, and anything else is an artifact buffer.
 */
#include "bundle/primitives/bundle_names.h"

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

}  // namespace vantrel
