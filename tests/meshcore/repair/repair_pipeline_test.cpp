/*
 * Runs repairMesh over fixture meshes and checks both the returned RepairResult and what the
 * pipeline leaves in MeshRepairState. The result side covers outcome, messages, resolver evidence
 * and production counters; the state side covers identities, accepted and metric meshes, and
 * status. Every test loads a fresh state through installSourceMesh, runs one repair with
 * runOptions, and compares against a row of a case table. Two tables drive the parameterized
 * suites: repairCases for the plain pipeline and for the gate-scan variant, and gateCases for how
 * an additional final gate's verdict, message or exception decides whether the candidate is
 * committed. Expected meshes are matched with exact coordinates and faces up to a rotation of
 * corners.
 */
#include "meshcore/repair/repair_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "meshcore/input/mesh_repair_state.h"
#include "tests/support/repair_fixtures.h"
#include "tests/support/stl_files.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace repair_pipeline_test {

using testmesh::bowtie;
using testmesh::cappedTetra;
using testmesh::cappedTetraSplit;
using testmesh::collinearOnly;
using testmesh::cube10;
using testmesh::cubeAroundCavity;
using testmesh::cubeInCube;
using testmesh::cubeMissingFace;
using testmesh::cubeWithFlap;
using testmesh::cubeWithOrphan;
using testmesh::interpenetratingCubes;
using testmesh::repeatedTriangle;

// What the run passes.
RepairOptions runOptions() {
    RepairOptions options;
    // Every table row sees these same four resolver values; rows that need a strict-only run
    // override allowBestEffort after this returns.
    options.resolver = ResolverOptions{1e-05, 0.002, 0.01, 0.0};
    options.allowBestEffort = true;
    return options;
}

// The 10-unit box wound inward; the InwardCube row expects it accepted exactly as given, while its
// metric copy equals cube10, the same box wound outward.
IndexedMesh inwardCube() {
    return testmesh::inwardBox({0, 0, 0}, {10, 10, 10});
}

// The expected best-effort output for the bowtie: a sixth point at the origin (index 5) takes over
// the first corner of the second face, so the two sheets no longer share that vertex. This matches
// the single fan vertex counted in the PinchedOpenSheets row.
IndexedMesh bowtieSplit() {
    IndexedMesh m = bowtie();
    m.vertices.push_back({0, 0, 0});
    m.faces[1][0] = 5;
    return m;
}

// The welded copy keeps the first vertex of each weld cell: the sides' corners.
IndexedMesh crackClosed() {
    // The expected volume in the RoundingCrack row follows from this box: 100 × 100 × 99.999993 =
    // 999999.93, reported as 999.99993. The same divide-by-1000 holds for the 10-unit cube's 1000
    // reported as 1.0.
    return testmesh::box({100, 100, 100}, {200, 200, 199.999993});
}

