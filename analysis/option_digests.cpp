/*
 * Digests the option fields each analysis stage reads into 64-bit FNV-1a values, so a cached stage
 * result can be matched to the options it ran with. The mixers fold in bytes, 32-bit words and
 * double bit patterns, commonOptionsDigest covers the shared fields, and combineStageDigests
 * chains the per-stage digests. The order of mixing is part of each digest, so reordering or
 * adding a field changes it.
 */
#include "analysis/option_digests.h"

#include <bit>
#include <initializer_list>

namespace vantrel {
namespace {

// One FNV-1a step: xor the byte in, then multiply by the prime.
std::uint64_t mixByte(std::uint64_t h, std::uint8_t b) {
    return (h ^ b) * kFnvPrime;
}

std::uint64_t mixU32(std::uint64_t h, std::uint32_t v) {
    // Bytes go lowest first, so 0x01020304 is mixed as 04, 03, 02, 01 on any host.
    for (int i = 0; i < 4; ++i) {
        h = mixByte(h, static_cast<std::uint8_t>(v >> (8 * i)));
    }
    return h;
}

std::uint64_t mixDoubles(std::uint64_t h, std::initializer_list<double> values) {
    for (double v : values) {
        // Hashing the bit pattern means 0.0 and -0.0 give different digests, as do any two values
        // that differ in a single bit.
        h = fnvMixWordBytes(h, std::bit_cast<std::uint64_t>(v));
    }
    return h;
}

}  // namespace

std::uint64_t commonOptionsDigest(std::uint64_t h, const AnalysisOptions& o) {
    h = mixDoubles(
        h, {o.axisToleranceDeg, o.planarToleranceDeg, o.smoothToleranceDeg, o.clusterAngleDeg,
            o.minClusterWeightFraction, o.minFrameRotationDeg, o.planeAreaFloor, o.smallRadiusLimit,
            o.classifyDistanceFactor, o.cornerEndFacingDeg, o.axialAlignDeg, o.axialParallelDeg,
            o.axialMinTurnDeg, o.closureTolerance});
    h = mixByte(h, o.computeFaceAxisCodes);
    h = mixByte(h, o.orientOutward);
    h = mixByte(h, o.referenceIsObb);
    // The nine axis components go in row order x, y, z.
    const Mat3& r = o.referenceAxes;
    return mixDoubles(h, {r.x.x, r.x.y, r.x.z, r.y.x, r.y.y, r.y.z, r.z.x, r.z.y, r.z.z});
}

std::uint64_t stageOptionsDigest(AnalysisStage stage, const AnalysisOptions& o) {
    std::uint64_t h = kFnvStart;
    switch (stage) {
        case AnalysisStage::topology:
            // Only the enabled flag reaches this stage's digest.
            return mixByte(h, o.topologyEnabled);
        case AnalysisStage::innerCorners:
            h = commonOptionsDigest(h, o);
            h = mixDoubles(h, {o.cornerAxisAlignDeg, o.cornerChainAngleDeg, o.cornerMaxOpeningDeg,
                               o.cornerMinLength, o.approachAxisDeg, o.cornerProbeOffset,
                               o.cornerToolDiameter, o.cornerProbeLift, o.faceFacingToleranceDeg});
            return mixByte(h, o.innerCornersEnabled);
        case AnalysisStage::sharpEdges:
            // The common options are not folded in here, only the orientation flag among them, so
            // the shared tolerances do not affect this digest.
            h = mixByte(h, o.orientOutward);
            h = mixDoubles(h, {o.sharpMaxInteriorDeg, o.sharpMinInteriorDeg, o.sharpMinChainLen,
                               o.sharpMinEdgeLen});
            h = mixU32(h, o.sharpMinChainEdges);
            return mixByte(h, o.sharpEdgesEnabled);
        case AnalysisStage::thicknessGap:
            h = commonOptionsDigest(h, o);
            h = fnvMixWordBytes(h, o.scalarMaxSampledFaces);
            h = mixByte(h, o.scalarPerFaceOutput);
            h = mixByte(h, o.scalarThickness);
            h = mixByte(h, o.scalarGap);
            // Includes the sheet and dominant-wall thresholds, so changing any of them alters this
            // stage's digest too.
            h = mixDoubles(
                h, {o.scalarOpposedMinDeg, o.scalarMeshNoiseRelativeFloor,
                    o.scalarMinimumPatchAreaMm2, o.sheetMinWallAreaRatio, o.dominantWallTolerance,
                    o.sheetMinPlateAspect, o.sheetMinWallConsistency, o.edgeFactor,
                    o.sheetMinThickness, o.sheetMaxThickness, o.sheetMinAxisAlignedRatio});
            return mixByte(h, o.thicknessGapEnabled);
        case AnalysisStage::volumes:
            h = commonOptionsDigest(h, o);
            h = mixDoubles(h, {o.volumesCellSize});
            for (std::uint8_t b : {o.volumesMeasureFromBounds, o.volumesDirectional,
                                   o.volumesProcess, o.volumesUndercut, o.volumesCellExport}) {
                h = mixByte(h, b);
            }
            h = mixU32(h, o.volumesMaxExportCells);
            h = mixU32(h, o.volumesGridResolution);
            return mixByte(h, o.volumesEnabled);
    }
    // Reached only for an index outside the cases, and returns the unmixed start value.
    return h;
}

std::uint64_t combineStageDigests(const AnalysisOptions& options) {
    std::uint64_t h = kFnvStart;
    for (std::uint32_t i = 0; i < kAnalysisStageCount; ++i) {
        // Each stage digest is folded in as a whole 64-bit word, in stage index order.
        h = fnvMixWordBytes(h, stageOptionsDigest(static_cast<AnalysisStage>(i), options));
    }
    return h;
}

}  // namespace vantrel
