// Guards the repair pipeline against changes of its results: every fixture
// below, the generated broken meshes of the other tests and damaged copies of
// the generated solids, is summed up in four order-sensitive digests that are
// compared with the table at the end.
//
//   repair    the whole RepairResult (but its timing), the repair state's
//             identities and status, and the accepted and metric meshes
//   evidence  topology, strict shell containment and self-intersections of
//             the mesh the analysis would use
//   steps     the pipeline's steps applied to the raw fixture one by one
//   rungs     every rung of the resolver ladder on the fixture, adopted or not
//
// The meshes are digested vertex by vertex and face by face, so a change of
// order fails as well. The merge step's meshes depend on the backend, so a
// build with the Manifold library compares against its own column.
//
// When a digest differs the test prints the table as this build computes it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "meshcore/geometry/face_records.h"
#include "meshcore/geometry/self_intersections.h"
#include "meshcore/geometry/shell_containment.h"
#include "meshcore/geometry/topology.h"
#include "meshcore/input/mesh_checks32.h"
#include "meshcore/input/mesh_repair_state.h"
#include "meshcore/repair/containment_final_gate.h"
#include "meshcore/repair/containment_seam_caps.h"
#include "meshcore/repair/production_cleanup.h"
#include "meshcore/repair/repair_pipeline.h"
#include "meshcore/resolver/manifold_backend.h"
#include "meshcore/resolver/nonmanifold_resolver.h"
#include "meshcore/resolver/resolver_checks.h"
#include "meshcore/resolver/resolver_weld.h"
#include "meshcore/resolver/vertex_fan_split.h"
#include "tests/meshcore/repair/repair_identity_digests.h"
#include "tests/support/feature_solids.h"
#include "tests/support/large_meshes.h"
#include "tests/support/lattice_solid.h"
#include "tests/support/mesh_transforms.h"
#include "tests/support/repair_fixtures.h"
#include "tests/support/solid_meshes.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace {

// ---------------------------------------------------------------- digests

class Digest {
public:
    // Folds one 64-bit word into the running hash through fnvMixWordBytes and returns the digest
    // so calls chain. Every other method ends here or in the byte loop of text, so the final value
    // depends on the order of calls as well as on the values.
    Digest& word(std::uint64_t w) {
        h_ = fnvMixWordBytes(h_, w);
        return *this;
    }
    // A flag is stored as the word 0 or 1, so flag(true) and word(1) add the same bytes.
    Digest& flag(bool b) { return word(b ? 1 : 0); }
    // Hashes the exact bit pattern of the double, so 0.0 and -0.0 differ and no rounding tolerance
    // applies: a change in the last bit of any coordinate or volume changes the digest.
    Digest& real(double d) { return word(std::bit_cast<std::uint64_t>(d)); }
    Digest& vec(const Vec3& v) { return real(v.x).real(v.y).real(v.z); }
    // The length goes in first, so two texts in a row cannot swap bytes across their border
    // without a change: "ab" then "c" digests differently from "a" then "bc".
    Digest& text(std::string_view s) {
        word(s.size());
        for (const char c : s) {
            // Each byte is xored in and then multiplied by kFnvPrime; the unsigned char cast keeps
            // bytes above 127 from sign-extending into the high bits.
            h_ = (h_ ^ static_cast<unsigned char>(c)) * kFnvPrime;
        }
        return *this;
    }
    // The 64-bit mesh is reduced to the single word meshDigest returns for its vertices and faces.
    Digest& mesh(const IndexedMesh& m) { return word(meshDigest(m.vertices, m.faces)); }
    // The 32-bit mesh is hashed inline: a vertex count, each coordinate's bits, a triangle count,
    // then each triangle's three indices in stored order, so reordering vertices or triangles
    // changes the value.
    Digest& mesh(const IndexedMesh32& m) {
        word(m.vertices.size());
        for (const Vec3& v : m.vertices) {
            vec(v);
        }
        word(m.triangles.size());
        for (const Triangle32& t : m.triangles) {
            word(t[0]).word(t[1]).word(t[2]);
        }
        return *this;
    }
    // Digests ok, the message, whether a volume is present and the volume or 0.0; the presence
    // flag keeps an absent volume apart from a present volume of 0.0.
    Digest& check(const MeshCheckResult& r) {
        flag(r.ok).text(r.message).flag(r.materialVolume.has_value());
        return real(r.materialVolume.value_or(0.0));
    }
    // A presence flag, then the value or T{} cast to a word; T must be default-constructible and
    // convertible to std::uint64_t.
    template <class T>
    Digest& optional(const std::optional<T>& o) {
        flag(o.has_value());
        return word(static_cast<std::uint64_t>(o.value_or(T{})));
    }
    std::uint64_t value() const { return h_; }

private:
    // An unused Digest returns this start value.
    std::uint64_t h_ = kFnvStart;
};

