#pragma once

#include "meshcore/mesh_types.h"

namespace vantrel::testmesh {

// The mesh moved by `by`.
IndexedMesh translated(IndexedMesh mesh, const Vec3& by);

// The mesh turned by `degrees` about the z axis.
IndexedMesh turnedAboutZ(IndexedMesh mesh, double degrees);

// The axes (rows) of the frame turned by `degrees` about the z axis.
Mat3 turnedFrame(double degrees);

}  // namespace vantrel::testmesh
