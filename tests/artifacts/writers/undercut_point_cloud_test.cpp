/*
 * Checks validateUndercutEvidence and publishUndercutArtifact on DirectionalVolumes records built
 * by makeRecord and then edited field by field. An occupancy bit array, one bit per grid cell with
 * i varying fastest, selects cells. The writer emits one float32 point per set bit at origin +
 * edge * index, carried by gridToDisplayTransform, and can add a triangle volume mesh, writing a
 * JSON document plus binary buffers. Table tests fix the text of evidence errors and the files and
 * schemaVersion each request layout yields. They also check that each refusal writes nothing and
 * leaves the shared ArtifactBudget unchanged, and adopted-grid tests run the same path on a real
 * hollow part.
 */
#include "artifacts/writers/undercut_point_cloud.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/grid/display_copies.h"
#include "analysis/grid/volume_grid_adoption.h"
#include "tests/artifacts/writers/overlay_test_support.h"
#include "tests/support/flat_meshes.h"
#include "tests/support/repair_fixtures.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace undercut_point_cloud_test {

namespace fs = std::filesystem;
using test::Cell;
using test::cellVolume;
using test::makeRecord;
using test::readDocument;
using test::readFile;

// Non-finite values fed into geometry fields and the volume to check that they are refused.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A quarter turn about z with a translation.
Transform3x4 quarterTurn() {
    // x' = 5 - y, y' = x - 3, z' = z + 2, the same map the tool-unreachable tests use.
    return {{{{0.0, -1.0, 0.0, 5.0}, {1.0, 0.0, 0.0, -3.0}, {0.0, 0.0, 1.0, 2.0}}}};
}

// Document path, mesh reference, then the positions, volume-positions and volume-indices pairs,
// each pairing a file path with its bundle ref.
UndercutArtifactRequest fullRequest(const fs::path& dir) {
    return {dir / "undercut.json",
            "files/analysisMesh.json",
            {dir / "undercut.positions.f32.bin", "files/undercut.positions.f32.bin"},
            {dir / "undercut.volumePositions.f32.bin", "files/undercut.volumePositions.f32.bin"},
            {dir / "undercut.volumeIndices.u32.bin", "files/undercut.volumeIndices.u32.bin"}};
}

// With both volume pairs cleared no mesh is requested, so the document stays at schemaVersion 3
// with a positions buffer.
UndercutArtifactRequest positionsOnly(const fs::path& dir) {
    UndercutArtifactRequest r = fullRequest(dir);
    r.volumePositions = {};
    r.volumeIndices = {};
    return r;
}

// One tetrahedron as a volume mesh.
void addVolumeMesh(DirectionalVolumes& r) {
    // Vertex 3 sits at z = 1.5, so the vertex buffer's last float is 1.5 rather than 1.
    r.volumeMeshPositions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1.5}};
    // Four triangles, twelve indices, all below the vertex count of 4; setting one to 4 is the
    // IndexOutOfRange refusal.
    r.volumeMeshIndices = {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2};
}

// One evidence row: record builds a fresh record on each run, and message is the exact text
// expected from validation.
struct EvidenceCase {
    const char* name;
    std::function<DirectionalVolumes()> record;
    const char* message;  // empty: accepted
};

void PrintTo(const EvidenceCase& c, std::ostream* os) {
    *os << c.name;
}

// A 4 x 3 x 2 grid with the single occupied cell (1, 2, 1); it passes validation, and most rows
// edit one field of it.
DirectionalVolumes oneCell() {
    return makeRecord({4, 3, 2}, {{1, 2, 1}});
}

// Applies change to a copy, by default of oneCell(), so a row can also start from another record.
DirectionalVolumes changed(std::function<void(DirectionalVolumes&)> change,
                           DirectionalVolumes r = oneCell()) {
    change(r);
    return r;
}

class UndercutEvidence : public ::testing::TestWithParam<EvidenceCase> {};

TEST_P(UndercutEvidence, ChecksInOrder) {
    // The expected text names the first check to fail, so a row that broke two rules would also
    // fix the order of those checks.
    EXPECT_EQ(test::errorOf([] { validateUndercutEvidence(GetParam().record()); }),
              GetParam().message);
}

