/*
 * Publishes an undercut occupancy grid as a point-cloud artifact, with one viewer-space point per
 * set occupancy bit and optionally the undercut volume mesh. publishUndercutArtifact first checks
 * the record with validateUndercutEvidence and then checks the request. It walks the occupied
 * cells once to check the float32 range and gather display bounds, then builds the JSON text in
 * undercutDocument, with positions either inline or described as an external buffer. It plans each
 * file's size and lets commitArtifactFiles hand temporary locations, in plan order, to a writer
 * that walks the same cells again. forEachOccupiedPoint is the one traversal every pass shares, so
 * all outputs list points in the same order.
 */
#include "artifacts/writers/undercut_point_cloud.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "artifacts/writers/artifact_file_output.h"
#include "artifacts/writers/artifact_json.h"
#include "artifacts/writers/display_summary.h"
#include "artifacts/writers/safe_write.h"
#include "common/json_text.h"

namespace vantrel {
namespace {

// Seventeen significant digits, enough for a double such as gridSize to read back as the same
// value.
constexpr std::streamsize kCloudDigits = 17;

// True only when no element is NaN or infinite; an empty range counts as finite.
bool allCloudValuesFinite(const auto& values) {
    for (const double v : values) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    return true;
}

// The number of cells, or false when it does not fit in 64 bits.
bool cellCountOf(const std::array<std::int32_t, 3>& dim, std::uint64_t& cells) {
    const auto x = static_cast<std::uint64_t>(dim[0]);
    const auto y = static_cast<std::uint64_t>(dim[1]);
    const auto z = static_cast<std::uint64_t>(dim[2]);
    const std::uint64_t xy = x * y;  // two positive 31-bit factors never overflow
    // The caller rejects dimensions below 1 before calling, so z is at least 1 and the division is
    // defined; this is the exact overflow test for xy * z.
    if (xy > std::numeric_limits<std::uint64_t>::max() / z) {
        return false;
    }
    cells = xy * z;
    return true;
}

// Written so that a cell count near 2^64 cannot wrap the word count to 0.
std::uint64_t wordsFor(std::uint64_t cells) {
    // Ceiling of cells / 64 without adding 63 first: 65 cells give 1 + 1 = 2 words, 128 cells give
    // 2 + 0 = 2.
    return cells / 64 + (cells % 64 != 0 ? 1 : 0);
}

// Grid coordinates to viewer coordinates, fused in the order the undercut
// and tool-reach point clouds share.
Vec3 gridToViewer(const Transform3x4& t, double gx, double gy, double gz) {
    // Each output axis is row · (gx, gy, gz) plus translation, starting from the y term and fusing
    // x and then z into it; another order rounds differently and changes the last bits of every
    // point.
    const auto& m = t.m;
    return {m[0][3] + std::fma(m[0][2], gz, std::fma(m[0][0], gx, gy * m[0][1])),
            m[1][3] + std::fma(m[1][2], gz, std::fma(m[1][0], gx, gy * m[1][1])),
            m[2][3] + std::fma(m[2][2], gz, std::fma(m[2][0], gx, gy * m[2][1]))};
}

// Calls `visit` with the viewer point of every occupied cell in bit order.
template <typename Visit>
void forEachOccupiedPoint(const DirectionalVolumes& record, Visit&& visit) {
    // The grid point of cell (i, j, k) is origin + index × edge on each axis, with the base grid
    // size used where the record gives no edge.
    const std::array<double, 3> c = undercutCellEdges(record);
    const auto dimX = static_cast<std::uint64_t>(record.gridDim[0]);
    const auto dimY = static_cast<std::uint64_t>(record.gridDim[1]);
    for (std::size_t w = 0; w < record.occupancy.size(); ++w) {
        std::uint64_t word = record.occupancy[w];
        while (word != 0) {
            // countr_zero picks the lowest set bit, so cells come out in increasing linear index;
            // the next line clears that bit.
            const std::uint64_t n = 64 * w + static_cast<std::uint64_t>(std::countr_zero(word));
            word &= word - 1;
            // The linear index runs x fastest, then y, then z: with dimX 4 and dimY 3, n = 17
            // gives i = 1, j = 4 % 3 = 1, k = 17 / 12 = 1.
            const std::uint64_t i = n % dimX;
            const std::uint64_t j = (n / dimX) % dimY;
            const std::uint64_t k = n / (dimX * dimY);
            const double gx = std::fma(static_cast<double>(i), c[0], record.gridOrigin[0]);
            const double gy = std::fma(static_cast<double>(j), c[1], record.gridOrigin[1]);
            const double gz = std::fma(static_cast<double>(k), c[2], record.gridOrigin[2]);
            visit(gridToViewer(record.gridToDisplayTransform, gx, gy, gz));
        }
    }
}

// Needs at least one vertex, a non-empty index list whose length is a multiple of three, and every
// index below the vertex count.
void checkVolumeMesh(const DirectionalVolumes& record) {
    const std::size_t vertexCount = record.volumeMeshPositions.size();
    if (vertexCount == 0 || record.volumeMeshIndices.empty() ||
        record.volumeMeshIndices.size() % 3 != 0) {
        throwRuntimeError("undercut volume mesh is unavailable");
    }
    for (const std::uint32_t index : record.volumeMeshIndices) {
        if (index >= vertexCount) {
            throwRuntimeError("undercut volume mesh index is out of range");
        }
    }
}

// `bounds` must already hold the extent of the points, because the display summary is written into
// this text.
std::string undercutDocument(const DirectionalVolumes& record,
                             const UndercutArtifactRequest& request, bool volumeMesh,
                             const DisplayBounds& bounds) {
    const bool external = !request.positions.path.empty();
    const bool faceFrame = record.gridFaceFrame != 0;
    std::ostringstream doc = makeClassicOstringstream();
    doc.precision(kCloudDigits);
    // schemaVersion is 4 with a volume mesh, else 3 for an external positions buffer and 2 for
    // inline positions; the source names follow the face-frame flag.
    doc << "{\"type\":\"positionBuffer\",\"name\":\"undercutPosition\",\"size\":" << record.gridSize
        << ",\"schemaVersion\":"
        << (volumeMesh ? 4
            : external ? 3
                       : 2)
        << ",\"artifactType\":\"undercut\",\"payloadKind\":\"pointCloud\",\"source\":\""
        << (faceFrame ? "volume_grid_face_frame_v1" : "grid_volume")
        << "\",\"sourceCoordinateSpace\":\"" << (faceFrame ? "volume_grid" : "grid_volume")
        << "\",\"coordinateSpace\":\"viewer_mesh\",\"meshRef\":\"" << jsonEscape(request.meshRef)
        << '"';
    if (external) {
        doc << ",\"buffers\":{";
        bool first = true;
        // Announces three float32 values per occupied cell, which matches the 12 bytes per point
        // the publisher plans and streams.
        writeBufferDescriptor(doc, "positions", request.positions, "float32",
                              3ull * record.occupiedCount, first);
        doc << '}';
    } else {
        // The publisher's first pass has already run requireFloat32 on every point, so these casts
        // stay in float32 range.
        std::vector<float> values;
        values.reserve(3ull * record.occupiedCount);
        forEachOccupiedPoint(record, [&](const Vec3& p) {
            values.push_back(static_cast<float>(p.x));
            values.push_back(static_cast<float>(p.y));
            values.push_back(static_cast<float>(p.z));
        });
        doc << ",\"positions\":[";
        writeFloatArrayJson(doc, values);
        doc << ']';
    }
    doc << ",\"pointCount\":" << record.occupiedCount;
    if (volumeMesh) {
        writeVolumeMeshJson(doc, request.volumePositions, request.volumeIndices,
                            record.volumeMeshPositions.size(), record.volumeMeshIndices.size());
    }
    // The summary reports a drawable part only when there is at least one point.
    writeDisplaySummary(doc, bounds, "undercut:0", "undercut:positions",
                        record.occupiedCount > 0 ? 1 : 0, false, false);
    doc << '}';
    return std::move(doc).str();
}

}  // namespace

// A record edge that is zero, negative or NaN fails the > 0 test and falls back to gridSize.
std::array<double, 3> undercutCellEdges(const DirectionalVolumes& record) {
    std::array<double, 3> c{};
    for (int a = 0; a < 3; ++a) {
        c[a] = record.gridCellSize[a] > 0.0 ? record.gridCellSize[a] : record.gridSize;
    }
    return c;
}

void validateUndercutEvidence(const DirectionalVolumes& record) {
    const std::array<double, 3> c = undercutCellEdges(record);
    // The negated comparison also rejects a NaN gridSize. The cell edges are checked as well,
    // because a record edge may be infinite.
    if (!(record.gridSize > 0.0) || !std::isfinite(record.gridSize) ||
        !allCloudValuesFinite(record.gridOrigin) ||
        !allCloudValuesFinite(record.gridToDisplayTransform.m[0]) ||
        !allCloudValuesFinite(record.gridToDisplayTransform.m[1]) ||
        !allCloudValuesFinite(record.gridToDisplayTransform.m[2]) || !allCloudValuesFinite(c)) {
        throwRuntimeError("undercut grid geometry is invalid");
    }
    std::uint64_t cells = 0;
    // The dimension test comes first so that cellCountOf never sees a zero z.
    if (record.gridDim[0] < 1 || record.gridDim[1] < 1 || record.gridDim[2] < 1 ||
        !cellCountOf(record.gridDim, cells)) {
        throwRuntimeError("undercut grid dimensions are invalid");
    }
    if (!std::isfinite(record.undercutVol) || record.undercutVol < 0.0) {
        throwRuntimeError("undercut coordinate evidence is malformed");
    }
    // Edges 0.5 on each axis with 8000 cells give 0.125 × 8000 / 1000 = 1.0, and the allowed
    // difference is max(1e-9, 1e-12) = 1e-9.
    const double expected =
        c[2] * (c[1] * (c[0] * static_cast<double>(record.occupiedCount))) / 1000.0;
    if (std::fabs(record.undercutVol - expected) > std::max(expected * 1e-9, 1e-12)) {
        throwRuntimeError("undercut coordinate evidence does not match its scalar volume");
    }
    // An empty cloud must carry no occupancy words; otherwise there is exactly one word per 64
    // cells, rounded up.
    const std::uint64_t words = record.occupiedCount > 0 ? wordsFor(cells) : 0;
    if (record.occupancy.size() != words) {
        throwRuntimeError("undercut occupancy evidence is unavailable");
    }
    // The popcount ties occupiedCount to the bits the traversal will actually visit.
    std::uint64_t setBits = 0;
    for (const std::uint64_t word : record.occupancy) {
        setBits += static_cast<std::uint64_t>(std::popcount(word));
    }
    if (setBits != record.occupiedCount) {
        throwRuntimeError("undercut occupancy count is inconsistent");
    }
    for (int a = 0; a < 3; ++a) {
        const std::int32_t lo = record.occupiedMin[a];
        const std::int32_t hi = record.occupiedMax[a];
        // With points, each bound is an in-grid cell index with min ≤ max. With none, both must be
        // -1, which the surface selector reads as empty.
        const bool ok = record.occupiedCount > 0 ? (0 <= lo && lo <= hi && hi < record.gridDim[a])
                                                 : (lo == -1 && hi == -1);
        if (!ok) {
            throwRuntimeError("undercut occupancy bounds are inconsistent");
        }
    }
    // Bits past the last cell must be clear, or the traversal would emit points with k ≥ dimZ. For
    // 100 cells, 100 % 64 = 36, so the last word shifted right by 36 must be 0. A multiple of 64
    // has no spare bits, and skipping it also avoids a shift by 64.
    if (cells % 64 != 0 && !record.occupancy.empty() &&
        (record.occupancy.back() >> (cells % 64)) != 0) {
        throwRuntimeError("undercut occupancy extends beyond the grid");
    }
}

void publishUndercutArtifact(const DirectionalVolumes& record,
                             const UndercutArtifactRequest& request, ArtifactBudget& budget) {
    // Every record and request check runs before any file is planned, so bad input throws before
    // anything here is written.
    validateUndercutEvidence(record);
    checkBinaryPathRefPair(request.positions, "undercut positions");
    checkBinaryPathRefPair(request.volumePositions, "undercut volume positions");
    checkBinaryPathRefPair(request.volumeIndices, "undercut volume indices");
    if (request.jsonPath.empty() || request.meshRef.empty()) {
        throwRuntimeError("undercut point artifact path and meshRef are required");
    }
    const bool volumeMesh = !request.volumePositions.path.empty();
    // Volume positions and indices come as a pair; one without the other throws.
    if (volumeMesh != !request.volumeIndices.path.empty()) {
        throwRuntimeError("undercut volume mesh buffers must be paired");
    }
    if (volumeMesh) {
        checkVolumeMesh(record);
    }
    // One pass before anything is written: a point outside the float32 range
    // fails here, and the bounds are known before the document is built.
    DisplayBounds bounds;
    forEachOccupiedPoint(record, [&](const Vec3& p) {
        requireFloat32(p);
        extendDisplayBounds(bounds, p);
    });
    bounds.pointCount = record.occupiedCount;

    const bool external = !request.positions.path.empty();
    const std::string document = undercutDocument(record, request, volumeMesh, bounds);
    // The planned sizes are the document length, 12 bytes (three float32) per point, 12 per volume
    // vertex and 4 per index.
    std::vector<ArtifactFilePlan> targets{{request.jsonPath, document.size()}};
    if (external) {
        targets.push_back({request.positions.path, 12ull * record.occupiedCount});
    }
    if (volumeMesh) {
        targets.push_back(
            {request.volumePositions.path, 12ull * record.volumeMeshPositions.size()});
        targets.push_back({request.volumeIndices.path, 4ull * record.volumeMeshIndices.size()});
    }
    // Temporary locations arrive in the order of `targets`, and `next` consumes them in that same
    // order, so the two sequences must change together.
    commitArtifactFiles(targets, budget, [&](const std::vector<OutputLocation>& temps) {
        writeArtifactTextFile(temps[0], document);
        std::size_t next = 1;
        if (external) {
            BufferedArtifactFile file;
            file.open(temps[next++]);
            // A second traversal recomputes the points in the same bit order as the checking pass,
            // so the buffer matches the bounds and the count in the document.
            forEachOccupiedPoint(record, [&](const Vec3& p) {
                file.appendFloat32(static_cast<float>(p.x));
                file.appendFloat32(static_cast<float>(p.y));
                file.appendFloat32(static_cast<float>(p.z));
            });
            file.finish();
        }
        if (volumeMesh) {
            // The volume mesh is copied as stored; checkVolumeMesh has already checked its
            // indices.
            writeVec3AsFloat32File(temps[next++], record.volumeMeshPositions);
            writeUint32File(temps[next++], record.volumeMeshIndices);
        }
    });
}

}  // namespace vantrel
