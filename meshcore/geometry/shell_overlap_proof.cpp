/*
 * Checks whether faces that met another shell only in shared bounding planes have an interior
 * point inside that shell, and whether a touching pair is a cavity against the shell right around
 * it. proveFacesOutsideShell removes repeated contact faces, takes each face's centroid, skips
 * centroids not strictly inside the other shell's box, and sends the rest to the caller's point
 * test until one is not answered outside. cavityTouchingItsContainer reads only the nesting depths
 * and container lists of a finished containment result.
 */
#include "meshcore/geometry/shell_overlap_proof.h"

#include <algorithm>

namespace vantrel {

namespace {

double boxAxisCoord(const Vec3& v, int axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

// A point on or near the box's boundary lies on or outside the shell's
// surface, so its parity cannot show an overlap.
bool strictlyInsideBox(const Vec3& p, const TriangleBox& box) {
    // The largest box side, never below kToleranceFloor, scales the margin, so even a flat box
    // gets a positive margin.
    double side = kToleranceFloor;
    for (int axis = 0; axis < 3; ++axis) {
        side = std::max(side, boxAxisCoord(box.max, axis) - boxAxisCoord(box.min, axis));
    }
    const double margin = 1e-12 * side;
    for (int axis = 0; axis < 3; ++axis) {
        const double c = boxAxisCoord(p, axis);
        // The negated form also rejects a NaN coordinate. With a largest side of 10 the margin is
        // 1e-11, so in a box starting at 0 a point at 1e-12 is rejected.
        if (!(boxAxisCoord(box.min, axis) + margin < c &&
              c < boxAxisCoord(box.max, axis) - margin)) {
            return false;
        }
    }
    return true;
}

}  // namespace

Vec3 faceInteriorPoint(const std::vector<Vec3>& vertices, const Face& face) {
    const Vec3& a = vertices[face[0]];
    const Vec3& b = vertices[face[1]];
    const Vec3& c = vertices[face[2]];
    return {(a.x + b.x + c.x) / 3.0, (a.y + b.y + c.y) / 3.0, (a.z + b.z + c.z) / 3.0};
}

ShellOverlapProof proveFacesOutsideShell(const std::vector<Vec3>& vertices,
                                         const std::vector<Face>& faces,
                                         std::vector<std::uint32_t>& contactFaces,
                                         const TriangleBox& shellBox,
                                         const ShellPointTest& inside) {
    // Sorting and dropping repeats tests each face once, in ascending order, whatever order the
    // contacts were met in.
    std::sort(contactFaces.begin(), contactFaces.end());
    contactFaces.erase(std::unique(contactFaces.begin(), contactFaces.end()), contactFaces.end());
    for (const std::uint32_t f : contactFaces) {
        const Vec3 p = faceInteriorPoint(vertices, faces[f]);
        if (!strictlyInsideBox(p, shellBox)) {
            continue;
        }
        // An undecided answer counts as inside: the proof holds only when every tested point is
        // shown outside.
        switch (inside(p)) {
            case ShellPointAnswer::outside:
                break;
            case ShellPointAnswer::budgetExceeded:
                return ShellOverlapProof::budgetExceeded;
            case ShellPointAnswer::inside:
            case ShellPointAnswer::undecided:
                return ShellOverlapProof::faceInside;
        }
    }
    return ShellOverlapProof::proven;
}

bool cavityTouchingItsContainer(const std::vector<ShellComponentContainment>& components,
                                const std::vector<TouchingShells>& touching) {
    // True when inner has odd depth (a cavity) and outer is among its containers, exactly one
    // level shallower. A solid at depth 0 around a cavity at depth 1 qualifies; a solid at depth 2
    // resting in that cavity has even depth and does not.
    const auto aroundCavity = [&](std::uint32_t inner, std::uint32_t outer) {
        const ShellComponentContainment& v = components[inner];
        const std::vector<std::uint32_t>& around = v.containingComponents;
        return v.nestingDepth % 2 == 1 &&
               std::find(around.begin(), around.end(), outer) != around.end() &&
               components[outer].nestingDepth + 1 == v.nestingDepth;
    };
    return std::any_of(touching.begin(), touching.end(), [&](const TouchingShells& t) {
        // Each pair is tried both ways round, because TouchingShells does not say which one is the
        // cavity.
        return aroundCavity(t.first, t.second) || aroundCavity(t.second, t.first);
    });
}

}  // namespace vantrel
