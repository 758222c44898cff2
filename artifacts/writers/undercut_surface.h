#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "analysis/stages/stage_volumes.h"
#include "artifacts/artifact_records.h"
#include "artifacts/writers/artifact_budget.h"
#include "artifacts/writers/face_ordinal_map.h"
#include "meshcore/input/mesh_repair_state.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

inline constexpr std::uint64_t kUndercutSurfaceFaceCap = 50000;

struct UndercutSurfaceArtifactRequest {
    OutputLocation jsonPath;
    std::string meshRef;
    BinaryPathRef vertices;  // both empty: vertices inline in the document
};

// True when the cell nearest to `point` (grid coordinates) or one of its 26
// neighbours is occupied.
bool isNearOccupiedCell(const DirectionalVolumes& record, const Vec3& point);

// Writes the display faces whose metric counterparts touch the undercut, at
// most 50,000 of them. The metric mesh is read in the record's grid
// coordinates: with `gridFaceFrame` set it must already be the grid's frame
// copy; otherwise it is taken in analysis coordinates and carried into the
// grid's frame through the inverse of the record's (rigid) grid transform.
void publishUndercutSurfaceArtifact(const IndexedMesh& displayMesh, const IndexedMesh& metricMesh,
                                    const MeshIdentity& displayIdentity,
                                    const MeshIdentity& metricIdentity, const FaceOrdinalMap& map,
                                    const DirectionalVolumes& record,
                                    const UndercutSurfaceArtifactRequest& request,
                                    ArtifactBudget& budget);

}  // namespace vantrel
