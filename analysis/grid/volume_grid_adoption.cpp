/*
 * Checks the inputs of one voxel volume grid, runs computeVolumeGrid, and keeps the result only
 * when the scalars, timings, transform and fixed-size arrays it reports are all finite.
 * adoptVolumeGrid wraps adoptUnguarded in a catch-all, so any exception becomes a refusal carrying
 * its message. adoptUnguarded resets the adoption first. It then tests the closed flag, then the
 * options, bounds, transform and mesh, then the computation, then finiteness. Each refusal goes
 * through refuse, so the returned message and adoption.reason always match.
 */
#include "analysis/grid/volume_grid_adoption.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "analysis/grid/voxel_volume_grid.h"
#include "common/exception_message.h"
#include "meshcore/vec3_math.h"

namespace vantrel {
namespace {

// Bounds, vertices and the translation column are refused beyond this magnitude even when finite.
constexpr double kCoordinateLimit = 1e70;
constexpr std::size_t kMaxVertices = 3000000;
// Index count n passes when n - 3, taken unsigned, is at most this: 3 to
// 9,000,000 indices.
constexpr std::uint64_t kMaxIndicesAboveThree = 8999999;
// Shared tolerance for the column lengths, the pairwise dot products and the determinant of the
// rotation part.
constexpr double kFrameTolerance = 1e-6;

bool boundedFinite(double v) {
    return std::isfinite(v) && std::fabs(v) <= kCoordinateLimit;
}

bool boundsValid(const Bounds3& b) {
    for (const double v : {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z}) {
        if (!boundedFinite(v)) {
            return false;
        }
    }
    return b.min.x < b.max.x && b.min.y < b.max.y && b.min.z < b.max.z;
}

// A proper rotation with a bounded translation: reflections would turn the
// grid's inside out in analysis coordinates.
bool transformValid(const Transform3x4& t) {
    for (const auto& row : t.m) {
        for (const double v : row) {
            if (!std::isfinite(v)) {
                return false;
            }
        }
        // Only the translation column is bounded in size; the rotation entries are limited by the
        // unit-length test below.
        if (std::fabs(row[3]) > kCoordinateLimit) {
            return false;
        }
    }
    Vec3 column[3];
    for (std::size_t c = 0; c < 3; ++c) {
        column[c] = {t.m[0][c], t.m[1][c], t.m[2][c]};
        // Each column is a frame axis and must come within kFrameTolerance of unit size.
        if (std::fabs(fmaSq(column[c]) - 1.0) > kFrameTolerance) {
            return false;
        }
    }
    if (std::fabs(fmaDot(column[0], column[1])) > kFrameTolerance ||
        std::fabs(fmaDot(column[0], column[2])) > kFrameTolerance ||
        std::fabs(fmaDot(column[1], column[2])) > kFrameTolerance) {
        return false;
    }
    // An orthonormal frame has determinant +1 or -1, so requiring +1 here rejects the reflected
    // case.
    const double determinant = fmaDot(column[0], fmaCross(column[1], column[2]));
    return std::fabs(determinant - 1.0) <= kFrameTolerance;
}

bool meshValid(const FlatIndexedMesh& mesh, const Bounds3& b) {
    const std::size_t vertexCount = mesh.vertices.size();
    if (vertexCount == 0 || vertexCount > kMaxVertices) {
        return false;
    }
    const std::uint64_t n = mesh.indices.size();
    // With the multiple-of-three test, this admits 1 to 3,000,000 faces.
    if (n - 3 > kMaxIndicesAboveThree || n % 3 != 0) {
        return false;
    }
    // Every index must name an existing vertex.
    if (std::any_of(mesh.indices.begin(), mesh.indices.end(),
                    [&](std::uint64_t i) { return i >= vertexCount; })) {
        return false;
    }
    // The tolerance scales with the largest bound magnitude, with a floor of 1. Bounds reaching
    // 500 give a tolerance of 5e-6, and bounds all under 1 give 1e-8. Vertices may lie that far
    // outside the box.
    double largest = 1.0;
    for (const double v : {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z}) {
        largest = std::max(largest, std::fabs(v));
    }
    const double tol = largest * 1e-8;
    const auto within = [&](double v, double lo, double hi) {
        return boundedFinite(v) && v >= lo - tol && v <= hi + tol;
    };
    return std::all_of(mesh.vertices.begin(), mesh.vertices.end(), [&](const Vec3& p) {
        return within(p.x, b.min.x, b.max.x) && within(p.y, b.min.y, b.max.y) &&
               within(p.z, b.min.z, b.max.z);
    });
}

bool allFinite(const double* values, std::size_t count) {
    return std::all_of(values, values + count, [](double v) { return std::isfinite(v); });
}

// Only floating-point outputs are tested; the voxel meshes, bit words and counts are integers.
bool gridFinite(const VolumeGridResult& g) {
    const double scalars[] = {g.gridSize,     g.undercutVol, g.toolUnreachableVol,
                              g.voidVol,      g.solidVol,    g.ms.rasterize,
                              g.ms.solidGrid, g.ms.process,  g.ms.undercut,
                              g.ms.toolReach, g.ms.mesh};
    if (!allFinite(scalars, std::size(scalars))) {
        return false;
    }
    for (const auto& row : g.analysisToDisplayTransform.m) {
        if (!allFinite(row.data(), row.size())) {
            return false;
        }
    }
    return allFinite(g.cellSize.data(), 3) && allFinite(g.origin.data(), 3) &&
           allFinite(g.sampleOrigin.data(), 3) && allFinite(g.cavityVol.data(), 6) &&
           allFinite(g.supportVol.data(), 6) && allFinite(g.processVol.data(), 6) &&
           allFinite(g.penetrateVol.data(), 3);
}

// The reason is stored first and the result copies it, so both carry the same text.
AnalysisResult refuse(VolumeGridAdoption& adoption, std::string reason) {
    adoption.reason = std::move(reason);
    return {false, adoption.reason};
}

AnalysisResult adoptUnguarded(const FlatIndexedMesh& mesh, const Bounds3& bounds,
                              const Transform3x4& transform, bool closedValid,
                              const VolumeGridOptions& options, VolumeGridAdoption& adoption) {
    // Resetting first means a refused call leaves no grid or reason from an earlier adoption.
    adoption = VolumeGridAdoption{};
    if (!closedValid) {
        return refuse(adoption, "closed valid mesh required for volume-grid adoption");
    }
    if (!volumeGridOptionsWithinLimits(options) || !boundsValid(bounds) ||
        !transformValid(transform) || !meshValid(mesh, bounds)) {
        return refuse(adoption, "invalid volume-grid input");
    }
    VolumeGridResult grid;
    const AnalysisResult computed = computeVolumeGrid(mesh, bounds, options, grid);
    if (!computed.ok) {
        return refuse(adoption, computed.message);
    }
    // The transform is set before the finiteness test, so its entries are covered by that test
    // too.
    grid.analysisToDisplayTransform = transform;
    if (!gridFinite(grid)) {
        return refuse(adoption, "volume grid has incomplete directional output");
    }
    adoption.available = true;
    adoption.adopted = true;
    adoption.grid = std::move(grid);
    return {true, {}};
}

}  // namespace

// The message is taken inside the catch block. The adoption is then reset, so nothing written
// before the throw survives.
AnalysisResult adoptVolumeGrid(const FlatIndexedMesh& mesh, const Bounds3& bounds,
                               const Transform3x4& transform, bool closedValid,
                               const VolumeGridOptions& options, VolumeGridAdoption& adoption) {
    std::string reason;
    try {
        return adoptUnguarded(mesh, bounds, transform, closedValid, options, adoption);
    } catch (...) {
        reason = currentExceptionMessage("volume-grid calculation exception");
    }
    adoption = VolumeGridAdoption{};
    adoption.reason = reason;
    return {false, std::move(reason)};
}

}  // namespace vantrel
