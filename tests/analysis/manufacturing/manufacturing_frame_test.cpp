/*
 * Exercises three manufacturing-frame calls on small meshes. prepareManufacturingFrame finds a
 * face frame, writes it into the caller's options as reference axes and prepares the session in
 * it. On an already prepared session it keeps the caller's options and frame, and when the frame
 * fails it prepares with the identity axes. computeFaceFrameExtents and transformToFrame measure
 * or re-express vertices in a given frame. On any failure, both leave every output exactly as the
 * caller left it, which the sentinel values in each failure table check. The helpers expectNear
 * and expectEqual compare vectors within a tolerance and matrices exactly.
 */
#include "analysis/manufacturing/manufacturing_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/session/analysis_session.h"
#include "meshcore/geometry/face_records.h"
#include "tests/support/mesh_transforms.h"
#include "tests/support/solid_meshes.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace manufacturing_frame_test {

// Quiet NaN planted in a vertex coordinate or an axis to make the checks refuse the input.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Cosine and sine of 20 degrees: the turned frame's x axis is (c, s, 0) and its y axis is (-s, c,
// 0), so these are the exact expected rows.
const double kC20 = std::cos(20.0 * std::numbers::pi / 180.0);
const double kS20 = std::sin(20.0 * std::numbers::pi / 180.0);

// Cube spanning 0 to 10 on each axis, turned 20 degrees about z, so no face normal lies on a world
// axis except top and bottom.
IndexedMesh turnedCube() {
    return testmesh::turnedAboutZ(testmesh::cube(0.0, 10.0), 20.0);
}

