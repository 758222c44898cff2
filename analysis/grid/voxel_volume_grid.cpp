/*
 * Computes volume measures of a triangle mesh on a voxel grid laid over its bounding box.
 * planVolumeGridLayout picks a cell size and grid that pass the cell-count and memory limits.
 * computeVolumeGrid then rasterizes column crossings along each axis, band by band, summing
 * cavity, support, penetrate and solid volumes; on the z pass it also fills the solid cells. From
 * the column spans and solid cells it labels the empty cells that are open along one of six
 * directions, then marks deep unlabelled cells as undercut using a distance transform, runs the
 * tool reach test and optionally builds boundary meshes. Each stage reads the buffers of the
 * stages before it, so the order is fixed.
 */
#include "analysis/grid/voxel_volume_grid.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <utility>
#include <vector>

#include "analysis/grid/auto_cell_size.h"
#include "analysis/grid/distance_transform.h"
#include "analysis/grid/tool_reach.h"
#include "analysis/grid/voxel_boundary_mesh.h"
#include "analysis/grid/voxel_cell_filters.h"
#include "analysis/grid/voxel_column_raster.h"
#include "common/monotonic_clock.h"

namespace vantrel {
namespace {

// Byte cap passed when the undercut or tool-unreachable mesh is built on its own; a failed
// undercut build sets undercutBoundaryOversized.
constexpr std::uint64_t kBoundaryMeshByteCap = 33554432;
// The undercut depth test compares a squared distance with a squared length
// computed differently; on a cubic grid both are equal for the first cell layer
// beside the solid. A part turned before it reaches the grid gets cell sizes
// that differ in their last digits with the rounding of its face frame, so the
// threshold takes a relative slack far above that: a cell within it of the
// threshold counts as not deeper, and that layer stays out whatever the turn.
constexpr double kUndercutDepthSlack = 1.000001;

AnalysisResult failure(const char* message) {
    return {false, message};
}

double nowMs() {
    return readMonotonicMs({});
}

// tooManyCells comes from the per-axis or total cell count. tooMuchMemory comes from the pad check
// or the byte estimate, and also covers a product that overflows.
enum class GridFit { fits, tooManyCells, tooMuchMemory };

// Result of sizeGrid. On a failing fit, the fields after the failing check keep their defaults.
struct SizedGrid {
    GridFit fit = GridFit::fits;
    std::array<std::int32_t, 3> gridDim{};
    std::array<double, 3> cellSize{};
    double meanCell = 0.0;
    // Cells added on each side of every axis for the padded distance grid: ceil(half the tool
    // diameter / meanCell) + 1.
    std::int64_t pad = 0;
};

// Wraps the compiler builtin: returns false when a · b overflows 64 bits, and out must then not be
// used.
bool multiplyChecked(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
    return !__builtin_mul_overflow(a, b, &out);
}

// Cells per axis for one nominal size and whether they fit the cell limit and
// the memory estimate. Every count falls as the size grows, so the fit does
// not get worse with a larger size.
SizedGrid sizeGrid(const std::array<double, 3>& extent, double size, double toolDiameter) {
    SizedGrid g;
    std::array<std::uint64_t, 3> dim{};
    for (std::size_t a = 0; a < 3; ++a) {
        // std::round rounds halves away from zero, so extent 25 at size 10 gives 3 cells of 8.333.
        // The negated test below also rejects NaN and infinite counts, such as those from a size
        // of 0.
        const double n = std::max(1.0, std::round(extent[a] / size));
        if (!(n <= static_cast<double>(kVolumeGridMaxCells))) {
            g.fit = GridFit::tooManyCells;
            return g;
        }
        dim[a] = static_cast<std::uint64_t>(n);
        g.gridDim[a] = static_cast<std::int32_t>(n);
        g.cellSize[a] = extent[a] / n;
    }
    std::uint64_t cells = dim[0];
    for (std::size_t a = 1; a < 3; ++a) {
        if (!multiplyChecked(cells, dim[a], cells) || cells > kVolumeGridMaxCells) {
            g.fit = GridFit::tooManyCells;
            return g;
        }
    }
    // Mean of the three cell sizes, used for the pad, the undercut depth and the far distance.
    g.meanCell = (g.cellSize[2] + (g.cellSize[0] + g.cellSize[1])) / 3.0;
    // Example: a tool diameter of 6 and a mean cell of 1 give ceil(3) + 1 = 4 cells.
    const double pad = std::ceil(0.5 * toolDiameter / g.meanCell) + 1.0;
    if (!(pad >= 1.0 && pad <= static_cast<double>(kVolumeGridMaxPad))) {
        g.fit = GridFit::tooMuchMemory;
        return g;
    }
    g.pad = static_cast<std::int64_t>(pad);
    std::uint64_t padded = 1;
    for (std::size_t a = 0; a < 3; ++a) {
        if (!multiplyChecked(padded, dim[a] + 2 * static_cast<std::uint64_t>(g.pad), padded)) {
            g.fit = GridFit::tooMuchMemory;
            return g;
        }
    }
    std::uint64_t cellBytes = 0;
    std::uint64_t paddedBytes = 0;
    std::uint64_t bytes = 0;
    // Memory estimate: 38 bytes per grid cell plus 9 per padded cell. Example: a 10³ grid with pad
    // 4 pads to 18³ = 5832 cells, so 38000 + 52488 = 90488 bytes, which must stay below
    // kVolumeGridMemoryLimit.
    if (!multiplyChecked(cells, 38, cellBytes) || !multiplyChecked(padded, 9, paddedBytes) ||
        __builtin_add_overflow(cellBytes, paddedBytes, &bytes) || bytes >= kVolumeGridMemoryLimit) {
        g.fit = GridFit::tooMuchMemory;
    }
    return g;
}

const char* fitMessage(GridFit fit) {
    // Any fit other than tooManyCells gets the memory message, so this is only meaningful for a
    // failing fit.
    return fit == GridFit::tooManyCells ? "volume grid cell count exceeds limit"
                                        : "volume grid estimated memory exceeds limit";
}

// The smallest size of the form k / 100 above `size` that fits, or 0 when none
// does (even one cell per axis breaks the memory estimate) or the hundredths
// are no longer exact integers.
double smallestFittingSize(const std::array<double, 3>& extent, double size, double toolDiameter) {
    const double largest = std::max({extent[0], extent[1], extent[2]});
    // Twice the largest extent rounds every axis to one cell.
    double hi = std::ceil(largest * 200.0) + 1.0;
    double lo = std::round(size * 100.0);
    // Below 2^53, every whole number of hundredths is exact in a double. Past that point, or when
    // the current size already reaches hi, or when even one cell per axis fails, there is nothing
    // to search.
    if (!(hi < 9007199254740992.0) || lo >= hi ||
        sizeGrid(extent, hi / 100.0, toolDiameter).fit != GridFit::fits) {
        return 0.0;
    }
    // lo does not fit, hi does.
    while (hi - lo > 1.0) {
        // The bisection relies on sizeGrid's fit never worsening as the size grows. It ends with
        // hi one hundredth above a failing lo. Example: lo 150 and hi 2001 test 1075 first.
        const double mid = std::floor((lo + hi) / 2.0);
        if (sizeGrid(extent, mid / 100.0, toolDiameter).fit == GridFit::fits) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    return hi / 100.0;
}

// Direction d = 2a (positive) or 2a + 1 (negative) of axis a.
constexpr int axisOf(int d) {
    return d / 2;
}

// A column's first and last crossing positions along its axis. crossed stays false for a column
// with no crossing, which the labelling then treats as open over its whole length.
struct ColumnSpan {
    float first = 0.0f;
    float last = 0.0f;
    bool crossed = false;
};

struct GridShape {
    std::array<std::int32_t, 3> dim{};
    std::size_t nx = 0;
    std::size_t nxy = 0;
    std::size_t cells = 0;

    explicit GridShape(const std::array<std::int32_t, 3>& d)
        : dim(d),
          nx(static_cast<std::size_t>(d[0])),
          nxy(nx * static_cast<std::size_t>(d[1])),
          cells(nxy * static_cast<std::size_t>(d[2])) {}

    // x runs fastest: with dim {4, 5, 6}, {2, 1, 3} gives 2 + 4·1 + 20·3 = 66.
    std::size_t index(const std::array<std::size_t, 3>& ijk) const {
        return ijk[0] + nx * ijk[1] + nxy * ijk[2];
    }
};

// Length of the outermost inside intervals of a sorted column: nested entries
// (an inner shell wound like the outer one) do not add twice, and a leaving
// crossing with nothing open is ignored.
double insideLength(ColumnCrossings column) {
    int depth = 0;
    double open = 0.0;
    double inside = 0.0;
    for (const ColumnCrossing& c : column) {
        // A flag below 0 enters the solid, and only the step from depth 0 to 1 opens an interval.
        // Example: enter at 2, enter at 3, leave at 5, leave at 7 adds 7 - 2 = 5 once. An entry
        // that is never closed adds nothing.
        if (c.flag < 0) {
            if (depth == 0) {
                open = c.t;
            }
            ++depth;
        } else if (depth == 1) {
            inside += static_cast<double>(c.t) - open;
            depth = 0;
        } else if (depth > 1) {
            --depth;
        }
    }
    return inside;
}

// Column volumes of one band of an axis into `result`; records each column's
// first and last crossing in `spans` for the process labelling.
void addColumnVolumes(const ColumnCrossingTable& columns, std::size_t firstColumn, int axis,
                      double extent, double area, std::vector<ColumnSpan>& spans,
                      VolumeGridResult& result) {
    const std::size_t pos = static_cast<std::size_t>(2 * axis);
    const std::size_t neg = pos + 1;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const ColumnCrossings column = columns[c];
        // A column that meets no face passes straight through, so its whole length goes to the
        // axis's penetrate volume. The division by 1000 matches the scale of cellVolume.
        if (column.empty()) {
            result.penetrateVol[static_cast<std::size_t>(axis)] += extent * area / 1000.0;
            continue;
        }
        // An odd count means an entry or exit without its partner. Such a column is counted here
        // and still measured.
        if (column.size() % 2 == 1) {
            ++result.openLineCount;
        }
        const double first = column.front().t;
        const double last = column.back().t;
        const double inside = insideLength(column);
        // Cavity for the positive direction runs from the minimum face to the first crossing; for
        // the negative direction it runs from the last crossing to the maximum face.
        result.cavityVol[pos] += first * area / 1000.0;
        result.cavityVol[neg] += (extent - last) * area / 1000.0;
        // last - inside is the part of [0, last] not inside the solid, and extent - first - inside
        // is the part of [first, extent]. Both are floored at 0.
        result.supportVol[pos] += std::max(last - inside, 0.0) * area / 1000.0;
        result.supportVol[neg] += std::max(extent - first - inside, 0.0) * area / 1000.0;
        // Each of the three axes adds its own full solid estimate, and the caller divides the sum
        // by 3.
        result.solidVol += inside * area / 1000.0;
        // Spans are indexed by the column's global index, firstColumn + c.
        spans[firstColumn + c] = {column.front().t, column.back().t, true};
    }
}

// A cell is solid when its centre lies inside: the winding depth of the z
// column's crossings up to the centre is at least 1. Fills the cells of one
// band of z columns; returns how many are solid.
std::size_t fillSolidColumns(const ColumnCrossingTable& zColumns, std::size_t firstColumn,
                             const GridShape& shape, double cellZ,
                             std::vector<std::uint8_t>& solid) {
    std::size_t solidCount = 0;
    const auto nz = static_cast<std::size_t>(shape.dim[2]);
    for (std::size_t c = 0; c < zColumns.size(); ++c) {
        const ColumnCrossings crossings = zColumns[c];
        // For z columns the t-axis is x and the u-axis is y. The column index i + nx·j is
        // therefore also the cell index in plane k = 0, and each step in k adds nxy.
        const std::size_t column = firstColumn + c;
        int depth = 0;
        std::size_t next = 0;
        for (std::size_t k = 0; k < nz; ++k) {
            // Past the last crossing the depth no longer changes: outside,
            // the rest of the column stays empty.
            if (next == crossings.size() && depth < 1) {
                break;
            }
            // Centres sit at (k + kVoxelSampleOffset)·cellZ from the grid minimum, the same origin
            // as the crossings' t. A crossing exactly at a centre already counts for that cell.
            const double centre = (static_cast<double>(k) + kVoxelSampleOffset) * cellZ;
            while (next < crossings.size() && static_cast<double>(crossings[next].t) <= centre) {
                // Entering adds 1 and leaving subtracts 1, so nested shells push the depth above 1
                // and still count as solid.
                depth += crossings[next].flag < 0 ? 1 : -1;
                ++next;
            }
            if (depth >= 1) {
                // Only solid cells are written, so the caller must zero solid first;
                // computeVolumeGrid does so before the z pass.
                solid[column + shape.nxy * k] = 1;
                ++solidCount;
            }
        }
    }
    return solidCount;
}

void labelProcessCells(const std::array<std::vector<ColumnSpan>, 3>& spans,
                       const std::array<double, 3>& extent, const std::array<double, 3>& cellSize,
                       const GridShape& shape, const std::vector<std::uint8_t>& solid,
                       double cellVolume, std::vector<std::uint8_t>& labels,
                       VolumeGridResult& result) {
    labels.assign(shape.cells, 0);
    std::array<double, 6> score{};
    for (int d = 0; d < 6; ++d) {
        // Each direction's score is its cavity volume plus the penetrate volume of its axis, which
        // both directions of that axis share.
        score[static_cast<std::size_t>(d)] =
            result.cavityVol[static_cast<std::size_t>(d)] +
            result.penetrateVol[static_cast<std::size_t>(axisOf(d))];
    }
    std::array<int, 6> order{};
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int l, int r) {
        const double sl = score[static_cast<std::size_t>(l)];
        const double sr = score[static_cast<std::size_t>(r)];
        // Higher scores go first. Equal scores put the larger direction index first, so the order
        // is fixed for any input.
        return sl != sr ? sl > sr : l > r;
    });
    for (const int d : order) {
        const int a = axisOf(d);
        const auto ua = static_cast<std::size_t>(a);
        const auto ut = static_cast<std::size_t>((a + 1) % 3);
        const auto uu = static_cast<std::size_t>((a + 2) % 3);
        const auto countT = static_cast<std::size_t>(shape.dim[ut]);
        const double top = static_cast<double>(shape.dim[ua] - 1);
        const auto label = static_cast<std::uint8_t>(d + 1);
        double& volume = result.processVol[static_cast<std::size_t>(d)];
        const std::vector<ColumnSpan>& axisSpans = spans[ua];
        for (std::size_t c = 0; c < axisSpans.size(); ++c) {
            double lo = 0.0;
            double hi = extent[ua];
            if (axisSpans[c].crossed) {
                // Odd d opens the column from its last crossing to the maximum face, and even d
                // from the minimum face to the first crossing. A column with no crossing is open
                // along its whole length.
                if (d % 2 == 1) {
                    lo = axisSpans[c].last;
                } else {
                    hi = axisSpans[c].first;
                }
            }
            // from is the first k whose centre (k + offset)·cell is at or above lo; to is the last
            // k whose centre lies below hi. Example with cell 1 and lo = hi = 2.3: from =
            // ceil(1.7999) = 2 (centre 2.5001) and to = 2 - 1 = 1 (centre 1.5001), so the range is
            // empty.
            const double from = std::max(0.0, std::ceil(lo / cellSize[ua] - kVoxelSampleOffset));
            const double to =
                std::min(std::ceil(hi / cellSize[ua] - kVoxelSampleOffset) - 1.0, top);
            if (!(from <= to)) {
                continue;
            }
            std::array<std::size_t, 3> ijk{};
            // Same layout as the rasterizer's columns: c = u·countT + t.
            ijk[ut] = c % countT;
            ijk[uu] = c / countT;
            for (auto k = static_cast<std::size_t>(from); k <= static_cast<std::size_t>(to); ++k) {
                ijk[ua] = k;
                const std::size_t cell = shape.index(ijk);
                // The first direction in score order to reach an empty cell claims it, and solid
                // cells are never labelled.
                if (solid[cell] == 0 && labels[cell] == 0) {
                    labels[cell] = label;
                    volume += cellVolume;
                }
            }
        }
    }
    // Directions with more than 0.01 of process volume are counted, and the count is then raised
    // to at least 2.
    result.processDirectionCount = static_cast<std::int32_t>(std::count_if(
        result.processVol.begin(), result.processVol.end(), [](double v) { return v > 0.01; }));
    result.processDirectionCount = std::max(result.processDirectionCount, 2);
}

