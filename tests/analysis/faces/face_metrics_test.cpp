/*
 * Checks computeFaceMetrics and axisHistogram against values worked out by hand. A table of solids
 * pairs each mesh with its expected areas in cm^2, edge lengths in mm, radii, corner chains and
 * frame. Each solid runs once as given and once with reversed winding, so reorientation must
 * reproduce every figure. Further tests cover the normal histogram bins, the axial segment record,
 * the orientation option, the message of each failing check and the per-face axis codes. byAngle
 * recomputes a bin and class from the angle itself, so the histogram can be probed at every
 * boundary.
 */
#include "analysis/faces/face_metrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "analysis/angle_units.h"
#include "tests/support/frame_checks.h"
#include "tests/support/mesh_transforms.h"
#include "tests/support/solid_meshes.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace face_metrics_test {

using test::expectRowNear;
using testmesh::turnedFrame;

// kDeg turns degrees into radians.
constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180.0;

// Area (mm^2) of the regular polygon with `n` corners on a circle of `r`.
double polygonArea(double r, int n) {
    // The polygon splits into n triangles with apex angle 2*pi/n, each of area
    // 0.5*r^2*sin(2*pi/n); for r = 5, n = 32 this is 400*sin(11.25 deg), about 78.04 mm^2.
    return 0.5 * n * r * r * std::sin(2.0 * kPi / n);
}

double chord(double r, int n) {
    return 2.0 * r * std::sin(kPi / n);
}

// Radius estimate of a faceted circle: R sin(pi / N) / (pi / N).
double facetRadius(double r, int n) {
    // The formula is the polygon's perimeter n*chord divided by 2*pi, so the estimate sits
    // slightly below r.
    return r * std::sin(kPi / n) / (kPi / n);
}

void expectNear(double actual, double want) {
    // Relative tolerance of 1e-12, floored at an absolute 1e-12, so expected zeros and small areas
    // still compare.
    EXPECT_NEAR(actual, want, 1e-12 * std::max(1.0, std::fabs(want)));
}

// Areas in cm^2, lengths in mm.
struct SolidCase {
    // For a cube, wall holds 4 cm^2 per axis: four faces perpendicular to it. sharpConvex is 120
    // mm: twelve edges of 10 mm.
    const char* name;
    IndexedMesh mesh;
    double total;
    std::array<double, 6> aligned;
    std::array<double, 3> wall;
    std::array<double, 3> freeform;
    double planar;
    double curved;
    double maxPlane;
    int planeCount;
    double sharpConvex;
    double sharpConcave;
    double minInner;
    double minOuter;
    std::uint32_t chains;
    double chainLen;
    Mat3 axes;
    const char* source;
};