// Accepted rows come first: an empty grid passes, and so does a volume of -0.0, since it compares
// equal to zero, while -1e-300 is negative and refused.
INSTANTIATE_TEST_SUITE_P(
    Table, UndercutEvidence,
    ::testing::Values(
        EvidenceCase{"Consistent", oneCell, ""},
        EvidenceCase{"Empty",
                     [] {
                         return makeRecord({4, 3, 2}, {});
                     },
                     ""},
        EvidenceCase{
            "NegativeZeroVolume",
            [] {
                // -0.0 is not below zero, so it passes the sign check that NegativeVolume's
                // -1e-300 fails.
                return changed([](auto& r) { r.undercutVol = -0.0; }, makeRecord({4, 3, 2}, {}));
            },
            ""},
        EvidenceCase{"ZeroGridSize", [] { return changed([](auto& r) { r.gridSize = 0; }); },
                     "undercut grid geometry is invalid"},
        EvidenceCase{"NaNOrigin", [] { return changed([](auto& r) { r.gridOrigin[1] = kNaN; }); },
                     "undercut grid geometry is invalid"},
        EvidenceCase{
            "InfiniteTransform",
            [] { return changed([](auto& r) { r.gridToDisplayTransform.m[2][3] = kInf; }); },
            "undercut grid geometry is invalid"},
        EvidenceCase{"InfiniteCellEdge",
                     [] { return changed([](auto& r) { r.gridCellSize[2] = kInf; }); },
                     "undercut grid geometry is invalid"},
        EvidenceCase{"ZeroDimension", [] { return changed([](auto& r) { r.gridDim[1] = 0; }); },
                     "undercut grid dimensions are invalid"},
        // (2^31 - 1)^2 x 4 cells still fit 64 bits (and then lack their
        // occupancy words); x 5 does not.
        EvidenceCase{"CellCountFits64Bits",
                     [] {
                         // (2^31 - 1)^2 = 2^62 - 2^32 + 1; times 4 is 2^64 - 2^34 + 4, below 2^64,
                         // so the count is accepted and the missing occupancy words are reported
                         // instead.
                         return changed([](auto& r) { r.gridDim = {2147483647, 2147483647, 4}; });
                     },
                     "undercut occupancy evidence is unavailable"},
        EvidenceCase{"CellCountBeyond64Bits",
                     [] {
                         // Times 5 is about 2.3e19, above 2^64 (about 1.8e19), so the dimensions
                         // themselves are refused.
                         return changed([](auto& r) { r.gridDim = {2147483647, 2147483647, 5}; });
                     },
                     "undercut grid dimensions are invalid"},
        EvidenceCase{"NaNVolume", [] { return changed([](auto& r) { r.undercutVol = kNaN; }); },
                     "undercut coordinate evidence is malformed"},
        EvidenceCase{
            "NegativeVolume",
            [] {
                // Even a tiny negative volume is refused as malformed rather than treated as zero.
                return changed([](auto& r) { r.undercutVol = -1e-300; }, makeRecord({4, 3, 2}, {}));
            },
            "undercut coordinate evidence is malformed"},
        // One cell of edge 2: 0.008 cm^3, within max(8e-12, 1e-12).
        EvidenceCase{"VolumeWithinTolerance",
                     [] {
                         // 7e-12 off is within the 8e-12 allowance for one 0.008 cell.
                         return changed([](auto& r) { r.undercutVol = 0.008 + 7e-12; },
                                        makeRecord({4, 3, 2}, {{0, 0, 0}}, 2.0));
                     },
                     ""},
        EvidenceCase{"VolumeOffByTenPercent",
                     [] {
                         // 0.0081 is 1e-4 off, far beyond the allowance.
                         return changed([](auto& r) { r.undercutVol = 0.0081; },
                                        makeRecord({4, 3, 2}, {{0, 0, 0}}, 2.0));
                     },
                     "undercut coordinate evidence does not match its scalar volume"},
        EvidenceCase{"VolumeJustBeyondTolerance",
                     [] {
                         // 9e-12 off exceeds the 8e-12 allowance.
                         return changed([](auto& r) { r.undercutVol = 0.008 + 9e-12; },
                                        makeRecord({4, 3, 2}, {{0, 0, 0}}, 2.0));
                     },
                     "undercut coordinate evidence does not match its scalar volume"},
        EvidenceCase{
            "EmptyGridVolumeBelowFloor",
            [] {
                // With no cells the expected volume is 0 and the allowance falls to its 1e-12
                // floor; a difference equal to the floor still passes.
                return changed([](auto& r) { r.undercutVol = 1e-12; }, makeRecord({4, 3, 2}, {}));
            },
            ""},
        EvidenceCase{
            "EmptyGridVolumeAboveFloor",
            [] {
                // 2e-12 is twice the floor and is refused.
                return changed([](auto& r) { r.undercutVol = 2e-12; }, makeRecord({4, 3, 2}, {}));
            },
            "undercut coordinate evidence does not match its scalar volume"},
        // Cell edges of 0 stand for the grid size: edge 2 needs 0.008 per cell.
        EvidenceCase{"CellEdgesFallBackToGridSize",
                     [] {
                         return changed(
                             [](auto& r) {
                                 r.gridCellSize = {0, 0, 0};
                             },
                             makeRecord({4, 3, 2}, {{0, 0, 0}}, 2.0));
                     },
                     ""},
        EvidenceCase{"MissingWord",
                     [] { return changed([](auto& r) { r.occupancy.push_back(0); }); },
                     "undercut occupancy evidence is unavailable"},
        EvidenceCase{"WordWithoutCells",
                     [] {
                         // A lone zero word on the empty record is refused as unavailable
                         // occupancy evidence, not read as zero occupied cells.
                         return changed([](auto& r) { r.occupancy.assign(1, 0); },
                                        makeRecord({4, 3, 2}, {}));
                     },
                     "undercut occupancy evidence is unavailable"},
        EvidenceCase{"CountAboveSetBits",
                     [] {
                         return changed([](auto& r) {
                             // Claims two cells while only one bit is set.
                             r.occupiedCount = 2;
                             // The volume is raised to match two cells, so the volume agrees with
                             // the claimed count and the count-against-bits check is what fails.
                             r.undercutVol = cellVolume(r.gridCellSize, 2);
                         });
                     },
                     "undercut occupancy count is inconsistent"},
        EvidenceCase{"MinAboveMax", [] { return changed([](auto& r) { r.occupiedMin[0] = 2; }); },
                     "undercut occupancy bounds are inconsistent"},
        EvidenceCase{"MaxAtDimension",
                     [] { return changed([](auto& r) { r.occupiedMax[2] = 2; }); },
                     "undercut occupancy bounds are inconsistent"},
        EvidenceCase{"EmptyWithBoundsZero",
                     [] {
                         return changed(
                             [](auto& r) {
                                 // Bounds naming cell (0, 0, 0) on a record with no occupied cells
                                 // are refused as inconsistent.
                                 r.occupiedMin = {0, 0, 0};
                             },
                             makeRecord({4, 3, 2}, {}));
                     },
                     "undercut occupancy bounds are inconsistent"},
        // 70 cells: bit 6 of the second word is cell 70, beyond the grid.
        EvidenceCase{"BitBeyondTheGrid",
                     [] {
                         return changed(
                             [](auto& r) {
                                 // Word 0 is all zero, so cell 0's bit is cleared; the only set
                                 // bit is 64 + 6 = 70, past the last cell, 69.
                                 r.occupancy = {0, std::uint64_t{1} << 6};
                             },
                             makeRecord({70, 1, 1}, {{0, 0, 0}}));
                     },
                     "undercut occupancy extends beyond the grid"}),
    [](const auto& info) { return std::string(info.param.name); });

