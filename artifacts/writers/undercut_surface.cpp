/*
 * Picks the display-mesh faces whose metric counterparts lie near occupied undercut cells and
 * publishes them as a face-set artifact of float32 triangle soup. The metric vertices are first
 * brought into the grid's frame. FaceSelector rejects faces outside a widened box around the
 * occupied cells, then samples seven points per face through isNearOccupiedCell. selectFaces
 * counts every touching face and bounds them all, but keeps coordinates for only
 * kUndercutSurfaceFaceCap faces. surfaceDocument records the total, the exported count and a
 * truncation flag. The publisher validates the face map and the undercut evidence before
 * selecting, then commits the document and an optional vertex buffer.
 */
#include "artifacts/writers/undercut_surface.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "artifacts/writers/artifact_file_output.h"
#include "artifacts/writers/artifact_json.h"
#include "artifacts/writers/display_summary.h"
#include "artifacts/writers/safe_write.h"
#include "artifacts/writers/undercut_point_cloud.h"
#include "common/json_text.h"

namespace vantrel {
namespace {

// Seventeen significant digits, enough for a double to read back as the same value.
constexpr std::streamsize kUndercutDigits = 17;

// Axis 0 is x and 1 is y; any other value yields z.
double component(const Vec3& p, int a) {
    return a == 0 ? p.x : (a == 1 ? p.y : p.z);
}

// Has no bounds check; the caller makes sure n / 64 is below the word count.
bool bitSet(const std::vector<std::uint64_t>& words, std::uint64_t n) {
    return ((words[n / 64] >> (n % 64)) & 1u) != 0;
}

// Analysis coordinates into the grid's frame. The frame's rotation is
// orthonormal, so its inverse is its transpose; the projection is fused in
// the order the volumes stage uses to place the mesh in its frame, so with no
// translation a vertex lands exactly where the stage put it.
Vec3 analysisToGrid(const Transform3x4& t, const Vec3& p) {
    // Subtracts the translation, then multiplies by the transpose: output r is q dotted with
    // column r of the rotation.
    const auto& m = t.m;
    const Vec3 q{p.x - m[0][3], p.y - m[1][3], p.z - m[2][3]};
    std::array<double, 3> g{};
    for (int r = 0; r < 3; ++r) {
        g[r] = std::fma(q.z, m[2][r], std::fma(q.x, m[0][r], q.y * m[1][r]));
    }
    return {g[0], g[1], g[2]};
}

// The metric vertices in grid coordinates: the grid's own frame copy as it
// is, any other metric mesh carried into the frame first.
std::vector<Vec3> metricInGridFrame(const IndexedMesh& metricMesh,
                                    const DirectionalVolumes& record) {
    // With the face-frame flag set, the metric vertices are already grid coordinates and are
    // returned as a copy.
    if (record.gridFaceFrame != 0) {
        return metricMesh.vertices;
    }
    std::vector<Vec3> out;
    out.reserve(metricMesh.vertices.size());
    for (const Vec3& p : metricMesh.vertices) {
        out.push_back(analysisToGrid(record.gridToDisplayTransform, p));
    }
    return out;
}

// `total` counts every touching face and `bounds` covers all of them, while `values` stops at the
// cap, so the summary describes the full set even when it is truncated.
struct Selection {
    std::uint64_t total = 0;
    std::vector<float> values;  // nine per exported face
    DisplayBounds bounds;
};

class FaceSelector {
public:
    // A sample more than 1.5 cells past an occupied cell's grid point rounds to a cell two away
    // and misses every neighbour isNearOccupiedCell checks, so a box widened by 1.5 cells plus a
    // tolerance holds every point that can hit. With edge 0.5, occupiedMin 2 and origin 0, lower =
    // 1.0 − (0.75 + 5e-9) = 0.249999995.
    explicit FaceSelector(const DirectionalVolumes& record)
        : record_(record), c_(undercutCellEdges(record)) {
        for (int a = 0; a < 3; ++a) {
            const double margin = std::fma(c_[a], 1.5, std::max(c_[a] * 1e-8, 1e-9));
            lower_[a] =
                std::fma(static_cast<double>(record.occupiedMin[a]), c_[a], record.gridOrigin[a]) -
                margin;
            upper_[a] =
                std::fma(static_cast<double>(record.occupiedMax[a]), c_[a], record.gridOrigin[a]) +
                margin;
        }
    }

