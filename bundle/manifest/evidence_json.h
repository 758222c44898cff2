#pragma once

#include <ostream>
#include <string>

#include "analysis/analysis_options.h"

namespace vantrel {

struct MeshModel;

// Writes ,"evidence":{...} when the analysis session was prepared; nothing
// otherwise. A number a producer left non-finite prints as null, so the
// manifest always parses.
void writeEvidenceJson(std::ostream& out, const MeshModel& model);

// {"status","ms","message"} of one stage of the run record.
void writeStageJson(std::ostream& out, const MeshModel& model, AnalysisStage stage, double ms);

// The material-body ownership object of the evidence.
std::string writeOwnershipJson(const MeshModel& model);

}  // namespace vantrel
