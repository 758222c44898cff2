/*
 * Tests containmentFinalGate, which classifies the closed shells of a mesh, orients them so the
 * signed volume is positive, and returns a verdict with the material volume. A table of small
 * fixtures covers accepted nestings and each rejection path. A second test checks that keeping the
 * scan through a GateContainmentScan, from either gate entry point, changes no verdict and on
 * acceptance holds what recomputing from prepareContainmentTopology gives. The last test drives
 * orientMaterialShells directly with a mismatched face partition and an unclassified shell.
 */
#include "meshcore/repair/containment_final_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "meshcore/geometry/face_records.h"
#include "meshcore/geometry/self_intersections.h"
#include "meshcore/input/mesh_repair_state.h"
#include "meshcore/repair/containment_seam_caps.h"
#include "tests/meshcore/containment_expectations.h"
#include "tests/meshcore/shell_meshes.h"
#include "tests/support/repair_fixtures.h"

namespace vantrel {
namespace {

using testmesh::append;
using testmesh::box;
using testmesh::cube;
using testmesh::expectSameContainment;
using testmesh::expectSameReport;
using testmesh::joined;
using testmesh::reversed;
using testmesh::tetrahedron;

// The faces from `first` on, re-wound.
IndexedMesh rewoundFrom(IndexedMesh m, std::size_t first) {
    // Swapping the second and third index reverses a face's winding. The mesh is taken by value,
    // so the caller's copy is untouched.
    for (std::size_t i = first; i < m.faces.size(); ++i) {
        std::swap(m.faces[i][1], m.faces[i][2]);
    }
    return m;
}

IndexedMesh outwardTetra() {
    return tetrahedron();
}
IndexedMesh inwardTetra() {
    return reversed(tetrahedron());
}
IndexedMesh boxWithCavity() {
    return joined({cube(0, 10), cube(3, 7)});
}
IndexedMesh boxWithCavityWound() {
    // The first 12 faces are the outer cube, so only the inner cube's faces are re-wound.
    return rewoundFrom(boxWithCavity(), 12);
}
IndexedMesh boxWithCavityInward() {
    return reversed(boxWithCavity());
}
// A solid island inside the cavity: depths 0, 1, 2.
IndexedMesh islandInCavity() {
    return joined({boxWithCavity(), cube(4, 6)});
}
IndexedMesh islandInCavityWound() {
    IndexedMesh m = rewoundFrom(boxWithCavity(), 12);
    append(m, cube(4, 6));
    return m;
}
IndexedMesh openBox() {
    IndexedMesh m = cube(0, 10);
    m.faces.pop_back();
    return m;
}
IndexedMesh touchingAtVertex() {
    IndexedMesh m = tetrahedron();
    IndexedMesh other = tetrahedron();
    for (Vec3& v : other.vertices) {
        v = {-v.x, -v.y, -v.z};
    }
    append(m, reversed(other));  // the point reflection turned it inside out
    for (Face& f : m.faces) {
        for (std::uint64_t& v : f) {
            // Index 4 is the first vertex of the appended copy.
            v = v == 4 ? 0 : v;  // both origins become one vertex
        }
    }
    return m;
}
IndexedMesh crossingCubes() {
    return joined({cube(0, 10), cube(5, 15)});
}
IndexedMesh withDegenerateFace() {
    IndexedMesh m = tetrahedron();
    m.vertices.push_back({5, 0, 0});
    // This adds one face using index 4, the vertex (5,0,0), next to the four tetrahedron faces.
    m.faces.push_back({0, 1, 4});
    return m;
}
IndexedMesh withThreeFacesOnAnEdge() {
    IndexedMesh m = tetrahedron();
    m.vertices.push_back({5, -5, -5});
    // This adds a third face on the edge from vertex 0 to vertex 1, which makes the mesh
    // non-manifold there.
    m.faces.push_back({0, 1, 4});
    return m;
}

using testmesh::cappedTetra;
IndexedMesh cappedTetraSplit() {
    return splitContainmentSeamCaps(cappedTetra()).mesh;
}

struct GateCase {
    const char* name;
    IndexedMesh (*build)();
    const char* message;  // exact, or the prefix when `prefixOnly`
    bool prefixOnly = false;
    // The expected volume also decides the expected ok: present means accepted.
    std::optional<double> volume = std::nullopt;  // cm^3, for accepted cases
    IndexedMesh (*oriented)() = nullptr;          // the oriented mesh, for accepted cases
};

void PrintTo(const GateCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr const char* kAccepted = "containment final gate accepted";
constexpr const char* kOpen = "containment topology has an open or non-manifold component";
// Dividing by 1000 converts to cm^3, as with 0.936 = (10^3 - 4^3) / 1000 for the cavity box and
// 0.944 = (936 + 2^3) / 1000 for the island.
constexpr double kTetraVolume = 1000.0 / 6.0 / 1000.0;

std::vector<GateCase> gateCases() {
    return {
        {.name = "OutwardTetrahedron",
         .build = outwardTetra,
         .message = kAccepted,
         .volume = kTetraVolume,
         .oriented = outwardTetra},
        {.name = "InwardTetrahedron",
         .build = inwardTetra,
         .message = kAccepted,
         .volume = kTetraVolume,
         .oriented = outwardTetra},
        {.name = "BoxWithCavity",
         .build = boxWithCavity,
         .message = kAccepted,
         .volume = 0.936,
         .oriented = boxWithCavityWound},
        {.name = "BoxWithCavityAllInward",
         .build = boxWithCavityInward,
         .message = kAccepted,
         .volume = 0.936,
         .oriented = boxWithCavityWound},
        {.name = "IslandInCavity",
         .build = islandInCavity,
         .message = kAccepted,
         .volume = 0.944,
         .oriented = islandInCavityWound},
        {.name = "SplitSeamCap",
         .build = cappedTetraSplit,
         .message = kAccepted,
         .volume = 1.0 / 6.0 / 1000.0,
         .oriented = cappedTetraSplit},
        {.name = "OpenBox", .build = openBox, .message = kOpen},
        {.name = "ShellsTouchingAtVertex", .build = touchingAtVertex, .message = kOpen},
        {.name = "CrossingShells",
         .build = crossingCubes,
         .message = "containment final gate rejected: ",
         .prefixOnly = true},
        {.name = "UnsplitSeamCap",
         .build = cappedTetra,
         .message = "containment final gate rejected: degenerate containment triangle"},
        {.name = "DegenerateFace", .build = withDegenerateFace, .message = "degenerate mesh face"},
        {.name = "EdgeWithThreeFaces",
         .build = withThreeFacesOnAnEdge,
         .message = "mesh orientation topology rejected"},
    };
}

class FinalGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(FinalGate, Verdict) {
    const GateCase& c = GetParam();
    const IndexedMesh candidate = c.build();
    const IndexedMesh before = candidate;
    IndexedMesh oriented;
    const MeshCheckResult r = containmentFinalGate(candidate, oriented);
    // The gate takes its candidate by const reference; the faces must come back unchanged.
    EXPECT_EQ(candidate.faces, before.faces);
    if (c.prefixOnly) {
        // rfind at position 0 is a starts-with test, and the size check below makes sure a reason
        // follows the prefix.
        EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << r.message;
        EXPECT_GT(r.message.size(), std::string(c.message).size());
    } else {
        EXPECT_EQ(r.message, c.message);
    }
    EXPECT_EQ(r.ok, c.volume.has_value());
    if (!c.volume) {
        EXPECT_FALSE(r.materialVolume.has_value());
        return;
    }
    ASSERT_TRUE(r.materialVolume.has_value());
    EXPECT_NEAR(*r.materialVolume, *c.volume, 1e-12);
    EXPECT_EQ(oriented.faces, c.oriented().faces);
    // Every accepted orientation must enclose positive signed volume.
    EXPECT_GT(meshSignedVolume(oriented.vertices, oriented.faces), 0.0);
}

// Keeping the proof changes no verdict, and an accepting gate keeps what a
// full proof of the candidate from its topology gives, ride included.
TEST_P(FinalGate, KeptScanIsTheFullProof) {
    const GateCase& c = GetParam();
    const IndexedMesh candidate = c.build();
    IndexedMesh plainOriented;
    const MeshCheckResult plain = containmentFinalGate(candidate, plainOriented);
    for (const bool validated : {false, true}) {
        // The entry point for already validated meshes is only tried on candidates that pass
        // validateMeshFaces.
        if (validated && !validateMeshFaces(candidate).ok) {
            continue;
        }
        GateContainmentScan scan;
        // The same pair limit is set on the scan's ride and on the fresh ride below, so the two
        // can be compared.
        scan.ride.pairLimit = 1;
        IndexedMesh oriented;
        const MeshCheckResult kept =
            validated ? containmentFinalGateOfValidMesh(candidate, oriented, &scan)
                      : containmentFinalGate(candidate, oriented, &scan);
        EXPECT_EQ(kept.ok, plain.ok);
        EXPECT_EQ(kept.message, plain.message);
        EXPECT_EQ(kept.materialVolume, plain.materialVolume);
        if (!plain.ok) {
            // A rejected candidate leaves the scan without components.
            EXPECT_TRUE(scan.components.empty());
            continue;
        }
        EXPECT_EQ(oriented.faces, plainOriented.faces);

        TopologyResult topology;
        ASSERT_TRUE(prepareContainmentTopology(candidate, topology).ok);
        EXPECT_TRUE(sameContainmentComponents(scan.components, topology.components));
        ShellContainmentResult fresh;
        SelfIntersectionRide ride;
        ride.pairLimit = 1;
        // Recomputes containment from scratch on the candidate, to compare against what the gate
        // kept.
        const AnalysisResult answer = computeStrictShellContainmentCollecting(
            candidate.vertices, candidate.faces, topology.components, fresh, ride);
        EXPECT_EQ(scan.answer.ok, answer.ok);
        EXPECT_EQ(scan.answer.message, answer.message);
        expectSameContainment(scan.containment, fresh);
        ASSERT_EQ(scan.ride.collected, ride.collected);
        EXPECT_EQ(scan.ride.result.ok, ride.result.ok);
        EXPECT_EQ(scan.ride.result.message, ride.result.message);
        expectSameReport(scan.ride.report, ride.report);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FinalGate, ::testing::ValuesIn(gateCases()),
                         [](const ::testing::TestParamInfo<GateCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(FinalGate, ShellsMustKeepTheirPartition) {
    const IndexedMesh candidate = boxWithCavity();
    TopologyResult topology;
    ASSERT_TRUE(prepareContainmentTopology(candidate, topology).ok);
    ShellContainmentResult containment;
    ASSERT_TRUE(computeStrictShellContainment(candidate.vertices, candidate.faces,
                                              topology.components, containment)
                    .ok);

    // A mesh whose faces fall into other components than the candidate's.
    IndexedMesh swapped = joined({cube(3, 7), cube(0, 10)});
    // Moving the last face to the front shifts every face into another position, so face indices
    // no longer fall into the candidate's components.
    swapped.faces.insert(swapped.faces.begin(), swapped.faces.back());
    swapped.faces.pop_back();
    EXPECT_EQ(orientMaterialShells(swapped, topology, containment).message,
              "material orientation changed the containment face partition");

    // A shell containment did not classify.
    ShellContainmentResult unchecked = containment;
    // Marks one shell as never checked, so orientation must refuse it and report no volume.
    unchecked.components[1].geometryContainmentChecked = false;
    IndexedMesh oriented = candidate;
    const MeshCheckResult r = orientMaterialShells(oriented, topology, unchecked);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "material orientation requires classified non-zero closed shells");
    EXPECT_FALSE(r.materialVolume.has_value());
}

}  // namespace
}  // namespace vantrel
