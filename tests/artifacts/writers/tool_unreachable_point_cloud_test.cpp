/*
 * Drives publishToolUnreachableArtifact with hand-built VolumeGridResult values and checks the
 * JSON document and binary buffers it leaves in a temporary directory. smallGrid and addBoundary
 * fill the tool-unreachable mesh slot of a grid. positionsOnly and withVolumeMesh build requests
 * whose path/ref pairs name files in that directory. Each test publishes with a fresh
 * ArtifactBudget and reads the files back: shell cells become float32 cell centres carried by the
 * grid's display transform, and the corner mesh is added only when it is requested and usable.
 * Table-driven cases cover the quiet omission of the volume mesh and each refusal, which must
 * leave no file and no reservation.
 */
#include "artifacts/writers/tool_unreachable_point_cloud.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/grid/volume_grid_adoption.h"
#include "tests/artifacts/writers/overlay_test_support.h"
#include "tests/support/flat_meshes.h"
#include "tests/support/repair_fixtures.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace tool_unreachable_point_cloud_test {

namespace fs = std::filesystem;
using test::readDocument;
using test::readFile;

// A 4 x 3 x 2 grid of 2 mm cells with its corner at (10, 20, 30).
VolumeGridResult smallGrid(std::vector<std::int32_t> shellCells) {
    VolumeGridResult g;
    g.gridSize = 2.0;
    g.cellSize = {2.0, 2.0, 2.0};
    g.gridDim = {4, 3, 2};
    g.origin = {10.0, 20.0, 30.0};
    // shellCells is a flat list of three values (i, j, k) per cell, each within 0..gridDim-1, so
    // here i < 4, j < 3 and k < 2.
    g.meshes[kVoxelMeshToolUnreachableSlot].shellCells = std::move(shellCells);
    return g;
}

// One unit cube of corners as the tool-unreachable boundary mesh.
void addBoundary(VolumeGridResult& g) {
    VoxelMesh& m = g.meshes[kVoxelMeshToolUnreachableSlot];
    // Four corners (0,0,0), (1,0,0), (1,1,0), (0,1,0) in cell-index units; WrittenOrLeftOut
    // expects each at origin + cellSize * ijk.
    m.cornerIjk = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    // Two triangles over the square, all indices below the corner count of 4; raising one to 4 is
    // the IndexOutOfRange refusal.
    m.triangleIndices = {0, 2, 1, 0, 3, 2};
}

// Document path, mesh reference and a positions pair of file path and bundle ref; the two volume
// pairs stay empty, so no volume mesh is requested.
ToolUnreachableArtifactRequest positionsOnly(const fs::path& dir) {
    return {dir / "toolUnreachable.json",
            "files/analysisMesh.json",
            {dir / "toolUnreachable.positions.f32.bin", "files/toolUnreachable.positions.f32.bin"},
            {},
            {}};
}

// Adds both volume pairs; the refusal table shows that supplying only one of them, or half a pair,
// is an error rather than a skip.
ToolUnreachableArtifactRequest withVolumeMesh(const fs::path& dir) {
    ToolUnreachableArtifactRequest r = positionsOnly(dir);
    r.volumePositions = {dir / "toolUnreachable.volumePositions.f32.bin",
                         "files/toolUnreachable.volumePositions.f32.bin"};
    r.volumeIndices = {dir / "toolUnreachable.volumeIndices.u32.bin",
                       "files/toolUnreachable.volumeIndices.u32.bin"};
    return r;
}

