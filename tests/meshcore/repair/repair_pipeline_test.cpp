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
namespace {

using testmesh::bowtie;
using testmesh::cappedTetra;
using testmesh::collinearOnly;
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
    options.resolver = ResolverOptions{1e-05, 0.002, 0.01, 0.0};
    options.allowBestEffort = true;
    return options;
}

IndexedMesh cube() {
    return testmesh::box({0, 0, 0}, {10, 10, 10});
}
IndexedMesh inwardCube() {
    return testmesh::inwardBox({0, 0, 0}, {10, 10, 10});
}

IndexedMesh bowtieSplit() {
    IndexedMesh m = bowtie();
    m.vertices.push_back({0, 0, 0});
    m.faces[1][0] = 5;
    return m;
}

// The welded copy keeps the first vertex of each weld cell: the sides' corners.
IndexedMesh crackClosed() {
    return testmesh::box({100, 100, 100}, {200, 200, 199.999993});
}

IndexedMesh singleTriangle() {
    return IndexedMesh{{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {{0, 1, 2}}};
}

// The cap and the face across its long edge, flipped to the apex-to-far-vertex edge.
IndexedMesh cappedTetraSplit() {
    IndexedMesh m = cappedTetra();
    m.faces = {{1, 4, 2}, {0, 4, 3}, {4, 1, 3}, {0, 3, 2}, {1, 2, 3}, {4, 0, 2}};
    return m;
}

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
    ASSERT_EQ(actual.vertices.size(), expected.vertices.size()) << what;
    for (std::size_t i = 0; i < expected.vertices.size(); ++i) {
        EXPECT_TRUE(actual.vertices[i].x == expected.vertices[i].x &&
                    actual.vertices[i].y == expected.vertices[i].y &&
                    actual.vertices[i].z == expected.vertices[i].z)
            << what << " vertex " << i;
    }
    ASSERT_EQ(actual.faces.size(), expected.faces.size()) << what;
    for (std::size_t i = 0; i < expected.faces.size(); ++i) {
        EXPECT_TRUE(sameCyclicFace(actual.faces[i], expected.faces[i])) << what << " face " << i;
    }
}

MeshRepairState loadedState(IndexedMesh source) {
    MeshRepairState state;
    installSourceMesh(state, std::move(source), MeshRepairStatus{});
    return state;
}

struct Counters {
    std::uint64_t fanVertices = 0;
    std::uint64_t opposingDuplicates = 0;
    std::uint64_t degenerateFaces = 0;
    std::uint64_t degenerateSeams = 0;
    std::uint64_t orphanVertices = 0;
};

enum class Commit { none, strict, bestEffort };

struct RepairCase {
    const char* name;
    IndexedMesh (*source)();
    bool allowBestEffort;
    RepairOutcome outcome;
    std::string message;
    std::string finalGate;
    ResolverAction resolverAction;
    std::string rung;
    Counters counters;
    bool facesDeduplicated;
    Commit commit;
    IndexedMesh (*accepted)();  // null: compare counts only (see acceptedFaces)
    IndexedMesh (*metric)();    // null: the accepted mesh
    std::optional<double> materialVolume;
    std::size_t acceptedFaces = 0;
};