// Covers the resolver's action, rung name, before and after counts, the timeout flag and the
// skipped names, each list preceded by its length.
void digestResolver(Digest& d, const ResolverResult& r) {
    d.word(static_cast<std::uint64_t>(r.action)).text(r.rung);
    d.word(r.verticesBefore).word(r.trianglesBefore);
    d.word(r.nonManifoldEdgesBefore).word(r.openEdgesBefore);
    d.word(r.nonManifoldEdgesWelded).word(r.openEdgesWelded);
    d.word(r.verticesAfter).word(r.trianglesAfter).word(r.collinearBoundaryEdgesSplit);
    d.flag(r.timedOut).word(r.skipped.size());
    for (const std::string& s : r.skipped) {
        d.text(s);
    }
}

// An identity enters as its generation followed by its serial.
void digestIdentity(Digest& d, const MeshIdentity& id) {
    d.word(id.generation).word(id.serial);
}

// Each call builds a fresh repair state from the source, so the three runs of repairDigest share
// no serials; the digest covers the outcome, the resolver summary, the production counters, all
// identities, nextSerial, the status and the source, accepted and metric meshes.
void digestRepair(Digest& d, const IndexedMesh& source, const RepairOptions& options,
                  IndexedMesh* analysisMesh) {
    MeshRepairState state;
    installSourceMesh(state, source, MeshRepairStatus{});
    const RepairResult r = repairMesh(state, options);
    d.word(static_cast<std::uint64_t>(r.outcome));
    digestResolver(d, r.resolver);
    d.text(r.finalGateMessage).flag(r.bestEffort).flag(r.bestEffortFaceDeduplication);
    d.word(r.productionFanVerticesAdded).word(r.productionOpposingDuplicateFacesDropped);
    d.word(r.productionDegenerateFacesDropped).word(r.productionDegenerateSeamsSplit);
    d.word(r.productionOrphanVerticesRemoved).text(r.message);
    digestIdentity(d, state.sourceIdentity);
    digestIdentity(d, state.acceptedIdentity);
    digestIdentity(d, state.metricIdentity);
    d.word(state.nextSerial);
    digestIdentity(d, state.status.accepted);
    d.flag(state.status.acceptedByFinalGate);
    d.flag(state.status.materialVolume.has_value()).real(state.status.materialVolume.value_or(0));
    d.mesh(state.sourceMesh).mesh(state.acceptedMesh).mesh(state.metricMesh);
    // Only the first run of repairDigest passes a target; it takes the accepted mesh for outcomes
    // ordered before rejected in the enum and the source mesh otherwise.
    if (analysisMesh != nullptr) {
        *analysisMesh = r.outcome < RepairOutcome::rejected ? state.acceptedMesh : state.sourceMesh;
    }
}

// The run's options, then strict only, then with an additional gate whose
// verdict follows the candidate's face count.
std::uint64_t repairDigest(const IndexedMesh& source, IndexedMesh& analysisMesh) {
    // One Digest spans the three runs, so the value also depends on which run comes first.
    Digest d;
    digestRepair(d, source, RepairOptions{}, &analysisMesh);
    RepairOptions strict;
    strict.allowBestEffort = false;
    digestRepair(d, source, strict, nullptr);
    RepairOptions gated;
    // The verdict is the face count modulo 3, and only 2 carries the message "refused": 12 faces
    // give 0, 13 give 1, 14 give 2.
    gated.additionalFinalGate = [](const IndexedMesh& candidate) {
        const auto verdict = static_cast<std::int32_t>(candidate.faces.size() % 3);
        return AdditionalGateVerdict{verdict, verdict == 2 ? "refused" : ""};
    };
    digestRepair(d, source, gated, nullptr);
    return d.value();
}

// Digests every field of the topology result; each list is preceded by its length so entries
// cannot shift between neighbouring lists unnoticed.
void digestTopology(Digest& d, const TopologyResult& t) {
    d.word(static_cast<std::uint64_t>(t.state)).word(t.components.size());
    for (const TopologyComponent& c : t.components) {
        d.flag(c.valid).word(c.faceCount).word(c.faces.size());
        for (const std::uint32_t f : c.faces) {
            d.word(f);
        }
        d.word(c.openEdgeUses.size());
        for (const TopologyEdgeUse& e : c.openEdgeUses) {
            d.word(e.a).word(e.b).word(e.useCount);
        }
        d.word(c.nonManifoldVertexFans.size());
        for (const TopologyVertexFan& v : c.nonManifoldVertexFans) {
            d.word(v.vertex).word(v.fanCount);
        }
        d.vec(c.bboxMin).vec(c.bboxMax).flag(c.boundsFinite).flag(c.closed).real(c.signedVolume);
    }
    // Non-manifold edges first, then boundary edges, each with its own length word.
    for (const auto* edges : {&t.nonManifoldEdges, &t.boundaryEdges}) {
        d.word(edges->size());
        for (const TopologyEdge& e : *edges) {
            d.word(e.a).word(e.b);
        }
    }
    d.word(t.nonManifoldVertices.size());
    for (const std::uint32_t v : t.nonManifoldVertices) {
        d.word(v);
    }
    d.word(t.faceComponent.size());
    for (const std::uint32_t c : t.faceComponent) {
        d.word(c);
    }
    // Unlike the lists above, the component areas enter with no length word.
    for (const double a : t.componentArea) {
        d.real(a);
    }
    d.word(t.componentCount).word(t.bodyCount).word(t.trappedVolumeCount).real(t.netVolume);
}