// Cells (2, 0, 0) (bit 2) and (1, 0, 1) (bit 7) of a 3 x 2 x 2 grid with
// unequal edges, carried to the viewer by a quarter turn with translation.
DirectionalVolumes turnedTwoCells() {
    // Cells are given out of bit order; the index i + 3 (j + 2 k) gives 2 for (2, 0, 0) and 7 for
    // (1, 0, 1).
    DirectionalVolumes r = makeRecord({3, 2, 2}, {{1, 0, 1}, {2, 0, 0}});
    r.gridSize = 0.1;
    // The three edges differ, so mixing up axes would move the points; gridSize equals only the x
    // edge.
    r.gridCellSize = {0.1, 2.0, 3.0};
    r.gridOrigin = {0.5, 0.25, -1.0};
    r.gridToDisplayTransform = quarterTurn();
    // The volume of two cells of 0.1 x 2 x 3 keeps the evidence consistent.
    r.undercutVol = cellVolume(r.gridCellSize, 2);
    return r;
}

// Viewer point of cell (i, j, k) of turnedTwoCells(), by hand: grid point
// (0.5 + 0.1 i, 0.25 + 2 j, -1 + 3 k), then x' = 5 - y, y' = x - 3, z' = z + 2.
std::array<double, 3> turnedPoint(int i, int j, int k) {
    // fma computes i * edge + origin with one rounding; the bounds are compared as exact doubles,
    // so the expected values depend on this rounding.
    const double gx = std::fma(i, 0.1, 0.5);
    const double gy = std::fma(j, 2.0, 0.25);
    const double gz = std::fma(k, 3.0, -1.0);
    // Cell (2, 0, 0): grid (0.7, 0.25, -1) gives viewer (4.75, -2.3, 1). Cell (1, 0, 1): grid
    // (0.6, 0.25, 2) gives (4.75, -2.4, 4). No half-cell offset is added, unlike the
    // tool-unreachable centres.
    return {5.0 - gy, gx - 3.0, gz + 2.0};
}

