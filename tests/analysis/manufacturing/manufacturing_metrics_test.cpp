/*
 * Exercises the manufacturing metrics at three levels. computeDominantWall groups thickness
 * samples into a band, rounds the band's thickness to a 0.1 grid and decides whether the part is a
 * sheet. computeManufacturing checks the mesh, the frame, three option groups and the supplied
 * payloads in a fixed order, and on any rejection resets its result to defaults. Otherwise it
 * computes, copies or passes through each part according to the input's flags and statuses.
 * runManufacturing reads the prepared session's stage results into the same parts, and it reuses
 * the session's sharp edges only when the mesh and options match. Call builds one valid
 * computeManufacturing input for a case to change, and Prepared prepares a session the way a run
 * expects.
 */
#include "analysis/manufacturing/manufacturing_metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/manufacturing/manufacturing_frame.h"
#include "analysis/session/session_prepare.h"
#include "analysis/session/stage_runner.h"
#include "meshcore/geometry/face_records.h"
#include "meshcore/vec3_math.h"
#include "tests/support/feature_solids.h"
#include "tests/support/mesh_transforms.h"
#include "tests/support/solid_meshes.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace manufacturing_metrics_test {

using Status = ManufacturingPartStatus;

// Infinity and quiet NaN, planted in options, samples and payloads to trigger the validation
// messages.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- dominant wall ----

struct WallCase {
    // One row of the dominant-wall table: its samples, options, the part's total area and the
    // ratio passed through as axisAlignedRatio.
    std::string name;
    std::vector<WallSample> samples;
    DominantWallOptions options;
    double totalArea;  // mm^2
    double axisAlignedRatio;
    DominantWall expected;
};

// Default options except edgeFactor; 0.0 switches off the split that treats thick faces as edges.
DominantWallOptions withEdgeFactor(double f) {
    DominantWallOptions o;
    o.edgeFactor = f;
    return o;
}

// Builds the expected wall in field order, storing the sheet flag as a byte the way the result
// keeps it.
DominantWall wall(double thickness, bool sheet, double aligned, double consistency,
                  double areaRatio, double aspect, double edgeRatio) {
    return {thickness, static_cast<std::uint8_t>(sheet), aligned, consistency, areaRatio, aspect,
            edgeRatio};
}

TEST(DominantWall, WindowsAndRatios) {
    // The table's numbers trace as follows. wallAreaRatio is band area over total area, for
    // example 100 / 200 = 0.5. wallConsistency is band area over the area that is not an edge: 900
    // / 900 = 1 with the split, and 900 / 1000 = 0.9 without it. plateAspect is sqrt(band area /
    // 2) over the band's mean thickness before rounding, for example sqrt(100 / 2) / 1.66.
    const std::vector<WallCase> cases = {
        // One thickness over half the part's area.
        {"uniform 2 mm",
         {{2.0, 40.0}, {2.0, 60.0}},
         {},
         200.0,
         0.9,
         wall(2.0, false, 0.9, 1.0, 0.5, std::sqrt(50.0) / 2.0, 0.0)},
        // Two bands of equal weight: the thinner one wins the tie.
        {"equal bands",
         {{5.0, 50.0}, {1.0, 50.0}},
         withEdgeFactor(0.0),
         100.0,
         0.0,
         wall(1.0, false, 0.0, 0.5, 0.5, 5.0, 0.0)},
        // A heavier thick band wins over the first one.
        {"heavier thick band",
         {{1.0, 50.0}, {5.0, 60.0}},
         withEdgeFactor(0.0),
         110.0,
         0.0,
         wall(5.0, false, 0.0, 60.0 / 110.0, 60.0 / 110.0, std::sqrt(30.0) / 5.0, 0.0)},
        // Within the tolerance ratio 1.1 / 0.9 the band averages by area: 1.5 x 20 + 1.7 x 80.
        {"weighted band",
         {{1.7, 80.0}, {1.5, 20.0}},
         {},
         100.0,
         1.0,
         wall(1.7, false, 1.0, 1.0, 1.0, std::sqrt(50.0) / 1.66, 0.0)},
        // Faces thicker than three walls are edges: they leave the consistency base.
        {"edge faces",
         {{1.0, 900.0}, {10.0, 100.0}},
         {},
         1000.0,
         1.0,
         wall(1.0, true, 1.0, 1.0, 0.9, std::sqrt(450.0), 0.1)},
        // Without the edge split the thick faces lower the consistency.
        {"edge split off",
         {{1.0, 900.0}, {10.0, 100.0}},
         withEdgeFactor(0.0),
         1000.0,
         1.0,
         wall(1.0, false, 1.0, 0.9, 0.9, std::sqrt(450.0), 0.0)},
        // The mean 2.25 sits on a half of the 0.1 grid and goes up.
        {"half rounds up",
         {{2.125, 50.0}, {2.375, 50.0}},
         {},
         100.0,
         0.0,
         wall(2.3, false, 0.0, 1.0, 1.0, std::sqrt(50.0) / 2.25, 0.0)},
        {"no samples", {}, {}, 100.0, 0.4, wall(-1.0, false, 0.4, 0.0, 0.0, 0.0, 0.0)},
        {"no area", {{2.0, 10.0}}, {}, 0.0, 0.4, wall(-1.0, false, 0.4, 0.0, 0.0, 0.0, 0.0)},
    };
    // Each case starts from a wall holding stale values, so the call must reset every field, not
    // just the ones it computes.
    for (const WallCase& c : cases) {
        SCOPED_TRACE(c.name);
        DominantWall w;
        w.isSheet = 1;
        w.edgeAreaRatio = 3.0;  // stale content is reset
        computeDominantWall(c.samples, c.options, w, c.totalArea, c.axisAlignedRatio);
        EXPECT_DOUBLE_EQ(w.thickness, c.expected.thickness);
        EXPECT_EQ(w.isSheet, c.expected.isSheet);
        EXPECT_DOUBLE_EQ(w.axisAlignedRatio, c.expected.axisAlignedRatio);
        EXPECT_NEAR(w.wallConsistency, c.expected.wallConsistency, 1e-12);
        EXPECT_NEAR(w.wallAreaRatio, c.expected.wallAreaRatio, 1e-12);
        EXPECT_NEAR(w.plateAspect, c.expected.plateAspect, 1e-12);
        EXPECT_NEAR(w.edgeAreaRatio, c.expected.edgeAreaRatio, 1e-12);
    }
}

