#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "meshcore/input/mesh_repair_state.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

// Per display face, the metric face whose value it shows; valid only for the
// two mesh versions whose identities it carries.
struct FaceOrdinalMap {
    MeshIdentity displayIdentity;
    MeshIdentity metricIdentity;
    std::vector<std::uint64_t> ordinals;
};

// Throws unless both meshes pass the artifact mesh checks, the face counts
// and the map agree, the identities are current and the map is a permutation.
void validateFaceOrdinalMap(const IndexedMesh& displayMesh, const IndexedMesh& metricMesh,
                            const MeshIdentity& displayIdentity, const MeshIdentity& metricIdentity,
                            const FaceOrdinalMap& map);

// Metric-order doubles to display-order float32; 0 and -1 mean "no value".
std::vector<float> gatherFaceMetricFloat32(std::span<const double> values,
                                           const FaceOrdinalMap& map);
std::vector<std::uint32_t> gatherFaceValuesUint32(std::span<const std::uint32_t> values,
                                                  const FaceOrdinalMap& map);

}  // namespace vantrel
