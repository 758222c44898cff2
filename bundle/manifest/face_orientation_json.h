#pragma once

#include <string>

namespace vantrel {

struct MeshModel;

// The face-frame and face-metric details behind the face-area metrics, as one
// compact JSON object. Meant for a run whose manufacturing metrics succeeded.
std::string writeFaceOrientationJson(const MeshModel& model);

}  // namespace vantrel
