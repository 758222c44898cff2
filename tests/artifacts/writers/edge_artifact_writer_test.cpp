// The boundary and non-manifold edge writers.
#include "artifacts/writers/edge_artifact_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "meshcore/geometry/face_records.h"
#include "tests/support/artifact_reading.h"
#include "tests/support/json_io.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace edge_artifact_writer_test {

using test::errorOf;
using test::keysOf;

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using Segments = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Reads a binary file as native float32 values and drops any trailing bytes short of a whole
// float; the memcpy is skipped for an empty file.
std::vector<float> floatsOf(const fs::path& path) {
    const std::string bytes = test::readFile(path);
    std::vector<float> values(bytes.size() / 4);
    if (!values.empty()) {
        std::memcpy(values.data(), bytes.data(), 4 * values.size());
    }
    return values;
}

// Vertex i lies at x = i, so a float32 endpoint names its vertex.
IndexedMesh numberedMesh(std::uint32_t vertexCount) {
    // Vertex i is (i, 2i + 0.25, -i). Every coordinate is exact in float32, so the positions read
    // back can be compared exactly.
    IndexedMesh m;
    for (std::uint32_t i = 0; i < vertexCount; ++i) {
        m.vertices.push_back({double(i), 2.0 * i + 0.25, -double(i)});
    }
    // One face keeps the mesh non-empty, because the writers refuse an empty mesh; the edges come
    // only from the topology.
    m.faces.push_back({0, 1, 2});
    return m;
}

// The state is set to valid because the writers refuse any other topology state.
TopologyResult topologyWith(std::vector<TopologyEdge> boundary,
                            std::vector<TopologyEdge> nonManifold) {
    TopologyResult t;
    t.state = EvidenceState::valid;
    t.boundaryEdges = std::move(boundary);
    t.nonManifoldEdges = std::move(nonManifold);
    return t;
}

// Segments read back from a positions buffer of numberedMesh.
Segments segmentsOf(const std::vector<float>& positions) {
    Segments out;
    // Each segment takes six floats, two endpoints of x, y, z. Truncating the x of each endpoint
    // recovers the vertex index, and any incomplete trailing segment is ignored.
    for (std::size_t k = 0; k + 6 <= positions.size(); k += 6) {
        out.emplace_back(static_cast<std::uint32_t>(positions[k]),
                         static_cast<std::uint32_t>(positions[k + 3]));
    }
    return out;
}

// The written document parsed with its key order kept, plus the floats of its positions buffer.
struct Published {
    ordered_json document;
    std::vector<float> positions;
};

using Publisher = void (*)(const IndexedMesh&, const TopologyResult&, const EdgeArtifactRequest&,
                           ArtifactBudget&);

// Builds a request whose document and positions buffer sit in dir, with matching files/ refs, then
// publishes with a fresh budget and reads both files back.
Published publishTo(const test::TempDir& dir, const std::string& type, Publisher publish,
                    const IndexedMesh& mesh, const TopologyResult& topology) {
    const EdgeArtifactRequest request{
        dir / (type + ".json"),
        "files/acceptedMesh.json",
        {dir / (type + ".positions.f32.bin"), "files/" + type + ".positions.f32.bin"}};
    ArtifactBudget budget;
    publish(mesh, topology, request, budget);
    // Both files are read through the shown path of each request location.
    return {test::parseOrderedJson(test::readFile(request.jsonPath.shown)),
            floatsOf(request.positions.path.shown)};
}

// One chaining row: the topology's boundary edges and the segments and cycles expected in written
// order.
struct ChainCase {
    const char* name;
    std::vector<TopologyEdge> edges;  // ascending, as topology lists them
    // Each pair is a segment's start and end vertex, so reversed edges and the start point of each
    // run are checked.
    Segments segments;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> cycles;  // start, count
};

void PrintTo(const ChainCase& c, std::ostream* os) {
    *os << c.name;
}

class BoundaryChaining : public testing::TestWithParam<ChainCase> {};