// Empty, unlabelled cells deeper than sqrt(factor) mean cells below the
// surface, without the components that nowhere lie deeper than one cell.
void markUndercutCells(const GridShape& shape, const VolumeGridLayout& layout,
                       const std::vector<std::uint8_t>& solid,
                       const std::vector<std::uint8_t>& labels, double infinity, double depthFactor,
                       std::vector<std::uint8_t>& undercut) {
    const auto pad = static_cast<std::int32_t>(layout.pad);
    std::array<std::int32_t, 3> paddedDim{};
    for (std::size_t a = 0; a < 3; ++a) {
        paddedDim[a] = layout.gridDim[a] + 2 * pad;
    }
    const auto pnx = static_cast<std::size_t>(paddedDim[0]);
    const std::size_t pnxy = pnx * static_cast<std::size_t>(paddedDim[1]);
    const auto upad = static_cast<std::size_t>(pad);
    // Linear position of grid cell (0, 0, 0) in the padded grid: pad cells in along each axis.
    const std::size_t offset = upad + pnx * upad + pnxy * upad;
    // Every cell starts at infinity and only solid cells are set to 0 below, so the transform
    // measures from solid cells and padding cells are never sources.
    std::vector<double> distance(pnxy * static_cast<std::size_t>(paddedDim[2]), infinity);
    const auto nx = static_cast<std::size_t>(shape.dim[0]);
    const auto ny = static_cast<std::size_t>(shape.dim[1]);
    const auto nz = static_cast<std::size_t>(shape.dim[2]);
    const auto paddedIndex = [&](std::size_t i, std::size_t j, std::size_t k) {
        return offset + i + pnx * j + pnxy * k;
    };
    for (std::size_t k = 0; k < nz; ++k) {
        for (std::size_t j = 0; j < ny; ++j) {
            for (std::size_t i = 0; i < nx; ++i) {
                if (solid[i + nx * j + shape.nxy * k] != 0) {
                    distance[paddedIndex(i, j, k)] = 0.0;
                }
            }
        }
    }
    distanceTransform3d(distance, {paddedDim[0], paddedDim[1], paddedDim[2]}, layout.cellSize);

    // Squared threshold: meanCell² · depthFactor, raised by kUndercutDepthSlack. Example: a mean
    // cell of 1 and a factor of 2 give 2.000002, so a cell at squared distance exactly 2 is not
    // undercut.
    const double depth = layout.meanCell * (layout.meanCell * depthFactor) * kUndercutDepthSlack;
    undercut.assign(shape.cells, 0);
    bool any = false;
    for (std::size_t k = 0; k < nz; ++k) {
        for (std::size_t j = 0; j < ny; ++j) {
            for (std::size_t i = 0; i < nx; ++i) {
                const std::size_t cell = i + nx * j + shape.nxy * k;
                if (solid[cell] == 0 && labels[cell] == 0 &&
                    distance[paddedIndex(i, j, k)] > depth) {
                    undercut[cell] = 1;
                    any = true;
                }
            }
        }
    }
    if (any) {
        const double smallest =
            std::min({layout.cellSize[0], layout.cellSize[1], layout.cellSize[2]});
        // A component is cleared unless some cell of it lies beyond the smallest cell size
        // squared, with a small relative slack. The filter runs only when at least one cell was
        // marked.
        filterUndercutComponents(undercut, layout.gridDim, distance, paddedDim, pad,
                                 smallest * smallest * 1.000000001);
    }
}

