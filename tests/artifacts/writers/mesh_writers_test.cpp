// The triangle-mesh, binary STL and face-index writers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "artifacts/writers/artifact_file_output.h"
#include "artifacts/writers/face_index_writer.h"
#include "artifacts/writers/stl_writer.h"
#include "artifacts/writers/triangle_mesh_writer.h"
#include "meshcore/input/stl_reader.h"
#include "tests/support/artifact_reading.h"
#include "tests/support/temp_dir.h"

namespace vantrel {
namespace mesh_writers_test {

using test::errorOf;
using test::namesIn;

namespace fs = std::filesystem;
using test::readFile;

// Reinterprets the floats' storage as raw bytes, four per value in host byte order, so an expected
// binary buffer can be compared with a file read back as a string.
std::string floatBytes(const std::vector<float>& values) {
    return std::string(reinterpret_cast<const char*>(values.data()), 4 * values.size());
}

// Two faces sharing an edge, with coordinates that float32 rounds.
IndexedMesh twoFaces() {
    // Faces {0,1,2} and {0,3,1} share the edge between vertices 0 and 1. Vertex 3 at (0.1, 0.2, 5)
    // is the one whose x and y are not exact in float32, which shows in inline documents as
    // 0.100000001 and 0.200000003.
    return IndexedMesh{{{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0.1, 0.2, 5}}, {{0, 1, 2}, {0, 3, 1}}};
}

// Fields in order: the document path, the artifact type, the source coordinate space, the target
// coordinate space, and the positions buffer as a file path plus the relative ref the document
// records.
TriangleMeshArtifactRequest acceptedRequest(const fs::path& dir) {
    return {dir / "acceptedMesh.json",
            "acceptedMesh",
            "post_cleanup_mesh",
            "viewer_mesh",
            {dir / "acceptedMesh.positions.f32.bin", "files/acceptedMesh.positions.f32.bin"}};
}

// The buffer is a triangle soup, not indexed: each face's three corners are written out in face
// order, so two faces give 2 × 3 × 3 = 18 floats and "count":18. Face {0,3,1} expands to (0,0,0),
// (0.1,0.2,5), (2,0,0), the last nine values. The document's "source" and "sourceCoordinateSpace"
// both come from the one request field, and with an external buffer it has schemaVersion 2.
TEST(TriangleMeshWriter, WritesDocumentAndPositionsBuffer) {
    test::TempDir dir;
    ArtifactBudget budget;
    publishTriangleMeshArtifact(twoFaces(), acceptedRequest(dir.path()), budget);
    EXPECT_EQ(namesIn(dir.path()),
              (std::vector<std::string>{"acceptedMesh.json", "acceptedMesh.positions.f32.bin"}));
    EXPECT_EQ(readFile(dir / "acceptedMesh.json"),
              "{\"schemaVersion\":2,\"artifactType\":\"acceptedMesh\",\"payloadKind\":"
              "\"triangleMesh\",\"source\":\"post_cleanup_mesh\",\"sourceCoordinateSpace\":"
              "\"post_cleanup_mesh\",\"coordinateSpace\":\"viewer_mesh\",\"buffers\":{"
              "\"positions\":{\"ref\":\"files/acceptedMesh.positions.f32.bin\",\"componentType\":"
              "\"float32\",\"count\":18}}}");
    EXPECT_EQ(readFile(dir / "acceptedMesh.positions.f32.bin"),
              floatBytes({0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0.1f, 0.2f, 5, 2, 0, 0}));
    // The document and the buffer are each reserved once against the budget.
    EXPECT_EQ(budget.reservedFiles.size(), 2u);
}

// The write step on its own: the document and the buffer go where it is told, whatever the
// request's own paths say; without a buffer the positions are inline and nothing else is
// written.
TEST(WriteTriangleMeshFiles, WritesTheDocumentAndTheBufferAtTheGivenPaths) {
    test::TempDir dir;
    const TriangleMeshArtifactRequest request = acceptedRequest(dir / "elsewhere");
    // The request points at dir/elsewhere, yet only doc.tmp and soup.tmp appear, so output paths
    // come from the arguments while the document still records the request's ref;
    // triangleMeshDocument supplies the expected text.
    writeTriangleMeshFiles(twoFaces(), request, dir / "doc.tmp", dir / "soup.tmp");
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"doc.tmp", "soup.tmp"}));
    EXPECT_EQ(readFile(dir / "doc.tmp"), triangleMeshDocument(twoFaces(), request));
    EXPECT_EQ(readFile(dir / "soup.tmp"),
              floatBytes({0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0.1f, 0.2f, 5, 2, 0, 0}));

    test::TempDir inlineDir;
    TriangleMeshArtifactRequest inlineRequest = request;
    // An empty positions pair means inline positions, so the soup path argument is ignored and no
    // file "soup" is created.
    inlineRequest.positions = {};
    writeTriangleMeshFiles(twoFaces(), inlineRequest, inlineDir / "doc.tmp", inlineDir / "soup");
    EXPECT_EQ(namesIn(inlineDir.path()), (std::vector<std::string>{"doc.tmp"}));
    EXPECT_EQ(readFile(inlineDir / "doc.tmp"), triangleMeshDocument(twoFaces(), inlineRequest));
}

