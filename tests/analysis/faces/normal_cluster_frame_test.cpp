/*
 * Tests computeNormalClusterFrame, which weighs face normals by area in buckets and then either
 * adopts a turned frame or keeps the reference axes. It also tests the bucket keys from
 * quantisedNormalKey and flooredNormalQuantum, and the row matching in alignFrameToReference. The
 * cases show which meshes yield a clear frame, what failures leave in the outputs, when a heavy
 * oblique cluster blocks a frame, how tiny cluster angles behave, and that face order cannot
 * change the result.
 */
#include "analysis/faces/normal_cluster_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/faces/normal_buckets.h"
#include "tests/support/frame_checks.h"
#include "tests/support/large_meshes.h"
#include "tests/support/mesh_transforms.h"
#include "tests/support/solid_meshes.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace normal_cluster_frame_test {

using test::expectAxesNear;
using test::expectRowNear;
using testmesh::turnedFrame;

constexpr double kDeg = std::numbers::pi / 180.0;

// Uses EXPECT, because ASSERT cannot return from a function with a value.
std::vector<FaceRecord> recordsOf(const IndexedMesh& mesh) {
    std::vector<FaceRecord> records;
    EXPECT_TRUE(buildFaceRecords(mesh.vertices, mesh.faces, records).ok);
    return records;
}

// Only the normal and the area are set; the clustering tests read nothing else.
FaceRecord record(const Vec3& normal, double area) {
    FaceRecord r;
    r.normal = normal;
    r.area = area;
    return r;
}

struct FrameCase {
    const char* name;
    IndexedMesh mesh;
    FaceMetricOptions options;
    Mat3 axes;
    const char* source;
    // alignDeg is the expected turn in degrees from the reference.
    double alignDeg;
};

FaceMetricOptions withOptions(double minFrameRotationDeg, std::uint8_t referenceIsObb) {
    FaceMetricOptions o;
    o.minFrameRotationDeg = minFrameRotationDeg;
    o.referenceIsObb = referenceIsObb;
    return o;
}

TEST(NormalClusterFrame, AdoptsAClearlyTurnedFrameAndKeepsTheReferenceOtherwise) {
    const IndexedMesh cube = testmesh::box({0, 0, 0}, {10, 10, 10});
    const IndexedMesh turned = testmesh::turnedAboutZ(cube, 30);
    // With a rotation floor of 180, the 30 degree turn is still measured and reported but not
    // adopted, so the source stays world.
    const FrameCase cases[] = {
        {"aligned cube", cube, {}, Mat3{}, "world", 0.0},
        {"aligned cube, obb reference", cube, withOptions(1.0, 1), Mat3{}, "obb", 0.0},
        {"turned cube", turned, {}, turnedFrame(30), "normalCluster", 30.0},
        {"turned cube, inward",
         testmesh::reversed(turned),
         {},
         turnedFrame(30),
         "normalCluster",
         30.0},
        {"turned cube, rotation floor 180", turned, withOptions(180.0, 0), Mat3{}, "world", 30.0},
        // Only the heaviest perpendicular directions count: a cylinder's many
        // side directions are oblique to each other, so no frame is clear.
        {"faceted cylinder", testmesh::makeCylinder(5, 20, 32), {}, Mat3{}, "world", 0.0},
        // No cluster reaches 2 % of the area.
        {"torus", test::makeTorus(64, 32, 50, 20), {}, Mat3{}, "world", 0.0},
        {"turned L-bracket",
         testmesh::turnedAboutZ(testmesh::makeLBracket(40, 5, 20), 20),
         {},
         turnedFrame(20),
         "normalCluster",
         20.0},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The outputs start as nines and "stale" so each case must overwrite them.
        Mat3 axes{{9, 9, 9}, {9, 9, 9}, {9, 9, 9}};
        std::string source = "stale";
        double alignDeg = -1.0;
        const AnalysisResult r =
            computeNormalClusterFrame(recordsOf(c.mesh), c.options, axes, source, alignDeg);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.message, "");
        expectAxesNear(axes, c.axes);
        EXPECT_EQ(source, c.source);
        EXPECT_NEAR(alignDeg, c.alignDeg, 1e-9);
    }
}

