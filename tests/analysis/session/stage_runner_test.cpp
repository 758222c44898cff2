/*
 * Tests the stage runner of an analysis session, where runStage and runStageWithSlot run one of
 * five analysis stages on a prepared session. The runner records a status, reason, message and run
 * count per stage, and caches the outcome so a repeated run returns it without computing again.
 * Each test prepares a session from a test mesh and runs stages directly or through a substituted
 * slot function. It then checks the recorded state, the results cleared on failure, the face BVH
 * built on first need, released face records and BVH, the handed-over mesh, and the thickness
 * stage's slot pass and its undo. Frame bounds and the edge map shared between the inner-corner
 * and sharp-edge stages are covered too.
 */
#include "analysis/session/stage_runner.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "analysis/session/session_prepare.h"
#include "analysis/session/stage_reset.h"
#include "tests/support/feature_solids.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace stage_runner_test {

// The five stages in the order the release test runs them; the expected BVH build counts there
// depend on this order.
constexpr std::array<AnalysisStage, kAnalysisStageCount> kStages = {
    AnalysisStage::topology, AnalysisStage::innerCorners, AnalysisStage::sharpEdges,
    AnalysisStage::thicknessGap, AnalysisStage::volumes};

// Used to poison one frame axis in the bounds test.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A fatal ASSERT in a void helper only returns from the helper, so a failed prepare still lets the
// calling test go on and fail later checks.
void prepareCube(AnalysisSession& session) {
    const IndexedMesh cube = testmesh::cube(0.0, 10.0);
    const AnalysisResult r = prepare(session, cube.vertices, cube.faces, AnalysisOptions{});
    ASSERT_TRUE(r.ok) << r.message;
}

// Writes something into every stage's result, so that a test can see it cleared.
void scribbleResults(SessionResults& r) {
    // Each value differs from the reset value that stageResultCleared expects, so a stage left
    // uncleared shows up.
    r.topology.componentCount = 3;
    r.topologyOk = 1;
    r.innerCorners.warnedEdges.resize(2);
    r.sharpEdges.chainCount = 4;
    r.thicknessGap.minThickness = 2.5;
    r.thicknessGapOk = 1;
    r.directionalVolumes.gridSize = 0.25;
    r.volumesOk = 1;
}

// Checks, per stage, the fields scribbleResults wrote plus that stage's timing field;
// thicknessGap's minThickness resets to -1.0, not 0. Any value outside the switch counts as not
// cleared.
bool stageResultCleared(const SessionResults& r, AnalysisStage stage) {
    switch (stage) {
        case AnalysisStage::topology:
            return r.topology.componentCount == 0 && r.topologyOk == 0 && r.msTopology == 0.0;
        case AnalysisStage::innerCorners:
            return r.innerCorners.warnedEdges.empty() && r.msInnerCorners == 0.0;
        case AnalysisStage::sharpEdges:
            return r.sharpEdges.chainCount == 0 && r.msSharpEdges == 0.0;
        case AnalysisStage::thicknessGap:
            return r.thicknessGap.minThickness == -1.0 && r.thicknessGapOk == 0 &&
                   r.msThicknessGap == 0.0;
        case AnalysisStage::volumes:
            return r.directionalVolumes.gridSize == 0.0 && r.volumesOk == 0 && r.msVolumes == 0.0;
    }
    return false;
}

// Stage value 9 lies outside the enum's range; the runner must reject it before touching any stage
// record or building the BVH.
TEST(StageRunner, InvalidStageChangesNothing) {
    AnalysisSession session;
    prepareCube(session);
    const AnalysisResult r = runStage(session, static_cast<AnalysisStage>(9));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "invalid stage");
    for (AnalysisStage stage : kStages) {
        EXPECT_EQ(stageStatus(session, stage), StageStatus::pending);
        EXPECT_EQ(stageRunCount(session, stage), 0u);
    }
    EXPECT_EQ(bvhGeneration(session), 0u);
}