// Each case publishes over an eight-vertex numbered mesh, so every index up to 7 is valid.
TEST_P(BoundaryChaining, SegmentsAndCycles) {
    const ChainCase& c = GetParam();
    test::TempDir dir;
    const Published out = publishTo(dir, "boundaryEdge", publishBoundaryEdgeArtifact,
                                    numberedMesh(8), topologyWith(c.edges, {}));
    EXPECT_EQ(segmentsOf(out.positions), c.segments);
    // Six floats per segment. A size mismatch makes the per-cycle checks meaningless, so it stops
    // the test.
    ASSERT_EQ(out.positions.size(), 6 * c.segments.size());
    const ordered_json& doc = out.document;
    EXPECT_EQ(doc["segmentCount"], c.segments.size());
    EXPECT_EQ(doc["buffers"]["positions"]["count"], 6 * c.segments.size());
    // A cycle's start is a segment offset and its count a number of segments, so a cycle list
    // covers the segments in order.
    ASSERT_EQ(doc["cycleCount"], c.cycles.size());
    for (std::size_t k = 0; k < c.cycles.size(); ++k) {
        EXPECT_EQ(doc["cycles"][k],
                  (ordered_json{{"start", c.cycles[k].first}, {"count", c.cycles[k].second}}));
    }
    // Each segment counts as one defect, and the summary is displayable only when at least one
    // segment exists.
    EXPECT_EQ(doc["displaySummary"]["defectCount"], c.segments.size());
    EXPECT_EQ(doc["displaySummary"]["displayable"], !c.segments.empty());
}

// ClosedTriangle traces 0 to 1 to 2 and back as one cycle starting at 0 with 3 segments;
// OpenChainFromItsEnd begins at vertex 5, the chain's end, and gives one run of 2; NoEdges writes
// nothing and no cycles.
INSTANTIATE_TEST_SUITE_P(
    Table, BoundaryChaining,
    testing::Values(
        ChainCase{"ClosedTriangle", {{0, 1}, {0, 2}, {1, 2}}, {{0, 1}, {1, 2}, {2, 0}}, {{0, 3}}},
        ChainCase{"OpenChainFromItsEnd", {{5, 6}, {6, 7}}, {{5, 6}, {6, 7}}, {{0, 2}}},
        // Chain 2-0-1-3: edge 0 has two ends of degree 2, so its run starts
        // at 0 and leaves the edge behind it to a run of its own.
        ChainCase{"ChainEnteredInside",
                  {{0, 1}, {0, 2}, {1, 3}},
                  {{0, 1}, {1, 3}, {2, 0}},
                  {{0, 2}, {2, 1}}},
        // Two loops sharing vertex 1 (degree 4): the run starts there, not at 0.
        ChainCase{"FourEdgeVertexIsARunEnd",
                  {{0, 1}, {0, 2}, {1, 2}, {1, 3}, {1, 4}, {3, 4}},
                  {{1, 0}, {0, 2}, {2, 1}, {1, 3}, {3, 4}, {4, 1}},
                  {{0, 6}}},
        // Two loops sharing vertex 4, entered away from it: each loop closes
        // at the shared vertex's first unused edge.
        ChainCase{"RunsPassThroughASharedVertex",
                  {{0, 1}, {0, 4}, {1, 4}, {2, 3}, {2, 4}, {3, 4}},
                  {{0, 1}, {1, 4}, {4, 0}, {2, 3}, {3, 4}, {4, 2}},
                  {{0, 3}, {3, 3}}},
        ChainCase{"NoEdges", {}, {}, {}}),
    [](const auto& info) { return info.param.name; });

