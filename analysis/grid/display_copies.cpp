/*
 * Turns an adopted volume grid into the directional-volumes record and rebuilds voxel boundary
 * meshes in display coordinates. makeGridUndercut copies the grid's undercut fields into a fresh
 * record, then hands it to buildDisplayVolumeMesh for the undercut slot. That call maps each ijk
 * corner through cell size, origin and the grid's analysis-to-display transform, appends the
 * positions, and then either copies the slot's triangle indices or clears the positions and sets
 * the precision flag. flatToIndexedMesh separately regroups a flat index list into triangles.
 */
#include "analysis/grid/display_copies.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace vantrel {
namespace {

// 2^-23: one float32 ulp at 1.0.
constexpr double kFloat32Epsilon = 1.1920928955078125e-07;
// With the 2^-23 ulp this sets the threshold at about 1.9e-6 of the largest display coordinate; a
// mesh reaching 1000 display units needs every cell edge above about 0.0019.
constexpr double kDisplayUlpBudget = 16.0;

// The display length of one cell edge along frame axis `a`.
double displayCellEdge(const Transform3x4& t, double cellSize, int a) {
    // The Euclidean length of column a of the linear part is the scale the transform applies along
    // analysis axis a; for a pure rotation it is 1 and the edge equals the cell size.
    const auto& m = t.m;
    return cellSize *
           std::sqrt(std::fma(m[2][a], m[2][a], std::fma(m[0][a], m[0][a], m[1][a] * m[1][a])));
}

// The smallest of the three per-axis display edges, or infinity when every edge is NaN.
double smallestDisplayCellEdge(const VolumeGridResult& grid) {
    const Transform3x4& t = grid.analysisToDisplayTransform;
    double smallest = std::numeric_limits<double>::infinity();
    for (int a = 0; a < 3; ++a) {
        const double edge = displayCellEdge(t, grid.cellSize[a], a);
        // A NaN edge never wins the comparison, so it never becomes the smallest.
        if (edge < smallest) {
            smallest = edge;
        }
    }
    return smallest;
}

}  // namespace

// The fields are copied one to one, except that gridFaceFrame is fixed at 1 and the oversized flag
// is normalised to 0 or 1.
DirectionalVolumes makeGridUndercut(const VolumeGridResult& grid) {
    DirectionalVolumes record;
    record.gridSize = grid.gridSize;
    record.gridDim = grid.gridDim;
    record.gridOrigin = grid.sampleOrigin;
    record.gridCellSize = grid.cellSize;
    record.gridToDisplayTransform = grid.analysisToDisplayTransform;
    record.undercutVol = grid.undercutVol;
    record.occupancy = grid.undercutBits;
    record.occupiedMin = grid.undercutMin;
    record.occupiedMax = grid.undercutMax;
    record.occupiedCount = grid.undercutCount;
    record.gridFaceFrame = 1;
    record.boundaryOversized = grid.undercutBoundaryOversized ? 1 : 0;
    // The record is fresh, so its position list starts empty and ends up holding only this slot's
    // corners.
    buildDisplayVolumeMesh(grid, kVoxelMeshUndercutSlot, record);
    return record;
}

void buildDisplayVolumeMesh(const VolumeGridResult& grid, std::size_t slot,
                            DirectionalVolumes& record) {
    // at() throws std::out_of_range for a slot past the end of the grid's mesh array.
    const VoxelMesh& mesh = grid.meshes.at(slot);
    const std::size_t n = mesh.cornerIjk.size();
    if (n % 3 != 0) {
        throw std::runtime_error("volume boundary corners must be ijk triplets");
    }
    // The reserve is added to the existing size because positions are appended, not replaced.
    record.volumeMeshPositions.reserve(record.volumeMeshPositions.size() + n / 3);
    const auto& t = grid.analysisToDisplayTransform.m;
    double largest = 0.0;
    bool appended = false;
    for (std::size_t c = 0; c < n; c += 3) {
        // Each corner is its index times the cell size plus the origin; for example, i = 2, cell
        // 0.5 and origin -1 give px = 0.
        const double px =
            std::fma(static_cast<double>(mesh.cornerIjk[c]), grid.cellSize[0], grid.origin[0]);
        const double py =
            std::fma(static_cast<double>(mesh.cornerIjk[c + 1]), grid.cellSize[1], grid.origin[1]);
        const double pz =
            std::fma(static_cast<double>(mesh.cornerIjk[c + 2]), grid.cellSize[2], grid.origin[2]);
        double out[3];
        for (int r = 0; r < 3; ++r) {
            // Row r of the 3x4 affine transform: its linear part applied to (px, py, pz), plus the
            // translation in column 3.
            out[r] = t[r][3] + std::fma(t[r][2], pz, std::fma(t[r][0], px, py * t[r][1]));
        }
        record.volumeMeshPositions.push_back(Vec3{out[0], out[1], out[2]});
        appended = true;
        // Float32 spacing grows with magnitude, so the largest absolute display coordinate over
        // all corners sets the precision threshold.
        const double extent =
            std::max(std::fabs(out[0]), std::max(std::fabs(out[1]), std::fabs(out[2])));
        if (extent > largest) {
            largest = extent;
        }
    }
    // The negated comparison also fails when either side is NaN; an empty corner list skips the
    // test entirely.
    if (appended &&
        !(smallestDisplayCellEdge(grid) > kDisplayUlpBudget * kFloat32Epsilon * largest)) {
        // Cells finer than a few float32 ulps would collapse in the viewer's
        // float buffers; the artifact then omits the volume mesh.
        record.volumeMeshPositions.clear();
        record.displayPrecisionBudgetExceeded = 1;
        // The early return leaves volumeMeshIndices untouched, so no indices are taken from this
        // slot.
        return;
    }
    // The slot's triangle indices replace the record's whole index list.
    record.volumeMeshIndices = mesh.triangleIndices;
}

IndexedMesh flatToIndexedMesh(const FlatIndexedMesh& flat) {
    IndexedMesh mesh;
    mesh.vertices = flat.vertices;
    mesh.faces.reserve(flat.indices.size() / 3);
    // The loop bound drops one or two trailing indices that do not make a full triangle.
    for (std::size_t i = 0; i + 2 < flat.indices.size(); i += 3) {
        mesh.faces.push_back(Face{flat.indices[i], flat.indices[i + 1], flat.indices[i + 2]});
    }
    return mesh;
}

}  // namespace vantrel