TEST(NormalClusterFrame, FailuresLeaveTheReferenceValues) {
    FaceMetricOptions longRow;
    // The reference's second row has length 1.01.
    longRow.referenceAxes.y = {0, 1.01, 0};
    FaceMetricOptions skewed;
    // Here the second row is 0.002 off perpendicular to X. referenceIsObb makes the fallback
    // source obb.
    skewed.referenceAxes.y = {0.002, 1, 0};
    skewed.referenceIsObb = 1;
    const std::vector<FaceRecord> cube = recordsOf(testmesh::box({0, 0, 0}, {10, 10, 10}));
    struct Case {
        const char* name;
        std::vector<FaceRecord> records;
        FaceMetricOptions options;
        const char* message;
        const char* source;
    };
    const Case cases[] = {
        {"row of length 1.01", cube, longRow, "referenceAxes is not an orthonormal frame", "world"},
        {"rows not perpendicular", cube, skewed, "referenceAxes is not an orthonormal frame",
         "obb"},
        {"no records", {}, {}, "no triangles to cluster", "world"},
        {"zero areas",
         {record({0, 0, 1}, 0.0), record({1, 0, 0}, 0.0)},
         {},
         "total area is zero",
         "world"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mat3 axes{{9, 9, 9}, {9, 9, 9}, {9, 9, 9}};
        std::string source;
        double alignDeg = -1.0;
        const AnalysisResult r =
            computeNormalClusterFrame(c.records, c.options, axes, source, alignDeg);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        // On failure the source names the reference, alignDeg is 0 and the axes equal the
        // reference rows.
        EXPECT_EQ(source, c.source);
        EXPECT_EQ(alignDeg, 0.0);
        expectAxesNear(axes, c.options.referenceAxes);
    }
}

// A heavy cluster oblique to the first perpendicular one leaves no clear
// frame; a light one (below 0.8 of it) does not matter.
TEST(NormalClusterFrame, HeavyObliqueCandidateKeepsTheReference) {
    // Z weighs 3, the 30 degree direction 2, and the oblique normal at 75 degrees sits 45 degrees
    // from it.
    const double c = std::cos(30 * kDeg);
    const double s = std::sin(30 * kDeg);
    const Vec3 oblique{std::cos(75 * kDeg), std::sin(75 * kDeg), 0};
    for (double obliqueArea : {1.9, 1.5}) {
        SCOPED_TRACE(obliqueArea);
        const std::vector<FaceRecord> records = {record({0, 0, 1}, 3.0), record({c, s, 0}, 2.0),
                                                 record(oblique, obliqueArea)};
        Mat3 axes;
        std::string source;
        double alignDeg = 0.0;
        ASSERT_TRUE(computeNormalClusterFrame(records, {}, axes, source, alignDeg).ok);
        // The threshold is 0.8 * 2.0 = 1.6. So 1.9 blocks the frame and keeps world, while 1.5
        // lets the 30 degree frame through.
        const bool kept = obliqueArea >= 0.8 * 2.0;
        EXPECT_EQ(source, kept ? "world" : "normalCluster");
        expectAxesNear(axes, kept ? Mat3{} : turnedFrame(30));
    }
}

// A cluster angle of 0 or a tiny one still gives a quantum the keys can hold:
// the frame comes out as with the default angle instead of every normal
// falling into one garbage bucket.
TEST(NormalClusterFrame, ZeroAndTinyClusterAnglesStillFindTheFrame) {
    const double c = std::cos(30 * kDeg);
    const double s = std::sin(30 * kDeg);
    // The normals are +Z, -Z, and side directions at 30, 210 and 120 degrees, all of one turned
    // frame.
    const std::vector<FaceRecord> records = {record({0, 0, 1}, 2.0), record({0, 0, -1}, 1.0),
                                             record({c, s, 0}, 1.0), record({-c, -s, 0}, 1.0),
                                             record({-s, c, 0}, 1.0)};
    // The angles reach 1e-300 and exactly 0, where the sine would give an unusable quantum without
    // a floor.
    for (double angle : {1.0, 1e-4, 1e-9, 1e-300, 0.0}) {
        SCOPED_TRACE(angle);
        FaceMetricOptions o;
        o.clusterAngleDeg = angle;
        Mat3 axes;
        std::string source;
        double alignDeg = 0.0;
        ASSERT_TRUE(computeNormalClusterFrame(records, o, axes, source, alignDeg).ok);
        EXPECT_EQ(source, "normalCluster");
        EXPECT_NEAR(alignDeg, 30.0, 1e-9);
        expectAxesNear(axes, turnedFrame(30));
    }
}

// The keys of unit normals in every octant stay distinct and keep the order
// of their rounded components, down to the smallest quantum.
TEST(NormalBuckets, KeysOfDistinctNormalsStayDistinctAtTheSmallestQuantum) {
    // The set spans every octant, with signed zeros from the products with 0.0 and a component as
    // small as 1e-7.
    std::vector<Vec3> normals;
    for (double sx : {-1.0, 1.0}) {
        for (double sy : {-1.0, 1.0}) {
            for (double sz : {-1.0, 1.0}) {
                normals.push_back({sx * 0.6, sy * 0.8, 0.0});
                normals.push_back({sx * 0.48, sy * 0.64, sz * 0.6});
                normals.push_back({sx * 1.0, 0.0, sz * 0.0});
                normals.push_back({0.0, sy * 1.0, sz * 1e-7});
            }
        }
    }
    for (double angleDeg : {0.0, 1e-12, 1e-4, 1.0, 30.0}) {
        SCOPED_TRACE(angleDeg);
        // The quantum comes from the sine of the cluster angle and is never below
        // kMinNormalQuantum.
        const double q = flooredNormalQuantum(std::sin(angleDeg * kDeg));
        EXPECT_GE(q, kMinNormalQuantum);
        for (const Vec3& a : normals) {
            for (const Vec3& b : normals) {
                // Each normal is rounded to integer multiples of q. Keys must order and compare
                // like these triples do lexicographically.
                const auto counts = [q](const Vec3& n) {
                    return std::array<double, 3>{std::round(n.x / q), std::round(n.y / q),
                                                 std::round(n.z / q)};
                };
                EXPECT_EQ(quantisedNormalKey(a, q) < quantisedNormalKey(b, q),
                          counts(a) < counts(b));
                EXPECT_EQ(quantisedNormalKey(a, q) == quantisedNormalKey(b, q),
                          counts(a) == counts(b));
            }
        }
    }
}

// Equal-weight buckets are taken in key order, so the face order cannot
// change the frame.
TEST(NormalClusterFrame, FaceOrderDoesNotChangeTheResult) {
    std::vector<FaceRecord> records =
        recordsOf(testmesh::turnedAboutZ(testmesh::makeLBracket(40, 5, 20), 20));
    Mat3 first;
    std::string source;
    double alignDeg = 0.0;
    ASSERT_TRUE(computeNormalClusterFrame(records, {}, first, source, alignDeg).ok);
    for (int round = 0; round < 3; ++round) {
        // Each round rotates by five and reverses a different tail, giving a new face order.
        std::rotate(records.begin(), records.begin() + 5, records.end());
        std::reverse(records.begin() + round, records.end());
        Mat3 axes;
        double again = 0.0;
        ASSERT_TRUE(computeNormalClusterFrame(records, {}, axes, source, again).ok);
        expectAxesNear(axes, first);
        EXPECT_NEAR(again, alignDeg, 1e-12);
    }
}

TEST(AlignFrameToReference, MatchesRowsByRoleAndSign) {
    const double c = std::cos(30 * kDeg);
    const double s = std::sin(30 * kDeg);
    // Rows in the order Z, -X, Y of the turned frame.
    const Mat3 candidate{{0, 0, 1}, {-c, -s, 0}, {-s, c, 0}};
    double deviation = 0.0;
    const Mat3 aligned = alignFrameToReference(candidate, Mat3{}, deviation);
    expectAxesNear(aligned, turnedFrame(30));
    EXPECT_NEAR(deviation, 30.0, 1e-12);

    // A tie goes to the earlier candidate row.
    const double h = std::sqrt(0.5);
    // Both first rows lie 45 degrees from X, so the earlier one becomes X. The other becomes Y,
    // with its sign flipped to point toward +Y.
    const Mat3 diagonal{{h, h, 0}, {h, -h, 0}, {0, 0, 1}};
    const Mat3 tied = alignFrameToReference(diagonal, Mat3{}, deviation);
    expectAxesNear(tied, Mat3{{h, h, 0}, {-h, h, 0}, {0, 0, 1}});
    EXPECT_NEAR(deviation, 45.0, 1e-12);
}

}  // namespace normal_cluster_frame_test
}  // namespace vantrel