TEST(UndercutPointCloud, PointsInBitOrderInViewerCoordinates) {
    test::TempDir dir;
    ArtifactBudget budget;
    const DirectionalVolumes record = turnedTwoCells();
    publishUndercutArtifact(record, positionsOnly(dir.path()), budget);
    // Only positions are requested, so exactly two files appear.
    EXPECT_EQ(test::namesIn(dir.path()),
              (std::vector<std::string>{"undercut.json", "undercut.positions.f32.bin"}));

    // Bit 2 comes before bit 7, so (2, 0, 0) is written first even though makeRecord received it
    // second.
    const std::array<double, 3> first = turnedPoint(2, 0, 0);
    const std::array<double, 3> second = turnedPoint(1, 0, 1);
    std::vector<float> expected;
    for (const auto& p : {first, second}) {
        for (const double v : p) {
            expected.push_back(static_cast<float>(v));
        }
    }
    EXPECT_EQ(test::readFloats(dir / "undercut.positions.f32.bin"), expected);

    const auto doc = readDocument(dir / "undercut.json");
    EXPECT_EQ(test::keysOf(doc),
              (std::vector<std::string>{"type", "name", "size", "schemaVersion", "artifactType",
                                        "payloadKind", "source", "sourceCoordinateSpace",
                                        "coordinateSpace", "meshRef", "buffers", "pointCount",
                                        "displaySummary"}));
    EXPECT_EQ(doc["type"], "positionBuffer");
    EXPECT_EQ(doc["name"], "undercutPosition");
    EXPECT_EQ(doc["schemaVersion"], 3);
    EXPECT_EQ(doc["meshRef"], "files/analysisMesh.json");
    EXPECT_EQ(doc["pointCount"], 2);
    EXPECT_EQ(doc["buffers"]["positions"]["ref"], "files/undercut.positions.f32.bin");
    EXPECT_EQ(doc["buffers"]["positions"]["componentType"], "float32");
    // Float components, not points: 2 x 3 = 6.
    EXPECT_EQ(doc["buffers"]["positions"]["count"], expected.size());

    // The bounds are the double viewer points, printed with 17 digits.
    const auto& summary = doc["displaySummary"];
    EXPECT_EQ(summary["displayable"], true);
    EXPECT_EQ(summary["defectCount"], 1);
    const auto& target = summary["focusTargets"][0];
    EXPECT_EQ(target["key"], "undercut:0");
    EXPECT_EQ(target["source"], "undercut:positions");
    EXPECT_FALSE(target.contains("tone"));
    const auto& bounds = target["bounds"];
    // The min of x 4.75 and 4.75 is 4.75; the max of y -2.3 and -2.4 is -2.3; the max z is 4.
    EXPECT_EQ(bounds["min"]["x"].get<double>(), std::min(first[0], second[0]));
    EXPECT_EQ(bounds["max"]["y"].get<double>(), std::max(first[1], second[1]));
    EXPECT_EQ(bounds["max"]["z"].get<double>(), std::max(first[2], second[2]));
    EXPECT_EQ(bounds["pointCount"], 2);

    const std::string text = readFile(dir / "undercut.json");
    // gridSize 0.1 printed with 17 significant digits, the precision the document uses when
    // positions go to a buffer.
    EXPECT_NE(text.find("\"size\":0.10000000000000001,"), std::string::npos) << text;
    // The document is written compact, without spaces or line breaks.
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << "no blanks or line breaks";
}

