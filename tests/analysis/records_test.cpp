/*
 * Pins the numeric values of the shared enums at compile time, and tests validateAnalysisOptions
 * with a boundary table and a per-field sweep. It also checks that stage names convert both ways,
 * and that options and result records start with the expected defaults. Each table case applies
 * one change to a default-constructed AnalysisOptions, so the defaults must themselves be valid.
 * The field sweep goes through member pointers, so one loop covers every double that must be
 * finite and not negative. The remaining tests construct a default record and check its fields one
 * by one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_options.h"
#include "analysis/faces/face_frame.h"
#include "analysis/grid/volume_grid_records.h"
#include "analysis/manufacturing/manufacturing_metrics.h"
#include "analysis/stages/stage_thickness_gap.h"
#include "analysis/stages/stage_volumes.h"
#include "meshcore/geometry/material_bodies.h"
#include "meshcore/geometry/shell_containment.h"
#include "meshcore/repair/repair_pipeline.h"

namespace vantrel {
namespace {

// The numeric values are printed, stored and compared across the system.
static_assert(static_cast<int>(AnalysisStage::volumes) == 4);
// A static_assert fails the build, so renumbering any of these enums shows up here rather than at
// run time.
static_assert(static_cast<int>(StageStatus::unavailable) == 4);
static_assert(static_cast<int>(StageReason::invalidStage) == 3);
static_assert(static_cast<int>(StageReason::exception) == 5);
static_assert(static_cast<int>(PrepareStatus::invalidInput) == 3);
static_assert(static_cast<int>(PrepareStatus::faceMetricFailure) == 4);
static_assert(static_cast<int>(PrepareStatus::exception) == 5);
static_assert(static_cast<int>(RepairOutcome::bestEffort) == 2);
static_assert(static_cast<int>(RepairOutcome::exception) == 4);
static_assert(static_cast<int>(ResolverAction::failed) == 2);
static_assert(static_cast<int>(EvidenceState::unavailable) == 3);
// The two containment enums give pointInShell different values (7 and 4), so a number from one
// cannot stand for the other.
static_assert(static_cast<int>(ContainmentFailureKind::pointInShell) == 7);
static_assert(static_cast<int>(ContainmentWitnessKind::pointInShell) == 4);
static_assert(static_cast<int>(ManufacturingPartStatus::unavailable) == 3);

// Used to check that non-finite values are refused where a rule applies and accepted where none
// does.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// name becomes the gtest parameter name, so it must be unique and contain only letters, digits and
// underscores.
struct OptionsCase {
    const char* name;
    std::function<void(AnalysisOptions&)> change;
    bool valid;
};

class ValidateAnalysisOptions : public ::testing::TestWithParam<OptionsCase> {};

// Every row starts from valid defaults, so the result reflects that row's single change alone.
TEST_P(ValidateAnalysisOptions, Rule) {
    AnalysisOptions o;
    GetParam().change(o);
    EXPECT_EQ(validateAnalysisOptions(o), GetParam().valid);
}

// The rows probe each bound on both sides: negative zero passes but -1e-300 fails. The cluster
// fraction, wall-area ratio, consistency and axis-aligned ratio may reach 1 but not exceed it. The
// opposed angle may reach 180. Dominant wall tolerance must stay below 1. The sheet and sharp
// minima may equal their maxima but not exceed them. Grid resolution runs from 1 to 512 and export
// cells up to 1000000. The last five rows show options that accept any value.
INSTANTIATE_TEST_SUITE_P(
    Table, ValidateAnalysisOptions,
    ::testing::Values(
        OptionsCase{"defaults", [](AnalysisOptions&) {}, true},
        OptionsCase{"negativeZero", [](AnalysisOptions& o) { o.axisToleranceDeg = -0.0; }, true},
        OptionsCase{"tinyNegative", [](AnalysisOptions& o) { o.planeAreaFloor = -1e-300; }, false},
        OptionsCase{"clusterFractionOne",
                    [](AnalysisOptions& o) { o.minClusterWeightFraction = 1.0; }, true},
        OptionsCase{"clusterFractionAboveOne",
                    [](AnalysisOptions& o) { o.minClusterWeightFraction = 1.0000001; }, false},
        OptionsCase{"opposed180", [](AnalysisOptions& o) { o.scalarOpposedMinDeg = 180.0; }, true},
        OptionsCase{"opposedAbove180",
                    [](AnalysisOptions& o) { o.scalarOpposedMinDeg = 180.000001; }, false},
        OptionsCase{"wallToleranceBelowOne",
                    [](AnalysisOptions& o) { o.dominantWallTolerance = 0.9999999; }, true},
        OptionsCase{"wallToleranceOne", [](AnalysisOptions& o) { o.dominantWallTolerance = 1.0; },
                    false},
        OptionsCase{"wallAreaRatioOne", [](AnalysisOptions& o) { o.sheetMinWallAreaRatio = 1.0; },
                    true},
        OptionsCase{"wallAreaRatioAboveOne",
                    [](AnalysisOptions& o) { o.sheetMinWallAreaRatio = 1.01; }, false},
        OptionsCase{"consistencyAboveOne",
                    [](AnalysisOptions& o) { o.sheetMinWallConsistency = 1.01; }, false},
        OptionsCase{"axisAlignedAboveOne",
                    [](AnalysisOptions& o) { o.sheetMinAxisAlignedRatio = 1.01; }, false},
        OptionsCase{"sheetThicknessEqual",
                    [](AnalysisOptions& o) { o.sheetMinThickness = o.sheetMaxThickness; }, true},
        // The manufacturing calculation refuses a zero minimum; a prepare does not.
        OptionsCase{"sheetThicknessZero", [](AnalysisOptions& o) { o.sheetMinThickness = 0.0; },
                    true},
        OptionsCase{"sheetThicknessInverted", [](AnalysisOptions& o) { o.sheetMinThickness = 5.5; },
                    false},
        OptionsCase{"sharpAnglesEqual",
                    [](AnalysisOptions& o) { o.sharpMinInteriorDeg = o.sharpMaxInteriorDeg; },
                    true},
        OptionsCase{"sharpAnglesInverted", [](AnalysisOptions& o) { o.sharpMinInteriorDeg = 31.0; },
                    false},
        OptionsCase{"gridResolutionZero", [](AnalysisOptions& o) { o.volumesGridResolution = 0; },
                    false},
        OptionsCase{"gridResolutionOne", [](AnalysisOptions& o) { o.volumesGridResolution = 1; },
                    true},
        OptionsCase{"gridResolution512", [](AnalysisOptions& o) { o.volumesGridResolution = 512; },
                    true},
        OptionsCase{"gridResolution513", [](AnalysisOptions& o) { o.volumesGridResolution = 513; },
                    false},
        OptionsCase{"exportCellsLimit",
                    [](AnalysisOptions& o) { o.volumesMaxExportCells = 1000000; }, true},
        OptionsCase{"exportCellsAboveLimit",
                    [](AnalysisOptions& o) { o.volumesMaxExportCells = 1000001; }, false},
        OptionsCase{"referenceAxisNaN", [](AnalysisOptions& o) { o.referenceAxes.y.z = kNaN; },
                    false},
        OptionsCase{"referenceAxisNegative",
                    [](AnalysisOptions& o) {
                        // A reversed axis is accepted, so only a non-finite component such as NaN
                        // makes the reference axes invalid.
                        o.referenceAxes.x = {-1.0, 0.0, 0.0};
                    },
                    true},
        // Options that no rule covers.
        OptionsCase{"axialMinLengthNegative", [](AnalysisOptions& o) { o.axialMinLength = -5.0; },
                    true},
        OptionsCase{"fullArcNaN", [](AnalysisOptions& o) { o.fullArcDeg = kNaN; }, true},
        OptionsCase{"axialMinWidthInfinite", [](AnalysisOptions& o) { o.axialMinWidth = kInf; },
                    true},
        OptionsCase{"deepCornerRatioNegative", [](AnalysisOptions& o) { o.deepCornerRatio = -1.0; },
                    true},
        OptionsCase{"sharpMinChainEdgesZero", [](AnalysisOptions& o) { o.sharpMinChainEdges = 0; },
                    true}),
    [](const ::testing::TestParamInfo<OptionsCase>& info) { return std::string(info.param.name); });

// Every option that must be a finite number not below zero.
const std::vector<double AnalysisOptions::*> kNonNegativeFields = {
    &AnalysisOptions::axisToleranceDeg,
    &AnalysisOptions::planarToleranceDeg,
    &AnalysisOptions::smoothToleranceDeg,
    &AnalysisOptions::clusterAngleDeg,
    &AnalysisOptions::minClusterWeightFraction,
    &AnalysisOptions::minFrameRotationDeg,
    &AnalysisOptions::planeAreaFloor,
    &AnalysisOptions::smallRadiusLimit,
    &AnalysisOptions::axialAlignDeg,
    &AnalysisOptions::axialParallelDeg,
    &AnalysisOptions::axialMinTurnDeg,
    &AnalysisOptions::classifyDistanceFactor,
    &AnalysisOptions::cornerEndFacingDeg,
    &AnalysisOptions::closureTolerance,
    &AnalysisOptions::cornerAxisAlignDeg,
    &AnalysisOptions::cornerChainAngleDeg,
    &AnalysisOptions::cornerMaxOpeningDeg,
    &AnalysisOptions::cornerMinLength,
    &AnalysisOptions::approachAxisDeg,
    &AnalysisOptions::cornerProbeOffset,
    &AnalysisOptions::cornerToolDiameter,
    &AnalysisOptions::cornerProbeLift,
    &AnalysisOptions::faceFacingToleranceDeg,
    &AnalysisOptions::sharpMaxInteriorDeg,
    &AnalysisOptions::sharpMinInteriorDeg,
    &AnalysisOptions::sharpMinChainLen,
    &AnalysisOptions::sharpMinEdgeLen,
    &AnalysisOptions::scalarOpposedMinDeg,
    &AnalysisOptions::scalarMeshNoiseRelativeFloor,
    &AnalysisOptions::scalarMinimumPatchAreaMm2,
    &AnalysisOptions::sheetMinWallAreaRatio,
    &AnalysisOptions::dominantWallTolerance,
    &AnalysisOptions::sheetMinPlateAspect,
    &AnalysisOptions::sheetMinWallConsistency,
    &AnalysisOptions::edgeFactor,
    &AnalysisOptions::sheetMinThickness,
    &AnalysisOptions::sheetMaxThickness,
    &AnalysisOptions::sheetMinAxisAlignedRatio,
    &AnalysisOptions::volumesCellSize,
};

// For each listed field, each of the four bad values must fail on its own. Negative zero must then
// pass, unless the field is one of the two maxima checked below.
TEST(ValidateAnalysisOptionsFields, EveryBoundedFieldRejectsNegativeAndNonFinite) {
    for (std::size_t i = 0; i < kNonNegativeFields.size(); ++i) {
        const auto field = kNonNegativeFields[i];
        // The index is streamed instead of a name because the list holds only member pointers.
        for (double bad : {-1.0, kNaN, kInf, -kInf}) {
            AnalysisOptions o;
            o.*field = bad;
            EXPECT_FALSE(validateAnalysisOptions(o)) << "field " << i << " value " << bad;
        }
        AnalysisOptions zero;
        // -0.0 compares equal to 0.0, so this also checks that a set sign bit alone does not count
        // as negative.
        zero.*field = -0.0;
        // A zero maximum would undercut its minimum, so only sheet and sharp
        // maxima may fail at zero.
        const bool isMaximum = field == &AnalysisOptions::sheetMaxThickness ||
                               field == &AnalysisOptions::sharpMaxInteriorDeg;
        // A zero sheetMaxThickness falls below the default sheetMinThickness, which is above zero.
        // The same holds for sharpMaxInteriorDeg against sharpMinInteriorDeg.
        EXPECT_EQ(validateAnalysisOptions(zero), !isMaximum) << "field " << i;
    }
}

TEST(StageNames, Names) {
    EXPECT_EQ(stageName(AnalysisStage::topology), "topology");
    EXPECT_EQ(stageName(AnalysisStage::thicknessGap), "thicknessGap");
    // A value outside the five stages gives "?" rather than an error.
    EXPECT_EQ(stageName(static_cast<AnalysisStage>(5)), "?");
}

struct StageNameCase {
    std::string_view text;
    bool ok;
    AnalysisStage stage;  // sharpEdges, the starting value, when the text is refused
};

class ParseStageName : public testing::TestWithParam<StageNameCase> {};

// On refusal, parseStageName must leave stage unchanged, so the refused rows expect the starting
// sharpEdges.
TEST_P(ParseStageName, MatchesOnlyTheExactName) {
    const StageNameCase& c = GetParam();
    AnalysisStage stage = AnalysisStage::sharpEdges;
    EXPECT_EQ(parseStageName(c.text, stage), c.ok);
    EXPECT_EQ(stage, c.stage);
}

// Matching is exact and case-sensitive: a prefix, an extra suffix, a leading space, "?" and the
// empty string are all refused. The length of the string_view counts, so a trailing zero byte is
// refused too.
INSTANTIATE_TEST_SUITE_P(
    StageNames, ParseStageName,
    testing::Values(StageNameCase{"topology", true, AnalysisStage::topology},
                    StageNameCase{"innerCorners", true, AnalysisStage::innerCorners},
                    StageNameCase{"sharpEdges", true, AnalysisStage::sharpEdges},
                    StageNameCase{"thicknessGap", true, AnalysisStage::thicknessGap},
                    StageNameCase{"volumes", true, AnalysisStage::volumes},
                    StageNameCase{"Topology", false, AnalysisStage::sharpEdges},
                    StageNameCase{"volume", false, AnalysisStage::sharpEdges},
                    StageNameCase{"volumesX", false, AnalysisStage::sharpEdges},
                    StageNameCase{" volumes", false, AnalysisStage::sharpEdges},
                    StageNameCase{"?", false, AnalysisStage::sharpEdges},
                    StageNameCase{"", false, AnalysisStage::sharpEdges},
                    // An embedded zero byte is part of the text, not its end.
                    StageNameCase{std::string_view("topology\0", 9), false,
                                  AnalysisStage::sharpEdges}));

// Every name stageName gives reads back as its own index.
TEST(StageNames, ParseReadsBackEveryName) {
    for (std::uint32_t i = 0; i < 5; ++i) {
        // 7 is outside the enum, so the expected index can only come from the parse writing it.
        AnalysisStage stage = static_cast<AnalysisStage>(7);
        ASSERT_TRUE(parseStageName(stageName(static_cast<AnalysisStage>(i)), stage)) << i;
        EXPECT_EQ(static_cast<std::uint32_t>(stage), i);
    }
}

// Binding const references of the group types to one AnalysisOptions shows that the grouped
// defaults are the same values the full object carries.
TEST(OptionDefaults, GroupsConvertAndKeepTheirDefaults) {
    const AnalysisOptions o;
    const SharpEdgeOptions& sharp = o;
    EXPECT_EQ(sharp.sharpMinChainEdges, 2u);
    const ThicknessGapOptions& thickness = o;
    EXPECT_EQ(thickness.scalarMeshNoiseRelativeFloor, 1e-6);
    EXPECT_EQ(o.axialAlignDeg, 9.65);
    EXPECT_EQ(o.axialParallelDeg, 10.25);
    EXPECT_EQ(o.orientOutward, 1);
    EXPECT_EQ(o.computeFaceAxisCodes, 0);
    EXPECT_EQ(o.volumesMaxExportCells, 120000u);
    EXPECT_EQ(o.volumesGridResolution, 400u);
    EXPECT_EQ(o.faceFacingToleranceDeg, 0.25);
    EXPECT_EQ(o.topologyEnabled + o.innerCornersEnabled + o.sharpEdgesEnabled +
                  o.thicknessGapEnabled + o.volumesEnabled,
              5);
    // One diagonal entry and one off-diagonal entry of the y axis check that the reference axes
    // start as the identity.
    EXPECT_EQ(o.referenceAxes.y.y, 1.0);
    EXPECT_EQ(o.referenceAxes.y.x, 0.0);
}

// Checks a 3x4 transform whose left 3x3 block is the identity and whose fourth column is zero,
// because r == c never holds when c is 3.
void expectIdentity(const Transform3x4& t) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(t.m[r][c], r == c ? 1.0 : 0.0) << r << "," << c;
        }
    }
}

// A default adoption is neither available nor adopted and has an empty reason. Its grid records
// use -1 for undercut bounds, zero sizes and volumes, two process directions and an identity
// transform.
TEST(VolumeGridRecords, DefaultAdoption) {
    const VolumeGridAdoption a;
    EXPECT_FALSE(a.available);
    EXPECT_FALSE(a.adopted);
    EXPECT_TRUE(a.reason.empty());
    EXPECT_EQ(a.grid.gridSize, 0.0);
    EXPECT_EQ(a.grid.undercutVol, 0.0);
    EXPECT_EQ(a.grid.cavityVol[5], 0.0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(a.grid.undercutMin[i], -1);
        EXPECT_EQ(a.grid.undercutMax[i], -1);
        EXPECT_EQ(a.grid.gridDim[i], 0);
    }
    EXPECT_EQ(a.grid.processDirectionCount, 2);
    expectIdentity(a.grid.analysisToDisplayTransform);
    // ASSERT stops the test before the loop if the count is not 8, so the loop never runs over an
    // unexpected number of meshes.
    ASSERT_EQ(a.grid.meshes.size(), 8u);
    for (const VoxelMesh& m : a.grid.meshes) {
        EXPECT_TRUE(m.cornerIjk.empty() && m.triangleIndices.empty() && m.shellCells.empty());
    }
    // A transform of its own starts at zero; only the grid records start at the identity.
    const Transform3x4 plain;
    // Every one of the twelve entries of a plain Transform3x4 must be zero, unlike the identity
    // the grid records start with.
    for (const auto& row : plain.m) {
        for (double v : row) {
            EXPECT_EQ(v, 0.0);
        }
    }
}

TEST(VolumeGridRecords, DirectionalVolumesDefaults) {
    // Matches the grid record defaults: identity transform, two process directions, and -1 for
    // occupied bounds, with a voxel stride of 1.
    const DirectionalVolumes v;
    expectIdentity(v.gridToDisplayTransform);
    EXPECT_EQ(v.processDirectionCount, 2);
    EXPECT_EQ(v.voxelStride, 1u);
    EXPECT_EQ(v.occupiedMin[2], -1);
    EXPECT_EQ(v.occupiedMax[0], -1);
    EXPECT_EQ(v.gridFaceFrame, 0);
    EXPECT_TRUE(v.visibleFaces[5].empty());
}

// Default run records start in their failed or unset states and with fixed resolver tolerances.
TEST(RecordDefaults, RunRecordMembers) {
    const RepairResult repair;
    EXPECT_EQ(repair.outcome, RepairOutcome::rejected);
    EXPECT_EQ(repair.resolver.action, ResolverAction::failed);
    EXPECT_TRUE(repair.resolver.skipped.empty());

    const RepairOptions repairOptions;
    EXPECT_EQ(repairOptions.resolver.weldTolerance, 1e-05);
    EXPECT_EQ(repairOptions.resolver.reservedTolerance, 0.002);
    EXPECT_EQ(repairOptions.resolver.maxBoundsDrift, 0.01);
    EXPECT_EQ(repairOptions.resolver.timeBudgetMs, 0.0);
    EXPECT_FALSE(repairOptions.additionalFinalGate);
    EXPECT_TRUE(repairOptions.allowBestEffort);

    // Containment evidence starts unknown, with no cavity count, no witness and a candidate budget
    // of 2000000.
    const ShellContainmentResult containment;
    EXPECT_EQ(containment.state, EvidenceState::unknown);
    EXPECT_EQ(containment.candidateBudget, 2000000u);
    EXPECT_FALSE(containment.cavityCount.has_value());
    EXPECT_EQ(containment.witness.kind, ContainmentWitnessKind::none);

    const FaceFrame frame;
    // A default frame is marked not ok even though its axes already hold a z axis of 1.
    EXPECT_FALSE(frame.ok);
    EXPECT_EQ(frame.axes.z.z, 1.0);

    // Default manufacturing results carry fixed basis, order and axis-source labels, and -1.0 for
    // the dominant wall thickness.
    const ManufacturingResult manufacturing;
    EXPECT_EQ(manufacturing.faceMetricsStatus, ManufacturingPartStatus::notComputed);
    EXPECT_EQ(manufacturing.dominantWallStatus, ManufacturingPartStatus::unavailable);
    EXPECT_EQ(manufacturing.basis, "source_face_normal");
    EXPECT_EQ(manufacturing.dimensionOrder, "face_xyz");
    EXPECT_EQ(manufacturing.dominantWall.thickness, -1.0);
    EXPECT_EQ(manufacturing.faceMetrics.axisSource, "obb");
    EXPECT_TRUE(manufacturing.faceMetrics.invariantsPassed);

    // Default inputs use the same part statuses as the result: inner corners not computed,
    // dominant wall unavailable.
    const ManufacturingInput input;
    EXPECT_EQ(input.innerCornerStatus, ManufacturingPartStatus::notComputed);
    EXPECT_EQ(input.dominantWallStatus, ManufacturingPartStatus::unavailable);
}

TEST(RecordDefaults, ThicknessGapEvidence) {
    // The minimum thickness, minimum gap and dominant wall thickness all start at -1.0 rather than
    // 0.
    const ThicknessGapResult r;
    EXPECT_EQ(r.minThickness, -1.0);
    EXPECT_EQ(r.minGap, -1.0);
    EXPECT_EQ(r.dominantWallThickness, -1.0);
    // Looping over pointers applies one set of checks to both the thickness evidence and the gap
    // evidence.
    for (const ScalarQualityEvidence* e : {&r.thicknessEvidence, &r.gapEvidence}) {
        EXPECT_FALSE(e->available);
        EXPECT_EQ(e->unavailableReason, "metric not computed");
        EXPECT_EQ(e->componentSummaryLimit, 2048u);
        EXPECT_EQ(e->componentSummaryCoverage, "exhaustive");
        EXPECT_EQ(e->sharpAdjacentAngleThresholdDeg, 45.0);
    }
    // A default component summary is kept and unclassified, with no defect axis (-1) and a ray-hit
    // normal threshold of -0.5.
    const ComponentSummary s;
    EXPECT_EQ(s.filterOutcome, "kept");
    EXPECT_EQ(s.filterReason, "none");
    EXPECT_EQ(s.geometryClass, "unknown");
    EXPECT_EQ(s.geometryClassReason, "not_classified");
    EXPECT_EQ(s.defectAxisIndex, -1);
    EXPECT_EQ(s.rayHitNormalDotThreshold, -0.5);
    EXPECT_EQ(s.rayHitLocalFeatureSource, "face_normal_and_adjacency");
}

}  // namespace
}  // namespace vantrel
