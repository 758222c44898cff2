#pragma once

#include <cstdint>
#include <vector>

namespace vantrel {

// The solid library's exchange record as the round trip fills and reads it:
// `numProp` values per vertex, x, y, z first; three indices per triangle.
struct ManifoldExchangeMesh {
    std::uint64_t numProp = 3;
    std::vector<double> vertProperties;
    std::vector<std::uint64_t> triVerts;
};

// Solid status codes shared by both backends.
inline constexpr int kManifoldNoError = 0;
inline constexpr int kManifoldNonFiniteVertex = 1;
inline constexpr int kManifoldNotManifold = 2;
inline constexpr int kManifoldVertexOutOfBounds = 3;

// Joins the coincident open-edge vertices of `input` (three properties per
// vertex), builds the solid and answers its status. Only on status 0 is
// `output` replaced by the solid read back.
int buildManifoldSolid(const ManifoldExchangeMesh& input, ManifoldExchangeMesh& output);

// True when this build runs the round trip through the Manifold library,
// false when it uses the built-in stand-in.
bool manifoldBackendIsLibrary();

}  // namespace vantrel
