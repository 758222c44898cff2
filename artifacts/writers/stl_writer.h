#pragma once

#include <filesystem>

#include "artifacts/writers/artifact_budget.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

struct StlArtifactRequest {
    OutputLocation path;
};

// Bytes of a binary STL copy: an 84-byte header and 50 bytes per face.
inline std::uint64_t binaryStlBytes(const IndexedMesh& mesh) {
    return 84ull + 50ull * mesh.faces.size();
}

// Writes a binary STL copy: 80 zero bytes, the face count, then per face the
// unnormalised normal (B - A) x (C - A), the three corners and a zero attribute.
void publishStlArtifact(const IndexedMesh& mesh, const StlArtifactRequest& request,
                        ArtifactBudget& budget);

// Publishes at the request's path a copy of the STL copy published at
// `published`, which publishStlArtifact wrote from a mesh of the same bytes:
// the same bytes, read back instead of made again.
void publishStlDuplicate(const OutputLocation& published, const StlArtifactRequest& request,
                         ArtifactBudget& budget);

}  // namespace vantrel