void PrintTo(const RepairCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kBestEffort = "topology best-effort analysis mesh accepted: ";
const std::string kStrictUnchanged =
    "source required no resolver repair and passed the containment final gate";
const std::string kStrictRepaired = "repaired and accepted by the containment final gate";
const std::string kGateAccepted = "containment final gate accepted";
const std::string kIntersecting =
    "containment final gate rejected: cross-shell contact lacks a no-crossing proof";

std::vector<RepairCase> repairCases() {
    return {
        {"OutwardCube",
         cube,
         true,
         RepairOutcome::unchanged,
         kStrictUnchanged,
         kGateAccepted,
         ResolverAction::unchanged,
         "",
         {},
         false,
         Commit::strict,
         cube,
         nullptr,
         1.0},
        {"InwardCube",
         inwardCube,
         true,
         RepairOutcome::unchanged,
         kStrictUnchanged,
         kGateAccepted,
         ResolverAction::unchanged,
         "",
         {},
         false,
         Commit::strict,
         inwardCube,
         cube,
         1.0},
        {"CubeInCube",
         cubeInCube,
         true,
         RepairOutcome::unchanged,
         kStrictUnchanged,
         kGateAccepted,
         ResolverAction::unchanged,
         "",
         {},
         false,
         Commit::strict,
         cubeInCube,
         cubeAroundCavity,
         0.784},
        {"CubeAroundCavity",
         cubeAroundCavity,
         true,
         RepairOutcome::unchanged,
         kStrictUnchanged,
         kGateAccepted,
         ResolverAction::unchanged,
         "",
         {},
         false,
         Commit::strict,
         cubeAroundCavity,
         nullptr,
         0.784},
        {"OrphanVertex",
         cubeWithOrphan,
         true,
         RepairOutcome::repaired,
         kStrictRepaired,
         kGateAccepted,
         ResolverAction::unchanged,
         "",
         {0, 0, 0, 0, 1},
         false,
         Commit::strict,
         cube,
         nullptr,
         1.0},
        {"FlapPair",
         cubeWithFlap,
         true,
         RepairOutcome::repaired,
         kStrictRepaired,
         kGateAccepted,
         ResolverAction::unchanged,
         "",
         {0, 2, 0, 0, 1},
         false,
         Commit::strict,
         cube,
         nullptr,
         1.0},
        {"SeamCapSplit",
         cappedTetra,
         true,
         RepairOutcome::repaired,
         kStrictRepaired,
         kGateAccepted,
         ResolverAction::unchanged,
         "",
         {0, 0, 0, 1, 0},
         false,
         Commit::strict,
         cappedTetraSplit,
         nullptr,
         1.0 / 6000.0},
        {"MissingFace",
         cubeMissingFace,
         true,
         RepairOutcome::repaired,
         kStrictRepaired,
         kGateAccepted,
         ResolverAction::repaired,
         "구멍",
         {},
         false,
         Commit::strict,
         nullptr,
         nullptr,
         1.0,
         12},
        {"InterpenetratingCubes",
         interpenetratingCubes,
         true,
         RepairOutcome::bestEffort,
         kBestEffort + kIntersecting,
         kIntersecting,
         ResolverAction::unchanged,
         "",
         {},
         false,
         Commit::bestEffort,
         interpenetratingCubes,
         nullptr,
         std::nullopt},
        {"InterpenetratingCubesStrictOnly",
         interpenetratingCubes,
         false,
         RepairOutcome::rejected,
         kIntersecting,
         kIntersecting,
         ResolverAction::unchanged,
         "",
         {},
         false,
         Commit::none,
         nullptr,
         nullptr,
         std::nullopt},
        {"PinchedOpenSheets",
         bowtie,
         true,
         RepairOutcome::bestEffort,
         kBestEffort + "resolver candidate rejected",
         "resolver candidate rejected",
         ResolverAction::failed,
         "",
         {1, 0, 0, 0, 0},
         false,
         Commit::bestEffort,
         bowtieSplit,
         nullptr,
         std::nullopt},
        {"RepeatedOpenTriangle",
         repeatedTriangle,
         true,
         RepairOutcome::bestEffort,
         kBestEffort + "resolver candidate rejected",
         "resolver candidate rejected",
         ResolverAction::failed,
         "",
         {},
         true,
         Commit::bestEffort,
         singleTriangle,
         nullptr,
         std::nullopt},
        {"PinchedOpenSheetsStrictOnly",
         bowtie,
         false,
         RepairOutcome::rejected,
         "resolver candidate rejected",
         "",
         ResolverAction::failed,
         "",
         {},
         false,
         Commit::none,
         nullptr,
         nullptr,
         std::nullopt},
        {"CollinearOnly",
         collinearOnly,
         true,
         RepairOutcome::rejected,
         "empty mesh",
         "",
         ResolverAction::failed,
         "",
         {0, 0, 2, 0, 4},
         false,
         Commit::none,
         nullptr,
         nullptr,
         std::nullopt},
        // The resolver's weld alone closes these, dropping the repeated facet or
        // joining the crack; the repair goes on with its welded copy, and the evidence names the
        // weld.
        {"RepeatedFacet",
         [] { return testmesh::cubeWithRepeatedFacet(false); },
         true,
         RepairOutcome::repaired,
         kStrictRepaired,
         kGateAccepted,
         ResolverAction::repaired,
         kWeldRungName,
         {},
         false,
         Commit::strict,
         cube,
         nullptr,
         1.0},
        {"RepeatedFacetReversed",
         [] { return testmesh::cubeWithRepeatedFacet(true); },
         true,
         RepairOutcome::repaired,
         kStrictRepaired,
         kGateAccepted,
         ResolverAction::repaired,
         kWeldRungName,
         {},
         false,
         Commit::strict,
         cube,
         nullptr,
         1.0},
        {"RoundingCrack",
         testmesh::boxWithRoundingCrack,
         true,
         RepairOutcome::repaired,
         kStrictRepaired,
         kGateAccepted,
         ResolverAction::repaired,
         kWeldRungName,
         {},
         false,
         Commit::strict,
         crackClosed,
         nullptr,
         999.99993},
    };
}

class Repair : public ::testing::TestWithParam<RepairCase> {};

TEST_P(Repair, OutcomeEvidenceAndMeshes) {
    const RepairCase& c = GetParam();
    RepairOptions options = runOptions();
    options.allowBestEffort = c.allowBestEffort;
    MeshRepairState state = loadedState(c.source());
    const IndexedMesh source = state.sourceMesh;

    const RepairResult r = repairMesh(state, options);

    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.finalGateMessage, c.finalGate);
    EXPECT_EQ(r.resolver.action, c.resolverAction);
    EXPECT_EQ(r.resolver.rung, c.rung);
    EXPECT_EQ(r.bestEffort, c.commit == Commit::bestEffort);
    EXPECT_EQ(r.bestEffortFaceDeduplication, c.facesDeduplicated);
    EXPECT_EQ(r.productionFanVerticesAdded, c.counters.fanVertices);
    EXPECT_EQ(r.productionOpposingDuplicateFacesDropped, c.counters.opposingDuplicates);
    EXPECT_EQ(r.productionDegenerateFacesDropped, c.counters.degenerateFaces);
    EXPECT_EQ(r.productionDegenerateSeamsSplit, c.counters.degenerateSeams);
    EXPECT_EQ(r.productionOrphanVerticesRemoved, c.counters.orphanVertices);
    EXPECT_GE(r.loadModelResolveNonManifoldMs, 0.0);

    // The source is never touched; the first load has identity {1, 1}.
    expectSameMesh(state.sourceMesh, source, "source");
    EXPECT_EQ(state.sourceIdentity, (MeshIdentity{1, 1}));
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
    EXPECT_EQ(state.acceptedIdentity, (MeshIdentity{2, 2}));
    EXPECT_EQ(state.metricIdentity, (MeshIdentity{2, 3}));
    EXPECT_EQ(state.nextSerial, 4u);
    EXPECT_EQ(state.status.accepted, state.acceptedIdentity);
    EXPECT_EQ(state.status.acceptedByFinalGate, c.commit == Commit::strict);
    ASSERT_EQ(state.status.materialVolume.has_value(), c.materialVolume.has_value());
    if (c.materialVolume) {
        EXPECT_NEAR(*state.status.materialVolume, *c.materialVolume,
                    1e-12 * std::max(1.0, *c.materialVolume));
    }
    if (c.accepted != nullptr) {
        expectSameMesh(state.acceptedMesh, c.accepted(), "accepted");
        expectSameMesh(state.metricMesh, c.metric != nullptr ? c.metric() : c.accepted(), "metric");
    } else {
        EXPECT_EQ(state.acceptedMesh.faces.size(), c.acceptedFaces);
        EXPECT_EQ(state.acceptedMesh.vertices.size(), source.vertices.size());
    }
    if (c.commit == Commit::bestEffort) {
        expectSameMesh(state.metricMesh, state.acceptedMesh, "best-effort metric");
    }
}

