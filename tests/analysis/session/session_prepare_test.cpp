/*
 * Tests of prepare's incremental behaviour: what a repeat prepare keeps, what it resets and when
 * it rebuilds. On the same mesh, a prepare resets only the stages whose options changed and stores
 * the combined stage digests of the new options. A different mesh resets all five stages and drops
 * the BVH. Failed and unavailable stages are always reset, disabled stages become skipped, and
 * invalid input leaves a default session. The helpers prepare and run everything and collect
 * pending stages into a bit mask; run counts and the prepare and BVH generations show which work
 * was redone.
 */
#include "analysis/session/session_prepare.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "analysis/option_digests.h"
#include "analysis/session/stage_runner.h"
#include "meshcore/geometry/face_records.h"
#include "tests/support/solid_meshes.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace session_prepare_test {

// The stages in the order they are run and checked; the array's size is kAnalysisStageCount.
constexpr std::array<AnalysisStage, kAnalysisStageCount> kStages = {
    AnalysisStage::topology, AnalysisStage::innerCorners, AnalysisStage::sharpEdges,
    AnalysisStage::thicknessGap, AnalysisStage::volumes};

// Non-finite values put into coordinates and options to make validation fail.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Bit i set: stage i.
unsigned stageBit(AnalysisStage stage) {
    // The enum's numeric value is the bit position, so masks of several stages can be compared
    // with a single ==.
    return 1u << static_cast<unsigned>(stage);
}

// Runs every stage in kStages order after one prepare, so each run count becomes 1. ASSERTs in
// this void helper only return from the helper; the calling test keeps running.
void prepareAndRunAll(AnalysisSession& session, const IndexedMesh& mesh,
                      const AnalysisOptions& options) {
    const AnalysisResult prepared = prepare(session, mesh.vertices, mesh.faces, options);
    ASSERT_TRUE(prepared.ok) << prepared.message;
    for (AnalysisStage stage : kStages) {
        const AnalysisResult r = runStage(session, stage);
        ASSERT_TRUE(r.ok) << stageName(stage) << ": " << r.message;
    }
}

// The stages that a prepare sent back to pending.
unsigned pendingStages(const AnalysisSession& session) {
    // Any stage that is not pending must be success. The mask therefore also checks that no stage
    // was left failed, skipped or unavailable.
    unsigned mask = 0;
    for (AnalysisStage stage : kStages) {
        if (stageStatus(session, stage) == StageStatus::pending) {
            mask |= stageBit(stage);
        } else {
            EXPECT_EQ(stageStatus(session, stage), StageStatus::success) << stageName(stage);
        }
    }
    return mask;
}

// A repeat prepare with the same mesh and options still raises the prepare generation, but it
// keeps every stage's status and results.
TEST(SessionPrepare, SameMeshAndOptionsKeepEveryStage) {
    const IndexedMesh cube = testmesh::cube(0.0, 10.0);
    const AnalysisOptions options;
    AnalysisSession session;
    prepareAndRunAll(session, cube, options);
    EXPECT_EQ(prepareGeneration(session), 1u);
    EXPECT_EQ(bvhGeneration(session), 1u);  // built once, for three stages
    // The stored digest is the combination of the per-stage digests of the options given.
    EXPECT_EQ(optionsDigest(session), combineStageDigests(options));

    ASSERT_TRUE(prepare(session, cube.vertices, cube.faces, options).ok);
    EXPECT_EQ(prepareGeneration(session), 2u);
    for (AnalysisStage stage : kStages) {
        EXPECT_EQ(stageStatus(session, stage), StageStatus::success) << stageName(stage);
        // Running a stage that is already success returns ok with no message and does not run it
        // again: its run count stays 1.
        const AnalysisResult again = runStage(session, stage);
        EXPECT_TRUE(again.ok);
        EXPECT_EQ(again.message, "");
        EXPECT_EQ(stageRunCount(session, stage), 1u) << stageName(stage);
    }
    // The cached results are still there, and the BVH was not rebuilt.
    EXPECT_EQ(sessionResults(session).topology.componentCount, 1u);
    EXPECT_EQ(sessionResults(session).directionalVolumes.gridSize, 0.16);
    EXPECT_EQ(bvhGeneration(session), 1u);
}