// Digests the containment state, the failure kind, the optional cavity count, each component's
// nesting, the budget counters and the whole witness.
void digestContainment(Digest& d, const ShellContainmentResult& s) {
    d.word(static_cast<std::uint64_t>(s.state)).word(static_cast<std::uint64_t>(s.failureKind));
    d.optional(s.cavityCount).word(s.components.size());
    for (const ShellComponentContainment& c : s.components) {
        d.flag(c.geometryContainmentChecked).flag(c.exact).word(c.nestingDepth);
        d.word(c.containingComponents.size());
        for (const std::uint32_t u : c.containingComponents) {
            d.word(u);
        }
    }
    d.word(s.pairChecks).word(s.candidatePairs).word(s.candidateBudget);
    d.word(s.bvhNodeChecks).word(s.bvhLeafChecks).flag(s.bvhBudgetExceeded);
    d.word(s.geometryInspections).flag(s.geometryBudgetExceeded).flag(s.candidateBudgetExceeded);
    d.word(s.pairCount).word(s.ambiguousPairCount);
    // The witness's optional faces and vertex go through optional, so an absent index and an index
    // of 0 digest differently.
    const ContainmentWitness& w = s.witness;
    d.word(static_cast<std::uint64_t>(w.kind)).flag(w.ambiguous);
    d.word(w.firstComponent).word(w.secondComponent);
    d.optional(w.firstFace).optional(w.secondFace).optional(w.vertex);
    d.word(w.sharedVertexIndices.size());
    for (const std::uint32_t v : w.sharedVertexIndices) {
        d.word(v);
    }
}

// Runs the analysis chain on one mesh: face records, then topology with the limit 256, then strict
// containment, then self-intersections collected up to 5000 pairs; each step's ok flag and message
// enter before its data.
std::uint64_t evidenceDigest(const IndexedMesh& mesh) {
    Digest d;
    std::vector<FaceRecord> records;
    const AnalysisResult built = buildFaceRecords(mesh.vertices, mesh.faces, records);
    d.flag(built.ok).text(built.message);
    TopologyResult topology;
    const AnalysisResult topo = computeTopology(mesh.vertices, mesh.faces, records, topology, 256);
    d.flag(topo.ok).text(topo.message);
    digestTopology(d, topology);
    // Containment consumes topology.components, so it runs only when topology succeeded; otherwise
    // its words are simply absent from the sequence.
    if (topo.ok) {
        ShellContainmentResult containment;
        const AnalysisResult proof = computeStrictShellContainment(
            mesh.vertices, mesh.faces, topology.components, containment);
        d.flag(proof.ok).text(proof.message);
        digestContainment(d, containment);
    }
    SelfIntersectionReport report;
    const AnalysisResult collected =
        collectSelfIntersections(mesh.vertices, mesh.faces, 5000, report);
    d.flag(collected.ok).text(collected.message).word(report.pairs.size());
    for (const SelfIntersectionPair& p : report.pairs) {
        d.word(p.faceAId).word(p.faceBId);
    }
    d.word(report.totalPairCount).word(report.ambiguousPairCountLowerBound);
    d.word(report.collectionLimit).flag(report.scanTruncated).flag(report.totalPairCountExact);
    return d.value();
}