TEST(ToolUnreachablePointCloud, CellCentresInViewerCoordinates) {
    // Cells (0, 0, 0) and (3, 2, 1), at opposite corners of the grid.
    VolumeGridResult grid = smallGrid({0, 0, 0, 3, 2, 1});
    // A quarter turn about z with a translation: x' = 5 - y, y' = x - 3, z' = z + 2.
    grid.analysisToDisplayTransform = {
        {{{0.0, -1.0, 0.0, 5.0}, {1.0, 0.0, 0.0, -3.0}, {0.0, 0.0, 1.0, 2.0}}}};
    test::TempDir dir;
    ArtifactBudget budget;
    publishToolUnreachableArtifact(grid, positionsOnly(dir.path()), budget);
    // Only the document and the positions buffer are written, since no volume pairs were
    // requested. A centre is origin + cellSize * (ijk + 0.5): cell (3, 2, 1) gives (10 + 7, 20 +
    // 5, 30 + 3). The transform then takes (11, 21, 31) to (5 - 21, 11 - 3, 31 + 2) = (-16, 8,
    // 33).
    EXPECT_EQ(
        test::namesIn(dir.path()),
        (std::vector<std::string>{"toolUnreachable.json", "toolUnreachable.positions.f32.bin"}));
    // Centres (11, 21, 31) and (17, 25, 33).
    EXPECT_EQ(test::readFloats(dir / "toolUnreachable.positions.f32.bin"),
              (std::vector<float>{-16, 8, 33, -20, 14, 35}));

    const auto doc = readDocument(dir / "toolUnreachable.json");
    // keysOf is compared with an exact sequence, so the document's key order is part of what is
    // checked.
    EXPECT_EQ(test::keysOf(doc),
              (std::vector<std::string>{"type", "name", "size", "schemaVersion", "artifactType",
                                        "payloadKind", "source", "sourceCoordinateSpace",
                                        "coordinateSpace", "meshRef", "buffers", "pointCount",
                                        "displaySummary"}));
    EXPECT_EQ(doc["type"], "positionBuffer");
    EXPECT_EQ(doc["name"], "toolUnreachablePosition");
    // size carries gridSize (2), not the point count.
    EXPECT_EQ(doc["size"], 2);
    EXPECT_EQ(doc["schemaVersion"], 3);
    EXPECT_EQ(doc["source"], "grid_volume");
    EXPECT_EQ(doc["sourceCoordinateSpace"], "grid_volume");
    EXPECT_EQ(doc["meshRef"], "files/analysisMesh.json");
    EXPECT_EQ(doc["buffers"]["positions"]["ref"], "files/toolUnreachable.positions.f32.bin");
    // count is the number of float components, three per point: 2 points give 6.
    EXPECT_EQ(doc["buffers"]["positions"]["count"], 6);
    EXPECT_EQ(doc["pointCount"], 2);
    const auto& summary = doc["displaySummary"];
    // Both points share one focus target, so defectCount is 1 and the bounds span both viewer
    // points: x from -20 to -16, y from 8 to 14.
    EXPECT_EQ(summary["defectCount"], 1);
    const auto& target = summary["focusTargets"][0];
    EXPECT_EQ(target["key"], "toolUnreachable:0");
    EXPECT_EQ(target["source"], "toolUnreachable:positions");
    EXPECT_FALSE(target.contains("tone"));
    EXPECT_EQ(target["bounds"]["min"]["x"], -20);
    EXPECT_EQ(target["bounds"]["max"]["y"], 14);
    EXPECT_EQ(target["bounds"]["pointCount"], 2);
}

// Six significant digits throughout the document.
TEST(ToolUnreachablePointCloud, DefaultNumberFormat) {
    // gridSize is printed with six significant digits: 1500000 switches to exponent form and
    // 0.123456789 rounds to 0.123457.
    const std::vector<std::pair<double, std::string>> sizes{{0.1, "\"size\":0.1,"},
                                                            {1500000.0, "\"size\":1.5e+06,"},
                                                            {0.123456789, "\"size\":0.123457,"}};
    for (const auto& [size, text] : sizes) {
        VolumeGridResult grid = smallGrid({0, 0, 0});
        grid.gridSize = size;
        // Cell (0, 0, 0) with edge 2 has centre x = 0.1234567 + 1 = 1.1234567, which the bounds
        // print as 1.12346; the expected value also relies on the default display transform
        // leaving x unchanged.
        grid.origin = {0.1234567, 0, 0};
        test::TempDir dir;
        ArtifactBudget budget;
        publishToolUnreachableArtifact(grid, positionsOnly(dir.path()), budget);
        const std::string doc = readFile(dir / "toolUnreachable.json");
        EXPECT_NE(doc.find(text), std::string::npos) << doc;
        EXPECT_NE(doc.find("\"min\":{\"x\":1.12346,"), std::string::npos) << doc;
    }
}

TEST(ToolUnreachablePointCloud, NoShellCellIsAnEmptyCloud) {
    test::TempDir dir;
    ArtifactBudget budget;
    // An empty shellCells list is not an error: the document and a zero-byte positions file are
    // still written.
    publishToolUnreachableArtifact(smallGrid({}), positionsOnly(dir.path()), budget);
    EXPECT_EQ(readFile(dir / "toolUnreachable.positions.f32.bin"), "");
    const auto doc = readDocument(dir / "toolUnreachable.json");
    EXPECT_EQ(doc["pointCount"], 0);
    EXPECT_EQ(doc["buffers"]["positions"]["count"], 0);
    // With no points the summary reports displayable false and no defect.
    EXPECT_EQ(doc["displaySummary"]["displayable"], false);
    EXPECT_EQ(doc["displaySummary"]["defectCount"], 0);
}