// One option change: the name used in the trace, how it edits default options, the mask of stages
// it must send back to pending, and whether the face metrics must be recomputed.
struct OptionChange {
    const char* name;
    std::function<void(AnalysisOptions&)> change;
    unsigned resetStages;
    bool faceMetricsRecomputed;
};

// A prepare on the same mesh resets exactly the stages whose options changed;
// the face metrics are recomputed only when the options they read changed.
TEST(SessionPrepare, ChangedOptionResetsExactlyTheStagesThatReadIt) {
    // These three stages are the ones reset in the two cases below that recompute the face
    // metrics.
    const unsigned common = stageBit(AnalysisStage::innerCorners) |
                            stageBit(AnalysisStage::thicknessGap) |
                            stageBit(AnalysisStage::volumes);
    // Four options (axialMinLength, deepCornerRatio, fullArcDeg, axialMinWidth) must reset nothing
    // and recompute nothing.
    const std::vector<OptionChange> cases = {
        {"sharpMinChainLen", [](AnalysisOptions& o) { o.sharpMinChainLen = 6.0; },
         stageBit(AnalysisStage::sharpEdges), false},
        {"axisToleranceDeg", [](AnalysisOptions& o) { o.axisToleranceDeg = 0.75; }, common, true},
        {"axialMinLength", [](AnalysisOptions& o) { o.axialMinLength = 2.0; }, 0, false},
        {"deepCornerRatio", [](AnalysisOptions& o) { o.deepCornerRatio = 4.0; }, 0, false},
        {"fullArcDeg", [](AnalysisOptions& o) { o.fullArcDeg = 270.0; }, 0, false},
        {"axialMinWidth", [](AnalysisOptions& o) { o.axialMinWidth = 0.5; }, 0, false},
        {"orientOutward", [](AnalysisOptions& o) { o.orientOutward = 0; },
         common | stageBit(AnalysisStage::sharpEdges), true},
        {"cornerToolDiameter", [](AnalysisOptions& o) { o.cornerToolDiameter = 8.0; },
         stageBit(AnalysisStage::innerCorners), false},
        {"sheetMinPlateAspect", [](AnalysisOptions& o) { o.sheetMinPlateAspect = 4.0; },
         stageBit(AnalysisStage::thicknessGap), false},
        {"volumesCellSize", [](AnalysisOptions& o) { o.volumesCellSize = 0.5; },
         stageBit(AnalysisStage::volumes), false},
    };
    // Each case gets a fresh session, prepared with defaults and fully run before the change.
    const IndexedMesh cube = testmesh::cube(0.0, 10.0);
    for (const OptionChange& c : cases) {
        SCOPED_TRACE(c.name);
        AnalysisSession session;
        prepareAndRunAll(session, cube, AnalysisOptions{});
        // A mark the face metrics lose only when they are recomputed.
        sessionResults(session).faceMetrics.planeCount = -7;

        AnalysisOptions changed;
        // The change is applied to default options, so exactly one option differs from the first
        // prepare.
        c.change(changed);
        ASSERT_TRUE(prepare(session, cube.vertices, cube.faces, changed).ok);
        // For example, changing volumesCellSize must leave only stageBit(volumes) pending and the
        // other four at success.
        EXPECT_EQ(pendingStages(session), c.resetStages);
        // The -7 survives only if the metrics were kept; a recompute overwrites planeCount.
        EXPECT_EQ(sessionResults(session).faceMetrics.planeCount != -7, c.faceMetricsRecomputed);
        EXPECT_EQ(optionsDigest(session), combineStageDigests(changed));
        EXPECT_EQ(prepareGeneration(session), 2u);
        // The options in force are the new ones, also when no digest saw them.
        EXPECT_EQ(session.state()->options.axialMinLength, changed.axialMinLength);

        // Every reset stage runs again on the same BVH.
        for (AnalysisStage stage : kStages) {
            // Every stage is run, not only the reset ones. A stage still at success is not run
            // again, so its count stays 1.
            EXPECT_TRUE(runStage(session, stage).ok) << stageName(stage);
            const bool reset = (c.resetStages & stageBit(stage)) != 0;
            EXPECT_EQ(stageRunCount(session, stage), reset ? 2u : 1u) << stageName(stage);
        }
        // Reruns use the BVH already built; an option change never rebuilds it.
        EXPECT_EQ(bvhGeneration(session), 1u);
    }
}