// Without prepare the status stays pending, yet the reason and message are still recorded, and
// nothing counts as a run.
TEST(StageRunner, UnpreparedSessionAsksForPrepare) {
    AnalysisSession session;
    for (AnalysisStage stage : kStages) {
        const AnalysisResult r = runStage(session, stage);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "prepare() first");
        EXPECT_EQ(stageStatus(session, stage), StageStatus::pending);  // left as it was
        EXPECT_EQ(stageReason(session, stage), StageReason::notPrepared);
        EXPECT_EQ(stageMessage(session, stage), "prepare() first");
        EXPECT_EQ(stageRunCount(session, stage), 0u);
    }
    EXPECT_EQ(bvhGeneration(session), 0u);
}

TEST(StageRunner, SecondRunReturnsTheRecordedOutcomeWithoutComputing) {
    AnalysisSession session;
    prepareCube(session);
    int calls = 0;
    // The slot counts its calls and writes a marker value, so a second computation or a lost
    // result would both show.
    const StageSlot slot = [&calls](AnalysisSessionState& state) {
        ++calls;
        state.results.sharpEdges.chainCount = 5;
        return AnalysisResult{true, ""};
    };
    EXPECT_TRUE(runStageWithSlot(session, AnalysisStage::sharpEdges, slot).ok);
    EXPECT_TRUE(runStageWithSlot(session, AnalysisStage::sharpEdges, slot).ok);
    // A plain runStage after a slot run also returns the recorded outcome rather than running the
    // stage's own computation.
    EXPECT_TRUE(runStage(session, AnalysisStage::sharpEdges).ok);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(stageRunCount(session, AnalysisStage::sharpEdges), 1u);
    EXPECT_EQ(sessionResults(session).sharpEdges.chainCount, 5u);  // the cached result

    // A failure is cached the same way.
    const StageSlot failing = [&calls](AnalysisSessionState&) {
        ++calls;
        return AnalysisResult{false, "no faces"};
    };
    // The failing slot is the second call in total, so calls reaches 2 only if the repeat below
    // does not call it again.
    EXPECT_EQ(runStageWithSlot(session, AnalysisStage::topology, failing).message, "no faces");
    const AnalysisResult again = runStageWithSlot(session, AnalysisStage::topology, failing);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.message, "no faces");
    EXPECT_EQ(calls, 2);
}

// One row of the failure table: the stage run, the message the slot returns, and the status that
// message must produce.
struct FailureCase {
    AnalysisStage stage;
    const char* message;
    StageStatus status;
};

// A computation that fails keeps no partial result; a message that tells of a
// degenerate or collapsed input makes the stage unavailable, any other failed.
TEST(StageRunner, FailedComputationStatusAndMessage) {
    // An empty message matches neither rule and so gives failed.
    const std::vector<FailureCase> cases = {
        {AnalysisStage::volumes, "degenerate bounding box", StageStatus::unavailable},
        {AnalysisStage::volumes, "grid size collapsed to zero", StageStatus::unavailable},
        {AnalysisStage::volumes, "bvh not built", StageStatus::failed},
        {AnalysisStage::volumes, "face frame bounds unavailable", StageStatus::failed},
        {AnalysisStage::thicknessGap, "non-finite point", StageStatus::failed},
        {AnalysisStage::topology, "self-intersection face is degenerate", StageStatus::unavailable},
        {AnalysisStage::sharpEdges, "triangles/faces size mismatch", StageStatus::failed},
        {AnalysisStage::innerCorners, "", StageStatus::failed},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(std::string(stageName(c.stage)) + ": " + c.message);
        AnalysisSession session;
        prepareCube(session);
        const AnalysisResult r =
            runStageWithSlot(session, c.stage, [&c](AnalysisSessionState& state) {
                scribbleResults(state.results);
                return AnalysisResult{false, c.message};
            });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(stageStatus(session, c.stage), c.status);
        EXPECT_EQ(stageReason(session, c.stage), StageReason::computationFailure);
        EXPECT_EQ(stageMessage(session, c.stage), c.message);
        EXPECT_EQ(stageRunCount(session, c.stage), 1u);
        EXPECT_TRUE(stageResultCleared(sessionResults(session), c.stage));
        // These two stages also copy the failure message into a field of the results.
        if (c.stage == AnalysisStage::volumes) {
            EXPECT_EQ(sessionResults(session).volumesMessage, c.message);
        }
        if (c.stage == AnalysisStage::thicknessGap) {
            EXPECT_EQ(sessionResults(session).thicknessGapMessage, c.message);
        }
    }
}

