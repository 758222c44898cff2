/*
 * Checks how the repair state hands out identities across loads, installs and commits, and checks
 * the mesh validators and the orientation step. Each identity is a generation plus a serial drawn
 * from one shared counter, nextSerial. A successful load or install takes a generation above all
 * current ones and resets the accepted and metric identities to serial 0. A commit naming the
 * current source takes two serials, one for the accepted mesh and one for the metric mesh. Commits
 * naming another source, and failed loads, leave meshes and identities alone but clear the status.
 */
#include "meshcore/input/mesh_repair_state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "tests/meshcore/input/stl_reader_cases.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace {

using testmesh::cornerTetra;

// Status a passing commit would carry; the tests check that a commit copies its gate flag and
// volume into state.status, and that later loads and refused commits clear them again.
MeshRepairStatus gateStatus() {
    MeshRepairStatus s;
    s.acceptedByFinalGate = true;
    s.materialVolume = 0.25;
    return s;
}

// Compares both parts separately, so a failure shows whether the generation or the serial drifted.
void expectIdentity(const MeshIdentity& id, std::uint64_t generation, std::uint64_t serial) {
    EXPECT_EQ(id.generation, generation);
    EXPECT_EQ(id.serial, serial);
}

// Each test gets a fresh temporary directory holding a binary STL of the outward tetrahedron, and
// a default state whose identities are all (0,0) with nextSerial 1.
class RepairStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        goodPath = dir / "tetra.stl";
        test::writeFile(goodPath, test::binaryStl(test::tetrahedron()));
    }
    test::TempDir dir;
    std::filesystem::path goodPath;
    MeshRepairState state;
};

TEST_F(RepairStateTest, IdentitySequence) {
    expectIdentity(state.sourceIdentity, 0, 0);
    EXPECT_EQ(state.nextSerial, 1u);

    const MeshLoadResult load = loadSourceMesh(state, goodPath, kWeldTolerance);
    ASSERT_EQ(load.code, kMeshLoadOk) << load.message;
    EXPECT_EQ(load.message, "");
    EXPECT_EQ(state.sourceMesh.faces.size(), 4u);
    // The load takes serial 1 from the counter for the source, and generation 1 is shared by all
    // three identities; accepted and metric keep serial 0 until something is committed.
    expectIdentity(state.sourceIdentity, 1, 1);
    expectIdentity(state.acceptedIdentity, 1, 0);
    expectIdentity(state.metricIdentity, 1, 0);
    EXPECT_EQ(state.nextSerial, 2u);
    expectIdentity(state.status.accepted, 0, 0);

    // The two numbers match the source identity (1,1), so the commit is current: it takes
    // generation 2, serial 2 for the accepted mesh and serial 3 for the metric mesh, leaving the
    // counter at 4.
    ASSERT_TRUE(commitRepairCandidate(state, 1, 1, cornerTetra(), cornerTetra(), gateStatus()));
    expectIdentity(state.acceptedIdentity, 2, 2);
    expectIdentity(state.metricIdentity, 2, 3);
    EXPECT_EQ(state.nextSerial, 4u);
    expectIdentity(state.status.accepted, 2, 2);
    EXPECT_TRUE(state.status.acceptedByFinalGate);
    EXPECT_EQ(state.status.materialVolume, 0.25);
    EXPECT_EQ(state.acceptedMesh.faces.size(), 4u);

    // A second commit on the same source raises the accepted generation again.
    ASSERT_TRUE(
        commitRepairCandidate(state, 1, 1, cornerTetra(), cornerTetra(), MeshRepairStatus{}));
    // Worked: generation 2 + 1 = 3, serials 4 and 5 from the counter, which then stands at 6.
    expectIdentity(state.acceptedIdentity, 3, 4);
    expectIdentity(state.metricIdentity, 3, 5);
    EXPECT_EQ(state.nextSerial, 6u);

    // A new install takes a generation above both and empties the others.
    installSourceMesh(state, cornerTetra(), MeshRepairStatus{});
    // Generation 4 is one above the accepted 3, not the source 1; serial 6 comes from the counter,
    // while accepted and metric keep only the generation, with serial 0 and empty meshes.
    expectIdentity(state.sourceIdentity, 4, 6);
    expectIdentity(state.acceptedIdentity, 4, 0);
    expectIdentity(state.metricIdentity, 4, 0);
    EXPECT_EQ(state.nextSerial, 7u);
    EXPECT_TRUE(state.acceptedMesh.faces.empty());
    EXPECT_TRUE(state.metricMesh.vertices.empty());
}

