#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "analysis/analysis_options.h"
#include "analysis/faces/edge_map.h"
#include "analysis/faces/face_bvh.h"
#include "analysis/faces/face_metrics.h"
#include "analysis/stages/stage_inner_corners.h"
#include "analysis/stages/stage_sharp_edges.h"
#include "analysis/stages/stage_thickness_gap.h"
#include "analysis/stages/stage_volumes.h"
#include "meshcore/geometry/face_records.h"
#include "meshcore/geometry/topology.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

// Everything a session computed for its prepared mesh.
struct SessionResults {
    FaceMetrics faceMetrics;
    InnerCornersResult innerCorners;
    SharpEdgesResult sharpEdges;
    TopologyResult topology;
    ThicknessGapResult thicknessGap;
    DirectionalVolumes directionalVolumes;
    Vec3 vertexMin{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::infinity()};
    Vec3 vertexMax{-std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()};
    std::uint8_t topologyOk = 0;
    std::uint8_t thicknessGapOk = 0;
    std::uint8_t volumesOk = 0;
    std::string thicknessGapMessage;
    std::string volumesMessage;
    double msFaceMetrics = 0.0;
    double msInnerCorners = 0.0;
    double msSharpEdges = 0.0;
    double msBvh = 0.0;
    double msTopology = 0.0;
    double msThicknessGap = 0.0;
    double msVolumes = 0.0;
    IndexedMesh mesh;
    std::vector<FaceRecord> faceRecords;
    FaceBvh faceBvh;  // points into `mesh`; built on first need
    // The edge map of `mesh`, built by the inner-corner stage for the sharp-edge stage that
    // runs next and freed by whichever stage runs after the corners.
    EdgeMap stageEdgeMap;
    std::uint8_t stageEdgeMapBuilt = 0;
};

// Bookkeeping of one stage.
struct SessionStage {
    StageStatus status = StageStatus::pending;
    StageReason reason = StageReason::none;
    std::string message;
    std::uint64_t optionsDigest = 0;
    std::uint64_t runCount = 0;
};

struct AnalysisSessionState {
    AnalysisOptions options;
    SessionResults results;
    std::array<SessionStage, kAnalysisStageCount> stages;  // indexed by AnalysisStage
    PrepareStatus prepareStatus = PrepareStatus::ok;
    std::string lastError;
    std::uint64_t geometryDigest = 0;
    std::uint64_t commonOptionsDigest = 0;
    std::uint64_t optionsDigest = 0;
    std::uint64_t prepareGeneration = 0;  // successful prepares
    std::uint64_t bvhGeneration = 0;      // face BVH builds
    std::uint8_t prepared = 0;
    std::uint8_t bvhBuilt = 0;
    std::uint8_t faceRecordsBuilt = 0;
    std::uint8_t meshHandedOver = 0;
};

// Owns one heap-allocated state (or none after destroyAnalysisSession or a
// move). A new handle holds a default state. The state never moves while the
// handle owns it, so the face BVH may point into the session mesh.
class AnalysisSession {
public:
    AnalysisSession();
    ~AnalysisSession();
    AnalysisSession(AnalysisSession&& other) noexcept;
    AnalysisSession& operator=(AnalysisSession&& other) noexcept;
    AnalysisSession(const AnalysisSession&) = delete;
    AnalysisSession& operator=(const AnalysisSession&) = delete;

    AnalysisSessionState* state() const { return state_.get(); }

private:
    friend void createAnalysisSession(AnalysisSession& session);
    friend void destroyAnalysisSession(AnalysisSession& session);

    std::unique_ptr<AnalysisSessionState> state_;
};

// Replaces whatever the handle held by a fresh default state.
void createAnalysisSession(AnalysisSession& session);
// Frees the state and leaves the handle empty; an empty handle is left alone.
void destroyAnalysisSession(AnalysisSession& session);

// Replaces the handle's state by a default one, options included; an empty
// handle is left alone.
void resetSession(AnalysisSession& session);
// The same on the state itself, which then carries the given prepare status.
void resetSessionState(AnalysisSessionState& state, PrepareStatus status);

// Every accessor below needs a handle that holds a state.

bool isPrepared(const AnalysisSession& session);
// An index above 4: false, unavailable, invalidStage, "invalid stage", 0.
bool stageSucceeded(const AnalysisSession& session, AnalysisStage stage);
StageStatus stageStatus(const AnalysisSession& session, AnalysisStage stage);
StageReason stageReason(const AnalysisSession& session, AnalysisStage stage);
const std::string& stageMessage(const AnalysisSession& session, AnalysisStage stage);
std::uint64_t stageRunCount(const AnalysisSession& session, AnalysisStage stage);
std::uint64_t prepareGeneration(const AnalysisSession& session);
std::uint64_t optionsDigest(const AnalysisSession& session);
std::uint64_t bvhGeneration(const AnalysisSession& session);
// meshDigest of the mesh the session was last prepared with; meaningful while
// isPrepared, and still after the mesh was handed over.
std::uint64_t preparedMeshDigest(const AnalysisSession& session);
PrepareStatus prepareStatus(const AnalysisSession& session);
const std::string& lastError(const AnalysisSession& session);

// Moves the session mesh out, together with the face BVH and the face records
// built on it. The session stays prepared with every result it holds; a stage
// that has not run yet fails from then on, having no mesh to run on, until a
// prepare installs one again.
IndexedMesh handOverSessionMesh(AnalysisSession& session);
bool sessionMeshHandedOver(const AnalysisSession& session);

const SessionResults& sessionResults(const AnalysisSession& session);
SessionResults& sessionResults(AnalysisSession& session);

}  // namespace vantrel