INSTANTIATE_TEST_SUITE_P(RunOptions, Repair, ::testing::ValuesIn(repairCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The hole rung closes the missing square after the plain rung failed.
TEST(Repair, MissingFaceIsClosedByTheHoleRung) {
    MeshRepairState state = loadedState(cubeMissingFace());
    const RepairResult r = repairMesh(state, runOptions());
    ASSERT_EQ(r.outcome, RepairOutcome::repaired);
    EXPECT_EQ(r.resolver.openEdgesWelded, 4u);
    EXPECT_EQ(r.resolver.trianglesBefore, 10u);
    EXPECT_EQ(r.resolver.trianglesAfter, 12u);
    ASSERT_EQ(r.resolver.skipped.size(), 1u);
    EXPECT_EQ(r.resolver.skipped[0].rfind("원본:안닫힘(", 0), 0u) << r.resolver.skipped[0];
    EXPECT_FALSE(r.resolver.timedOut);
    // The kept faces are carried over as they were.
    const IndexedMesh source = cubeMissingFace();
    for (const Face& f : source.faces) {
        EXPECT_NE(std::find_if(state.acceptedMesh.faces.begin(), state.acceptedMesh.faces.end(),
                               [&](const Face& g) { return sameCyclicFace(g, f); }),
                  state.acceptedMesh.faces.end());
    }
}

TEST(Repair, StateWithoutSourceIsRejected) {
    MeshRepairState state;
    const RepairResult r = repairMesh(state, runOptions());
    EXPECT_EQ(r.outcome, RepairOutcome::rejected);
    EXPECT_EQ(r.message, "source mesh is not loaded");
    EXPECT_EQ(r.resolver.action, ResolverAction::failed);
    EXPECT_EQ(r.loadModelResolveNonManifoldMs, 0.0);
    EXPECT_EQ(state.acceptedIdentity, (MeshIdentity{}));
    EXPECT_EQ(state.nextSerial, 1u);
}

// A result copied or moved keeps every field.
TEST(Repair, ResultSurvivesCopyAndMove) {
    MeshRepairState state = loadedState(cubeMissingFace());
    const RepairResult r = repairMesh(state, runOptions());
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

AdditionalGateVerdict answer(std::int32_t verdict, const char* message) {
    return AdditionalGateVerdict{verdict, message};
}

GateScript answering(std::int32_t verdict, const char* message) {
    return [=](MeshRepairState&, const IndexedMesh&) { return answer(verdict, message); };
}

// Loads a fresh source while the candidate is still being judged.
GateScript reloading(std::int32_t verdict) {
    return [=](MeshRepairState& state, const IndexedMesh&) {
        installSourceMesh(state, cube(), MeshRepairStatus{});
        return answer(verdict, "");
    };
}

std::vector<GateCase> gateCases() {
    return {
        {"AcceptsSilently", cubeWithOrphan, answering(1, ""), RepairOutcome::repaired,
         kStrictRepaired, "containment and additional final gates accepted", true, 8},
        {"AcceptsWithItsText", cubeWithOrphan, answering(1, "gate says yes"),
         RepairOutcome::repaired, kStrictRepaired, "gate says yes", true, 8},
        {"NotIntegrated", cubeWithOrphan, answering(0, "not wired"), RepairOutcome::rejected,
         "additional final gate is not integrated", "not wired", false, 8},
        {"Refuses", cubeWithOrphan, answering(-1, "vetoed"), RepairOutcome::rejected, "vetoed",
         "vetoed", false, 8},
        {"RefusesWithTwo", cube, answering(2, "no"), RepairOutcome::rejected, "no", "no", false, 8},
        {"ThrowsStandard", cube,
         [](MeshRepairState&, const IndexedMesh&) -> AdditionalGateVerdict {
             throw std::runtime_error("gate broke");
         },
         RepairOutcome::exception, "gate broke", kGateAccepted, false, 8},
        {"ThrowsOther", cube,
         [](MeshRepairState&, const IndexedMesh&) -> AdditionalGateVerdict { throw 42; },
         RepairOutcome::exception, "mesh repair exception", kGateAccepted, false, 8},
        {"SourceReloadedDuringGate", cube, reloading(1), RepairOutcome::rejected,
         "mesh identity changed before candidate commit",
         "containment and additional final gates accepted", false, 8},
        {"BestEffortAccepted", interpenetratingCubes, answering(1, "fine"),
         RepairOutcome::bestEffort, kBestEffort + kIntersecting, kIntersecting, true, 16},
        {"BestEffortNotIntegrated", interpenetratingCubes, answering(0, "x"),
         RepairOutcome::rejected, "additional final gate is not integrated", kIntersecting, false,
         16},
        {"BestEffortRefused", bowtie, answering(3, "too open"), RepairOutcome::rejected, "too open",
         "resolver candidate rejected", false, 6},
        {"BestEffortSourceReloaded", bowtie, reloading(1), RepairOutcome::rejected,
         "mesh identity changed before candidate commit", "resolver candidate rejected", false, 6},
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
    EXPECT_EQ(seen[0].vertices.size(), c.candidateVertices);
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
        EXPECT_EQ(state.acceptedIdentity.serial, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Verdicts, AdditionalGate, ::testing::ValuesIn(gateCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel
