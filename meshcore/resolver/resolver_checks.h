#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "meshcore/input/mesh_checks32.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

struct ClosureCheck {
    std::uint64_t nonManifoldEdges = 0;  // from the last edge count taken
    std::uint64_t openEdges = 0;
    std::uint64_t componentCount = 0;
    double signedVolume = 0.0;  // mm^3 after outward orientation
};

// Edge-connected triangle components; 0 without triangles.
std::uint64_t countComponents(const IndexedMesh32& mesh);

// Component root of every triangle: the first triangle of its edge-connected
// component.
std::vector<std::uint32_t> triangleComponentRoots(const IndexedMesh32& mesh);

// Signed volume contribution of one triangle, already divided by 6.
double triangleVolumeTerm(const Vec3& a, const Vec3& b, const Vec3& c);

// Closed and edge-manifold with a finite volume; orients the mesh outward on
// the way, so it may change triangle windings even when it answers false.
bool checkClosedMesh(IndexedMesh32& mesh, ClosureCheck& check);

// Extents (dx, dy, dz) over the corners that triangles use; zero without triangles.
Vec3 meshExtents(const IndexedMesh32& mesh);

// False with ":경계상자 <drift>%" when the extents drifted beyond `limit` of the
// reference diagonal, or ":부피<=0" when the checked volume is not positive.
bool checkBoundsAndVolume(const IndexedMesh32& mesh, const ClosureCheck& check,
                          const Vec3& reference, std::string& message, double diagonal,
                          double limit);

}  // namespace vantrel
