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

// Where the thickness and gap document and its four optional buffers go. A
// buffer that is not requested (both parts empty) is written inline in the
// document instead; component ids only when there are any.
struct ThicknessGapArtifactRequest {
    OutputLocation jsonPath;
    std::string meshRef;
    BinaryPathRef thicknesses;            // float32
    BinaryPathRef gaps;                   // float32
    BinaryPathRef thicknessComponentIds;  // uint32
    BinaryPathRef gapComponentIds;        // uint32
};

// Writes the per-face wall thickness and gap (and their component ids) of the
// metric mesh over the display mesh: values are taken from metric-face order
// through the map, 0 and -1 become the missing value, and the document and
// its buffers are committed as one transaction after the budget agreed.
// Throws on any failure, before anything is written unless the commit itself
// fails (which then puts back what was there).
void publishThicknessGapArtifact(const IndexedMesh& displayMesh, const IndexedMesh& metricMesh,
                                 const MeshIdentity& displayIdentity,
                                 const MeshIdentity& metricIdentity, const FaceOrdinalMap& map,
                                 std::span<const double> thickness, std::span<const double> gap,
                                 std::span<const std::uint32_t> thicknessComponentIds,
                                 std::span<const std::uint32_t> gapComponentIds,
                                 const ThicknessGapArtifactRequest& request,
                                 ArtifactBudget& budget);

}  // namespace vantrel
