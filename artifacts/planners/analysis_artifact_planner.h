#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "analysis/session/analysis_session.h"
#include "artifacts/artifact_records.h"
#include "artifacts/writers/artifact_budget.h"
#include "meshcore/geometry/topology.h"
#include "meshcore/input/mesh_repair_state.h"

namespace vantrel {

struct MeshModel;

// Pairs the selfIntersectionFace artifact lists at most.
inline constexpr std::uint32_t kSelfIntersectionPairLimit = 5000;

// Appends the thicknessGap, boundaryEdge, nmEdge, selfIntersectionFace,
// undercut, undercutSurface and toolUnreachable records, then the inner-corner
// and sharp-edge records. Each record says why it was not written; a writer's
// failure fails its own record only.
void writeAnalysisArtifacts(ArtifactSet& set, const MeshModel& model, const OutputDir& filesDir,
                            ArtifactBudget& budget);

// The topology of the accepted mesh: the session's own (cached) topology stage
// when the session analysed the accepted mesh, read in place, else computed
// here into `computed` with a component budget of 256. Null with a message
// when there is none.
const TopologyResult* computeArtifactTopology(AnalysisSession& session,
                                              const MeshRepairState& state,
                                              bool analysisUsesAcceptedMesh,
                                              TopologyResult& computed, std::string& message);

// The boundaryEdge (`nonManifold` false) or nmEdge record over the accepted mesh; `set` holds
// the mesh records planned so far.
ArtifactRecord makeTopologyEdgeArtifact(const ArtifactSet& set, const MeshModel& model,
                                        const TopologyResult& topology, bool topologyOk,
                                        const std::string& topologyMessage, const std::string& type,
                                        bool nonManifold, const OutputDir& filesDir,
                                        ArtifactBudget& budget);

// Appends an undercut and an undercutSurface record, both with the status and reason.
void appendUndercutPlaceholders(ArtifactSet& set, const std::string& status,
                                const std::string& reason);

}  // namespace vantrel
