// The self-intersection face set writer.
#include "artifacts/writers/self_intersection_artifact.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/artifact_reading.h"
#include "tests/support/json_io.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace self_intersection_artifact_test {

using test::errorOf;

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Reads a written buffer back as raw float32 words in host byte order, which the byte-for-byte
// comparisons below rely on.
std::vector<float> floatsOf(const fs::path& path) {
    const std::string bytes = test::readFile(path);
    // Integer division drops any trailing partial word, so a file of 7 bytes yields one float.
    std::vector<float> values(bytes.size() / 4);
    // An empty file skips memcpy entirely, so the empty vector's data pointer is never passed.
    if (!values.empty()) {
        std::memcpy(values.data(), bytes.data(), 4 * values.size());
    }
    return values;
}

// Requests both the JSON document and a separate vertex buffer, each given as an on-disk path
// paired with the ref the document will record; this is the buffered, schema-3 form.
SelfIntersectionArtifactRequest bufferedRequest(const test::TempDir& dir) {
    return {dir / "selfIntersectionFace.json",
            "files/acceptedMesh.json",
            {dir / "selfIntersectionFace.vertices.f32.bin",
             "files/selfIntersectionFace.vertices.f32.bin"}};
}

// An exact report of the given pairs.
SelfIntersectionReport exactReport(std::vector<SelfIntersectionPair> pairs) {
    // The count is taken before the move, since pairs is empty once moved.
    SelfIntersectionReport r;
    // An exact report needs its total to equal the stored pairs; the refusal cases break exactly
    // this and the exact flag.
    r.totalPairCount = static_cast<std::uint32_t>(pairs.size());
    r.pairs = std::move(pairs);
    // Above the 5000 pairs the truncated test stores, so the limit itself never forces truncation
    // here.
    r.collectionLimit = 5001;
    r.totalPairCountExact = true;
    return r;
}

// Faces 0 = (0,1,2), 1 = (2,3,0), 2 = (3,4,5); vertex i sits at x = i + 0.1.
IndexedMesh threeFaces() {
    IndexedMesh m;
    for (int i = 0; i < 6; ++i) {
        // Each vertex has distinct x, y and z, so a wrong index or swapped component changes the
        // read-back floats.
        m.vertices.push_back({i + 0.1, 2.0 * i, -0.5 * i});
    }
    m.faces = {{0, 1, 2}, {2, 3, 0}, {3, 4, 5}};
    return m;
}

