#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "artifacts/artifact_records.h"
#include "artifacts/writers/artifact_budget.h"
#include "artifacts/writers/face_ordinal_map.h"
#include "meshcore/input/mesh_repair_state.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

struct MeshModel;

// Appends the accepted-mesh, analysis-mesh, topology-component, volume and
// shell-component records and writes the two STL copies.
void writeMeshArtifacts(ArtifactSet& set, const MeshModel& model, const OutputDir& filesDir,
                        ArtifactBudget& budget);

ArtifactRecord makeTriangleMeshArtifact(const IndexedMesh& mesh, const std::string& type,
                                        const std::string& sourceSpace, const OutputDir& filesDir,
                                        const std::string& unavailableReason,
                                        ArtifactBudget& budget);

// A copy that cannot be written is left out without a trace; true when it was written.
bool writeStlCopy(const IndexedMesh& mesh, const std::string& fileName, const OutputDir& filesDir,
                  ArtifactBudget& budget);

// The STL copies of the accepted and the analysis mesh. When both meshes hold
// the same bytes, so do their copies: the second is then copied from the
// first, and `set` notes it among its copies.
void writeStlCopies(ArtifactSet& set, const IndexedMesh& accepted, const IndexedMesh& analysis,
                    const OutputDir& filesDir, ArtifactBudget& budget);

ArtifactRecord makeFaceIndexArtifact(const IndexedMesh& displayMesh, const IndexedMesh& metricMesh,
                                     const FaceOrdinalMap& map,
                                     std::span<const std::uint32_t> values, const std::string& type,
                                     const std::string& sourceSpace,
                                     const std::string& referenceName, const OutputDir& filesDir,
                                     ArtifactBudget& budget);

// The identity map between the accepted and the metric mesh when both hold
// the same faces in the same order (either winding); otherwise false with a
// message and `map` untouched.
bool acceptedToMetricOrdinals(const MeshRepairState& state, FaceOrdinalMap& map,
                              std::string& message);

}  // namespace vantrel