// Expected figures come from closed forms over the facet count, so a faceted bore or cylinder is
// checked exactly rather than against a true circle.
std::vector<SolidCase> analyticSolids() {
    // Block 20 x 20 x 10 with a bore of radius 3 in 64 facets.
    const double boreTop = (400.0 - polygonArea(3, 64)) / 100;
    // The bore wall is 64 rectangles, each one chord wide and 10 mm high.
    const double boreWall = 64 * chord(3, 64) * 10 / 100;
    // The rims at top and bottom each add 64 chords. The table adds them to the 200 mm of block
    // edges: 8 edges of 20 mm plus 4 of 10 mm.
    const double boreRims = 2 * 64 * chord(3, 64);
    const double boreR = facetRadius(3, 64);
    // Cylinder of radius 5 in 32 facets, 20 high.
    const double cap = polygonArea(5, 32) / 100;
    const double side = 32 * chord(5, 32) * 20 / 100;
    const double cylRims = 64 * chord(5, 32);
    const double cylR = facetRadius(5, 32);
    const IndexedMesh cube = testmesh::box({0, 0, 0}, {10, 10, 10});
    // clang-format off
    // name, mesh,
    //   total, aligned +X -X +Y -Y +Z -Z, wall X Y Z, freeform X Y Z,
    //   planar, curved, maxPlane, planeCount, sharpConvex, sharpConcave, minInner, minOuter,
    //   chains, chain length, axes, axis source
    return {
        {"cube", cube,
         6.0, {1, 1, 1, 1, 1, 1}, {4, 4, 4}, {0, 0, 0},
         6.0, 0.0, 1.0, 6, 120, 0, 0, 0,
         0, 0, Mat3{}, "world"},
        {"cube turned 20 degrees", testmesh::turnedAboutZ(cube, 20),
         6.0, {1, 1, 1, 1, 1, 1}, {4, 4, 4}, {0, 0, 0},
         6.0, 0.0, 1.0, 6, 120, 0, 0, 0,
         0, 0, turnedFrame(20), "normalCluster"},
        // Four concave vertical corners in the hole, each a sharp chain.
        {"square through-hole", testmesh::makeBoxWithSquareHole(),
         17.68, {2.6, 2.6, 2.6, 2.6, 3.64, 3.64}, {12.48, 12.48, 10.4}, {0, 0, 0},
         17.68, 0.0, 3.64, 10, 248, 40, 0, 0,
         4, 40, Mat3{}, "world"},
        // The bore facets lie between the axes: freeform for X and Y.
        {"round bore", testmesh::makeBoredBox(3, 64),
         2 * boreTop + 8 + boreWall, {2, 2, 2, 2, boreTop, boreTop},
         {2 * boreTop + 4, 2 * boreTop + 4, 8 + boreWall}, {boreWall, boreWall, 0},
         2 * boreTop + 8, boreWall, boreTop, 6, 200 + boreRims, 0, boreR, 0,
         0, 0, Mat3{}, "world"},
        {"faceted cylinder", testmesh::makeCylinder(5, 20, 32),
         2 * cap + side, {0, 0, 0, 0, cap, cap}, {2 * cap, 2 * cap, side}, {side, side, 0},
         2 * cap, side, cap, 2, cylRims, 0, 0, cylR,
         0, 0, Mat3{}, "world"},
        // One concave vertical edge, the bracket's inner corner.
        {"L-bracket", testmesh::makeLBracket(40, 5, 20),
         39.5, {8, 8, 8, 8, 3.75, 3.75}, {23.5, 23.5, 32}, {0, 0, 0},
         39.5, 0.0, 8.0, 8, 420, 20, 0, 0,
         1, 20, Mat3{}, "world"},
        {"plate", testmesh::box({0, 0, 0}, {100, 50, 2}),
         106, {1, 1, 2, 2, 50, 50}, {104, 102, 6}, {0, 0, 0},
         106, 0.0, 50, 6, 608, 0, 0, 0,
         0, 0, Mat3{}, "world"},
    };
    // clang-format on
}

// Every solid runs in both windings, and reorienting the inward copy must give the outward
// figures.
TEST(FaceMetrics, AnalyticSolidsBothWindings) {
    for (const SolidCase& c : analyticSolids()) {
        for (bool inward : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (inward ? ", inward" : ""));
            const IndexedMesh mesh = inward ? testmesh::reversed(c.mesh) : c.mesh;
            FaceMetrics m;
            const AnalysisResult r = computeFaceMetrics(mesh.vertices, mesh.faces, {}, m);
            ASSERT_TRUE(r.ok) << r.message;
            // orientationFlipped must be set exactly when the input was wound inward.
            EXPECT_EQ(m.orientationFlipped, inward);
            expectNear(m.totalArea, c.total);
            for (int i = 0; i < 6; ++i) {
                expectNear(m.axisFaceArea[i], c.aligned[i]);
            }
            for (int i = 0; i < 3; ++i) {
                expectNear(m.wallFaceArea[i], c.wall[i]);
                expectNear(m.freeformFaceArea[i], c.freeform[i]);
                EXPECT_LE(m.axisResidual[i], 1e-14);
            }
            expectNear(m.planarFaceArea, c.planar);
            expectNear(m.curvedFaceArea, c.curved);
            EXPECT_LE(m.planarResidual, 1e-14);
            // With default options the residual checks pass for every solid in the table.
            EXPECT_TRUE(m.invariantsPassed);
            expectNear(m.maxPlaneArea, c.maxPlane);
            EXPECT_EQ(m.planeCount, c.planeCount);
            expectNear(m.sharpConvexLen, c.sharpConvex);
            expectNear(m.sharpConcaveLen, c.sharpConcave);
            expectNear(m.minInnerRadius, c.minInner);
            expectNear(m.minOuterRadius, c.minOuter);
            EXPECT_EQ(m.axialCornerChainCount, c.chains);
            EXPECT_EQ(m.axialCornerChains.size(), c.chains);
            expectNear(m.axialCornerLenSharp, c.chainLen);
            EXPECT_TRUE(m.axialFillets.empty());
            EXPECT_EQ(m.openEdgeCount, 0u);
            EXPECT_EQ(m.nonManifoldEdgeCount, 0u);
            EXPECT_TRUE(m.closed);
            expectRowNear(m.axes.x, c.axes.x);
            expectRowNear(m.axes.y, c.axes.y);
            expectRowNear(m.axes.z, c.axes.z);
            EXPECT_EQ(m.axisSource, c.source);
            // The counts echo the input sizes. curvedFaceFlags has one entry per face, and
            // faceAxisCodes stays empty unless computeFaceAxisCodes is set.
            EXPECT_EQ(m.faceCount, mesh.faces.size());
            EXPECT_EQ(m.pointCount, mesh.vertices.size());
            EXPECT_EQ(m.curvedFaceFlags.size(), mesh.faces.size());
            EXPECT_TRUE(m.faceAxisCodes.empty());
        }
    }
}

