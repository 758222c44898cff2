#pragma once

#include "meshcore/mesh_types.h"

namespace vantrel::testmesh {

// The mesh turned by `degrees` about the z axis.
IndexedMesh turnedAboutZ(IndexedMesh mesh, double degrees);

}  // namespace vantrel::testmesh