// Each step starts from the unmodified input rather than from the previous step's output, so one
// step's change shows in its own words without carrying into later steps.
std::uint64_t stepsDigest(const IndexedMesh& mesh) {
    Digest d;
    d.check(validateMeshBasics(mesh)).check(validateMeshFaces(mesh));
    {
        IndexedMesh cleaned = mesh;
        // The counters start at 1 to 4 instead of zero, so the digest also records whether the
        // cleanup adds to its counters or overwrites them.
        std::uint64_t c[4] = {1, 2, 3, 4};
        d.check(cleanProductionMesh(cleaned, c[0], c[1], c[2], c[3]));
        d.word(c[0]).word(c[1]).word(c[2]).word(c[3]).mesh(cleaned);
    }
    {
        IndexedMesh oriented;
        d.check(orientMeshTopology(mesh, oriented)).mesh(oriented);
    }
    // Seam caps need a mesh that passes validateMeshBasics; the final gate additionally needs
    // validateMeshFaces to pass.
    if (validateMeshBasics(mesh).ok) {
        const SeamCapResult caps = splitContainmentSeamCaps(mesh);
        d.word(static_cast<std::uint64_t>(caps.status)).word(caps.capCount).text(caps.message);
        d.mesh(caps.mesh);
        if (validateMeshFaces(mesh).ok) {
            IndexedMesh oriented;
            d.check(containmentFinalGate(mesh, oriented)).mesh(oriented);
        }
    }
    IndexedMesh32 narrow;
    // When the mesh does not narrow to 32 bits, a fixed marker word ends the digest and none of
    // the 32-bit steps run.
    if (!toIndexedMesh32(mesh, narrow)) {
        return d.word(0xDEAD).value();
    }
    {
        // splitVertexFans edits its argument, so it works on a copy; both its returned count and
        // the changed mesh are digested.
        IndexedMesh32 fans = narrow;
        d.word(splitVertexFans(fans)).mesh(fans);
    }
    const EdgeUseCounts counts = countEdgeUses(narrow);
    d.word(counts.nonManifoldEdges).word(counts.openEdges).word(counts.triangles);
    d.flag(hasTooManyOpenEdges(counts)).flag(isEdgeManifold(narrow.triangles));
    d.word(countComponents(narrow));
    {
        // checkClosedMesh judges the mesh as orientTrianglesConsistently left it, and the mesh is
        // digested after each of the two calls.
        IndexedMesh32 oriented = narrow;
        d.flag(orientTrianglesConsistently(oriented.vertices, oriented.triangles)).mesh(oriented);
        ClosureCheck check;
        d.flag(checkClosedMesh(oriented, check)).mesh(oriented);
        d.word(check.nonManifoldEdges).word(check.openEdges).word(check.componentCount);
        d.real(check.signedVolume);
    }
    {
        IndexedMesh32 welded = narrow;
        d.word(weldCoincidentOpenEdges(welded.vertices, welded.triangles)).mesh(welded);
    }
    // Both welds start from the unwelded narrow mesh, once with each value of the flag.
    d.mesh(weldMeshVertices(narrow, true)).mesh(weldMeshVertices(narrow, false));
    return d.value();
}

// Runs every rung of kResolverRungs on a context built from the fixture; the marker word stands
// for a mesh that does not narrow or exceeds the mesh limits.
std::uint64_t rungsDigest(const IndexedMesh& mesh) {
    Digest d;
    IndexedMesh32 narrow;
    if (!toIndexedMesh32(mesh, narrow) || !isWithinMeshLimits(narrow.vertices, narrow.triangles)) {
        return d.word(0xDEAD).value();
    }
    ResolverContext context;
    context.unwelded = narrow;
    context.welded = weldMeshVertices(narrow, true);
    const Vec3 e = meshExtents(narrow);
    context.referenceExtents = e;
    // The diagonal is the length of the extents vector, floored at 1e-9 so a mesh with zero extent
    // still gets a positive value; extents (3, 4, 0) give sqrt(0 + 9 + 16) = 5.
    context.referenceDiagonal =
        std::max(std::sqrt(std::fma(e.z, e.z, std::fma(e.x, e.x, e.y * e.y))), 1e-9);
    // No rung of these small meshes gets near a deadline.
    context.deadlineMs = std::numeric_limits<double>::max();
    // Every rung is digested whether it yields a mesh or not; the outcome's mesh, hole-fill counts
    // and collinear splits enter only when it does.
    for (const ResolverRung& rung : kResolverRungs) {
        ResolverResult result;
        const std::optional<ResolverRungOutcome> outcome = runResolverRung(rung, context, result);
        digestResolver(d, result);
        d.flag(outcome.has_value());
        if (outcome) {
            const HoleFillStats& s = outcome->holeFill;
            d.mesh(outcome->mesh).word(s.loops).word(s.filled).word(s.tangled).word(s.large);
            d.word(s.unfinished).word(outcome->collinearSplits);
        }
    }
    return d.value();
}

// ---------------------------------------------------------------- fixtures

struct Fixture {
    std::string name;
    IndexedMesh mesh;
    bool large = false;  // no rung digest: the ladder is covered by the small ones
};

// Gives each face three vertices of its own, a triangle soup with no shared indices. When everyNth
// is nonzero, every face whose index is a multiple of it has its corners moved by s = jitter·((f +
// k) % 3 − 1) as (s, −s, s/2); for face 0 the corners get −jitter, 0 and +jitter. An everyNth of 0
// moves nothing and also avoids a modulo by zero.
IndexedMesh separate(const IndexedMesh& m, double jitter, std::uint64_t everyNth) {
    IndexedMesh out;
    for (std::size_t f = 0; f < m.faces.size(); ++f) {
        Face face;
        for (int k = 0; k < 3; ++k) {
            Vec3 p = m.vertices[m.faces[f][k]];
            if (everyNth != 0 && f % everyNth == 0) {
                const double s = jitter * static_cast<double>(static_cast<int>((f + k) % 3) - 1);
                p = {p.x + s, p.y - s, p.z + 0.5 * s};
            }
            face[k] = out.vertices.size();
            out.vertices.push_back(p);
        }
        out.faces.push_back(face);
    }
    return out;
}