// Same shape at a larger size, so the mesh data differ while the face count stays the same.
TEST(SessionPrepare, ChangedMeshResetsEveryStageAndRebuildsTheBvh) {
    const IndexedMesh cube = testmesh::cube(0.0, 10.0);
    const IndexedMesh bigger = testmesh::cube(0.0, 12.0);
    AnalysisSession session;
    prepareAndRunAll(session, cube, AnalysisOptions{});

    ASSERT_TRUE(prepare(session, bigger.vertices, bigger.faces, AnalysisOptions{}).ok);
    // 0x1f sets all five stage bits, so every stage is pending.
    EXPECT_EQ(pendingStages(session), 0x1fu);
    const SessionResults& r = sessionResults(session);
    EXPECT_EQ(r.mesh.vertices[7].x, 12.0);
    EXPECT_EQ(r.vertexMax.z, 12.0);
    EXPECT_EQ(r.faceBvh.vertices, nullptr);  // the old BVH is gone with the old mesh
    // msBvh is cleared to 0 together with the BVH, and the topology result is cleared as well.
    EXPECT_EQ(r.msBvh, 0.0);
    EXPECT_EQ(r.topology.componentCount, 0u);

    // prepare does not rebuild the BVH after a mesh change. The first stage run that needs it does
    // the build.
    ASSERT_TRUE(runStage(session, AnalysisStage::sharpEdges).ok);
    EXPECT_EQ(bvhGeneration(session), 1u);  // sharp edges need no BVH
    ASSERT_TRUE(runStage(session, AnalysisStage::thicknessGap).ok);
    EXPECT_EQ(bvhGeneration(session), 2u);
    // The rebuilt BVH points at the session's own copy of the vertices, not at the caller's array.
    EXPECT_EQ(r.faceBvh.vertices, &r.mesh.vertices);
    // The 12 mm cube now gives a minimum thickness of 12.
    EXPECT_NEAR(r.thicknessGap.minThickness, 12.0, 1e-9);
    EXPECT_EQ(prepareGeneration(session), 2u);
}

// A failed or unavailable stage is tried again after any prepare, even one
// that changes nothing it reads.
TEST(SessionPrepare, FailedAndUnavailableStagesAreAlwaysReset) {
    const IndexedMesh cube = testmesh::cube(0.0, 10.0);
    AnalysisSession session;
    ASSERT_TRUE(prepare(session, cube.vertices, cube.faces, AnalysisOptions{}).ok);
    // Builds a stage body that always fails with the given message; runStageWithSlot runs it in
    // place of the real stage.
    const auto failing = [](const char* message) {
        return [message](AnalysisSessionState&) { return AnalysisResult{false, message}; };
    };
    // The message decides the outcome: the size-mismatch message leaves the stage failed, the
    // degenerate-box message leaves it unavailable.
    runStageWithSlot(session, AnalysisStage::sharpEdges, failing("triangles/faces size mismatch"));
    runStageWithSlot(session, AnalysisStage::volumes, failing("degenerate bounding box"));
    // topology runs normally and succeeds, to show what the next prepare keeps.
    ASSERT_TRUE(runStage(session, AnalysisStage::topology).ok);
    EXPECT_EQ(stageStatus(session, AnalysisStage::sharpEdges), StageStatus::failed);
    EXPECT_EQ(stageStatus(session, AnalysisStage::volumes), StageStatus::unavailable);

    // The mesh and options are unchanged, yet the two unsuccessful stages go back to pending with
    // no reason or message.
    ASSERT_TRUE(prepare(session, cube.vertices, cube.faces, AnalysisOptions{}).ok);
    EXPECT_EQ(stageStatus(session, AnalysisStage::topology), StageStatus::success);
    for (AnalysisStage stage : {AnalysisStage::sharpEdges, AnalysisStage::volumes}) {
        EXPECT_EQ(stageStatus(session, stage), StageStatus::pending) << stageName(stage);
        EXPECT_EQ(stageReason(session, stage), StageReason::none);
        EXPECT_EQ(stageMessage(session, stage), "");
    }
    // Resetting volumes also clears its result message.
    EXPECT_EQ(sessionResults(session).volumesMessage, "");
    EXPECT_TRUE(runStage(session, AnalysisStage::volumes).ok);
}