// The ten bins split the angle to each axis, folded into 0..90 degrees, at 0.5, 5, 15, 30, 45, 60,
// 75, 85 and 89.5, as byAngle restates.
TEST(FaceMetrics, NormalHistograms) {
    const FaceMetricOptions options;
    FaceMetrics cube;
    const IndexedMesh box = testmesh::box({0, 0, 0}, {10, 10, 10});
    ASSERT_TRUE(computeFaceMetrics(box.vertices, box.faces, options, cube).ok);
    for (int axis = 0; axis < 3; ++axis) {
        // For the cube, each axis has its two facing squares (1 cm^2 each) in bin 0 and the four
        // perpendicular ones in bin 9.
        const std::array<double, 10> want = {2, 0, 0, 0, 0, 0, 0, 0, 0, 4};
        EXPECT_EQ(cube.normalHistogram[axis], want);
    }

    // Side normals of a 32-facet cylinder lie at 5.625 + 11.25 i degrees, four
    // facets per angle from X (and from Y).
    const IndexedMesh cylinder = testmesh::makeCylinder(5, 20, 32);
    FaceMetrics m;
    ASSERT_TRUE(computeFaceMetrics(cylinder.vertices, cylinder.faces, options, m).ok);
    // q is one side facet's area in cm^2. The folded angles 5.625 (bin 2), 16.875 and 28.125 (bin
    // 3), 39.375 (4), 50.625 (5), 61.875 and 73.125 (6) and 84.375 (7) each hold four facets,
    // which gives the sideways row.
    const double q = chord(5, 32) * 20 / 100;
    const double caps = 2 * polygonArea(5, 32) / 100;
    const std::array<double, 10> sideways = {0,     0,     4 * q, 8 * q, 4 * q,
                                             4 * q, 8 * q, 4 * q, 0,     caps};
    const std::array<double, 10> along = {caps, 0, 0, 0, 0, 0, 0, 0, 0, 32 * q};
    for (int bin = 0; bin < 10; ++bin) {
        SCOPED_TRACE(bin);
        expectNear(m.normalHistogram[0][bin], sideways[bin]);
        expectNear(m.normalHistogram[1][bin], sideways[bin]);
        expectNear(m.normalHistogram[2][bin], along[bin]);
    }
    // The curved faces are the sides.
    std::vector<FaceRecord> records;
    ASSERT_TRUE(buildFaceRecords(cylinder.vertices, cylinder.faces, records).ok);
    for (std::size_t f = 0; f < cylinder.faces.size(); ++f) {
        // Cap triangles are the ones with a mostly vertical normal; those must be flagged 0 and
        // all side triangles 1.
        const bool cap = std::fabs(records[f].normal.z) > 0.5;
        EXPECT_EQ(m.curvedFaceFlags[f], cap ? 0 : 1) << f;
    }
}

// A fillet's small radius, its axial corner length and depth reach the record.
TEST(FaceMetrics, AxialResultsReachTheRecord) {
    const IndexedMesh bracket = testmesh::makeLBracket(40, 5, 20);
    FaceMetrics m;
    ASSERT_TRUE(computeFaceMetrics(bracket.vertices, bracket.faces, {}, m).ok);
    // The L-bracket has exactly one concave vertical edge, so one segment is recorded, with bin -1
    // and chain 0.
    ASSERT_EQ(m.axialSegments.size(), 1u);
    EXPECT_EQ(m.axialSegments[0].bin, -1);
    EXPECT_EQ(m.axialSegments[0].chainIndex, 0);
    // It runs the full 20 mm height at the inner corner (5, 5).
    expectRowNear(m.axialSegments[0].start, {5, 5, 0});
    expectRowNear(m.axialSegments[0].end, {5, 5, 20});
    ASSERT_EQ(m.axialCornerChains.size(), 1u);
    // The chain length equals that height exactly.
    EXPECT_EQ(m.axialCornerChains[0].length, 20.0);
}