TEST(BoundaryEdgeWriter, OpenBoxRimIsOneClosedRun) {
    // Removing the two top faces, starting at kBoxTop0, leaves the four edges around the open top
    // as the box's only boundary edges.
    IndexedMesh box = testmesh::box({0, 0, 0}, {1, 2, 3});
    box.faces.erase(box.faces.begin() + testmesh::kBoxTop0,
                    box.faces.begin() + testmesh::kBoxTop0 + 2);
    std::vector<FaceRecord> records;
    // Face records and topology come from the real builders, so the edges arrive in the order
    // topology produces them.
    ASSERT_TRUE(buildFaceRecords(box.vertices, box.faces, records).ok);
    TopologyResult topology;
    ASSERT_TRUE(computeTopology(box.vertices, box.faces, records, topology, 256).ok);
    test::TempDir dir;
    const Published out =
        publishTo(dir, "boundaryEdge", publishBoundaryEdgeArtifact, box, topology);
    // The whole rim is one cycle of four segments starting at segment 0.
    EXPECT_EQ(out.document["cycles"], test::parseOrderedJson(R"([{"start":0,"count":4}])"));
    // Each segment starts where the one before ended, and the run closes.
    ASSERT_EQ(out.positions.size(), 24u);
    // For each k, the end of segment k must equal the start of segment (k + 1) mod 4. With k = 3
    // this wraps to segment 0, which proves the run closes.
    for (std::size_t k = 0; k < 4; ++k) {
        const std::size_t next = (k + 1) % 4;
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(out.positions[6 * k + 3 + c], out.positions[6 * next + c]);
        }
        EXPECT_EQ(out.positions[6 * k + 2], 3.0f) << "the rim lies on the open top";
    }
}

TEST(EdgeWriters, DocumentsWithABuffer) {
    test::TempDir dir;
    IndexedMesh mesh = numberedMesh(4);
    // Vertex 3 no longer follows the numbering, so its coordinates show float32 narrowing: 0.1 and
    // 1e-3 become their float values.
    mesh.vertices[3] = {0.1, -7, 1e-3};
    // One boundary edge (1, 3) and two non-manifold edges (0, 2) and (2, 3) over four vertices.
    const TopologyResult topology = topologyWith({{1, 3}}, {{0, 2}, {2, 3}});

    const Published boundary =
        publishTo(dir, "boundaryEdge", publishBoundaryEdgeArtifact, mesh, topology);
    // Keys are compared in written order. The boundary document puts meshRef before displaySummary
    // and ends with cycleCount and cycles after buffers.
    EXPECT_EQ(keysOf(boundary.document),
              (std::vector<std::string>{"schemaVersion", "artifactType", "payloadKind", "type",
                                        "source", "sourceCoordinateSpace", "coordinateSpace",
                                        "renderable", "segmentCount", "meshRef", "displaySummary",
                                        "buffers", "cycleCount", "cycles"}));
    // A document with a positions buffer has schemaVersion 2; the inline documents in
    // InlineDocuments have 1.
    EXPECT_EQ(boundary.document["schemaVersion"], 2);
    EXPECT_EQ(boundary.document["artifactType"], "boundaryEdge");
    EXPECT_EQ(boundary.document["payloadKind"], "edgeSegments");
    EXPECT_EQ(boundary.document["type"], "boundaryEdges");
    EXPECT_EQ(boundary.document["source"], "post_cleanup_mesh");
    EXPECT_EQ(boundary.document["sourceCoordinateSpace"], "post_cleanup_mesh");
    EXPECT_EQ(boundary.document["coordinateSpace"], "viewer_mesh");
    EXPECT_EQ(boundary.document["renderable"], true);
    EXPECT_EQ(boundary.document["meshRef"], "files/acceptedMesh.json");
    EXPECT_EQ(boundary.document["buffers"],
              test::parseOrderedJson(R"({"positions":{"ref":"files/boundaryEdge.positions.f32.bin",
                                     "componentType":"float32","count":6}})"));
    // Vertex 1 is (1, 2.25, -1) and vertex 3 is (0.1, -7, 1e-3), so the buffer holds one segment
    // of six floats.
    EXPECT_EQ(boundary.positions, (std::vector<float>{1, 2.25f, -1, 0.1f, -7, 1e-3f}));
    // The first focus target is named after the artifact type, points at its positions buffer, and
    // for boundary edges has the warning tone.
    const ordered_json& target = boundary.document["displaySummary"]["focusTargets"][0];
    EXPECT_EQ(target["key"], "boundaryEdge:0");
    EXPECT_EQ(target["source"], "boundaryEdge:positions");
    EXPECT_EQ(target["tone"], "warning");
    // Two endpoints of the single segment give pointCount 2.
    EXPECT_EQ(target["bounds"]["pointCount"], 2);

    const Published nm = publishTo(dir, "nmEdge", publishNmEdgeArtifact, mesh, topology);
    // The non-manifold document puts displaySummary before meshRef and has no cycle keys.
    EXPECT_EQ(
        keysOf(nm.document),
        (std::vector<std::string>{"schemaVersion", "artifactType", "payloadKind", "type", "source",
                                  "sourceCoordinateSpace", "coordinateSpace", "renderable",
                                  "segmentCount", "displaySummary", "meshRef", "buffers"}));
    EXPECT_EQ(nm.document["artifactType"], "nmEdge");
    EXPECT_EQ(nm.document["type"], "edges");
    EXPECT_EQ(nm.document["segmentCount"], 2);
    EXPECT_EQ(nm.document["buffers"]["positions"]["ref"], "files/nmEdge.positions.f32.bin");
    EXPECT_EQ(nm.document["buffers"]["positions"]["count"], 12);
    // Endpoints are written per segment, so vertex 2 appears twice: once ending (0, 2) and once
    // starting (2, 3).
    EXPECT_EQ(nm.positions,
              (std::vector<float>{0, 0.25f, 0, 2, 4.25f, -2, 2, 4.25f, -2, 0.1f, -7, 1e-3f}));
    const ordered_json& danger = nm.document["displaySummary"]["focusTargets"][0];
    EXPECT_EQ(danger["key"], "nmEdge:0");
    EXPECT_EQ(danger["source"], "nmEdge:positions");
    EXPECT_EQ(danger["tone"], "danger");
    // Bounds over the four endpoints: x from 0 to 2, y from -7 at vertex 3 to 4.25 at vertex 2, z
    // from -2 to 0.001.
    EXPECT_EQ(danger["bounds"]["min"], test::parseOrderedJson(R"({"x":0,"y":-7,"z":-2})"));
    EXPECT_EQ(danger["bounds"]["max"], test::parseOrderedJson(R"({"x":2,"y":4.25,"z":0.001})"));
    // pointCount counts endpoints with repeats, so the shared vertex 2 makes it 4.
    EXPECT_EQ(danger["bounds"]["pointCount"], 4);
}

