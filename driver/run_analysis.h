#pragma once

#include <string>

#include "record/mesh_model.h"

namespace vantrel {

// Loads the source and carries the run through every computation into the
// returned record; every failure is recorded there, nothing is thrown.
MeshModel runAnalysis(ToolKind toolKind, const std::string& sourcePath);

// The part of a path after its last "/" or "\".
std::string sourceFileNameOf(const std::string& sourcePath);

}  // namespace vantrel