// Pairs (0,1) and (1,2) together touch vertices 0 through 5, so all six vertices are exported,
// giving 6 times 3 = 18 floats in the buffer.
TEST(SelfIntersectionFaceWriter, PairsWithTheirDistinctVertices) {
    test::TempDir dir;
    ArtifactBudget budget;
    const IndexedMesh mesh = threeFaces();
    publishSelfIntersectionFaceArtifact(mesh, exactReport({{0, 1}, {1, 2}}), bufferedRequest(dir),
                                        budget);
    const ordered_json doc =
        test::parseOrderedJson(test::readFile(dir / "selfIntersectionFace.json"));
    // ordered_json keeps insertion order, so this collects the keys exactly as the writer emitted
    // them.
    std::vector<std::string> keys;
    for (const auto& item : doc.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion",
                                              "artifactType",
                                              "payloadKind",
                                              "type",
                                              "source",
                                              "sourceCoordinateSpace",
                                              "coordinateSpace",
                                              "meshRef",
                                              "totalPairCount",
                                              "totalPairCountExact",
                                              "totalPairCountLowerBound",
                                              "ambiguousPairCountLowerBound",
                                              "collectionLimit",
                                              "exportedPairCount",
                                              "scanTruncated",
                                              "truncated",
                                              "vertexCount",
                                              "displaySummary",
                                              "buffers",
                                              "pairs"}));
    EXPECT_EQ(doc["schemaVersion"], 3);
    EXPECT_EQ(doc["artifactType"], "selfIntersectionFace");
    EXPECT_EQ(doc["payloadKind"], "faceSet");
    EXPECT_EQ(doc["type"], "selfIntersectionFaces");
    EXPECT_EQ(doc["source"], "post_cleanup_mesh");
    EXPECT_EQ(doc["sourceCoordinateSpace"], "post_cleanup_mesh");
    EXPECT_EQ(doc["coordinateSpace"], "viewer_mesh");
    EXPECT_EQ(doc["meshRef"], "files/acceptedMesh.json");
    EXPECT_EQ(doc["totalPairCount"], 2);
    EXPECT_EQ(doc["totalPairCountExact"], true);
    EXPECT_EQ(doc["collectionLimit"], 5001);
    EXPECT_EQ(doc["exportedPairCount"], 2);
    EXPECT_EQ(doc["scanTruncated"], false);
    EXPECT_EQ(doc["vertexCount"], 6);
    EXPECT_EQ(doc["buffers"], test::parseOrderedJson(R"({"vertices":{
        "ref":"files/selfIntersectionFace.vertices.f32.bin","componentType":"float32",
        "count":18}})"));
    // Local indices happen to equal mesh indices here because vertices are first seen in order 0,
    // 1, 2, 3, 4, 5.
    EXPECT_EQ(doc["pairs"], test::parseOrderedJson(R"([
        {"faceAId":0,"faceBId":1,"faceA":[0,1,2],"faceB":[2,3,0]},
        {"faceAId":1,"faceBId":2,"faceA":[2,3,0],"faceB":[3,4,5]}])"));
    // All pairs collapse into one focus target covering every exported point, hence 6 points and a
    // single defect.
    const ordered_json& target = doc["displaySummary"]["focusTargets"][0];
    EXPECT_EQ(doc["displaySummary"]["defectCount"], 1) << "one defect however many pairs";
    EXPECT_EQ(target["key"], "selfIntersectionFace:0");
    EXPECT_EQ(target["source"], "selfIntersectionFace:vertices");
    EXPECT_EQ(target["tone"], "danger");
    EXPECT_EQ(target["bounds"]["pointCount"], 6);

    // The buffer must hold the exported vertices in first-seen order; with all six used this
    // equals the mesh order narrowed to float.
    std::vector<float> expected;
    for (const Vec3& p : mesh.vertices) {
        expected.insert(expected.end(), {float(p.x), float(p.y), float(p.z)});
    }
    EXPECT_EQ(floatsOf(dir / "selfIntersectionFace.vertices.f32.bin"), expected);
}

// A real collection over two crossing cubes: every exported face reads back
// as the mesh's own corners, in float32.
TEST(SelfIntersectionFaceWriter, CollectedPairsReadBackAsTheirFaces) {
    // The box pokes through the cube's faces, so a real collection finds crossing face pairs
    // instead of a hand-made list.
    IndexedMesh mesh = testmesh::cube(0, 1);
    testmesh::append(mesh, testmesh::box({0.5, 0.25, 0.25}, {1.5, 0.75, 1.5}));
    SelfIntersectionReport report;
    // 5000 is the collection limit passed to the scan; the pairs found here stay under it.
    ASSERT_TRUE(collectSelfIntersections(mesh.vertices, mesh.faces, 5000, report).ok);
    ASSERT_FALSE(report.pairs.empty());
    test::TempDir dir;
    ArtifactBudget budget;
    publishSelfIntersectionFaceArtifact(mesh, report, bufferedRequest(dir), budget);
    const ordered_json doc =
        test::parseOrderedJson(test::readFile(dir / "selfIntersectionFace.json"));
    const std::vector<float> vertices = floatsOf(dir / "selfIntersectionFace.vertices.f32.bin");
    // The buffer holds three floats per exported vertex, so its length must match the document's
    // vertexCount exactly.
    ASSERT_EQ(vertices.size(), 3 * doc["vertexCount"].get<std::size_t>());
    EXPECT_EQ(doc["exportedPairCount"], report.pairs.size());
    EXPECT_EQ(doc["totalPairCount"], report.totalPairCount);
    ASSERT_EQ(doc["pairs"].size(), report.pairs.size());
    for (const ordered_json& pair : doc["pairs"]) {
        for (const char* side : {"A", "B"}) {
            // Builds "faceAId"/"faceBId" and "faceA"/"faceB" so both sides of a pair run the same
            // checks.
            const std::size_t face = pair[std::string("face") + side + "Id"];
            ASSERT_LT(face, mesh.faces.size());
            const ordered_json& local = pair[std::string("face") + side];
            for (int c = 0; c < 3; ++c) {
                const std::size_t v = local[c];
                // Bounds-checks the local index before reading so a bad index fails the assertion
                // instead of reading past the vector.
                ASSERT_LT(3 * v + 2, vertices.size());
                // Each local corner must read back as the mesh corner at the same position in the
                // referenced face, narrowed to float32.
                const Vec3& p = mesh.vertices[mesh.faces[face][c]];
                EXPECT_EQ(vertices[3 * v], float(p.x));
                EXPECT_EQ(vertices[3 * v + 1], float(p.y));
                EXPECT_EQ(vertices[3 * v + 2], float(p.z));
            }
        }
    }
}

