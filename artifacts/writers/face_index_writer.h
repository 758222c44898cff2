#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "artifacts/artifact_records.h"
#include "artifacts/writers/artifact_budget.h"
#include "artifacts/writers/face_ordinal_map.h"
#include "meshcore/input/mesh_repair_state.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

struct FaceIndexArtifactRequest {
    OutputLocation jsonPath;
    std::string artifactType;
    std::string sourceCoordinateSpace;
    std::string meshRef;                   // empty exactly without a reference mesh
    OutputLocation referenceMeshJsonPath;  // the reference mesh document to rewrite
    BinaryPathRef referencePositions;
    BinaryPathRef faceValues;  // both empty: values inline
    bool available = false;
};

// Writes one unsigned value per display face (taken from metric-face order
// through the map) and, with a reference mesh, rewrites that mesh's document
// and positions in the same transaction, so that values and faces are always
// published together.
void publishFaceIndexArtifact(const IndexedMesh& displayMesh, const IndexedMesh& metricMesh,
                              const MeshIdentity& displayIdentity,
                              const MeshIdentity& metricIdentity, const FaceOrdinalMap& map,
                              std::span<const std::uint32_t> values,
                              const FaceIndexArtifactRequest& request, ArtifactBudget& budget);

}  // namespace vantrel
