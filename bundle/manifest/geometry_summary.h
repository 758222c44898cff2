#pragma once

#include <ostream>

namespace vantrel {

struct MeshModel;

// Writes ,"geometrySummary":{...} for a loaded run; nothing otherwise.
void writeGeometrySummaryJson(std::ostream& out, const MeshModel& model);

}  // namespace vantrel
