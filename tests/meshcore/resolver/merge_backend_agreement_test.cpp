// The merge step runs through the Manifold library where it is installed and
// through the built-in stand-in elsewhere, and a build holds only one of them.
// Each fixture is summed up in three lines (the round trip alone, the resolver
// ladder, the whole repair) and compared with the table at the end, which
// holds the library's answers. The check script runs this test in a build of
// each kind, so a backend that answers differently fails its own build.
//
// Vertex and triangle order are the backend's own, so meshes are compared by
// an order-free digest: every triangle as its three corners (rotated to start
// at the smallest, so the winding counts), the corners on a 0.001 mm grid so
// that the small moves of the pinched-vertex spread, whose ranks follow vertex
// order, do not count.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "meshcore/input/mesh_repair_state.h"
#include "meshcore/repair/repair_pipeline.h"
#include "meshcore/resolver/manifold_round_trip.h"
#include "meshcore/resolver/nonmanifold_resolver.h"
#include "tests/support/repair_fixtures.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace merge_backend_agreement_test {

// One parameterized case: the name is both the gtest test name and the key into kExpected, so it
// must be unique and made only of letters, digits or underscores; the mesh is held in the
// wide-index form and narrowed again for each stage.
struct Fixture {
    std::string name;
    IndexedMesh mesh;
    // False where the library is known to move a vertex that the stand-in
    // keeps in place: only the counts are compared.
    bool positionsAgree = true;
};

// gtest finds this PrintTo and uses it to print a parameter, so failure reports name the fixture
// instead of dumping the mesh's bytes.
void PrintTo(const Fixture& f, std::ostream* os) {
    *os << f.name;
}

// A failed conversion is recorded by EXPECT_TRUE as a non-fatal failure; the test carries on and
// whatever out holds is returned, so the later lines are still built and compared.
IndexedMesh32 narrow(const IndexedMesh& mesh) {
    IndexedMesh32 out;
    EXPECT_TRUE(toIndexedMesh32(mesh, out));
    return out;
}

// The mesh goes through the 32-bit form only because separateVertices works on that form. The
// table's soupCube row starts at 36 vertices for 12 triangles, one vertex per corner, which the
// resolver and the repair then have to weld back.
IndexedMesh soup(const IndexedMesh& mesh) {
    return fromIndexedMesh32(testmesh::separateVertices(narrow(mesh)));
}

// Called twice, once to instantiate the suite and once by EveryRowHasItsFixture, so it must build
// the same names each time. The order of the list sets the order in which the tests run, not the
// order of the table.
std::vector<Fixture> fixtures() {
    std::vector<Fixture> list;
    // The vector from brokenMeshes32 is a temporary owned by the loop, so each mesh can be moved
    // out of it rather than copied.
    for (testmesh::NamedMesh32& m : testmesh::brokenMeshes32()) {
        list.push_back({m.name, fromIndexedMesh32(std::move(m.mesh))});
    }
    // A 10 mm cube that four fixtures use: as it is, reversed, as a soup, and unchanged.
    const IndexedMesh cube = testmesh::box({0, 0, 0}, {10, 10, 10});
    list.push_back({"cube", cube});
    list.push_back({"inwardCube", testmesh::reversed(cube)});
    list.push_back({"soupCube", soup(cube)});
    list.push_back({"cubeInCube", testmesh::cubeInCube()});
    list.push_back({"cubeAroundCavity", testmesh::cubeAroundCavity()});
    list.push_back({"cubeWithOrphan", testmesh::cubeWithOrphan()});
    list.push_back({"cubeWithFlap", testmesh::cubeWithFlap()});
    list.push_back({"cappedTetra", testmesh::cappedTetra()});
    list.push_back({"cubeMissingFace", testmesh::cubeMissingFace()});
    list.push_back({"interpenetratingCubes", testmesh::interpenetratingCubes()});
    list.push_back({"bowtie", testmesh::bowtie()});
    list.push_back({"repeatedTriangle", testmesh::repeatedTriangle()});
    list.push_back({"collinearOnly", testmesh::collinearOnly()});
    list.push_back({"repeatedFacet", testmesh::cubeWithRepeatedFacet(false)});
    list.push_back({"repeatedFacetReversed", testmesh::cubeWithRepeatedFacet(true)});
    list.push_back({"roundingCrack", testmesh::boxWithRoundingCrack()});
    list.push_back({"cubesSharingEdge", testmesh::cubesSharingEdge(false)});
    // The soup form of the shared-edge pair checks that the welding step comes before the merge:
    // the table row goes from 72 vertices to 16, the same count as the indexed version.
    list.push_back({"soupCubesSharingEdge", soup(testmesh::cubesSharingEdge(false))});
    // Pairing across the cubes folds one sheet onto itself; the library then
    // gives the copy of the edge's start vertex the end vertex's position.
    list.push_back({"cubesSharingEdgeCrossed", testmesh::cubesSharingEdge(true), false});
    list.push_back({"cubesSharingCorner", testmesh::cubesSharingCorner()});
    list.push_back({"checkerboard2", testmesh::cubeCheckerboard(2)});
    list.push_back({"checkerboard5", testmesh::cubeCheckerboard(5)});
    list.push_back({"ringTouchingAlongAnEdge", testmesh::ringTouchingAlongAnEdge()});
    list.push_back({"wedgesOnOneEdge", testmesh::wedgesOnOneEdge()});
    // Two pairs of opposite triangles and nothing else: the solid is empty.
    list.push_back(
        {"onlyOppositePairs", IndexedMesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                                          {{0, 1, 2}, {0, 2, 1}, {0, 1, 3}, {0, 3, 1}}}});
    return list;
}

