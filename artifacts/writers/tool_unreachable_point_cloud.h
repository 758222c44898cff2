#pragma once

#include <filesystem>
#include <string>

#include "analysis/grid/volume_grid_records.h"
#include "artifacts/artifact_records.h"
#include "artifacts/writers/artifact_budget.h"

namespace vantrel {

struct ToolUnreachableArtifactRequest {
    OutputLocation jsonPath;
    std::string meshRef;
    BinaryPathRef positions;        // required: the document has no inline form
    BinaryPathRef volumePositions;  // both empty: no volume mesh
    BinaryPathRef volumeIndices;    // set exactly when volumePositions is set
};

// Writes one point at the centre of every tool-unreachable shell cell of the
// grid, in viewer coordinates, and, when requested and displayable, the
// boundary mesh of the tool-unreachable volume.
void publishToolUnreachableArtifact(const VolumeGridResult& grid,
                                    const ToolUnreachableArtifactRequest& request,
                                    ArtifactBudget& budget);

}  // namespace vantrel