// Each sheet limit alone turns a sheet into a non-sheet.
TEST(DominantWall, SheetNeedsEveryLimit) {
    // A 1 mm wall over 900 mm^2 plus 100 mm^2 at 10 mm, more than three walls thick and so edges;
    // with default options this is a sheet.
    const std::vector<WallSample> plate = {{1.0, 900.0}, {10.0, 100.0}};
    // Why each change breaks the sheet: 1.5 and 0.9 put the 1 mm wall outside the thickness range,
    // and 1.0 exceeds the aligned ratio of 0.99. With edgeFactor 0 the consistency drops to 0.9.
    // The aspect sqrt(450), about 21.2, falls below 22, and the wall area ratio 0.9 falls below
    // 0.95.
    const std::vector<std::pair<std::string, std::function<void(DominantWallOptions&)>>> limits = {
        {"thicker minimum", [](DominantWallOptions& o) { o.sheetMinThickness = 1.5; }},
        {"thinner maximum",
         [](DominantWallOptions& o) {
             o.sheetMinThickness = 0.1;
             o.sheetMaxThickness = 0.9;
         }},
        {"aligned ratio", [](DominantWallOptions& o) { o.sheetMinAxisAlignedRatio = 1.0; }},
        {"consistency", [](DominantWallOptions& o) { o.edgeFactor = 0.0; }},
        {"plate aspect", [](DominantWallOptions& o) { o.sheetMinPlateAspect = 22.0; }},
        {"wall area ratio", [](DominantWallOptions& o) { o.sheetMinWallAreaRatio = 0.95; }},
    };
    DominantWall w;
    // Baseline run that confirms the defaults make a sheet; otherwise the loop below would prove
    // nothing.
    computeDominantWall(plate, {}, w, 1000.0, 0.99);
    ASSERT_EQ(w.isSheet, 1);
    for (const auto& [name, change] : limits) {
        SCOPED_TRACE(name);
        DominantWallOptions o;
        change(o);
        computeDominantWall(plate, o, w, 1000.0, 0.99);
        EXPECT_EQ(w.isSheet, 0);
    }
}

// ---- computeManufacturing ----

// One call's inputs, valid as built; a case edits one of them.
struct Call {
    // A 10 mm box: 600 mm^2 of area, all faces on an axis.
    IndexedMesh mesh = testmesh::box({0, 0, 0}, {10, 10, 10});
    Mat3 axes;
    ManufacturingInput input;
    AnalysisOptions options;
    SharpEdgeOptions sharp;
    DominantWallOptions wall;

    // The payload is kept self-consistent: one warned edge 10 mm long along x, a summary with
    // count 1, length 10 and opening 90, and a single 10 mm wall sample over all 600 mm^2.
    Call() {
        InnerCornerEdge e;
        e.v0 = 0;
        e.v1 = 1;
        e.length = 10.0;
        e.direction = {1, 0, 0};
        e.angleDeg = 90.0;
        e.axis = 0;
        e.approach = 2;
        input.innerCornerStatus = Status::computed;
        input.warnedEdges = {e};
        input.innerCornerSummary.warnedCount = 1;
        input.innerCornerSummary.warnedLen = 10.0;
        input.innerCornerSummary.minOpeningDeg = 90.0;
        input.innerCornerSummary.lenByAxis = {10.0, 0.0, 0.0};
        input.dominantWallStatus = Status::computed;
        input.wallSamples = {{10.0, 600.0}};
        input.computeFaceMetrics = 1;
        input.computeSharpEdges = 1;
    }