    bool touches(const Vec3& p0, const Vec3& p1, const Vec3& p2) const {
        // A minimum of -1 marks a record with no occupied cells, so no face can touch.
        if (record_.occupiedMin[0] < 0) {
            return false;
        }
        // If all three vertices lie beyond the box on one axis, every sample, being a mix of the
        // vertices, does too and cannot hit.
        for (int a = 0; a < 3; ++a) {
            const double v0 = component(p0, a);
            const double v1 = component(p1, a);
            const double v2 = component(p2, a);
            if (std::max(std::max(v0, v1), v2) < lower_[a] ||
                std::min(std::min(v0, v1), v2) > upper_[a]) {
                return false;
            }
        }
        // The samples are the corners, the edge midpoints and the centroid. A face counts as
        // touching when any sample is within one cell of an occupied cell, so the test works by
        // sampling.
        const Vec3 samples[] = {
            p0,
            p1,
            p2,
            {(p0.x + p1.x) * 0.5, (p0.y + p1.y) * 0.5, (p0.z + p1.z) * 0.5},
            {(p1.x + p2.x) * 0.5, (p1.y + p2.y) * 0.5, (p1.z + p2.z) * 0.5},
            {(p0.x + p2.x) * 0.5, (p0.y + p2.y) * 0.5, (p0.z + p2.z) * 0.5},
            {((p0.x + p1.x) + p2.x) * (1.0 / 3.0), ((p0.y + p1.y) + p2.y) * (1.0 / 3.0),
             ((p0.z + p1.z) + p2.z) * (1.0 / 3.0)},
        };
        for (const Vec3& s : samples) {
            if (isNearOccupiedCell(record_, s)) {
                return true;
            }
        }
        return false;
    }

private:
    // Held by reference, so the selector must not outlive the record.
    const DirectionalVolumes& record_;
    std::array<double, 3> c_;
    std::array<double, 3> lower_{};
    std::array<double, 3> upper_{};
};

Selection selectFaces(const IndexedMesh& displayMesh, const IndexedMesh& metricMesh,
                      const FaceOrdinalMap& map, const DirectionalVolumes& record) {
    // The metric vertices are moved into the grid frame once, not once per face.
    const std::vector<Vec3> grid = metricInGridFrame(metricMesh, record);
    const FaceSelector selector(record);
    Selection s;
    s.values.reserve(9 *
                     std::min<std::uint64_t>(displayMesh.faces.size(), kUndercutSurfaceFaceCap));
    for (std::size_t d = 0; d < displayMesh.faces.size(); ++d) {
        // map.ordinals[d] names the metric face for display face d; the publisher validates the
        // map before calling this.
        const Face& m = metricMesh.faces[map.ordinals[d]];
        if (!selector.touches(grid[m[0]], grid[m[1]], grid[m[2]])) {
            continue;
        }
        ++s.total;
        // The test uses metric geometry, but the exported corners and the bounds come from the
        // display mesh.
        for (const std::uint64_t corner : displayMesh.faces[d]) {
            const Vec3& p = displayMesh.vertices[corner];
            extendDisplayBounds(s.bounds, p);
            // Faces past the cap still count and widen the bounds but add no values: 60,000
            // touching faces give total 60,000 and 50,000 × 9 = 450,000 floats.
            if (s.total <= kUndercutSurfaceFaceCap) {
                s.values.push_back(checkedFloat32(p.x));
                s.values.push_back(checkedFloat32(p.y));
                s.values.push_back(checkedFloat32(p.z));
            }
        }
    }
    // Three corners per touching face, counted over all of them rather than just the exported
    // ones.
    s.bounds.pointCount = 3 * s.total;
    return s;
}

std::string surfaceDocument(const Selection& s, const DirectionalVolumes& record,
                            const UndercutSurfaceArtifactRequest& request) {
    const bool external = !request.vertices.path.empty();
    const std::uint64_t valueCount = s.values.size();
    std::ostringstream doc = makeClassicOstringstream();
    doc.precision(kUndercutDigits);
    // schemaVersion is 3 with an external buffer and 2 inline. exportedFaceCount is nine values
    // per face, and the output is truncated exactly when total exceeds the cap.
    doc << "{\"type\":\"undercutSurface\",\"name\":\"undercutSurface\",\"schemaVersion\":"
        << (external ? 3 : 2)
        << ",\"artifactType\":\"undercutSurface\",\"payloadKind\":\"faceSet\",\"source\":\""
        << (record.gridFaceFrame != 0 ? "volume_grid_face_frame_v1" : "analysis_mesh")
        << "\",\"sourceCoordinateSpace\":\"analysis_mesh\",\"coordinateSpace\":\"viewer_mesh\""
        << ",\"totalFaceCount\":" << s.total << ",\"exportedFaceCount\":" << valueCount / 9
        << ",\"truncated\":" << (s.total > kUndercutSurfaceFaceCap ? "true" : "false")
        << ",\"meshRef\":\"" << jsonEscape(request.meshRef) << '"';
    if (external) {
        doc << ",\"buffers\":{";
        bool first = true;
        // The buffer holds valueCount float32 values, and vertexCount is three values per vertex.
        writeBufferDescriptor(doc, "vertices", request.vertices, "float32", valueCount, first);
        doc << "},\"vertexCount\":" << valueCount / 3;
    } else {
        doc << ",\"vertices\":[";
        writeFloatArrayJson(doc, s.values);
        doc << ']';
    }
    // The summary counts every touching face, not only the exported ones.
    writeDisplaySummary(doc, s.bounds, "undercutSurface:0", "undercutSurface:vertices", s.total,
                        true, false);
    doc << '}';
    return std::move(doc).str();
}

}  // namespace

bool isNearOccupiedCell(const DirectionalVolumes& record, const Vec3& point) {
    // An empty occupancy has no occupied cell, and returning here keeps the indexing below off an
    // empty vector.
    if (record.occupancy.empty()) {
        return false;
    }
    const std::array<double, 3> c = undercutCellEdges(record);
    std::array<std::int32_t, 3> nearest{};
    for (int a = 0; a < 3; ++a) {
        // The offset from origin over the edge is rounded half away from zero: 2.4 with origin 0
        // and edge 1 gives cell 2.
        const double r = std::round((component(point, a) - record.gridOrigin[a]) / c[a]);
        // A nearest cell more than one cell outside the grid has no neighbour
        // inside it. Checked on the double, so that a far point (or NaN) can
        // never wrap around to an index inside the grid.
        if (!(r >= -1.0 && r <= static_cast<double>(record.gridDim[a]))) {
            return false;
        }
        nearest[a] = static_cast<std::int32_t>(r);
    }
    const std::int64_t dimX = record.gridDim[0];
    const std::int64_t dimY = record.gridDim[1];
    // Scans up to 27 cells around the nearest one and skips indices outside the grid; a nearest
    // index of -1 or dim still reaches its in-grid neighbour 0 or dim − 1.
    for (int dk = -1; dk <= 1; ++dk) {
        const std::int64_t k = std::int64_t{nearest[2]} + dk;
        if (k < 0 || k >= record.gridDim[2]) {
            continue;
        }
        for (int dj = -1; dj <= 1; ++dj) {
            const std::int64_t j = std::int64_t{nearest[1]} + dj;
            if (j < 0 || j >= dimY) {
                continue;
            }
            for (int di = -1; di <= 1; ++di) {
                const std::int64_t i = std::int64_t{nearest[0]} + di;
                if (i < 0 || i >= dimX) {
                    continue;
                }
                // Every index is in the grid here, whose cell count fits 64 bits.
                const std::uint64_t n =
                    (static_cast<std::uint64_t>(k) * static_cast<std::uint64_t>(dimY) +
                     static_cast<std::uint64_t>(j)) *
                        static_cast<std::uint64_t>(dimX) +
                    static_cast<std::uint64_t>(i);
                // Uses the same x-fastest layout as the point cloud; the word-count test keeps
                // bitSet inside the vector.
                if (n / 64 < record.occupancy.size() && bitSet(record.occupancy, n)) {
                    return true;
                }
            }
        }
    }
    return false;
}

void publishUndercutSurfaceArtifact(const IndexedMesh& displayMesh, const IndexedMesh& metricMesh,
                                    const MeshIdentity& displayIdentity,
                                    const MeshIdentity& metricIdentity, const FaceOrdinalMap& map,
                                    const DirectionalVolumes& record,
                                    const UndercutSurfaceArtifactRequest& request,
                                    ArtifactBudget& budget) {
    // Selection indexes through the map and reads the occupancy bounds, so both validations must
    // pass first.
    validateFaceOrdinalMap(displayMesh, metricMesh, displayIdentity, metricIdentity, map);
    validateUndercutEvidence(record);
    checkBinaryPathRefPair(request.vertices, "undercut surface vertices");
    if (request.jsonPath.empty() || request.meshRef.empty()) {
        throwRuntimeError("undercut surface artifact path and meshRef are required");
    }
    const Selection selection = selectFaces(displayMesh, metricMesh, map, record);
    const std::string document = surfaceDocument(selection, record, request);
    // The planned sizes are the document length and 4 bytes per float value.
    std::vector<ArtifactFilePlan> targets{{request.jsonPath, document.size()}};
    const bool external = !request.vertices.path.empty();
    if (external) {
        targets.push_back({request.vertices.path, 4ull * selection.values.size()});
    }
    // temps[0] is the document and temps[1] the vertex buffer, in the order of `targets`.
    commitArtifactFiles(targets, budget, [&](const std::vector<OutputLocation>& temps) {
        writeArtifactTextFile(temps[0], document);
        if (external) {
            writeFloat32File(temps[1], selection.values);
        }
    });
}

}  // namespace vantrel
