/*
 * Builds the boundary-edge and non-manifold-edge artifacts of a display mesh: a JSON document of
 * segments, optionally with an external float32 positions buffer. publishEdgeArtifact first
 * validates the mesh and the request. It then turns the topology's edge list into segments and
 * bounds, chaining boundary edges into runs first, and renders the whole document in memory.
 * Finally it hands the planned files and the budget to commitArtifactFiles, whose callback writes
 * them at temporary locations. Every check, including the float32 range check on each endpoint,
 * runs before that call.
 */
#include "artifacts/writers/edge_artifact_writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "artifacts/writers/artifact_file_output.h"
#include "artifacts/writers/artifact_json.h"
#include "artifacts/writers/display_summary.h"
#include "artifacts/writers/safe_write.h"
#include "common/json_text.h"

namespace vantrel {
namespace {

// (start vertex, end vertex).
using EdgeSegment = std::array<std::uint32_t, 2>;

// One run of chained boundary segments: the index of its first segment in the segment list, and
// its length.
struct EdgeCycle {
    std::uint64_t start = 0;
    std::uint64_t count = 0;
};

// Selects which document publishEdgeArtifact builds; boundary switches on chaining, shared inline
// vertices, cycles and the warning tone.
struct EdgeWriterKind {
    const char* artifactType;
    const char* documentType;
    const char* label;  // names the writer in its messages
    bool boundary;
};

constexpr EdgeWriterKind kBoundaryEdges{"boundaryEdge", "boundaryEdges", "boundary edge", true};
constexpr EdgeWriterKind kNonManifoldEdges{"nmEdge", "edges", "non-manifold edge", false};

// bounds covers every endpoint, and its pointCount is twice the segment count.
struct EdgeSegments {
    std::vector<EdgeSegment> segments;
    std::vector<EdgeCycle> cycles;  // boundary writer only
    DisplayBounds bounds;
};

void checkEdgeVertices(const TopologyEdge& edge, std::size_t vertexCount,
                       const EdgeWriterKind& kind) {
    // Rejects ends that are out of range and degenerate edges whose two ends coincide, before any
    // index reaches mesh.vertices.
    if (edge.a >= vertexCount || edge.b >= vertexCount || edge.a == edge.b) {
        throwRuntimeError(std::string(kind.label) + " references an invalid display vertex");
    }
}

// Per vertex, the positions in the edge list of the edges touching it, in
// ascending order, with a cursor past the edges already used: used flags only
// ever get set, so the first unused edge never moves backwards.
class EdgeIncidence {
public:
    explicit EdgeIncidence(const std::vector<TopologyEdge>& edges) {
        // Each edge is listed under both of its ends, and sorting the (vertex, edge) pairs groups
        // them by vertex with edge positions ascending. For edges (3,5),(5,7) the pairs are
        // (3,0),(5,0),(5,1),(7,1), giving vertices 3,5,7 and offsets 0,1,3,4.
        std::vector<std::pair<std::uint32_t, std::uint64_t>> uses;
        uses.reserve(2 * edges.size());
        for (std::uint64_t i = 0; i < edges.size(); ++i) {
            uses.emplace_back(edges[i].a, i);
            uses.emplace_back(edges[i].b, i);
        }
        std::sort(uses.begin(), uses.end());
        edgesByVertex_.reserve(uses.size());
        for (std::size_t k = 0; k < uses.size(); ++k) {
            if (k == 0 || uses[k].first != uses[k - 1].first) {
                vertices_.push_back(uses[k].first);
                offsets_.push_back(k);
            }
            edgesByVertex_.push_back(uses[k].second);
        }
        // The closing offset makes offsets_[v + 1] the end of every slot, including the last one.
        offsets_.push_back(uses.size());
        // Each cursor starts at the first edge of its own slot.
        cursors_.assign(offsets_.begin(), offsets_.end() - 1);
    }

    // In the example above, vertex 5 has degree 3 − 1 = 2.
    std::uint64_t degree(std::uint32_t vertex) const {
        const std::size_t v = slot(vertex);
        return offsets_[v + 1] - offsets_[v];
    }