    AnalysisResult run(ManufacturingResult& out) const {
        return computeManufacturing(mesh.vertices, mesh.faces, axes, input, options, sharp, wall,
                                    out);
    }
};

// The state a rejected call must leave behind; notably the dominant wall reads unavailable with
// thickness -1, not notComputed.
void expectDefault(const ManufacturingResult& out) {
    EXPECT_EQ(out.faceMetricsStatus, Status::notComputed);
    EXPECT_EQ(out.innerCornerStatus, Status::notComputed);
    EXPECT_EQ(out.sharpEdgesStatus, Status::notComputed);
    EXPECT_EQ(out.dominantWallStatus, Status::unavailable);
    EXPECT_EQ(out.dominantWall.thickness, -1.0);
    EXPECT_TRUE(out.innerCorners.warnedEdges.empty());
    EXPECT_EQ(out.faceMetrics.totalArea, 0.0);
    EXPECT_EQ(out.basis, "source_face_normal");
    EXPECT_EQ(out.dimensionOrder, "face_xyz");
}

struct RejectCase {
    std::string name;
    std::function<void(Call&)> change;
    // An empty message means the call must succeed.
    std::string message;  // empty: the call succeeds
};

const char* const kInvalid = "invalid manufacturing input, frame, or options";
const char* const kCorner = "invalid inner-corner success payload";
const char* const kSamples = "dominant-wall success requires valid samples";

InnerCornerEdge& warned(Call& c) {
    return c.input.warnedEdges[0];
}

