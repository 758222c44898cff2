/*
 * Unit tests for the AnalysisSession handle and the free query functions that read its state. A
 * default-constructed handle already owns a state object: its stages start pending with zero run
 * counts, and its results hold non-zero defaults. The tests write fields of that state directly
 * through state() and read them back through the queries. They also fix how out-of-range stage
 * values are answered, that both reset functions keep the same state object, and that moves hand
 * over the state pointer and leave the source empty.
 */
#include "analysis/session/analysis_session.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace vantrel {
namespace {

// The five stages that each per-stage query is checked against; in the tests below, stages[2] is
// sharpEdges and stages[4] is volumes.
constexpr AnalysisStage kStages[] = {AnalysisStage::topology, AnalysisStage::innerCorners,
                                     AnalysisStage::sharpEdges, AnalysisStage::thicknessGap,
                                     AnalysisStage::volumes};

// Empty here does not mean zero-filled: the results start with an obb axis source, a unit x axis,
// minThickness -1 and two process directions.
TEST(AnalysisSession, NewSessionIsPendingAndUnprepared) {
    const AnalysisSession session;
    ASSERT_NE(session.state(), nullptr);
    EXPECT_FALSE(isPrepared(session));
    for (AnalysisStage stage : kStages) {
        EXPECT_EQ(stageStatus(session, stage), StageStatus::pending);
        EXPECT_EQ(stageReason(session, stage), StageReason::none);
        EXPECT_NE(stageStatus(session, stage), StageStatus::success);
        EXPECT_TRUE(stageMessage(session, stage).empty());
        EXPECT_EQ(stageRunCount(session, stage), 0u);
    }
    EXPECT_EQ(prepareStatus(session), PrepareStatus::ok);
    EXPECT_EQ(prepareGeneration(session), 0u);
    EXPECT_EQ(optionsDigest(session), 0u);
    EXPECT_EQ(bvhGeneration(session), 0u);
    EXPECT_TRUE(lastError(session).empty());
    const SessionResults& results = sessionResults(session);
    EXPECT_EQ(results.faceMetrics.axisSource, "obb");
    EXPECT_EQ(results.faceMetrics.axes.x.x, 1.0);
    EXPECT_EQ(results.thicknessGap.minThickness, -1.0);
    EXPECT_EQ(results.directionalVolumes.processDirectionCount, 2);
    EXPECT_EQ(results.faceBvh.vertices, nullptr);
    EXPECT_TRUE(results.faceBvh.nodes.empty());
}

// Values 5 and 7 lie past the last stage. Every query still gives a fixed answer for them:
// unavailable, invalidStage, the message "invalid stage" and zero runs.
TEST(AnalysisSession, IndexOutsideTheStages) {
    const AnalysisSession session;
    for (auto stage : {static_cast<AnalysisStage>(5), static_cast<AnalysisStage>(7)}) {
        EXPECT_EQ(stageStatus(session, stage), StageStatus::unavailable);
        EXPECT_EQ(stageReason(session, stage), StageReason::invalidStage);
        EXPECT_EQ(stageMessage(session, stage), "invalid stage");
        EXPECT_EQ(stageRunCount(session, stage), 0u);
        EXPECT_NE(stageStatus(session, stage), StageStatus::success);
    }
}

// One row: the raw stage index queried, the status written into every stage, and whether
// stageSucceeded must report true.
struct SucceededCase {
    std::uint32_t index;
    StageStatus status;  // stored in every stage before the query
    bool succeeded;
};

class StageSucceeded : public testing::TestWithParam<SucceededCase> {};

// The same status is written to all stages, so the answer can depend only on that status and on
// whether the index is valid.
TEST_P(StageSucceeded, OnlyAStoredSuccessOfAStageCounts) {
    const SucceededCase& c = GetParam();
    AnalysisSession session;
    for (SessionStage& stage : session.state()->stages) {
        stage.status = c.status;
    }
    EXPECT_EQ(stageSucceeded(session, static_cast<AnalysisStage>(c.index)), c.succeeded);
}

// Only success at a valid index (0 or 4 here) gives true. Every other status gives false, and so
// do indices 5, 7 and 0xFFFFFFFF even with success stored.
INSTANTIATE_TEST_SUITE_P(AnalysisSession, StageSucceeded,
                         testing::Values(SucceededCase{0, StageStatus::success, true},
                                         SucceededCase{4, StageStatus::success, true},
                                         SucceededCase{2, StageStatus::pending, false},
                                         SucceededCase{2, StageStatus::failed, false},
                                         SucceededCase{2, StageStatus::skipped, false},
                                         SucceededCase{2, StageStatus::unavailable, false},
                                         SucceededCase{5, StageStatus::success, false},
                                         SucceededCase{7, StageStatus::success, false},
                                         SucceededCase{0xFFFFFFFFu, StageStatus::success, false}));

// resetSessionState puts defaults back into every field but records the status passed in. This
// lets a session be both default and marked invalidInput.
TEST(AnalysisSession, ResetRestoresDefaultsWithTheGivenStatus) {
    AnalysisSession session;
    AnalysisSessionState& state = *session.state();
    state.options.volumesGridResolution = 7;
    state.prepared = 1;
    state.prepareGeneration = 3;
    state.lastError = "x";
    state.stages[2].status = StageStatus::success;
    state.results.mesh.faces.push_back({0, 1, 2});
    EXPECT_EQ(stageStatus(session, AnalysisStage::sharpEdges), StageStatus::success);

    resetSessionState(state, PrepareStatus::invalidInput);
    EXPECT_EQ(session.state(), &state);
    EXPECT_EQ(prepareStatus(session), PrepareStatus::invalidInput);
    // 400 is the default volumes grid resolution, so the 7 written above is gone.
    EXPECT_EQ(state.options.volumesGridResolution, 400u);
    EXPECT_FALSE(isPrepared(session));
    EXPECT_EQ(prepareGeneration(session), 0u);
    EXPECT_TRUE(lastError(session).empty());
    EXPECT_NE(stageStatus(session, AnalysisStage::sharpEdges), StageStatus::success);
    EXPECT_TRUE(sessionResults(session).mesh.faces.empty());

    // A second reset with ok shows the status argument is stored as given, and the generation is
    // cleared again whatever it held.
    state.prepareGeneration = 2;
    resetSessionState(state, PrepareStatus::ok);
    EXPECT_EQ(prepareStatus(session), PrepareStatus::ok);
    EXPECT_EQ(prepareGeneration(session), 0u);
}

// resetSession resets a held state in place with prepare status ok; the handle keeps the same
// state address.
TEST(AnalysisSession, ResetSessionRestoresTheDefaultStateInPlace) {
    AnalysisSession session;
    AnalysisSessionState& state = *session.state();
    state.options.volumesGridResolution = 7;
    state.prepared = 1;
    state.prepareStatus = PrepareStatus::invalidInput;
    state.lastError = "x";
    state.stages[4].runCount = 2;

    resetSession(session);
    EXPECT_EQ(session.state(), &state);
    EXPECT_EQ(state.options.volumesGridResolution, 400u);
    EXPECT_FALSE(isPrepared(session));
    EXPECT_EQ(prepareStatus(session), PrepareStatus::ok);
    EXPECT_TRUE(lastError(session).empty());
    EXPECT_EQ(stageRunCount(session, AnalysisStage::volumes), 0u);

    // On a destroyed handle, resetSession does nothing and creates no new state.
    destroyAnalysisSession(session);
    resetSession(session);
    EXPECT_EQ(session.state(), nullptr);
}

// The state sits behind the handle as a pointer, so moving passes the pointer itself and the data
// written through a stays reachable through c.
TEST(AnalysisSession, MovesAndLifetime) {
    AnalysisSession a;
    a.state()->prepareGeneration = 4;
    AnalysisSessionState* const held = a.state();

    // Move construction and move assignment both leave the source handle empty.
    AnalysisSession b(std::move(a));
    EXPECT_EQ(a.state(), nullptr);
    EXPECT_EQ(b.state(), held);

    AnalysisSession c;
    c = std::move(b);
    EXPECT_EQ(b.state(), nullptr);
    EXPECT_EQ(c.state(), held);
    EXPECT_EQ(prepareGeneration(c), 4u);

    destroyAnalysisSession(c);
    EXPECT_EQ(c.state(), nullptr);
    destroyAnalysisSession(c);  // an empty handle is left alone
    EXPECT_EQ(c.state(), nullptr);

    // createAnalysisSession gives an empty handle a fresh default state. On a handle that already
    // holds one, it puts a new default state in its place.
    createAnalysisSession(c);
    ASSERT_NE(c.state(), nullptr);
    EXPECT_EQ(prepareGeneration(c), 0u);
    c.state()->prepareGeneration = 9;
    createAnalysisSession(c);  // replaces the state it held
    EXPECT_EQ(prepareGeneration(c), 0u);
}

}  // namespace
}  // namespace vantrel
