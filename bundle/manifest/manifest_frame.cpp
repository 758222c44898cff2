/*
 * Builds the analysis-bundle manifest as one JSON text and supplies the status rules and name
 * tables that the other manifest writers share. buildManifestJson writes the fixed header members
 * and then passes the same stream to the mesh, metrics, geometry-summary, evidence and artifact
 * writers in a fixed order, so the manifest's key order follows the call order. Mesh identities
 * are digests. writeMeshes reuses a digest it already has whenever a mesh is the same object as,
 * or byte-equal to, one already digested, instead of digesting it again.
 */
#include "bundle/manifest/manifest_frame.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <sstream>
#include <vector>

#include "bundle/manifest/evidence_json.h"
#include "bundle/manifest/geometry_summary.h"
#include "bundle/manifest/manifest_metrics.h"
#include "common/json_text.h"
#include "meshcore/mesh_comparison.h"
#include "record/mesh_model.h"
#include "record/release_identity.h"

namespace vantrel {
namespace {

// Looks a value up in a five-slot table but uses only the first size slots. A negative value, or
// one at or beyond size, gives the fallback: with size 5, both 5 and -1 give fallback.
std::string tableName(const std::array<const char*, 5>& table, std::size_t size, std::int64_t value,
                      const char* fallback) {
    if (value < 0 || static_cast<std::uint64_t>(value) >= size) {
        return fallback;
    }
    return table[static_cast<std::size_t>(value)];
}

// Current wall-clock time in UTC as year-month-day, 'T', hours:minutes:seconds and 'Z'. The length
// strftime returns bounds the copy, so a zero return yields an empty string.
std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, n);
}

// Prefixes the digest with "fnv1a64:" and prints it as 16 lowercase hex digits, zero padded; for
// example, 0x1f gives fnv1a64:000000000000001f.
std::string digestText(std::uint64_t digest) {
    char text[32];
    std::snprintf(text, sizeof text, "fnv1a64:%016" PRIx64, digest);
    return text;
}

// One mesh entry: the identity text plus the vertex and face counts.
void writeMeshSummary(std::ostream& out, const IndexedMesh& mesh, std::uint64_t digest) {
    out << "{\"identity\":\"" << digestText(digest) << "\",\"pointCount\":" << mesh.vertices.size()
        << ",\"faceCount\":" << mesh.faces.size() << '}';
}

// A mesh whose digest the run already took.
struct KnownDigest {
    // Null means no digest is known. It never matches a real mesh address, and digestOf skips it
    // in the byte comparison.
    const IndexedMesh* mesh = nullptr;
    std::uint64_t digest = 0;
};

// The session digested the mesh it was prepared with, which the record still
// holds as the session mesh.
KnownDigest sessionDigest(const MeshModel& model) {
    const AnalysisSession& session = model.analysisSession;
    // If any piece of a prepared session is missing, the result is the empty entry, so callers
    // fall back to digesting.
    if (!model.sessionPrepared || session.state() == nullptr || !isPrepared(session)) {
        return {};
    }
    return {&sessionMesh(model), preparedMeshDigest(session)};
}

// The digest reads every coordinate and index one byte at a time; a mesh of
// the same bytes as one already digested, or that very mesh, has its digest.
std::uint64_t digestOf(const IndexedMesh& mesh, std::initializer_list<KnownDigest> known) {
    // Address match first: the cheap check for a mesh that is the very object already digested.
    for (const KnownDigest& k : known) {
        if (k.mesh == &mesh) {
            return k.digest;
        }
    }
    // Then byte equality against each known mesh, in the order given, before paying for a fresh
    // digest.
    for (const KnownDigest& k : known) {
        if (k.mesh != nullptr && sameMeshBytes(mesh, *k.mesh)) {
            return k.digest;
        }
    }
    return meshDigest(mesh.vertices, mesh.faces);
}