// With no buffer pair the document has schemaVersion 1 and a "positions" array instead of
// "buffers"; float32 values print with nine significant digits, e.g. 0.1f as 0.100000001, enough
// to read back the same float.
TEST(TriangleMeshWriter, InlinePositionsWithoutABuffer) {
    test::TempDir dir;
    ArtifactBudget budget;
    const TriangleMeshArtifactRequest request{
        dir / "analysisMesh.json", "analysisMesh", "analysis_mesh", "viewer_mesh", {}};
    publishTriangleMeshArtifact(twoFaces(), request, budget);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"analysisMesh.json"}));
    EXPECT_EQ(readFile(dir / "analysisMesh.json"),
              "{\"schemaVersion\":1,\"artifactType\":\"analysisMesh\",\"payloadKind\":"
              "\"triangleMesh\",\"source\":\"analysis_mesh\",\"sourceCoordinateSpace\":"
              "\"analysis_mesh\",\"coordinateSpace\":\"viewer_mesh\",\"positions\":[0,0,0,2,0,0,0,"
              "3,0,0,0,0,0.100000001,0.200000003,5,2,0,0]}");
}

// One refusal case: a name for the instance, an edit applied to a fresh accepted request and mesh,
// and the exact error text publishing must then raise.
struct RequestCase {
    const char* name;
    std::function<void(TriangleMeshArtifactRequest&, IndexedMesh&)> change;
    const char* message;
};

// Lets googletest print a case by its name in failure output instead of dumping the struct's
// bytes.
void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

class TriangleMeshRefusal : public ::testing::TestWithParam<RequestCase> {};

// Every case must fail with its exact message, leave the directory with no file at all, and hold
// no reserved bytes, so a refusal either comes before any write or undoes it.
TEST_P(TriangleMeshRefusal, WritesNothing) {
    test::TempDir dir;
    TriangleMeshArtifactRequest request = acceptedRequest(dir.path());
    IndexedMesh mesh = twoFaces();
    // The edit works on this test's own copies, so cases never affect each other.
    GetParam().change(request, mesh);
    ArtifactBudget budget;
    EXPECT_EQ(errorOf([&] { publishTriangleMeshArtifact(mesh, request, budget); }),
              GetParam().message);
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_EQ(budget.reservedBytes, 0u);
}

// Cases cover an empty mesh, a half-set path/ref pair, missing metadata, an unknown type,
// coordinate spaces the accepted mesh may not use, a buffer path equal to the document path, a z
// of 1e39 beyond float32's largest finite value of about 3.4e38, and an oversized buffer; the last
// argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Table, TriangleMeshRefusal,
    ::testing::Values(
        RequestCase{"EmptyMesh", [](auto&, auto& m) { m.faces.clear(); }, "artifact mesh is empty"},
        RequestCase{"HalfPositionsPair", [](auto& r, auto&) { r.positions.ref.clear(); },
                    "positions binary path/ref pair is invalid"},
        RequestCase{"NoDocumentPath", [](auto& r, auto&) { r.jsonPath.clear(); },
                    "triangle mesh artifact metadata is incomplete"},
        RequestCase{"NoCoordinateSpace", [](auto& r, auto&) { r.coordinateSpace.clear(); },
                    "triangle mesh artifact metadata is incomplete"},
        RequestCase{"UnknownType", [](auto& r, auto&) { r.artifactType = "undercut"; },
                    "unsupported triangle mesh artifact type"},
        RequestCase{"AcceptedInAnalysisSpace",
                    [](auto& r, auto&) { r.sourceCoordinateSpace = "analysis_mesh"; },
                    "triangle mesh artifact coordinate contract is invalid"},
        RequestCase{"NotViewerSpace", [](auto& r, auto&) { r.coordinateSpace = "world"; },
                    "triangle mesh artifact coordinate contract is invalid"},
        RequestCase{"PositionsOverTheDocument",
                    [](auto& r, auto&) { r.positions.path = r.jsonPath; },
                    "artifact output paths must be distinct"},
        RequestCase{"CoordinateBeyondFloat32", [](auto&, auto& m) { m.vertices[3].z = 1e39; },
                    "artifact float32 value is non-finite or overflows"},
        RequestCase{"BufferOverBudget",
                    [](auto&, auto& m) {
                        // 932068 faces at 36 bytes each make a 33,554,448-byte positions buffer,
                        // which the default ArtifactBudget refuses before any file lands.
                        m.faces.assign(932068, {0, 1, 2});
                    },
                    "artifact_too_large"}),
    [](const auto& info) { return info.param.name; });