// Reported volumes never go below 0; rounding of the column sums can leave a
// few ulps below.
void clampVolumes(VolumeGridResult& r) {
    const auto clamp = [](double& v) { v = std::max(v, 0.0); };
    // Each of the three direction arrays holds six entries, one per direction.
    for (double* group : {r.cavityVol.data(), r.supportVol.data(), r.processVol.data()}) {
        for (std::size_t d = 0; d < 6; ++d) {
            clamp(group[d]);
        }
    }
    for (double& v : r.penetrateVol) {
        clamp(v);
    }
    clamp(r.undercutVol);
    clamp(r.toolUnreachableVol);
    clamp(r.voidVol);
    clamp(r.solidVol);
}

void buildMeshes(const VolumeGridOptions& options, const std::array<std::int32_t, 3>& gridDim,
                 const std::vector<std::uint8_t>& labels, const std::vector<std::uint8_t>& undercut,
                 const std::vector<std::uint8_t>& unreachable, VolumeGridResult& result) {
    auto& meshes = result.meshes;
    // emitAllMeshes builds the six label meshes into slots 0 to 5, plus the undercut and
    // unreachable meshes, all uncapped, and then returns. The single-mesh options below are then
    // ignored.
    if (options.emitAllMeshes != 0) {
        for (std::uint8_t label = 1; label <= 6; ++label) {
            buildVoxelBoundaryMesh(labels, label, gridDim, kNoVoxelMeshByteCap, meshes[label - 1u]);
        }
        buildVoxelBoundaryMesh(undercut, 1, gridDim, kNoVoxelMeshByteCap,
                               meshes[kVoxelMeshUndercutSlot]);
        buildVoxelBoundaryMesh(unreachable, 1, gridDim, kNoVoxelMeshByteCap,
                               meshes[kVoxelMeshToolUnreachableSlot]);
        return;
    }
    if (options.emitUndercutMesh != 0) {
        // buildVoxelBoundaryMesh returns false when the cap is hit, and this is recorded for the
        // undercut mesh only.
        result.undercutBoundaryOversized = !buildVoxelBoundaryMesh(
            undercut, 1, gridDim, kBoundaryMeshByteCap, meshes[kVoxelMeshUndercutSlot]);
    }
    if (options.emitToolUnreachableMesh != 0) {
        // When both are requested, the full unreachable mesh takes precedence over its shell
        // cells.
        buildVoxelBoundaryMesh(unreachable, 1, gridDim, kBoundaryMeshByteCap,
                               meshes[kVoxelMeshToolUnreachableSlot]);
    } else if (options.emitToolUnreachableShell != 0) {
        collectShellCells(unreachable, 1, gridDim, meshes[kVoxelMeshToolUnreachableSlot]);
    }
}

}  // namespace

