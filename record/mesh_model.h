#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "analysis/analysis_options.h"
#include "analysis/faces/face_frame.h"
#include "analysis/grid/volume_grid_records.h"
#include "analysis/manufacturing/manufacturing_metrics.h"
#include "analysis/session/analysis_session.h"
#include "analysis/stages/stage_volumes.h"
#include "meshcore/geometry/material_bodies.h"
#include "meshcore/geometry/self_intersections.h"
#include "meshcore/geometry/shell_containment.h"
#include "meshcore/input/mesh_repair_state.h"
#include "meshcore/mesh_types.h"
#include "meshcore/repair/repair_pipeline.h"
#include "record/tool_kind.h"

namespace vantrel {

struct StageResult {
    bool ran = false;
    StageStatus status = StageStatus::pending;
    std::string message;
};

// The run record: every fact about the source, the meshes, and every result
// and failure message of the analysis, in the order the run fills them.
struct MeshModel {
    ToolKind toolKind = ToolKind::analyse;
    std::string sourcePath;
    std::string sourceFileName;
    std::uint64_t sourceBytes = 0;
    std::string sourceSha256;
    MeshRepairState repairState;
    bool loaded = false;
    std::string loadMessage;
    RepairResult repair;
    bool sessionPrepared = false;
    FaceFrame faceFrame;
    AnalysisOptions options;
    AnalysisSession analysisSession;
    bool analysisUsesAcceptedMesh = false;
    std::array<StageResult, 5> stages;
    bool containmentOk = false;
    ShellContainmentResult strictShellContainment;
    std::string containmentMessage;
    // The pair scans of the run: the self-intersection collection of the
    // accepted mesh, once the run made it (along its containment's walk when
    // both walk the same candidates), with the selfIntersectionInputDigest of
    // the mesh it read, and the wall time of each scan that ran.
    bool selfIntersectionsCollected = false;
    std::uint64_t selfIntersectionMeshDigest = 0;
    bool selfIntersectionsShareContainmentScan = false;
    AnalysisResult selfIntersectionResult;
    SelfIntersectionReport selfIntersections;
    double containmentScanMs = 0.0;
    double selfIntersectionScanMs = 0.0;
    bool ownershipRan = false;
    bool ownershipOk = false;
    MaterialBodyOwnership ownership;
    std::string ownershipMessage;
    bool manufacturingRan = false;
    bool manufacturingOk = false;
    ManufacturingResult manufacturing;
    std::string manufacturingMessage;
    Vec3 faceFrameExtents;
    bool faceFrameExtentsOk = false;
    bool volumeGridTried = false;
    VolumeGridAdoption volumeGrid;
    std::string volumeGridMessage;
    Vec3 gridBboxExtents;
    Transform3x4 analysisToDisplayTransform;
    bool gridUndercutAdopted = false;
    DirectionalVolumes gridUndercut;
    IndexedMesh gridFrameMesh;
};

// The mesh the analysis runs on: the accepted mesh when the repair produced
// one the run uses, else the source mesh.
inline const IndexedMesh& analysisMesh(const MeshModel& model) {
    return model.analysisUsesAcceptedMesh ? model.repairState.acceptedMesh
                                          : model.repairState.sourceMesh;
}

// The winding the session and the grid read: the metric mesh when it holds the
// analysis mesh's vertices and faces, only wound with outward solids and
// inward cavities; else the analysis mesh itself.
const IndexedMesh& analysisWinding(const MeshModel& model);

// The mesh the session, its stages, containment, manufacturing and the grid
// read: the analysis mesh's vertices and faces in the same order, wound as
// the metric mesh winds them when the run found the two to hold the same
// faces. Empty until the session is prepared; once the session handed its
// copy back to the record, the record's mesh of the same bytes.
inline const IndexedMesh& sessionMesh(const MeshModel& model) {
    if (sessionMeshHandedOver(model.analysisSession)) {
        return analysisWinding(model);
    }
    return sessionResults(model.analysisSession).mesh;
}

// The entry of `stages` for one stage, and whether that stage ran and
// succeeded: what "the stage succeeded" means for every reader of the record.
inline const StageResult& stageResultAt(const MeshModel& model, AnalysisStage stage) {
    return model.stages.at(static_cast<std::size_t>(stage));
}

inline StageResult& stageResultAt(MeshModel& model, AnalysisStage stage) {
    return model.stages.at(static_cast<std::size_t>(stage));
}

inline bool stageRanWithSuccess(const MeshModel& model, AnalysisStage stage) {
    const StageResult& result = stageResultAt(model, stage);
    return result.ran && result.status == StageStatus::success;
}

}  // namespace vantrel
