#pragma once

#include <vector>

#include "analysis/faces/edge_map.h"
#include "analysis/faces/face_records.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

// The opening of a stage that walks the mesh's edges (inner corners, sharp edges): the edges
// of `faces`, `built` when the caller has them and otherwise built into `own`. Returns null
// when the stage ends here, with `result` its outcome: success for a mesh without faces,
// "triangles/faces size mismatch" when the face records do not match the faces, and
// "vertex index exceeds 32-bit range" when the edges cannot be built.
const EdgeMap* openEdgeStage(const std::vector<Face>& faces,
                             const std::vector<FaceRecord>& faceRecords, const EdgeMap* built,
                             EdgeMap& own, AnalysisResult& result);

}  // namespace vantrel