// Without a buffer the boundary document lists each vertex once with the
// mesh's coordinates, the non-manifold one every endpoint as float32 (1e-50
// does not survive float32).
TEST(EdgeWriters, InlineDocuments) {
    test::TempDir dir;
    // Vertex 1 has x = 1e-50, a double that keeps its value but becomes 0 in float32.
    const IndexedMesh mesh{{{0, 0, 0}, {1e-50, 2, 0.5}, {1, 1, 1}}, {{0, 1, 2}}};
    const TopologyResult topology = topologyWith({{0, 1}, {0, 2}, {1, 2}}, {{0, 1}, {1, 2}});
    ArtifactBudget budget;
    // An empty positions location selects the inline form, with vertices and indices in the
    // document and no buffer file.
    publishBoundaryEdgeArtifact(mesh, topology,
                                {dir / "boundaryEdge.json", "files/acceptedMesh.json", {}}, budget);
    publishNmEdgeArtifact(mesh, topology, {dir / "nmEdge.json", "files/acceptedMesh.json", {}},
                          budget);
    // Both documents share these bounds. 1e-50 is above 0, so min x is still 0, and it becomes 0
    // in float32, so both agree: center (0.5, 1, 0.5), size (1, 2, 1) and maxSize 2.
    const std::string bounds =
        R"("bounds":{"center":{"x":0.5,"y":1,"z":0.5},"min":{"x":0,"y":0,"z":0},)"
        R"("max":{"x":1,"y":2,"z":1},"size":{"x":1,"y":2,"z":1},"maxSize":2,)";
    // The three boundary edges chain into one closed run given as index pairs over vertices listed
    // once. pointCount is still 6, two per segment.
    EXPECT_EQ(
        test::readFile(dir / "boundaryEdge.json"),
        R"({"schemaVersion":1,"artifactType":"boundaryEdge","payloadKind":"edgeSegments",)"
        R"("type":"boundaryEdges","source":"post_cleanup_mesh","sourceCoordinateSpace":)"
        R"("post_cleanup_mesh","coordinateSpace":"viewer_mesh","renderable":true,"segmentCount":3,)"
        R"("meshRef":"files/acceptedMesh.json","displaySummary":{"schemaVersion":1,)"
        R"("displayable":true,"defectCount":3,"focusTargets":[{"key":"boundaryEdge:0",)"
        R"("source":"boundaryEdge:positions","tone":"warning",)" +
            bounds +
            R"("pointCount":6}}]},"vertices":[[0,0,0],[1e-50,2,0.5],[1,1,1]],)"
            R"("indices":[[0,1],[1,2],[2,0]],"cycleCount":1,"cycles":[{"start":0,"count":3}]})");
    // The two non-manifold segments give four endpoint entries with the shared vertex 1 repeated,
    // and 1e-50 printed as 0 after float32 narrowing.
    EXPECT_EQ(
        test::readFile(dir / "nmEdge.json"),
        R"({"schemaVersion":1,"artifactType":"nmEdge","payloadKind":"edgeSegments",)"
        R"("type":"edges","source":"post_cleanup_mesh","sourceCoordinateSpace":)"
        R"("post_cleanup_mesh","coordinateSpace":"viewer_mesh","renderable":true,"segmentCount":2,)"
        R"("displaySummary":{"schemaVersion":1,"displayable":true,"defectCount":2,)"
        R"("focusTargets":[{"key":"nmEdge:0","source":"nmEdge:positions","tone":"danger",)" +
            bounds +
            R"("pointCount":4}}]},"meshRef":"files/acceptedMesh.json",)"
            R"("vertices":[[0,0,0],[0,2,0.5],[0,2,0.5],[1,1,1]],"indices":[[0,1],[2,3]]})");
}

