#include "analysis/faces/axial_depth_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/solid_meshes.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace {

// A step: a slab 20 long and 2 high (x 0..20, z 0..2) with a tower 2 wide
// rising to z = 20 at its left end, 10 deep along y. Vertices 3 and 9 are the
// concave corner where the step's top (facing +z) meets the tower.
IndexedMesh steppedBlock(bool upsideDown) {
    IndexedMesh m = testmesh::makeLBracket(20, 2, 10);
    for (Vec3& v : m.vertices) {
        v = {v.x, v.z, upsideDown ? -v.y : v.y};
    }
    // Swapping y and z mirrors the solid; turning it upside down mirrors it back.
    return upsideDown ? m : testmesh::reversed(std::move(m));
}

struct DepthCase {
    const char* name;
    bool upsideDown;
    std::vector<std::uint32_t> vertexList;
    double zLow;
    double zHigh;
    double depth;
};

class AxialDepthTest : public ::testing::TestWithParam<DepthCase> {};

TEST_P(AxialDepthTest, MeasuresFromTheFloorOrCeiling) {
    const DepthCase& c = GetParam();
    const IndexedMesh m = steppedBlock(c.upsideDown);
    ASSERT_GT(meshSignedVolume(m.vertices, m.faces), 0.0);
    std::vector<FaceRecord> records;
    ASSERT_TRUE(buildFaceRecords(m.vertices, m.faces, records).ok);
    AxialDepthIndex index{m.vertices, m.faces, records, {0, 0, 1}, 80.0};
    EXPECT_NEAR(axialDepth(index, c.vertexList, 0, c.zLow, c.zHigh), c.depth, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AxialDepthTest,
    ::testing::Values(
        // The low end sits on the step: measured up to the tower's top, though
        // the way down is shorter.
        DepthCase{"floorMeasuresUp", false, {3, 9}, 2, 4, 18},
        // Upside down the step is a ceiling at the high end: measured down.
        DepthCase{"ceilingMeasuresDown", true, {3, 9}, -4, -2, 18},
        // A downward face at the low end is no floor: the shorter way.
        DepthCase{"noFloorTakesShorter", false, {0, 3}, 0, 2, 2},
        // A zero-length feature reads its ends within 1e-6.
        DepthCase{"windowHoldsTheFloor", false, {3}, 2 - 5e-7, 2 - 5e-7, 18 + 5e-7},
        DepthCase{"windowMissesTheFloor", false, {3}, 2 - 2e-6, 2 - 2e-6, 2 - 2e-6}),
    [](const ::testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.name); });

// Bodies that share no edge have their own extents.
TEST(AxialDepth, SeparateGroupsKeepSeparateExtents) {
    IndexedMesh m = testmesh::box({0, 0, 0}, {10, 10, 10});
    testmesh::append(m, testmesh::box({0, 0, 20}, {10, 10, 30}));
    std::vector<FaceRecord> records;
    ASSERT_TRUE(buildFaceRecords(m.vertices, m.faces, records).ok);
    AxialDepthIndex index{m.vertices, m.faces, records, {0, 0, 1}, 80.0};
    // Upper box: up 30 - 21 = 9, down 23 - 20 = 3; measured to the lower box
    // the way down would be 23.
    EXPECT_DOUBLE_EQ(axialDepth(index, {}, 12, 21, 23), 3.0);
    EXPECT_EQ(index.facingBits.size(), m.vertices.size());
    // Lower box, from the same index: up 10 - 4 = 6, down 5 - 0 = 5.
    EXPECT_DOUBLE_EQ(axialDepth(index, {}, 0, 4, 5), 5.0);
}

}  // namespace
}  // namespace vantrel
