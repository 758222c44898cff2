/*
 * Checks which digests each analysis option reaches, and the exact bytes those digests hash.
 * changedDigests compares two option sets one digest at a time and returns a bitmask: bits 0 to 4
 * stand for the five stages in enum order, and bit 5 for the common digest. The first test changes
 * one field at a time from the defaults and matches the mask against its table. The second test
 * rebuilds the expected byte streams with Bytes, hashes them with the same FNV-1a loop the digests
 * must use, and compares the results.
 */
#include "analysis/option_digests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace vantrel {
namespace {

// Bit 5 sits just above the five stage bits, so one mask can hold both the stage results and the
// common result.
constexpr unsigned kCommon = 1u << 5;
// Maps a stage index to its bit; for example, stage(3) is 8 and stage(4) is 16.
constexpr unsigned stage(int s) {
    return 1u << s;
}

struct FieldCase {
    const char* field;
    std::function<void(AnalysisOptions&)> change;
    unsigned digests;  // stages whose digest must change, and kCommon
};

// Builds the mask for the digests that differ between a and b; a change that reaches only the
// thicknessGap digest gives stage(3), which is 8.
unsigned changedDigests(const AnalysisOptions& a, const AnalysisOptions& b) {
    unsigned mask = 0;
    // Assumes exactly five stages, with indices 0 to 4 cast straight to AnalysisStage.
    for (int s = 0; s < 5; ++s) {
        const auto st = static_cast<AnalysisStage>(s);
        if (stageOptionsDigest(st, a) != stageOptionsDigest(st, b)) {
            mask |= stage(s);
        }
    }
    // Both sides start from the same seed, so only the options can make the two results differ.
    if (commonOptionsDigest(kFnvStart, a) != commonOptionsDigest(kFnvStart, b)) {
        mask |= kCommon;
    }
    return mask;
}

// A prepare keeps a stage's result exactly while the options it reads are
// unchanged, so each option must reach its own digests and no others.
TEST(OptionDigests, EachOptionReachesExactlyItsDigests) {
    // A common option must change the common digest and the innerCorners, thicknessGap and volumes
    // digests (stages 1, 3 and 4), but not topology or sharpEdges.
    const unsigned common = kCommon | stage(1) | stage(3) | stage(4);
    // Each change moves one field off its default: doubles go up by 0.25 (one goes down), and
    // flags are flipped. The four fields with 0 reach no digest at all. orientOutward reaches
    // sharpEdges as well as the common set, and each enabled flag reaches only its own stage.
    // scalarMaxSampledFaces is given a value that needs more than 32 bits.
    const std::vector<FieldCase> cases = {
        {"axisToleranceDeg", [](AnalysisOptions& o) { o.axisToleranceDeg += 0.25; }, common},
        {"planarToleranceDeg", [](AnalysisOptions& o) { o.planarToleranceDeg += 0.25; }, common},
        {"smoothToleranceDeg", [](AnalysisOptions& o) { o.smoothToleranceDeg += 0.25; }, common},
        {"clusterAngleDeg", [](AnalysisOptions& o) { o.clusterAngleDeg += 0.25; }, common},
        {"minClusterWeightFraction", [](AnalysisOptions& o) { o.minClusterWeightFraction += 0.25; },
         common},
        {"minFrameRotationDeg", [](AnalysisOptions& o) { o.minFrameRotationDeg += 0.25; }, common},
        {"planeAreaFloor", [](AnalysisOptions& o) { o.planeAreaFloor += 0.25; }, common},
        {"smallRadiusLimit", [](AnalysisOptions& o) { o.smallRadiusLimit += 0.25; }, common},
        {"axialAlignDeg", [](AnalysisOptions& o) { o.axialAlignDeg += 0.25; }, common},
        {"axialParallelDeg", [](AnalysisOptions& o) { o.axialParallelDeg += 0.25; }, common},
        {"axialMinTurnDeg", [](AnalysisOptions& o) { o.axialMinTurnDeg += 0.25; }, common},
        {"axialMinLength", [](AnalysisOptions& o) { o.axialMinLength += 0.25; }, 0},
        {"fullArcDeg", [](AnalysisOptions& o) { o.fullArcDeg += 0.25; }, 0},
        {"axialMinWidth", [](AnalysisOptions& o) { o.axialMinWidth += 0.25; }, 0},
        {"deepCornerRatio", [](AnalysisOptions& o) { o.deepCornerRatio += 0.25; }, 0},
        {"classifyDistanceFactor", [](AnalysisOptions& o) { o.classifyDistanceFactor += 0.25; },
         common},
        {"cornerEndFacingDeg", [](AnalysisOptions& o) { o.cornerEndFacingDeg += 0.25; }, common},
        {"computeFaceAxisCodes", [](AnalysisOptions& o) { o.computeFaceAxisCodes = 1; }, common},
        {"closureTolerance", [](AnalysisOptions& o) { o.closureTolerance += 0.25; }, common},
        {"orientOutward", [](AnalysisOptions& o) { o.orientOutward = 0; }, common | stage(2)},
        {"referenceAxes", [](AnalysisOptions& o) { o.referenceAxes.z.y = 0.5; }, common},
        {"referenceIsObb", [](AnalysisOptions& o) { o.referenceIsObb = 1; }, common},
        {"cornerAxisAlignDeg", [](AnalysisOptions& o) { o.cornerAxisAlignDeg += 0.25; }, stage(1)},
        {"cornerChainAngleDeg", [](AnalysisOptions& o) { o.cornerChainAngleDeg += 0.25; },
         stage(1)},
        {"cornerMaxOpeningDeg", [](AnalysisOptions& o) { o.cornerMaxOpeningDeg += 0.25; },
         stage(1)},
        {"cornerMinLength", [](AnalysisOptions& o) { o.cornerMinLength += 0.25; }, stage(1)},
        {"approachAxisDeg", [](AnalysisOptions& o) { o.approachAxisDeg += 0.25; }, stage(1)},
        {"cornerProbeOffset", [](AnalysisOptions& o) { o.cornerProbeOffset += 0.25; }, stage(1)},
        {"cornerToolDiameter", [](AnalysisOptions& o) { o.cornerToolDiameter += 0.25; }, stage(1)},
        {"cornerProbeLift", [](AnalysisOptions& o) { o.cornerProbeLift += 0.25; }, stage(1)},
        {"faceFacingToleranceDeg", [](AnalysisOptions& o) { o.faceFacingToleranceDeg += 0.25; },
         stage(1)},
        {"sharpMaxInteriorDeg", [](AnalysisOptions& o) { o.sharpMaxInteriorDeg += 0.25; },
         stage(2)},
        {"sharpMinInteriorDeg", [](AnalysisOptions& o) { o.sharpMinInteriorDeg += 0.25; },
         stage(2)},
        {"sharpMinChainLen", [](AnalysisOptions& o) { o.sharpMinChainLen += 0.25; }, stage(2)},
        {"sharpMinChainEdges", [](AnalysisOptions& o) { o.sharpMinChainEdges += 1; }, stage(2)},
        {"sharpMinEdgeLen", [](AnalysisOptions& o) { o.sharpMinEdgeLen += 0.25; }, stage(2)},
        {"scalarOpposedMinDeg", [](AnalysisOptions& o) { o.scalarOpposedMinDeg += 0.25; },
         stage(3)},
        {"scalarMeshNoiseRelativeFloor",
         [](AnalysisOptions& o) { o.scalarMeshNoiseRelativeFloor += 0.25; }, stage(3)},
        {"scalarMinimumPatchAreaMm2",
         [](AnalysisOptions& o) { o.scalarMinimumPatchAreaMm2 += 0.25; }, stage(3)},
        {"scalarMaxSampledFaces", [](AnalysisOptions& o) { o.scalarMaxSampledFaces = 1ull << 40; },
         stage(3)},
        {"scalarPerFaceOutput", [](AnalysisOptions& o) { o.scalarPerFaceOutput = 0; }, stage(3)},
        {"scalarThickness", [](AnalysisOptions& o) { o.scalarThickness = 0; }, stage(3)},
        {"scalarGap", [](AnalysisOptions& o) { o.scalarGap = 0; }, stage(3)},
        {"sheetMinWallAreaRatio", [](AnalysisOptions& o) { o.sheetMinWallAreaRatio += 0.25; },
         stage(3)},
        {"dominantWallTolerance", [](AnalysisOptions& o) { o.dominantWallTolerance += 0.25; },
         stage(3)},
        {"sheetMinPlateAspect", [](AnalysisOptions& o) { o.sheetMinPlateAspect += 0.25; },
         stage(3)},
        {"sheetMinWallConsistency", [](AnalysisOptions& o) { o.sheetMinWallConsistency -= 0.25; },
         stage(3)},
        {"edgeFactor", [](AnalysisOptions& o) { o.edgeFactor += 0.25; }, stage(3)},
        {"sheetMinThickness", [](AnalysisOptions& o) { o.sheetMinThickness += 0.25; }, stage(3)},
        {"sheetMaxThickness", [](AnalysisOptions& o) { o.sheetMaxThickness += 0.25; }, stage(3)},
        {"sheetMinAxisAlignedRatio", [](AnalysisOptions& o) { o.sheetMinAxisAlignedRatio += 0.25; },
         stage(3)},
        {"volumesCellSize", [](AnalysisOptions& o) { o.volumesCellSize += 0.25; }, stage(4)},
        {"volumesMeasureFromBounds", [](AnalysisOptions& o) { o.volumesMeasureFromBounds = 1; },
         stage(4)},
        {"volumesDirectional", [](AnalysisOptions& o) { o.volumesDirectional = 0; }, stage(4)},
        {"volumesProcess", [](AnalysisOptions& o) { o.volumesProcess = 0; }, stage(4)},
        {"volumesUndercut", [](AnalysisOptions& o) { o.volumesUndercut = 0; }, stage(4)},
        {"volumesCellExport", [](AnalysisOptions& o) { o.volumesCellExport = 0; }, stage(4)},
        {"volumesMaxExportCells", [](AnalysisOptions& o) { o.volumesMaxExportCells = 1 << 24; },
         stage(4)},
        {"volumesGridResolution", [](AnalysisOptions& o) { o.volumesGridResolution = 256; },
         stage(4)},
        {"topologyEnabled", [](AnalysisOptions& o) { o.topologyEnabled = 0; }, stage(0)},
        {"innerCornersEnabled", [](AnalysisOptions& o) { o.innerCornersEnabled = 0; }, stage(1)},
        {"sharpEdgesEnabled", [](AnalysisOptions& o) { o.sharpEdgesEnabled = 0; }, stage(2)},
        {"thicknessGapEnabled", [](AnalysisOptions& o) { o.thicknessGapEnabled = 0; }, stage(3)},
        {"volumesEnabled", [](AnalysisOptions& o) { o.volumesEnabled = 0; }, stage(4)},
    };
    // Every case compares against these untouched defaults, not against the previous case.
    const AnalysisOptions defaults;
    for (const FieldCase& c : cases) {
        // A fresh object for each case keeps changes from piling up across rows.
        AnalysisOptions changed;
        c.change(changed);
        // The field name is streamed so that a failure names its row.
        EXPECT_EQ(changedDigests(defaults, changed), c.digests) << c.field;
        // Every stage digest reaches the combined one.
        EXPECT_EQ(combineStageDigests(changed) != combineStageDigests(defaults),
                  (c.digests & ~kCommon) != 0)
            << c.field;
    }
}

// Reference FNV-1a over an explicit byte sequence.
struct Bytes {
    // Holds the bytes in the order the digest is expected to read them.
    std::vector<unsigned char> data;
    // Appends the n raw bytes of the value as they sit in memory, and returns the object so that
    // calls can be chained.
    Bytes& add(const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        data.insert(data.end(), b, b + n);  // the test machine is little-endian
        return *this;
    }
    // Each helper fixes the width one field adds: 8 bytes for a double or a 64-bit count, 4 for a
    // 32-bit count, and 1 for a flag.
    Bytes& d(double v) { return add(&v, 8); }
    Bytes& u32(std::uint32_t v) { return add(&v, 4); }
    Bytes& u64(std::uint64_t v) { return add(&v, 8); }
    Bytes& u8(std::uint8_t v) { return add(&v, 1); }
    // Hashes byte by byte, XOR and then multiply, with unsigned wraparound modulo 2^64. The digest
    // expectations below hold only if kFnvStart equals this starting value.
    std::uint64_t fnv() const {
        std::uint64_t h = 0x14650fb0739d0383ull;
        for (unsigned char b : data) {
            h = (h ^ b) * 0x100000001b3ull;
        }
        return h;
    }
};

// The byte order and widths are part of the cache key a session stores.
TEST(OptionDigests, HashTheDocumentedByteSequence) {
    AnalysisOptions o;
    // Every byte of this value is different, so a wrong width or byte order would give a different
    // hash.
    o.sharpMinChainEdges = 0x01020304;
    o.volumesMaxExportCells = 0x0a0b0c0d;
    // A value that differs from the default of 400 and lies inside the allowed range of 1 to 512.
    o.volumesGridResolution = 300;
    // Cleared so that the flag shows up as a zero byte in both the sharpEdges stream and the
    // common stream.
    o.orientOutward = 0;

    // The topology digest covers a single byte, which is why only topologyEnabled reached stage(0)
    // in the table.
    EXPECT_EQ(stageOptionsDigest(AnalysisStage::topology, o), Bytes{}.u8(1).fnv());
    // sharpEdges does not start with the common bytes. Its stream is the orientOutward byte, four
    // doubles, the chain-edge count as 4 bytes and a trailing 1 byte.
    EXPECT_EQ(stageOptionsDigest(AnalysisStage::sharpEdges, o),
              Bytes{}.u8(0).d(30.0).d(1.0).d(5.0).d(0.0).u32(0x01020304).u8(1).fnv());

    // The common stream is fourteen doubles, then three flag bytes (all zero with these options),
    // then the nine reference-axis values, one axis at a time.
    Bytes common;
    for (double v :
         {0.5, 0.5, 40.0, 1.0, 0.02, 1.0, 0.0, 2.0, 3.0, 80.0, 9.65, 10.25, 22.0, 0.001}) {
        common.d(v);
    }
    common.u8(0).u8(0).u8(0);
    for (double v : {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0}) {
        common.d(v);
    }
    // Seeding with kFnvStart makes this a digest of the common bytes alone.
    EXPECT_EQ(commonOptionsDigest(kFnvStart, o), common.fnv());

    // The volumes stream extends the common bytes and does not hash the common digest, so the
    // common fields are hashed again inside the stage.
    Bytes volumes = common;
    // The export-cell limit and the grid resolution each take 4 bytes, in that order, followed by
    // a trailing 1 byte.
    volumes.d(0.0).u8(0).u8(1).u8(1).u8(1).u8(1).u32(0x0a0b0c0d).u32(300).u8(1);
    EXPECT_EQ(stageOptionsDigest(AnalysisStage::volumes, o), volumes.fnv());

    // The thicknessGap stream also begins with the common bytes. After them come a 64-bit zero,
    // three flag bytes, eleven doubles and a trailing flag byte.
    Bytes thickness = common;
    thickness.u64(0).u8(1).u8(1).u8(1);
    for (double v : {155.0, 1e-6, 8.0, 0.5, 0.1, 5.0, 0.985, 3.0, 0.5, 5.0, 0.3}) {
        thickness.d(v);
    }
    thickness.u8(1);
    EXPECT_EQ(stageOptionsDigest(AnalysisStage::thicknessGap, o), thickness.fnv());

    // The combined digest hashes the five stage digests as 8-byte values in stage order, not the
    // options themselves.
    Bytes combined;
    for (int s = 0; s < 5; ++s) {
        combined.u64(stageOptionsDigest(static_cast<AnalysisStage>(s), o));
    }
    EXPECT_EQ(combineStageDigests(o), combined.fnv());
}

}  // namespace
}  // namespace vantrel