// Drops each face whose index modulo step equals step / 2 and keeps the vertex list whole; with
// step 7 the faces 3, 10, 17 and so on go.
IndexedMesh withHoles(IndexedMesh m, std::size_t step) {
    IndexedMesh out{m.vertices, {}};
    for (std::size_t f = 0; f < m.faces.size(); ++f) {
        if (f % step != step / 2) {
            out.faces.push_back(m.faces[f]);
        }
    }
    return out;
}

// Appends a copy of every step-th face; copies at odd multiples of step are reversed by swapping
// corners 1 and 2. With step 5, faces 0, 10 and 20 repeat as they are and 5 and 15 reversed. The
// count n is taken first so the loop never revisits the appended copies.
IndexedMesh withRepeats(IndexedMesh m, std::size_t step) {
    const std::size_t n = m.faces.size();
    for (std::size_t f = 0; f < n; f += step) {
        Face g = m.faces[f];
        if ((f / step) % 2 == 1) {
            std::swap(g[1], g[2]);
        }
        m.faces.push_back(g);
    }
    return m;
}

// Reverses faces 1, 1 + step, 1 + 2·step and so on; with step 4 these are faces 1, 5 and 9.
IndexedMesh withFlips(IndexedMesh m, std::size_t step) {
    for (std::size_t f = 1; f < m.faces.size(); f += step) {
        std::swap(m.faces[f][1], m.faces[f][2]);
    }
    return m;
}

// Puts a vertex in front and shifts every face index by one, so index 0 is unused; then appends a
// far point and a copy of the position now at index 1, neither of which any face uses.
IndexedMesh withOrphans(IndexedMesh m) {
    m.vertices.insert(m.vertices.begin(), Vec3{-7, -7, -7});
    for (Face& f : m.faces) {
        for (std::uint64_t& v : f) {
            ++v;
        }
    }
    m.vertices.push_back({99, 98, 97});
    m.vertices.push_back(m.vertices[1]);
    return m;
}

// Splits face `f` at the midpoint of its first edge without touching the
// neighbour across it; with `sliver`, a collapsed face closes the crack.
IndexedMesh withTJunction(IndexedMesh m, std::size_t f, bool sliver) {
    // The face is copied by value because faces[f] is overwritten below; the neighbour across a-b
    // keeps the full edge while this side now runs through mid.
    const Face face = m.faces[f];
    const Vec3& a = m.vertices[face[0]];
    const Vec3& b = m.vertices[face[1]];
    const std::uint64_t mid = m.vertices.size();
    m.vertices.push_back({(a.x + b.x) * 0.5, (a.y + b.y) * 0.5, (a.z + b.z) * 0.5});
    m.faces[f] = {face[0], mid, face[2]};
    m.faces.push_back({mid, face[1], face[2]});
    // The sliver (a, b, mid) is collinear and uses a-b plus the two half edges, closing the gap
    // along the split edge.
    if (sliver) {
        m.faces.push_back({face[0], face[1], mid});
    }
    return m;
}

// A fin on the first edge of face 0: that edge gets three faces.
IndexedMesh withFin(IndexedMesh m) {
    // The new vertex sits at the midpoint of a-b, moved by 2·(midpoint.x − c.x) in x, +1 in y and
    // −1 in z; the face (b, a, new) makes a-b the edge of three faces.
    const Face face = m.faces[0];
    const Vec3& a = m.vertices[face[0]];
    const Vec3& b = m.vertices[face[1]];
    const Vec3& c = m.vertices[face[2]];
    m.vertices.push_back({(a.x + b.x) * 0.5 + (a.x + b.x - 2 * c.x), (a.y + b.y) * 0.5 + 1.0,
                          (a.z + b.z) * 0.5 - 1.0});
    m.faces.push_back({face[1], face[0], m.vertices.size() - 1});
    return m;
}

// Scales each coordinate first, then translates.
IndexedMesh shifted(IndexedMesh m, const Vec3& by, double scale) {
    for (Vec3& v : m.vertices) {
        v = {v.x * scale + by.x, v.y * scale + by.y, v.z * scale + by.z};
    }
    return m;
}

// Takes the componentwise minimum over vertices referenced by faces only, so orphans do not count;
// it needs at least one face.
Vec3 lowCorner(const IndexedMesh& m) {
    Vec3 lo = m.vertices[m.faces[0][0]];
    for (const Face& f : m.faces) {
        for (const std::uint64_t v : f) {
            lo = {std::min(lo.x, m.vertices[v].x), std::min(lo.y, m.vertices[v].y),
                  std::min(lo.z, m.vertices[v].z)};
        }
    }
    return lo;
}