// Binary STL layout: an 80-byte zero header, a little-endian uint32 face count, then 50 bytes per
// face holding the normal and three corners (twelve float32 values) and a zero two-byte attribute,
// so two faces make 84 + 100 bytes. The normal is the raw cross product of the edges from the
// first corner, not scaled to unit length: (1,0,0) × (0,1,0) = (0,0,1) and (2,0,0) × (0,3,0) =
// (0,0,6).
TEST(StlWriter, BinaryLayoutWithUnnormalisedNormals) {
    test::TempDir dir;
    ArtifactBudget budget;
    const IndexedMesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {0, 3, 0}},
                           {{0, 1, 2}, {0, 3, 4}}};
    publishStlArtifact(mesh, {dir / "acceptedMesh.stl"}, budget);
    const std::string bytes = readFile(dir / "acceptedMesh.stl");
    ASSERT_EQ(bytes.size(), 84u + 2 * 50u);
    EXPECT_EQ(bytes.substr(0, 80), std::string(80, '\0'));
    // The count 2 as four little-endian bytes.
    EXPECT_EQ(bytes.substr(80, 4), std::string("\2\0\0\0", 4));
    EXPECT_EQ(bytes.substr(84, 50), floatBytes({0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0}) + '\0' + '\0');
    // Only the 48 float bytes of the second record are compared; its attribute bytes are the
    // file's last two.
    EXPECT_EQ(bytes.substr(134, 48), floatBytes({0, 0, 6, 0, 0, 0, 2, 0, 0, 0, 3, 0}));
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"acceptedMesh.stl"}));

    // One face alone is 134 bytes, and the reader takes the copy back.
    const IndexedMesh one{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
    // 84 + 1 × 50 = 134 bytes; the same budget serves both publishes.
    publishStlArtifact(one, {dir / "analysisMesh.stl"}, budget);
    EXPECT_EQ(fs::file_size(dir / "analysisMesh.stl"), 134u);
    std::vector<Vec3> vertices;
    std::vector<Face> faces;
    // Reads back the two-face file, not the one-face file, and checks that its second face's third
    // corner is (0,3,0) again.
    ASSERT_TRUE(readStlMesh(dir / "acceptedMesh.stl", vertices, faces, 1e-5).ok);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(vertices[faces[1][2]].y, 3.0);
}