// Clearing volumesEnabled makes prepare mark the stage skipped and drop its result. Setting the
// switch again sends the stage back to pending.
TEST(SessionPrepare, DisabledStageIsSkippedUntilEnabledAgain) {
    const IndexedMesh cube = testmesh::cube(0.0, 10.0);
    AnalysisSession session;
    prepareAndRunAll(session, cube, AnalysisOptions{});
    // The first run left a positive grid dimension, so the drop after the next prepare can be
    // seen.
    ASSERT_GT(sessionResults(session).directionalVolumes.gridDim[0], 0);

    AnalysisOptions off;
    off.volumesEnabled = 0;
    ASSERT_TRUE(prepare(session, cube.vertices, cube.faces, off).ok);
    EXPECT_EQ(stageStatus(session, AnalysisStage::volumes), StageStatus::skipped);
    EXPECT_EQ(stageReason(session, AnalysisStage::volumes), StageReason::disabled);
    EXPECT_EQ(stageMessage(session, AnalysisStage::volumes), "stage disabled");
    EXPECT_EQ(sessionResults(session).directionalVolumes.gridDim[0], 0);  // result dropped
    // runStage on a skipped stage refuses with the disabled message, and the run count stays at 1
    // from the first run.
    const AnalysisResult r = runStage(session, AnalysisStage::volumes);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "stage disabled");
    EXPECT_EQ(stageRunCount(session, AnalysisStage::volumes), 1u);
    for (AnalysisStage stage : kStages) {
        if (stage != AnalysisStage::volumes) {
            EXPECT_EQ(stageStatus(session, stage), StageStatus::success) << stageName(stage);
        }
    }

    // Preparing again with the switch still clear keeps it skipped.
    ASSERT_TRUE(prepare(session, cube.vertices, cube.faces, off).ok);
    EXPECT_EQ(stageStatus(session, AnalysisStage::volumes), StageStatus::skipped);

    // Default options set volumesEnabled again, so the stage becomes pending and runs.
    ASSERT_TRUE(prepare(session, cube.vertices, cube.faces, AnalysisOptions{}).ok);
    EXPECT_EQ(stageStatus(session, AnalysisStage::volumes), StageStatus::pending);
    EXPECT_TRUE(runStage(session, AnalysisStage::volumes).ok);
}

// A first prepare with a stage switched off already reports it skipped.
TEST(SessionPrepare, StageDisabledFromTheFirstPrepare) {
    const IndexedMesh cube = testmesh::cube(0.0, 10.0);
    AnalysisOptions options;
    options.topologyEnabled = 0;
    AnalysisSession session;
    ASSERT_TRUE(prepare(session, cube.vertices, cube.faces, options).ok);
    EXPECT_EQ(stageStatus(session, AnalysisStage::topology), StageStatus::skipped);
    EXPECT_EQ(runStage(session, AnalysisStage::topology).message, "stage disabled");
    // The skipped topology stage never ran, so its result flag stays 0.
    EXPECT_EQ(sessionResults(session).topologyOk, 0);
}

// One way to make prepare fail: how it edits the cube or the options, and the message prepare must
// return.
struct InvalidCase {
    const char* name;
    std::function<void(IndexedMesh&, AnalysisOptions&)> change;
    const char* message;
};