// An empty vertex request pair makes the writer inline the vertices, giving schema 2 and a single
// file.
TEST(SelfIntersectionFaceWriter, InlineVerticesKeepTheMeshCoordinates) {
    test::TempDir dir;
    ArtifactBudget budget;
    IndexedMesh mesh = threeFaces();
    // 1e-50 underflows to zero in float32, so seeing it back proves inline vertices keep full
    // double precision.
    mesh.vertices[3] = {1e-50, 0.25, 3};
    publishSelfIntersectionFaceArtifact(
        mesh, exactReport({{1, 2}}),
        {dir / "selfIntersectionFace.json", "files/acceptedMesh.json", {}}, budget);
    // Only the JSON document may exist; no vertex buffer is written in the inline form.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    const ordered_json doc =
        test::parseOrderedJson(test::readFile(dir / "selfIntersectionFace.json"));
    EXPECT_EQ(doc["schemaVersion"], 2);
    EXPECT_FALSE(doc.contains("buffers"));
    // Face 1 = (2,3,0), then face 2 adds 4 and 5.
    EXPECT_EQ(doc["vertices"], test::parseOrderedJson(R"([[2.1,4,-1],[1e-50,0.25,3],[0.1,0,-0],
                                                       [4.1,8,-2],[5.1,10,-2.5]])"));
    // Face 2 = (3,4,5) maps 3 to its earlier local index 1 and 4, 5 to new indices 3, 4, giving
    // [1,3,4].
    EXPECT_EQ(doc["pairs"], test::parseOrderedJson(
                                R"([{"faceAId":1,"faceBId":2,"faceA":[0,1,2],"faceB":[1,3,4]}])"));
}

// A scan stopped at its limit publishes the counts it met; the pairs are a
// lower bound.
TEST(SelfIntersectionFaceWriter, TruncatedScanKeepsItsCounts) {
    test::TempDir dir;
    ArtifactBudget budget;
    SelfIntersectionReport report;
    // All 5000 stored pairs repeat (0,1), whose faces touch vertices 0 to 3, hence vertexCount 4
    // below.
    report.pairs.assign(5000, {0, 1});
    report.totalPairCount = 7000;
    report.ambiguousPairCountLowerBound = 3;
    report.collectionLimit = 5001;
    // With scanTruncated set and totalPairCountExact left false, the total of 7000 is published as
    // a lower bound rather than an exact count.
    report.scanTruncated = true;
    publishSelfIntersectionFaceArtifact(threeFaces(), report, bufferedRequest(dir), budget);
    const ordered_json doc =
        test::parseOrderedJson(test::readFile(dir / "selfIntersectionFace.json"));
    EXPECT_EQ(doc["totalPairCount"], 7000);
    EXPECT_EQ(doc["totalPairCountLowerBound"], 7000);
    EXPECT_EQ(doc["totalPairCountExact"], false);
    EXPECT_EQ(doc["ambiguousPairCountLowerBound"], 3);
    EXPECT_EQ(doc["exportedPairCount"], 5000);
    EXPECT_EQ(doc["scanTruncated"], true);
    // The document marks itself truncated because the stored pairs fall short of the counted
    // total.
    EXPECT_EQ(doc["truncated"], true);
    EXPECT_EQ(doc["vertexCount"], 4);
    EXPECT_EQ(doc["pairs"].size(), 5000u);
}

