/*
 * Checks buildFaceRecords and meshSignedVolume on small hand-built meshes. The records must hold
 * exact normals, areas and centroids, keep degenerate and NaN faces without failing, and stop at
 * the first out-of-range index with the rest zeroed. The volume's sign must follow the winding,
 * and bad faces and translation must not change it.
 */
#include "analysis/faces/face_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/test_meshes.h"

namespace vantrel {
namespace {

// Exact comparison, because every expected value here is representable.
void expectVecEq(const Vec3& v, double x, double y, double z) {
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
}

void expectZeroRecord(const FaceRecord& r) {
    expectVecEq(r.normal, 0, 0, 0);
    expectVecEq(r.centroid, 0, 0, 0);
    EXPECT_EQ(r.area, 0.0);
}

TEST(BuildFaceRecords, EmptyMeshSucceedsWithNoRecords) {
    // Pre-sized to 3 so the call is seen to clear stale records.
    std::vector<FaceRecord> records(3);
    const AnalysisResult r = buildFaceRecords({}, {}, records);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "");
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(meshSignedVolume({}, {}), 0.0);
}

TEST(BuildFaceRecords, NormalAreaAndCentroid) {
    // x coordinates sum to 5: 5 * (1/3) and 5 / 3 differ in the last bit.
    const std::vector<Vec3> v = {{0, 0, 0}, {2, 0, 0}, {3, 4, 0}};
    std::vector<FaceRecord> records;
    ASSERT_TRUE(buildFaceRecords(v, {{0, 1, 2}}, records).ok);
    ASSERT_EQ(records.size(), 1u);
    expectVecEq(records[0].normal, 0, 0, 1);
    EXPECT_EQ(records[0].area, 4.0);
    constexpr double kThird = 1.0 / 3.0;
    ASSERT_NE(5.0 * kThird, 5.0 / 3.0);
    // The expected x is 5 times kThird, so the centroid must be the sum multiplied by one third,
    // bit for bit.
    expectVecEq(records[0].centroid, 5.0 * kThird, 4.0 * kThird, 0.0);

    // Reversed winding flips the normal only.
    ASSERT_TRUE(buildFaceRecords(v, {{0, 2, 1}}, records).ok);
    expectVecEq(records[0].normal, 0, 0, -1);
    EXPECT_EQ(records[0].area, 4.0);
}

TEST(BuildFaceRecords, DegenerateFacesGetZeroNormalAndSucceed) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // These are three collinear points, a face repeating one vertex and a face touching a NaN
    // coordinate.
    const std::vector<Vec3> v = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {nan, 0, 0}};
    const std::vector<Face> faces = {{0, 1, 2}, {1, 1, 1}, {0, 1, 3}};
    std::vector<FaceRecord> records;
    const AnalysisResult r = buildFaceRecords(v, faces, records);
    EXPECT_TRUE(r.ok);
    ASSERT_EQ(records.size(), 3u);
    expectVecEq(records[0].normal, 0, 0, 0);
    EXPECT_EQ(records[0].area, 0.0);
    // A zero-area face still gets the mean of its corners as its centroid.
    expectVecEq(records[0].centroid, 1, 1, 1);
    expectVecEq(records[1].normal, 0, 0, 0);
    EXPECT_EQ(records[1].area, 0.0);
    expectVecEq(records[2].normal, 0, 0, 0);
    // The NaN reaches the area but not the normal, and the call still succeeds.
    EXPECT_TRUE(std::isnan(records[2].area));
}

TEST(BuildFaceRecords, OutOfRangeIndexStopsAtThatFace) {
    // Each corner position is tested; the face after the bad one is valid and
    // must still be left zero.
    for (const Face bad : {Face{4, 1, 2}, Face{0, 4, 2}, Face{0, 1, 4}}) {
        const IndexedMesh m = testmesh::cornerTetra();
        // Pre-sized to 7; the result is resized to the three faces passed.
        std::vector<FaceRecord> records(7);
        const AnalysisResult r =
            buildFaceRecords(m.vertices, {m.faces[0], bad, m.faces[1]}, records);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "face references out-of-range vertex index");
        ASSERT_EQ(records.size(), 3u);
        // The face before the bad one is still filled in: area 0.5, normal -Z.
        EXPECT_EQ(records[0].area, 0.5);
        expectVecEq(records[0].normal, 0, 0, -1);
        expectZeroRecord(records[1]);
        expectZeroRecord(records[2]);
    }
}

TEST(MeshSignedVolume, SignFollowsWinding) {
    IndexedMesh m = testmesh::cornerTetra();
    // The unit corner tetrahedron has volume 1/6.
    EXPECT_DOUBLE_EQ(meshSignedVolume(m.vertices, m.faces), 1.0 / 6.0);
    for (Face& f : m.faces) {
        // Swapping two corners reverses each face's winding.
        std::swap(f[1], f[2]);
    }
    EXPECT_DOUBLE_EQ(meshSignedVolume(m.vertices, m.faces), -1.0 / 6.0);
}

TEST(MeshSignedVolume, SkipsFacesWithOutOfRangeIndices) {
    IndexedMesh m = testmesh::cornerTetra();
    const double expected = meshSignedVolume(m.vertices, m.faces);
    // ~0ull is the largest possible index.
    for (const Face bad : {Face{0, 1, 4}, Face{99, 0, 1}, Face{0, ~0ull, 2}}) {
        std::vector<Face> faces = m.faces;
        faces.insert(faces.begin() + 2, bad);
        // Exact equality: a skipped face adds nothing to the sum.
        EXPECT_EQ(meshSignedVolume(m.vertices, faces), expected);
    }
}

TEST(MeshSignedVolume, TranslatedClosedMeshKeepsItsVolume) {
    IndexedMesh m = testmesh::cornerTetra();
    for (Vec3& p : m.vertices) {
        p = Vec3{p.x + 100, p.y - 50, p.z + 7};
    }
    // A closed mesh keeps its volume when moved; the tolerance absorbs rounding from the large
    // offsets.
    EXPECT_NEAR(meshSignedVolume(m.vertices, m.faces), 1.0 / 6.0, 1e-9);
}

}  // namespace
}  // namespace vantrel