// Without outward orientation the records keep the inward normals: a ramp's
// sloped face and its -X wall trade places with +X.
TEST(FaceMetrics, InwardWindingWithoutOrientationSwapsDirections) {
    // The right-triangle prism has a -X wall at x = 0 of 100 mm^2 (1 cm^2), a -Y wall and a sloped
    // face at 45 degrees to X.
    const IndexedMesh ramp = testmesh::makePrism({{0, 0}, {10, 0}, {0, 10}}, 0, 10);
    FaceMetricOptions keep;
    keep.orientOutward = 0;
    keep.minFrameRotationDeg = 180;  // stay in the world frame
    struct Case {
        const char* name;
        IndexedMesh mesh;
        FaceMetricOptions options;
        bool flipped;
        double px, nx;
    };
    FaceMetricOptions orient = keep;
    orient.orientOutward = 1;
    // Oriented, the inward copy matches the outward one and reports the flip. Kept as given, the
    // -X wall's inward normal points +X, so its 1 cm^2 moves to +X and no flip is reported.
    const Case cases[] = {
        {"outward", ramp, keep, false, 0.0, 1.0},
        {"inward, oriented", testmesh::reversed(ramp), orient, true, 0.0, 1.0},
        {"inward, kept", testmesh::reversed(ramp), keep, false, 1.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaceMetrics m;
        ASSERT_TRUE(computeFaceMetrics(c.mesh.vertices, c.mesh.faces, c.options, m).ok);
        EXPECT_EQ(m.orientationFlipped, c.flipped);
        expectNear(m.axisFaceArea[0], c.px);
        expectNear(m.axisFaceArea[1], c.nx);
    }
}

TEST(FaceMetrics, FailuresNameTheirStep) {
    const IndexedMesh cube = testmesh::box({0, 0, 0}, {10, 10, 10});
    IndexedMesh outOfRange = cube;
    // An index equal to the vertex count is one past the last valid vertex.
    outOfRange.faces[3][1] = cube.vertices.size();
    IndexedMesh flat;
    // Three collinear points make both faces zero-area, so the total area is zero.
    flat.vertices = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    flat.faces = {{0, 1, 2}, {2, 1, 0}};
    FaceMetricOptions badReference;
    // A first row of length 1.01 breaks orthonormality.
    badReference.referenceAxes.x = {1.01, 0, 0};
    FaceMetricOptions tolerance45;
    // 45 degrees is rejected; 44.9 is accepted in the histogram tests below.
    tolerance45.axisToleranceDeg = 45.0;
    FaceMetricOptions facing90;
    // The message says the facing angle must lie strictly inside (0, 90), so 90 itself is refused.
    facing90.cornerEndFacingDeg = 90.0;
    struct Case {
        const char* name;
        std::vector<Vec3> vertices;
        std::vector<Face> faces;
        FaceMetricOptions options;
        const char* message;
    };
    const Case cases[] = {
        {"no points", {}, cube.faces, {}, "no points"},
        {"no faces", cube.vertices, {}, {}, "no faces"},
        {"index past the end",
         cube.vertices,
         outOfRange.faces,
         {},
         "face references out-of-range vertex index"},
        {"only zero-area faces", flat.vertices, flat.faces, {}, "total area is zero"},
        {"reference not orthonormal", cube.vertices, cube.faces, badReference,
         "referenceAxes is not an orthonormal frame"},
        {"axis tolerance 45", cube.vertices, cube.faces, tolerance45,
         "axisToleranceDeg out of range"},
        {"facing angle 90", cube.vertices, cube.faces, facing90,
         "cornerEndFacingDeg out of range (0, 90)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaceMetrics m;
        // planeCount is preset to 99 so that every failure is seen to reset the outputs.
        m.planeCount = 99;
        const AnalysisResult r = computeFaceMetrics(c.vertices, c.faces, c.options, m);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(m.planeCount, 0);
    }
}

TEST(FaceMetrics, ClosureToleranceDecidesInvariants) {
    const IndexedMesh cube = testmesh::box({0, 0, 0}, {10, 10, 10});
    FaceMetricOptions strict;
    // A failing residual check leaves the call successful and only clears invariantsPassed.
    strict.closureTolerance = -1.0;  // no residual can pass
    FaceMetrics m;
    ASSERT_TRUE(computeFaceMetrics(cube.vertices, cube.faces, strict, m).ok);
    EXPECT_FALSE(m.invariantsPassed);
}

TEST(FaceMetrics, AxisCodesWhenAsked) {
    const IndexedMesh cube = testmesh::box({0, 0, 0}, {10, 10, 10});
    FaceMetricOptions o;
    o.computeFaceAxisCodes = 1;
    FaceMetrics m;
    ASSERT_TRUE(computeFaceMetrics(cube.vertices, cube.faces, o, m).ok);
    // There are three codes per triangle, stored at 3*f + axis; the cube's 12 triangles give 36.
    ASSERT_EQ(m.faceAxisCodes.size(), 36u);
    for (std::size_t f = 0; f < 12; ++f) {
        std::vector<FaceRecord> records;
        // Each triangle's normal is rebuilt on its own to derive the expected code: 0 along, 1
        // against, 2 perpendicular.
        ASSERT_TRUE(buildFaceRecords(cube.vertices, {cube.faces[f]}, records).ok);
        const double n[3] = {records[0].normal.x, records[0].normal.y, records[0].normal.z};
        for (int axis = 0; axis < 3; ++axis) {
            const int want = n[axis] > 0.5 ? 0 : (n[axis] < -0.5 ? 1 : 2);
            EXPECT_EQ(m.faceAxisCodes[3 * f + axis], want) << f << " " << axis;
        }
    }
}

// Builds a unit normal in the XY plane at the given angle from X.
FaceRecord faceAt(double degreesFromX, double area) {
    FaceRecord r;
    r.normal = {std::cos(degreesFromX * kDeg), std::sin(degreesFromX * kDeg), 0};
    r.area = area;
    return r;
}

TEST(AxisHistogram, BinsAndClassesByAngle) {
    struct Case {
        const char* name;
        double degrees;
        double tolerance;
        std::size_t bin;
        std::uint8_t code;  // for X
    };
    // For example, 0.6 degrees with tolerance 0.5 falls into bin 1 as freeform (code 3). 89.6
    // reaches 90 - 0.5, so it is perpendicular (code 2). With tolerance 44.9, 45.2 reaches 45.1
    // and is a wall, while 44.8 is within tolerance and counts as along.
    const Case cases[] = {
        {"along", 0.3, 0.5, 0, 0},
        {"against", 179.7, 0.5, 0, 1},
        {"just past tolerance", 0.6, 0.5, 1, 3},
        {"50 degrees", 50.0, 0.5, 5, 3},
        {"89.6 degrees", 89.6, 0.5, 9, 2},
        {"45.2 degrees, tolerance 44.9", 45.2, 44.9, 5, 2},
        {"44.8 degrees, tolerance 44.9", 44.8, 44.9, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<double, 6> aligned;
        std::array<double, 3> wall;
        std::array<double, 3> freeform;
        std::array<std::array<double, 10>, 3> histogram;
        std::vector<std::uint8_t> codes;
        // The second record has zero area; it must get code 3 on every axis and add nothing.
        const std::vector<FaceRecord> records = {faceAt(c.degrees, 2.0), faceAt(0.0, 0.0)};
        ASSERT_TRUE(
            axisHistogram(records, Mat3{}, aligned, wall, freeform, histogram, &codes, c.tolerance)
                .ok);
        EXPECT_EQ(histogram[0][c.bin], 2.0);
        ASSERT_EQ(codes.size(), 6u);
        EXPECT_EQ(codes[0], c.code);
        EXPECT_EQ(codes[2], 2);  // every normal here is perpendicular to Z
        EXPECT_EQ(codes[3], 3);  // no area: skipped
        EXPECT_EQ(codes[5], 3);
        // The four X sums are indexed like the codes, so the face's 2.0 must land only in the sum
        // its code selects.
        const double sums[4] = {aligned[0], aligned[1], wall[0], freeform[0]};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(sums[k], k == c.code ? 2.0 : 0.0) << k;
        }
    }
}

// Bin and class by the angle itself, as the histogram defines them.
struct AngleExpectation {
    std::size_t bin = 0;
    std::uint8_t code = 3;
};

// Folds the angle into 0..90 with |cosine|, clamped to 1 so acos cannot fail on a rounded-up
// value. A NaN cosine passes every comparison as false, so it ends in bin 9 with code 3.
AngleExpectation byAngle(double cosine, double tolerance) {
    constexpr double bounds[] = {0.5, 5.0, 15.0, 30.0, 45.0, 60.0, 75.0, 85.0, 89.5};
    const double deg = std::acos(std::min(std::fabs(cosine), 1.0)) * kRadToDeg;
    AngleExpectation e;
    // The bin is the first bound strictly above the angle, else 9; an angle exactly at 0.5
    // therefore goes to bin 1.
    while (e.bin < 9 && !(deg < bounds[e.bin])) {
        ++e.bin;
    }
    if (deg <= tolerance) {
        // Within tolerance, the sign of the cosine decides along (0) or against (1). With
        // tolerance 0 only cosines of exactly +-1 qualify.
        e.code = cosine >= 0.0 ? 0 : 1;
    } else if (deg >= 90.0 - tolerance) {
        e.code = 2;
    }
    return e;
}

// Normals whose cosine to X lies at, a few ulps from, and just inside and outside a small
// margin around the cosine of every angle the histogram compares with: each lands where its
// angle puts it.
TEST(AxisHistogram, CosinesNearEveryLimitLandAsTheirAngles) {
    for (const double tolerance : {0.5, 0.0, 10.0, 44.9}) {
        std::vector<double> limits = {
            0.5, 5.0, 15.0, 30.0, 45.0, 60.0, 75.0, 85.0, 89.5, tolerance, 90.0 - tolerance};
        // The exact axis and perpendicular directions, and NaN, run in addition to the boundary
        // probes.
        std::vector<double> cosines = {0.0, 1.0, -1.0, std::nan("")};
        for (const double limit : limits) {
            const double at = std::cos(limit * kDegToRad);
            for (const double offset : {0.0, 1e-12, 5e-10, 1e-9, 2e-9, 1e-7}) {
                // The cosine is clamped to 1 so that the probes above 1.0 stay valid normal
                // components.
                cosines.push_back(std::min(1.0, at + offset));
                cosines.push_back(at - offset);
            }
            // Four single-ulp steps each way probe the exact rounding edge of every limit.
            double up = at;
            double down = at;
            for (int ulp = 0; ulp < 4; ++ulp) {
                up = std::nextafter(up, 2.0);
                down = std::nextafter(down, -2.0);
                cosines.push_back(std::min(1.0, up));
                cosines.push_back(down);
            }
        }
        for (const double c : cosines) {
            SCOPED_TRACE(::testing::Message() << "tolerance " << tolerance << ", cosine " << c);
            FaceRecord r;
            // The dot product with X reads the first coordinate alone, exactly.
            r.normal = {c, std::sqrt(std::max(0.0, 1.0 - c * c)), 0.0};
            r.area = 1.0;
            std::array<double, 6> aligned;
            std::array<double, 3> wall;
            std::array<double, 3> freeform;
            std::array<std::array<double, 10>, 3> histogram;
            std::vector<std::uint8_t> codes;
            ASSERT_TRUE(
                axisHistogram({r}, Mat3{}, aligned, wall, freeform, histogram, &codes, tolerance)
                    .ok);
            // The expectation works from the angle, so any cosine shortcut in axisHistogram must
            // agree with it exactly at each edge.
            const AngleExpectation e = byAngle(c, tolerance);
            EXPECT_EQ(histogram[0][e.bin], 1.0);
            EXPECT_EQ(codes[0], e.code);
        }
    }
}

TEST(AxisHistogram, RefusesBadInputAndZeroesOutputs) {
    std::array<double, 6> aligned;
    // The outputs start dirty so that the refusal is seen to zero them.
    aligned.fill(7.0);
    std::array<double, 3> wall;
    std::array<double, 3> freeform;
    std::array<std::array<double, 10>, 3> histogram;
    std::vector<std::uint8_t> codes = {1, 2, 3};
    // Even when refused, the inputs clear aligned to zero and empty codes.
    EXPECT_EQ(axisHistogram({}, Mat3{}, aligned, wall, freeform, histogram, &codes, 0.5).message,
              "no triangles");
    EXPECT_EQ(aligned[0], 0.0);
    EXPECT_TRUE(codes.empty());
    // Tolerances below 0 or at 45 are refused; the codes pointer may be null.
    for (double t : {-0.1, 45.0}) {
        EXPECT_EQ(
            axisHistogram({faceAt(0, 1)}, Mat3{}, aligned, wall, freeform, histogram, nullptr, t)
                .message,
            "axisToleranceDeg out of range");
    }
}

}  // namespace face_metrics_test
}  // namespace vantrel