TEST_F(RepairStateTest, InstallAfterOneCommitTakesGenerationThree) {
    ASSERT_EQ(loadSourceMesh(state, goodPath, kWeldTolerance).code, kMeshLoadOk);
    ASSERT_TRUE(commitRepairCandidate(state, 1, 1, cornerTetra(), cornerTetra(), gateStatus()));
    ASSERT_EQ(loadSourceMesh(state, goodPath, kWeldTolerance).code, kMeshLoadOk);
    // After the load (1,1) and the commit (2,2), the reload takes generation 3, above the accepted
    // 2, and serial 4, because the commit used serials 2 and 3.
    expectIdentity(state.sourceIdentity, 3, 4);
    expectIdentity(state.acceptedIdentity, 3, 0);
    // The reload also clears the gate flag and volume that the commit left in the status.
    expectIdentity(state.status.accepted, 0, 0);
    EXPECT_FALSE(state.status.acceptedByFinalGate);
    EXPECT_FALSE(state.status.materialVolume.has_value());
}

TEST_F(RepairStateTest, StaleCommitChangesNothingButTheStatus) {
    ASSERT_EQ(loadSourceMesh(state, goodPath, kWeldTolerance).code, kMeshLoadOk);
    ASSERT_TRUE(commitRepairCandidate(state, 1, 1, cornerTetra(), cornerTetra(), gateStatus()));
    IndexedMesh other = cornerTetra();
    // Moving one corner makes it visible if a refused commit had still copied its mesh.
    other.vertices[0].x = -1;
    // Each call names a source identity that differs from the current (1,1) in one part, so both
    // are refused; neither draws serials, yet each clears the status set by the earlier commit.
    EXPECT_FALSE(commitRepairCandidate(state, 1, 2, other, other, gateStatus()));
    EXPECT_FALSE(commitRepairCandidate(state, 2, 1, other, other, gateStatus()));
    expectIdentity(state.acceptedIdentity, 2, 2);
    EXPECT_EQ(state.acceptedMesh.vertices[0].x, 0.0);
    EXPECT_EQ(state.nextSerial, 4u);
    expectIdentity(state.status.accepted, 0, 0);
    EXPECT_FALSE(state.status.acceptedByFinalGate);
    EXPECT_FALSE(state.status.materialVolume.has_value());
}

TEST_F(RepairStateTest, FailedLoadKeepsMeshesAndResetsStatus) {
    ASSERT_EQ(loadSourceMesh(state, goodPath, kWeldTolerance).code, kMeshLoadOk);
    ASSERT_TRUE(commitRepairCandidate(state, 1, 1, cornerTetra(), cornerTetra(), gateStatus()));

    const auto bad = dir / "bad.stl";
    // A solid block with no facets parses but yields no triangles.
    test::writeFile(bad, "solid x\nendsolid x\n");
    const MeshLoadResult r = loadSourceMesh(state, bad, kWeldTolerance);
    EXPECT_EQ(r.code, kMeshLoadRejected);
    EXPECT_EQ(r.message, "STL has no valid triangles");
    EXPECT_EQ(loadSourceMesh(state, dir / "missing.stl", kWeldTolerance).message,
              "failed to open STL");

    // Neither failed load touches identities, meshes or the counter; only the status is reset.
    expectIdentity(state.sourceIdentity, 1, 1);
    expectIdentity(state.acceptedIdentity, 2, 2);
    EXPECT_EQ(state.sourceMesh.faces.size(), 4u);
    EXPECT_EQ(state.acceptedMesh.faces.size(), 4u);
    EXPECT_EQ(state.nextSerial, 4u);
    expectIdentity(state.status.accepted, 0, 0);
    EXPECT_FALSE(state.status.acceptedByFinalGate);
}

