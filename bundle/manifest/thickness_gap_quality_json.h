#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "analysis/analysis_options.h"
#include "analysis/stages/scalar_quality_evidence.h"

namespace vantrel {

// Most bytes of summary JSON one evidence object lists, commas included, so that a part with
// many noisy components cannot push the manifest past its size limit; the summaries that do not
// fit count as omitted.
inline constexpr std::uint64_t kComponentSummaryByteLimit = 1048576;

// One evidence record as a compact JSON object. Every number it holds that is not finite is
// written as null. The listed summaries end where the byte limit would be passed, and the
// summary counts and coverage then tell the cut.
void writeScalarQualityEvidenceJson(std::ostream& out, const ScalarQualityEvidence& evidence);

// The compact JSON text of both evidence records with the thresholds and the sampling of
// `faceCount` faces under `options`: the value of the metric "thicknessGapQualityJson".
std::string writeThicknessGapQualityJson(const ScalarQualityEvidence& thicknessEvidence,
                                         const ScalarQualityEvidence& gapEvidence,
                                         const ThicknessGapOptions& options,
                                         std::uint64_t faceCount);

}  // namespace vantrel
