#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "meshcore/mesh_types.h"

namespace vantrel {

// Generation and serial of one mesh slot; serial 0 means the slot is empty.
struct MeshIdentity {
    std::uint64_t generation = 0;
    std::uint64_t serial = 0;
    friend bool operator==(const MeshIdentity&, const MeshIdentity&) = default;
};

// Outcome of the last load or commit.
struct MeshRepairStatus {
    MeshIdentity accepted;                 // accepted mesh identity as committed; zero after a load
    bool acceptedByFinalGate = false;      // the commit came from the strict path
    std::optional<double> materialVolume;  // cm^3 from the accepting final gate
};

struct MeshRepairState {
    IndexedMesh sourceMesh;
    IndexedMesh acceptedMesh;
    IndexedMesh metricMesh;
    MeshIdentity sourceIdentity;
    MeshIdentity acceptedIdentity;
    MeshIdentity metricIdentity;
    MeshRepairStatus status;
    std::uint64_t nextSerial = 1;
};

enum MeshLoadCode : std::int32_t {
    kMeshLoadOk = 0,
    kMeshLoadRejected = 1,  // the reader's or the validator's message
    kMeshLoadException = 2,
};

struct MeshLoadResult {
    std::int32_t code = kMeshLoadOk;
    std::string message;  // empty for code 0
};

// Reads, validates and installs the source mesh. Never throws; on codes 1 and
// 2 the meshes and identities stay as they were and the status is reset.
MeshLoadResult loadSourceMesh(MeshRepairState& state, const std::filesystem::path& path,
                              double weldEpsilon);
// loadSourceMesh of a file's bytes already in memory.
MeshLoadResult loadSourceMeshBytes(MeshRepairState& state, std::span<const unsigned char> bytes,
                                   double weldEpsilon);

void resetRepairStatus(MeshRepairState& state);

// Takes `mesh` as the source under a new generation; empties the accepted and
// metric meshes.
void installSourceMesh(MeshRepairState& state, IndexedMesh mesh, const MeshRepairStatus& status);

// Installs the accepted and metric meshes only while the source identity is
// still the expected one; otherwise resets the status and returns false.
bool commitRepairCandidate(MeshRepairState& state, std::uint64_t expectedSourceGeneration,
                           std::uint64_t expectedSourceSerial, IndexedMesh acceptedMesh,
                           IndexedMesh metricMesh, const MeshRepairStatus& status);

// Non-empty, within 3,000,000 vertices and 1,000,000 faces, finite points,
// indices in range.
MeshCheckResult validateMeshBasics(const IndexedMesh& mesh);
// validateMeshBasics, then no repeated index, no repeated face (in any corner
// order) and no degenerate face.
MeshCheckResult validateMeshFaces(const IndexedMesh& mesh);
// Twice the area squared is positive and finite.
bool isNonDegenerateFace(const Vec3& a, const Vec3& b, const Vec3& c);

// Consistent, outward winding of a valid edge-manifold mesh; `oriented` is
// written only on success.
MeshCheckResult orientMeshTopology(const IndexedMesh& mesh, IndexedMesh& oriented);
// orientMeshTopology of a mesh that validateMeshFaces has passed already.
MeshCheckResult orientValidMeshTopology(const IndexedMesh& mesh, IndexedMesh& oriented);

}  // namespace vantrel
