#pragma once

#include <cstdint>
#include <vector>

#include "analysis/analysis_options.h"
#include "analysis/stages/scalar_quality_evidence.h"

namespace vantrel {

// Lengths in mm. A value is -1 when its face had no hit or was not sampled and
// 0 when it belongs to a removed thickness component.
struct ThicknessGapResult {
    std::vector<double> thickness;
    std::vector<double> gap;
    std::vector<std::uint8_t> thicknessValid;
    std::vector<std::uint8_t> gapValid;
    std::vector<std::uint32_t> thicknessComponentIds;  // kept component id + 1, 0 none
    std::vector<std::uint32_t> gapComponentIds;
    ScalarQualityEvidence thicknessEvidence;
    ScalarQualityEvidence gapEvidence;
    double minThickness = -1.0;
    double minGap = -1.0;
    double thinFaceAreaRatio = 0.0;
    double narrowGapAreaRatio = 0.0;
    bool isSheet = false;
    double dominantWallThickness = -1.0;
    double wallAreaRatio = 0.0;
    double plateAspect = 0.0;
    double wallConsistency = 0.0;
    double axisAlignedRatio = 0.0;
    double edgeAreaRatio = 0.0;
};

}  // namespace vantrel
