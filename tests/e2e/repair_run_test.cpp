// Whole runs whose source needs the repair pipeline: the published bundle
// names the mesh the repair accepted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "common/union_find.h"
#include "meshcore/input/stl_reader.h"
#include "meshcore/resolver/nonmanifold_resolver.h"
#include "tests/support/bundle_checker.h"
#include "tests/support/json_io.h"
#include "tests/support/repair_fixtures.h"
#include "tests/support/run_process.h"
#include "tests/support/stl_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_meshes.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

class RepairRun : public ::testing::Test {
protected:
    TempDir dir;
    fs::path source() const { return dir / "part.stl"; }
    fs::path out() const { return dir / "bundle"; }

    nlohmann::json publishedManifest(const IndexedMesh& mesh) {
        writeBinaryStl(source(), mesh);
        const ProcessResult r =
            runProcess(DRAVON_PATH, {"--input", source().string(), "--out", out().string()});
        EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 3) << r.err;
        EXPECT_EQ(r.out, readFile(out() / "manifest.json"));
        EXPECT_THAT(checkPublishedBundle(out()), ::testing::IsEmpty());
        return parseJson(r.out);
    }
};

TEST_F(RepairRun, CubeWithMissingFaceIsAnalysedClosed) {
    IndexedMesh open = testmesh::box({0, 0, 0}, {10, 20, 30});
    open.faces.erase(open.faces.begin(), open.faces.begin() + 2);

    const nlohmann::json manifest = publishedManifest(open);

    const auto& meshes = manifest["meshes"];
    EXPECT_EQ(meshes["source"]["faceCount"], 10);
    ASSERT_FALSE(meshes["accepted"].is_null());
    EXPECT_EQ(meshes["accepted"]["faceCount"], 12);
    EXPECT_EQ(meshes["accepted"]["pointCount"], 8);
    EXPECT_NE(meshes["accepted"]["identity"], meshes["source"]["identity"]);
    EXPECT_EQ(meshes["analysis"]["mesh"], "accepted_mesh");
    EXPECT_EQ(meshes["analysis"]["identity"], meshes["accepted"]["identity"]);
    EXPECT_EQ(meshes["analysis"]["faceCount"], 12);
}

TEST_F(RepairRun, CleanCubeIsAcceptedUnchanged) {
    const nlohmann::json manifest = publishedManifest(testmesh::box({0, 0, 0}, {10, 20, 30}));

    const auto& meshes = manifest["meshes"];
    ASSERT_FALSE(meshes["accepted"].is_null());
    EXPECT_EQ(meshes["accepted"], meshes["source"]);
    EXPECT_EQ(meshes["analysis"]["mesh"], "accepted_mesh");
}

// Faults that the resolver's weld or merge step removes: the run analyses the
// repaired mesh. Two cubes on one edge come back as two bodies, each with its
// own copy of the edge, or fused, as the Manifold library pairs the edge's
// uses in triangle order.
struct RepairedSource {
    const char* name;
    IndexedMesh (*mesh)();
    bool ascii;  // the crack needs more digits than single precision keeps
    int faces;
    int points;
    int bodies;           // edge-connected pieces of the published accepted mesh
    bool welded = false;  // the resolver's weld alone closed it
};

// Pieces of the STL file whose triangles share corners (welded at 1e-6 mm,
// finer than the resolver's spread of coincident vertices).
int bodiesIn(const fs::path& stl) {
    std::vector<Vec3> vertices;
    std::vector<Face> faces;
    if (!readStlMesh(stl, vertices, faces, 1e-6).ok) {
        return -1;
    }
    BasicUnionFind<std::uint64_t> sets(vertices.size());
    for (const Face& f : faces) {
        sets.attach(f[1], f[0]);
        sets.attach(f[2], f[0]);
    }
    int bodies = 0;
    for (std::uint64_t v = 0; v < vertices.size(); ++v) {
        bodies += sets.find(v) == v ? 1 : 0;
    }
    return bodies;
}