// A copy moved so that its lowest-index corner of face 0 lands on the
// original's highest corner, sharing that vertex index: a pinched vertex.
IndexedMesh withPinchedCopy(const IndexedMesh& m) {
    // top is the referenced vertex with the largest x + y + z and bottom the one with the
    // smallest. The copy is moved by hi − bottom so its bottom lands on top's position, and its
    // faces are redirected from their own bottom to top, so the two parts share exactly that index
    // while the copy's own bottom vertex is left unused.
    const Vec3 lo = lowCorner(m);
    Vec3 hi = lo;
    std::uint64_t top = m.faces[0][0];
    for (const Face& f : m.faces) {
        for (const std::uint64_t v : f) {
            const Vec3& p = m.vertices[v];
            if (p.x + p.y + p.z > hi.x + hi.y + hi.z) {
                hi = p;
                top = v;
            }
        }
    }
    std::uint64_t bottom = m.faces[0][0];
    for (const Face& f : m.faces) {
        for (const std::uint64_t v : f) {
            const Vec3& p = m.vertices[v];
            const Vec3& q = m.vertices[bottom];
            if (p.x + p.y + p.z < q.x + q.y + q.z) {
                bottom = v;
            }
        }
    }
    const Vec3& b = m.vertices[bottom];
    IndexedMesh copy = shifted(m, {hi.x - b.x, hi.y - b.y, hi.z - b.z}, 1.0);
    IndexedMesh out = m;
    // base is where the copy's vertices begin after the append, so base + bottom is the copy's
    // bottom vertex.
    const std::uint64_t base = out.vertices.size();
    testmesh::append(out, copy);
    for (std::size_t f = m.faces.size(); f < out.faces.size(); ++f) {
        for (std::uint64_t& v : out.faces[f]) {
            v = v == base + bottom ? top : v;
        }
    }
    return out;
}