// One row of the volume-mesh table: change edits the grid after smallGrid and addBoundary, and
// written tells whether the mesh and its two buffers are expected.
struct VolumeCase {
    const char* name;
    std::function<void(VolumeGridResult&)> change;
    bool written;
};

// Lets gtest print the row's name instead of the struct's raw bytes when a parameterised case
// fails.
void PrintTo(const VolumeCase& c, std::ostream* os) {
    *os << c.name;
}

class ToolUnreachableVolumeMesh : public ::testing::TestWithParam<VolumeCase> {};

// Requested, the volume mesh is written when the display copy has both
// positions and indices, and quietly left out otherwise.
TEST_P(ToolUnreachableVolumeMesh, WrittenOrLeftOut) {
    VolumeGridResult grid = smallGrid({0, 0, 0});
    addBoundary(grid);
    GetParam().change(grid);
    test::TempDir dir;
    ArtifactBudget budget;
    // Every row publishes with withVolumeMesh, so an omission comes from the grid's contents, not
    // from the request.
    publishToolUnreachableArtifact(grid, withVolumeMesh(dir.path()), budget);
    const auto doc = readDocument(dir / "toolUnreachable.json");
    // An omitted mesh is silent: no error, schemaVersion stays 3, and exactly the files of a
    // positions-only request appear.
    if (!GetParam().written) {
        EXPECT_EQ(doc["schemaVersion"], 3);
        EXPECT_FALSE(doc.contains("volumeMesh"));
        EXPECT_EQ(test::namesIn(dir.path()),
                  (std::vector<std::string>{"toolUnreachable.json",
                                            "toolUnreachable.positions.f32.bin"}));
        return;
    }
    // Writing the volume mesh raises schemaVersion to 4.
    EXPECT_EQ(doc["schemaVersion"], 4);
    EXPECT_EQ(test::namesIn(dir.path()),
              (std::vector<std::string>{"toolUnreachable.json", "toolUnreachable.positions.f32.bin",
                                        "toolUnreachable.volumeIndices.u32.bin",
                                        "toolUnreachable.volumePositions.f32.bin"}));
    const auto& mesh = doc["volumeMesh"];
    EXPECT_EQ(test::keysOf(mesh),
              (std::vector<std::string>{"payloadKind", "coordinateSpace", "vertexCount",
                                        "indexCount", "buffers"}));
    EXPECT_EQ(mesh["vertexCount"], 4);
    EXPECT_EQ(mesh["indexCount"], 6);
    EXPECT_EQ(mesh["buffers"]["positions"]["ref"], "files/toolUnreachable.volumePositions.f32.bin");
    // Four vertices times three components gives 12; indices are counted one per entry, 6 for two
    // triangles.
    EXPECT_EQ(mesh["buffers"]["positions"]["count"], 12);
    EXPECT_EQ(mesh["buffers"]["indices"]["componentType"], "uint32");
    EXPECT_EQ(mesh["buffers"]["indices"]["count"], 6);
    // Corners, not centres: (10, 20, 30) + 2 (i, j, k).
    EXPECT_EQ(test::readFloats(dir / "toolUnreachable.volumePositions.f32.bin"),
              (std::vector<float>{10, 20, 30, 12, 20, 30, 12, 22, 30, 10, 22, 30}));
    EXPECT_EQ(test::readUint32s(dir / "toolUnreachable.volumeIndices.u32.bin"),
              (std::vector<std::uint32_t>{0, 2, 1, 0, 3, 2}));
}

