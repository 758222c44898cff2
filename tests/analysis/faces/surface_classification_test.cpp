#include "analysis/faces/surface_classification.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "analysis/faces/face_records.h"
#include "tests/support/solid_meshes.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace surface_classification_test {

constexpr double kPi = 3.141592653589793;

// Radius estimate of a faceted round surface: R sin(pi/N) / (pi/N).
double facetedRadius(double radius, int segments) {
    const double half = kPi / segments;
    return radius * std::sin(half) / half;
}

double chord(double radius, int segments) {
    return 2.0 * radius * std::sin(kPi / segments);
}

SurfaceClassification classify(const IndexedMesh& mesh, const Mat3& axes = {},
                               const FaceMetricOptions& options = {}, bool negateNormals = false) {
    std::vector<FaceRecord> records;
    EXPECT_TRUE(buildFaceRecords(mesh.vertices, mesh.faces, records).ok);
    if (negateNormals) {
        for (FaceRecord& r : records) {
            r.normal = {-r.normal.x, -r.normal.y, -r.normal.z};
        }
    }
    SurfaceClassification out;
    const AnalysisResult res =
        classifySurface(mesh.vertices, mesh.faces, records, axes, options, out);
    EXPECT_TRUE(res.ok) << res.message;
    return out;
}

struct SolidCase {
    const char* name;
    std::function<IndexedMesh()> make;
    double sharpConvexLen;
    double sharpConcaveLen;
    std::int32_t planeCount;
    double planarArea;
    double curvedArea;
    double maxPlaneArea;
    double minInnerRadius;
    double minOuterRadius;
    std::uint32_t chainCount;
};

class SolidTest : public ::testing::TestWithParam<SolidCase> {};

// Each solid is classified as built and wound inward with its normals negated
// (what an outward-orienting caller hands over): both read the same shape.
TEST_P(SolidTest, EdgeLengthsAreasAndRadii) {
    const SolidCase& c = GetParam();
    const IndexedMesh mesh = c.make();
    ASSERT_GT(meshSignedVolume(mesh.vertices, mesh.faces), 0.0);
    for (const bool inward : {false, true}) {
        SCOPED_TRACE(inward ? "wound inward" : "wound outward");
        const SurfaceClassification s =
            inward ? classify(testmesh::reversed(mesh), {}, {}, true) : classify(mesh);
        EXPECT_EQ(s.openEdgeCount, 0u);
        EXPECT_EQ(s.nonManifoldEdgeCount, 0u);
        EXPECT_NEAR(s.sharpConvexLen, c.sharpConvexLen, 1e-9);
        EXPECT_NEAR(s.sharpConcaveLen, c.sharpConcaveLen, 1e-9);
        EXPECT_EQ(s.planeCount, c.planeCount);
        EXPECT_NEAR(s.planarArea, c.planarArea, 1e-9);
        EXPECT_NEAR(s.curvedArea, c.curvedArea, 1e-9);
        EXPECT_NEAR(s.maxPlaneArea, c.maxPlaneArea, 1e-9);
        EXPECT_NEAR(s.minInnerRadius, c.minInnerRadius, 1e-9);
        EXPECT_NEAR(s.minOuterRadius, c.minOuterRadius, 1e-9);
        EXPECT_EQ(s.axialCornerChainCount, c.chainCount);
        EXPECT_TRUE(s.axialFillets.empty());
        ASSERT_EQ(s.curvedFaceFlags.size(), mesh.faces.size());
    }
}

const int kN = 64;
const double kBoreChord = chord(3.0, kN);
const double kCylChord = chord(5.0, kN);

INSTANTIATE_TEST_SUITE_P(
    Solids, SolidTest,
    ::testing::Values(
        SolidCase{"cube",
                  [] {
                      return testmesh::box({0, 0, 0}, {10, 10, 10});
                  },
                  120, 0, 6, 600, 0, 100, 0, 0, 0},
        SolidCase{"boxWithSquareHole", [] { return testmesh::makeBoxWithSquareHole(); }, 248, 40,
                  10, 2 * (400 - 36) + 4 * 200 + 4 * 60, 0, 364, 0, 0, 4},
        // Bore walls are curved; its rims are sharp and convex.
        SolidCase{
            "boredBox", [] { return testmesh::makeBoredBox(3.0, kN); }, 200 + 2 * kN* kBoreChord, 0,
            6, 2 * (400 - kN * 0.5 * 3.0 * 3.0 * std::sin(2 * kPi / kN)) + 800, kN* kBoreChord * 10,
            400 - kN * 0.5 * 3.0 * 3.0 * std::sin(2 * kPi / kN), facetedRadius(3.0, kN), 0, 0},
        SolidCase{"cylinder", [] { return testmesh::makeCylinder(5.0, 10.0, kN); },
                  2 * kN* kCylChord, 0, 2, 2 * kN * 0.5 * 25.0 * std::sin(2 * kPi / kN),
                  kN* kCylChord * 10, kN * 0.5 * 25.0 * std::sin(2 * kPi / kN), 0,
                  facetedRadius(5.0, kN), 0},
        // Legs 20 long, 5 thick, 10 high: one vertical inner corner.
        SolidCase{"lBracket", [] { return testmesh::makeLBracket(20, 5, 10); }, 5 * 10 + 2 * 80, 10,
                  8, 2 * 175 + 800, 0, 200, 0, 0, 1}),
    [](const ::testing::TestParamInfo<SolidCase>& info) { return std::string(info.param.name); });

