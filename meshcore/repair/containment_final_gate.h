#pragma once

#include "meshcore/mesh_types.h"
#include "meshcore/geometry/shell_containment.h"
#include "meshcore/geometry/topology.h"

namespace vantrel {

// Accepts a candidate only when it orients without any change of geometry,
// every component is a closed manifold shell and strict containment
// classifies every shell. `oriented` (meaningful only on acceptance) then has
// outward solids and inward cavities, and the result carries the net
// material volume in cm^3.
MeshCheckResult containmentFinalGate(const IndexedMesh& candidate, IndexedMesh& oriented);
// The same for a candidate that validateMeshFaces has passed already.
MeshCheckResult containmentFinalGateOfValidMesh(const IndexedMesh& candidate,
                                                IndexedMesh& oriented);

// Face records and topology of a mesh whose components must all be closed
// manifold shells.
MeshCheckResult prepareContainmentTopology(const IndexedMesh& mesh, TopologyResult& topology);

// Winds solids (even nesting depth) outward and cavities inward and sums the
// material volume.
MeshCheckResult orientMaterialShells(IndexedMesh& oriented, const TopologyResult& candidateTopology,
                                     const ShellContainmentResult& containment);

}  // namespace vantrel