    // The first edge of the vertex whose used flag is clear, if any.
    bool firstUnused(std::uint32_t vertex, const std::vector<bool>& used, std::uint64_t& edge) {
        const std::size_t v = slot(vertex);
        std::uint64_t& cursor = cursors_[v];
        // Used edges are passed over for good by advancing the cursor, so all calls together walk
        // each slot at most once.
        while (cursor < offsets_[v + 1] && used[edgesByVertex_[cursor]]) {
            ++cursor;
        }
        if (cursor == offsets_[v + 1]) {
            return false;
        }
        edge = edgesByVertex_[cursor];
        return true;
    }

private:
    // This is a binary search on the sorted vertex list and assumes the vertex ends some edge,
    // which holds for every vertex the chaining passes in.
    std::size_t slot(std::uint32_t vertex) const {
        return static_cast<std::size_t>(
            std::lower_bound(vertices_.begin(), vertices_.end(), vertex) - vertices_.begin());
    }

    std::vector<std::uint32_t> vertices_;  // ascending, each once
    std::vector<std::uint64_t> offsets_;   // per vertex slot, into edgesByVertex_
    std::vector<std::uint64_t> edgesByVertex_;
    std::vector<std::uint64_t> cursors_;
};

// Each run starts at edge i, at an end whose degree is not 2 when there is
// one, and walks one way only; the edges behind a start inside a chain are
// left to later runs.
void chainBoundaryEdges(const std::vector<TopologyEdge>& edges, std::size_t vertexCount,
                        EdgeSegments& out) {
    // Every edge is checked first, so an invalid edge fails before any segment exists.
    for (const TopologyEdge& edge : edges) {
        checkEdgeVertices(edge, vertexCount, kBoundaryEdges);
    }
    EdgeIncidence incidence(edges);
    std::vector<bool> used(edges.size(), false);
    out.segments.reserve(edges.size());
    for (std::uint64_t i = 0; i < edges.size(); ++i) {
        if (used[i]) {
            continue;
        }
        const TopologyEdge& first = edges[i];
        // The smaller end is the default start, but an end whose degree is not 2 (the tip of a
        // chain or a junction) takes precedence, with a checked before b. For the open chain
        // (1,2),(2,3) starting at edge (1,2), vertex 1 has degree 1, so the run starts there.
        std::uint32_t current = std::min(first.a, first.b);
        if (incidence.degree(first.a) != 2) {
            current = first.a;
        } else if (incidence.degree(first.b) != 2) {
            current = first.b;
        }
        const std::uint64_t start = out.segments.size();
        std::uint64_t edge = i;
        // Each step records current→other and moves on through current's first unused edge, and
        // the run ends when no edge is left. On the loop (0,1),(1,2),(2,0) starting at 0, it emits
        // (0,1),(1,2),(2,0) and stops back at 0 with all its edges used.
        while (!used[edge]) {
            used[edge] = true;
            const TopologyEdge& e = edges[edge];
            const std::uint32_t other = e.a == current ? e.b : e.a;
            out.segments.push_back({current, other});
            current = other;
            if (!incidence.firstUnused(current, used, edge)) {
                break;
            }
        }
        // Every run becomes a cycle record, open chains included; the loop above gives start 0,
        // count 3.
        out.cycles.push_back({start, out.segments.size() - start});
    }
}

// Widens the bounds by the point and proves that float32 can hold it.
void takeEndpoint(const Vec3& p, DisplayBounds& bounds) {
    // The bounds take the double point, and the float32 check only throws; nothing is converted
    // here.
    extendDisplayBounds(bounds, p);
    requireFloat32(p);
}

EdgeSegments boundarySegments(const IndexedMesh& mesh, const TopologyResult& topology) {
    EdgeSegments out;
    chainBoundaryEdges(topology.boundaryEdges, mesh.vertices.size(), out);
    for (const EdgeSegment& s : out.segments) {
        takeEndpoint(mesh.vertices[s[0]], out.bounds);
        takeEndpoint(mesh.vertices[s[1]], out.bounds);
    }
    // Every segment adds two points, even where consecutive segments share a vertex.
    out.bounds.pointCount = 2 * out.segments.size();
    return out;
}

// Each edge is checked just before its endpoints are taken.
EdgeSegments nonManifoldSegments(const IndexedMesh& mesh, const TopologyResult& topology) {
    // Non-manifold edges are not chained: each one becomes a single segment, in the order listed.
    EdgeSegments out;
    out.segments.reserve(topology.nonManifoldEdges.size());
    for (const TopologyEdge& edge : topology.nonManifoldEdges) {
        checkEdgeVertices(edge, mesh.vertices.size(), kNonManifoldEdges);
        takeEndpoint(mesh.vertices[edge.a], out.bounds);
        takeEndpoint(mesh.vertices[edge.b], out.bounds);
        out.segments.push_back({edge.a, edge.b});
    }
    out.bounds.pointCount = 2 * out.segments.size();
    return out;
}

void writeXyzArray(std::ostream& doc, double x, double y, double z) {
    doc << '[' << x << ',' << y << ',' << z << ']';
}

// The boundary document lists each vertex once, at its first use, with the
// mesh's own coordinates.
void writeSharedVertices(std::ostream& doc, const IndexedMesh& mesh,
                         const std::vector<EdgeSegment>& segments) {
    // local maps a mesh vertex to its place in the written list, numbered by first appearance. The
    // index pairs are collected here and written after the vertex array is closed.
    std::unordered_map<std::uint32_t, std::uint32_t> local;
    std::vector<std::array<std::uint32_t, 2>> indices;
    indices.reserve(segments.size());
    doc << ",\"vertices\":[";
    for (const EdgeSegment& s : segments) {
        std::array<std::uint32_t, 2> places{};
        for (int end = 0; end < 2; ++end) {
            const auto [it, added] =
                local.try_emplace(s[end], static_cast<std::uint32_t>(local.size()));
            if (added) {
                const Vec3& p = mesh.vertices[s[end]];
                // Only the first added vertex, at place 0, is written without a leading comma.
                doc << (it->second == 0 ? "" : ",");
                // The mesh's double coordinates are printed at the stream's current precision, not
                // rounded to float32.
                writeXyzArray(doc, p.x, p.y, p.z);
            }
            places[end] = it->second;
        }
        indices.push_back(places);
    }
    doc << "],\"indices\":[";
    for (std::size_t k = 0; k < indices.size(); ++k) {
        doc << (k == 0 ? "" : ",") << '[' << indices[k][0] << ',' << indices[k][1] << ']';
    }
    doc << ']';
}

// The non-manifold document lists every endpoint, as float32 values.
void writeEndpointVertices(std::ostream& doc, const IndexedMesh& mesh,
                           const std::vector<EdgeSegment>& segments) {
    doc << ",\"vertices\":[";
    for (std::size_t k = 0; k < segments.size(); ++k) {
        for (int end = 0; end < 2; ++end) {
            const Vec3& p = mesh.vertices[segments[k][end]];
            doc << (k == 0 && end == 0 ? "" : ",");
            // Each endpoint is written again for every segment, rounded to float32, so segment k
            // uses places 2k and 2k+1.
            writeXyzArray(doc, checkedFloat32(p.x), checkedFloat32(p.y), checkedFloat32(p.z));
        }
    }
    doc << "],\"indices\":[";
    for (std::size_t k = 0; k < segments.size(); ++k) {
        doc << (k == 0 ? "" : ",") << '[' << 2 * k << ',' << 2 * k + 1 << ']';
    }
    doc << ']';
}

std::string edgeDocument(const IndexedMesh& mesh, const EdgeArtifactRequest& request,
                         const EdgeWriterKind& kind, const EdgeSegments& edges) {
    const std::uint64_t count = edges.segments.size();
    // A requested positions buffer replaces the inline vertices and raises schemaVersion to 2.
    const bool external = !request.positions.path.empty();
    std::ostringstream doc = makeClassicOstringstream();
    doc << "{\"schemaVersion\":" << (external ? 2 : 1) << ",\"artifactType\":\""
        << kind.artifactType << "\",\"payloadKind\":\"edgeSegments\",\"type\":\""
        << kind.documentType
        << "\",\"source\":\"post_cleanup_mesh\",\"sourceCoordinateSpace\":\"post_cleanup_mesh\","
           "\"coordinateSpace\":\"viewer_mesh\",\"renderable\":true,\"segmentCount\":"
        << count;
    const std::string key = std::string(kind.artifactType) + ":0";
    const std::string source = std::string(kind.artifactType) + ":positions";
    const auto writeMeshRef = [&] {
        doc << ",\"meshRef\":\"" << jsonEscape(request.meshRef) << '"';
    };
    // The boundary document puts meshRef before displaySummary and uses the warning tone; the
    // non-manifold document reverses that order and uses danger.
    if (kind.boundary) {
        writeMeshRef();
        writeDisplaySummary(doc, edges.bounds, key, source, count, true, false);
    } else {
        writeDisplaySummary(doc, edges.bounds, key, source, count, false, true);
        writeMeshRef();
    }
    if (external) {
        bool first = true;
        doc << ",\"buffers\":{";
        // There are six float32 values per segment: two endpoints of three coordinates each.
        writeBufferDescriptor(doc, "positions", request.positions, "float32", 6 * count, first);
        doc << '}';
    } else if (kind.boundary) {
        writeSharedVertices(doc, mesh, edges.segments);
    } else {
        writeEndpointVertices(doc, mesh, edges.segments);
    }
    // Only the boundary document carries cycles, and cycleCount equals the number of chained runs.
    if (kind.boundary) {
        doc << ",\"cycleCount\":" << edges.cycles.size() << ",\"cycles\":[";
        for (std::size_t k = 0; k < edges.cycles.size(); ++k) {
            doc << (k == 0 ? "" : ",") << "{\"start\":" << edges.cycles[k].start
                << ",\"count\":" << edges.cycles[k].count << '}';
        }
        doc << ']';
    }
    doc << '}';
    // Moving out of the stream avoids copying the finished text.
    return std::move(doc).str();
}

// Streams each segment's two endpoints as float32 triples in segment order, matching the 24 bytes
// per segment reserved in the plan.
void writeSegmentPositions(const OutputLocation& path, const IndexedMesh& mesh,
                           const std::vector<EdgeSegment>& segments) {
    BufferedArtifactFile file;
    file.open(path);
    for (const EdgeSegment& s : segments) {
        for (const std::uint32_t v : s) {
            file.appendVec3Float32(mesh.vertices[v]);
        }
    }
    file.finish();
}

void publishEdgeArtifact(const IndexedMesh& mesh, const TopologyResult& topology,
                         const EdgeArtifactRequest& request, ArtifactBudget& budget,
                         const EdgeWriterKind& kind) {
    validateArtifactMesh(mesh);
    checkBinaryPathRefPair(request.positions, std::string(kind.label) + " positions");
    // A missing document path or mesh reference, or topology evidence that is not valid, fails the
    // artifact before any segment is built.
    if (request.jsonPath.empty() || request.meshRef.empty() ||
        topology.state != EvidenceState::valid) {
        throwRuntimeError(std::string(kind.label) + " artifact input is unavailable");
    }
    // Every check runs before the transaction touches a file.
    const EdgeSegments edges =
        kind.boundary ? boundarySegments(mesh, topology) : nonManifoldSegments(mesh, topology);
    const std::string document = edgeDocument(mesh, request, kind, edges);
    // The document is fully rendered first, so the plan reserves its exact size.
    std::vector<ArtifactFilePlan> targets{{request.jsonPath, document.size()}};
    const bool external = !request.positions.path.empty();
    if (external) {
        // The buffer takes 24 bytes per segment: 2 endpoints × 3 coordinates × 4 bytes.
        targets.push_back({request.positions.path, 24ull * edges.segments.size()});
    }
    // The callback writes to the temporary locations in the order of targets: the document first,
    // then the positions buffer when it was requested.
    commitArtifactFiles(targets, budget, [&](const std::vector<OutputLocation>& temps) {
        writeArtifactTextFile(temps[0], document);
        if (external) {
            writeSegmentPositions(temps[1], mesh, edges.segments);
        }
    });
}

}  // namespace

// The two entry points differ only in the kind they pass, and both work on the display mesh.
void publishBoundaryEdgeArtifact(const IndexedMesh& displayMesh, const TopologyResult& topology,
                                 const EdgeArtifactRequest& request, ArtifactBudget& budget) {
    publishEdgeArtifact(displayMesh, topology, request, budget, kBoundaryEdges);
}

void publishNmEdgeArtifact(const IndexedMesh& displayMesh, const TopologyResult& topology,
                           const EdgeArtifactRequest& request, ArtifactBudget& budget) {
    publishEdgeArtifact(displayMesh, topology, request, budget, kNonManifoldEdges);
}

}  // namespace vantrel
