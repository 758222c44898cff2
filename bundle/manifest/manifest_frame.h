/*
 * Declares the manifest's run-status and volume-source rules, the shared name tables, and the
 * top-level manifest and artifact writers.
 */
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "analysis/analysis_options.h"
#include "artifacts/artifact_records.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

struct MeshModel;
struct StageResult;

// The enumerator values are not consecutive. runStatus returns rejected only for a model that was
// never loaded.
enum class RunStatus : std::int32_t { ok = 0, rejected = 2, partial = 3 };
enum class VolumeColumnsSource : std::int32_t {
    volumeGrid = 0,
    directionalFallback = 1,
    unavailable = 2
};

RunStatus runStatus(const MeshModel& model);
VolumeColumnsSource volumeColumnsSource(const MeshModel& model);
std::string volumeColumnsSourceName(VolumeColumnsSource source);

// Name tables shared by the manifest writers; values beyond a table give its
// fallback.
std::string stageStatusName(std::int64_t status);
std::string metricStatusName(std::int64_t status);
std::string evidenceStateName(std::int64_t state);
std::string repairOutcomeName(std::int64_t outcome);

// Digests the mesh afresh on every call.
std::string meshDigestText(const IndexedMesh& mesh);

std::string buildManifestJson(const MeshModel& model, const std::string& toolName,
                              const ArtifactSet& artifacts);
// Writes the artifacts and files members without enclosing braces or a leading comma.
void writeArtifactsJson(std::ostream& out, const ArtifactSet& artifacts);

}  // namespace vantrel