// Fixture names key the expected table, so each must be unique; the generated broken meshes carry
// the prefix "broken:".
std::vector<Fixture> fixtures() {
    std::vector<Fixture> list;
    for (testmesh::NamedMesh32& m : testmesh::brokenMeshes32()) {
        list.push_back({"broken:" + m.name, fromIndexedMesh32(std::move(m.mesh))});
    }
    namespace tm = testmesh;
    // Fixtures added through add are never large, so they all get a rungs digest.
    const auto add = [&list](std::string name, IndexedMesh mesh) {
        list.push_back({std::move(name), std::move(mesh)});
    };
    add("cubeWithOrphan", tm::cubeWithOrphan());
    add("cubeWithFlap", tm::cubeWithFlap());
    add("cubeMissingFace", tm::cubeMissingFace());
    add("cubeInCube", tm::cubeInCube());
    add("cubeAroundCavity", tm::cubeAroundCavity());
    add("interpenetratingCubes", tm::interpenetratingCubes());
    add("repeatedFacet", tm::cubeWithRepeatedFacet(false));
    add("repeatedFacetReversed", tm::cubeWithRepeatedFacet(true));
    add("roundingCrack", tm::boxWithRoundingCrack());
    add("bowtie", tm::bowtie());
    add("repeatedTriangle", tm::repeatedTriangle());
    add("collinearOnly", tm::collinearOnly());
    add("cappedTetra", tm::cappedTetra());
    add("cubesSharingEdge", tm::cubesSharingEdge(false));
    add("cubesSharingEdgeCrossed", tm::cubesSharingEdge(true));
    add("cubesSharingCorner", tm::cubesSharingCorner());
    add("checkerboard3", tm::cubeCheckerboard(3));
    add("ringTouchingAlongAnEdge", tm::ringTouchingAlongAnEdge());
    add("wedgesOnOneEdge", tm::wedgesOnOneEdge());
    add("onlyOppositePairs", IndexedMesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                                         {{0, 1, 2}, {0, 2, 1}, {0, 1, 3}, {0, 3, 1}}});
    add("singleTriangle", IndexedMesh{{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {{0, 1, 2}}});
    add("tetrahedron", tm::tetrahedron());
    add("inwardBox", tm::inwardBox({0, 0, 0}, {3, 4, 5}));
    add("bipyramid", tm::bipyramid(24, {1, 2, 3}));
    add("sphereInBox", tm::sphereInBox(4));
    add("crossingSpheres", tm::crossingSpheres(4));
    add("uvSphere", fromIndexedMesh32(tm::uvSphere32(6, 10)));
    add("strip", fromIndexedMesh32(tm::strip(6)));
    add("boxWithSquareHole", tm::makeBoxWithSquareHole());
    add("lBracket", tm::makeLBracket(20, 4, 8));
    add("roundedPocket", tm::makeRoundedPocketBlock(10, 3, 4));
    add("blindBore", tm::makeHoledPrism(tm::circleLoop(0, 0, 10, 20),
                                        tm::circleLoop(0, 0, 4, 12, 0.1), 0, 3, 12));
    add("wedge", tm::makeWedge(30, 5, 20, 4));
    add("cellSolid", tm::makeCellSolid({0, 1, 2, 3}, {0, 1, 2}, {0, 1, 2},
                                       [](std::size_t i, std::size_t j, std::size_t k) {
                                           return i == 0 || (j == 0 && k == 0);
                                       }));
    add("turnedBracket", tm::turnedAboutZ(tm::makeLBracket(12, 3, 5), 30));
    add("blockPlate", test::makeBlockPlate(3, 5));
    add("separateBoxes", test::makeSeparateBoxes(30));
    add("touchingCubesPart", test::makeTouchingCubesPart(20, 10, 3));
    add("fanCylinder", test::makeFanCappedCylinder(96));
    // Large enough for the containment's tree walks: the first exceeds its
    // budget in the walk of one tree, the second has two shells whose cross
    // pass takes the two-tree walk.
    list.push_back({"fanCylinder1500", test::makeFanCappedCylinder(1500), true});
    {
        IndexedMesh pair = test::makeFanCappedCylinder(700);
        tm::append(pair,
                   tm::turnedAboutZ(shifted(test::makeFanCappedCylinder(700), {3, 0, 50}, 1.0), 7));
        list.push_back({"fanCylinderPair", std::move(pair), true});
    }

    // Each base below yields fourteen fixtures: itself and the thirteen damaged variants named
    // after it.
    const std::vector<Fixture> bases = {
        {"cube", tm::box({0, 0, 0}, {10, 10, 10})},
        {"gridBox", tm::gridBox({-1, -2, -3}, {4, 3, 2}, 3)},
        {"cubeSphere", tm::cubeSphere(4, 5.0, {1, 1, 1})},
        {"torus", test::makeTorus(16, 8, 10.0, 4.0)},
        {"boredBox", tm::makeBoredBox(3, 16)},
        {"cavityLattice",
         tm::makeLatticeSolid({{{0, 0, 0}, {4, 4, 3}, true}, {{1, 1, 1}, {3, 3, 2}, false}}, 2.0)},
        {"fanCylinderSmall", test::makeFanCappedCylinder(24)},
    };
    for (const Fixture& b : bases) {
        const IndexedMesh& m = b.mesh;
        add(b.name, m);
        add(b.name + "/holes", withHoles(m, 7));
        // Soup with no jitter: every face is detached, but its corners still coincide exactly with
        // its neighbours'.
        add(b.name + "/soup", separate(m, 0.0, 0));
        // Every second face gets moved by 3e-6 and, in the next line, every third face by 2e-5.
        add(b.name + "/jittered", separate(m, 3e-6, 2));
        add(b.name + "/cracked", separate(m, 2e-5, 3));
        add(b.name + "/repeats", withRepeats(m, 5));
        add(b.name + "/flips", withFlips(m, 4));
        add(b.name + "/orphans", withOrphans(m));
        add(b.name + "/tJunction", withTJunction(m, 1, false));
        // Two sliver T-junctions: face 0 is split first, then face 2 of that result.
        add(b.name + "/sliver", withTJunction(withTJunction(m, 0, true), 2, true));
        add(b.name + "/fin", withFin(m));
        add(b.name + "/pinched", withPinchedCopy(m));
        {
            // A copy scaled by 0.9 and moved by (0.3, 0.2, 0.1) − 0.1·lo; for the 10-unit cube
            // with lo at the origin it spans 0.3–9.3 in x, 0.2–9.2 in y and 0.1–9.1 in z.
            IndexedMesh overlap = m;
            const Vec3 lo = lowCorner(m);
            tm::append(overlap,
                       shifted(m, {0.3 - 0.1 * lo.x, 0.2 - 0.1 * lo.y, 0.1 - 0.1 * lo.z}, 0.9));
            add(b.name + "/overlap", std::move(overlap));
        }
        {
            // A reversed copy at a tenth of the size centred on the vertex centroid c, since 0.1·c
            // + 0.9·c = c; for the 10-unit cube it spans 4.5 to 5.5 on each axis.
            IndexedMesh nested = m;
            Vec3 c{};
            for (const Vec3& v : m.vertices) {
                c = {c.x + v.x, c.y + v.y, c.z + v.z};
            }
            const double n = static_cast<double>(m.vertices.size());
            c = {c.x / n, c.y / n, c.z / n};
            tm::append(nested, tm::reversed(shifted(m, {c.x * 0.9, c.y * 0.9, c.z * 0.9}, 0.1)));
            add(b.name + "/nested", std::move(nested));
        }
    }
    return list;
}

// ---------------------------------------------------------------- table

using repair_identity::Expected;
using repair_identity::kLibrary;
using repair_identity::kStandIn;