IndexedMesh singleTriangle() {
    // The expected best-effort output for repeatedTriangle once its copies are deduplicated: one
    // face over three points.
    return IndexedMesh{{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {{0, 1, 2}}};
}

// Tries the three rotations of b against a, so {0,1,2} matches {1,2,0} (at r = 2) and {2,0,1}. A
// reversed face such as {2,1,0} never matches, so a flipped winding fails the comparison.
bool sameCyclicFace(const Face& a, const Face& b) {
    for (int r = 0; r < 3; ++r) {
        if (a[0] == b[r] && a[1] == b[(r + 1) % 3] && a[2] == b[(r + 2) % 3]) {
            return true;
        }
    }
    return false;
}

// Same points in the same order, and the same faces in the same order, each
// with the same winding (any starting corner).
void expectSameMesh(const IndexedMesh& actual, const IndexedMesh& expected, const char* what) {
    // ASSERT rather than EXPECT, so a size mismatch stops the helper before the loop indexes past
    // the shorter vector.
    ASSERT_EQ(actual.vertices.size(), expected.vertices.size()) << what;
    for (std::size_t i = 0; i < expected.vertices.size(); ++i) {
        // Exact floating-point equality: the pipeline must carry coordinates through unchanged,
        // with no tolerance.
        EXPECT_TRUE(actual.vertices[i].x == expected.vertices[i].x &&
                    actual.vertices[i].y == expected.vertices[i].y &&
                    actual.vertices[i].z == expected.vertices[i].z)
            << what << " vertex " << i;
    }
    ASSERT_EQ(actual.faces.size(), expected.faces.size()) << what;
    for (std::size_t i = 0; i < expected.faces.size(); ++i) {
        // Face order must match as well; only the starting corner within a face may differ.
        EXPECT_TRUE(sameCyclicFace(actual.faces[i], expected.faces[i])) << what << " face " << i;
    }
}

// Uses a default status; the first install on an empty state gives the source identity {1, 1} that
// the tests check later.
MeshRepairState loadedState(IndexedMesh source) {
    MeshRepairState state;
    installSourceMesh(state, std::move(source), MeshRepairStatus{});
    return state;
}

// Mirrors the five production* counters of RepairResult; all default to zero, so a row names only
// the counters it expects to be nonzero.
struct Counters {
    std::uint64_t fanVertices = 0;
    std::uint64_t opposingDuplicates = 0;
    std::uint64_t degenerateFaces = 0;
    std::uint64_t degenerateSeams = 0;
    std::uint64_t orphanVertices = 0;
};

// none means nothing may be written to the accepted or metric slots. strict means
// status.acceptedByFinalGate is set. bestEffort means r.bestEffort is set and the metric mesh must
// equal the accepted one.
enum class Commit { none, strict, bestEffort };

struct RepairCase {
    const char* name;
    IndexedMesh (*source)();
    // Copied onto the options before the run; false forces the strict-only path, which turns
    // best-effort rows into rejections.
    bool allowBestEffort = true;  // as the run passes it
    RepairOutcome outcome;
    std::string message;
    std::string finalGate;
    ResolverAction resolverAction = ResolverAction::unchanged;
    // Empty unless the resolver actually repaired something; rows compare it against
    // r.resolver.rung.
    std::string rung = "";
    Counters counters = {};
    bool facesDeduplicated = false;
    Commit commit;
    IndexedMesh (*accepted)() = nullptr;  // null: compare counts only (see acceptedFaces)
    IndexedMesh (*metric)() = nullptr;    // null: the accepted mesh
    // nullopt requires the status to carry no volume, as in the best-effort interpenetrating and
    // bowtie rows.
    std::optional<double> materialVolume = std::nullopt;
    // Only read when accepted is null; the vertex count is then expected to equal the source's.
    std::size_t acceptedFaces = 0;
};

// gtest calls this to print a failing parameter, so failures show the row name instead of a byte
// dump.
void PrintTo(const RepairCase& c, std::ostream* os) {
    *os << c.name;
}

// A prefix: best-effort messages join it with the reason the strict path failed, for example
// kBestEffort + kIntersecting.
const std::string kBestEffort = "topology best-effort analysis mesh accepted: ";
const std::string kStrictUnchanged =
    "source required no resolver repair and passed the containment final gate";
const std::string kStrictRepaired = "repaired and accepted by the containment final gate";
const std::string kGateAccepted = "containment final gate accepted";
const std::string kIntersecting =
    "containment final gate rejected: cross-shell contact lacks a no-crossing proof";

// Rows reach each outcome in a different way. Untouched sources stay unchanged; cleaned ones are
// repaired strictly; one is closed by the resolver; two are closed by its weld. Others are kept
// best-effort after the gate or resolver fails, or are rejected when best effort is off or nothing
// is left.
std::vector<RepairCase> repairCases() {
    return {
        {.name = "OutwardCube",
         .source = cube10,
         .outcome = RepairOutcome::unchanged,
         .message = kStrictUnchanged,
         .finalGate = kGateAccepted,
         .commit = Commit::strict,
         .accepted = cube10,
         .materialVolume = 1.0},
        {.name = "InwardCube",
         .source = inwardCube,
         .outcome = RepairOutcome::unchanged,
         .message = kStrictUnchanged,
         .finalGate = kGateAccepted,
         .commit = Commit::strict,
         .accepted = inwardCube,
         .metric = cube10,
         .materialVolume = 1.0},
        {.name = "CubeInCube",
         .source = cubeInCube,
         .outcome = RepairOutcome::unchanged,
         .message = kStrictUnchanged,
         .finalGate = kGateAccepted,
         .commit = Commit::strict,
         .accepted = cubeInCube,
         .metric = cubeAroundCavity,
         .materialVolume = 0.784},
        {.name = "CubeAroundCavity",
         .source = cubeAroundCavity,
         .outcome = RepairOutcome::unchanged,
         .message = kStrictUnchanged,
         .finalGate = kGateAccepted,
         .commit = Commit::strict,
         .accepted = cubeAroundCavity,
         .materialVolume = 0.784},
        {.name = "OrphanVertex",
         .source = cubeWithOrphan,
         .outcome = RepairOutcome::repaired,
         .message = kStrictRepaired,
         .finalGate = kGateAccepted,
         .counters = {.orphanVertices = 1},
         .commit = Commit::strict,
         .accepted = cube10,
         .materialVolume = 1.0},
        {.name = "FlapPair",
         .source = cubeWithFlap,
         .outcome = RepairOutcome::repaired,
         .message = kStrictRepaired,
         .finalGate = kGateAccepted,
         .counters = {.opposingDuplicates = 2, .orphanVertices = 1},
         .commit = Commit::strict,
         .accepted = cube10,
         .materialVolume = 1.0},
        {.name = "SeamCapSplit",
         .source = cappedTetra,
         .outcome = RepairOutcome::repaired,
         .message = kStrictRepaired,
         .finalGate = kGateAccepted,
         .counters = {.degenerateSeams = 1},
         .commit = Commit::strict,
         .accepted = cappedTetraSplit,
         .materialVolume = 1.0 / 6000.0},
        {.name = "MissingFace",
         .source = cubeMissingFace,
         .outcome = RepairOutcome::repaired,
         .message = kStrictRepaired,
         .finalGate = kGateAccepted,
         .resolverAction = ResolverAction::repaired,
         .rung = "구멍",
         .commit = Commit::strict,
         .materialVolume = 1.0,
         .acceptedFaces = 12},
        {.name = "InterpenetratingCubes",
         .source = interpenetratingCubes,
         .outcome = RepairOutcome::bestEffort,
         .message = kBestEffort + kIntersecting,
         .finalGate = kIntersecting,
         .commit = Commit::bestEffort,
         .accepted = interpenetratingCubes},
        {.name = "InterpenetratingCubesStrictOnly",
         .source = interpenetratingCubes,
         .allowBestEffort = false,
         .outcome = RepairOutcome::rejected,
         .message = kIntersecting,
         .finalGate = kIntersecting,
         .commit = Commit::none},
        {.name = "PinchedOpenSheets",
         .source = bowtie,
         .outcome = RepairOutcome::bestEffort,
         .message = kBestEffort + "resolver candidate rejected",
         .finalGate = "resolver candidate rejected",
         .resolverAction = ResolverAction::failed,
         .counters = {.fanVertices = 1},
         .commit = Commit::bestEffort,
         .accepted = bowtieSplit},
        {.name = "RepeatedOpenTriangle",
         .source = repeatedTriangle,
         .outcome = RepairOutcome::bestEffort,
         .message = kBestEffort + "resolver candidate rejected",
         .finalGate = "resolver candidate rejected",
         .resolverAction = ResolverAction::failed,
         .facesDeduplicated = true,
         .commit = Commit::bestEffort,
         .accepted = singleTriangle},
        {.name = "PinchedOpenSheetsStrictOnly",
         .source = bowtie,
         .allowBestEffort = false,
         .outcome = RepairOutcome::rejected,
         .message = "resolver candidate rejected",
         .finalGate = "",
         .resolverAction = ResolverAction::failed,
         .commit = Commit::none},
        {.name = "CollinearOnly",
         .source = collinearOnly,
         .outcome = RepairOutcome::rejected,
         .message = "empty mesh",
         .finalGate = "",
         .resolverAction = ResolverAction::failed,
         .counters = {.degenerateFaces = 2, .orphanVertices = 4},
         .commit = Commit::none},
        // The resolver's weld alone closes these, dropping the repeated facet or
        // joining the crack; the repair goes on with its welded copy, and the evidence names the
        // weld.
        {.name = "RepeatedFacet",
         .source = [] { return testmesh::cubeWithRepeatedFacet(false); },
         .outcome = RepairOutcome::repaired,
         .message = kStrictRepaired,
         .finalGate = kGateAccepted,
         .resolverAction = ResolverAction::repaired,
         .rung = kWeldRungName,
         .commit = Commit::strict,
         .accepted = cube10,
         .materialVolume = 1.0},
        {.name = "RepeatedFacetReversed",
         .source = [] { return testmesh::cubeWithRepeatedFacet(true); },
         .outcome = RepairOutcome::repaired,
         .message = kStrictRepaired,
         .finalGate = kGateAccepted,
         .resolverAction = ResolverAction::repaired,
         .rung = kWeldRungName,
         .commit = Commit::strict,
         .accepted = cube10,
         .materialVolume = 1.0},
        {.name = "RoundingCrack",
         .source = testmesh::boxWithRoundingCrack,
         .outcome = RepairOutcome::repaired,
         .message = kStrictRepaired,
         .finalGate = kGateAccepted,
         .resolverAction = ResolverAction::repaired,
         .rung = kWeldRungName,
         .commit = Commit::strict,
         .accepted = crackClosed,
         .materialVolume = 999.99993},
    };
}

// An empty fixture; each instance only reads its RepairCase through GetParam.
class Repair : public ::testing::TestWithParam<RepairCase> {};

TEST_P(Repair, OutcomeEvidenceAndMeshes) {
    const RepairCase& c = GetParam();
    RepairOptions options = runOptions();
    options.allowBestEffort = c.allowBestEffort;
    MeshRepairState state = loadedState(c.source());
    // Copied before the repair so the comparison at the end can prove the pipeline never alters
    // state.sourceMesh.
    const IndexedMesh source = state.sourceMesh;

    const RepairResult r = repairMesh(state, options);

    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.finalGateMessage, c.finalGate);
    // Resolver evidence is checked on every row, including rows where it must stay unchanged with
    // an empty rung.
    EXPECT_EQ(r.resolver.action, c.resolverAction);
    EXPECT_EQ(r.resolver.rung, c.rung);
    EXPECT_EQ(r.bestEffort, c.commit == Commit::bestEffort);
    EXPECT_EQ(r.bestEffortFaceDeduplication, c.facesDeduplicated);
    EXPECT_EQ(r.productionFanVerticesAdded, c.counters.fanVertices);
    EXPECT_EQ(r.productionOpposingDuplicateFacesDropped, c.counters.opposingDuplicates);
    EXPECT_EQ(r.productionDegenerateFacesDropped, c.counters.degenerateFaces);
    EXPECT_EQ(r.productionDegenerateSeamsSplit, c.counters.degenerateSeams);
    EXPECT_EQ(r.productionOrphanVerticesRemoved, c.counters.orphanVertices);
    // Timing is only required to be non-negative; its actual value varies between runs.
    EXPECT_GE(r.loadModelResolveNonManifoldMs, 0.0);

    // The source is never touched; the first load has identity {1, 1}.
    expectSameMesh(state.sourceMesh, source, "source");
    EXPECT_EQ(state.sourceIdentity, (MeshIdentity{1, 1}));
    // With no commit the accepted and metric identities keep serial 0, both meshes stay empty, and
    // status holds no accepted identity, no final-gate flag and no volume.
    if (c.commit == Commit::none) {
        EXPECT_EQ(state.acceptedIdentity, (MeshIdentity{1, 0}));
        EXPECT_EQ(state.metricIdentity, (MeshIdentity{1, 0}));
        EXPECT_TRUE(state.acceptedMesh.faces.empty());
        EXPECT_TRUE(state.metricMesh.faces.empty());
        EXPECT_EQ(state.status.accepted, (MeshIdentity{}));
        EXPECT_FALSE(state.status.acceptedByFinalGate);
        EXPECT_FALSE(state.status.materialVolume.has_value());
        return;
    }
    // A commit hands out serial 2 to the accepted mesh and 3 to the metric mesh after the source's
    // 1, leaving nextSerial at 4; status must point at the accepted identity.
    EXPECT_EQ(state.acceptedIdentity, (MeshIdentity{2, 2}));
    EXPECT_EQ(state.metricIdentity, (MeshIdentity{2, 3}));
    EXPECT_EQ(state.nextSerial, 4u);
    EXPECT_EQ(state.status.accepted, state.acceptedIdentity);
    EXPECT_EQ(state.status.acceptedByFinalGate, c.commit == Commit::strict);
    ASSERT_EQ(state.status.materialVolume.has_value(), c.materialVolume.has_value());
    if (c.materialVolume) {
        // Relative tolerance with a floor of 1e-12: for 999.99993 the allowed error is about 1e-9,
        // while for 1/6000 the floor applies.
        EXPECT_NEAR(*state.status.materialVolume, *c.materialVolume,
                    1e-12 * std::max(1.0, *c.materialVolume));
    }
    if (c.accepted != nullptr) {
        expectSameMesh(state.acceptedMesh, c.accepted(), "accepted");
        // Without a dedicated metric fixture, the metric mesh must equal the accepted one;
        // InwardCube and CubeInCube supply their reoriented forms instead.
        expectSameMesh(state.metricMesh, c.metric != nullptr ? c.metric() : c.accepted(), "metric");
    } else {
        // Used for MissingFace, where only counts are pinned: 12 faces and no added vertices.
        EXPECT_EQ(state.acceptedMesh.faces.size(), c.acceptedFaces);
        EXPECT_EQ(state.acceptedMesh.vertices.size(), source.vertices.size());
    }
    if (c.commit == Commit::bestEffort) {
        expectSameMesh(state.metricMesh, state.acceptedMesh, "best-effort metric");
    }
}

