#pragma once

#include <functional>
#include <string>
#include <vector>

#include "analysis/analysis_options.h"
#include "analysis/faces/face_frame.h"
#include "analysis/grid/volume_grid_adoption.h"
#include "analysis/grid/volume_grid_records.h"
#include "analysis/manufacturing/manufacturing_frame.h"
#include "analysis/manufacturing/manufacturing_metrics.h"
#include "analysis/session/analysis_session.h"
#include "analysis/session/stage_runner.h"
#include "meshcore/geometry/material_bodies.h"
#include "meshcore/geometry/shell_containment.h"
#include "meshcore/mesh_types.h"
#include "meshcore/repair/repair_pipeline.h"
#include "record/mesh_model.h"

namespace vantrel {

// The computations the run calls after the load, one slot each, holding the
// engine by default. A test puts a failing stand-in into one slot to see that
// only the steps needing it stop; a benchmark wraps them to time each step.
struct RunSteps {
    std::function<RepairResult(MeshRepairState&, const RepairOptions&)> repair = repairMesh;
    std::function<AnalysisResult(AnalysisSession&, const IndexedMesh&, AnalysisOptions&,
                                 FaceFrame&)>
        prepareFrame = prepareManufacturingFrame;
    std::function<AnalysisResult(AnalysisSession&, AnalysisStage)> runStage = vantrel::runStage;
    std::function<AnalysisResult(const std::vector<Vec3>&, const std::vector<Face>&,
                                 const std::vector<TopologyComponent>&, ShellContainmentResult&)>
        containment = computeStrictShellContainment;
    std::function<bool(const TopologyResult&, const ShellContainmentResult&, MaterialBodyOwnership&,
                       std::string&)>
        materialBodies = assignMaterialBodies;
    std::function<bool(const std::vector<Vec3>&, const Mat3&, Vec3&)> extents =
        computeFaceFrameExtents;
    std::function<AnalysisResult(AnalysisSession&, const std::vector<Vec3>&,
                                 const std::vector<Face>&, const AnalysisOptions&,
                                 ManufacturingResult&)>
        manufacturing = runManufacturing;
    std::function<AnalysisResult(const FlatIndexedMesh&, const Bounds3&, const Transform3x4&, bool,
                                 const VolumeGridOptions&, VolumeGridAdoption&)>
        volumeGrid = adoptVolumeGrid;
    // Runs after the source's bytes were read and before they are checked
    // against the file as it is now; a test changes the file here.
    std::function<void()> afterSourceRead;
    // Runs after the source's bytes were read and hashed and before they are parsed; a test
    // rewrites the file here.
    std::function<void()> beforeSourceParse;
};

// runAnalysis with the given computations.
MeshModel runAnalysisWith(ToolKind toolKind, const std::string& sourcePath, const RunSteps& steps);

// Repair, frame and session, stages, containment and bodies, extents,
// manufacturing, the grid and its display copies, on a record whose source
// was loaded.
void runLoadedAnalysis(MeshModel& model, const RunSteps& steps);

// Whether the mesh the session read (and the grid gets) is closed: every edge
// used by exactly two faces, as the run's topology finds it or, when the
// topology stage failed, as a count of the edge uses finds it.
bool analysisMeshClosed(const MeshModel& model);

}  // namespace vantrel
