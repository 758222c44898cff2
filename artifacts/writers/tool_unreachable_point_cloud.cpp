/*
 * Publishes the tool-unreachable point cloud: one viewer-space point per shell cell of the
 * tool-unreachable voxel slot, plus an optional triangle volume mesh.
 * publishToolUnreachableArtifact checks the request, the grid frame and every shell cell. It
 * builds the volume mesh when both of its buffers are requested. It then walks the shell points
 * once to require float32 range and collect bounds and the point count. The document is rendered
 * from those counts, so every target size is known before commitArtifactFiles runs. The commit
 * callback walks the shell cells a second time to write the positions.
 */
#include "artifacts/writers/tool_unreachable_point_cloud.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/grid/display_copies.h"
#include "analysis/stages/stage_volumes.h"
#include "artifacts/writers/artifact_file_output.h"
#include "artifacts/writers/artifact_json.h"
#include "artifacts/writers/display_summary.h"
#include "artifacts/writers/safe_write.h"
#include "common/json_text.h"

namespace vantrel {
namespace {

// Returns true for an empty range; NaN and infinities make it false.
bool allFinite(const auto& values) {
    for (const double v : values) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    return true;
}

// The negated comparisons also reject NaN sizes. Every point derives from the grid size, origin,
// cell sizes, dimensions and transform, so each must be finite and positive where a size is meant.
bool frameUsable(const VolumeGridResult& grid) {
    if (!(grid.gridSize > 0.0) || !std::isfinite(grid.gridSize) || !allFinite(grid.origin)) {
        return false;
    }
    for (int a = 0; a < 3; ++a) {
        if (!(grid.cellSize[a] > 0.0) || !std::isfinite(grid.cellSize[a]) || grid.gridDim[a] < 1) {
            return false;
        }
    }
    for (const auto& row : grid.analysisToDisplayTransform.m) {
        if (!allFinite(row)) {
            return false;
        }
    }
    return true;
}

// The viewer point of the centre of cell (i, j, k), fused in the order the
// undercut point cloud uses for its sample points.
Vec3 cellCentreInViewer(const VolumeGridResult& grid, std::int32_t i, std::int32_t j,
                        std::int32_t k) {
    // Each axis gives origin + (index + 0.5) * cellSize. Example: i = 2, cellSize 0.5 and origin 1
    // give gx = 2.25.
    const double gx = std::fma(static_cast<double>(i) + 0.5, grid.cellSize[0], grid.origin[0]);
    const double gy = std::fma(static_cast<double>(j) + 0.5, grid.cellSize[1], grid.origin[1]);
    const double gz = std::fma(static_cast<double>(k) + 0.5, grid.cellSize[2], grid.origin[2]);
    // Row r gives m[r][3] + m[r][0]*gx + m[r][1]*gy + m[r][2]*gz; changing the fma nesting would
    // change the rounding of the result.
    const auto& m = grid.analysisToDisplayTransform.m;
    return {m[0][3] + std::fma(m[0][2], gz, std::fma(m[0][0], gx, gy * m[0][1])),
            m[1][3] + std::fma(m[1][2], gz, std::fma(m[1][0], gx, gy * m[1][1])),
            m[2][3] + std::fma(m[2][2], gz, std::fma(m[2][0], gx, gy * m[2][1]))};
}

template <typename Visit>
void forEachShellPoint(const VolumeGridResult& grid, Visit&& visit) {
    // shellCells is a flat list of ijk triplets; the c + 2 bound stops before an incomplete
    // trailing triplet, which checkShellCells has already refused on the publish path.
    const std::vector<std::int32_t>& cells = grid.meshes[kVoxelMeshToolUnreachableSlot].shellCells;
    for (std::size_t c = 0; c + 2 < cells.size(); c += 3) {
        visit(cellCentreInViewer(grid, cells[c], cells[c + 1], cells[c + 2]));
    }
}

// Indices are bounded per axis by gridDim. The publish path runs this before either walk, so no
// point comes from a cell outside the grid.
void checkShellCells(const VolumeGridResult& grid) {
    const std::vector<std::int32_t>& cells = grid.meshes[kVoxelMeshToolUnreachableSlot].shellCells;
    if (cells.size() % 3 != 0) {
        throwRuntimeError("tool-unreachable shell cells are not ijk triplets");
    }
    for (std::size_t c = 0; c < cells.size(); c += 3) {
        for (int a = 0; a < 3; ++a) {
            if (cells[c + a] < 0 || cells[c + a] >= grid.gridDim[a]) {
                throwRuntimeError("tool-unreachable shell cell is outside the grid dimensions");
            }
        }
    }
}

// The display volume mesh, or an empty record when it cannot be shown.
DirectionalVolumes volumeMeshOf(const VolumeGridResult& grid) {
    DirectionalVolumes mesh;
    buildDisplayVolumeMesh(grid, kVoxelMeshToolUnreachableSlot, mesh);
    // An empty built mesh becomes an empty record, which makes the caller drop the volume mesh
    // instead of failing.
    if (mesh.volumeMeshPositions.empty() || mesh.volumeMeshIndices.empty()) {
        return DirectionalVolumes{};
    }
    if (mesh.volumeMeshIndices.size() % 3 != 0) {
        throwRuntimeError("tool-unreachable indices must be triangle triplets");
    }
    // Each index must name an existing position. Example: 8 positions allow indices 0 to 7.
    for (const std::uint32_t index : mesh.volumeMeshIndices) {
        if (index >= mesh.volumeMeshPositions.size()) {
            throwRuntimeError("tool-unreachable volume mesh index is out of range");
        }
    }
    return mesh;
}

std::string toolUnreachableDocument(const VolumeGridResult& grid,
                                    const ToolUnreachableArtifactRequest& request,
                                    const DirectionalVolumes& volume, bool volumeMesh,
                                    const DisplayBounds& bounds) {
    std::ostringstream doc = makeClassicOstringstream();
    // Schema 4 marks a document that carries a volume mesh, 3 one that does not.
    doc << "{\"type\":\"positionBuffer\",\"name\":\"toolUnreachablePosition\",\"size\":"
        << grid.gridSize << ",\"schemaVersion\":" << (volumeMesh ? 4 : 3)
        << ",\"artifactType\":\"toolUnreachable\",\"payloadKind\":\"pointCloud\",\"source\":"
           "\"grid_volume\",\"sourceCoordinateSpace\":\"grid_volume\",\"coordinateSpace\":"
           "\"viewer_mesh\",\"meshRef\":\""
        << jsonEscape(request.meshRef) << "\",\"buffers\":{";
    bool first = true;
    // The positions count is in floats, three per point.
    writeBufferDescriptor(doc, "positions", request.positions, "float32", 3 * bounds.pointCount,
                          first);
    doc << "},\"pointCount\":" << bounds.pointCount;
    if (volumeMesh) {
        writeVolumeMeshJson(doc, request.volumePositions, request.volumeIndices,
                            volume.volumeMeshPositions.size(), volume.volumeMeshIndices.size());
    }
    // The count argument is 1 only when the cloud has at least one point.
    writeDisplaySummary(doc, bounds, "toolUnreachable:0", "toolUnreachable:positions",
                        bounds.pointCount > 0 ? 1 : 0, false, false);
    doc << '}';
    return std::move(doc).str();
}

}  // namespace

void publishToolUnreachableArtifact(const VolumeGridResult& grid,
                                    const ToolUnreachableArtifactRequest& request,
                                    ArtifactBudget& budget) {
    checkBinaryPathRefPair(request.positions, "tool-unreachable positions");
    if (request.jsonPath.empty() || request.meshRef.empty()) {
        throwRuntimeError("tool-unreachable artifact path and mesh reference are required");
    }
    if (request.positions.path.empty()) {
        throwRuntimeError("tool-unreachable positions buffer is required");
    }
    if (!frameUsable(grid)) {
        throwRuntimeError("tool-unreachable grid frame is unavailable");
    }
    checkShellCells(grid);
    checkBinaryPathRefPair(request.volumePositions, "tool-unreachable volume positions");
    checkBinaryPathRefPair(request.volumeIndices, "tool-unreachable volume indices");
    const bool volumeRequested = !request.volumePositions.path.empty();
    // The volume mesh needs both of its buffers or neither; a single one is refused.
    if (volumeRequested != !request.volumeIndices.path.empty()) {
        throwRuntimeError("tool-unreachable volume mesh buffers must be paired");
    }
    // If the built mesh turns out empty, volumeMesh is false, so no volume keys or files are
    // produced even though both buffers were requested.
    const DirectionalVolumes volume = volumeRequested ? volumeMeshOf(grid) : DirectionalVolumes{};
    const bool volumeMesh = !volume.volumeMeshPositions.empty();

    // The points are checked and bounded before anything is written, so that
    // the document, and with it every file size, is known to the budget.
    DisplayBounds bounds;
    // First walk: any point outside float32 range throws here, before the document or any file
    // exists.
    forEachShellPoint(grid, [&](const Vec3& p) {
        requireFloat32(p);
        extendDisplayBounds(bounds, p);
        ++bounds.pointCount;
    });
    const std::string document = toolUnreachableDocument(grid, request, volume, volumeMesh, bounds);
    // Positions take 12 bytes per point, three float32. Example: 500 points plan 6000 bytes.
    // Volume positions also take 12 bytes per vertex, and indices take 4 bytes per index.
    std::vector<ArtifactFilePlan> targets{{request.jsonPath, document.size()},
                                          {request.positions.path, 12 * bounds.pointCount}};
    if (volumeMesh) {
        targets.push_back(
            {request.volumePositions.path, 12ull * volume.volumeMeshPositions.size()});
        targets.push_back({request.volumeIndices.path, 4ull * volume.volumeMeshIndices.size()});
    }
    // temps follows targets: 0 is the document, 1 the points, and 2 and 3 the volume buffers,
    // which exist only when volumeMesh. The second walk recomputes the same points as the first,
    // so the written size matches the plan.
    commitArtifactFiles(targets, budget, [&](const std::vector<OutputLocation>& temps) {
        BufferedArtifactFile positions;
        positions.open(temps[1]);
        forEachShellPoint(grid, [&](const Vec3& p) {
            positions.appendFloat32(static_cast<float>(p.x));
            positions.appendFloat32(static_cast<float>(p.y));
            positions.appendFloat32(static_cast<float>(p.z));
        });
        positions.finish();
        if (volumeMesh) {
            writeVec3AsFloat32File(temps[2], volume.volumeMeshPositions);
            writeUint32File(temps[3], volume.volumeMeshIndices);
        }
        writeArtifactTextFile(temps[0], document);
    });
}

}  // namespace vantrel
