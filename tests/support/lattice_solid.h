#pragma once

#include <array>
#include <vector>

#include "meshcore/mesh_types.h"

namespace vantrel::testmesh {

// A box of lattice cells [lo, hi) that fills them or, with fill false, carves
// them out of what the earlier boxes filled.
struct LatticeBox {
    std::array<int, 3> lo{};
    std::array<int, 3> hi{};
    bool fill = true;
};

// The boundary of the lattice cells left filled after applying `boxes` in
// order, with cell edges `unit` mm long: one quad (two triangles) per exposed
// cell face, wound away from the material (so enclosed voids are wound
// inward), corners shared between faces.
IndexedMesh makeLatticeSolid(const std::vector<LatticeBox>& boxes, double unit);

}  // namespace vantrel::testmesh
