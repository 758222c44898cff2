#include "tests/support/large_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "meshcore/geometry/face_records.h"
#include "meshcore/geometry/topology.h"

namespace vantrel::test {
namespace {

// The benchmark meshes stand for real parts only while every shell is closed
// and wound outward; small instances show it.
TEST(LargeMeshes, ShellsAreClosedAndOutward) {
    struct Case {
        const char* name;
        IndexedMesh mesh;
        std::size_t faces;
        std::uint32_t components;
        double volumeMm3;
    };
    const double torusVolume = 2.0 * std::numbers::pi * std::numbers::pi * 50.0 * 20.0 * 20.0;
    // Pins of 0.45 x 0.45 mm base (pitch 1 mm) and heights 0.5 + 0.25 k.
    double pins = 0.0;
    for (int i = 0; i < 100; ++i) {
        for (int j = 0; j < 100; ++j) {
            pins += 0.45 * 0.45 * (0.5 + 0.25 * ((i * 7 + j * 3) % 8));
        }
    }
    const Case cases[] = {
        {"torus", makeTorus(200, 100, 50.0, 20.0), 40000, 1, torusVolume},
        {"plate", makeBlockPlate(100, 37), 12 * 10000 + 8 * 37 + 4, 10001, 30000.0 + pins},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.mesh.faces.size(), c.faces);
        std::vector<FaceRecord> records;
        ASSERT_TRUE(buildFaceRecords(c.mesh.vertices, c.mesh.faces, records).ok);
        TopologyResult topology;
        ASSERT_TRUE(computeTopology(c.mesh.vertices, c.mesh.faces, records, topology, 20000).ok);
        EXPECT_TRUE(topology.boundaryEdges.empty());
        EXPECT_TRUE(topology.nonManifoldEdges.empty());
        EXPECT_EQ(topology.componentCount, c.components);
        EXPECT_EQ(topology.trappedVolumeCount, 0u);
        // The faceted torus is slightly smaller than the smooth one.
        EXPECT_NEAR(meshSignedVolume(c.mesh.vertices, c.mesh.faces), c.volumeMm3,
                    2e-3 * c.volumeMm3);
    }
}

TEST(LargeMeshes, LargeInstancesHaveOneMillionFaces) {
    EXPECT_EQ(makeLargeSmoothMesh().faces.size(), 1000000u);
    EXPECT_EQ(makeLargeFeatureDenseMesh().faces.size(), 1000000u);
}

}  // namespace
}  // namespace vantrel::test
