#pragma once

#include <ostream>

namespace vantrel {

struct MeshModel;

// The entries of the manifest "metrics" object, separated by ",", without the
// surrounding braces.
void writeManifestMetrics(std::ostream& out, const MeshModel& model);

}  // namespace vantrel