// A thrown type not derived from std::exception, which has no text, so the runner must fall back
// to a fixed message.
struct NonStandard {};

// An exception inside a stage fails it with reason exception and the
// exception's text, keeps no partial result, and escapes no further.
TEST(StageRunner, ExceptionInsideAStage) {
    for (AnalysisStage stage : kStages) {
        for (const bool standard : {true, false}) {
            SCOPED_TRACE(std::string(stageName(stage)) + (standard ? "" : ", non-standard"));
            AnalysisSession session;
            prepareCube(session);
            const AnalysisResult r =
                runStageWithSlot(session, stage, [standard](AnalysisSessionState& state) {
                    scribbleResults(state.results);
                    if (standard) {
                        throw std::runtime_error("tool table exhausted");
                    }
                    // The unreachable return gives the lambda a deduced AnalysisResult return
                    // type; with only throws it would be deduced as void.
                    throw NonStandard{};
                    return AnalysisResult{true, ""};
                });
            const std::string expected =
                standard ? "tool table exhausted" : "unknown analysis exception";
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.message, expected);
            EXPECT_EQ(stageStatus(session, stage), StageStatus::failed);
            EXPECT_EQ(stageReason(session, stage), StageReason::exception);
            EXPECT_EQ(stageMessage(session, stage), expected);
            EXPECT_EQ(stageRunCount(session, stage), 1u);
            EXPECT_TRUE(stageResultCleared(sessionResults(session), stage));
            // The next prepare retries it.
            prepareCube(session);
            EXPECT_EQ(stageStatus(session, stage), StageStatus::pending);
            EXPECT_TRUE(runStage(session, stage).ok);
        }
    }
}

// Topology and sharp edges never need the BVH; volumes builds it first (generation 1), and inner
// corners and thickness gap reuse it, leaving the generation at 1.
TEST(StageRunner, FaceBvhIsBuiltOnFirstNeedOnly) {
    AnalysisSession session;
    prepareCube(session);
    ASSERT_TRUE(runStage(session, AnalysisStage::topology).ok);
    ASSERT_TRUE(runStage(session, AnalysisStage::sharpEdges).ok);
    EXPECT_EQ(bvhGeneration(session), 0u);
    EXPECT_TRUE(sessionResults(session).faceBvh.nodes.empty());
    ASSERT_TRUE(runStage(session, AnalysisStage::volumes).ok);
    EXPECT_EQ(bvhGeneration(session), 1u);
    EXPECT_FALSE(sessionResults(session).faceBvh.nodes.empty());
    // The build time is recorded, so a real build took place.
    EXPECT_GT(sessionResults(session).msBvh, 0.0);
    ASSERT_TRUE(runStage(session, AnalysisStage::innerCorners).ok);
    ASSERT_TRUE(runStage(session, AnalysisStage::thicknessGap).ok);
    EXPECT_EQ(bvhGeneration(session), 1u);
}

// What each stage computed on the slot block, for comparing two sessions.
struct StageFingerprint {
    std::vector<std::uint32_t> faceComponent;
    // Warned and relieved edges merged into one list as vertex pairs, warned first.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cornerEdges;
    std::uint32_t sharpChains = 0;
    double sharpLength = 0.0;
    std::vector<double> thickness;
    std::vector<double> gap;
    double minThickness = 0.0;
    std::array<double, 6> cavityVol{};
    double undercutVol = 0.0;
    // The defaulted equality compares every member, doubles included, exactly, so a rebuilt
    // session must match bit for bit.
    bool operator==(const StageFingerprint&) const = default;
};

StageFingerprint fingerprintOf(const SessionResults& r) {
    StageFingerprint f;
    f.faceComponent = r.topology.faceComponent;
    // Appends the warned edges, then the relieved ones, so a change in order between the two
    // sessions also shows as a difference.
    for (const auto* edges : {&r.innerCorners.warnedEdges, &r.innerCorners.relievedEdges}) {
        for (const InnerCornerEdge& e : *edges) {
            f.cornerEdges.emplace_back(e.v0, e.v1);
        }
    }
    f.sharpChains = r.sharpEdges.chainCount;
    f.sharpLength = r.sharpEdges.chainLen;
    f.thickness = r.thicknessGap.thickness;
    f.gap = r.thicknessGap.gap;
    f.minThickness = r.thicknessGap.minThickness;
    f.cavityVol = r.directionalVolumes.cavityVol;
    f.undercutVol = r.directionalVolumes.undercutVol;
    return f;
}

