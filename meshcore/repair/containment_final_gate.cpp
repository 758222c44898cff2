/*
 * Final acceptance gate for a repaired mesh. runGate orients the candidate, proves that
 * orientation changed only winding, and builds closed-manifold topology. It then classifies shell
 * nesting by strict containment, winds each shell by its depth, and sums the material volume. Each
 * stage returns early with its own message. `oriented` is written by orientation and again by
 * winding. With a GateContainmentScan, the collecting proof replaces the verdict-only one, and its
 * results move into the scan only on acceptance.
 */
#include "meshcore/repair/containment_final_gate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "meshcore/geometry/face_records.h"
#include "meshcore/input/mesh_repair_state.h"
#include "meshcore/input/sorted_face_index.h"
#include "meshcore/step_trace.h"

namespace vantrel {
namespace {

// Passed to computeTopology as the component budget for every gate mesh.
constexpr std::uint32_t kGateComponentBudget = 256;

MeshCheckResult gateFailed(std::string message) {
    return MeshCheckResult{false, std::move(message), std::nullopt};
}

bool sameVertex(const Vec3& a, const Vec3& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

enum class Orientation { geometryChanged, rewound, unchanged };

// Orientation may only re-wind faces: same points, same corner sets.
Orientation compareGeometry(const IndexedMesh& candidate, const IndexedMesh& oriented) {
    if (candidate.vertices.size() != oriented.vertices.size() ||
        candidate.faces.size() != oriented.faces.size()) {
        return Orientation::geometryChanged;
    }
    for (std::size_t i = 0; i < candidate.vertices.size(); ++i) {
        if (!sameVertex(candidate.vertices[i], oriented.vertices[i])) {
            return Orientation::geometryChanged;
        }
    }
    bool rewound = false;
    for (std::size_t i = 0; i < candidate.faces.size(); ++i) {
        const Face& c = candidate.faces[i];
        const Face& o = oriented.faces[i];
        if (c == o) {
            continue;
        }
        // A face whose corners differ only in order counts as rewound; any other difference, such
        // as a changed corner index, makes the whole comparison a geometry change.
        if (sortedFace(c) != sortedFace(o)) {
            return Orientation::geometryChanged;
        }
        rewound = true;
    }
    return rewound ? Orientation::rewound : Orientation::unchanged;
}

// orientMaterialShells with the topology of the oriented mesh given.
MeshCheckResult windMaterialShells(IndexedMesh& oriented, const TopologyResult& candidateTopology,
                                   const TopologyResult& current,
                                   const ShellContainmentResult& containment) {
    // `current` is the topology after winding. Its face-to-component map must equal the
    // candidate's and its component count must equal containment's, so containment entry i
    // describes component i.
    if (current.faceComponent != candidateTopology.faceComponent ||
        current.components.size() != containment.components.size()) {
        return gateFailed("material orientation changed the containment face partition");
    }
    double sum = 0.0;
    double compensation = 0.0;
    for (std::size_t i = 0; i < current.components.size(); ++i) {
        const ShellComponentContainment& shell = containment.components[i];
        const double v = current.components[i].signedVolume;
        // A zero signed volume has no sign to correct, so it rejects, as does any shell that
        // containment did not classify.
        if (!shell.geometryContainmentChecked || v == 0.0) {
            return gateFailed("material orientation requires classified non-zero closed shells");
        }
        // Odd nesting depth marks a cavity, which needs a negative signed volume; a solid needs a
        // positive one. A wrong sign is fixed by swapping corners 1 and 2 of every face of that
        // shell.
        const bool cavity = shell.nestingDepth % 2 == 1;
        if ((cavity && v > 0.0) || (!cavity && v < 0.0)) {
            for (const std::uint32_t face : current.components[i].faces) {
                if (face >= oriented.faces.size()) {
                    return gateFailed("material orientation component references an invalid face");
                }
                std::swap(oriented.faces[face][1], oriented.faces[face][2]);
            }
        }
        // Compensated (Kahan) summation that adds solids as +|v| and cavities as -|v|. For
        // example, a solid of 10 holding a cavity reported as +3 has the cavity flipped, and the
        // sum is 7.
        const double term = cavity ? -std::fabs(v) : std::fabs(v);
        const double y = term - compensation;
        const double t = sum + y;
        compensation = (t - sum) - y;
        sum = t;
    }
    // A sum that overflowed or became NaN fails the <= max test and is reported as infinity.
    const double volume = std::fabs(sum);
    return MeshCheckResult{true, "containment final gate accepted",
                           volume <= std::numeric_limits<double>::max()
                               ? volume
                               : std::numeric_limits<double>::infinity()};
}

MeshCheckResult runGate(const IndexedMesh& candidate, IndexedMesh& oriented, bool facesValidated,
                        GateContainmentScan* scan) {
    {
        const StepTimer step("orientation");
        // facesValidated picks orientValidMeshTopology; containmentFinalGateOfValidMesh sets it
        // for meshes validateMeshFaces has already passed.
        MeshCheckResult orientation = facesValidated ? orientValidMeshTopology(candidate, oriented)
                                                     : orientMeshTopology(candidate, oriented);
        if (!orientation.ok) {
            return orientation;
        }
    }
    Orientation change = Orientation::unchanged;
    {
        const StepTimer step("sameGeometry");
        // `change` also decides below whether winding must recompute topology on `oriented`.
        change = compareGeometry(candidate, oriented);
        if (change == Orientation::geometryChanged) {
            return gateFailed("material orientation changed the accepted geometry");
        }
    }
    TopologyResult topology;
    {
        const StepTimer step("topology");
        // Topology is built from the candidate, which shares its vertices and corner sets with
        // `oriented` once the geometry check has passed.
        MeshCheckResult prepared = prepareContainmentTopology(candidate, topology);
        if (!prepared.ok) {
            return prepared;
        }
    }
    ShellContainmentResult containment;
    AnalysisResult proof;
    {
        const StepTimer step("containment");
        if (scan != nullptr) {
            proof = computeStrictShellContainmentCollecting(
                candidate.vertices, candidate.faces, topology.components, containment, scan->ride);
        } else {
            // Only the verdict decides the gate; the witness and the pair
            // counts of the proof are not read.
            proof = computeShellContainmentVerdict(candidate.vertices, candidate.faces,
                                                   topology.components, containment);
        }
    }
    const StepTimer step("materialShells");
    // Acceptance needs an ok proof, valid evidence, a cavity count, and exactly one containment
    // entry per topology component.
    if (!(proof.ok && containment.state == EvidenceState::valid &&
          containment.cavityCount.has_value() &&
          containment.components.size() == topology.components.size())) {
        return gateFailed("containment final gate rejected: " + proof.message);
    }
    // An orientation that re-wound no face left the candidate's topology.
    MeshCheckResult wound = change == Orientation::unchanged
                                ? windMaterialShells(oriented, topology, topology, containment)
                                : orientMaterialShells(oriented, topology, containment);
    // Components, answer and containment are moved into the scan only when winding succeeds; none
    // of them is read after this.
    if (wound.ok && scan != nullptr) {
        scan->components = std::move(topology.components);
        scan->answer = std::move(proof);
        scan->containment = std::move(containment);
    }
    return wound;
}

}  // namespace

MeshCheckResult containmentFinalGate(const IndexedMesh& candidate, IndexedMesh& oriented,
                                     GateContainmentScan* scan) {
    return runGate(candidate, oriented, false, scan);
}

MeshCheckResult containmentFinalGateOfValidMesh(const IndexedMesh& candidate, IndexedMesh& oriented,
                                                GateContainmentScan* scan) {
    return runGate(candidate, oriented, true, scan);
}

MeshCheckResult prepareContainmentTopology(const IndexedMesh& mesh, TopologyResult& topology) {
    // Topology reads only the records' areas.
    std::vector<double> areas;
    AnalysisResult built;
    {
        const StepTimer step("faceRecords");
        built = buildFaceAreas(mesh.vertices, mesh.faces, areas);
    }
    if (!built.ok) {
        return gateFailed("containment triangle preparation rejected: " + built.message);
    }
    const StepTimer step("computeTopology");
    const AnalysisResult computed =
        computeTopology(mesh.vertices, mesh.faces, areas, topology, kGateComponentBudget);
    // Both the call result and the evidence state must hold. The message is the call's even when
    // only the state failed.
    if (!computed.ok || topology.state != EvidenceState::valid) {
        return gateFailed("containment topology rejected: " + computed.message);
    }
    for (const TopologyComponent& c : topology.components) {
        // Any component that is not closed, or that lists open edge uses or non-manifold vertex
        // fans, rejects the whole mesh.
        if (!c.closed || !c.openEdgeUses.empty() || !c.nonManifoldVertexFans.empty()) {
            return gateFailed("containment topology has an open or non-manifold component");
        }
    }
    return MeshCheckResult{true, "", std::nullopt};
}

MeshCheckResult orientMaterialShells(IndexedMesh& oriented, const TopologyResult& candidateTopology,
                                     const ShellContainmentResult& containment) {
    TopologyResult current;
    // Topology is recomputed on the rewound mesh so its signed volumes follow the new winding.
    // windMaterialShells then checks this face partition against the candidate's.
    MeshCheckResult prepared = prepareContainmentTopology(oriented, current);
    if (!prepared.ok) {
        return prepared;
    }
    return windMaterialShells(oriented, candidateTopology, current, containment);
}

}  // namespace vantrel