TEST(StlWriter, RefusesWhatFloat32CannotHold) {
    test::TempDir dir;
    ArtifactBudget budget;
    // Corners within range whose normal is not: 2e19 squared passes the float32 range.
    const IndexedMesh normalOverflows{{{0, 0, 0}, {2e19, 0, 0}, {0, 2e19, 0}}, {{0, 1, 2}}};
    // The float32 check runs on the computed normal as well as on the corners, so this face is
    // refused although every coordinate converts.
    EXPECT_EQ(
        errorOf([&] { publishStlArtifact(normalOverflows, {dir / "acceptedMesh.stl"}, budget); }),
        "artifact float32 value is non-finite or overflows");
    // The same mesh with an empty path gets the path message instead, so the path is validated
    // before the float32 check.
    EXPECT_EQ(errorOf([&] { publishStlArtifact(normalOverflows, {""}, budget); }),
              "STL artifact path or triangle count is invalid");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The face-index writer over a display mesh of three faces.
class FaceIndexWriter : public ::testing::Test {
protected:
    test::TempDir dir;
    IndexedMesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                     {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}}};
    // The map is built from these two identities and publishing compares them, so changing either
    // side makes it stale, as StaleMapIsRefusedFirst shows.
    MeshIdentity display{1, 2};
    MeshIdentity metric{1, 3};
    // For each display face the map names the metric face whose value it takes: display face 0
    // gets values[2] = 30, face 1 values[0] = 10, face 2 values[1] = 20, giving the 30,10,20 seen
    // in every output.
    FaceOrdinalMap map{display, metric, {2, 0, 1}};
    std::vector<std::uint32_t> values{10, 20, 30};
    ArtifactBudget budget;

    // A request with every optional part present: an external reference mesh (meshRef plus its
    // document path), a reference positions buffer and a face-values buffer; the refusal table
    // removes parts of it.
    FaceIndexArtifactRequest fullRequest() const {
        FaceIndexArtifactRequest r;
        r.jsonPath = dir / "shellComponentIndex.json";
        r.artifactType = "shellComponentIndex";
        r.sourceCoordinateSpace = "post_cleanup_mesh";
        r.meshRef = "files/acceptedMesh.json";
        r.referenceMeshJsonPath = dir / "acceptedMesh.json";
        r.referencePositions = {dir / "acceptedMesh.positions.f32.bin",
                                "files/acceptedMesh.positions.f32.bin"};
        r.faceValues = {dir / "shellComponentIndex.faceValues.u32.bin",
                        "files/shellComponentIndex.faceValues.u32.bin"};
        r.available = true;
        return r;
    }

    void publish(const FaceIndexArtifactRequest& request) {
        // The one mesh is passed in both mesh positions, alongside the two identities, the map and
        // the per-face values.
        publishFaceIndexArtifact(mesh, mesh, display, metric, map, values, request, budget);
    }

    // Builds the expected reference document through triangleMeshDocument, with positions external
    // or inline, so the face-index writer's reference output is compared with the triangle-mesh
    // writer's own text.
    std::string referenceDocument(bool external) {
        const TriangleMeshArtifactRequest reference{
            dir / "acceptedMesh.json", "acceptedMesh", "post_cleanup_mesh", "viewer_mesh",
            external ? BinaryPathRef{dir / "acceptedMesh.positions.f32.bin",
                                     "files/acceptedMesh.positions.f32.bin"}
                     : BinaryPathRef{}};
        return triangleMeshDocument(mesh, reference);
    }
};

TEST_F(FaceIndexWriter, FullRequestCommitsFourFilesInDisplayOrder) {
    // The reference mesh was published before; the commit replaces it with the same bytes.
    writeArtifactTextFile(dir / "acceptedMesh.json", "stale");
    publish(fullRequest());
    EXPECT_EQ(namesIn(dir.path()),
              (std::vector<std::string>{"acceptedMesh.json", "acceptedMesh.positions.f32.bin",
                                        "shellComponentIndex.faceValues.u32.bin",
                                        "shellComponentIndex.json"}));
    // This full form has schemaVersion 4, a meshRef to the reference document and the face values
    // in a buffer of count 3, one per face.
    EXPECT_EQ(readFile(dir / "shellComponentIndex.json"),
              "{\"schemaVersion\":4,\"artifactType\":\"shellComponentIndex\",\"payloadKind\":"
              "\"meshFaceScalars\",\"source\":\"post_cleanup_mesh\",\"sourceCoordinateSpace\":"
              "\"post_cleanup_mesh\",\"coordinateSpace\":\"viewer_mesh\",\"meshRef\":"
              "\"files/acceptedMesh.json\",\"buffers\":{\"faceValues\":{\"ref\":"
              "\"files/shellComponentIndex.faceValues.u32.bin\",\"componentType\":\"uint32\","
              "\"count\":3}}}");
    // Little-endian uint32 values 30, 10, 20 in display order, four bytes each.
    EXPECT_EQ(readFile(dir / "shellComponentIndex.faceValues.u32.bin"),
              std::string("\x1e\0\0\0\x0a\0\0\0\x14\0\0\0", 12));
    EXPECT_EQ(readFile(dir / "acceptedMesh.json"), referenceDocument(true));
    // Three faces × 9 floats × 4 bytes = 108 bytes of soup for the reference mesh.
    EXPECT_EQ(fs::file_size(dir / "acceptedMesh.positions.f32.bin"), 3u * 36);
}

// Without reference positions the reference document carries them inline, while the face values
// stay in their 3 × 4 = 12-byte buffer.
TEST_F(FaceIndexWriter, ReferenceWithoutPositionsCarriesThemInline) {
    FaceIndexArtifactRequest request = fullRequest();
    request.referencePositions = {};
    publish(request);
    EXPECT_EQ(
        namesIn(dir.path()),
        (std::vector<std::string>{"acceptedMesh.json", "shellComponentIndex.faceValues.u32.bin",
                                  "shellComponentIndex.json"}));
    EXPECT_EQ(readFile(dir / "acceptedMesh.json"), referenceDocument(false));
    EXPECT_EQ(fs::file_size(dir / "shellComponentIndex.faceValues.u32.bin"), 12u);
}