// One load through the real file path at the binary triangle limit; the same
// bytes with one triangle more announced are refused before any record is read.
TEST(LoadSourceMesh, BinaryFileAtTheTriangleLimit) {
    test::TempDir dir;
    const auto path = dir / "million.stl";
    // 1000 * 500 grid cells with two triangles each give exactly the limit of 1,000,000; the file
    // is 84 header and count bytes plus 50 bytes per triangle.
    const std::vector<test::Tri> tris = test::torus(1000, 500);
    ASSERT_EQ(tris.size(), 1000000u);
    std::string bytes = test::binaryStl(tris);
    ASSERT_EQ(bytes.size(), 50000084u);
    test::writeFile(path, bytes);

    MeshRepairState state;
    const MeshLoadResult r = loadSourceMesh(state, path, kWeldTolerance);
    ASSERT_EQ(r.code, kMeshLoadOk) << r.message;
    EXPECT_EQ(state.sourceMesh.faces.size(), 1000000u);
    // Welding merges the shared corners of the wrapped grid back to one vertex per grid point,
    // 1000 * 500 = 500,000.
    EXPECT_EQ(state.sourceMesh.vertices.size(), 500000u);

    bytes[80] = static_cast<char>(0x41);  // 1,000,001 = 0x000F4241
    test::writeFile(path, bytes);
    const MeshLoadResult over = loadSourceMesh(state, path, kWeldTolerance);
    EXPECT_EQ(over.code, kMeshLoadRejected);
    EXPECT_EQ(over.message, "binary STL triangle limit exceeded");
    // Only the count field changed, so the refusal comes from the limit, and the state keeps the
    // identity of the first load.
    expectIdentity(state.sourceIdentity, 1, 1);
}

// --- validators -------------------------------------------------------------

struct ValidatorCase {
    // Also used as the test name suffix.
    const char* name;
    IndexedMesh mesh;
    const char* basics;  // expected message of validateMeshBasics ("" = ok)
    const char* faces;   // expected message of validateMeshFaces ("" = ok)
};

class Validators : public ::testing::TestWithParam<ValidatorCase> {};

// Both validators run on each mesh; the basic check never reports a material volume.
TEST_P(Validators, Messages) {
    const ValidatorCase& c = GetParam();
    const MeshCheckResult basics = validateMeshBasics(c.mesh);
    EXPECT_EQ(basics.ok, std::string(c.basics).empty());
    EXPECT_EQ(basics.message, c.basics);
    EXPECT_FALSE(basics.materialVolume.has_value());
    const MeshCheckResult faces = validateMeshFaces(c.mesh);
    EXPECT_EQ(faces.ok, std::string(c.faces).empty());
    EXPECT_EQ(faces.message, c.faces);
}

const double kNan = std::numeric_limits<double>::quiet_NaN();
// Four corners of the unit square in z = 0, so index 4 is one past the end.
const std::vector<Vec3> kQuad{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};

// The basic check fails only empty, non-finite and out-of-range meshes, and the face check gives
// the same messages for those. Only the face check catches repeated indices, repeated faces in any
// rotation or winding, and zero-area faces. cross_product_overflows: 1e160 * 1e160 exceeds the
// double range, so a large triangle still counts as degenerate. first_face_decides: collinear
// {0,1,2} is reported before the repeated index of {0,3,3}. duplicate_before_degenerate: {2,0,1}
// rotates the first face and is reported before collinear {0,1,3}.
INSTANTIATE_TEST_SUITE_P(
    Cases, Validators,
    ::testing::Values(
        ValidatorCase{"valid", cornerTetra(), "", ""},
        ValidatorCase{"no_faces", {kQuad, {}}, "empty mesh", "empty mesh"},
        ValidatorCase{"no_vertices", {{}, {{0, 1, 2}}}, "empty mesh", "empty mesh"},
        ValidatorCase{"non_finite_point",
                      {{{0, 0, 0}, {kNan, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}},
                      "non-finite mesh point",
                      "non-finite mesh point"},
        ValidatorCase{"index_out_of_range",
                      {kQuad, {{0, 1, 4}}},
                      "mesh face index out of range",
                      "mesh face index out of range"},
        ValidatorCase{"duplicate_index", {kQuad, {{0, 0, 1}}}, "", "mesh face has duplicate index"},
        ValidatorCase{
            "duplicate_face_reversed", {kQuad, {{0, 1, 2}, {2, 1, 0}}}, "", "duplicate mesh face"},
        ValidatorCase{"duplicate_face_rotated",
                      {kQuad, {{0, 1, 2}, {1, 3, 2}, {1, 2, 0}}},
                      "",
                      "duplicate mesh face"},
        ValidatorCase{"collinear",
                      {{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {{0, 1, 2}}},
                      "",
                      "degenerate mesh face"},
        ValidatorCase{"cross_product_overflows",
                      {{{0, 0, 0}, {1e160, 0, 0}, {0, 1e160, 0}}, {{0, 1, 2}}},
                      "",
                      "degenerate mesh face"},
        // The first failing face decides, whatever the kind of failure.
        ValidatorCase{"first_face_decides",
                      {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 3, 3}}},
                      "",
                      "degenerate mesh face"},
        ValidatorCase{
            "duplicate_before_degenerate",
            {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}}, {{0, 1, 2}, {2, 0, 1}, {0, 1, 3}}},
            "",
            "duplicate mesh face"}),
    [](const auto& info) { return std::string(info.param.name); });