// Prints a C++ literal with the ull suffix, so the printed table can be pasted back; "0x", sixteen
// digits, "ull" and the terminator fit in 22 of the 24 bytes.
std::string hex(std::uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llxull", static_cast<unsigned long long>(v));
    return text;
}

// Chooses the column for the current backend, then computes four digests per fixture and builds
// the full table of this build even when entries differ, so a single run reports every change.
TEST(RepairIdentityTest, EveryFixtureKeepsItsDigests) {
    std::map<std::string, const Expected*> table;
    if (manifoldBackendIsLibrary()) {
        for (const Expected& e : kLibrary) {
            table[e.name] = &e;
        }
    } else {
        for (const Expected& e : kStandIn) {
            table[e.name] = &e;
        }
    }
    std::string actualTable;
    bool allMatch = true;
    std::map<std::string, int> seen;
    for (const Fixture& f : fixtures()) {
        ASSERT_EQ(++seen[f.name], 1) << "fixture names must be unique: " << f.name;
        IndexedMesh analysisMesh;
        // The evidence digest analyses the mesh chosen by the first repair run; large fixtures get
        // 0 in place of a rungs digest.
        const Expected actual{f.name.c_str(), repairDigest(f.mesh, analysisMesh),
                              evidenceDigest(analysisMesh), stepsDigest(f.mesh),
                              f.large ? 0 : rungsDigest(f.mesh)};
        actualTable += "    {\"" + f.name + "\", " + hex(actual.repair) + ", " +
                       hex(actual.evidence) + ",\n     " + hex(actual.steps) + ", " +
                       hex(actual.rungs) + "},\n";
        const auto it = table.find(f.name);
        if (it == table.end()) {
            ADD_FAILURE() << f.name << ": no recorded digests";
            allMatch = false;
            continue;
        }
        const Expected& e = *it->second;
        // Comparing hex strings makes a failure show both values in the table's own format.
        EXPECT_EQ(hex(actual.repair), hex(e.repair)) << f.name << ": repair";
        EXPECT_EQ(hex(actual.evidence), hex(e.evidence)) << f.name << ": evidence";
        EXPECT_EQ(hex(actual.steps), hex(e.steps)) << f.name << ": steps";
        EXPECT_EQ(hex(actual.rungs), hex(e.rungs)) << f.name << ": rungs";
        allMatch = allMatch && actual.repair == e.repair && actual.evidence == e.evidence &&
                   actual.steps == e.steps && actual.rungs == e.rungs;
    }
    // Every fixture entered seen, so a larger table means it names fixtures that no longer exist.
    EXPECT_EQ(seen.size(), table.size()) << "the table lists fixtures that are gone";
    if (!allMatch) {
        // The table is printed only when some digest differs or is missing.
        std::printf("Digests of this build (%s):\n%s",
                    manifoldBackendIsLibrary() ? "library" : "stand-in", actualTable.c_str());
    }
}

// The gate reads only the verdict of the containment proof, which it computes
// without classifying self pairs; every field but the witness, the pair
// counts and the exact flags must agree with the full proof.
TEST(RepairIdentityTest, ContainmentVerdictAgreesWithTheFullProof) {
    // Checks both the raw fixture and the mesh the default repair chose, skipping any mesh whose
    // face records or topology fail.
    for (const Fixture& f : fixtures()) {
        IndexedMesh repaired;
        repairDigest(f.mesh, repaired);
        for (const IndexedMesh* mesh : {static_cast<const IndexedMesh*>(&f.mesh),
                                        static_cast<const IndexedMesh*>(&repaired)}) {
            std::vector<FaceRecord> records;
            TopologyResult topology;
            if (!buildFaceRecords(mesh->vertices, mesh->faces, records).ok ||
                !computeTopology(mesh->vertices, mesh->faces, records, topology, 256).ok) {
                continue;
            }
            ShellContainmentResult full;
            ShellContainmentResult verdict;
            const AnalysisResult a = computeStrictShellContainment(mesh->vertices, mesh->faces,
                                                                   topology.components, full);
            const AnalysisResult b = computeShellContainmentVerdict(mesh->vertices, mesh->faces,
                                                                    topology.components, verdict);
            EXPECT_EQ(a.ok, b.ok) << f.name;
            EXPECT_EQ(a.message, b.message) << f.name;
            // Blank out what the verdict leaves as it falls, then compare the rest.
            for (ShellContainmentResult* r : {&full, &verdict}) {
                r->witness = ContainmentWitness{};
                r->pairCount = r->ambiguousPairCount = 0;
                for (ShellComponentContainment& c : r->components) {
                    c.exact = false;
                }
            }
            // Uses the same containment digest as the table test, so any remaining field that
            // differs changes the value.
            Digest x;
            Digest y;
            digestContainment(x, full);
            digestContainment(y, verdict);
            EXPECT_EQ(x.value(), y.value()) << f.name;
        }
    }
}

}  // namespace
}  // namespace vantrel