// Without a meshRef the face-index document holds its own inline positions, 27 floats for three
// faces, and the remapped values [30,10,20], with schemaVersion 2.
TEST_F(FaceIndexWriter, WithoutReferenceOrBufferEverythingIsInline) {
    FaceIndexArtifactRequest request = fullRequest();
    request.meshRef.clear();
    request.referenceMeshJsonPath.clear();
    request.referencePositions = {};
    request.faceValues = {};
    publish(request);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"shellComponentIndex.json"}));
    EXPECT_EQ(readFile(dir / "shellComponentIndex.json"),
              "{\"schemaVersion\":2,\"artifactType\":\"shellComponentIndex\",\"payloadKind\":"
              "\"meshFaceScalars\",\"source\":\"post_cleanup_mesh\",\"sourceCoordinateSpace\":"
              "\"post_cleanup_mesh\",\"coordinateSpace\":\"viewer_mesh\",\"positions\":[0,0,0,1,0,"
              "0,0,1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1,0,0,0,1],\"faceValues\":[30,10,20]}");
}

struct FaceIndexCase {
    const char* name;
    // The edit receives the request and the fixture's per-face values.
    std::function<void(FaceIndexArtifactRequest&, std::vector<std::uint32_t>&)> change;
    const char* message;
};

void PrintTo(const FaceIndexCase& c, std::ostream* os) {
    *os << c.name;
}

// Inherits the fixture, so each case starts from the same mesh, map and three values.
class FaceIndexRefusal : public FaceIndexWriter,
                         public ::testing::WithParamInterface<FaceIndexCase> {};

// Every case must give its exact message and write nothing, including the reference mesh files.
TEST_P(FaceIndexRefusal, WritesNothing) {
    FaceIndexArtifactRequest request = fullRequest();
    GetParam().change(request, values);
    EXPECT_EQ(errorOf([&] { publish(request); }), GetParam().message);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A missing document path reports the source-contract message rather than a message of its own;
// the half-pair cases clear one side of a path/ref pair; the last case leaves two values for three
// faces.
INSTANTIATE_TEST_SUITE_P(
    Table, FaceIndexRefusal,
    ::testing::Values(
        FaceIndexCase{"Unavailable", [](auto& r, auto&) { r.available = false; },
                      "face-index artifact is unavailable"},
        FaceIndexCase{"UnknownType", [](auto& r, auto&) { r.artifactType = "thicknessGap"; },
                      "unsupported face-index artifact type"},
        FaceIndexCase{"ShellInAnalysisSpace",
                      [](auto& r, auto&) { r.sourceCoordinateSpace = "analysis_mesh"; },
                      "face-index artifact source contract is invalid"},
        FaceIndexCase{"NoDocumentPath", [](auto& r, auto&) { r.jsonPath.clear(); },
                      "face-index artifact source contract is invalid"},
        FaceIndexCase{"HalfReferencePositions",
                      [](auto& r, auto&) { r.referencePositions.ref.clear(); },
                      "reference positions binary path/ref pair is invalid"},
        FaceIndexCase{"HalfFaceValues", [](auto& r, auto&) { r.faceValues.path.clear(); },
                      "face values binary path/ref pair is invalid"},
        FaceIndexCase{"PathWithoutMeshRef", [](auto& r, auto&) { r.meshRef.clear(); },
                      "face-index artifact meshRef/reference path pair is invalid"},
        FaceIndexCase{"PositionsWithoutReferenceMesh",
                      [](auto& r, auto&) {
                          // Both reference fields are cleared but referencePositions are kept, so
                          // those positions have no reference mesh to belong to.
                          r.meshRef.clear();
                          r.referenceMeshJsonPath.clear();
                      },
                      "face-index reference positions require an external reference mesh"},
        FaceIndexCase{"OneValueShort", [](auto&, auto& v) { v.pop_back(); },
                      "face-index value count does not match metric mesh"}),
    [](const auto& info) { return info.param.name; });

TEST_F(FaceIndexWriter, StaleMapIsRefusedFirst) {
    // The map's recorded metric identity no longer equals `metric`; even with available set to
    // false the stale-map message comes back, so the map check runs before the availability check.
    map.metricIdentity.serial = 2;
    FaceIndexArtifactRequest request = fullRequest();
    request.available = false;
    EXPECT_EQ(errorOf([&] { publish(request); }),
              "artifact face ordinal map has stale mesh identity");
}

}  // namespace mesh_writers_test
}  // namespace vantrel