// The limits are inclusive: 3,000,000 vertices and 1,000,000 faces pass, and one more of either
// fails; every face reuses the same three corners.
TEST(Validators, SizeLimits) {
    IndexedMesh m;
    m.vertices.assign(3000000, Vec3{});
    m.vertices[1] = {1, 0, 0};
    m.vertices[2] = {0, 1, 0};
    m.faces.assign(1000000, Face{0, 1, 2});
    EXPECT_TRUE(validateMeshBasics(m).ok);
    m.faces.push_back({0, 1, 2});
    EXPECT_EQ(validateMeshBasics(m).message, "mesh size limit exceeded");
    m.faces.pop_back();
    m.vertices.emplace_back();
    EXPECT_EQ(validateMeshBasics(m).message, "mesh size limit exceeded");
}

TEST(IsNonDegenerateFace, Boundaries) {
    EXPECT_TRUE(isNonDegenerateFace({0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
    // At 1e-70 the cross product is about 1e-140, still representable, so the face counts; at
    // 1e-200 the product 1e-400 underflows to zero, and the face is degenerate though its corners
    // differ.
    EXPECT_TRUE(isNonDegenerateFace({0, 0, 0}, {1e-70, 0, 0}, {0, 1e-70, 0}));
    EXPECT_FALSE(isNonDegenerateFace({0, 0, 0}, {1e-200, 0, 0}, {0, 1e-200, 0}));  // underflow
    EXPECT_FALSE(isNonDegenerateFace({0, 0, 0}, {1, 0, 0}, {kNan, 1, 0}));
    EXPECT_FALSE(isNonDegenerateFace({0, 0, 0}, {1, 0, 0}, {1, 0, 0}));
}

TEST(OrientMeshTopology, TurnsAnInwardShellOutward) {
    IndexedMesh inward = cornerTetra();
    // Swapping the last two corners reverses every winding, so the whole closed shell faces
    // inward.
    for (Face& f : inward.faces) {
        std::swap(f[1], f[2]);
    }
    IndexedMesh out;
    // The oriented mesh is written to out; orientation computes no material volume.
    const MeshCheckResult r = orientMeshTopology(inward, out);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_FALSE(r.materialVolume.has_value());
    EXPECT_EQ(out.vertices.size(), 4u);
    ASSERT_EQ(out.faces.size(), 4u);
    const IndexedMesh want = cornerTetra();
    for (std::size_t i = 0; i < 4; ++i) {
        // Face i keeps its first corner and is wound as the outward original.
        EXPECT_EQ(out.faces[i], want.faces[i]) << i;
    }
}

TEST(OrientMeshTopology, RejectsAndLeavesTheOutputAlone) {
    // Edge 0–1 is used by all three faces, which the orientation refuses; out starts as the
    // tetrahedron so the test can see it was not overwritten.
    IndexedMesh fan{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}},
                    {{0, 1, 2}, {1, 0, 3}, {0, 4, 1}}};
    IndexedMesh out = cornerTetra();
    const MeshCheckResult r = orientMeshTopology(fan, out);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "mesh orientation topology rejected");
    EXPECT_EQ(out.faces, cornerTetra().faces);

    IndexedMesh degenerate{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}}};
    // A zero-area face is refused with the face check's message, and out is again left as it was.
    EXPECT_EQ(orientMeshTopology(degenerate, out).message, "degenerate mesh face");
    EXPECT_EQ(out.faces, cornerTetra().faces);
}

}  // namespace
}  // namespace vantrel
