/*
 * Checks and applies a map that gives, for each display face, the metric face whose value it
 * shows. Validation ties the face counts, the mesh identities and the permutation property
 * together. The gather functions then build display-order vectors by indexing the metric-order
 * values with each ordinal. They do no bounds checks of their own, so they rely on validation
 * having run and on the value span covering every ordinal.
 */
#include "artifacts/writers/face_ordinal_map.h"

#include "artifacts/writers/artifact_file_output.h"
#include "artifacts/writers/artifact_json.h"

namespace vantrel {

void validateFaceOrdinalMap(const IndexedMesh& displayMesh, const IndexedMesh& metricMesh,
                            const MeshIdentity& displayIdentity, const MeshIdentity& metricIdentity,
                            const FaceOrdinalMap& map) {
    validateArtifactMesh(displayMesh);
    validateArtifactMesh(metricMesh);
    const std::size_t faceCount = displayMesh.faces.size();
    if (metricMesh.faces.size() != faceCount || map.ordinals.size() != faceCount) {
        throwRuntimeError("artifact face ordinal count does not match display and metric meshes");
    }
    // A serial of 0 is rejected outright, and the map must carry exactly the identities of the two
    // meshes passed in.
    if (displayIdentity.serial == 0 || metricIdentity.serial == 0 ||
        !(map.displayIdentity == displayIdentity) || !(map.metricIdentity == metricIdentity)) {
        throwRuntimeError("artifact face ordinal map has stale mesh identity");
    }
    // Each ordinal may appear once; e.g. faceCount 3 with ordinals {2,0,2} fails on the second 2,
    // and {3,…} fails as out of range.
    std::vector<bool> seen(faceCount, false);
    for (const std::uint64_t ordinal : map.ordinals) {
        if (ordinal >= faceCount || seen[ordinal]) {
            throwRuntimeError("artifact face ordinal map is not a permutation");
        }
        seen[ordinal] = true;
    }
}

std::vector<float> gatherFaceMetricFloat32(std::span<const double> values,
                                           const FaceOrdinalMap& map) {
    std::vector<float> out;
    out.reserve(map.ordinals.size());
    for (const std::uint64_t ordinal : map.ordinals) {
        const double x = values[ordinal];
        // Both 0.0 and -1.0 become the missing marker; every other value must survive
        // checkedFloat32.
        if (x == 0.0 || x == -1.0) {
            out.push_back(missingArtifactValue());
        } else {
            out.push_back(checkedFloat32(x));
        }
    }
    return out;
}

std::vector<std::uint32_t> gatherFaceValuesUint32(std::span<const std::uint32_t> values,
                                                  const FaceOrdinalMap& map) {
    std::vector<std::uint32_t> out;
    out.reserve(map.ordinals.size());
    for (const std::uint64_t ordinal : map.ordinals) {
        out.push_back(values[ordinal]);
    }
    return out;
}

}  // namespace vantrel
