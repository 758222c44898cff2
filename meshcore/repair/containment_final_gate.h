#pragma once

#include <vector>

#include "meshcore/geometry/shell_containment.h"
#include "meshcore/geometry/topology.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

// The full containment proof of an accepted candidate, with the
// self-intersection collection that rode on its walk: a later step that proves
// the containment of the same mesh from components containment reads alike
// (sameContainmentComponents) gets the very same answer, so it may take this
// one instead of walking the mesh again. The caller sets ride.pairLimit.
struct GateContainmentScan {
    std::vector<TopologyComponent> components;  // the gate's topology of the candidate
    AnalysisResult answer;
    ShellContainmentResult containment;
    SelfIntersectionRide ride;
};

// Accepts a candidate only when it orients without any change of geometry,
// every component is a closed manifold shell and strict containment
// classifies every shell. `oriented` (meaningful only on acceptance) then has
// outward solids and inward cavities, and the result carries the net
// material volume in cm^3. With `scan` given, the proof is the full one (the
// verdict is the same) and `scan` holds it when the gate accepts.
MeshCheckResult containmentFinalGate(const IndexedMesh& candidate, IndexedMesh& oriented,
                                     GateContainmentScan* scan = nullptr);
// The same for a candidate that validateMeshFaces has passed already.
MeshCheckResult containmentFinalGateOfValidMesh(const IndexedMesh& candidate, IndexedMesh& oriented,
                                                GateContainmentScan* scan = nullptr);

// Face records and topology of a mesh whose components must all be closed
// manifold shells.
MeshCheckResult prepareContainmentTopology(const IndexedMesh& mesh, TopologyResult& topology);

// Winds solids (even nesting depth) outward and cavities inward and sums the
// material volume.
MeshCheckResult orientMaterialShells(IndexedMesh& oriented, const TopologyResult& candidateTopology,
                                     const ShellContainmentResult& containment);

}  // namespace vantrel