TEST(EdgeWriters, NoEdgesGiveAnEmptyBufferAndNothingToShow) {
    test::TempDir dir;
    const TopologyResult topology = topologyWith({}, {});
    // No edges still writes the document and an empty positions buffer.
    const Published nm = publishTo(dir, "nmEdge", publishNmEdgeArtifact, numberedMesh(3), topology);
    EXPECT_EQ(nm.document["segmentCount"], 0);
    EXPECT_EQ(nm.document["buffers"]["positions"]["count"], 0);
    // The buffer file exists with size 0, and its count in the document is 0.
    EXPECT_EQ(fs::file_size(dir / "nmEdge.positions.f32.bin"), 0u);
    EXPECT_EQ(nm.document["displaySummary"],
              test::parseOrderedJson(R"({"schemaVersion":1,"displayable":false,"defectCount":0,
                  "missingGeometryReason":"geometry_unavailable","focusTargets":[]})"));
    EXPECT_FALSE(nm.document.contains("cycles"));
}

// One refusal, expected message for each writer, since the messages name the edge kind and can
// differ in which check fails first.
struct EdgeRefusal {
    const char* name;
    std::function<void(IndexedMesh&, TopologyResult&, EdgeArtifactRequest&, ArtifactBudget&)>
        change;
    std::string boundaryMessage;
    std::string nmMessage;
};