// Same fatal-assert-in-helper rule as prepareCube.
void prepareSlotBlock(AnalysisSession& session) {
    const IndexedMesh block = testmesh::makeSlotBlock();
    const AnalysisResult r = prepare(session, block.vertices, block.faces, AnalysisOptions{});
    ASSERT_TRUE(r.ok) << r.message;
}

// A caller frees the face records and the BVH between stages; every stage that
// reads them afterwards builds them again and computes what a session that
// kept them computes.
class StagesAfterRelease : public ::testing::TestWithParam<AnalysisStage> {};

// Both sessions run every stage in kStages order; only the freed one drops its face records and
// BVH right after the parameter stage.
TEST_P(StagesAfterRelease, ComputeWhatAKeptSessionComputes) {
    const AnalysisStage released = GetParam();
    AnalysisSession kept;
    prepareSlotBlock(kept);
    AnalysisSession freed;
    prepareSlotBlock(freed);
    for (const AnalysisStage stage : kStages) {
        ASSERT_TRUE(runStage(kept, stage).ok);
        ASSERT_TRUE(runStage(freed, stage).ok);
        // Releasing right after the stage has run means every later stage in the order must
        // rebuild what it reads.
        if (stage == released) {
            releaseFaceRecords(freed);
            releaseFaceBvh(freed);
            EXPECT_TRUE(sessionResults(freed).faceRecords.empty());
            EXPECT_TRUE(sessionResults(freed).faceBvh.nodes.empty());
        }
    }
    EXPECT_EQ(fingerprintOf(sessionResults(freed)), fingerprintOf(sessionResults(kept)));
    // Guards against an empty comparison: the slot block must yield corner edges, or equal
    // fingerprints would prove little.
    EXPECT_GT(fingerprintOf(sessionResults(kept)).cornerEdges.size(), 0u);
    // A BVH freed between its first reader and a later one is built twice.
    const bool builtAgain = released == AnalysisStage::innerCorners ||
                            released == AnalysisStage::sharpEdges ||
                            released == AnalysisStage::thicknessGap;
    // Trace with the order topology, innerCorners, sharpEdges, thicknessGap, volumes. Released
    // after topology, innerCorners builds the BVH first (1). Released after innerCorners,
    // sharpEdges or thicknessGap, a later reader builds it again (2). Released after volumes, no
    // reader follows (1).
    EXPECT_EQ(bvhGeneration(freed), builtAgain ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(EachStage, StagesAfterRelease, ::testing::ValuesIn(kStages));

TEST(StageRunner, ReleasedFaceRecordsCarryTheFlippedNormalsAgain) {
    // An inward-wound cube: the face metrics find it flipped, and the records
    // built again must negate the normals just as the prepare did.
    const IndexedMesh cube = testmesh::reversed(testmesh::cube(0.0, 10.0));
    AnalysisSession session;
    ASSERT_TRUE(prepare(session, cube.vertices, cube.faces, AnalysisOptions{}).ok);
    ASSERT_TRUE(sessionResults(session).faceMetrics.orientationFlipped);
    // A copy, because the release below empties the session's vector.
    const std::vector<FaceRecord> prepared = sessionResults(session).faceRecords;
    releaseFaceRecords(session);
    // Topology is enough to bring the records back; normals are compared exactly.
    ASSERT_TRUE(runStage(session, AnalysisStage::topology).ok);
    const std::vector<FaceRecord>& rebuilt = sessionResults(session).faceRecords;
    ASSERT_EQ(rebuilt.size(), prepared.size());
    for (std::size_t i = 0; i < rebuilt.size(); ++i) {
        EXPECT_EQ(rebuilt[i].normal.x, prepared[i].normal.x) << "face " << i;
        EXPECT_EQ(rebuilt[i].normal.y, prepared[i].normal.y) << "face " << i;
        EXPECT_EQ(rebuilt[i].normal.z, prepared[i].normal.z) << "face " << i;
    }
}

TEST(StageRunner, HandedOverMeshLeavesResultsAndFailsPendingStages) {
    AnalysisSession session;
    prepareSlotBlock(session);
    ASSERT_TRUE(runStage(session, AnalysisStage::topology).ok);
    ASSERT_TRUE(runStage(session, AnalysisStage::innerCorners).ok);
    const StageFingerprint before = fingerprintOf(sessionResults(session));
    const IndexedMesh block = testmesh::makeSlotBlock();

    // The handed-over mesh carries the same faces the block was prepared with, while the session
    // keeps none and also drops its BVH, yet stays prepared.
    const IndexedMesh mesh = handOverSessionMesh(session);
    EXPECT_EQ(mesh.faces, block.faces);
    EXPECT_TRUE(sessionMeshHandedOver(session));
    EXPECT_TRUE(sessionResults(session).mesh.faces.empty());
    EXPECT_TRUE(sessionResults(session).faceBvh.nodes.empty());
    EXPECT_TRUE(isPrepared(session));
    // Stages that ran answer as before; one still pending has nothing to run on.
    EXPECT_TRUE(runStage(session, AnalysisStage::topology).ok);
    EXPECT_EQ(fingerprintOf(sessionResults(session)), before);
    // thicknessGap never ran; with no mesh it fails without being counted as a run.
    const AnalysisResult pending = runStage(session, AnalysisStage::thicknessGap);
    EXPECT_FALSE(pending.ok);
    EXPECT_EQ(pending.message, "the session mesh was handed over");
    EXPECT_EQ(stageRunCount(session, AnalysisStage::thicknessGap), 0u);

    // The same mesh prepared again is installed again, not taken as unchanged.
    prepareSlotBlock(session);
    EXPECT_FALSE(sessionMeshHandedOver(session));
    EXPECT_EQ(sessionResults(session).mesh.faces, block.faces);
    EXPECT_TRUE(runStage(session, AnalysisStage::thicknessGap).ok);
}

// The slot pass reads the gaps of every face, so a run that samples fewer
// faces than the mesh has leaves the face metrics' slots untouched.
TEST(StageRunner, SlotPassOnlyAfterAnUnsampledThicknessRun) {
    // The cube has 12 faces: a cap of 5 or 11 samples fewer, so no slot pass; 12 and 13 cover
    // every face; 0 behaves like a cap at or above the face count.
    const IndexedMesh cube = testmesh::cube(0.0, 10.0);  // 12 faces
    for (const auto& [sampled, slotsRan] : std::vector<std::pair<std::uint64_t, bool>>{
             {0, true}, {5, false}, {11, false}, {12, true}, {13, true}}) {
        SCOPED_TRACE(sampled);
        AnalysisOptions options;
        options.scalarMaxSampledFaces = sampled;
        AnalysisSession session;
        ASSERT_TRUE(prepare(session, cube.vertices, cube.faces, options).ok);
        ASSERT_TRUE(runStage(session, AnalysisStage::thicknessGap).ok);
        EXPECT_EQ(sessionResults(session).faceMetrics.slotsComputed, slotsRan ? 1 : 0);
    }
}

// One frameBounds case: input vertices, frame axes, whether success is expected, and the expected
// bounds.
struct BoundsCase {
    const char* name;
    std::vector<Vec3> vertices;
    Mat3 axes;
    bool ok;
    Vec3 min;
    Vec3 max;
};

TEST(StageRunner, FrameBounds) {
    const std::vector<Vec3> box = testmesh::box({-1, 2, 3}, {4, 6, 11}).vertices;
    const double s = std::sqrt(0.5);
    // Each row of a frame is one projection direction. Turned gives x' = s(x + y) and y' = s(y -
    // x); over x in [-1, 4] and y in [2, 6] that yields x' in [s, 10s] and y' in [-2s, 7s].
    const Mat3 turned{{s, s, 0}, {-s, s, 0}, {0, 0, 1}};
    // Swapped rows read z, x, y, so the box's min (-1, 2, 3) becomes (3, -1, 2).
    const Mat3 swapped{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
    const std::vector<BoundsCase> cases = {
        {"identity", box, Mat3{}, true, {-1, 2, 3}, {4, 6, 11}},
        {"swapped axes", box, swapped, true, {3, -1, 2}, {11, 4, 6}},
        {"turned about z", box, turned, true, {s, -2 * s, 3}, {10 * s, 7 * s, 11}},
        {"no vertex", {}, Mat3{}, false, {}, {}},
        {"NaN axis", box, Mat3{{1, 0, 0}, {0, kNaN, 0}, {0, 0, 1}}, false, {}, {}},
        {"overflowing projection", {{1.5e308, 1.5e308, 0}}, turned, false, {}, {}},
    };
    for (const BoundsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeded with 7 so that success values cannot come from zero-initialized outputs.
        Vec3 min{7, 7, 7};
        Vec3 max{7, 7, 7};
        EXPECT_EQ(frameBounds(c.vertices, c.axes, min, max), c.ok);
        // On failure only the return value is checked, not the outputs.
        if (!c.ok) {
            continue;
        }
        EXPECT_NEAR(min.x, c.min.x, 1e-12);
        EXPECT_NEAR(min.y, c.min.y, 1e-12);
        EXPECT_NEAR(min.z, c.min.z, 1e-12);
        EXPECT_NEAR(max.x, c.max.x, 1e-12);
        EXPECT_NEAR(max.y, c.max.y, 1e-12);
        EXPECT_NEAR(max.z, c.max.z, 1e-12);
    }
}

// Stage thicknessGap's slot pass takes fillets that lie in a narrower slot out
// of the face metrics; resetting the stage puts them back as they were.
TEST(StageRunner, ResettingThicknessGapUndoesTheSlotRefinements) {
    const IndexedMesh block = testmesh::makeSlotBlock();
    AnalysisSession session;
    ASSERT_TRUE(prepare(session, block.vertices, block.faces, AnalysisOptions{}).ok);
    // A reference into the session's results, written before the stage runs and read again after
    // the later prepare.
    FaceMetrics& m = sessionResults(session).faceMetrics;
    // Fillet records on the slot's walls (and the faces around them), as a
    // classification of a rounded slot would give.
    std::vector<std::uint32_t> allFaces;
    for (std::uint32_t f = 0; f < block.faces.size(); ++f) {
        allFaces.push_back(f);
    }
    // Every record covers all faces of the block, so each fillet's gap area overlaps the slot.
    const auto fillet = [&](double diameter, double depth, std::uint32_t bin, bool deep) {
        AxialFilletRecord r;
        r.faces = allFaces;
        r.diameter = diameter;
        r.depth = depth;
        r.length = 2.0;
        r.bin = bin;
        r.deep = deep ? 1 : 0;
        return r;
    };
    // Diameters 3, 0.5 and 6; the depth-to-diameter ratios are 30/3 = 10, 1/0.5 = 2 and 12/6 = 2,
    // which gives the max ratio 10 and max depth 30 set below.
    m.axialFillets = {fillet(3.0, 30.0, 2, true), fillet(0.5, 1.0, 0, false),
                      fillet(6.0, 12.0, 4, false)};
    m.axialCornerLenDia = {5.0, 0.0, 5.0, 0.0};
    m.axialCornerDeepLen = 3.0;
    m.axialFilletDeepCount = 2;
    m.axialFilletMaxDepthRatio = 10.0;
    m.axialFilletMaxDepthMm = 30.0;
    // Each segment points at the fillet with the same index and takes its bin.
    for (std::int32_t i = 0; i < 3; ++i) {
        AxialSegment s;
        s.bin = static_cast<std::int32_t>(m.axialFillets[i].bin);
        s.filletIndex = i;
        m.axialSegments.push_back(s);
    }
    // Snapshot to compare against once the refinements are undone.
    const FaceMetrics before = m;

    ASSERT_TRUE(runStage(session, AnalysisStage::thicknessGap).ok);
    ASSERT_EQ(m.slotsComputed, 1);
    ASSERT_GT(m.slotFaces.size(), 0u);
    // The slot's share of these fillets' gap area decides; both wider
    // fillets are slot walls.
    ASSERT_EQ(m.slotExplainedFilletCount, 2u);
    EXPECT_EQ(m.axialFillets[0].excludedBySlot, 1);
    EXPECT_EQ(m.axialFillets[1].excludedBySlot, 0);
    EXPECT_EQ(m.axialFillets[2].excludedBySlot, 1);
    // The excluded fillet's segment is moved to bin -3.
    EXPECT_EQ(m.axialSegments[0].bin, -3);
    EXPECT_NE(m.axialCornerLenDia[2], before.axialCornerLenDia[2]);

    // Only a thicknessGap input changes, so this prepare resets that stage to pending, and the
    // reset restores the metrics.
    AnalysisOptions changed;
    changed.sheetMinPlateAspect = 4.0;  // read by stage thicknessGap alone
    ASSERT_TRUE(prepare(session, block.vertices, block.faces, changed).ok);
    EXPECT_EQ(stageStatus(session, AnalysisStage::thicknessGap), StageStatus::pending);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m.axialFillets[i].excludedBySlot, 0) << i;
        EXPECT_EQ(m.axialSegments[i].bin, before.axialSegments[i].bin) << i;
    }
    EXPECT_EQ(m.axialCornerLenDia, before.axialCornerLenDia);
    EXPECT_EQ(m.axialCornerDeepLen, before.axialCornerDeepLen);
    EXPECT_EQ(m.axialFilletDeepCount, before.axialFilletDeepCount);
    // Recomputed from the records, no longer excluded: fillet 0 gives ratio 30/3 = 10 and depth
    // 30.
    EXPECT_EQ(m.axialFilletMaxDepthRatio, 10.0);
    EXPECT_EQ(m.axialFilletMaxDepthMm, 30.0);
    EXPECT_EQ(m.slotsComputed, 0);
    EXPECT_TRUE(m.slotFaces.empty());
    EXPECT_EQ(m.slotExplainedFilletCount, 0u);
    EXPECT_EQ(m.slotWallAreaDia, (std::array<double, 4>{}));
    EXPECT_EQ(m.slotMaxDepthDia, (std::array<double, 4>{}));
    EXPECT_EQ(m.slotUnexplainedWallArea, 0.0);
}

// Restoring names only existing records: a segment whose fillet index is out
// of range keeps its slot bin.
TEST(StageRunner, UndoSlotRefinementsKeepsSegmentsWithoutARecord) {
    // One record of length 1.5 in bin 1, diameter 2 and depth 3, marked as excluded by a slot.
    FaceMetrics m;
    AxialFilletRecord rec;
    rec.length = 1.5;
    rec.bin = 1;
    rec.diameter = 2.0;
    rec.depth = 3.0;
    rec.excludedBySlot = 1;
    m.axialFillets = {rec};
    AxialSegment known;
    known.bin = -3;
    known.filletIndex = 0;
    AxialSegment stray = known;
    // Index 4 lies beyond the single record.
    stray.filletIndex = 4;
    m.axialSegments = {known, stray};
    m.slotsComputed = 1;
    // Undo restores the known segment to its record's bin 1, adds the record's length 1.5 to
    // corner bin 1, and recomputes the depth ratio as 3 / 2 = 1.5 and the depth as 3.
    undoNarrowSlotRefinements(m);
    EXPECT_EQ(m.axialSegments[0].bin, 1);
    EXPECT_EQ(m.axialSegments[1].bin, -3);
    EXPECT_EQ(m.axialCornerLenDia[1], 1.5);
    EXPECT_EQ(m.axialFilletMaxDepthRatio, 1.5);
    EXPECT_EQ(m.axialFilletMaxDepthMm, 3.0);
    EXPECT_EQ(m.slotsComputed, 0);
}

// The inner-corner stage builds the edge map for the sharp-edge stage that runs next; the sharp
// edges stay those of the mesh and options in force when they run, whatever came between the two
// stages, and the map is gone once a stage after the corners ran.
struct SharedEdgeMapCase {
    const char* name;
    void (*between)(AnalysisSession& session);
};

// Lets gtest print a case by its name instead of raw bytes.
void PrintTo(const SharedEdgeMapCase& c, std::ostream* os) {
    *os << c.name;
}

class SharedEdgeMap : public ::testing::TestWithParam<SharedEdgeMapCase> {};

TEST_P(SharedEdgeMap, SharpEdgesAreThoseOfTheMeshInForce) {
    AnalysisSession session;
    const IndexedMesh wedge = testmesh::makeWedge(20.0, 10.0, 10.0, 4);
    ASSERT_TRUE(prepare(session, wedge.vertices, wedge.faces, AnalysisOptions{}).ok);
    ASSERT_TRUE(runStage(session, AnalysisStage::innerCorners).ok);
    EXPECT_NE(sessionResults(session).stageEdgeMapBuilt, 0);
    // The step may prepare another mesh or other options, which must win over the map built by the
    // corners.
    GetParam().between(session);
    ASSERT_TRUE(runStage(session, AnalysisStage::sharpEdges).ok);
    const SessionResults& r = sessionResults(session);
    // Once the sharp-edge stage has run, the shared map is dropped.
    EXPECT_EQ(r.stageEdgeMapBuilt, 0);
    EXPECT_TRUE(r.stageEdgeMap.corners.empty());

    // A standalone computation on the mesh, face records and options the session holds now serves
    // as the reference.
    SharpEdgesResult fresh;
    ASSERT_TRUE(findSharpEdges(r.mesh.vertices, r.mesh.faces, r.faceRecords,
                               session.state()->options, fresh)
                    .ok);
    EXPECT_EQ(r.sharpEdges.chainCount, fresh.chainCount);
    EXPECT_EQ(r.sharpEdges.candidateEdgeCount, fresh.candidateEdgeCount);
    EXPECT_EQ(r.sharpEdges.chainLen, fresh.chainLen);
    ASSERT_EQ(r.sharpEdges.edges.size(), fresh.edges.size());
    for (std::size_t i = 0; i < fresh.edges.size(); ++i) {
        EXPECT_EQ(r.sharpEdges.edges[i].v0, fresh.edges[i].v0);
        EXPECT_EQ(r.sharpEdges.edges[i].v1, fresh.edges[i].v1);
    }
}

// A fatal ASSERT inside a step only returns from that lambda; the name generator turns each case's
// name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Table, SharedEdgeMap,
    ::testing::Values(
        SharedEdgeMapCase{"NothingBetween", [](AnalysisSession&) {}},
        SharedEdgeMapCase{
            "OtherMeshPrepared",
            [](AnalysisSession& session) {
                const IndexedMesh other = testmesh::makeWedge(30.0, 12.0, 8.0, 6);
                ASSERT_TRUE(prepare(session, other.vertices, other.faces, AnalysisOptions{}).ok);
            }},
        SharedEdgeMapCase{"SameMeshOtherSharpOptions",
                          [](AnalysisSession& session) {
                              // A copy, since prepare may replace the session's mesh.
                              const IndexedMesh mesh = sessionResults(session).mesh;
                              AnalysisOptions options;
                              // Raises only the minimum chain length, a sharp-edge option.
                              options.sharpMinChainLen = 50.0;
                              ASSERT_TRUE(prepare(session, mesh.vertices, mesh.faces, options).ok);
                          }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StageRunner, SharedEdgeMapGoesWithTheStageAfterTheCorners) {
    AnalysisSession session;
    const IndexedMesh wedge = testmesh::makeWedge(20.0, 10.0, 10.0, 4);
    ASSERT_TRUE(prepare(session, wedge.vertices, wedge.faces, AnalysisOptions{}).ok);
    ASSERT_TRUE(runStage(session, AnalysisStage::innerCorners).ok);
    ASSERT_NE(sessionResults(session).stageEdgeMapBuilt, 0);
    // Any stage after the corners drops the map, not just sharp edges; the outcome itself is not
    // checked here.
    runStage(session, AnalysisStage::thicknessGap);
    EXPECT_EQ(sessionResults(session).stageEdgeMapBuilt, 0);
    EXPECT_TRUE(sessionResults(session).stageEdgeMap.corners.empty());

    // Without a sharp-edge stage to come, the corners build no map to keep.
    AnalysisOptions noSharp;
    // With sharp edges disabled, the corner stage skips building the map.
    noSharp.sharpEdgesEnabled = 0;
    AnalysisSession other;
    ASSERT_TRUE(prepare(other, wedge.vertices, wedge.faces, noSharp).ok);
    ASSERT_TRUE(runStage(other, AnalysisStage::innerCorners).ok);
    EXPECT_EQ(sessionResults(other).stageEdgeMapBuilt, 0);
}

}  // namespace stage_runner_test
}  // namespace vantrel