TEST(UndercutPointCloud, SourceNamesTheGridsFrame) {
    for (const bool faceFrame : {false, true}) {
        test::TempDir dir;
        ArtifactBudget budget;
        DirectionalVolumes record = oneCell();
        // A gridFaceFrame of 1 switches both the source and its coordinate space name.
        record.gridFaceFrame = faceFrame ? 1 : 0;
        publishUndercutArtifact(record, positionsOnly(dir.path()), budget);
        const auto doc = readDocument(dir / "undercut.json");
        EXPECT_EQ(doc["source"], faceFrame ? "volume_grid_face_frame_v1" : "grid_volume");
        EXPECT_EQ(doc["sourceCoordinateSpace"], faceFrame ? "volume_grid" : "grid_volume");
    }
}

// One request layout: whether the positions pair and the volume pairs are requested, with the
// expected schemaVersion and file names.
struct LayoutCase {
    const char* name;
    bool positionsBuffer;
    bool volumeMesh;
    int schemaVersion;
    std::vector<std::string> files;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class UndercutLayout : public ::testing::TestWithParam<LayoutCase> {};

// The volume mesh is written exactly when its buffers are requested; the
// positions go to their buffer or inline.
TEST_P(UndercutLayout, FilesSchemaAndCounts) {
    const LayoutCase& c = GetParam();
    test::TempDir dir;
    ArtifactBudget budget;
    DirectionalVolumes record = turnedTwoCells();
    addVolumeMesh(record);
    UndercutArtifactRequest request = fullRequest(dir.path());
    // Without a positions pair the points go inline in the document as a JSON array instead of
    // failing.
    if (!c.positionsBuffer) {
        request.positions = {};
    }
    if (!c.volumeMesh) {
        request.volumePositions = {};
        request.volumeIndices = {};
    }
    publishUndercutArtifact(record, request, budget);
    EXPECT_EQ(test::namesIn(dir.path()), c.files);
    // Each written file, the document included, is reserved in the budget exactly once.
    EXPECT_EQ(budget.reservedFiles.size(), c.files.size());

    const auto doc = readDocument(dir / "undercut.json");
    EXPECT_EQ(doc["schemaVersion"], c.schemaVersion);
    EXPECT_EQ(doc.contains("buffers"), c.positionsBuffer);
    EXPECT_EQ(doc.contains("positions"), !c.positionsBuffer);
    if (!c.positionsBuffer) {
        // Two points of three components; the first value is the viewer x of cell (2, 0, 0) as
        // float.
        ASSERT_EQ(doc["positions"].size(), 6u);
        EXPECT_EQ(doc["positions"][0].get<float>(), static_cast<float>(turnedPoint(2, 0, 0)[0]));
    }
    EXPECT_EQ(doc.contains("volumeMesh"), c.volumeMesh);
    if (c.volumeMesh) {
        const auto& mesh = doc["volumeMesh"];
        EXPECT_EQ(test::keysOf(mesh),
                  (std::vector<std::string>{"payloadKind", "coordinateSpace", "vertexCount",
                                            "indexCount", "buffers"}));
        EXPECT_EQ(mesh["payloadKind"], "triangleMesh");
        EXPECT_EQ(mesh["vertexCount"], 4);
        EXPECT_EQ(mesh["indexCount"], 12);
        EXPECT_EQ(mesh["buffers"]["positions"]["ref"], "files/undercut.volumePositions.f32.bin");
        EXPECT_EQ(mesh["buffers"]["positions"]["count"], 12);
        EXPECT_EQ(mesh["buffers"]["indices"]["ref"], "files/undercut.volumeIndices.u32.bin");
        EXPECT_EQ(mesh["buffers"]["indices"]["componentType"], "uint32");
        EXPECT_EQ(mesh["buffers"]["indices"]["count"], 12);
        EXPECT_EQ(test::readFloats(dir / "undercut.volumePositions.f32.bin"),
                  (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1.5f}));
        const std::vector<std::uint32_t> indices =
            test::readUint32s(dir / "undercut.volumeIndices.u32.bin");
        // The indices are written exactly as the record holds them.
        EXPECT_EQ(indices, record.volumeMeshIndices);
    }
}

