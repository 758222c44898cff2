#pragma once

#include "meshcore/mesh_types.h"

namespace vantrel::testmesh {

// The mesh moved by `by`.
IndexedMesh translated(IndexedMesh mesh, const Vec3& by);

// The mesh turned by `degrees` about the z axis.
IndexedMesh turnedAboutZ(IndexedMesh mesh, double degrees);

// The axes (rows) of the frame turned by `degrees` about the z axis.
Mat3 turnedFrame(double degrees);

// The mesh turned by `degrees` about the axis through the origin along
// `axis` (any non-zero length).
IndexedMesh turnedAbout(IndexedMesh mesh, Vec3 axis, double degrees);

// Corners at the same position welded into one vertex, as the reader does;
// vertices in order of first use, faces kept in order.
IndexedMesh weldedByPosition(const IndexedMesh& mesh);

}  // namespace vantrel::testmesh
