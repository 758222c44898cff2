#include "analysis/faces/face_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/support/frame_checks.h"
#include "tests/support/large_meshes.h"
#include "tests/support/mesh_transforms.h"
#include "tests/support/solid_meshes.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace {

using test::expectAxesNear;
using test::expectRowNear;

constexpr double kDeg = std::numbers::pi / 180.0;
const char* const kProjected = "no planar secondary axis; X = original X projected";
const char* const kNoGain = "face frame box gains <= minGainPct over original axes; using original";

std::vector<std::uint64_t> flatIndices(const IndexedMesh& mesh) {
    std::vector<std::uint64_t> out;
    for (const Face& f : mesh.faces) {
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

struct FrameCase {
    const char* name;
    IndexedMesh mesh;
    Mat3 axes;
    double primary;
    double secondary;
    double axisAligned;
    const char* reason;
};

TEST(FaceFrame, PlanesOfAnalyticSolids) {
    const IndexedMesh cube = testmesh::box({0, 0, 0}, {10, 10, 10});
    const double c20 = std::cos(20 * kDeg);
    const double s20 = std::sin(20 * kDeg);
    // Octagon prism of radius 10 and height 10, its side normals 1.2 degrees
    // off the axes: caps 2 x 4 x 100 sin 45, each pair of sides 2 x 10 chord.
    const double caps = 2 * 4 * 100 * std::sin(45 * kDeg);
    const double pair = 2 * 10 * 20 * std::sin(22.5 * kDeg);
    const double octagonTotal = caps + 4 * pair;
    const FrameCase cases[] = {
        {"cube", cube, Mat3{}, 1.0 / 3, 1.0 / 3, 1.0, ""},
        {"cube, inward", testmesh::reversed(cube), Mat3{}, 1.0 / 3, 1.0 / 3, 1.0, ""},
        // The box along the turned frame is about 39 % smaller.
        {"cube turned 20 degrees", testmesh::turnedAboutZ(cube, 20),
         Mat3{{c20, s20, 0}, {-s20, c20, 0}, {0, 0, 1}}, 1.0 / 3, 1.0 / 3, 1.0, ""},
        // The x and y planes tie (1600 of 3950 mm^2 each): x ranks first by
        // its normal and becomes Z, y the secondary X, and Y = Z x X is +z.
        {"L-bracket", testmesh::makeLBracket(40, 5, 20), Mat3{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
         1600.0 / 3950, 1600.0 / 3950, 1.0, ""},
        {"square through-hole", testmesh::makeBoxWithSquareHole(), Mat3{}, 728.0 / 1768,
         520.0 / 1768, 1.0, ""},
        // Sides below 5 % of the area: no secondary plane.
        {"plate", testmesh::box({0, 0, 0}, {100, 50, 2}), Mat3{}, 10000.0 / 10600, 0.0, 1.0,
         kProjected},
        // Turned 1.2 degrees (beyond the 1 degree snap), the box shrinks by
        // under 2 %: the original axes stay.
        {"octagon turned 1.2 degrees",
         testmesh::makePrism(testmesh::circleLoop(0, 0, 10, 8, (1.2 - 22.5) * kDeg), 0, 10), Mat3{},
         caps / octagonTotal, pair / octagonTotal, (caps + 2 * pair) / octagonTotal, kNoGain},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        FaceFrame frame;
        frame.reason = "stale";
        const AnalysisResult r =
            computeFaceFrame(c.mesh.vertices, flatIndices(c.mesh), FaceFrameOptions{}, frame);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_TRUE(frame.ok);
        expectAxesNear(frame.axes, c.axes);
        EXPECT_NEAR(frame.primaryAreaFraction, c.primary, 1e-12);
        EXPECT_NEAR(frame.secondaryAreaFraction, c.secondary, 1e-12);
        EXPECT_NEAR(frame.axisAlignedAreaFraction, c.axisAligned, 1e-12);
        EXPECT_EQ(frame.reason, c.reason);
    }
}

TEST(FaceFrame, FailuresLeaveTheDefaultFrame) {
    IndexedMesh degenerate;
    degenerate.vertices = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    degenerate.faces = {{0, 1, 2}, {0, 0, 1}};
    struct Case {
        const char* name;
        IndexedMesh mesh;
        FaceFrameOptions options;
        const char* message;
    };
    FaceFrameOptions tinyDominant;
    tinyDominant.minDominantAreaFraction = 0.5;
    const Case cases[] = {
        {"empty mesh", IndexedMesh{}, {}, "empty mesh"},
        {"only degenerate faces", degenerate, {}, "no usable faces"},
        // Every normal direction of a torus holds well under 2 % of the area.
        {"torus", test::makeTorus(64, 32, 50, 20), {}, "dominant plane too small"},
        {"cube below the asked dominant share", testmesh::box({0, 0, 0}, {1, 1, 1}), tinyDominant,
         "dominant plane too small"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaceFrame frame;
        frame.ok = true;
        frame.primaryAreaFraction = 0.5;
        frame.reason = "stale";
        const AnalysisResult r =
            computeFaceFrame(c.mesh.vertices, flatIndices(c.mesh), c.options, frame);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        EXPECT_FALSE(frame.ok);
        expectAxesNear(frame.axes, Mat3{});
        EXPECT_EQ(frame.primaryAreaFraction, 0.0);
        EXPECT_EQ(frame.reason, "");
    }
}

// Nearly equal planes are ranked by their normals, so the face order cannot
// change which plane becomes Z or X.
TEST(FaceFrame, FaceOrderDoesNotChangeTheFrame) {
    IndexedMesh mesh = testmesh::turnedAboutZ(testmesh::box({0, 0, 0}, {10, 10, 10}), 35);
    FaceFrame first;
    ASSERT_TRUE(computeFaceFrame(mesh.vertices, flatIndices(mesh), {}, first).ok);
    for (int round = 0; round < 4; ++round) {
        std::rotate(mesh.faces.begin(), mesh.faces.begin() + 1 + round, mesh.faces.end());
        FaceFrame frame;
        ASSERT_TRUE(computeFaceFrame(mesh.vertices, flatIndices(mesh), {}, frame).ok);
        expectAxesNear(frame.axes, first.axes);
    }
}

TEST(FaceFrame, NearAxisTest) {
    const double in = std::sin(0.9 * kDeg);
    const double out = std::sin(1.1 * kDeg);
    struct Case {
        Vec3 x, y, z;
        bool near;
    };
    const Case cases[] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, true},
        {{0, 0, -1}, {0, -1, 0}, {1, 0, 0}, true},
        {{1, in, 0}, {0, 1, 0}, {0, 0, 1}, true},
        {{1, out, 0}, {0, 1, 0}, {0, 0, 1}, false},
        {{0, 1, 0}, {in * 0.6, 0, 1}, {in * 0.8, 1, 0}, true},
        {{0, 0, 1}, {0, 1, 0}, {1, 0, out}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isNearAxisFrame(c.x, c.y, c.z, 1.0), c.near);
    }
}

}  // namespace
}  // namespace vantrel