// Several cases bracket a limit. Coordinates of 2e70 and -1e70 bracket the coordinate limit.
// Approach -1 passes while -2 and 3 fail, and -0.0 counts as a zero tolerance, not a negative one.
// A payload or sample set is checked only when its status is computed.
TEST(ComputeManufacturing, Validation) {
    const double c20 = std::cos(20.0 * std::numbers::pi / 180.0);
    const double s20 = std::sin(20.0 * std::numbers::pi / 180.0);
    const std::vector<RejectCase> cases = {
        {"valid", [](Call&) {}, ""},
        // Mesh.
        {"no vertices", [](Call& c) { c.mesh.vertices.clear(); }, kInvalid},
        {"no faces", [](Call& c) { c.mesh.faces.clear(); }, kInvalid},
        // Unused vertices count too.
        {"vertex at 2e70",
         [](Call& c) {
             c.mesh.vertices.push_back({0, 2e70, 0});
         },
         kInvalid},
        {"vertex at -1e70",
         [](Call& c) {
             c.mesh.vertices.push_back({0, -1e70, 0});
         },
         ""},
        {"NaN vertex", [](Call& c) { c.mesh.vertices[5].z = kNaN; }, kInvalid},
        {"index past the vertices", [](Call& c) { c.mesh.faces[4][2] = 8; }, kInvalid},
        {"3,000,001 vertices",
         [](Call& c) {
             c.mesh.vertices.resize(3000001, Vec3{1, 1, 1});
         },
         kInvalid},
        // Frame.
        {"turned frame",
         [=](Call& c) {
             c.axes = {{c20, s20, 0}, {-s20, c20, 0}, {0, 0, 1}};
         },
         ""},
        {"reflection",
         [](Call& c) {
             c.axes.z = {0, 0, -1};
         },
         kInvalid},
        {"row of length 1.01",
         [](Call& c) {
             c.axes.x = {1.01, 0, 0};
         },
         kInvalid},
        {"rows not perpendicular",
         [](Call& c) {
             c.axes.y = {std::sqrt(0.5), std::sqrt(0.5), 0};
         },
         kInvalid},
        {"NaN axis", [](Call& c) { c.axes.y.z = kNaN; }, kInvalid},
        // Options.
        {"axis tolerance 45", [](Call& c) { c.options.axisToleranceDeg = 45.0; }, kInvalid},
        {"planar tolerance -1", [](Call& c) { c.options.planarToleranceDeg = -1.0; }, kInvalid},
        {"negative zero tolerance", [](Call& c) { c.options.planarToleranceDeg = -0.0; }, ""},
        {"smooth tolerance 181", [](Call& c) { c.options.smoothToleranceDeg = 181.0; }, kInvalid},
        {"frame rotation 180", [](Call& c) { c.options.minFrameRotationDeg = 180.0; }, ""},
        {"frame rotation NaN", [](Call& c) { c.options.minFrameRotationDeg = kNaN; }, kInvalid},
        {"cluster angle 0", [](Call& c) { c.options.clusterAngleDeg = 0.0; }, kInvalid},
        {"cluster weight 1.5", [](Call& c) { c.options.minClusterWeightFraction = 1.5; }, kInvalid},
        {"plane floor infinite", [](Call& c) { c.options.planeAreaFloor = kInf; }, kInvalid},
        {"small radius -1", [](Call& c) { c.options.smallRadiusLimit = -1.0; }, kInvalid},
        {"closure NaN", [](Call& c) { c.options.closureTolerance = kNaN; }, kInvalid},
        {"sharp minimum above maximum", [](Call& c) { c.sharp.sharpMinInteriorDeg = 31.0; },
         kInvalid},
        {"sharp maximum 181", [](Call& c) { c.sharp.sharpMaxInteriorDeg = 181.0; }, kInvalid},
        {"sharp chain length -1", [](Call& c) { c.sharp.sharpMinChainLen = -1.0; }, kInvalid},
        {"sharp edge length NaN", [](Call& c) { c.sharp.sharpMinEdgeLen = kNaN; }, kInvalid},
        {"sharp chain edges 0", [](Call& c) { c.sharp.sharpMinChainEdges = 0; }, kInvalid},
        // The groups come from their own arguments, not from the analysis options.
        {"analysis options' sharp group", [](Call& c) { c.options.sharpMinChainEdges = 0; }, ""},
        {"wall tolerance 1", [](Call& c) { c.wall.dominantWallTolerance = 1.0; }, kInvalid},
        {"aligned ratio 1.1", [](Call& c) { c.wall.sheetMinAxisAlignedRatio = 1.1; }, kInvalid},
        {"consistency 1.1", [](Call& c) { c.wall.sheetMinWallConsistency = 1.1; }, kInvalid},
        {"wall area ratio -1", [](Call& c) { c.wall.sheetMinWallAreaRatio = -1.0; }, kInvalid},
        {"sheet minimum 0", [](Call& c) { c.wall.sheetMinThickness = 0.0; }, kInvalid},
        {"sheet minimum above maximum", [](Call& c) { c.wall.sheetMinThickness = 6.0; }, kInvalid},
        {"sheet maximum infinite", [](Call& c) { c.wall.sheetMaxThickness = kInf; }, kInvalid},
        {"plate aspect -1", [](Call& c) { c.wall.sheetMinPlateAspect = -1.0; }, kInvalid},
        {"edge factor NaN", [](Call& c) { c.wall.edgeFactor = kNaN; }, kInvalid},
        // Inner-corner payload.
        {"approach 3", [](Call& c) { warned(c).approach = 3; }, kCorner},
        {"approach -2", [](Call& c) { warned(c).approach = -2; }, kCorner},
        {"approach -1", [](Call& c) { warned(c).approach = -1; }, ""},
        {"axis 3", [](Call& c) { warned(c).axis = 3; }, kCorner},
        {"vertex past the mesh", [](Call& c) { warned(c).v1 = 8; }, kCorner},
        {"negative length", [](Call& c) { warned(c).length = -1.0; }, kCorner},
        {"NaN direction", [](Call& c) { warned(c).direction.y = kNaN; }, kCorner},
        {"angle 181", [](Call& c) { warned(c).angleDeg = 181.0; }, kCorner},
        {"relieved edge past the mesh",
         [](Call& c) {
             InnerCornerEdge e = warned(c);
             e.v0 = 9;
             c.input.relievedEdges = {e};
             c.input.innerCornerSummary.relievedCount = 1;
         },
         kCorner},
        {"edges without a chain", [](Call& c) { c.input.innerCornerSummary.warnedCount = 0; },
         kCorner},
        {"chain without edges", [](Call& c) { c.input.warnedEdges.clear(); }, kCorner},
        {"no chain but a length",
         [](Call& c) {
             c.input.warnedEdges.clear();
             c.input.innerCornerSummary.warnedCount = 0;
         },
         kCorner},
        {"no chain and no length",
         [](Call& c) {
             c.input.warnedEdges.clear();
             c.input.innerCornerSummary = {};
         },
         ""},
        {"relieved length without a chain",
         [](Call& c) { c.input.innerCornerSummary.relievedLen = 2.0; }, kCorner},
        {"opening 181", [](Call& c) { c.input.innerCornerSummary.minOpeningDeg = 181.0; }, kCorner},
        {"axis length NaN", [](Call& c) { c.input.innerCornerSummary.lenByAxis[2] = kNaN; },
         kCorner},
        {"bad payload of a failed part",
         [](Call& c) {
             c.input.innerCornerStatus = Status::failed;
             warned(c).approach = 3;
         },
         ""},
        // Wall samples.
        {"no samples", [](Call& c) { c.input.wallSamples.clear(); }, kSamples},
        {"zero thickness", [](Call& c) { c.input.wallSamples[0].thickness = 0.0; }, kSamples},
        {"thickness 2e70", [](Call& c) { c.input.wallSamples[0].thickness = 2e70; }, kSamples},
        {"infinite area", [](Call& c) { c.input.wallSamples[0].area = kInf; }, kSamples},
        {"bad samples of an unavailable part",
         [](Call& c) {
             c.input.dominantWallStatus = Status::unavailable;
             c.input.wallSamples.clear();
         },
         ""},
        // A dominant wall needs the face metrics' areas.
        {"no face metrics", [](Call& c) { c.input.computeFaceMetrics = 0; },
         "dominant-wall requires selected face metrics"},
        // The mesh is checked before the payloads.
        {"bad mesh and bad payload",
         [](Call& c) {
             c.mesh.faces.clear();
             warned(c).approach = 3;
         },
         kInvalid},
        {"bad payload and bad samples",
         [](Call& c) {
             warned(c).approach = 3;
             c.input.wallSamples.clear();
         },
         kCorner},
    };
    // Every call starts with stale output, so a rejected call is seen to reset it rather than keep
    // it.
    for (const RejectCase& c : cases) {
        SCOPED_TRACE(c.name);
        Call call;
        c.change(call);
        ManufacturingResult out;
        out.dominantWall.thickness = 4.0;  // stale content
        out.faceMetricsStatus = Status::computed;
        out.innerCorners.warnedEdges.resize(2);
        const AnalysisResult r = call.run(out);
        // Success cases only confirm the call ran through; the parts themselves are checked in the
        // tests that follow.
        if (c.message.empty()) {
            EXPECT_TRUE(r.ok) << r.message;
            EXPECT_EQ(out.faceMetricsStatus, Status::computed);
            continue;
        }
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        expectDefault(out);
    }
}