// A tolerance of 0.0 turns this into an exact per-component comparison, which the failure tests
// use to prove outputs were not touched.
void expectNear(const Vec3& a, const Vec3& b, double tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// Walks the three rows through pointers to members, so all nine entries are compared exactly, with
// no tolerance.
void expectEqual(const Mat3& a, const Mat3& b) {
    for (const auto row : {&Mat3::x, &Mat3::y, &Mat3::z}) {
        EXPECT_EQ((a.*row).x, (b.*row).x);
        EXPECT_EQ((a.*row).y, (b.*row).y);
        EXPECT_EQ((a.*row).z, (b.*row).z);
    }
}

// ---- prepareManufacturingFrame ----

// A cube turned 20 degrees about z: the face frame turns with it, the session measures in it,
// and the extents along its axes are the cube's own.
TEST(ManufacturingFrame, TurnedCube) {
    const IndexedMesh cube = turnedCube();
    AnalysisSession session;
    AnalysisOptions options;
    FaceFrame frame;
    const AnalysisResult r = prepareManufacturingFrame(session, cube, options, frame);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(r.message.empty());
    ASSERT_TRUE(isPrepared(session));

    ASSERT_TRUE(frame.ok);
    EXPECT_TRUE(frame.reason.empty()) << frame.reason;
    expectNear(frame.axes.x, {kC20, kS20, 0}, 1e-12);
    expectNear(frame.axes.y, {-kS20, kC20, 0}, 1e-12);
    expectNear(frame.axes.z, {0, 0, 1}, 1e-12);
    // faceFrameAxes must hand back exactly the matrix stored in the frame.
    expectEqual(faceFrameAxes(frame), frame.axes);

    // The frame went into the options, never to be overruled by the normal-cluster frame.
    expectEqual(options.referenceAxes, frame.axes);
    // Prepare writes these two options together with the reference axes; the Failures test shows
    // the 180 is written even when the mesh is refused afterwards.
    EXPECT_EQ(options.referenceIsObb, 0);
    EXPECT_EQ(options.minFrameRotationDeg, 180.0);

    // The face metrics come from the prepared session, so they show which axes the session
    // actually measured in.
    const FaceMetrics& metrics = sessionResults(session).faceMetrics;
    expectEqual(metrics.axes, frame.axes);
    EXPECT_EQ(metrics.axisSource, "source_face_normal");
    for (const double side : metrics.axisFaceArea) {
        EXPECT_NEAR(side, 1.0, 1e-9);  // every side on an axis of the turned frame, cm^2
    }

    Vec3 extents;
    // Projected onto its own frame, the turned cube is 10 mm along each axis.
    ASSERT_TRUE(computeFaceFrameExtents(cube.vertices, metrics.axes, extents));
    expectNear(extents, {10, 10, 10}, 1e-9);
    // In the world frame the turned cube is wider.
    ASSERT_TRUE(computeFaceFrameExtents(cube.vertices, Mat3{}, extents));
    // Along world x the turned square spans 10 cos 20 + 10 sin 20, about 9.397 + 3.420 = 12.817
    // mm; z stays 10.
    expectNear(extents, {10 * (kC20 + kS20), 10 * (kC20 + kS20), 10}, 1e-9);
}

// On a prepared session the frame is not recomputed: the caller's options and frame stay as they
// are and the session is prepared again with those options.
TEST(ManufacturingFrame, PreparedSessionKeepsOptionsAndFrame) {
    const IndexedMesh cube = turnedCube();
    AnalysisSession session;
    AnalysisOptions options;
    FaceFrame frame;
    ASSERT_TRUE(prepareManufacturingFrame(session, cube, options, frame).ok);
    // Copy of the first frame, kept to show that the second call leaves frame.axes alone.
    const FaceFrame first = frame;

    // Options and frame are altered so the second call would reveal any rewrite of them.
    options.minFrameRotationDeg = 90.0;
    options.referenceAxes = Mat3{};
    frame.reason = "kept";
    const AnalysisResult r =
        prepareManufacturingFrame(session, testmesh::cube(0.0, 10.0), options, frame);
    ASSERT_TRUE(r.ok) << r.message;
    // Generation 2 proves the session really was prepared a second time, not skipped.
    EXPECT_EQ(prepareGeneration(session), 2u);
    EXPECT_EQ(options.minFrameRotationDeg, 90.0);
    expectEqual(options.referenceAxes, Mat3{});
    EXPECT_EQ(frame.reason, "kept");
    expectEqual(frame.axes, first.axes);
    EXPECT_EQ(session.state()->options.minFrameRotationDeg, 90.0);
    // The session now measures in the identity axes that the caller put into the options.
    expectEqual(sessionResults(session).faceMetrics.axes, Mat3{});
    EXPECT_EQ(sessionResults(session).faceMetrics.axisSource, "source_face_normal");
}

// A failed face frame is only a reason: the session is prepared with the identity axes.
TEST(ManufacturingFrame, FailedFaceFrameStillPrepares) {
    AnalysisSession session;
    AnalysisOptions options;
    // A quarter turn about z, so overwriting it with the identity is visible.
    options.referenceAxes = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    FaceFrame frame;
    // Set to true beforehand so the test can see the failed frame clear it.
    frame.ok = true;
    const AnalysisResult r = prepareManufacturingFrame(
        session, testmesh::cubeSphere(8, 10.0, {0, 0, 0}), options, frame);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(isPrepared(session));
    EXPECT_FALSE(frame.ok);
    EXPECT_EQ(frame.reason, "dominant plane too small");
    expectEqual(frame.axes, Mat3{});
    expectEqual(options.referenceAxes, Mat3{});
    EXPECT_EQ(sessionResults(session).faceMetrics.axisSource, "source_face_normal");
}

TEST(ManufacturingFrame, Failures) {
    IndexedMesh nanVertex = testmesh::cube(0.0, 10.0);
    nanVertex.vertices[6].x = kNaN;
    IndexedMesh farIndex = testmesh::cube(0.0, 10.0);
    // An index far past the cube's vertices; the vertex checks pass, so only the session prepare
    // refuses it.
    farIndex.faces[7][1] = 1000000;
    struct Case {
        std::string name;
        IndexedMesh mesh;
        std::string message;
        // True when prepare got as far as writing the options and clearing the frame's reason
        // before it failed.
        bool optionsTouched;
    };
    const Case cases[] = {
        {"no vertices", IndexedMesh{}, "analysis mesh is unavailable for manufacturing frame",
         false},
        {"NaN vertex", nanVertex, "analysis mesh is unavailable for manufacturing frame", false},
        // The frame is not computed over an index past the vertices; prepare refuses the mesh.
        {"index past the vertices", farIndex, "face index out of range", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnalysisSession session;
        AnalysisOptions options;
        // 7.0 is a sentinel: it stays when the mesh is refused up front and becomes 180 once the
        // options have been written.
        options.minFrameRotationDeg = 7.0;
        FaceFrame frame;
        // Stale reason that survives only when the frame is never attempted.
        frame.reason = "stale";
        const AnalysisResult r = prepareManufacturingFrame(session, c.mesh, options, frame);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        EXPECT_FALSE(isPrepared(session));
        // The out-of-range index is caught after the options were rewritten, so refusal comes from
        // preparing the session, not from the first mesh check.
        EXPECT_EQ(options.minFrameRotationDeg, c.optionsTouched ? 180.0 : 7.0);
        EXPECT_EQ(frame.reason, c.optionsTouched ? "" : "stale");
    }
}

// ---- computeFaceFrameExtents ----

TEST(FaceFrameExtents, Failures) {
    // h = sqrt(0.5), so the diagonal frame is the identity turned 45 degrees about z.
    const double h = std::sqrt(0.5);
    const Mat3 diagonal{{h, h, 0}, {-h, h, 0}, {0, 0, 1}};
    struct Case {
        std::string name;
        std::vector<Vec3> vertices;
        Mat3 axes;
    };
    const Case cases[] = {
        {"no vertex", {}, {}},
        // Every extent along the plane's normal is 0.
        {"flat", {{0, 0, 2}, {10, 0, 2}, {0, 10, 2}, {4, 4, 2}}, {}},
        {"NaN coordinate", {{0, 0, 0}, {1, 1, kNaN}, {2, 3, 4}}, {}},
        {"NaN axis", {{0, 0, 0}, {1, 1, 1}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, kNaN}}},
        // Finite coordinates whose projection overflows.
        {"overflowing projection", {{0, 0, 0}, {1.5e308, 1.5e308, 1}}, diagonal},
        // Finite projections whose spread overflows.
        {"overflowing extent", {{-1e308, 0, 0}, {1e308, 1, 1}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sentinel extents; a failing call must leave all three unchanged.
        Vec3 extents{-1, -2, -3};
        EXPECT_FALSE(computeFaceFrameExtents(c.vertices, c.axes, extents));
        // The table covers the overflow cases as follows. With the diagonal frame, 1.5e308 h +
        // 1.5e308 h is about 2.12e308, past the double maximum of about 1.8e308. In the last case,
        // each projection is finite, but the x spread 1e308 - (-1e308) = 2e308 overflows.
        expectNear(extents, {-1, -2, -3}, 0.0);
    }
}

// ---- transformToFrame ----

std::vector<Face> facesOf(const FlatIndexedMesh& flat) {
    std::vector<Face> faces;
    for (std::size_t i = 0; i + 2 < flat.indices.size(); i += 3) {
        faces.push_back({flat.indices[i], flat.indices[i + 1], flat.indices[i + 2]});
    }
    return faces;
}

TEST(TransformToFrame, IdentityKeepsTheMesh) {
    const IndexedMesh box = testmesh::box({-1, 2, 3}, {4, 6, 9});
    FlatIndexedMesh flat;
    flat.vertices.resize(50);  // replaced, not appended to
    // Stale indices of a length that is not a multiple of three, which must also be replaced
    // rather than appended to.
    flat.indices.resize(7);
    Bounds3 bounds;
    Transform3x4 transform;
    // The last argument asks for no winding flip.
    ASSERT_TRUE(transformToFrame(box, Mat3{}, flat, bounds, transform, false));
    ASSERT_EQ(flat.vertices.size(), box.vertices.size());
    for (std::size_t i = 0; i < box.vertices.size(); ++i) {
        expectNear(flat.vertices[i], box.vertices[i], 0.0);
    }
    const std::vector<Face> faces = facesOf(flat);
    EXPECT_EQ(flat.indices.size(), 3 * box.faces.size());
    EXPECT_EQ(faces, box.faces);
    expectNear(bounds.min, {-1, 2, 3}, 0.0);
    expectNear(bounds.max, {4, 6, 9}, 0.0);
    // With the identity frame, the transform back to the analysis mesh is the identity as well.
    EXPECT_EQ(transform.m, kIdentityTransform3x4.m);
}

// The turned cube in its own frame is an axis-aligned 10 mm box, and the transform carries the
// frame coordinates back onto the analysis mesh.
TEST(TransformToFrame, TurnedCubeAndBack) {
    const IndexedMesh cube = turnedCube();
    // The same rows that the turned cube's face frame yields in the TurnedCube test.
    const Mat3 axes{{kC20, kS20, 0}, {-kS20, kC20, 0}, {0, 0, 1}};
    FlatIndexedMesh flat;
    Bounds3 bounds;
    Transform3x4 transform;
    ASSERT_TRUE(transformToFrame(cube, axes, flat, bounds, transform, false));
    expectNear(bounds.min, {0, 0, 0}, 1e-12);
    expectNear(bounds.max, {10, 10, 10}, 1e-12);
    // The transform is 3x4, rotation followed by a translation column; the translation is zero
    // here because the frame only turns.
    const auto& m = transform.m;
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(m[r][3], 0.0);
    }
    EXPECT_EQ(m[0][1], -kS20);  // column Y, row x
    EXPECT_EQ(m[1][0], kS20);   // column X, row y
    for (std::size_t i = 0; i < flat.vertices.size(); ++i) {
        const Vec3& q = flat.vertices[i];
        // Applies the transform to each frame point. Its rotation part is the axes transposed, so
        // multiplying it by q undoes the projection onto the rows and lands back on the original
        // vertex.
        const Vec3 back{m[0][0] * q.x + m[0][1] * q.y + m[0][2] * q.z + m[0][3],
                        m[1][0] * q.x + m[1][1] * q.y + m[1][2] * q.z + m[1][3],
                        m[2][0] * q.x + m[2][1] * q.y + m[2][2] * q.z + m[2][3]};
        expectNear(back, cube.vertices[i], 1e-12);
    }
}

// The run flips the winding of a mesh whose signed volume is negative, so an inward-wound solid
// reaches the frame as its outward twin.
TEST(TransformToFrame, FlipTurnsAnInwardSolidOutward) {
    const IndexedMesh outward = testmesh::cube(0.0, 10.0);
    const IndexedMesh inward = testmesh::reversed(outward);
    for (const IndexedMesh* mesh : {&outward, &inward}) {
        // The caller decides the flip from the signed volume: the reversed cube gives -1000 and
        // the outward one +1000.
        const bool flip = meshSignedVolume(mesh->vertices, mesh->faces) < 0.0;
        EXPECT_EQ(flip, mesh == &inward);
        FlatIndexedMesh flat;
        Bounds3 bounds;
        Transform3x4 transform;
        ASSERT_TRUE(transformToFrame(*mesh, Mat3{}, flat, bounds, transform, flip));
        // After transforming, both meshes enclose +1000 mm^3, the 10 mm cube's volume with outward
        // winding.
        EXPECT_NEAR(meshSignedVolume(flat.vertices, facesOf(flat)), 1000.0, 1e-9);
    }
    FlatIndexedMesh flat;
    Bounds3 bounds;
    Transform3x4 transform;
    ASSERT_TRUE(transformToFrame(inward, Mat3{}, flat, bounds, transform, true));
    ASSERT_GE(inward.faces.size(), 1u);
    const Face& f = inward.faces[0];
    // A flipped face keeps its first index and swaps the other two.
    EXPECT_EQ(flat.indices[0], f[0]);
    EXPECT_EQ(flat.indices[1], f[2]);
    EXPECT_EQ(flat.indices[2], f[1]);
}

TEST(TransformToFrame, FailureLeavesOutputsUntouched) {
    IndexedMesh nanVertex = testmesh::cube(0.0, 10.0);
    nanVertex.vertices[7].y = kNaN;
    IndexedMesh overflow = testmesh::cube(0.0, 10.0);
    // With the diagonal axes, this vertex projects to about 2.12e308 and overflows.
    overflow.vertices[7] = {1.5e308, 1.5e308, 0};
    const double h = std::sqrt(0.5);
    const Mat3 diagonal{{h, h, 0}, {-h, h, 0}, {0, 0, 1}};
    struct Case {
        std::string name;
        IndexedMesh mesh;
        Mat3 axes;
    };
    const Case cases[] = {
        {"no vertex", IndexedMesh{}, {}},
        {"NaN vertex", nanVertex, {}},
        {"overflowing projection", overflow, diagonal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlatIndexedMesh flat;
        flat.vertices = {{1, 2, 3}};
        flat.indices = {0, 0, 0};
        Bounds3 bounds{{5, 5, 5}, {6, 6, 6}};
        Transform3x4 transform;
        // Sentinel in the translation column, and m[0][0] is checked to still hold its default 0,
        // so a failure writes neither the identity nor anything else.
        transform.m[2][3] = 9.0;
        // flip is true, and still nothing may be written on failure.
        EXPECT_FALSE(transformToFrame(c.mesh, c.axes, flat, bounds, transform, true));
        ASSERT_EQ(flat.vertices.size(), 1u);
        expectNear(flat.vertices[0], {1, 2, 3}, 0.0);
        EXPECT_EQ(flat.indices, (std::vector<std::uint64_t>{0, 0, 0}));
        expectNear(bounds.min, {5, 5, 5}, 0.0);
        expectNear(bounds.max, {6, 6, 6}, 0.0);
        EXPECT_EQ(transform.m[2][3], 9.0);
        EXPECT_EQ(transform.m[0][0], 0.0);
    }
}

}  // namespace manufacturing_frame_test
}  // namespace vantrel
