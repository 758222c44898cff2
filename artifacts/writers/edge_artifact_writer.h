#pragma once

#include <filesystem>
#include <string>

#include "artifacts/artifact_records.h"
#include "artifacts/writers/artifact_budget.h"
#include "meshcore/geometry/topology.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

struct EdgeArtifactRequest {
    OutputLocation jsonPath;
    std::string meshRef;      // bundle reference of the mesh the segments lie on
    BinaryPathRef positions;  // both empty: vertices inline in the document
};

// Draws the open edges of `topology` (the topology of `displayMesh`, which
// must be valid) as segments, chained into runs that the document lists as
// cycles, with six float32 values per segment in the positions buffer.
void publishBoundaryEdgeArtifact(const IndexedMesh& displayMesh, const TopologyResult& topology,
                                 const EdgeArtifactRequest& request, ArtifactBudget& budget);

// Draws the non-manifold edges of `topology`, one segment per edge.
void publishNmEdgeArtifact(const IndexedMesh& displayMesh, const TopologyResult& topology,
                           const EdgeArtifactRequest& request, ArtifactBudget& budget);

}  // namespace vantrel