// A failed prepare, also of a session that was prepared before, leaves a
// default session: not prepared, default options, no generations, no stage
// outcome.
TEST(SessionPrepare, ValidationFailureLeavesADefaultSession) {
    const char* const kInvalid = "invalid prepare input or options";
    // More than 3,000,000 faces or vertices, a grid resolution of 0 or 513, a negative option or a
    // NaN axis all give the generic message. Bad coordinates and face indices give their own
    // messages. The resized meshes copy the first face or vertex, so only the count breaks the
    // limit, and an index equal to vertices.size() is one past the last vertex.
    const std::vector<InvalidCase> cases = {
        {"no vertices", [](IndexedMesh& m, AnalysisOptions&) { m.vertices.clear(); }, kInvalid},
        {"no faces", [](IndexedMesh& m, AnalysisOptions&) { m.faces.clear(); }, kInvalid},
        {"3,000,001 faces",
         [](IndexedMesh& m, AnalysisOptions&) { m.faces.resize(3000001, m.faces[0]); }, kInvalid},
        {"3,000,001 vertices",
         [](IndexedMesh& m, AnalysisOptions&) { m.vertices.resize(3000001, m.vertices[0]); },
         kInvalid},
        {"volumesGridResolution 0",
         [](IndexedMesh&, AnalysisOptions& o) { o.volumesGridResolution = 0; }, kInvalid},
        {"volumesGridResolution 513",
         [](IndexedMesh&, AnalysisOptions& o) { o.volumesGridResolution = 513; }, kInvalid},
        {"negative option", [](IndexedMesh&, AnalysisOptions& o) { o.cornerProbeLift = -1.0; },
         kInvalid},
        {"NaN reference axis", [](IndexedMesh&, AnalysisOptions& o) { o.referenceAxes.y.z = kNaN; },
         kInvalid},
        {"NaN coordinate", [](IndexedMesh& m, AnalysisOptions&) { m.vertices[3].y = kNaN; },
         "non-finite point"},
        {"infinite coordinate", [](IndexedMesh& m, AnalysisOptions&) { m.vertices[6].x = -kInf; },
         "non-finite point"},
        {"index out of range",
         [](IndexedMesh& m, AnalysisOptions&) { m.faces[11][2] = m.vertices.size(); },
         "face index out of range"},
    };
    const IndexedMesh cube = testmesh::cube(0.0, 10.0);
    for (const InvalidCase& c : cases) {
        SCOPED_TRACE(c.name);
        AnalysisSession session;
        // A non-default option, so the test can see that the failed prepare puts the default back.
        AnalysisOptions tuned;
        tuned.sharpMinChainLen = 3.0;
        ASSERT_TRUE(prepare(session, cube.vertices, cube.faces, tuned).ok);
        // A prepared session with one completed stage, so the failure must undo real state.
        ASSERT_TRUE(runStage(session, AnalysisStage::topology).ok);

        IndexedMesh mesh = cube;
        AnalysisOptions options = tuned;
        c.change(mesh, options);
        const AnalysisResult r = prepare(session, mesh.vertices, mesh.faces, options);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        EXPECT_FALSE(isPrepared(session));
        EXPECT_EQ(prepareStatus(session), PrepareStatus::invalidInput);
        EXPECT_EQ(lastError(session), c.message);
        EXPECT_EQ(prepareGeneration(session), 0u);
        EXPECT_EQ(optionsDigest(session), 0u);
        // The failed prepare drops the tuned options along with the mesh, the generations and the
        // stage outcomes.
        EXPECT_EQ(session.state()->options.sharpMinChainLen, AnalysisOptions{}.sharpMinChainLen);
        EXPECT_EQ(session.state()->options.volumesGridResolution, 400u);
        EXPECT_EQ(stageStatus(session, AnalysisStage::topology), StageStatus::pending);
        EXPECT_TRUE(sessionResults(session).mesh.faces.empty());
        // An unprepared session refuses any stage run with this message.
        EXPECT_EQ(runStage(session, AnalysisStage::topology).message, "prepare() first");

        // The next valid prepare starts from scratch.
        ASSERT_TRUE(prepare(session, cube.vertices, cube.faces, tuned).ok);
        // Generation 1, not 2: the failure reset the count.
        EXPECT_EQ(prepareGeneration(session), 1u);
        EXPECT_EQ(prepareStatus(session), PrepareStatus::ok);
        EXPECT_EQ(lastError(session), "");
    }
}

