#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "common/bundle_names.h"
#include "common/output_location.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

struct BufferRef {
    std::string name;
    std::string ref;            // "files/" + file name
    std::string componentType;  // "float32" or "uint32"
    std::uint64_t count = 0;    // 4-byte elements; rewritten from the staged file's size
};

// One entry of the manifest "artifacts" array; an empty string means absent.
struct ArtifactRecord {
    std::string type;
    std::string status;
    std::string reason;
    std::string meshRef;
    std::string coordinateSpace;
    std::string payloadKind;
    std::vector<BufferRef> buffers;
    std::string volumeMeshStatus;
    std::string volumeMeshReason;
    std::string omittedReason;
};

// A staged file published as a byte-for-byte copy of another staged file.
struct StagedCopy {
    std::string path;      // "files/" + file name of the copy
    std::string original;  // "files/" + file name of the file it copies
};

struct ArtifactSet {
    std::vector<ArtifactRecord> artifacts;
    std::vector<BundleFileEntry> files;  // sorted bytewise by path
    std::vector<StagedCopy> copies;
};

// One optional buffer file of a writer: both set means requested, both empty
// means not requested.
struct BinaryPathRef {
    OutputLocation path;
    std::string ref;
};

ArtifactRecord makeArtifactRecord(const std::string& type, const std::string& payloadKind);
void setArtifactStatus(ArtifactRecord& record, const std::string& status,
                       const std::string& reason);
void markArtifactComputed(ArtifactRecord& record, const std::string& meshRef,
                          std::vector<BufferRef> buffers);
void markArtifactFailed(ArtifactRecord& record, const std::exception& error);
BufferRef makeBufferRef(const std::string& name, const std::string& fileName,
                        const std::string& componentType, std::uint64_t count);
OutputLocation stagedArtifactPath(const OutputDir& filesDir, const std::string& name);
std::string bundleRef(const std::string& name);
BinaryPathRef stagedPathRef(const OutputDir& filesDir, const std::string& name);
bool isNonEmptyMesh(const IndexedMesh& mesh);

// The one reason of every overlay whose mesh document is not in the bundle.
inline constexpr const char* kMeshArtifactUnavailable = "mesh_artifact_unavailable";

// Whether a computed record of `set` published the mesh document that `meshRef` names. The
// mesh records come first in the set, so every overlay planned after them can ask.
bool meshArtifactPublished(const ArtifactSet& set, const std::string& meshRef);

// Lists every regular file directly in `filesDir` with size, SHA-256 and
// kind, sorted bytewise by path. A file among `copies` whose original is
// listed with the same size takes the original's SHA-256 instead of being
// read again.
std::vector<BundleFileEntry> listStagedFiles(const OutputDir& filesDir,
                                             const std::vector<StagedCopy>& copies = {});

// Turns computed records whose document or buffers are not among `files`
// into failed ones and rewrites buffer counts from the staged sizes.
void checkComputedArtifacts(ArtifactSet& set, const OutputDir& filesDir);

}  // namespace vantrel
