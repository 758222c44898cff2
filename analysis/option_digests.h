#pragma once

#include <cstdint>

#include "analysis/analysis_options.h"

namespace vantrel {

// Digests of the options each stage reads, so that a prepare keeps a stage's
// cached result only while its options are unchanged. All are FNV-1a over the
// little-endian bytes of the values (a double as its bit pattern).

// Continues `h` over the options shared by the face metrics and stages
// innerCorners, thicknessGap and volumes.
std::uint64_t commonOptionsDigest(std::uint64_t h, const AnalysisOptions& options);

// The digest of one stage's options; the start value for an index above 4.
std::uint64_t stageOptionsDigest(AnalysisStage stage, const AnalysisOptions& options);

// The five stage digests in stage order, hashed from the start value.
std::uint64_t combineStageDigests(const AnalysisOptions& options);

}  // namespace vantrel
