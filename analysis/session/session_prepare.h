#pragma once

#include <vector>

#include "analysis/session/analysis_session.h"

namespace vantrel {

// Installs a mesh and an options record in the session: validates both,
// computes the face metrics, face records and vertex bounds, and keeps each
// stage's cached result only while the mesh and the options that stage reads
// are unchanged. On failure the whole session returns to its defaults
// (options included, not prepared) with the failure's prepare status and
// message as its last error. Nothing throws out of it.
AnalysisResult prepare(AnalysisSession& session, const std::vector<Vec3>& vertices,
                       const std::vector<Face>& faces, const AnalysisOptions& options);

// The face records of the session mesh, with the normals negated when the face
// metrics found the mesh wound inward; the state's flag tells they are built.
AnalysisResult buildSessionFaceRecords(AnalysisSessionState& state);

}  // namespace vantrel
