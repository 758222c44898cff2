#pragma once

#include <filesystem>
#include <string>

#include "artifacts/artifact_records.h"
#include "artifacts/writers/artifact_budget.h"
#include "meshcore/geometry/self_intersections.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

struct SelfIntersectionArtifactRequest {
    OutputLocation jsonPath;
    std::string meshRef;     // bundle reference of the mesh the faces belong to
    BinaryPathRef vertices;  // both empty: vertices inline in the document
};

// Writes the collected face pairs of `report` (collected on `displayMesh`)
// with the collection's counts and flags, the distinct vertices of those
// faces (float32 in the vertices buffer) and each pair's faces as indices
// into that vertex list.
void publishSelfIntersectionFaceArtifact(const IndexedMesh& displayMesh,
                                         const SelfIntersectionReport& report,
                                         const SelfIntersectionArtifactRequest& request,
                                         ArtifactBudget& budget);

}  // namespace vantrel
