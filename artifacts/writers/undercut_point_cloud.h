#pragma once

#include <array>
#include <filesystem>
#include <string>

#include "analysis/stages/stage_volumes.h"
#include "artifacts/artifact_records.h"
#include "artifacts/writers/artifact_budget.h"

namespace vantrel {

struct UndercutArtifactRequest {
    OutputLocation jsonPath;
    std::string meshRef;
    BinaryPathRef positions;        // both empty: positions inline in the document
    BinaryPathRef volumePositions;  // both empty: no volume mesh
    BinaryPathRef volumeIndices;    // set exactly when volumePositions is set
};

// The cell edge per axis: the record's own edge where it gives one above 0,
// else its base grid size.
std::array<double, 3> undercutCellEdges(const DirectionalVolumes& record);

// Throws unless the grid frame is finite, the dimensions are usable, the
// scalar volume matches the occupied cells and the occupancy bits, their
// count and their bounds agree with each other and with the grid.
void validateUndercutEvidence(const DirectionalVolumes& record);

// Writes one point per occupied cell, in viewer coordinates, and, when the
// request names its buffers, the undercut volume mesh.
void publishUndercutArtifact(const DirectionalVolumes& record,
                             const UndercutArtifactRequest& request, ArtifactBudget& budget);

}  // namespace vantrel