void writeMeshes(std::ostream& out, const MeshModel& model) {
    if (!model.loaded) {
        out << "null";
        return;
    }
    const MeshRepairState& state = model.repairState;
    const KnownDigest session = sessionDigest(model);
    // The source can only reuse the session digest, since nothing else has been digested yet.
    const std::uint64_t sourceDigest = digestOf(state.sourceMesh, {session});
    const KnownDigest source{&state.sourceMesh, sourceDigest};
    // The accepted mesh may also reuse the source digest, for example when its bytes match the
    // source mesh.
    const std::uint64_t acceptedDigest = digestOf(state.acceptedMesh, {source, session});
    out << "{\"source\":";
    writeMeshSummary(out, state.sourceMesh, sourceDigest);
    out << ",\"accepted\":";
    // A zero serial prints the accepted member as null. Its digest is still taken above and
    // offered to the analysis lookup below.
    if (state.acceptedIdentity.serial != 0) {
        writeMeshSummary(out, state.acceptedMesh, acceptedDigest);
    } else {
        out << "null";
    }
    const IndexedMesh& analysis = analysisMesh(model);
    // The analysis mesh may be any of the meshes already digested, so all three are offered. The
    // accepted entry is included even when its serial is 0.
    const std::uint64_t analysisDigest =
        digestOf(analysis, {source, {&state.acceptedMesh, acceptedDigest}, session});
    // "mesh" names the repair mesh the analysis ran on, read from the flag rather than from which
    // digest matched.
    out << ",\"analysis\":{\"identity\":\"" << digestText(analysisDigest) << "\",\"mesh\":\""
        << (model.analysisUsesAcceptedMesh ? "accepted_mesh" : "source_mesh")
        << "\",\"pointCount\":" << analysis.vertices.size()
        << ",\"faceCount\":" << analysis.faces.size() << "}}";
}

// An empty value leaves the member out entirely rather than writing an empty string.
void writeOptionalMember(std::ostream& out, const char* key, const std::string& value) {
    if (!value.empty()) {
        out << ",\"" << key << "\":" << jsonQuote(value);
    }
}

}  // namespace

// Unloaded runs are rejected. A loaded run is ok only when the session was prepared, topology
// succeeded and some volume-column source exists; for the analyse tool, thickness-gap and the
// manufacturing metrics must also have succeeded. Every other loaded run is partial.
RunStatus runStatus(const MeshModel& model) {
    if (!model.loaded) {
        return RunStatus::rejected;
    }
    const bool columns = volumeColumnsSource(model) != VolumeColumnsSource::unavailable;
    bool ok =
        model.sessionPrepared && stageRanWithSuccess(model, AnalysisStage::topology) && columns;
    if (model.toolKind == ToolKind::analyse) {
        ok = ok && stageRanWithSuccess(model, AnalysisStage::thicknessGap) && model.manufacturingOk;
    }
    return ok ? RunStatus::ok : RunStatus::partial;
}

// An available and adopted volume grid takes precedence; otherwise the directional volumes stage
// is used if it succeeded.
VolumeColumnsSource volumeColumnsSource(const MeshModel& model) {
    if (model.volumeGrid.available && model.volumeGrid.adopted) {
        return VolumeColumnsSource::volumeGrid;
    }
    if (stageRanWithSuccess(model, AnalysisStage::volumes)) {
        return VolumeColumnsSource::directionalFallback;
    }
    return VolumeColumnsSource::unavailable;
}

std::string volumeColumnsSourceName(VolumeColumnsSource source) {
    switch (source) {
        case VolumeColumnsSource::volumeGrid:
            return "volume_grid";
        case VolumeColumnsSource::directionalFallback:
            return "directional_fallback";
        default:
            return "unavailable";
    }
}

std::string stageStatusName(std::int64_t status) {
    return tableName({"pending", "success", "failed", "skipped", "unavailable"}, 5, status,
                     "unavailable");
}

std::string metricStatusName(std::int64_t status) {
    return tableName({"skipped", "computed", "failed", "skipped", "unavailable"}, 5, status,
                     "unavailable");
}

// Only four slots are in range, so a value of 4 or more gives "unknown", never the empty fifth
// entry.
std::string evidenceStateName(std::int64_t state) {
    return tableName({"unknown", "valid", "invalid", "unavailable", ""}, 4, state, "unknown");
}

// Out-of-range outcomes give "unknown", which is not in the table.
std::string repairOutcomeName(std::int64_t outcome) {
    return tableName({"unchanged", "repaired", "best_effort", "rejected", "exception"}, 5, outcome,
                     "unknown");
}

// Always digests afresh, with no reuse of known digests.
std::string meshDigestText(const IndexedMesh& mesh) {
    return digestText(meshDigest(mesh.vertices, mesh.faces));
}