bool volumeGridOptionsWithinLimits(const VolumeGridOptions& o) {
    // A cellSize of 0 is allowed and selects the automatic size; negative, infinite or NaN values
    // fail.
    return std::isfinite(o.cellSize) && o.cellSize >= 0.0 && o.toolDiameter > 0.0 &&
           o.toolDiameter <= 1000.0 && o.fibonacciDirections <= 512 &&
           o.extraFibonacciDirections <= 1024 && o.maxCellsPerAxis >= 1 &&
           o.maxCellsPerAxis <= 512 && std::isfinite(o.undercutDepthFactor) &&
           o.undercutDepthFactor >= 0.0;
}

VolumeGridLayout planVolumeGridLayout(const std::array<double, 3>& extent,
                                      const VolumeGridOptions& options) {
    VolumeGridLayout layout;
    // Any cellSize not above 0, NaN included, selects the automatic size.
    const bool automatic = !(options.cellSize > 0.0);
    double size = automatic ? autoCellSize(extent[0], extent[1], extent[2]) : options.cellSize;
    const double perAxis =
        std::max({extent[0], extent[1], extent[2]}) / static_cast<double>(options.maxCellsPerAxis);
    // The size is raised so that the largest extent needs at most maxCellsPerAxis cells, then
    // rounded up to hundredths. Example: extent 300 with 128 cells per axis gives 2.34375, raised
    // to 2.35.
    if (size < perAxis) {
        size = std::ceil(perAxis * 100.0) / 100.0;
    }
    if (!(size > 0.0) || !std::isfinite(size)) {
        layout.message = "grid size collapsed to zero";
        return layout;
    }
    SizedGrid grid = sizeGrid(extent, size, options.toolDiameter);
    // Only an automatic size is raised to the smallest fitting one; an explicit size that fails
    // reports the fit message instead.
    if (grid.fit != GridFit::fits && automatic) {
        const double raised = smallestFittingSize(extent, size, options.toolDiameter);
        if (raised > 0.0) {
            size = raised;
            grid = sizeGrid(extent, size, options.toolDiameter);
        }
    }
    // The layout keeps the size, dims and cell sizes even on failure, filled as far as sizeGrid
    // got, so callers can report them.
    layout.gridSize = size;
    layout.gridDim = grid.gridDim;
    layout.cellSize = grid.cellSize;
    layout.meanCell = grid.meanCell;
    layout.pad = grid.pad;
    if (grid.fit != GridFit::fits) {
        layout.message = fitMessage(grid.fit);
        return layout;
    }
    layout.ok = true;
    return layout;
}