// Every refusal leaves the directory empty and the budget untouched.
TEST(EdgeWriters, RefusalsWriteNothing) {
    // EdgeOntoItself pairs vertex 4 with itself, and VertexPastTheEnd uses 6, equal to the
    // six-vertex mesh's count; BufferOverTheFileCount sets the budget's file limit to 1 and
    // expects artifact_too_large from both writers.
    const std::vector<EdgeRefusal> cases{
        {"EmptyMesh", [](auto& m, auto&, auto&, auto&) { m.faces.clear(); },
         "artifact mesh is empty", "artifact mesh is empty"},
        {"HalfPositionsPair", [](auto&, auto&, auto& r, auto&) { r.positions.ref.clear(); },
         "boundary edge positions binary path/ref pair is invalid",
         "non-manifold edge positions binary path/ref pair is invalid"},
        {"NoDocumentPath", [](auto&, auto&, auto& r, auto&) { r.jsonPath.clear(); },
         "boundary edge artifact input is unavailable",
         "non-manifold edge artifact input is unavailable"},
        {"NoMeshRef", [](auto&, auto&, auto& r, auto&) { r.meshRef.clear(); },
         "boundary edge artifact input is unavailable",
         "non-manifold edge artifact input is unavailable"},
        {"TopologyNotValid", [](auto&, auto& t, auto&, auto&) { t.state = EvidenceState::invalid; },
         "boundary edge artifact input is unavailable",
         "non-manifold edge artifact input is unavailable"},
        {"EdgeOntoItself",
         [](auto&, auto& t, auto&, auto&) {
             t.boundaryEdges.push_back({4, 4});
             t.nonManifoldEdges.push_back({4, 4});
         },
         "boundary edge references an invalid display vertex",
         "non-manifold edge references an invalid display vertex"},
        {"VertexPastTheEnd",
         [](auto&, auto& t, auto&, auto&) {
             t.boundaryEdges.push_back({2, 6});
             t.nonManifoldEdges.push_back({2, 6});
         },
         "boundary edge references an invalid display vertex",
         "non-manifold edge references an invalid display vertex"},
        {"CoordinateBeyondFloat32", [](auto& m, auto&, auto&, auto&) { m.vertices[1].y = 1e39; },
         "artifact float32 value is non-finite or overflows",
         "artifact float32 value is non-finite or overflows"},
        // The boundary writer checks every edge before any segment, the
        // non-manifold writer each edge as it reaches it.
        {"OverflowBeforeALaterBadEdge",
         [](auto& m, auto& t, auto&, auto&) {
             // The mesh overflow sits on vertex 1, used by the first edge, while the added edge
             // (5, 5) comes last, so the two messages show which check each writer reaches first.
             m.vertices[1].y = 1e39;
             t.boundaryEdges.push_back({5, 5});
             t.nonManifoldEdges.push_back({5, 5});
         },
         "boundary edge references an invalid display vertex",
         "artifact float32 value is non-finite or overflows"},
        {"BufferOverTheFileCount", [](auto&, auto&, auto&, auto& b) { b.fileLimit = 1; },
         "artifact_too_large", "artifact_too_large"},
    };
    // Each case runs against both writers with a fresh directory, a six-vertex mesh and two valid
    // edges (0, 1) and (1, 2), so only the case's change can cause the refusal.
    for (const EdgeRefusal& c : cases) {
        for (const bool boundary : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (boundary ? " boundary" : " nm"));
            test::TempDir dir;
            IndexedMesh mesh = numberedMesh(6);
            TopologyResult topology = topologyWith({{0, 1}, {1, 2}}, {{0, 1}, {1, 2}});
            const std::string type = boundary ? "boundaryEdge" : "nmEdge";
            EdgeArtifactRequest request{
                dir / (type + ".json"),
                "files/acceptedMesh.json",
                {dir / (type + ".positions.f32.bin"), "files/" + type + ".positions.f32.bin"}};
            ArtifactBudget budget;
            c.change(mesh, topology, request, budget);
            // The budget is copied after the change, so a changed file limit stays in the
            // comparison and only the publish call's reservations are checked.
            const ArtifactBudget before = budget;
            EXPECT_EQ(errorOf([&] {
                          (boundary ? publishBoundaryEdgeArtifact : publishNmEdgeArtifact)(
                              mesh, topology, request, budget);
                      }),
                      boundary ? c.boundaryMessage : c.nmMessage);
            // No document, buffer or partial file may be left behind by a refused publish.
            EXPECT_TRUE(fs::is_empty(dir.path()));
            EXPECT_EQ(budget.reservedFiles, before.reservedFiles);
            EXPECT_EQ(budget.reservedBytes, before.reservedBytes);
        }
    }
}

}  // namespace edge_artifact_writer_test
}  // namespace vantrel
