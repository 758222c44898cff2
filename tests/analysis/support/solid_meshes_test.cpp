/*
 * Checks that the shared solid test meshes are closed, outward-wound single shells of exactly
 * known volume. Each case is turned into face records, run through topology, and its signed volume
 * is compared with a closed form. polygonArea gives the exact section of a faceted circle, so the
 * cylinders and the bored block are held to their polygonal volume, not the smooth one.
 */
#include "tests/support/solid_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "meshcore/geometry/face_records.h"
#include "meshcore/geometry/topology.h"

namespace vantrel::test {
namespace {

// Area of a regular polygon of `segments` sides inscribed in a circle of `radius`: that many
// triangles of 0.5 r² sin(2π/segments) each. For radius 5 and 32 segments this is 400·sin(π/16) ≈
// 78.04, a little under 25π ≈ 78.54.
double polygonArea(double radius, int segments) {
    return 0.5 * segments * radius * radius * std::sin(2.0 * std::numbers::pi / segments);
}

// The exact values the face tests expect hold only for closed, outward,
// single-shell solids of the stated volume.
TEST(SolidMeshes, ShellsAreClosedOutwardAndOfKnownVolume) {
    struct Case {
        const char* name;
        IndexedMesh mesh;
        double volumeMm3;
    };
    // The expected 3640 is (400 − 36) × 10: the block's 400 mm² section less this 6 × 6 hole, over
    // a height of 10.
    const std::vector<Vec3> squareHole = {{3, 3, 0}, {-3, 3, 0}, {-3, -3, 0}, {3, -3, 0}};
    const Case cases[] = {
        {"L-bracket", makeLBracket(), 6500.0},
        {"square hole", makeBlockWithHole(20, 10, squareHole), 3640.0},
        {"round bore", makeBlockWithHole(20, 10, boreRim(3, 64)),
         (400.0 - polygonArea(3, 64)) * 10},
        {"cylinder", makeFacetedCylinder(5, 20, 32), polygonArea(5, 32) * 20},
        {"turned octagon", makeFacetedCylinder(10, 10, 8, 1.2 - 22.5), polygonArea(10, 8) * 10},
        {"turned L-bracket", turnedAboutZ(makeLBracket(), 20), 6500.0},
        {"inward L-bracket", withReversedWinding(makeLBracket()), -6500.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FaceRecord> records;
        ASSERT_TRUE(buildFaceRecords(c.mesh.vertices, c.mesh.faces, records).ok);
        TopologyResult topology;
        ASSERT_TRUE(computeTopology(c.mesh.vertices, c.mesh.faces, records, topology, 16).ok);
        EXPECT_TRUE(topology.boundaryEdges.empty());
        EXPECT_TRUE(topology.nonManifoldEdges.empty());
        EXPECT_EQ(topology.componentCount, 1u);
        // Every face must be larger than 1e-3, so no case carries a degenerate sliver.
        for (const FaceRecord& r : records) {
            EXPECT_GT(r.area, 1e-3);
        }
        // The tolerance is relative to |volume|, so it also holds for the inward bracket, whose
        // reversed winding must flip the sign to −6500.
        EXPECT_NEAR(meshSignedVolume(c.mesh.vertices, c.mesh.faces), c.volumeMm3,
                    1e-9 * std::fabs(c.volumeMm3));
    }
}

}  // namespace
}  // namespace vantrel::test
