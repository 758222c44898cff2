#pragma once

#include <ostream>

namespace vantrel {

struct MeshModel;

// Writes ,"evidence":{...} when the analysis session was prepared; nothing
// otherwise.
void writeEvidenceJson(std::ostream& out, const MeshModel& model);

}  // namespace vantrel