// Writes the "artifacts" and "files" members with no enclosing braces and no leading comma; the
// caller supplies both.
void writeArtifactsJson(std::ostream& out, const ArtifactSet& set) {
    out << "\"artifacts\":[";
    for (std::size_t i = 0; i < set.artifacts.size(); ++i) {
        const ArtifactRecord& r = set.artifacts[i];
        if (i > 0)
            out << ',';
        out << "{\"type\":" << jsonQuote(r.type) << ",\"status\":" << jsonQuote(r.status);
        writeOptionalMember(out, "reason", r.reason);
        writeOptionalMember(out, "meshRef", r.meshRef);
        writeOptionalMember(out, "coordinateSpace", r.coordinateSpace);
        writeOptionalMember(out, "payloadKind", r.payloadKind);
        writeOptionalMember(out, "omittedReason", r.omittedReason);
        // The nested volumeMesh object appears only when it has a status, and its reason is then
        // optional.
        if (!r.volumeMeshStatus.empty()) {
            out << ",\"volumeMesh\":{\"status\":" << jsonQuote(r.volumeMeshStatus);
            writeOptionalMember(out, "reason", r.volumeMeshReason);
            out << '}';
        }
        // An empty buffer list leaves the buffers member out.
        if (!r.buffers.empty()) {
            out << ",\"buffers\":[";
            for (std::size_t b = 0; b < r.buffers.size(); ++b) {
                const BufferRef& buffer = r.buffers[b];
                if (b > 0)
                    out << ',';
                out << "{\"name\":" << jsonQuote(buffer.name)
                    << ",\"ref\":" << jsonQuote(buffer.ref)
                    << ",\"componentType\":" << jsonQuote(buffer.componentType)
                    << ",\"count\":" << buffer.count << '}';
            }
            out << ']';
        }
        out << '}';
    }
    out << "],\"files\":[";
    for (std::size_t i = 0; i < set.files.size(); ++i) {
        const BundleFileEntry& f = set.files[i];
        if (i > 0)
            out << ',';
        out << "{\"path\":" << jsonQuote(f.path) << ",\"bytes\":" << f.bytes
            << ",\"sha256\":" << jsonQuote(f.sha256) << ",\"kind\":" << jsonQuote(f.kind) << '}';
    }
    out << ']';
}

// Returns the full manifest document, ending in a newline.
std::string buildManifestJson(const MeshModel& model, const std::string& toolName,
                              const ArtifactSet& artifacts) {
    std::ostringstream out;
    // Any status other than ok prints as "partial", including rejected for an unloaded model.
    out << "{\"schemaVersion\":1,\"kind\":\"vantrel.analysis-bundle\",\"status\":"
        << (runStatus(model) == RunStatus::ok ? "\"ok\"" : "\"partial\"")
        << ",\"createdAt\":" << jsonQuote(utcNow());
    out << ",\"producer\":{\"tool\":" << jsonQuote(toolName)
        << ",\"version\":\"0.0.0\",\"target\":" << jsonQuote(buildTarget())
        << ",\"kernelSourceDigest\":" << jsonQuote(kernelSourceDigest())
        << ",\"buildId\":" << jsonQuote(buildId())
        << ",\"compiler\":" << jsonQuote(compilerIdentity())
        << ",\"schemaVersion\":1,\"engine\":\"mesh\"}";
    // An empty source hash prints as JSON null rather than an empty string.
    out << ",\"source\":{\"fileName\":" << jsonQuote(model.sourceFileName)
        << ",\"bytes\":" << model.sourceBytes << ",\"format\":\"stl\",\"sha256\":"
        << (model.sourceSha256.empty() ? std::string("null") : jsonQuote(model.sourceSha256))
        << '}';
    out << ",\"options\":{\"profile\":" << jsonQuote(profileName(model.toolKind)) << '}';
    out << ",\"meshes\":";
    // writeMeshes prints null for an unloaded model, so the meshes member is always present.
    writeMeshes(out, model);
    // The metrics writer fills the braces opened here with its own comma-separated entries.
    out << ",\"metrics\":{";
    writeManifestMetrics(out, model);
    out << '}';
    // The geometry summary writes its own leading comma, and writes nothing at all for an unloaded
    // model.
    writeGeometrySummaryJson(out, model);
    writeEvidenceJson(out, model);
    // writeArtifactsJson writes no leading comma, so it is added here.
    out << ',';
    writeArtifactsJson(out, artifacts);
    out << "}\n";
    return out.str();
}

}  // namespace vantrel
