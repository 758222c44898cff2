#pragma once

#include <filesystem>

#include "artifacts/artifact_records.h"

namespace vantrel {

struct MeshModel;

// Writes the artifacts of a loaded run into the staging files directory and
// lists what was staged. Exceptions outside the writers' own handlers
// propagate to the caller.
ArtifactSet writeArtifacts(const MeshModel& model, const OutputDir& filesDir);

}  // namespace vantrel