// The row names serve as test names, so each must be a valid gtest identifier.
INSTANTIATE_TEST_SUITE_P(RunOptions, Repair, ::testing::ValuesIn(repairCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class RepairKeepingTheGateScan : public ::testing::TestWithParam<RepairCase> {};

// Asking for the gate's proof changes nothing of the repair; the proof comes
// back exactly when the gate accepted the committed mesh, naming that mesh.
TEST_P(RepairKeepingTheGateScan, ChangesNothingAndNamesTheAcceptedMesh) {
    const RepairCase& c = GetParam();
    RepairOptions plainOptions = runOptions();
    plainOptions.allowBestEffort = c.allowBestEffort;
    RepairOptions keepingOptions = plainOptions;
    // Only this option differs between the two runs; 5000 comes back unchanged in
    // gateScan->ride.pairLimit.
    keepingOptions.gateScanPairLimit = 5000;
    // Two independently loaded states, so both runs start from identical identities and can be
    // compared field by field.
    MeshRepairState plainState = loadedState(c.source());
    MeshRepairState keepingState = loadedState(c.source());

    const RepairResult plain = repairMesh(plainState, plainOptions);
    const RepairResult keeping = repairMesh(keepingState, keepingOptions);

    // Without a pair limit no scan is kept.
    EXPECT_FALSE(plain.gateScan.has_value());
    EXPECT_EQ(keeping.outcome, plain.outcome);
    EXPECT_EQ(keeping.message, plain.message);
    EXPECT_EQ(keeping.finalGateMessage, plain.finalGateMessage);
    EXPECT_EQ(keeping.productionDegenerateSeamsSplit, plain.productionDegenerateSeamsSplit);
    EXPECT_EQ(keepingState.acceptedIdentity, plainState.acceptedIdentity);
    EXPECT_EQ(keepingState.status.materialVolume, plainState.status.materialVolume);
    expectSameMesh(keepingState.acceptedMesh, plainState.acceptedMesh, "accepted");
    expectSameMesh(keepingState.metricMesh, plainState.metricMesh, "metric");
    // The scan is returned only for strict commits, never for best-effort or rejected outcomes.
    ASSERT_EQ(keeping.gateScan.has_value(), c.commit == Commit::strict);
    if (keeping.gateScan) {
        EXPECT_EQ(keeping.gateScanMesh, keepingState.acceptedIdentity);
        EXPECT_EQ(keeping.gateScan->ride.pairLimit, 5000u);
        EXPECT_TRUE(keeping.gateScan->answer.ok);
        std::size_t faces = 0;
        // The scan's components must cover every accepted face, summing exactly to the accepted
        // face count.
        for (const TopologyComponent& component : keeping.gateScan->components) {
            faces += component.faces.size();
        }
        EXPECT_EQ(faces, keepingState.acceptedMesh.faces.size());
    }
}

INSTANTIATE_TEST_SUITE_P(RunOptions, RepairKeepingTheGateScan, ::testing::ValuesIn(repairCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The hole rung closes the missing square after the plain rung failed.
TEST(Repair, MissingFaceIsClosedByTheHoleRung) {
    MeshRepairState state = loadedState(cubeMissingFace());
    const RepairResult r = repairMesh(state, runOptions());
    ASSERT_EQ(r.outcome, RepairOutcome::repaired);
    // Four open edges welded and 10 triangles grown to 12 describe the missing square of the cube
    // closed by two triangles.
    EXPECT_EQ(r.resolver.openEdgesWelded, 4u);
    EXPECT_EQ(r.resolver.trianglesBefore, 10u);
    EXPECT_EQ(r.resolver.trianglesAfter, 12u);
    ASSERT_EQ(r.resolver.skipped.size(), 1u);
    // rfind with position 0 is a prefix test: the single skipped entry must start with the given
    // text, and the message prints it on failure.
    EXPECT_EQ(r.resolver.skipped[0].rfind("원본:안닫힘(", 0), 0u) << r.resolver.skipped[0];
    EXPECT_FALSE(r.resolver.timedOut);
    // The kept faces are carried over as they were.
    const IndexedMesh source = cubeMissingFace();
    // Each original face must reappear in the accepted mesh with the same winding, in any
    // position.
    for (const Face& f : source.faces) {
        EXPECT_NE(std::find_if(state.acceptedMesh.faces.begin(), state.acceptedMesh.faces.end(),
                               [&](const Face& g) { return sameCyclicFace(g, f); }),
                  state.acceptedMesh.faces.end());
    }
}

TEST(Repair, StateWithoutSourceIsRejected) {
    // A default state has nothing installed, so repairMesh returns before any timing or serial is
    // used.
    MeshRepairState state;
    const RepairResult r = repairMesh(state, runOptions());
    EXPECT_EQ(r.outcome, RepairOutcome::rejected);
    EXPECT_EQ(r.message, "source mesh is not loaded");
    EXPECT_EQ(r.resolver.action, ResolverAction::failed);
    EXPECT_EQ(r.loadModelResolveNonManifoldMs, 0.0);
    EXPECT_EQ(state.acceptedIdentity, (MeshIdentity{}));
    // No serial is handed out for a rejected empty state; nextSerial stays at its initial 1.
    EXPECT_EQ(state.nextSerial, 1u);
}

// A result copied or moved keeps every field.
TEST(Repair, ResultSurvivesCopyAndMove) {
    MeshRepairState state = loadedState(cubeMissingFace());
    const RepairResult r = repairMesh(state, runOptions());
    // Copy then move, so both the copy and the move constructors of RepairResult are exercised,
    // including its vector and string fields.
    RepairResult copy = r;
    const RepairResult moved = std::move(copy);
    EXPECT_EQ(moved.outcome, r.outcome);
    EXPECT_EQ(moved.message, r.message);
    EXPECT_EQ(moved.finalGateMessage, r.finalGateMessage);
    EXPECT_EQ(moved.resolver.skipped, r.resolver.skipped);
    EXPECT_EQ(moved.resolver.rung, r.resolver.rung);
    EXPECT_EQ(moved.loadModelResolveNonManifoldMs, r.loadModelResolveNonManifoldMs);
}

// The additional gate's answer, given the state it may meddle with.
using GateScript = std::function<AdditionalGateVerdict(MeshRepairState&, const IndexedMesh&)>;

// One row per verdict path; candidateVertices pins which mesh the gate was shown.
struct GateCase {
    const char* name;
    IndexedMesh (*source)();
    GateScript gate;
    RepairOutcome outcome;
    std::string message;
    std::string finalGate;
    bool committed;
    std::size_t candidateVertices;  // orphans removed, pinched fans split
};

void PrintTo(const GateCase& c, std::ostream* os) {
    *os << c.name;
}

// Wraps a verdict code and message in the form the additional gate returns.
AdditionalGateVerdict answer(std::int32_t verdict, const char* message) {
    return AdditionalGateVerdict{verdict, message};
}

GateScript answering(std::int32_t verdict, const char* message) {
    // Captures by value, so the returned script stays valid after the row table is built.
    return [=](MeshRepairState&, const IndexedMesh&) { return answer(verdict, message); };
}

// Loads a fresh source while the candidate is still being judged.
GateScript reloading(std::int32_t verdict) {
    // Installs cube10 into the very state being repaired, changing its source identity between
    // candidate creation and commit.
    return [=](MeshRepairState& state, const IndexedMesh&) {
        installSourceMesh(state, cube10(), MeshRepairStatus{});
        return answer(verdict, "");
    };
}

// Code 1 accepts. With an empty message, the final-gate text falls back to "containment and
// additional final gates accepted". Code 0 rejects as not integrated. Any other code (-1, 2, 3)
// rejects, using the gate's message as the result message. A throw yields the exception outcome,
// while finalGate keeps the containment text already recorded.
std::vector<GateCase> gateCases() {
    return {
        {.name = "AcceptsSilently",
         .source = cubeWithOrphan,
         .gate = answering(1, ""),
         .outcome = RepairOutcome::repaired,
         .message = kStrictRepaired,
         .finalGate = "containment and additional final gates accepted",
         .committed = true,
         .candidateVertices = 8},
        {.name = "AcceptsWithItsText",
         .source = cubeWithOrphan,
         .gate = answering(1, "gate says yes"),
         .outcome = RepairOutcome::repaired,
         .message = kStrictRepaired,
         .finalGate = "gate says yes",
         .committed = true,
         .candidateVertices = 8},
        {.name = "NotIntegrated",
         .source = cubeWithOrphan,
         .gate = answering(0, "not wired"),
         .outcome = RepairOutcome::rejected,
         .message = "additional final gate is not integrated",
         .finalGate = "not wired",
         .committed = false,
         .candidateVertices = 8},
        {.name = "Refuses",
         .source = cubeWithOrphan,
         .gate = answering(-1, "vetoed"),
         .outcome = RepairOutcome::rejected,
         .message = "vetoed",
         .finalGate = "vetoed",
         .committed = false,
         .candidateVertices = 8},
        {.name = "RefusesWithTwo",
         .source = cube10,
         .gate = answering(2, "no"),
         .outcome = RepairOutcome::rejected,
         .message = "no",
         .finalGate = "no",
         .committed = false,
         .candidateVertices = 8},
        {.name = "ThrowsStandard",
         .source = cube10,
         .gate = [](MeshRepairState&, const IndexedMesh&) -> AdditionalGateVerdict {
             // A std::exception: its what() text becomes the result message, whereas the int
             // thrown by the next row falls back to "mesh repair exception".
             throw std::runtime_error("gate broke");
         },
         .outcome = RepairOutcome::exception,
         .message = "gate broke",
         .finalGate = kGateAccepted,
         .committed = false,
         .candidateVertices = 8},
        {.name = "ThrowsOther",
         .source = cube10,
         .gate = [](MeshRepairState&, const IndexedMesh&) -> AdditionalGateVerdict { throw 42; },
         .outcome = RepairOutcome::exception,
         .message = "mesh repair exception",
         .finalGate = kGateAccepted,
         .committed = false,
         .candidateVertices = 8},
        {.name = "SourceReloadedDuringGate",
         .source = cube10,
         .gate = reloading(1),
         .outcome = RepairOutcome::rejected,
         .message = "mesh identity changed before candidate commit",
         .finalGate = "containment and additional final gates accepted",
         .committed = false,
         .candidateVertices = 8},
        {.name = "BestEffortAccepted",
         .source = interpenetratingCubes,
         .gate = answering(1, "fine"),
         .outcome = RepairOutcome::bestEffort,
         .message = kBestEffort + kIntersecting,
         .finalGate = kIntersecting,
         .committed = true,
         .candidateVertices = 16},
        {.name = "BestEffortNotIntegrated",
         .source = interpenetratingCubes,
         .gate = answering(0, "x"),
         .outcome = RepairOutcome::rejected,
         .message = "additional final gate is not integrated",
         .finalGate = kIntersecting,
         .committed = false,
         .candidateVertices = 16},
        {.name = "BestEffortRefused",
         .source = bowtie,
         .gate = answering(3, "too open"),
         .outcome = RepairOutcome::rejected,
         .message = "too open",
         .finalGate = "resolver candidate rejected",
         .committed = false,
         .candidateVertices = 6},
        {.name = "BestEffortSourceReloaded",
         .source = bowtie,
         .gate = reloading(1),
         .outcome = RepairOutcome::rejected,
         .message = "mesh identity changed before candidate commit",
         .finalGate = "resolver candidate rejected",
         .committed = false,
         .candidateVertices = 6},
    };
}

class AdditionalGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(AdditionalGate, VerdictDecides) {
    const GateCase& c = GetParam();
    MeshRepairState state = loadedState(c.source());
    const MeshIdentity source = state.sourceIdentity;
    const MeshIdentity accepted = state.acceptedIdentity;
    std::vector<IndexedMesh> seen;
    RepairOptions options = runOptions();
    // The gate captures seen and state by reference, so the script acts on the same state
    // repairMesh is working on and every candidate it receives is recorded.
    options.additionalFinalGate = [&](const IndexedMesh& candidate) {
        seen.push_back(candidate);
        return c.gate(state, candidate);
    };

    const RepairResult r = repairMesh(state, options);

    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.finalGateMessage, c.finalGate);
    // Asked exactly once, about the cleaned candidate rather than the source.
    ASSERT_EQ(seen.size(), 1u);
    // 8 for cubeWithOrphan shows the orphan was removed first; 6 for the bowtie includes the split
    // fan vertex; 16 for the interpenetrating cubes is their full vertex set.
    EXPECT_EQ(seen[0].vertices.size(), c.candidateVertices);
    // On commit, the accepted mesh must be exactly the candidate the gate approved.
    if (c.committed) {
        EXPECT_NE(state.acceptedIdentity.serial, 0u);
        EXPECT_EQ(state.status.accepted, state.acceptedIdentity);
        expectSameMesh(state.acceptedMesh, seen[0], "accepted");
    } else if (state.sourceIdentity == source) {
        EXPECT_EQ(state.acceptedIdentity, accepted);
        EXPECT_TRUE(state.acceptedMesh.faces.empty());
        EXPECT_EQ(state.status.accepted, (MeshIdentity{}));
        EXPECT_FALSE(state.status.materialVolume.has_value());
    } else {
        // The newer source must not receive a candidate derived from the old one.
        EXPECT_TRUE(state.acceptedMesh.faces.empty());
        // After a reload, the reloaded state has no accepted mesh, and the rejected candidate must
        // not be committed onto it.
        EXPECT_EQ(state.acceptedIdentity.serial, 0u);
    }
}

// The row names serve as test names, as for the repair suites.
INSTANTIATE_TEST_SUITE_P(Verdicts, AdditionalGate, ::testing::ValuesIn(gateCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace repair_pipeline_test
}  // namespace vantrel