// The parts a call computes, copies or leaves, by its flags and statuses.
TEST(ComputeManufacturing, FillsTheMarkedParts) {
    Call call;
    ManufacturingResult out;
    ASSERT_TRUE(call.run(out).ok);
    EXPECT_EQ(out.innerCornerStatus, Status::computed);
    ASSERT_EQ(out.innerCorners.warnedEdges.size(), 1u);
    EXPECT_EQ(out.innerCorners.warnedEdges[0].approach, 2);
    EXPECT_EQ(out.innerCorners.summary.warnedLen, 10.0);
    EXPECT_EQ(out.faceMetricsStatus, Status::computed);
    EXPECT_EQ(out.faceMetrics.axisSource, "source_face_normal");
    // 600 mm^2 reported as 6.0, because face metrics areas are in cm^2.
    EXPECT_NEAR(out.faceMetrics.totalArea, 6.0, 1e-12);  // cm^2
    EXPECT_EQ(out.sharpEdgesStatus, Status::computed);
    EXPECT_EQ(out.sharpEdges.chainCount, 0u);
    // All 600 mm^2 of the cube at one thickness, every face on an axis.
    EXPECT_EQ(out.dominantWallStatus, Status::computed);
    EXPECT_DOUBLE_EQ(out.dominantWall.thickness, 10.0);
    EXPECT_NEAR(out.dominantWall.wallAreaRatio, 1.0, 1e-12);
    EXPECT_NEAR(out.dominantWall.axisAlignedRatio, 1.0, 1e-12);

    // Statuses other than computed pass through without their payloads.
    call.input.innerCornerStatus = Status::failed;
    call.input.dominantWallStatus = Status::failed;
    call.input.computeSharpEdges = 0;
    ASSERT_TRUE(call.run(out).ok);
    EXPECT_EQ(out.innerCornerStatus, Status::failed);
    EXPECT_TRUE(out.innerCorners.warnedEdges.empty());
    EXPECT_EQ(out.sharpEdgesStatus, Status::notComputed);
    EXPECT_EQ(out.dominantWallStatus, Status::failed);
    EXPECT_EQ(out.dominantWall.thickness, -1.0);

    // Supplied face metrics are taken as they are, not recomputed.
    call.input.faceMetricsSupplied = 1;
    call.input.faceMetrics.totalArea = 42.0;
    call.input.faceMetrics.axisSource = "world";
    ASSERT_TRUE(call.run(out).ok);
    EXPECT_EQ(out.faceMetrics.totalArea, 42.0);
    EXPECT_EQ(out.faceMetrics.axisSource, "world");
}

// The face metrics are measured in the given frame, whatever frame their own clusters suggest.
TEST(ComputeManufacturing, FaceMetricsInTheGivenFrame) {
    Call call;
    const double c = std::cos(20.0 * std::numbers::pi / 180.0);
    const double s = std::sin(20.0 * std::numbers::pi / 180.0);
    call.axes = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
    // Wall turned off, so only the face metrics matter here.
    call.input.dominantWallStatus = Status::unavailable;
    ManufacturingResult out;
    ASSERT_TRUE(call.run(out).ok);
    EXPECT_EQ(out.faceMetrics.axes.x.x, c);
    EXPECT_EQ(out.faceMetrics.axes.x.y, s);
    // Only the top and bottom lie on an axis of the turned frame; the sides are walls of Z.
    EXPECT_NEAR(out.faceMetrics.axisFaceArea[0], 0.0, 1e-12);
    // The top and bottom faces are 100 mm^2 each, or 1 cm^2.
    EXPECT_NEAR(out.faceMetrics.axisFaceArea[4], 1.0, 1e-12);
    EXPECT_NEAR(out.faceMetrics.axisFaceArea[5], 1.0, 1e-12);
}

