/*
 * Marks and filters the cells of a voxel grid held as one byte per cell, with cell n at i + nx·j +
 * nx·ny·k. A flood fill clears the 6-connected candidate components that nowhere reach a given
 * squared distance. A separable box dilation makes one running-window line pass per axis and finds
 * the cells whose surrounding cube holds no solid cell. A packer turns a byte grid into a bit mask
 * with bounds and a count. Every vector passed in must hold at least nx·ny·nz entries.
 */
#include "analysis/grid/voxel_cell_filters.h"

#include <cstddef>

namespace vantrel {
namespace {

// out[x] = 1 where in holds a non-zero byte within `radius` of x along one
// line of n cells `stride` apart: a running count over the window.
void dilateLine(const std::uint8_t* in, std::uint8_t* out, std::size_t n, std::size_t stride,
                std::size_t radius) {
    // The window for x = 0 spans [0, radius], so this loop primes the count with [0, radius - 1]
    // and the main loop adds cell radius. With radius 0 nothing is primed, and out becomes a 0/1
    // copy of in.
    std::size_t count = 0;
    for (std::size_t x = 0; x < radius && x < n; ++x) {
        count += in[x * stride] != 0 ? 1 : 0;
    }
    for (std::size_t x = 0; x < n; ++x) {
        if (x + radius < n) {
            count += in[(x + radius) * stride] != 0 ? 1 : 0;
        }
        // Cell x - radius - 1 leaves the window here. It was counted earlier, because each cell
        // enters once, either in the priming loop or when x reaches its index minus radius. Reads
        // of in run ahead of writes to out, so in and out must not share memory. Example with
        // radius 1 and in 0 1 0 0: the counts are 1, 1, 1, 0, so out is 1 1 1 0.
        if (x > radius) {
            count -= in[(x - radius - 1) * stride] != 0 ? 1 : 0;
        }
        out[x * stride] = count != 0 ? 1 : 0;
    }
}

}  // namespace

std::uint64_t filterUndercutComponents(std::vector<std::uint8_t>& candidates,
                                       const std::array<std::int32_t, 3>& gridDim,
                                       const std::vector<double>& paddedDistance,
                                       const std::array<std::int32_t, 3>& paddedDim,
                                       std::int32_t pad, double limit) {
    const std::size_t nx = static_cast<std::size_t>(gridDim[0]);
    const std::size_t ny = static_cast<std::size_t>(gridDim[1]);
    const std::size_t nz = static_cast<std::size_t>(gridDim[2]);
    const std::size_t cells = nx * ny * nz;
    const std::size_t pnx = static_cast<std::size_t>(paddedDim[0]);
    const std::size_t pny = static_cast<std::size_t>(paddedDim[1]);
    const std::size_t p = static_cast<std::size_t>(pad);

    std::vector<std::uint8_t> visited(cells, 0);
    std::vector<std::size_t> component;
    std::uint64_t cleared = 0;
    // Each unvisited candidate starts a new component. Visited marks persist, so a cell joins
    // exactly one component, whether that component is cleared or kept.
    for (std::size_t start = 0; start < cells; ++start) {
        if (candidates[start] == 0 || visited[start] != 0) {
            continue;
        }
        component.clear();
        component.push_back(start);
        visited[start] = 1;
        // Once deep is set, the fill still runs to the end, so every cell of the component is
        // marked visited and none seeds a second search.
        bool deep = false;
        // The component list doubles as the breadth-first queue.
        for (std::size_t head = 0; head < component.size(); ++head) {
            const std::size_t n = component[head];
            // Example with nx = 4 and ny = 3: n = 17 gives i = 1, j = 1, k = 1, since 1 + 4·1 +
            // 12·1 = 17.
            const std::size_t i = n % nx;
            const std::size_t j = (n / nx) % ny;
            const std::size_t k = n / (nx * ny);
            // The padded grid has pad extra cells before each axis, so cell (i, j, k) sits at (i +
            // pad, j + pad, k + pad), with row length pnx and plane size pnx·pny.
            if (!deep && paddedDistance[(i + p) + pnx * ((j + p) + pny * (k + p))] > limit) {
                deep = true;
            }
            const auto visit = [&](std::size_t m) {
                if (candidates[m] != 0 && visited[m] == 0) {
                    visited[m] = 1;
                    component.push_back(m);
                }
            };
            if (i + 1 < nx)
                visit(n + 1);
            if (i > 0)
                visit(n - 1);
            if (j + 1 < ny)
                visit(n + nx);
            if (j > 0)
                visit(n - nx);
            if (k + 1 < nz)
                visit(n + nx * ny);
            if (k > 0)
                visit(n - nx * ny);
        }
        if (!deep) {
            for (const std::size_t n : component) {
                candidates[n] = 0;
            }
            cleared += component.size();
        }
    }
    return cleared;
}

void markSolidClearance(const std::vector<std::uint8_t>& solid,
                        const std::array<std::int32_t, 3>& gridDim, std::int32_t radius,
                        std::uint8_t bit, std::vector<std::uint8_t>& clearance) {
    const auto nx = static_cast<std::size_t>(gridDim[0]);
    const auto ny = static_cast<std::size_t>(gridDim[1]);
    const auto nz = static_cast<std::size_t>(gridDim[2]);
    const auto r = static_cast<std::size_t>(radius);
    // A cube is a box dilation: one pass per axis, alternating two buffers.
    std::vector<std::uint8_t> a(solid.size()), b(solid.size());
    // Pass along x: each of the ny·nz rows is contiguous with stride 1, read from solid and
    // written into a.
    for (std::size_t line = 0; line < ny * nz; ++line) {
        dilateLine(solid.data() + line * nx, a.data() + line * nx, nx, 1, r);
    }
    // Pass along y: one line per (i, k), with cells nx apart, read from a and written into b.
    for (std::size_t k = 0; k < nz; ++k) {
        for (std::size_t i = 0; i < nx; ++i) {
            const std::size_t first = i + nx * ny * k;
            dilateLine(a.data() + first, b.data() + first, ny, nx, r);
        }
    }
    // Pass along z: one line per (i, j) of the first plane, with cells nx·ny apart, read from b
    // and written back into a. Afterwards a[n] is non-zero exactly when some solid cell lies
    // within radius of n on every axis.
    for (std::size_t line = 0; line < nx * ny; ++line) {
        dilateLine(b.data() + line, a.data() + line, nz, nx * ny, r);
    }
    // Bits already set in clearance are kept, because the OR only adds bit. clearance must hold at
    // least solid.size() bytes.
    for (std::size_t n = 0; n < solid.size(); ++n) {
        clearance[n] = static_cast<std::uint8_t>(clearance[n] | (a[n] == 0 ? bit : 0));
    }
}

CellMask packCellMask(const std::vector<std::uint8_t>& cells,
                      const std::array<std::int32_t, 3>& gridDim) {
    CellMask mask;
    const std::size_t total = static_cast<std::size_t>(gridDim[0]) *
                              static_cast<std::size_t>(gridDim[1]) *
                              static_cast<std::size_t>(gridDim[2]);
    std::size_t n = 0;
    for (std::int32_t k = 0; k < gridDim[2]; ++k) {
        for (std::int32_t j = 0; j < gridDim[1]; ++j) {
            // Cells are walked in storage order, so n is the linear index of (i, j, k), and the
            // first set cell met has the smallest n.
            for (std::int32_t i = 0; i < gridDim[0]; ++i, ++n) {
                if (cells[n] == 0) {
                    continue;
                }
                // The word array is sized only when the first set cell is met. An all-zero grid
                // therefore returns empty words, bounds of -1 and a count of 0. Example: 100 cells
                // need (100 + 63) / 64 = 2 words.
                if (mask.count == 0) {
                    mask.words.assign((total + 63) / 64, 0);
                    mask.min = {i, j, k};
                    mask.max = {i, j, k};
                }
                mask.words[n / 64] |= std::uint64_t{1} << (n % 64);
                const std::array<std::int32_t, 3> c{i, j, k};
                for (int a = 0; a < 3; ++a) {
                    mask.min[a] = c[a] < mask.min[a] ? c[a] : mask.min[a];
                    mask.max[a] = c[a] > mask.max[a] ? c[a] : mask.max[a];
                }
                ++mask.count;
            }
        }
    }
    return mask;
}

}  // namespace vantrel