TEST(SurfaceClassification, FacetedBoreIsAFullRingWithoutFillet) {
    const SurfaceClassification s = classify(testmesh::makeBoredBox(3.0, kN));
    const double r = facetedRadius(3.0, kN);
    EXPECT_NEAR(s.axialInnerRadiusMin, r, 1e-9);
    EXPECT_TRUE(s.axialFillets.empty());
    EXPECT_TRUE(s.axialSegments.empty());
    // Radius 2.9988 falls in the bin [2, 3); 3 is not below the small-radius limit.
    for (std::size_t bin = 0; bin < 10; ++bin) {
        EXPECT_NEAR(s.innerRadiusHistogram[bin], bin == 3 ? kN * 10.0 : 0.0, 1e-9) << bin;
    }
    EXPECT_EQ(s.smallRadiusLength, 0.0);
    EXPECT_EQ(s.axialInnerRadiusUnderGateLen, 0.0);
    EXPECT_TRUE(s.axialUnderGateEdges.empty());
}

// Concave smooth edges land in the histogram bin of their radius, each bound
// exclusive; radii below the limit count as small.
TEST(SurfaceClassification, InnerRadiusHistogramBins) {
    struct Case {
        double boreRadius;
        std::size_t bin;
    };
    const std::vector<Case> cases = {{0.45, 0}, {0.9, 1}, {1.9, 2}, {2.9, 3},
                                     {4.0, 4},  {7.0, 5}, {9.0, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.boreRadius);
        const SurfaceClassification s = classify(testmesh::makeBoredBox(c.boreRadius, kN));
        const double r = facetedRadius(c.boreRadius, kN);
        for (std::size_t bin = 0; bin < 10; ++bin) {
            EXPECT_NEAR(s.innerRadiusHistogram[bin], bin == c.bin ? kN * 10.0 : 0.0, 1e-9);
        }
        EXPECT_NEAR(s.minInnerRadius, r, 1e-9);
        EXPECT_NEAR(s.smallRadiusLength, r < 2.0 ? kN * 10.0 : 0.0, 1e-9);
        EXPECT_EQ(s.minOuterRadius, 0.0);
    }
}

// The top face of a cube split along its diagonal with a zero-area sliver
// filling the seam: the sliver has no normal and makes no edge sharp.
TEST(SurfaceClassification, CollinearSliverAddsNoSharpEdge) {
    IndexedMesh m = testmesh::box({0, 0, 0}, {10, 10, 10});
    // Top corners: 4 (0,0), 5 (10,0), 7 (10,10), 6 (0,10); faces 2 and 3 are the top.
    ASSERT_EQ(m.faces[2], (Face{4, 5, 7}));
    ASSERT_EQ(m.faces[3], (Face{4, 7, 6}));
    m.vertices.push_back({5, 5, 10});  // 8, the middle of the diagonal 4-7
    m.faces[2] = {4, 5, 8};
    m.faces.push_back({8, 5, 7});
    m.faces.push_back({4, 8, 7});  // the sliver
    const SurfaceClassification s = classify(m);
    EXPECT_EQ(s.openEdgeCount, 0u);
    EXPECT_NEAR(s.sharpConvexLen, 120.0, 1e-9);
    EXPECT_EQ(s.sharpConcaveLen, 0.0);
    EXPECT_NEAR(s.planarArea, 600.0, 1e-9);
    EXPECT_EQ(s.curvedArea, 0.0);
    EXPECT_EQ(s.minInnerRadius, 0.0);
}

TEST(SurfaceClassification, OpenAndNonManifoldEdges) {
    // Without its two top triangles the box has four rim edges of one use.
    IndexedMesh open = testmesh::box({0, 0, 0}, {10, 10, 10});
    open.faces.erase(open.faces.begin() + 2, open.faces.begin() + 4);
    const SurfaceClassification s = classify(open);
    EXPECT_EQ(s.openEdgeCount, 4u);
    EXPECT_EQ(s.nonManifoldEdgeCount, 0u);
    // Open and non-manifold edges are neither flat, smooth nor sharp.
    EXPECT_NEAR(s.sharpConvexLen, 80.0, 1e-9);

    // A fin on edge 0-1 gives that edge three uses and opens two new ones.
    IndexedMesh fin = testmesh::box({0, 0, 0}, {10, 10, 10});
    fin.vertices.push_back({5, -5, -5});
    fin.faces.push_back({0, 1, 8});
    const SurfaceClassification t = classify(fin);
    EXPECT_EQ(t.nonManifoldEdgeCount, 1u);
    EXPECT_EQ(t.openEdgeCount, 2u);
    EXPECT_NEAR(t.sharpConvexLen, 110.0, 1e-9);
}

