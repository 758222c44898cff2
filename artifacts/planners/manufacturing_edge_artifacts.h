#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "analysis/stages/stage_inner_corners.h"
#include "analysis/stages/stage_sharp_edges.h"
#include "artifacts/artifact_records.h"
#include "artifacts/writers/artifact_budget.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

struct MeshModel;

// Appends the "innerCorner" (warned inner-corner edges) and "sharpEdge" (kept
// sharp edges) records as line segments over the analysis mesh. Their files
// are written straight under their final names after the budget agreed; a
// positions buffer above the bundle's buffer limit is left out and the record
// says why. A record that fails leaves none of its files behind.
void writeManufacturingEdgeArtifacts(ArtifactSet& set, const MeshModel& model,
                                     const OutputDir& filesDir, ArtifactBudget& budget);

// Six float32 per edge: both endpoints' x, y, z in stored order. Throws
// "manufacturing edge references an invalid vertex" (both indices checked
// before any coordinate of the edge) or "manufacturing edge position exceeds
// float32 range".
// Instantiated for InnerCornerEdge and SharpEdge.
template <typename Edge>
std::vector<float> edgesToFloat32Positions(std::span<const Edge> edges,
                                           const std::vector<Vec3>& vertices);

}  // namespace vantrel