// Sharp edges come out the same for a solid and its inward-wound twin: the face records are
// turned outward by the face metrics' orientation.
TEST(ComputeManufacturing, SharpEdgesOfAnInwardTwin) {
    for (const bool inward : {false, true}) {
        SCOPED_TRACE(inward ? "wound inward" : "wound outward");
        Call call;
        // The wedge carries one sharp chain, 10 mm long with a 20 degree angle, whichever way it
        // is wound.
        const IndexedMesh wedge = testmesh::makeWedge(20.0, 10.0, 10.0, 4);
        call.mesh = inward ? testmesh::reversed(wedge) : wedge;
        call.input.innerCornerStatus = Status::notComputed;
        call.input.dominantWallStatus = Status::unavailable;
        ManufacturingResult out;
        ASSERT_TRUE(call.run(out).ok);
        // orientationFlipped records that the inward mesh was turned outward before the sharp
        // edges were searched.
        EXPECT_EQ(out.faceMetrics.orientationFlipped, inward);
        EXPECT_EQ(out.sharpEdgesStatus, Status::computed);
        EXPECT_EQ(out.sharpEdges.chainCount, 1u);
        EXPECT_NEAR(out.sharpEdges.chainLen, 10.0, 1e-9);
        EXPECT_NEAR(out.sharpEdges.minAngleDeg, 20.0, 1e-9);
    }
}

// ---- runManufacturing ----

// A session prepared on the mesh in its face frame, as the run prepares it.
struct Prepared {
    IndexedMesh mesh;
    AnalysisOptions options;
    AnalysisSession session;

    // EXPECT rather than ASSERT, because a failed assertion cannot leave a constructor the way it
    // leaves a test body.
    explicit Prepared(IndexedMesh m, AnalysisOptions o = {})
        : mesh(std::move(m)), options(std::move(o)) {
        FaceFrame frame;
        const AnalysisResult r = prepareManufacturingFrame(session, mesh, options, frame);
        EXPECT_TRUE(r.ok) << r.message;
    }

    AnalysisResult run(ManufacturingResult& out) {
        return runManufacturing(session, mesh.vertices, mesh.faces, options, out);
    }
};

// The dominant wall of a thin plate, straight or turned, agrees with what stage thicknessGap
// reports for the same faces.
TEST(RunManufacturing, ThinPlate) {
    const IndexedMesh plate = testmesh::box({0, 0, 0}, {50, 50, 2});
    // The sides hold too little area to turn the frame: turned, the plate keeps the world X, so
    // only its top and bottom lie on an axis.
    const std::pair<double, double> turns[] = {{0.0, 1.0}, {20.0, 5000.0 / 5400.0}};
    for (const auto& [turn, aligned] : turns) {
        SCOPED_TRACE(turn);
        Prepared p(testmesh::turnedAboutZ(plate, turn));
        ManufacturingResult out;
        const AnalysisResult r = p.run(out);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(out.faceMetricsStatus, Status::computed);
        EXPECT_EQ(out.innerCornerStatus, Status::computed);
        EXPECT_TRUE(out.innerCorners.warnedEdges.empty());
        EXPECT_EQ(out.sharpEdgesStatus, Status::computed);
        EXPECT_EQ(out.sharpEdges.chainCount, 0u);
        ASSERT_EQ(out.dominantWallStatus, Status::computed);

        // 5000 mm^2 of top and bottom 2 mm apart; the four 100 mm^2 sides 50 mm across are edges.
        const DominantWall& w = out.dominantWall;
        EXPECT_DOUBLE_EQ(w.thickness, 2.0);
        EXPECT_EQ(w.isSheet, 1);
        EXPECT_NEAR(w.axisAlignedRatio, aligned, 1e-9);
        EXPECT_NEAR(w.wallAreaRatio, 5000.0 / 5400.0, 1e-9);
        // The four sides are 50 mm thick, more than three times 2 mm, so their 400 mm^2 counts as
        // edges. The aspect is sqrt(5000 / 2) / 2 = 25.
        EXPECT_NEAR(w.edgeAreaRatio, 400.0 / 5400.0, 1e-9);
        EXPECT_NEAR(w.wallConsistency, 1.0, 1e-12);
        EXPECT_NEAR(w.plateAspect, 25.0, 1e-9);

        const ThicknessGapResult& stage = sessionResults(p.session).thicknessGap;
        // Thickness and sheet flag must match the session's thicknessGap stage exactly, so both
        // paths share the same wall calculation.
        EXPECT_EQ(w.thickness, stage.dominantWallThickness);
        EXPECT_EQ(w.isSheet != 0, stage.isSheet);
        EXPECT_NEAR(w.wallAreaRatio, stage.wallAreaRatio, 1e-12);
        EXPECT_NEAR(w.edgeAreaRatio, stage.edgeAreaRatio, 1e-12);
        EXPECT_NEAR(w.plateAspect, stage.plateAspect, 1e-9);
    }
}