const RepairedSource kRepairedSources[] = {
    {"RepeatedFacet", [] { return testmesh::cubeWithRepeatedFacet(false); }, false, 12, 8, 1, true},
    {"RepeatedFacetReversed", [] { return testmesh::cubeWithRepeatedFacet(true); }, false, 12, 8, 1,
     true},
    {"RoundingCrack", testmesh::boxWithRoundingCrack, true, 12, 8, 1, true},
    {"CubesSharingAnEdge", [] { return testmesh::cubesSharingEdge(false); }, false, 24, 16, 2},
    // Triangle order that pairs the edge's uses across the cubes: one body, the
    // edge split by two flat triangles.
    {"CubesSharingAnEdgeCrossed", [] { return testmesh::cubesSharingEdge(true); }, false, 26, 15,
     1},
};

void PrintTo(const RepairedSource& c, std::ostream* os) {
    *os << c.name;
}

class RepairedRun : public RepairRun, public ::testing::WithParamInterface<RepairedSource> {};

TEST_P(RepairedRun, AnalysesTheRepairedMesh) {
    const RepairedSource& c = GetParam();
    const IndexedMesh mesh = c.mesh();
    if (c.ascii) {
        writeAsciiStl(source(), mesh);
    } else {
        writeBinaryStl(source(), mesh);
    }
    const ProcessResult r =
        runProcess(DRAVON_PATH, {"--input", source().string(), "--out", out().string()});
    ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 3) << r.err;
    const nlohmann::json manifest = parseJson(r.out);

    const auto& meshes = manifest["meshes"];
    EXPECT_EQ(meshes["source"]["faceCount"], mesh.faces.size());
    ASSERT_FALSE(meshes["accepted"].is_null());
    EXPECT_NE(meshes["accepted"]["identity"], meshes["source"]["identity"]);
    EXPECT_EQ(meshes["accepted"]["faceCount"], c.faces);
    EXPECT_EQ(meshes["accepted"]["pointCount"], c.points);
    EXPECT_EQ(meshes["analysis"]["mesh"], "accepted_mesh");
    EXPECT_EQ(meshes["analysis"]["identity"], meshes["accepted"]["identity"]);
    EXPECT_THAT(checkPublishedBundle(out()), ::testing::IsEmpty());
    EXPECT_EQ(bodiesIn(out() / "files" / "acceptedMesh.stl"), c.bodies);

    // A reviewer sees what the repair changed: the resolver adopted a mesh,
    // and its counts before and after say what went.
    const auto& repair = manifest["evidence"]["repair"];
    EXPECT_EQ(repair["status"], "repaired");
    EXPECT_EQ(repair["nonManifoldResolverAction"], "repaired");
    EXPECT_EQ(repair["nonManifoldResolverAdopted"], true);
    if (c.welded) {
        EXPECT_EQ(repair["nonManifoldResolverTrianglesAfter"], c.faces);
        EXPECT_EQ(repair["nonManifoldResolverVerticesAfter"], c.points);
        EXPECT_EQ(repair["nonManifoldResolverRung"], kWeldRungName);
        EXPECT_EQ(repair["nonManifoldResolverSkipped"], nlohmann::json::array());
        EXPECT_EQ(repair["nonManifoldResolverTrianglesBefore"], repair["inputFaceCount"]);
        EXPECT_EQ(repair["nonManifoldResolverVerticesBefore"], repair["inputVertexCount"]);
        EXPECT_TRUE(repair["inputFaceCount"] != c.faces || repair["inputVertexCount"] != c.points)
            << "the weld changed nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, RepairedRun, ::testing::ValuesIn(kRepairedSources),
                         [](const auto& info) { return std::string(info.param.name); });

// Only collinear triangles: the repair rejects, and the analysis keeps the source.
TEST_F(RepairRun, RejectedRepairKeepsTheSource) {
    const IndexedMesh collinear{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}},
                                {{0, 1, 2}, {1, 2, 3}}};
    writeBinaryStl(source(), collinear);
    const ProcessResult r =
        runProcess(DRAVON_PATH, {"--input", source().string(), "--out", out().string()});
    ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 3) << r.err;
    const nlohmann::json manifest = parseJson(r.out);
    EXPECT_THAT(checkPublishedBundle(out()), ::testing::IsEmpty());

    const auto& meshes = manifest["meshes"];
    EXPECT_TRUE(meshes["accepted"].is_null());
    EXPECT_EQ(meshes["analysis"]["mesh"], "source_mesh");
    EXPECT_EQ(meshes["analysis"]["identity"], meshes["source"]["identity"]);
}

}  // namespace
}  // namespace vantrel::test
