// Whether a part of the manufacturing result was measured, as the metrics and the artifact
// records both report it.
#pragma once

#include <optional>
#include <string>

#include "record/mesh_model.h"

namespace vantrel {

struct PartAbsence {
    std::string status;  // "failed", "unavailable" or "skipped"
    std::string reason;
};

// Why the inner corners or the sharp edges of a successful manufacturing calculation were not
// measured; none when they were. A part its stage could not deliver keeps zero defaults, which
// must not read as "none found".
std::optional<PartAbsence> innerCornersAbsence(const MeshModel& model);
std::optional<PartAbsence> sharpEdgesAbsence(const MeshModel& model);

}  // namespace vantrel