// With no pairs nothing is exported, yet the vertex buffer file is still committed, empty, and the
// summary reports the geometry as unavailable.
TEST(SelfIntersectionFaceWriter, NoPairsGiveNothingToShow) {
    test::TempDir dir;
    ArtifactBudget budget;
    publishSelfIntersectionFaceArtifact(threeFaces(), exactReport({}), bufferedRequest(dir),
                                        budget);
    const ordered_json doc =
        test::parseOrderedJson(test::readFile(dir / "selfIntersectionFace.json"));
    EXPECT_EQ(doc["vertexCount"], 0);
    EXPECT_EQ(doc["pairs"], ordered_json::array());
    EXPECT_EQ(doc["buffers"]["vertices"]["count"], 0);
    EXPECT_EQ(fs::file_size(dir / "selfIntersectionFace.vertices.f32.bin"), 0u);
    EXPECT_EQ(doc["displaySummary"],
              test::parseOrderedJson(R"({"schemaVersion":1,"displayable":false,"defectCount":0,
                  "missingGeometryReason":"geometry_unavailable","focusTargets":[]})"));
}

// One refusal case: a name for the trace, a mutation applied to otherwise valid inputs, and the
// exact error text expected.
struct FaceSetRefusal {
    const char* name;
    std::function<void(IndexedMesh&, SelfIntersectionReport&, SelfIntersectionArtifactRequest&,
                       ArtifactBudget&)>
        change;
    const char* message;
};

// Every refusal leaves the directory empty and the budget untouched.
TEST(SelfIntersectionFaceWriter, RefusalsWriteNothing) {
    const char* const inconsistent = "self-intersection artifact input is inconsistent";
    // Each case changes one thing in the valid three-face input with pairs (0,1) and (1,2).
    const std::vector<FaceSetRefusal> cases{
        {"EmptyMesh", [](auto& m, auto&, auto&, auto&) { m.vertices.clear(); },
         "artifact mesh is empty"},
        {"HalfVerticesPair", [](auto&, auto&, auto& q, auto&) { q.vertices.path.clear(); },
         "self-intersection vertices binary path/ref pair is invalid"},
        {"NoDocumentPath", [](auto&, auto&, auto& q, auto&) { q.jsonPath.clear(); }, inconsistent},
        {"NoMeshRef", [](auto&, auto&, auto& q, auto&) { q.meshRef.clear(); }, inconsistent},
        {"ExactButPairsMissing", [](auto&, auto& r, auto&, auto&) { r.totalPairCount = 3; },
         inconsistent},
        {"MorePairsThanCounted",
         [](auto&, auto& r, auto&, auto&) {
             // Two pairs against a non-exact total of 1 is still inconsistent, since stored pairs
             // can never exceed the total.
             r.totalPairCountExact = false;
             r.totalPairCount = 1;
         },
         inconsistent},
        {"ExactDespiteAmbiguity",
         [](auto&, auto& r, auto&, auto&) { r.ambiguousPairCountLowerBound = 1; }, inconsistent},
        {"ExactDespiteTruncation", [](auto&, auto& r, auto&, auto&) { r.scanTruncated = true; },
         inconsistent},
        // The first pair is collected before the second is found wrong.
        {"FaceEqualToTheFaceCount", [](auto&, auto& r, auto&, auto&) { r.pairs[1].faceBId = 3; },
         "self-intersection pair references an invalid face"},
        {"CoordinateBeyondFloat32", [](auto& m, auto&, auto&, auto&) { m.vertices[4].z = -1e39; },
         "artifact float32 value is non-finite or overflows"},
        {"OverTheByteBudget",
         [](auto&, auto&, auto&, auto& b) { b.reservedBytes = b.byteLimit - 100; },
         "artifact_too_large"},
    };
    // Each case gets its own directory, inputs and budget, so one case's writes or reservations
    // cannot leak into the next.
    for (const FaceSetRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        IndexedMesh mesh = threeFaces();
        SelfIntersectionReport report = exactReport({{0, 1}, {1, 2}});
        SelfIntersectionArtifactRequest request = bufferedRequest(dir);
        ArtifactBudget budget;
        // The mutation runs before the snapshot, so a case that edits the budget is compared
        // against its edited values.
        c.change(mesh, report, request, budget);
        const ArtifactBudget before = budget;
        EXPECT_EQ(
            errorOf([&] { publishSelfIntersectionFaceArtifact(mesh, report, request, budget); }),
            c.message);
        // The directory must stay empty, which means every check, including the one on the second
        // pair and the byte budget, runs before any file is written.
        EXPECT_TRUE(fs::is_empty(dir.path()));
        EXPECT_EQ(budget.reservedFiles, before.reservedFiles);
        EXPECT_EQ(budget.reservedBytes, before.reservedBytes);
    }
}

}  // namespace self_intersection_artifact_test
}  // namespace vantrel