AnalysisResult computeVolumeGrid(const FlatIndexedMesh& mesh, const Bounds3& bounds,
                                 const VolumeGridOptions& options, VolumeGridResult& result) {
    result = VolumeGridResult{};
    if (mesh.vertices.empty() || mesh.indices.empty()) {
        return failure("mesh is empty");
    }
    if (!volumeGridOptionsWithinLimits(options)) {
        return failure("volume grid options exceed supported limits");
    }
    const std::array<double, 3> lo{bounds.min.x, bounds.min.y, bounds.min.z};
    const std::array<double, 3> hi{bounds.max.x, bounds.max.y, bounds.max.z};
    std::array<double, 3> extent{};
    for (std::size_t a = 0; a < 3; ++a) {
        extent[a] = hi[a] - lo[a];
        if (!std::isfinite(lo[a]) || !std::isfinite(hi[a]) || !std::isfinite(extent[a])) {
            return failure("non-finite bounding box");
        }
    }
    for (const double e : extent) {
        // A zero extent on any axis fails here, before the grid is sized.
        if (!(e > 0.0)) {
            return failure("degenerate bounding box");
        }
    }

    const VolumeGridLayout layout = planVolumeGridLayout(extent, options);
    result.gridSize = layout.gridSize;
    // gridDim[0] stays 0 when sizeGrid stopped at the first axis. Otherwise the grid is reported
    // even when the layout failed.
    if (layout.gridDim[0] > 0) {
        result.gridDim = layout.gridDim;
        result.cellSize = layout.cellSize;
        result.origin = lo;
        for (std::size_t a = 0; a < 3; ++a) {
            // Position of the first cell's sample point, kVoxelSampleOffset cells in from the
            // minimum corner along each axis.
            result.sampleOrigin[a] = std::fma(layout.cellSize[a], kVoxelSampleOffset, lo[a]);
        }
    }
    if (!layout.ok) {
        return {false, layout.message};
    }
    const GridShape shape(layout.gridDim);
    const std::array<double, 3>& cell = layout.cellSize;
    // The division by 1000 puts cellVolume on the same scale as the column volumes (length · area
    // / 1000).
    const double cellVolume = cell[0] * cell[1] * cell[2] / 1000.0;

    double start = nowMs();
    std::array<std::vector<ColumnSpan>, 3> spans;
    std::vector<std::uint8_t> solid;
    std::size_t solidCells = 0;
    double solidMs = 0.0;
    for (int a = 0; a < 3; ++a) {
        const auto ua = static_cast<std::size_t>(a);
        const auto ut = static_cast<std::size_t>((a + 1) % 3);
        const auto uu = static_cast<std::size_t>((a + 2) % 3);
        spans[ua].assign(static_cast<std::size_t>(layout.gridDim[ut]) *
                             static_cast<std::size_t>(layout.gridDim[uu]),
                         ColumnSpan{});
        // solid is allocated only before the z pass, the only pass whose bands fill it.
        if (a == 2) {
            solid.assign(shape.cells, 0);
        }
        // Each band is consumed before the next is built, so spans and solid are written band by
        // band.
        rasterizeColumnBands(
            mesh, bounds, a, cell, layout.gridDim[ut], layout.gridDim[uu], kColumnBandCrossings,
            [&](std::size_t first, const ColumnCrossingTable& band) {
                addColumnVolumes(band, first, a, extent[ua], cell[ut] * cell[uu], spans[ua],
                                 result);
                if (a == 2) {
                    const double fillStart = nowMs();
                    solidCells += fillSolidColumns(band, first, shape, cell[2], solid);
                    solidMs += nowMs() - fillStart;
                }
            });
    }
    result.solidVol /= 3.0;
    // Every non-solid cell counts toward the void volume.
    result.voidVol = cellVolume * static_cast<double>(shape.cells - solidCells);
    double now = nowMs();
    // Time spent filling solid cells is reported separately and left out of the rasterize time.
    result.ms.rasterize = now - start - solidMs;
    result.ms.solidGrid = solidMs;

    start = now;
    std::vector<std::uint8_t> labels;
    labelProcessCells(spans, extent, cell, shape, solid, cellVolume, labels, result);
    // Nothing later reads the spans, so their memory is released here.
    spans = {};
    now = nowMs();
    result.ms.process = now - start;

    start = now;
    // far is the sum of the extents + 3·tool diameter + 3·meanCell. infinity is (2·far)², the
    // squared-distance value left in cells no solid cell reaches; it is also passed to the tool
    // reach frame.
    const double far =
        std::fma(layout.meanCell, 3.0,
                 std::fma(0.5 * options.toolDiameter, 6.0, (extent[0] + extent[1]) + extent[2]));
    const double infinity = far * (far * 4.0);
    std::vector<std::uint8_t> undercut;
    markUndercutCells(shape, layout, solid, labels, infinity, options.undercutDepthFactor,
                      undercut);
    // The mask's words are moved into the result.
    CellMask mask = packCellMask(undercut, layout.gridDim);
    result.undercutBits = std::move(mask.words);
    result.undercutMin = mask.min;
    result.undercutMax = mask.max;
    result.undercutCount = mask.count;
    result.undercutVol = cellVolume * static_cast<double>(result.undercutCount);
    now = nowMs();
    result.ms.undercut = now - start;

    start = now;
    const VoxelGridFrame frame{layout.gridDim, cell, kVoxelSampleOffset, infinity};
    std::vector<std::uint8_t> unreachable;
    std::uint64_t unreachableCount = 0;
    // A ToolReachBudgetExceeded ends the call as a failure with its message, and the volumes
    // filled so far stay in result unclamped.
    try {
        unreachableCount = computeToolReach(mesh, frame, options, solid, undercut, unreachable);
    } catch (const ToolReachBudgetExceeded& e) {
        return {false, e.what()};
    }
    result.toolUnreachableVol = cellVolume * static_cast<double>(unreachableCount);
    now = nowMs();
    result.ms.toolReach = now - start;

    const bool anyMesh = options.emitAllMeshes != 0 || options.emitToolUnreachableShell != 0 ||
                         options.emitToolUnreachableMesh != 0 || options.emitUndercutMesh != 0;
    if (anyMesh) {
        start = now;
        buildMeshes(options, layout.gridDim, labels, undercut, unreachable, result);
        result.ms.mesh = nowMs() - start;
    }
    // Clamping runs last, after every volume has been summed.
    clampVolumes(result);
    return {true, {}};
}

}  // namespace vantrel
