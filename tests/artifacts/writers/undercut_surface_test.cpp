/*
 * Tests for publishing the undercut surface artifact, which selects display faces whose paired
 * metric face has a sample point near an occupied cell of a directional volumes record. The
 * artifact is a JSON document plus either a float32 vertices file or inline vertices. Small
 * helpers build triangle soups, identity face maps and buffer requests, and `publishOn` ties them
 * together. Parameterised tables pin the near-cell rounding rule and the refusals, which must
 * leave no file and no budget reservation. The last suite runs the real manufacturing frame and
 * the volumes stage, or grid adoption, on a block with a sealed cavity, and checks that a part
 * turned about z selects the same faces.
 */
#include "artifacts/writers/undercut_surface.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "analysis/grid/display_copies.h"
#include "analysis/grid/volume_grid_adoption.h"
#include "analysis/manufacturing/manufacturing_frame.h"
#include "analysis/session/analysis_session.h"
#include "analysis/session/stage_runner.h"
#include "tests/artifacts/writers/overlay_test_support.h"
#include "tests/support/feature_solids.h"
#include "tests/support/mesh_transforms.h"

namespace vantrel {
namespace undercut_surface_test {

namespace fs = std::filesystem;
using test::Cell;
using test::makeRecord;
using test::readDocument;
using test::readFile;

// Identities stamped into every map from `identityMap`, and passed unchanged by `publishOn` and
// `selectedFaces`, so a map is stale only when a test alters one of them.
const MeshIdentity kDisplay{1, 3};
const MeshIdentity kMetric{1, 4};

// Maps display face i to metric face i for every face; tests that need a permutation overwrite
// `ordinals` afterwards and keep the identities.
FaceOrdinalMap identityMap(std::size_t faces) {
    FaceOrdinalMap map{kDisplay, kMetric, {}};
    for (std::size_t i = 0; i < faces; ++i) {
        map.ordinals.push_back(i);
    }
    return map;
}

// Sets both halves of the vertices path/ref pair, so the writer emits a separate binary buffer and
// a schema 3 document; clearing the whole pair gives inline vertices, and clearing one half is
// refused.
UndercutSurfaceArtifactRequest bufferRequest(const fs::path& dir) {
    return {dir / "undercutSurface.json",
            "files/analysisMesh.json",
            {dir / "undercutSurface.vertices.f32.bin", "files/undercutSurface.vertices.f32.bin"}};
}

// Each face on its own three vertices.
IndexedMesh soup(const std::vector<std::array<Vec3, 3>>& faces) {
    // `base` is the vertex count before the insert, so each face indexes only its own three fresh
    // vertices and no vertex is shared between faces.
    IndexedMesh m;
    for (const auto& f : faces) {
        const std::uint64_t base = m.vertices.size();
        m.vertices.insert(m.vertices.end(), f.begin(), f.end());
        m.faces.push_back({base, base + 1, base + 2});
    }
    return m;
}

// Publishes with the mesh as display and metric mesh through the identity map.
void publishOn(const IndexedMesh& mesh, const DirectionalVolumes& record,
               const UndercutSurfaceArtifactRequest& request, ArtifactBudget& budget) {
    // The same mesh is passed as both display and metric, so selection and drawing use identical
    // corners.
    publishUndercutSurfaceArtifact(mesh, mesh, kDisplay, kMetric, identityMap(mesh.faces.size()),
                                   record, request, budget);
}

// One row of the near-cell table: grid dimensions in cells, the occupied cells, a query point in
// cell units, and whether it should count as near.
struct NearCase {
    const char* name;
    Cell dim;
    std::vector<Cell> occupied;
    Vec3 point;
    bool near;
};

void PrintTo(const NearCase& c, std::ostream* os) {
    *os << c.name;
}

class NearOccupiedCell : public ::testing::TestWithParam<NearCase> {};

TEST_P(NearOccupiedCell, LooksAtTheNearestCellAndItsNeighbours) {
    const NearCase& c = GetParam();
    // `makeRecord` builds a volumes record of the given dimensions with exactly the listed cells
    // occupied.
    EXPECT_EQ(isNearOccupiedCell(makeRecord(c.dim, c.occupied), c.point), c.near);
}

// The point rounds half away from zero to a cell, and counts as near when an occupied cell lies
// within one step on every axis. For example, 8.4 rounds to 8, whose neighbours 7..9 include
// occupied cell 7, but 9.0 gives 8..10, which misses it. The diagonal rows show that all three
// axes may differ by one at once.
INSTANTIATE_TEST_SUITE_P(
    Table, NearOccupiedCell,
    ::testing::Values(
        // 2.5 rounds to cell 3, whose neighbours 2..4 miss cell 1.
        NearCase{"HalfRoundsUpAwayFromZero", {8, 1, 1}, {{1, 0, 0}}, {2.5, 0, 0}, false},
        NearCase{"BelowHalfRoundsDown", {8, 1, 1}, {{1, 0, 0}}, {2.4999, 0, 0}, true},
        // -1.5 rounds to -2 (not -1), whose neighbours -3..-1 are all outside.
        NearCase{"HalfRoundsDownAwayFromZero", {8, 1, 1}, {{0, 0, 0}}, {-1.5, 0, 0}, false},
        NearCase{"NegativeBelowHalf", {8, 1, 1}, {{0, 0, 0}}, {-1.4, 0, 0}, true},
        NearCase{"NearestOutsideNeighbourInside", {8, 1, 1}, {{7, 0, 0}}, {8.4, 0, 0}, true},
        NearCase{"TwoCellsOutside", {8, 1, 1}, {{7, 0, 0}}, {9.0, 0, 0}, false},
        NearCase{"DiagonalNeighbour", {3, 3, 3}, {{0, 0, 0}}, {1, 1, 1}, true},
        NearCase{"BeyondDiagonal", {3, 3, 3}, {{0, 0, 0}}, {2, 1, 1}, false},
        NearCase{"NothingOccupied", {3, 3, 3}, {}, {0, 0, 0}, false},
        // 2^32 + 1 cells away: its index must not wrap around to cell 1.
        NearCase{"FarPointDoesNotWrap", {8, 1, 1}, {{1, 0, 0}}, {4294967297.0, 0, 0}, false},
        NearCase{
            "FarNegativePointDoesNotWrap", {8, 1, 1}, {{1, 0, 0}}, {-4294967295.0, 0, 0}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// One face to publish alone, and whether it must be the single selected face.
struct SelectionCase {
    const char* name;
    std::array<Vec3, 3> face;
    bool selected;
};

// One occupied cell (5, 5, 5) of a 10^3 grid of 1 mm cells at the origin.
TEST(UndercutSurface, SelectsFacesBySampleNearTheOccupiedCells) {
    // With unit cells at the origin, a coordinate rounds to the cell of the same index. In
    // `OnlyTheCentroidIsNear` the centroid (5, 5, 5) lands in the occupied cell, while a midpoint
    // such as (6.5, 6.5, 5) rounds to (7, 7, 5), two cells off.
    const std::vector<SelectionCase> cases{
        {"Touching", {{{5.2, 5.2, 5.2}, {5.3, 5.2, 5.2}, {5.2, 5.3, 5.2}}}, true},
        {"Far", {{{20, 20, 20}, {21, 20, 20}, {20, 21, 20}}}, false},
        // Corners and edge midpoints all lie two cells or more away on some axis.
        {"OnlyTheCentroidIsNear", {{{2, 2, 5}, {8, 2, 5}, {5, 11, 5}}}, true},
        // Inside the occupied box's margin, but no sample point is near.
        {"OverlapsTheBoxOnly", {{{0, 2, 5}, {10, 2, 5}, {5, 17, 5}}}, false},
    };
    const DirectionalVolumes record = makeRecord({10, 10, 10}, {{5, 5, 5}});
    for (const SelectionCase& c : cases) {
        // A fresh directory and budget per case keep one case's document from being read by the
        // next.
        test::TempDir dir;
        ArtifactBudget budget;
        publishOn(soup({c.face}), record, bufferRequest(dir.path()), budget);
        const auto doc = readDocument(dir / "undercutSurface.json");
        // `totalFaceCount` counts selected faces, not mesh faces, so a one-face soup gives 1 or 0.
        EXPECT_EQ(doc["totalFaceCount"], c.selected ? 1 : 0) << c.name;
    }
}

// The metric face decides, the display face is drawn.
TEST(UndercutSurface, PermutedMapDrawsTheDisplayFaceOfTheTestedMetricFace) {
    const DirectionalVolumes record = makeRecord({10, 10, 10}, {{5, 5, 5}});
    // Only metric face 2 lies near cell (5, 5, 5); every display face is far from it, so selection
    // must come from the metric mesh alone.
    const IndexedMesh metric = soup({{{{20, 20, 20}, {21, 20, 20}, {20, 21, 20}}},
                                     {{{30, 20, 20}, {31, 20, 20}, {30, 21, 20}}},
                                     {{{5.2, 5.2, 5.2}, {5.3, 5.2, 5.2}, {5.2, 5.3, 5.2}}}});
    const IndexedMesh display = soup({{{{100, 0, 0}, {101, 0, 0}, {100, 1, 0}}},
                                      {{{200, 0, 0}, {201, 0, 0}, {200, 1, 0}}},
                                      {{{300, 0, 0}, {301, 0, 0}, {300, 1, 0}}}});
    FaceOrdinalMap map = identityMap(3);
    // `ordinals[d]` names the metric face tested for display face d, so display face 0 takes the
    // near metric face 2 and only display face 0's corners are written.
    map.ordinals = {2, 0, 1};
    test::TempDir dir;
    ArtifactBudget budget;
    publishUndercutSurfaceArtifact(display, metric, kDisplay, kMetric, map, record,
                                   bufferRequest(dir.path()), budget);
    EXPECT_EQ(test::readFloats(dir / "undercutSurface.vertices.f32.bin"),
              (std::vector<float>{100, 0, 0, 101, 0, 0, 100, 1, 0}));
}

TEST(UndercutSurface, DocumentAndVerticesBuffer) {
    // The third face's corners round to cells such as (4, 5, 6) and (6, 5, 5), all neighbours of
    // (5, 5, 5), so two of the three faces are selected.
    DirectionalVolumes record = makeRecord({10, 10, 10}, {{5, 5, 5}});
    const IndexedMesh mesh = soup({{{{5.2, 5.2, 5.2}, {5.3, 5.2, 5.2}, {5.2, 5.3, 5.2}}},
                                   {{{20, 20, 20}, {21, 20, 20}, {20, 21, 20}}},
                                   {{{4.1, 4.6, 6.2}, {5.5, 4.5, 5.0}, {4.5, 5.5, 5.0}}}});
    // Both face-frame settings select the same faces here and write the same buffer; only the
    // document's `source` label differs.
    for (const bool faceFrame : {false, true}) {
        record.gridFaceFrame = faceFrame ? 1 : 0;
        test::TempDir dir;
        ArtifactBudget budget;
        publishOn(mesh, record, bufferRequest(dir.path()), budget);
        EXPECT_EQ(
            test::namesIn(dir.path()),
            (std::vector<std::string>{"undercutSurface.json", "undercutSurface.vertices.f32.bin"}));
        const std::vector<float> values =
            test::readFloats(dir / "undercutSurface.vertices.f32.bin");
        // Selected faces are written in mesh order as float32 display corners, nine floats per
        // face, with the far face skipped.
        EXPECT_EQ(values,
                  (std::vector<float>{5.2f, 5.2f, 5.2f, 5.3f, 5.2f, 5.2f, 5.2f, 5.3f, 5.2f, 4.1f,
                                      4.6f, 6.2f, 5.5f, 4.5f, 5.0f, 4.5f, 5.5f, 5.0f}));
        const auto doc = readDocument(dir / "undercutSurface.json");
        // The key order is checked exactly, not just the key set.
        EXPECT_EQ(
            test::keysOf(doc),
            (std::vector<std::string>{
                "type", "name", "schemaVersion", "artifactType", "payloadKind", "source",
                "sourceCoordinateSpace", "coordinateSpace", "totalFaceCount", "exportedFaceCount",
                "truncated", "meshRef", "buffers", "vertexCount", "displaySummary"}));
        EXPECT_EQ(doc["type"], "undercutSurface");
        EXPECT_EQ(doc["schemaVersion"], 3);
        EXPECT_EQ(doc["source"], faceFrame ? "volume_grid_face_frame_v1" : "analysis_mesh");
        EXPECT_EQ(doc["sourceCoordinateSpace"], "analysis_mesh");
        // Two faces selected and none dropped, so `truncated` is false.
        EXPECT_EQ(doc["totalFaceCount"], 2);
        EXPECT_EQ(doc["exportedFaceCount"], 2);
        EXPECT_EQ(doc["truncated"], false);
        EXPECT_EQ(doc["buffers"]["vertices"]["ref"], "files/undercutSurface.vertices.f32.bin");
        EXPECT_EQ(doc["buffers"]["vertices"]["count"], values.size());
        // Eighteen floats make six vertices.
        EXPECT_EQ(doc["vertexCount"], values.size() / 3);
        const auto& summary = doc["displaySummary"];
        // `defectCount` equals the number of selected faces.
        EXPECT_EQ(summary["defectCount"], 2);
        const auto& target = summary["focusTargets"][0];
        EXPECT_EQ(target["key"], "undercutSurface:0");
        EXPECT_EQ(target["source"], "undercutSurface:vertices");
        EXPECT_EQ(target["tone"], "warning");
        // Doubles of the display corners, 17 digits.
        EXPECT_EQ(target["bounds"]["min"]["x"].get<double>(), 4.1);
        EXPECT_EQ(target["bounds"]["max"]["z"].get<double>(), 6.2);
        // Six points are two selected faces times three corners.
        EXPECT_EQ(target["bounds"]["pointCount"], 6);
    }
}

TEST(UndercutSurface, InlineVertices) {
    const DirectionalVolumes record = makeRecord({10, 10, 10}, {{5, 5, 5}});
    const IndexedMesh mesh = soup({{{{5.1, 5.2, 5.2}, {5.3, 5.2, 5.2}, {5.2, 5.3, 5.2}}}});
    test::TempDir dir;
    ArtifactBudget budget;
    // Emptying the whole vertices pair, rather than one half, switches the writer to inline
    // output.
    UndercutSurfaceArtifactRequest request = bufferRequest(dir.path());
    request.vertices = {};
    publishOn(mesh, record, request, budget);
    EXPECT_EQ(test::namesIn(dir.path()), (std::vector<std::string>{"undercutSurface.json"}));
    const auto doc = readDocument(dir / "undercutSurface.json");
    // Inline output drops to schema 2 and has neither a `buffers` nor a `vertexCount` key.
    EXPECT_EQ(doc["schemaVersion"], 2);
    EXPECT_FALSE(doc.contains("buffers"));
    EXPECT_FALSE(doc.contains("vertexCount"));
    // One selected face gives nine inline coordinate values.
    ASSERT_EQ(doc["vertices"].size(), 9u);
    const std::string text = readFile(dir / "undercutSurface.json");
    // The float32 text of 5.1, and the summary's doubles with 9 digits after it.
    EXPECT_NE(text.find("\"vertices\":[5.0999999,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"min\":{\"x\":5.1,"), std::string::npos) << text;
}

TEST(UndercutSurface, CapsTheExportAtFiftyThousandFaces) {
    const DirectionalVolumes record = makeRecord({10, 10, 10}, {{5, 5, 5}});
    IndexedMesh mesh;
    mesh.vertices = {{5.2, 5.2, 5.2}, {5.3, 5.2, 5.2}, {5.2, 5.3, 5.2}, {6.4, 5.2, 5.2}};
    // Face {0, 3, 2} is appended after the 50,000 copies, so it is the one face past the cap.
    mesh.faces.assign(50000, Face{0, 1, 2});
    // The one face beyond the cap widens the bounds.
    mesh.faces.push_back({0, 3, 2});
    test::TempDir dir;
    ArtifactBudget budget;
    publishOn(mesh, record, bufferRequest(dir.path()), budget);
    const std::vector<float> values = test::readFloats(dir / "undercutSurface.vertices.f32.bin");
    ASSERT_EQ(values.size(), 9u * 50000);
    // Six floats from the end is the x of the last exported face's second corner: 5.3 for the
    // repeated face, where the capped extra face would give 6.4.
    EXPECT_EQ(values[values.size() - 6], 5.3f) << "the last exported face is the 50,000th";
    const std::string text = readFile(dir / "undercutSurface.json");
    // Searching the raw text with the trailing comma checks that the count is written as the plain
    // integer 50001.
    EXPECT_NE(text.find("\"totalFaceCount\":50001,"), std::string::npos);
    const auto doc = readDocument(dir / "undercutSurface.json");
    EXPECT_EQ(doc["exportedFaceCount"], 50000);
    EXPECT_EQ(doc["truncated"], true);
    EXPECT_EQ(doc["buffers"]["vertices"]["count"], 9u * 50000);
    EXPECT_EQ(doc["vertexCount"], 3u * 50000);
    // The defect count and bounds cover every selected face, including the unexported one, while
    // the buffer and counts cover only the first 50,000.
    EXPECT_EQ(doc["displaySummary"]["defectCount"], 50001);
    const auto& bounds = doc["displaySummary"]["focusTargets"][0]["bounds"];
    EXPECT_EQ(bounds["max"]["x"].get<double>(), 6.4);
    EXPECT_EQ(bounds["pointCount"], 3 * 50001);
}

TEST(UndercutSurface, NoOccupiedCellSelectsNothing) {
    test::TempDir dir;
    ArtifactBudget budget;
    const IndexedMesh mesh = soup({{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}});
    publishOn(mesh, makeRecord({4, 4, 4}, {}), bufferRequest(dir.path()), budget);
    // Even with nothing selected, the buffer file is still created, and it is empty.
    EXPECT_EQ(readFile(dir / "undercutSurface.vertices.f32.bin"), "");
    const auto doc = readDocument(dir / "undercutSurface.json");
    EXPECT_EQ(doc["totalFaceCount"], 0);
    EXPECT_EQ(doc["exportedFaceCount"], 0);
    EXPECT_EQ(doc["truncated"], false);
    EXPECT_EQ(doc["displaySummary"]["displayable"], false);
}

// Defaults that publish successfully: face 0 is near the occupied cell and face 1 is far; each
// refusal row changes one thing.
struct Inputs {
    IndexedMesh display = soup({{{{5.2, 5.2, 5.2}, {5.3, 5.2, 5.2}, {5.2, 5.3, 5.2}}},
                                {{{20, 20, 20}, {21, 20, 20}, {20, 21, 20}}}});
    // A copy taken at construction, so later edits to `display` leave the metric mesh unchanged.
    IndexedMesh metric = display;
    MeshIdentity displayIdentity = kDisplay;
    MeshIdentity metricIdentity = kMetric;
    FaceOrdinalMap map = identityMap(2);
    DirectionalVolumes record = makeRecord({10, 10, 10}, {{5, 5, 5}});
    // Left empty here and filled from `bufferRequest` in the test, before the row's change runs.
    UndercutSurfaceArtifactRequest request;
    ArtifactBudget budget;
};

struct RefusalCase {
    const char* name;
    std::function<void(Inputs&)> change;
    const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class UndercutSurfaceRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(UndercutSurfaceRefusal, WritesNothing) {
    test::TempDir dir;
    Inputs in;
    in.request = bufferRequest(dir.path());
    GetParam().change(in);
    // Read after the row's change so that only the publish call itself is measured; a refusal must
    // leave the reservation where it was.
    const std::uint64_t reserved = in.budget.reservedBytes;
    EXPECT_EQ(test::errorOf([&] {
                  publishUndercutSurfaceArtifact(in.display, in.metric, in.displayIdentity,
                                                 in.metricIdentity, in.map, in.record, in.request,
                                                 in.budget);
              }),
              GetParam().message);
    // A refusal must not leave a partial document or buffer behind.
    EXPECT_TRUE(test::namesIn(dir.path()).empty());
    EXPECT_EQ(in.budget.reservedBytes, reserved);
}

// Rows that break several checks at once show which check runs first; the first row's expected
// message is the stale-map one, so identities are checked before the volumes evidence.
INSTANTIATE_TEST_SUITE_P(
    Table, UndercutSurfaceRefusal,
    ::testing::Values(
        RefusalCase{"StaleMapBeforeEvidence",
                    [](Inputs& in) {
                        // Changing the metric serial makes the map's stored identity stale.
                        in.metricIdentity.serial = 5;
                        // The record is also broken, to prove the map check comes first.
                        in.record.gridSize = 0;
                    },
                    "artifact face ordinal map has stale mesh identity"},
        RefusalCase{"FaceCountsDiffer", [](Inputs& in) { in.metric.faces.pop_back(); },
                    "artifact face ordinal count does not match display and metric meshes"},
        RefusalCase{"NotAPermutation",
                    [](Inputs& in) {
                        // Ordinal 1 appears twice and 0 not at all.
                        in.map.ordinals = {1, 1};
                    },
                    "artifact face ordinal map is not a permutation"},
        RefusalCase{"Evidence", [](Inputs& in) { in.record.occupiedCount = 2; },
                    "undercut coordinate evidence does not match its scalar volume"},
        RefusalCase{"HalfVerticesPair", [](Inputs& in) { in.request.vertices.path.clear(); },
                    "undercut surface vertices binary path/ref pair is invalid"},
        RefusalCase{"NoMeshRef", [](Inputs& in) { in.request.meshRef.clear(); },
                    "undercut surface artifact path and meshRef are required"},
        RefusalCase{"SelectedDisplayCornerBeyondFloat32",
                    [](Inputs& in) { in.display.vertices[1].y = 1e39; },
                    "artifact float32 value is non-finite or overflows"},
        RefusalCase{"Budget", [](Inputs& in) { in.budget.byteLimit = 100; }, "artifact_too_large"}),
    [](const auto& info) { return std::string(info.param.name); });

// A 10 mm block with a sealed cavity whose walls (and the diagonals of the
// faces around it) keep clear of the half-millimetre sample lattice, so that
// no ray of the volumes stage grazes an edge and a turn cannot tip a tie:
// its core is undercut, its walls are the undercut surface.
IndexedMesh sealedCavityBlock() {
    // Cell boundaries per axis give a 3 × 3 × 3 block; the predicate keeps every cell except the
    // centre one, whose removal forms the cavity.
    return testmesh::makeCellSolid(
        {0, 3.1, 6.7, 10}, {0, 3.3, 6.9, 10}, {0, 3.2, 6.6, 10},
        [](std::size_t i, std::size_t j, std::size_t k) { return i != 1 || j != 1 || k != 1; });
}

// A face counts as a cavity wall only when every corner coordinate lies within [3, 7]; the
// cavity's corners at 3.1 to 6.9 pass, while any corner on the outer block at 0 or 10 fails.
bool isCavityFace(const IndexedMesh& block, const Face& f) {
    for (const std::uint64_t corner : f) {
        const Vec3& p = block.vertices[corner];
        for (const double c : {p.x, p.y, p.z}) {
            if (c < 3.0 || c > 7.0) {
                return false;
            }
        }
    }
    return true;
}

// The display faces whose float32 corners the vertices buffer holds.
std::set<std::size_t> facesIn(const IndexedMesh& display, const std::vector<float>& values) {
    // Keys are the float32 corners, matching what the buffer stores; if two display faces share
    // corners, the later index wins.
    std::map<std::array<float, 9>, std::size_t> byCorners;
    for (std::size_t d = 0; d < display.faces.size(); ++d) {
        std::array<float, 9> key{};
        for (int c = 0; c < 3; ++c) {
            const Vec3& p = display.vertices[display.faces[d][c]];
            key[3 * c] = static_cast<float>(p.x);
            key[3 * c + 1] = static_cast<float>(p.y);
            key[3 * c + 2] = static_cast<float>(p.z);
        }
        byCorners[key] = d;
    }
    std::set<std::size_t> faces;
    // Each face takes nine floats; a trailing partial group, if present, is ignored.
    for (std::size_t i = 0; i + 9 <= values.size(); i += 9) {
        std::array<float, 9> key{};
        std::copy(values.begin() + i, values.begin() + i + 9, key.begin());
        const auto it = byCorners.find(key);
        // Non-fatal, so every unmatched face is reported while the rest of the set is still
        // collected.
        EXPECT_NE(it, byCorners.end()) << "exported corners of no display face";
        if (it != byCorners.end()) {
            faces.insert(it->second);
        }
    }
    return faces;
}

// What the run would hand the writer for one part: its face frame, then
// either the session's volumes record with the metric mesh in analysis
// coordinates (no adopted grid) or the adopted grid's record with the grid's
// frame copy of the mesh.
struct Surface {
    Mat3 axes;
    DirectionalVolumes record;
    IndexedMesh metric;
};

// Both paths use 0.5 mm cells, so the session's volumes stage and the adopted grid sample the same
// lattice.
Surface surfaceInputs(const IndexedMesh& part, bool adopted) {
    AnalysisSession session;
    createAnalysisSession(session);
    AnalysisOptions options;
    options.volumesCellSize = 0.5;
    FaceFrame frame;
    // The frame must be prepared before the volumes stage runs; its axes are kept to check the
    // turn.
    EXPECT_TRUE(prepareManufacturingFrame(session, part, options, frame).ok);
    // In the session path the metric mesh stays the part in analysis coordinates.
    Surface s{frame.axes, {}, part};
    if (!adopted) {
        EXPECT_TRUE(runStage(session, AnalysisStage::volumes).ok);
        s.record = sessionResults(session).directionalVolumes;
        return s;
    }
    FlatIndexedMesh flat;
    Bounds3 bounds;
    Transform3x4 transform;
    EXPECT_TRUE(transformToFrame(part, frame.axes, flat, bounds, transform, false));
    VolumeGridOptions gridOptions;
    gridOptions.cellSize = 0.5;
    VolumeGridAdoption adoption;
    EXPECT_TRUE(adoptVolumeGrid(flat, bounds, transform, true, gridOptions, adoption).ok);
    // In the adopted path the record comes from the grid, and the metric mesh becomes the grid
    // frame's copy of the part.
    s.record = makeGridUndercut(adoption.grid);
    s.metric = flatToIndexedMesh(flat);
    return s;
}

std::set<std::size_t> selectedFaces(const IndexedMesh& display, const Surface& s) {
    test::TempDir dir;
    ArtifactBudget budget;
    // The display is always the part in analysis coordinates, while the metric mesh and record
    // vary with the source.
    publishUndercutSurfaceArtifact(display, s.metric, kDisplay, kMetric,
                                   identityMap(display.faces.size()), s.record,
                                   bufferRequest(dir.path()), budget);
    return facesIn(display, test::readFloats(dir / "undercutSurface.vertices.f32.bin"));
}

class TurnedPart : public ::testing::TestWithParam<bool> {};

// A part turned about z gets a turned face frame; its undercut surface must
// be the same faces as the unturned part's, through either source.
TEST_P(TurnedPart, SelectsTheFacesOfTheUnturnedPart) {
    const bool adopted = GetParam();
    const IndexedMesh plain = sealedCavityBlock();
    const IndexedMesh turned = testmesh::turnedAboutZ(plain, 30.0);

    const Surface plainSurface = surfaceInputs(plain, adopted);
    const Surface turnedSurface = surfaceInputs(turned, adopted);
    // For a frame that follows the 30° turn, the x axis's x component is about cos 30° ≈ 0.866,
    // below 0.9.
    ASSERT_LT(std::fabs(turnedSurface.axes.x.x), 0.9) << "the turned part's frame is turned";
    ASSERT_GT(plainSurface.record.occupiedCount, 0u);
    // A frame aligned to the part should give the turned part the same cavity core cell count.
    EXPECT_EQ(turnedSurface.record.occupiedCount, plainSurface.record.occupiedCount);

    const std::set<std::size_t> expected = selectedFaces(plain, plainSurface);
    ASSERT_FALSE(expected.empty());
    // Every selected face must lie on the cavity walls, not on the outer block.
    for (const std::size_t f : expected) {
        EXPECT_TRUE(isCavityFace(plain, plain.faces[f])) << f;
    }
    EXPECT_EQ(selectedFaces(turned, turnedSurface), expected);

    if (!adopted) {
        // Read in analysis coordinates as if they were the frame's, the
        // turned mesh misses the cavity's walls.
        Surface unframed = turnedSurface;
        // Marking the record as face-frame makes the writer read the analysis-space metric mesh as
        // frame coordinates.
        unframed.record.gridFaceFrame = 1;
        EXPECT_NE(selectedFaces(turned, unframed), expected);
    }
}

// The parameter picks the record source: false runs the session volumes stage, and true adopts a
// grid.
INSTANTIATE_TEST_SUITE_P(Sources, TurnedPart, ::testing::Values(false, true), [](const auto& info) {
    return std::string(info.param ? "AdoptedGrid" : "SessionVolumes");
});

}  // namespace undercut_surface_test
}  // namespace vantrel