// Chains are found along the normalised third row of the axes, whatever the
// row's length.
TEST(SurfaceClassification, AxisIsTheNormalisedThirdRow) {
    IndexedMesh m = testmesh::makeLBracket(20, 5, 10);
    for (Vec3& v : m.vertices) {
        v = {v.z, v.x, v.y};  // extrusion now along x
    }
    Mat3 axes;
    axes.z = {3, 0, 0};
    const SurfaceClassification s = classify(m, axes);
    ASSERT_EQ(s.axialCornerChainCount, 1u);
    EXPECT_NEAR(s.axialCornerLenSharp, 10.0, 1e-12);
    EXPECT_EQ(classify(m).axialCornerChainCount, 0u);
}

TEST(SurfaceClassification, FailuresInCheckOrder) {
    const IndexedMesh cube = testmesh::box({0, 0, 0}, {1, 1, 1});
    std::vector<FaceRecord> records;
    ASSERT_TRUE(buildFaceRecords(cube.vertices, cube.faces, records).ok);
    const std::vector<FaceRecord> fewer(records.begin(), records.end() - 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        bool noFaces;
        const std::vector<FaceRecord>* recs;
        double facing;
        double planar;
        double smooth;
        const char* message;
    };
    const char* mismatch = "face/triangle count mismatch";
    const char* facing = "cornerEndFacingDeg out of range (0, 90)";
    const char* tol = "planar/smooth tolerance out of range";
    const std::vector<Case> cases = {
        {"no faces", true, &records, 80, 0.5, 40, mismatch},
        {"fewer records, bad facing", false, &fewer, 90, 0.5, 40, mismatch},
        {"facing 0", false, &records, 0, 0.5, 40, facing},
        {"facing 90 before tolerances", false, &records, 90, 40, 40, facing},
        {"facing NaN", false, &records, nan, 0.5, 40, facing},
        {"planar equals smooth", false, &records, 80, 40, 40, tol},
        {"planar negative", false, &records, 80, -0.1, 40, tol},
        {"smooth 180", false, &records, 80, 0.5, 180, tol},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaceMetricOptions o;
        o.cornerEndFacingDeg = c.facing;
        o.planarToleranceDeg = c.planar;
        o.smoothToleranceDeg = c.smooth;
        SurfaceClassification out;
        out.planeCount = 7;
        out.curvedFaceFlags = {1, 1};
        const std::vector<Face> none;
        const AnalysisResult r =
            classifySurface(cube.vertices, c.noFaces ? none : cube.faces, *c.recs, Mat3{}, o, out);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(out.planeCount, 0);
        EXPECT_TRUE(out.curvedFaceFlags.empty());
    }
}

// Vertex indices far apart from each other read the same as dense ones.
TEST(SurfaceClassification, SparseVertexIndices) {
    const IndexedMesh cube = testmesh::box({0, 0, 0}, {10, 10, 10});
    IndexedMesh sparse;
    sparse.vertices.resize(1000000);
    const auto spread = [](std::uint64_t v) { return v < 4 ? v : 999992 + v; };
    for (std::uint64_t v = 0; v < 8; ++v) {
        sparse.vertices[spread(v)] = cube.vertices[v];
    }
    for (const Face& f : cube.faces) {
        sparse.faces.push_back({spread(f[0]), spread(f[1]), spread(f[2])});
    }
    const SurfaceClassification s = classify(sparse);
    EXPECT_EQ(s.openEdgeCount, 0u);
    EXPECT_NEAR(s.sharpConvexLen, 120.0, 1e-9);
    EXPECT_EQ(s.planeCount, 6);
    EXPECT_NEAR(s.maxPlaneArea, 100.0, 1e-9);
}

TEST(SurfaceClassification, VertexIndexBeyond32Bits) {
    const std::vector<Vec3> vertices(3);
    const std::vector<Face> faces = {{0, 1, 2}, {0, 2, 0x100000000ull}};
    const std::vector<FaceRecord> records(2);
    SurfaceClassification out;
    const AnalysisResult r = classifySurface(vertices, faces, records, Mat3{}, {}, out);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "vertex index exceeds 32-bit range");
}

// Planar groups below the floor (cm^2) are not counted, but still set the
// largest plane area.
TEST(SurfaceClassification, PlaneAreaFloor) {
    const IndexedMesh plate = testmesh::box({0, 0, 0}, {100, 50, 2});
    struct Case {
        double floor;
        std::int32_t count;
    };
    // Faces of 5000, 200 and 100 mm^2, i.e. 50, 2 and 1 cm^2.
    for (const Case& c : std::vector<Case>{{0.0, 6}, {1.0, 4}, {2.0, 2}, {50.0, 0}}) {
        FaceMetricOptions o;
        o.planeAreaFloor = c.floor;
        const SurfaceClassification s = classify(plate, {}, o);
        EXPECT_EQ(s.planeCount, c.count) << c.floor;
        EXPECT_NEAR(s.maxPlaneArea, 5000.0, 1e-9);
    }
}

}  // namespace surface_classification_test
}  // namespace vantrel