// The L-bracket's inner corner comes from the session's stage, its wall from the legs.
TEST(RunManufacturing, LBracket) {
    Prepared p(testmesh::makeLBracket(40.0, 5.0, 20.0));
    ManufacturingResult out;
    const AnalysisResult r = p.run(out);
    ASSERT_TRUE(r.ok) << r.message;
    // A count of 1 shows each stage ran once in total, not once for the session and again for the
    // run.
    EXPECT_EQ(stageRunCount(p.session, AnalysisStage::innerCorners), 1u);
    EXPECT_EQ(stageRunCount(p.session, AnalysisStage::thicknessGap), 1u);

    const InnerCornersResult& stage = sessionResults(p.session).innerCorners;
    ASSERT_EQ(out.innerCornerStatus, Status::computed);
    // The bracket has a single inner-corner edge, and it may be reported as warned or as relieved.
    EXPECT_EQ(out.innerCorners.warnedEdges.size() + out.innerCorners.relievedEdges.size(), 1u);
    EXPECT_EQ(out.innerCorners.warnedEdges.size(), stage.warnedEdges.size());
    EXPECT_EQ(out.innerCorners.relievedEdges.size(), stage.relievedEdges.size());
    EXPECT_NEAR(out.innerCorners.summary.warnedLen + out.innerCorners.summary.relievedLen, 20.0,
                1e-9);
    EXPECT_EQ(out.innerCorners.summary.lenByAxis, stage.summary.lenByAxis);

    EXPECT_EQ(out.sharpEdgesStatus, Status::computed);
    EXPECT_EQ(out.sharpEdges.chainCount, 0u);
    ASSERT_EQ(out.dominantWallStatus, Status::computed);
    EXPECT_DOUBLE_EQ(out.dominantWall.thickness, 5.0);
    EXPECT_EQ(out.dominantWall.thickness,
              sessionResults(p.session).thicknessGap.dominantWallThickness);
    EXPECT_EQ(out.faceMetrics.axisSource, "source_face_normal");
}

// A stage that does not succeed only marks its part: failed when the stage failed, unavailable
// otherwise; the calculation still succeeds.
TEST(RunManufacturing, StagesThatDoNotSucceed) {
    // Builds a stage slot that always returns a failure with the given message.
    const auto failing = [](const char* message) {
        return [message](AnalysisSessionState&) { return AnalysisResult{false, message}; };
    };
    const StageSlot throwing = [](AnalysisSessionState&) -> AnalysisResult {
        throw std::runtime_error("boom");
    };
    AnalysisOptions disabled;
    disabled.innerCornersEnabled = 0;
    disabled.thicknessGapEnabled = 0;
    struct Case {
        std::string name;
        AnalysisOptions options;
        bool prepare;
        StageSlot corners;  // stands in for the stage's computation when set
        StageSlot thickness;
        Status cornerStatus;
        Status wallStatus;
    };
    // Throwing and failing messages both give failed. The messages degenerate bounding box and
    // collapsed walls give unavailable instead, as do disabled stages and a session that was never
    // prepared.
    const Case cases[] = {
        {"both succeed", {}, true, {}, {}, Status::computed, Status::computed},
        {"both failed",
         {},
         true,
         failing("no luck"),
         failing("no luck"),
         Status::failed,
         Status::failed},
        {"thrown", {}, true, {}, throwing, Status::computed, Status::failed},
        {"unavailable",
         {},
         true,
         failing("degenerate bounding box"),
         failing("collapsed walls"),
         Status::unavailable,
         Status::unavailable},
        {"stages disabled", disabled, true, {}, {}, Status::unavailable, Status::unavailable},
        {"session not prepared", {}, false, {}, {}, Status::unavailable, Status::unavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IndexedMesh cube = testmesh::cube(0.0, 10.0);
        AnalysisSession session;
        AnalysisOptions options = c.options;
        if (c.prepare) {
            FaceFrame frame;
            ASSERT_TRUE(prepareManufacturingFrame(session, cube, options, frame).ok);
        }
        // A slot runs in place of the stage's own computation, leaving a planted result in the
        // session before the run reads it.
        if (c.corners) {
            runStageWithSlot(session, AnalysisStage::innerCorners, c.corners);
        }
        if (c.thickness) {
            runStageWithSlot(session, AnalysisStage::thicknessGap, c.thickness);
        }
        ManufacturingResult out;
        const AnalysisResult r = runManufacturing(session, cube.vertices, cube.faces, options, out);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(out.innerCornerStatus, c.cornerStatus);
        EXPECT_EQ(out.dominantWallStatus, c.wallStatus);
        // A computed wall is the cube's 10 mm; any other status leaves thickness at -1.
        EXPECT_EQ(out.dominantWall.thickness, c.wallStatus == Status::computed ? 10.0 : -1.0);
        EXPECT_EQ(out.faceMetricsStatus, Status::computed);
        EXPECT_EQ(out.sharpEdgesStatus, Status::computed);
    }
}

// A mesh handed to runManufacturing with an index past its vertices is refused by the input
// check; its wall samples never read past the vertices.
TEST(RunManufacturing, IndexPastTheVerticesIsRefused) {
    Prepared p(testmesh::cube(0.0, 10.0));
    IndexedMesh broken = p.mesh;
    // 1u << 30 = 1073741824, far past the cube's vertices; the prepared session is valid, but the
    // mesh handed to the run is not.
    broken.faces[3][0] = 1u << 30;
    ManufacturingResult out;
    const AnalysisResult r =
        runManufacturing(p.session, broken.vertices, broken.faces, p.options, out);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, kInvalid);
    expectDefault(out);
}

