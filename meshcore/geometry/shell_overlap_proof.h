#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "meshcore/geometry/shell_containment.h"
#include "meshcore/geometry/triangle_pair.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

// Two shells whose every contact lies in a plane bounding both can still
// overlap in volume: boxes built side by side on a common base and height meet
// only in those planes, yet one box's end face runs through the other. The
// faces that took part in such contacts are where an overlap must show, so
// before the shells are taken as apart, an interior point of each of them is
// tested against the other shell.

// Faces of the two shells of one pair that met in contacts the bounding
// planes explain, in the order met; repeats allowed.
struct ShellContactFaces {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> second;
};

// What the caller's ray-parity test says of one point against the other shell.
enum class ShellPointAnswer : std::uint8_t { outside, inside, undecided, budgetExceeded };
using ShellPointTest = std::function<ShellPointAnswer(const Vec3&)>;

enum class ShellOverlapProof : std::uint8_t {
    proven,          // no tested face point lies inside the other shell
    faceInside,      // a face point lies inside, or could not be placed
    budgetExceeded,  // the point test ran out of its inspection budget
};

// The point of a face its parity test reads: its centroid, inside the face
// for any non-degenerate triangle.
Vec3 faceInteriorPoint(const std::vector<Vec3>& vertices, const Face& face);

// Proves that no face in `contactFaces` (sorted and made unique here) has its
// interior point strictly inside the shell whose box is `shellBox`. Only points
// strictly inside that box, beyond a margin of 1e-12 of its largest side, can
// be strictly inside the shell; the others cost nothing. The rest go to
// `inside` in ascending face order; the first that is not answered outside
// ends the proof.
ShellOverlapProof proveFacesOutsideShell(const std::vector<Vec3>& vertices,
                                         const std::vector<Face>& faces,
                                         std::vector<std::uint32_t>& contactFaces,
                                         const TriangleBox& shellBox, const ShellPointTest& inside);

// Two shells that passed their proofs with contact.
struct TouchingShells {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
};

// Whether one of the touching pairs is a cavity and the shell right around it
// (one level less deep, among its containers). Such a cavity shares surface
// with its container: no material separates it from the outside, so it is as
// much a solid overlapping the container as a cavity, and neither can be told.
// A solid resting in a cavity only meets material and stays valid.
bool cavityTouchingItsContainer(const std::vector<ShellComponentContainment>& components,
                                const std::vector<TouchingShells>& touching);

}  // namespace vantrel