// Schema 2 for inline positions alone, 3 with a positions buffer, and 4 whenever a volume mesh is
// written, whatever the positions layout.
INSTANTIATE_TEST_SUITE_P(
    Table, UndercutLayout,
    ::testing::Values(
        LayoutCase{
            "PositionsBuffer", true, false, 3, {"undercut.json", "undercut.positions.f32.bin"}},
        LayoutCase{"PositionsBufferAndVolumeMesh",
                   true,
                   true,
                   4,
                   {"undercut.json", "undercut.positions.f32.bin", "undercut.volumeIndices.u32.bin",
                    "undercut.volumePositions.f32.bin"}},
        LayoutCase{"Inline", false, false, 2, {"undercut.json"}},
        LayoutCase{"InlineWithVolumeMesh",
                   false,
                   true,
                   4,
                   {"undercut.json", "undercut.volumeIndices.u32.bin",
                    "undercut.volumePositions.f32.bin"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Inline float32 values print with 9 digits, and the summary after them too.
TEST(UndercutPointCloud, InlinePositionsSwitchTheDocumentToNineDigits) {
    DirectionalVolumes record = makeRecord({2, 1, 1}, {{0, 0, 0}});
    // With one cell at (0, 0, 0), the only point's x is the origin's 0.1.
    record.gridOrigin = {0.1, 0.0, 0.0};
    for (const bool inlinePositions : {false, true}) {
        test::TempDir dir;
        ArtifactBudget budget;
        UndercutArtifactRequest request = positionsOnly(dir.path());
        if (inlinePositions) {
            request.positions = {};
        }
        publishUndercutArtifact(record, request, budget);
        const std::string text = readFile(dir / "undercut.json");
        // gridSize 1 prints as 1 in both modes.
        EXPECT_NE(text.find("\"size\":1,"), std::string::npos) << text;
        if (inlinePositions) {
            // float(0.1) is 0.100000001490116..., which 9 digits print as 0.100000001; the double
            // bound 0.1 at 9 digits is just 0.1.
            EXPECT_NE(text.find("\"positions\":[0.100000001,0,0]"), std::string::npos) << text;
            EXPECT_NE(text.find("\"min\":{\"x\":0.1,"), std::string::npos) << text;
        } else {
            // With a positions buffer the same bound keeps 17 digits.
            EXPECT_NE(text.find("\"min\":{\"x\":0.10000000000000001,"), std::string::npos) << text;
        }
    }
}

TEST(UndercutPointCloud, NoOccupiedCellIsAnEmptyCloud) {
    test::TempDir dir;
    ArtifactBudget budget;
    publishUndercutArtifact(makeRecord({4, 3, 2}, {}), positionsOnly(dir.path()), budget);
    // A zero-byte positions file is still written and referenced.
    EXPECT_EQ(readFile(dir / "undercut.positions.f32.bin"), "");
    const auto doc = readDocument(dir / "undercut.json");
    EXPECT_EQ(doc["pointCount"], 0);
    EXPECT_EQ(doc["buffers"]["positions"]["count"], 0);
    EXPECT_EQ(doc["displaySummary"]["displayable"], false);
    EXPECT_EQ(doc["displaySummary"]["defectCount"], 0);
    // The summary also states why nothing can be shown.
    EXPECT_EQ(doc["displaySummary"]["missingGeometryReason"], "geometry_unavailable");
}

// One refusal row: change may break the record, the request or the budget; message is the exact
// error text expected.
struct RefusalCase {
    const char* name;
    std::function<void(DirectionalVolumes&, UndercutArtifactRequest&, ArtifactBudget&)> change;
    const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class UndercutRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Every refusal leaves the directory as it was and the budget untouched.
TEST_P(UndercutRefusal, WritesNothing) {
    test::TempDir dir;
    ArtifactBudget budget;
    // Starts from the two-cell turned record with a tetrahedron mesh and a full request, all valid
    // until the row's change.
    DirectionalVolumes record = turnedTwoCells();
    addVolumeMesh(record);
    UndercutArtifactRequest request = fullRequest(dir.path());
    GetParam().change(record, request, budget);
    // Copied after change, so rows that spend or shrink the budget are compared with their own
    // starting state.
    const ArtifactBudget before = budget;
    EXPECT_EQ(test::errorOf([&] { publishUndercutArtifact(record, request, budget); }),
              GetParam().message);
    EXPECT_TRUE(test::namesIn(dir.path()).empty());
    // Neither the reserved file list nor the reserved byte count may move, even for refusals found
    // while files are being staged.
    EXPECT_EQ(budget.reservedFiles, before.reservedFiles);
    EXPECT_EQ(budget.reservedBytes, before.reservedBytes);
}

// EvidenceBeforeRequest breaks both the record and the request and expects the evidence message,
// so the record is validated first. Unlike the tool-unreachable writer, a requested mesh that the
// record cannot supply is refused rather than left out. In PointBeyondFloat32 a z scale of 1e39
// already exceeds float32's largest finite value of about 3.4e38, so z' overflows for both points,
// whose z is -1 and 2.
INSTANTIATE_TEST_SUITE_P(
    Table, UndercutRefusal,
    ::testing::Values(
        RefusalCase{"EvidenceBeforeRequest",
                    [](auto& r, auto& q, auto&) {
                        r.gridSize = 0;
                        q.positions.ref.clear();
                    },
                    "undercut grid geometry is invalid"},
        RefusalCase{"HalfPositionsPair", [](auto&, auto& q, auto&) { q.positions.ref.clear(); },
                    "undercut positions binary path/ref pair is invalid"},
        RefusalCase{"HalfVolumeIndicesPair",
                    [](auto&, auto& q, auto&) { q.volumeIndices.path.clear(); },
                    "undercut volume indices binary path/ref pair is invalid"},
        RefusalCase{"NoMeshRef", [](auto&, auto& q, auto&) { q.meshRef.clear(); },
                    "undercut point artifact path and meshRef are required"},
        RefusalCase{"OneVolumeBuffer", [](auto&, auto& q, auto&) { q.volumeIndices = {}; },
                    "undercut volume mesh buffers must be paired"},
        RefusalCase{"VolumeMeshWithoutIndices",
                    [](auto& r, auto&, auto&) { r.volumeMeshIndices.clear(); },
                    "undercut volume mesh is unavailable"},
        RefusalCase{"IndicesNotTriplets",
                    [](auto& r, auto&, auto&) { r.volumeMeshIndices.push_back(0); },
                    "undercut volume mesh is unavailable"},
        RefusalCase{"IndexOutOfRange", [](auto& r, auto&, auto&) { r.volumeMeshIndices[4] = 4; },
                    "undercut volume mesh index is out of range"},
        RefusalCase{"PointBeyondFloat32",
                    [](auto& r, auto&, auto&) { r.gridToDisplayTransform.m[2][2] = 1e39; },
                    "artifact float32 value is non-finite or overflows"},
        // Found while the volume mesh is staged: the transaction rolls back.
        RefusalCase{"VolumeVertexBeyondFloat32",
                    [](auto& r, auto&, auto&) { r.volumeMeshPositions[3].z = -1e39; },
                    "artifact float32 value is non-finite or overflows"},
        RefusalCase{"BudgetBytes", [](auto&, auto&, auto& b) { b.byteLimit = 200; },
                    "artifact_too_large"},
        RefusalCase{"BudgetFiles", [](auto&, auto&, auto& b) { b.fileLimit = 3; },
                    "artifact_too_large"},
        // The positions alone pass their file limit but not what is left.
        RefusalCase{"BudgetAlreadySpent",
                    [](auto&, auto&, auto& b) {
                        // Another file of byteLimit - 100 bytes is reserved first, leaving only
                        // 100 bytes of the shared byte limit for this artifact.
                        reserveArtifactFiles(b, {{"/s/files/acceptedMesh.stl", b.byteLimit - 100}});
                    },
                    "artifact_too_large"}),
    [](const auto& info) { return std::string(info.param.name); });

// 2,796,203 points need 33,554,436 bytes, beyond what one bundle buffer may
// hold: refused before anything is written, with the shared budget as it is.
TEST(UndercutPointCloud, PositionsBeyondTheBufferLimitAreRefused) {
    // 2,796,203 points times 12 bytes is 33,554,436, that is 2^25 + 4 bytes.
    const std::uint32_t cells = 2796203;
    DirectionalVolumes record = makeRecord({static_cast<std::int32_t>(cells), 1, 1}, {});
    // ceil(2,796,203 / 64) gives 43,691 words, all bits set at first.
    record.occupancy.assign((cells + 63) / 64, ~std::uint64_t{0});
    // 2,796,203 mod 64 is 43, so shifting the last word right by 21 keeps its low 43 bits and the
    // set bits total exactly the cell count.
    record.occupancy.back() >>= 64 - cells % 64;
    // Bounds, count and volume are made to agree with the occupancy, so only the size limit can
    // refuse.
    record.occupiedMin = {0, 0, 0};
    record.occupiedMax = {static_cast<std::int32_t>(cells) - 1, 0, 0};
    record.occupiedCount = cells;
    record.undercutVol = cellVolume(record.gridCellSize, cells);
    test::TempDir dir;
    ArtifactBudget budget;
    EXPECT_EQ(
        test::errorOf([&] { publishUndercutArtifact(record, positionsOnly(dir.path()), budget); }),
        "artifact_too_large");
    EXPECT_TRUE(test::namesIn(dir.path()).empty());
    // The budget was fresh, so an empty reservation list means the refusal reserved nothing.
    EXPECT_TRUE(budget.reservedFiles.empty());
}

// A 10 mm cube holding a 6 mm cubic void: on 1 mm cells the void's 4-cell
// core is undercut.
IndexedMesh hollowCube() {
    return testmesh::cubeAroundCavity();
}

// The adopted grid's undercut record, written with its boundary mesh: every
// point and every volume mesh vertex lies in the void, carried by the grid's
// transform.
TEST(UndercutPointCloud, AdoptedGridOfAHollowPart) {
    VolumeGridOptions options;
    options.cellSize = 1.0;
    options.emitUndercutMesh = 1;
    VolumeGridAdoption adoption;
    // The quarter turn is passed as the grid's transform, so every written point is in turned
    // viewer coordinates.
    ASSERT_TRUE(adoptVolumeGrid(test::toFlat(hollowCube()), {{0, 0, 0}, {10, 10, 10}},
                                quarterTurn(), true, options, adoption)
                    .ok);
    // The record is derived from the adopted grid; its 64 cells are the 4 x 4 x 4 core.
    const DirectionalVolumes record = makeGridUndercut(adoption.grid);
    ASSERT_EQ(record.occupiedCount, 64u);
    // A non-empty index list means the requested volume mesh can be supplied, so the full request
    // is not refused.
    ASSERT_FALSE(record.volumeMeshIndices.empty());

    test::TempDir dir;
    ArtifactBudget budget;
    publishUndercutArtifact(record, fullRequest(dir.path()), budget);
    const auto doc = readDocument(dir / "undercut.json");
    EXPECT_EQ(doc["schemaVersion"], 4);
    // The adopted record uses the face frame, so schema 4 and the face-frame source name are
    // expected.
    EXPECT_EQ(doc["source"], "volume_grid_face_frame_v1");

    // Back from the viewer through the quarter turn: x = y' + 3, y = 5 - x', z = z' - 2.
    const auto inVoid = [](float vx, float vy, float vz, double slack) {
        const double p[3] = {vy + 3.0, 5.0 - vx, vz - 2.0};
        for (const double c : p) {
            // The void spans 2..8 on each axis; a negative slack narrows that range and a positive
            // one widens it.
            if (c < 2.0 - slack || c > 8.0 + slack) {
                return false;
            }
        }
        return true;
    };
    const std::vector<float> points = test::readFloats(dir / "undercut.positions.f32.bin");
    ASSERT_EQ(points.size(), 3u * 64);
    EXPECT_EQ(doc["buffers"]["positions"]["count"], points.size());
    for (std::size_t i = 0; i < points.size(); i += 3) {
        // A slack of -1 requires 3..7, the core's extent, for every point.
        EXPECT_TRUE(inVoid(points[i], points[i + 1], points[i + 2], -1.0)) << i / 3;
    }
    const std::vector<float> vertices = test::readFloats(dir / "undercut.volumePositions.f32.bin");
    const std::vector<std::uint32_t> indices =
        test::readUint32s(dir / "undercut.volumeIndices.u32.bin");
    EXPECT_EQ(doc["volumeMesh"]["vertexCount"], vertices.size() / 3);
    EXPECT_EQ(doc["volumeMesh"]["indexCount"], indices.size());
    // Indices must form whole triangles and, below, stay within the vertex count.
    EXPECT_EQ(indices.size() % 3, 0u);
    for (const std::uint32_t index : indices) {
        EXPECT_LT(index, vertices.size() / 3);
    }
    for (std::size_t i = 0; i < vertices.size(); i += 3) {
        // Vertices need only lie within the void's 2..8, with 1e-6 of slack for float32 rounding
        // of the turned coordinates.
        EXPECT_TRUE(inVoid(vertices[i], vertices[i + 1], vertices[i + 2], 1e-6)) << i / 3;
    }
}

}  // namespace undercut_point_cloud_test
}  // namespace vantrel