// Gives 16 lowercase digits with leading zeros; the 17th byte of the buffer holds the terminating
// NUL that snprintf writes.
std::string hex(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Eight hex digits, enough to tell texts apart.
std::string shortHex(std::uint64_t value) {
    // XOR-ing the high half into the low half lets all 64 bits reach the last eight digits, which
    // substr(8) keeps. For example, 0x0000000100000002 becomes 0x0000000100000003 and prints as
    // "00000003".
    return hex(value ^ (value >> 32)).substr(8);
}

// An FNV-1a style loop over bytes. The cast to unsigned char makes bytes at or above 0x80, such as
// those of non-ASCII message text, mix in as 128..255 rather than as negative values.
std::uint64_t mixText(std::uint64_t h, std::string_view text) {
    for (const char c : text) {
        h = (h ^ static_cast<unsigned char>(c)) * kFnvPrime;
    }
    // The extra step after each text marks where it ends, so for the skipped list the split
    // between entries enters the hash and not only the bytes joined together.
    return (h ^ 0xffu) * kFnvPrime;  // separator
}

// Messages are compared as eight-digit digests, which keeps the table rows short. Equal texts give
// equal digests, so rows with the same message share a value, as #c1e90b87 does across the
// repaired rows.
std::string textDigest(std::string_view text) {
    return "#" + shortHex(mixText(kFnvStart, text));
}

// When the fixture is flagged, only the constant "#-" is returned, so for it the vertex and
// triangle counts on the same line are the whole comparison.
std::string meshDigest(const IndexedMesh32& mesh, bool positionsAgree) {
    if (!positionsAgree) {
        return "#-";
    }
    using Corner = std::array<std::int64_t, 3>;
    std::vector<std::array<Corner, 3>> keys;
    keys.reserve(mesh.triangles.size());
    for (const Triangle32& t : mesh.triangles) {
        std::array<Corner, 3> key;
        for (int c = 0; c < 3; ++c) {
            const Vec3& p = mesh.vertices[t[c]];
            // Scaling by 1000 and rounding puts each coordinate on the 0.001 mm grid. For example,
            // 10.0004 and 9.9996 both become 10000, so a small shift from the pinched-vertex
            // spread leaves the key unchanged.
            key[c] = {std::llround(p.x * 1000.0), std::llround(p.y * 1000.0),
                      std::llround(p.z * 1000.0)};
        }
        // Rotating to the smallest corner keeps the cyclic order. A triangle stored as (B,C,A)
        // becomes (A,B,C), while its reverse (A,C,B) stays different, so a flipped triangle
        // changes the digest but a different starting corner does not.
        std::rotate(key.begin(), std::min_element(key.begin(), key.end()), key.end());
        keys.push_back(key);
    }
    // Sorting removes the backend's triangle order from the result. Equal keys are not collapsed,
    // so a repeated triangle still changes the digest.
    std::sort(keys.begin(), keys.end());
    std::uint64_t h = kFnvStart;
    for (const auto& key : keys) {
        for (const Corner& corner : key) {
            for (const std::int64_t word : corner) {
                // Words are fed in the sorted order, corner by corner. The cast to unsigned keeps
                // the bit pattern of negative coordinates, so a corner at -1 does not collide with
                // one at +1.
                h = fnvMixWord(h, static_cast<std::uint64_t>(word));
            }
        }
    }
    // Mesh digests keep all 16 digits, unlike the eight of shortHex, because they are the main
    // evidence that two backends built the same surface.
    return "#" + hex(h);
}

// manifoldRoundTrip rewrites mesh in place, so the counts and digest on success describe the mesh
// it returns, not the fixture. On failure only the message it gives is recorded, as in "failed "
// followed by that text.
std::string roundTripLine(const Fixture& f) {
    IndexedMesh32 mesh = narrow(f.mesh);
    std::string message;
    if (!manifoldRoundTrip(mesh, &message)) {
        return "failed " + message;
    }
    return "ok " + std::to_string(mesh.vertices.size()) + " v " +
           std::to_string(mesh.triangles.size()) + " t " + meshDigest(mesh, f.positionsAgree);
}

// Only two values have their own names; every other ResolverAction prints as "failed", so a new
// failure kind does not change the table.
const char* actionName(ResolverAction action) {
    switch (action) {
        case ResolverAction::unchanged:
            return "unchanged";
        case ResolverAction::repaired:
            return "repaired";
        default:
            return "failed";
    }
}

// Runs the resolver with default options on a narrowed copy. The skipped entries are hashed in the
// order the resolver reports them, so the same entries in a different order give a different
// digest. With no entries the hash stays at its start value, which is why every row with "skipped
// 0" carries the same digest.
std::string resolverLine(const Fixture& f) {
    IndexedMesh32 mesh = narrow(f.mesh);
    const ResolverResult r = resolveNonManifold(mesh, ResolverOptions{});
    std::uint64_t skipped = kFnvStart;
    for (const std::string& entry : r.skipped) {
        skipped = mixText(skipped, entry);
    }
    // An empty rung is shown as "-" so the fields after it keep their place when the line is split
    // on spaces.
    std::string line = std::string(actionName(r.action)) + " " + (r.rung.empty() ? "-" : r.rung);
    line += " v " + std::to_string(r.verticesBefore) + "->" + std::to_string(r.verticesAfter);
    line += " t " + std::to_string(r.trianglesBefore) + "->" + std::to_string(r.trianglesAfter);
    // Each pair is "found before / welded"; for example, "nm 3/0" in the repeatedFacet row means
    // three non-manifold edges were seen and none were welded.
    line += " nm " + std::to_string(r.nonManifoldEdgesBefore) + "/" +
            std::to_string(r.nonManifoldEdgesWelded);
    line += " open " + std::to_string(r.openEdgesBefore) + "/" + std::to_string(r.openEdgesWelded);
    line += " split " + std::to_string(r.collinearBoundaryEdgesSplit);
    // The text appears only when the resolver timed out, so a slow run changes the line and fails
    // the comparison even if its other counts match.
    line += r.timedOut ? " timed out" : "";
    line += " skipped " + std::to_string(r.skipped.size()) + " #" + shortHex(skipped);
    // The mesh digest is added only for repaired results; unchanged and failed lines describe the
    // mesh through their counts alone.
    if (r.action == ResolverAction::repaired) {
        line += " " + meshDigest(mesh, f.positionsAgree);
    }
    return line;
}

// Any value not listed prints as "exception", matching the default branch.
const char* outcomeName(RepairOutcome outcome) {
    switch (outcome) {
        case RepairOutcome::unchanged:
            return "unchanged";
        case RepairOutcome::repaired:
            return "repaired";
        case RepairOutcome::bestEffort:
            return "best_effort";
        case RepairOutcome::rejected:
            return "rejected";
        default:
            return "exception";
    }
}

// Each call builds a fresh state with a default status and runs the whole pipeline with default
// options. The five counters are always printed in the same order: fan vertices added, opposing
// duplicates dropped, degenerate faces dropped, degenerate seams split and orphan vertices
// removed.
std::string repairLine(const Fixture& f) {
    MeshRepairState state;
    installSourceMesh(state, f.mesh, MeshRepairStatus{});
    const RepairResult r = repairMesh(state, RepairOptions{});
    std::string line = outcomeName(r.outcome);
    line += " resolver " + std::string(actionName(r.resolver.action)) + " " +
            (r.resolver.rung.empty() ? "-" : r.resolver.rung);
    line += " counters " + std::to_string(r.productionFanVerticesAdded) + "/" +
            std::to_string(r.productionOpposingDuplicateFacesDropped) + "/" +
            std::to_string(r.productionDegenerateFacesDropped) + "/" +
            std::to_string(r.productionDegenerateSeamsSplit) + "/" +
            std::to_string(r.productionOrphanVerticesRemoved);
    // Added only when the pipeline fell back to deduplicating faces, as in the repeatedTriangle
    // row.
    line += r.bestEffortFaceDeduplication ? " deduplicated" : "";
    line += " message " + textDigest(r.message) + " gate " + textDigest(r.finalGateMessage);
    // This relies on the declared order of RepairOutcome: the mesh part is printed only for
    // outcomes placed before rejected, so the table's rejected rows end after the gate digest.
    if (r.outcome < RepairOutcome::rejected) {
        // Both meshes are digested because they can differ. In the inwardCube row the accepted
        // mesh keeps its inward winding while the metric mesh has the digest of the outward cube.
        line += " accepted " + std::to_string(state.acceptedMesh.vertices.size()) + "/" +
                std::to_string(state.acceptedMesh.faces.size()) + " " +
                meshDigest(narrow(state.acceptedMesh), f.positionsAgree) + " metric " +
                meshDigest(narrow(state.metricMesh), f.positionsAgree);
    }
    return line;
}

// One row of the library's answers, one string for each of the three lines built above, matched to
// its fixture by name.
struct Expected {
    const char* name;
    const char* roundTrip;
    const char* resolver;
    const char* repair;
};

// The library's answers (Manifold 3.5.1).
// clang-format off
const Expected kExpected[] = {
    {"boxMissingTop",
     "failed Manifold 오류 2",
     "repaired 구멍 v 8->8 t 10->12 nm 0/0 open 4/4 split 0 skipped 1 #c293a4fe #375dfdf0c91e7d83",
     "repaired resolver repaired 구멍 counters 0/0/0/0/0 message #c1e90b87 gate #2a90924c accepted 8/12 #375dfdf0c91e7d83 metric #375dfdf0c91e7d83"},
    {"boxMissingTopInward",
     "failed Manifold 오류 2",
     "repaired 구멍 v 8->8 t 10->12 nm 0/0 open 4/4 split 0 skipped 1 #c293a4fe #375dfdf0c91e7d83",
     "repaired resolver repaired 구멍 counters 0/0/0/0/0 message #c1e90b87 gate #2a90924c accepted 8/12 #375dfdf0c91e7d83 metric #375dfdf0c91e7d83"},
    {"boxMissingTwoFaces",
     "failed Manifold 오류 2",
     "repaired 구멍 v 8->8 t 8->12 nm 0/0 open 6/6 split 0 skipped 1 #9a2074ac #764f2c7496d2ef23",
     "repaired resolver repaired 구멍 counters 0/0/0/0/0 message #c1e90b87 gate #2a90924c accepted 8/12 #764f2c7496d2ef23 metric #764f2c7496d2ef23"},
    {"boxWithCrack",
     "failed Manifold 오류 2",
     "repaired 구멍 v 10->10 t 12->16 nm 0/0 open 6/6 split 0 skipped 1 #9a2074ac #2434340a05ee0dd3",
     "repaired resolver repaired 구멍 counters 0/0/0/0/0 message #c1e90b87 gate #2a90924c accepted 10/16 #2434340a05ee0dd3 metric #2434340a05ee0dd3"},
    {"boxWithMembrane",
     "failed Manifold 오류 2",
     "repaired 쪼개기+구멍+뒤병합 v 8->9 t 13->14 nm 2/2 open 1/1 split 0 skipped 9 #7cd9ce90 #f203c07661954ed3",
     "best_effort resolver repaired 쪼개기+구멍+뒤병합 counters 0/0/2/0/0 message #b23ab3ae gate #006f761f accepted 9/12 #536b5aca2fca3673 metric #536b5aca2fca3673"},
    {"boxWithFlap",
     "failed Manifold 오류 2",
     "repaired 구멍 v 12->12 t 14->12 nm 0/0 open 4/4 split 0 skipped 1 #c293a4fe #536b5aca2fca3673",
     "repaired resolver repaired 구멍 counters 0/0/0/0/4 message #c1e90b87 gate #2a90924c accepted 8/12 #536b5aca2fca3673 metric #536b5aca2fca3673"},
    {"boxWithStray",
     "failed Manifold 오류 2",
     "failed - v 11->11 t 13->13 nm 0/0 open 3/3 split 0 skipped 17 #7dfc73d2",
     "best_effort resolver failed - counters 0/0/0/0/0 message #6a0b3c2e gate #f8f535b9 accepted 11/13 #d3d01c63dfc84e01 metric #d3d01c63dfc84e01"},
    {"boxesOnOneEdge",
     "ok 16 v 24 t #0e4080d23fcebe03",
     "repaired 병합 v 16->16 t 24->24 nm 0/1 open 0/0 split 0 skipped 4 #64ca2ca3 #0e4080d23fcebe03",
     "repaired resolver repaired 병합 counters 0/0/0/0/0 message #c1e90b87 gate #2a90924c accepted 16/24 #0e4080d23fcebe03 metric #0e4080d23fcebe03"},
    {"boxesSharingEdgeIndex",
     "ok 16 v 24 t #0e4080d23fcebe03",
     "repaired 병합 v 16->16 t 24->24 nm 1/1 open 0/0 split 0 skipped 4 #64ca2ca3 #0e4080d23fcebe03",
     "repaired resolver repaired 병합 counters 0/0/0/0/2 message #c1e90b87 gate #2a90924c accepted 16/24 #0e4080d23fcebe03 metric #0e4080d23fcebe03"},
    {"separateVertexBoxMissingTop",
     "failed Manifold 오류 2",
     "repaired 구멍 v 30->8 t 10->12 nm 0/0 open 30/4 split 0 skipped 1 #c293a4fe #536b5aca2fca3673",
     "repaired resolver repaired 구멍 counters 0/0/0/0/0 message #c1e90b87 gate #2a90924c accepted 8/12 #536b5aca2fca3673 metric #536b5aca2fca3673"},
    {"nonagonPrismWithoutCap",
     "failed Manifold 오류 2",
     "failed - v 19->19 t 27->27 nm 0/0 open 9/9 split 0 skipped 17 #03c448ea",
     "best_effort resolver failed - counters 0/0/0/0/0 message #6a0b3c2e gate #f8f535b9 accepted 19/27 #4cc37fa3a65d6fd7 metric #4cc37fa3a65d6fd7"},
    {"tetrasSharingVertexOneOpen",
     "failed Manifold 오류 2",
     "repaired 구멍 v 8->7 t 7->8 nm 0/0 open 3/3 split 0 skipped 1 #bf5b56aa #c9a2862653876113",
     "repaired resolver repaired 구멍 counters 1/0/0/0/1 message #c1e90b87 gate #2a90924c accepted 8/8 #c9a2862653876113 metric #c9a2862653876113"},
    {"loneTriangle",
     "failed Manifold 오류 2",
     "failed - v 3->3 t 1->1 nm 0/0 open 3/3 split 0 skipped 17 #9b7db13a",
     "best_effort resolver failed - counters 0/0/0/0/0 message #6a0b3c2e gate #f8f535b9 accepted 3/1 #a908c99017531d39 metric #a908c99017531d39"},
    {"openStrip",
     "failed Manifold 오류 2",
     "failed - v 14->14 t 12->12 nm 0/0 open 14/14 split 0 skipped 17 #6586d838",
     "best_effort resolver failed - counters 0/0/0/0/0 message #6a0b3c2e gate #f8f535b9 accepted 14/12 #9c323ad0ce398773 metric #9c323ad0ce398773"},
    {"cavityInBoxMissingTop",
     "failed Manifold 오류 2",
     "repaired 구멍 v 16->16 t 22->24 nm 0/0 open 4/4 split 0 skipped 1 #c293a4fe #7f78dd6323dbdffb",
     "repaired resolver repaired 구멍 counters 0/0/0/0/0 message #c1e90b87 gate #2a90924c accepted 16/24 #7f78dd6323dbdffb metric #544810cff4d515fb"},
    {"boxMissingTopWithSliver",
     "failed Manifold 오류 2",
     "repaired 쪼개기+구멍+뒤병합 v 9->8 t 11->12 nm 1/1 open 6/6 split 0 skipped 9 #cd03c02a #536b5aca2fca3673",
     "repaired resolver repaired 구멍 counters 0/0/1/0/1 message #c1e90b87 gate #2a90924c accepted 8/12 #375dfdf0c91e7d83 metric #375dfdf0c91e7d83"},
    {"boxMissingTopWithRepeatedFace",
     "failed Manifold 오류 2",
     "repaired 구멍 v 8->8 t 11->12 nm 3/0 open 4/4 split 0 skipped 1 #c293a4fe #375dfdf0c91e7d83",
     "repaired resolver repaired 구멍 counters 0/0/0/0/0 message #c1e90b87 gate #2a90924c accepted 8/12 #375dfdf0c91e7d83 metric #375dfdf0c91e7d83"},
    {"separateVertexBoxesOnOneEdge",
     "ok 16 v 24 t #0e4080d23fcebe03",
     "repaired 병합 v 72->16 t 24->24 nm 0/1 open 72/0 split 0 skipped 4 #64ca2ca3 #0e4080d23fcebe03",
     "repaired resolver repaired 병합 counters 0/0/0/0/0 message #c1e90b87 gate #2a90924c accepted 16/24 #0e4080d23fcebe03 metric #0e4080d23fcebe03"},
    {"twoBoxesOneOpen",
     "failed Manifold 오류 2",
     "repaired 구멍 v 16->16 t 23->24 nm 0/0 open 3/3 split 0 skipped 1 #bf5b56aa #4a880f0ceda27583",
     "repaired resolver repaired 구멍 counters 0/0/0/0/0 message #c1e90b87 gate #2a90924c accepted 16/24 #4a880f0ceda27583 metric #4a880f0ceda27583"},
    {"cube",
     "ok 8 v 12 t #aa0f8c780dcdaa73",
     "unchanged - v 8->8 t 12->12 nm 0/0 open 0/0 split 0 skipped 0 #67f80c33",
     "unchanged resolver unchanged - counters 0/0/0/0/0 message #7eecacf2 gate #2a90924c accepted 8/12 #aa0f8c780dcdaa73 metric #aa0f8c780dcdaa73"},
    {"inwardCube",
     "ok 8 v 12 t #dcce7e23612fc853",
     "unchanged - v 8->8 t 12->12 nm 0/0 open 0/0 split 0 skipped 0 #67f80c33",
     "unchanged resolver unchanged - counters 0/0/0/0/0 message #7eecacf2 gate #2a90924c accepted 8/12 #dcce7e23612fc853 metric #aa0f8c780dcdaa73"},
    {"soupCube",
     "ok 8 v 12 t #aa0f8c780dcdaa73",
     "unchanged - v 36->36 t 12->12 nm 0/0 open 36/0 split 0 skipped 0 #67f80c33",
     "repaired resolver repaired 용접 counters 0/0/0/0/0 message #c1e90b87 gate #2a90924c accepted 8/12 #aa0f8c780dcdaa73 metric #aa0f8c780dcdaa73"},
    {"cubeInCube",
     "ok 16 v 24 t #ec8b692973bcd1e3",
     "unchanged - v 16->16 t 24->24 nm 0/0 open 0/0 split 0 skipped 0 #67f80c33",
     "unchanged resolver unchanged - counters 0/0/0/0/0 message #7eecacf2 gate #2a90924c accepted 16/24 #ec8b692973bcd1e3 metric #fedd90b05dc3bd83"},
    {"cubeAroundCavity",
     "ok 16 v 24 t #fedd90b05dc3bd83",
     "unchanged - v 16->16 t 24->24 nm 0/0 open 0/0 split 0 skipped 0 #67f80c33",
     "unchanged resolver unchanged - counters 0/0/0/0/0 message #7eecacf2 gate #2a90924c accepted 16/24 #fedd90b05dc3bd83 metric #fedd90b05dc3bd83"},
    {"cubeWithOrphan",
     "ok 8 v 12 t #aa0f8c780dcdaa73",
     "unchanged - v 9->9 t 12->12 nm 0/0 open 0/0 split 0 skipped 0 #67f80c33",
     "repaired resolver unchanged - counters 0/0/0/0/1 message #c1e90b87 gate #2a90924c accepted 8/12 #aa0f8c780dcdaa73 metric #aa0f8c780dcdaa73"},
    {"cubeWithFlap",
     "ok 8 v 12 t #aa0f8c780dcdaa73",
     "failed - v 9->9 t 14->14 nm 1/1 open 0/2 split 0 skipped 17 #553f4b9e",
     "repaired resolver unchanged - counters 0/2/0/0/1 message #c1e90b87 gate #2a90924c accepted 8/12 #aa0f8c780dcdaa73 metric #aa0f8c780dcdaa73"},
    {"cappedTetra",
     "ok 5 v 6 t #3a4aca7e61238573",
     "unchanged - v 5->5 t 6->6 nm 0/0 open 0/0 split 0 skipped 0 #67f80c33",
     "repaired resolver unchanged - counters 0/0/0/1/0 message #c1e90b87 gate #2a90924c accepted 5/6 #037768aae6aebeb3 metric #037768aae6aebeb3"},
    {"cubeMissingFace",
     "failed Manifold 오류 2",
     "repaired 구멍 v 8->8 t 10->12 nm 0/0 open 4/4 split 0 skipped 1 #c293a4fe #8bfaed52f12507d3",
     "repaired resolver repaired 구멍 counters 0/0/0/0/0 message #c1e90b87 gate #2a90924c accepted 8/12 #8bfaed52f12507d3 metric #8bfaed52f12507d3"},
    {"interpenetratingCubes",
     "ok 16 v 24 t #97ccfbe31bc451a3",
     "unchanged - v 16->16 t 24->24 nm 0/0 open 0/0 split 0 skipped 0 #67f80c33",
     "best_effort resolver unchanged - counters 0/0/0/0/0 message #f25429ed gate #183d5e10 accepted 16/24 #97ccfbe31bc451a3 metric #97ccfbe31bc451a3"},
    {"bowtie",
     "failed Manifold 오류 2",
     "failed - v 5->5 t 2->2 nm 0/0 open 6/6 split 0 skipped 17 #e9fd1a1f",
     "best_effort resolver failed - counters 1/0/0/0/0 message #6a0b3c2e gate #f8f535b9 accepted 6/2 #ace1d3d2334725bb metric #ace1d3d2334725bb"},
    {"repeatedTriangle",
     "failed Manifold 오류 2",
     "failed - v 3->3 t 2->2 nm 0/0 open 0/3 split 0 skipped 17 #9b7db13a",
     "best_effort resolver failed - counters 0/0/0/0/0 deduplicated message #6a0b3c2e gate #f8f535b9 accepted 3/1 #ac786afb9b81ced9 metric #ac786afb9b81ced9"},
    {"collinearOnly",
     "failed Manifold 오류 2",
     "failed - v 4->4 t 2->2 nm 0/0 open 4/4 split 0 skipped 17 #10d18439",
     "rejected resolver failed - counters 0/0/2/0/4 message #fcd0033a gate #3771cf60"},
    {"repeatedFacet",
     "failed Manifold 오류 2",
     "unchanged - v 8->8 t 13->13 nm 3/0 open 0/0 split 0 skipped 0 #67f80c33",
     "repaired resolver repaired 용접 counters 0/0/0/0/0 message #c1e90b87 gate #2a90924c accepted 8/12 #aa0f8c780dcdaa73 metric #aa0f8c780dcdaa73"},
    {"repeatedFacetReversed",
     "failed Manifold 오류 2",
     "unchanged - v 8->8 t 13->13 nm 3/0 open 0/0 split 0 skipped 0 #67f80c33",
     "repaired resolver repaired 용접 counters 0/0/0/0/0 message #c1e90b87 gate #2a90924c accepted 8/12 #aa0f8c780dcdaa73 metric #aa0f8c780dcdaa73"},
    {"roundingCrack",
     "failed Manifold 오류 2",
     "unchanged - v 12->12 t 12->12 nm 0/0 open 8/0 split 0 skipped 0 #67f80c33",
     "repaired resolver repaired 용접 counters 0/0/0/0/0 message #c1e90b87 gate #2a90924c accepted 8/12 #ea0e25be730ed313 metric #ea0e25be730ed313"},
    {"cubesSharingEdge",
     "ok 16 v 24 t #3ee9a611fcdcda83",
     "repaired 병합 v 14->16 t 24->24 nm 1/1 open 0/0 split 0 skipped 4 #64ca2ca3 #3ee9a611fcdcda83",
     "repaired resolver repaired 병합 counters 0/0/0/0/0 message #c1e90b87 gate #2a90924c accepted 16/24 #3ee9a611fcdcda83 metric #3ee9a611fcdcda83"},
    {"soupCubesSharingEdge",
     "ok 16 v 24 t #3ee9a611fcdcda83",
     "repaired 병합 v 72->16 t 24->24 nm 0/1 open 72/0 split 0 skipped 4 #64ca2ca3 #3ee9a611fcdcda83",
     "repaired resolver repaired 병합 counters 0/0/0/0/0 message #c1e90b87 gate #2a90924c accepted 16/24 #3ee9a611fcdcda83 metric #3ee9a611fcdcda83"},
    {"cubesSharingEdgeCrossed",
     "ok 15 v 26 t #-",
     "repaired 병합 v 14->15 t 24->26 nm 1/1 open 0/0 split 0 skipped 4 #64ca2ca3 #-",
     "repaired resolver repaired 병합 counters 0/0/0/0/0 message #c1e90b87 gate #2a90924c accepted 15/26 #- metric #-"},
    {"cubesSharingCorner",
     "ok 16 v 24 t #ad942ba45c3ca863",
     "unchanged - v 15->15 t 24->24 nm 0/0 open 0/0 split 0 skipped 0 #67f80c33",
     "repaired resolver unchanged - counters 1/0/0/0/0 message #c1e90b87 gate #2a90924c accepted 16/24 #ad942ba45c3ca863 metric #ad942ba45c3ca863"},
    {"checkerboard2",
     "ok 32 v 48 t #cfdf5424bb05d863",
     "repaired 병합 v 23->32 t 48->48 nm 6/6 open 0/0 split 0 skipped 4 #29f66883 #cfdf5424bb05d863",
     "repaired resolver repaired 병합 counters 0/0/0/0/0 message #c1e90b87 gate #2a90924c accepted 32/48 #cfdf5424bb05d863 metric #cfdf5424bb05d863"},
    {"checkerboard5",
     "ok 504 v 756 t #69b5ab252ee0b753",
     "repaired 병합 v 216->504 t 756->756 nm 240/240 open 0/0 split 0 skipped 4 #af9f3f18 #69b5ab252ee0b753",
     "repaired resolver repaired 병합 counters 0/0/0/0/0 message #c1e90b87 gate #2a90924c accepted 504/756 #69b5ab252ee0b753 metric #69b5ab252ee0b753"},
    {"ringTouchingAlongAnEdge",
     "ok 32 v 60 t #05913914af82aa93",
     "repaired 병합 v 30->32 t 60->60 nm 1/1 open 0/0 split 0 skipped 4 #64ca2ca3 #05913914af82aa93",
     "repaired resolver repaired 병합 counters 0/0/0/0/0 message #c1e90b87 gate #2a90924c accepted 32/60 #05913914af82aa93 metric #05913914af82aa93"},
    {"wedgesOnOneEdge",
     "ok 18 v 24 t #88ba7030509fa7a3",
     "repaired 병합 v 14->18 t 24->24 nm 1/1 open 0/0 split 0 skipped 4 #64ca2ca3 #88ba7030509fa7a3",
     "repaired resolver repaired 병합 counters 0/0/0/0/0 message #c1e90b87 gate #2a90924c accepted 18/24 #88ba7030509fa7a3 metric #88ba7030509fa7a3"},
    {"onlyOppositePairs",
     "failed 빈 출력",
     "repaired 구멍 v 4->4 t 4->4 nm 1/0 open 0/4 split 0 skipped 1 #c293a4fe #bfd6c36a5a3a868b",
     "rejected resolver failed - counters 0/4/0/0/4 message #fcd0033a gate #3771cf60"},
};
// clang-format on

const Expected* expectedFor(const std::string& name) {
    // A linear scan on the name; the first row that matches wins, so a name that appears twice
    // would leave its later row unused.
    for (const Expected& e : kExpected) {
        if (name == e.name) {
            return &e;
        }
    }
    // A null result means the table has no row for the fixture; the test turns this into a fatal
    // failure.
    return nullptr;
}

// An empty class, needed because TEST_P takes its parameter type from a class derived from
// TestWithParam.
class MergeBackendAgreement : public testing::TestWithParam<Fixture> {};

// All three lines are built before the lookup, so when a row is missing the failure can print a
// ready-to-paste row in the table's own format.
TEST_P(MergeBackendAgreement, AnswersAsTheLibrary) {
    const Fixture& f = GetParam();
    const std::string roundTrip = roundTripLine(f);
    const std::string resolver = resolverLine(f);
    const std::string repair = repairLine(f);
    const Expected* expected = expectedFor(f.name);
    // ASSERT ends the test on a missing row, so the expected pointer is never dereferenced when it
    // is null.
    ASSERT_NE(expected, nullptr) << "no row for this fixture; this build answers:\n    {\""
                                 << f.name << "\",\n     \"" << roundTrip << "\",\n     \""
                                 << resolver << "\",\n     \"" << repair << "\"},";
    // The three stages are compared separately, so the report shows whether the round trip, the
    // resolver or the whole repair went its own way.
    EXPECT_EQ(roundTrip, expected->roundTrip);
    EXPECT_EQ(resolver, expected->resolver);
    EXPECT_EQ(repair, expected->repair);
}

// The names come straight from Fixture::name, so gtest rejects the suite if two fixtures share a
// name or a name holds characters it does not accept.
INSTANTIATE_TEST_SUITE_P(Fixtures, MergeBackendAgreement, testing::ValuesIn(fixtures()),
                         [](const testing::TestParamInfo<Fixture>& info) {
                             return info.param.name;
                         });

// Covers the other direction: the parameterized test only looks up rows for fixtures, so a row
// whose fixture was renamed or removed would otherwise never be checked.
TEST(MergeBackendAgreementTable, EveryRowHasItsFixture) {
    const std::vector<Fixture> list = fixtures();
    for (const Expected& e : kExpected) {
        // The row's name is streamed with the failure, so the report names the table row that has
        // no fixture.
        EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const Fixture& f) {
            return f.name == e.name;
        })) << e.name;
    }
}

}  // namespace merge_backend_agreement_test
}  // namespace vantrel