// The session's sharp edges stand for the manufacturing pass's own only when the session's stage
// succeeded on the very mesh handed over with the same options; a mark planted in the session's
// result shows which was taken, and the edges always agree with a fresh search.
struct SessionSharpCase {
    const char* name;
    bool inward;
    bool stageRan;
    void (*changeMesh)(IndexedMesh& given);
    void (*changeOptions)(AnalysisOptions& given);
    bool taken;
};

// Lets gtest print a case by its name.
void PrintTo(const SessionSharpCase& c, std::ostream* os) {
    *os << c.name;
}

class SessionSharpEdges : public ::testing::TestWithParam<SessionSharpCase> {};

TEST_P(SessionSharpEdges, AreTakenOnlyForTheSameMeshAndOptions) {
    const SessionSharpCase& c = GetParam();
    const IndexedMesh wedge = testmesh::makeWedge(20.0, 10.0, 10.0, 4);
    Prepared p(c.inward ? testmesh::reversed(wedge) : wedge);
    if (c.stageRan) {
        ASSERT_TRUE(runStage(p.session, AnalysisStage::sharpEdges).ok);
    }
    // A count no real search on the wedge gives, so seeing it in the output proves the session's
    // result was reused.
    constexpr std::uint32_t kMark = 777;
    sessionResults(p.session).sharpEdges.candidateEdgeCount = kMark;
    IndexedMesh given = p.mesh;
    c.changeMesh(given);
    AnalysisOptions options = p.options;
    c.changeOptions(options);
    ManufacturingResult out;
    const AnalysisResult r = runManufacturing(p.session, given.vertices, given.faces, options, out);
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_EQ(out.sharpEdgesStatus, Status::computed);
    EXPECT_EQ(out.sharpEdges.candidateEdgeCount == kMark, c.taken);

    std::vector<FaceRecord> records;
    ASSERT_TRUE(buildFaceRecords(given.vertices, given.faces, records).ok);
    // The fresh search turns its normals outward exactly as the run does, so both see the same
    // face orientation.
    if (sessionResults(p.session).faceMetrics.orientationFlipped) {
        for (FaceRecord& rec : records) {
            rec.normal = vecScale(rec.normal, -1.0);
        }
    }
    SharpEdgesResult fresh;
    // The reference is computed with the options actually handed to the run, so the
    // LongerChainsWanted case compares against the stricter setting.
    ASSERT_TRUE(findSharpEdges(given.vertices, given.faces, records, options, fresh).ok);
    EXPECT_EQ(out.sharpEdges.chainCount, fresh.chainCount);
    EXPECT_EQ(out.sharpEdges.chainLen, fresh.chainLen);
    EXPECT_EQ(out.sharpEdges.droppedChainCount, fresh.droppedChainCount);
    ASSERT_EQ(out.sharpEdges.edges.size(), fresh.edges.size());
    for (std::size_t i = 0; i < fresh.edges.size(); ++i) {
        EXPECT_EQ(out.sharpEdges.edges[i].v0, fresh.edges[i].v0);
        EXPECT_EQ(out.sharpEdges.edges[i].v1, fresh.edges[i].v1);
        EXPECT_EQ(out.sharpEdges.edges[i].length, fresh.edges[i].length);
    }
}

// Only the first two cases reuse the session result. In the others, the stage did not run, the
// mesh moved 1 mm along x, or the chain length grew to 50, so the run must search again.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionSharpEdges,
    ::testing::Values(SessionSharpCase{"SameMeshAndOptions", false, true, [](IndexedMesh&) {},
                                       [](AnalysisOptions&) {}, true},
                      SessionSharpCase{"InwardTwin", true, true, [](IndexedMesh&) {},
                                       [](AnalysisOptions&) {}, true},
                      SessionSharpCase{"StageNotRun", false, false, [](IndexedMesh&) {},
                                       [](AnalysisOptions&) {}, false},
                      SessionSharpCase{"MeshMoved", false, true,
                                       [](IndexedMesh& m) {
                                           for (Vec3& v : m.vertices) {
                                               v.x += 1.0;
                                           }
                                       },
                                       [](AnalysisOptions&) {}, false},
                      SessionSharpCase{"LongerChainsWanted", false, true, [](IndexedMesh&) {},
                                       [](AnalysisOptions& o) { o.sharpMinChainLen = 50.0; },
                                       false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace manufacturing_metrics_test
}  // namespace vantrel