// Only Written expects the mesh; each other row takes away or degrades one ingredient and still
// expects a successful publish with the point cloud alone.
INSTANTIATE_TEST_SUITE_P(
    Table, ToolUnreachableVolumeMesh,
    ::testing::Values(
        VolumeCase{"Written", [](VolumeGridResult&) {}, true},
        VolumeCase{"NoCorners",
                   [](VolumeGridResult& g) {
                       // The whole slot is replaced with its first two members empty and the third
                       // set to {0, 0, 0}; the positions file is still expected, so the point
                       // cloud survives.
                       g.meshes[kVoxelMeshToolUnreachableSlot] = VoxelMesh{{}, {}, {0, 0, 0}};
                   },
                   false},
        VolumeCase{"NoTriangles",
                   [](VolumeGridResult& g) {
                       // Corners remain but with no triangles there is nothing to draw.
                       g.meshes[kVoxelMeshToolUnreachableSlot].triangleIndices.clear();
                   },
                   false},
        // Cells of 2 mm 1e9 mm from the origin are below float32 precision.
        VolumeCase{"DroppedForDisplayPrecision",
                   [](VolumeGridResult& g) { g.analysisToDisplayTransform.m[0][3] = 1e9; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// One refusal row: change may break the grid, the request or the budget, and message is the exact
// error text expected from the publish call.
struct RefusalCase {
    const char* name;
    std::function<void(VolumeGridResult&, ToolUnreachableArtifactRequest&, ArtifactBudget&)> change;
    const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class ToolUnreachableRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ToolUnreachableRefusal, WritesNothing) {
    test::TempDir dir;
    ArtifactBudget budget;
    // Starts from a fully valid two-cell grid with a boundary mesh and a full request, so each
    // row's single change is what triggers its refusal.
    VolumeGridResult grid = smallGrid({0, 0, 0, 3, 2, 1});
    addBoundary(grid);
    ToolUnreachableArtifactRequest request = withVolumeMesh(dir.path());
    GetParam().change(grid, request, budget);
    // Read after change, so a row that edits the budget is compared with its own edited state; a
    // refusal must leave no reservation behind.
    const std::uint64_t reserved = budget.reservedBytes;
    EXPECT_EQ(test::errorOf([&] { publishToolUnreachableArtifact(grid, request, budget); }),
              GetParam().message);
    EXPECT_TRUE(test::namesIn(dir.path()).empty());
    EXPECT_EQ(budget.reservedBytes, reserved);
}

// NoPositions empties the whole positions pair and gets its own message, apart from the half-pair
// case; no positions buffer is always refused here. In PointBeyondFloat32 a z scale of 1e38 takes
// centre z values of 31 and 33 to about 3.1e39 and 3.3e39. Both are beyond float32's largest
// finite value of about 3.4e38, so the whole artifact is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, ToolUnreachableRefusal,
    ::testing::Values(
        RefusalCase{"HalfPositionsPair", [](auto&, auto& q, auto&) { q.positions.ref.clear(); },
                    "tool-unreachable positions binary path/ref pair is invalid"},
        RefusalCase{"NoMeshRef", [](auto&, auto& q, auto&) { q.meshRef.clear(); },
                    "tool-unreachable artifact path and mesh reference are required"},
        RefusalCase{"NoPositions", [](auto&, auto& q, auto&) { q.positions = {}; },
                    "tool-unreachable positions buffer is required"},
        // Unlike the undercut record, no edge falls back to the grid size.
        RefusalCase{"ZeroCellEdge", [](auto& g, auto&, auto&) { g.cellSize[1] = 0; },
                    "tool-unreachable grid frame is unavailable"},
        RefusalCase{"ZeroDimension", [](auto& g, auto&, auto&) { g.gridDim[2] = 0; },
                    "tool-unreachable grid frame is unavailable"},
        RefusalCase{"NaNTransform",
                    [](auto& g, auto&, auto&) {
                        // A single NaN entry in the display transform is enough for the frame to
                        // be refused.
                        g.analysisToDisplayTransform.m[1][1] =
                            std::numeric_limits<double>::quiet_NaN();
                    },
                    "tool-unreachable grid frame is unavailable"},
        RefusalCase{"SevenValues",
                    [](auto& g, auto&, auto&) {
                        // Seven values are no longer a multiple of 3.
                        g.meshes[kVoxelMeshToolUnreachableSlot].shellCells.push_back(0);
                    },
                    "tool-unreachable shell cells are not ijk triplets"},
        RefusalCase{"NegativeIndex",
                    [](auto& g, auto&, auto&) {
                        // Element 3 is the i of the second cell (3, 2, 1); a negative index is
                        // refused with the same message as a too-large one.
                        g.meshes[kVoxelMeshToolUnreachableSlot].shellCells[3] = -1;
                    },
                    "tool-unreachable shell cell is outside the grid dimensions"},
        RefusalCase{"IndexAtDimension",
                    [](auto& g, auto&, auto&) {
                        // Element 5 is the k of cell (3, 2, 1); 2 equals gridDim[2], one past the
                        // last valid k of 1.
                        g.meshes[kVoxelMeshToolUnreachableSlot].shellCells[5] = 2;
                    },
                    "tool-unreachable shell cell is outside the grid dimensions"},
        RefusalCase{"HalfVolumeIndicesPair",
                    [](auto&, auto& q, auto&) { q.volumeIndices.ref.clear(); },
                    "tool-unreachable volume indices binary path/ref pair is invalid"},
        RefusalCase{"OneVolumeBuffer", [](auto&, auto& q, auto&) { q.volumePositions = {}; },
                    "tool-unreachable volume mesh buffers must be paired"},
        RefusalCase{"IndicesNotTriplets",
                    [](auto& g, auto&, auto&) {
                        // Seven indices are not a whole number of triangles.
                        g.meshes[kVoxelMeshToolUnreachableSlot].triangleIndices.push_back(0);
                    },
                    "tool-unreachable indices must be triangle triplets"},
        RefusalCase{"IndexOutOfRange",
                    [](auto& g, auto&, auto&) {
                        // The boundary has four corners, so valid indices are 0..3 and 4 is the
                        // first one out of range.
                        g.meshes[kVoxelMeshToolUnreachableSlot].triangleIndices[1] = 4;
                    },
                    "tool-unreachable volume mesh index is out of range"},
        RefusalCase{"CornersNotTriplets",
                    [](auto& g, auto&, auto&) {
                        // Thirteen corner values break the triplet rule; this message, unlike the
                        // others, has no tool-unreachable prefix.
                        g.meshes[kVoxelMeshToolUnreachableSlot].cornerIjk.push_back(0);
                    },
                    "volume boundary corners must be ijk triplets"},
        RefusalCase{"PointBeyondFloat32",
                    [](auto& g, auto&, auto&) { g.analysisToDisplayTransform.m[2][2] = 1e38; },
                    "artifact float32 value is non-finite or overflows"},
        RefusalCase{"Budget", [](auto&, auto&, auto& b) { b.fileLimit = 3; },
                    "artifact_too_large"}),
    [](const auto& info) { return std::string(info.param.name); });

// A 10 mm cube holding a 6 mm cubic void: on 1 mm cells its 4-cell core is
// unreachable, 56 of them on the core's shell.
TEST(ToolUnreachablePointCloud, AdoptedGridOfAHollowPart) {
    const FlatIndexedMesh flat = test::toFlat(testmesh::cubeAroundCavity());
    VolumeGridOptions options;
    options.cellSize = 1.0;
    // Shell cells and the boundary mesh are both requested. kIdentityTransform3x4 is passed, and
    // the checks below compare viewer values directly with part coordinates.
    options.emitToolUnreachableShell = 1;
    options.emitToolUnreachableMesh = 1;
    VolumeGridAdoption adoption;
    ASSERT_TRUE(adoptVolumeGrid(flat, {{0, 0, 0}, {10, 10, 10}}, kIdentityTransform3x4, true,
                                options, adoption)
                    .ok);
    // A positive unreachable volume confirms the void was found before the artifact is examined.
    ASSERT_GT(adoption.grid.toolUnreachableVol, 0.0);

    test::TempDir dir;
    ArtifactBudget budget;
    publishToolUnreachableArtifact(adoption.grid, withVolumeMesh(dir.path()), budget);
    const auto doc = readDocument(dir / "toolUnreachable.json");
    const std::vector<float> points = test::readFloats(dir / "toolUnreachable.positions.f32.bin");
    // The core spans cells 3..6 on each axis: 4^3 = 64 cells, minus the 2^3 = 8 fully inside it,
    // leaves 56 shell cells.
    EXPECT_EQ(doc["pointCount"], 56);
    ASSERT_EQ(points.size(), 3u * 56);
    EXPECT_EQ(doc["buffers"]["positions"]["count"], points.size());
    // Cell centres lie at 3.5..6.5, strictly inside (3, 7).
    for (const float c : points) {
        EXPECT_GT(c, 3.0f);
        EXPECT_LT(c, 7.0f);
    }
    // Checked only when present, since the volume mesh is left out silently when the display copy
    // lacks positions or indices.
    if (doc.contains("volumeMesh")) {
        const std::vector<float> vertices =
            test::readFloats(dir / "toolUnreachable.volumePositions.f32.bin");
        const std::vector<std::uint32_t> indices =
            test::readUint32s(dir / "toolUnreachable.volumeIndices.u32.bin");
        EXPECT_EQ(doc["volumeMesh"]["vertexCount"], vertices.size() / 3);
        EXPECT_EQ(doc["volumeMesh"]["indexCount"], indices.size());
        for (const std::uint32_t index : indices) {
            EXPECT_LT(index, vertices.size() / 3);
        }
        // Boundary vertices are cell corners, so they may touch 3 and 7 exactly.
        for (const float c : vertices) {
            EXPECT_GE(c, 3.0f);
            EXPECT_LE(c, 7.0f);
        }
    }
}

}  // namespace tool_unreachable_point_cloud_test
}  // namespace vantrel