// Face metrics that cannot be computed (here: no face has area) fail the
// prepare with their own message and the face-metric status.
TEST(SessionPrepare, FaceMetricFailure) {
    // Three collinear points make one face with zero area. The indices are valid and the
    // coordinates finite, so the status is faceMetricFailure rather than invalidInput.
    IndexedMesh flat;
    flat.vertices = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    flat.faces = {{0, 1, 2}};
    AnalysisSession session;
    const AnalysisResult r = prepare(session, flat.vertices, flat.faces, AnalysisOptions{});
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.message.empty());
    EXPECT_EQ(prepareStatus(session), PrepareStatus::faceMetricFailure);
    EXPECT_EQ(lastError(session), r.message);
    EXPECT_FALSE(isPrepared(session));
}

// The session's face records face outward whichever way the mesh is wound and
// are the mesh's own records in that winding; its bounds and mesh copy are
// those of the prepared mesh.
TEST(SessionPrepare, FaceRecordsBoundsAndMeshCopy) {
    const IndexedMesh bracket = testmesh::makeLBracket(30.0, 5.0, 12.0);
    for (const bool inward : {false, true}) {
        SCOPED_TRACE(inward ? "wound inward" : "wound outward");
        const IndexedMesh mesh = inward ? testmesh::reversed(bracket) : bracket;
        AnalysisSession session;
        ASSERT_TRUE(prepare(session, mesh.vertices, mesh.faces, AnalysisOptions{}).ok);
        const SessionResults& r = sessionResults(session);
        EXPECT_EQ(r.faceMetrics.orientationFlipped, inward);
        // Three axis codes per face.
        EXPECT_EQ(r.faceMetrics.faceAxisCodes.size(), 3 * mesh.faces.size());
        EXPECT_GT(r.msFaceMetrics, 0.0);
        ASSERT_EQ(r.faceRecords.size(), mesh.faces.size());
        for (const FaceRecord& rec : r.faceRecords) {
            // Every face of the bracket lies on its box or the two inner walls;
            // an outward normal points away from the bracket's inside.
            const Vec3 inside{2.5, 2.5, 6.0};
            // Dot product of the face's offset from the inside point with its normal; positive
            // means the normal points away from that point.
            const double out = (rec.centroid.x - inside.x) * rec.normal.x +
                               (rec.centroid.y - inside.y) * rec.normal.y +
                               (rec.centroid.z - inside.z) * rec.normal.z;
            EXPECT_GT(out, 0.0);
        }
        // The bounds are the per-axis min and max over the given vertices; vertexMin.y is not
        // checked.
        EXPECT_EQ(r.vertexMin.x, 0.0);
        EXPECT_EQ(r.vertexMin.z, 0.0);
        EXPECT_EQ(r.vertexMax.x, 30.0);
        EXPECT_EQ(r.vertexMax.y, 30.0);
        EXPECT_EQ(r.vertexMax.z, 12.0);
        // The session keeps the faces as given even when the mesh is wound inward; only the
        // normals in the records are negated.
        EXPECT_EQ(r.mesh.faces, mesh.faces);
        EXPECT_EQ(r.mesh.vertices.size(), mesh.vertices.size());

        // Bit for bit, the records are the mesh's own with each normal negated
        // when the metrics found the mesh wound inward.
        std::vector<FaceRecord> expected;
        // Reference records built straight from the caller's mesh, with no orientation handling.
        ASSERT_TRUE(buildFaceRecords(mesh.vertices, mesh.faces, expected).ok);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            FaceRecord want = expected[i];
            if (inward) {
                want.normal = {-want.normal.x, -want.normal.y, -want.normal.z};
            }
            // memcmp makes the check bit for bit, so even a last-digit difference in a normal
            // fails it.
            EXPECT_EQ(std::memcmp(&r.faceRecords[i], &want, sizeof want), 0) << "face " << i;
        }
    }
}

}  // namespace session_prepare_test
}  // namespace vantrel
