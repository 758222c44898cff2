/*
 * End-to-end tests that prepare a session on a mesh, run stages through runStage and then read the
 * cached results. prepare must succeed before the stages run. Each runStage call records the
 * stage's status, reason and message in the session next to its results. The tests check concrete
 * numbers for a 10 mm cube and a flat square, and check that an inward-wound cube gives
 * bit-identical normals, volumes and thicknesses.
 */
#include <gtest/gtest.h>

#include <array>

#include "analysis/session/session_prepare.h"
#include "analysis/session/stage_runner.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace {

// A 10 mm cube and its inward-wound twin run every stage to the same results:
// the session reads the winding once and faces every stage outward.
TEST(SessionEndToEnd, CubeAndItsInwardTwin) {
    const IndexedMesh outward = testmesh::cube(0.0, 10.0);
    const IndexedMesh inward = testmesh::inwardBox({0, 0, 0}, {10, 10, 10});
    // One session per mesh, kept alive after the loop so the two sets of results can be compared.
    std::array<AnalysisSession, 2> sessions;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "outward" : "inward");
        const IndexedMesh& mesh = i == 0 ? outward : inward;
        AnalysisSession& session = sessions[i];
        // Default options. Each stage below runs only after this prepare has succeeded.
        const AnalysisResult prepared =
            prepare(session, mesh.vertices, mesh.faces, AnalysisOptions{});
        ASSERT_TRUE(prepared.ok) << prepared.message;
        EXPECT_EQ(prepared.message, "");
        for (AnalysisStage stage :
             {AnalysisStage::topology, AnalysisStage::innerCorners, AnalysisStage::sharpEdges,
              AnalysisStage::thicknessGap, AnalysisStage::volumes}) {
            const AnalysisResult r = runStage(session, stage);
            EXPECT_TRUE(r.ok) << stageName(stage) << ": " << r.message;
            EXPECT_EQ(stageStatus(session, stage), StageStatus::success);
            EXPECT_EQ(stageReason(session, stage), StageReason::none);
            EXPECT_EQ(stageMessage(session, stage), "");
        }
        const SessionResults& r = sessionResults(session);
        // Only the inward twin is flagged as flipped; every other check below expects the same
        // values for both meshes.
        EXPECT_EQ(r.faceMetrics.orientationFlipped, i == 1);

        EXPECT_EQ(r.topologyOk, 1);
        EXPECT_EQ(r.topology.componentCount, 1u);
        EXPECT_TRUE(r.topology.boundaryEdges.empty());

        EXPECT_TRUE(r.innerCorners.warnedEdges.empty());
        EXPECT_TRUE(r.innerCorners.relievedEdges.empty());
        EXPECT_EQ(r.sharpEdges.chainCount, 0u);
        EXPECT_EQ(r.sharpEdges.candidateEdgeCount, 0u);  // right angles are not sharp

        EXPECT_EQ(r.thicknessGapOk, 1);
        // One thickness value per triangle: 6 cube faces of 2 triangles each make 12.
        EXPECT_EQ(r.thicknessGap.thickness.size(), 12u);
        // Each wall's opposite wall is 10 mm away, the cube's edge length.
        EXPECT_NEAR(r.thicknessGap.minThickness, 10.0, 1e-9);
        // A convex cube has no gap between walls, so minGap is expected to stay at -1.
        EXPECT_EQ(r.thicknessGap.minGap, -1.0);
        EXPECT_EQ(r.faceMetrics.slotsComputed, 1);  // the slot pass ran and found none
        EXPECT_TRUE(r.faceMetrics.slotFaces.empty());

        const DirectionalVolumes& v = r.directionalVolumes;
        EXPECT_EQ(r.volumesOk, 1);
        // 64 cells of 0.16 span 10.24 per axis, just over the 10 mm edge, starting at the cube's
        // corner at the origin.
        EXPECT_EQ(v.gridSize, 0.16);
        EXPECT_EQ(v.gridDim, (std::array<std::int32_t, 3>{64, 64, 64}));
        EXPECT_EQ(v.gridOrigin, (std::array<double, 3>{0.0, 0.0, 0.0}));
        // All six entries of processVol, and undercutVol too, must be exactly zero for the cube.
        EXPECT_EQ(v.processVol, (std::array<double, 6>{}));
        EXPECT_EQ(v.undercutVol, 0.0);
        // One BVH build per session, shared by the stages that need it.
        EXPECT_EQ(bvhGeneration(session), 1u);
    }
    // Across the two sessions, normals are compared face by face and the volume and thickness
    // results as wholes; they must be equal exactly, not just close.
    const SessionResults& a = sessionResults(sessions[0]);
    const SessionResults& b = sessionResults(sessions[1]);
    ASSERT_EQ(a.faceRecords.size(), b.faceRecords.size());
    for (std::size_t f = 0; f < a.faceRecords.size(); ++f) {
        EXPECT_EQ(a.faceRecords[f].normal.x, b.faceRecords[f].normal.x) << f;
        EXPECT_EQ(a.faceRecords[f].normal.y, b.faceRecords[f].normal.y) << f;
        EXPECT_EQ(a.faceRecords[f].normal.z, b.faceRecords[f].normal.z) << f;
    }
    EXPECT_EQ(a.faceMetrics.axisFaceArea, b.faceMetrics.axisFaceArea);
    EXPECT_EQ(a.directionalVolumes.cavityVol, b.directionalVolumes.cavityVol);
    EXPECT_EQ(a.directionalVolumes.supportVol, b.directionalVolumes.supportVol);
    EXPECT_EQ(a.directionalVolumes.penetrateVol, b.directionalVolumes.penetrateVol);
    EXPECT_EQ(a.thicknessGap.thickness, b.thicknessGap.thickness);
}

// A flat square has no extent across its plane: stage volumes reports a
// degenerate box, which makes it unavailable rather than failed, and keeps no
// partial grid.
TEST(SessionEndToEnd, FlatPartMakesVolumesUnavailable) {
    // Two triangles in the z = 0 plane, so the bounding box has zero height.
    IndexedMesh square;
    square.vertices = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
    square.faces = {{0, 1, 2}, {0, 2, 3}};
    AnalysisSession session;
    ASSERT_TRUE(prepare(session, square.vertices, square.faces, AnalysisOptions{}).ok);
    // Only volumes is run; prepare itself still succeeds on this mesh.
    const AnalysisResult r = runStage(session, AnalysisStage::volumes);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "degenerate bounding box");
    EXPECT_EQ(stageStatus(session, AnalysisStage::volumes), StageStatus::unavailable);
    // Status unavailable pairs with reason computationFailure. The stored message, the volumesOk
    // flag and a zero grid size all match that outcome.
    EXPECT_EQ(stageReason(session, AnalysisStage::volumes), StageReason::computationFailure);
    EXPECT_EQ(sessionResults(session).volumesMessage, "degenerate bounding box");
    EXPECT_EQ(sessionResults(session).volumesOk, 0);
    EXPECT_EQ(sessionResults(session).directionalVolumes.gridSize, 0.0);
}

}  // namespace
}  // namespace vantrel
