/*
 * Tests computeToolReach, which clears the undercut cells of a voxel grid that a round tool can
 * reach along the directions from collectReachDirections and returns how many stay. Grids are
 * built by hand from predicates on cell centres, with undercut marked as the volume grid marks it.
 * literalToolReach is a slow reference taking one target and one disc offset at a time: exterior
 * flood, a height map per direction, the tool footprint, then optional removal of thin leftovers.
 * Random and table-driven parts must match it cell for cell; other tests check crease probes, the
 * Fibonacci sphere and the work budget.
 */
#include "analysis/grid/tool_reach.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "meshcore/vec3_math.h"

namespace vantrel {
namespace tool_reach_test {

// Start value for running minima and maxima; as -kInf it also marks map cells without a height or
// a descent.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Cell grids built by hand from predicates on the cell centres.
struct Grid {
    // makeGrid sets only gridDim, cellSize and infinity; sampleOffset keeps its default and places
    // the cell centres.
    VoxelGridFrame frame;
    // One byte per cell, nonzero for solid, in the x-fastest order of index().
    std::vector<std::uint8_t> solid;
    // Nonzero for target cells, in the same layout as solid.
    std::vector<std::uint8_t> undercut;

    // The first cast makes the whole product size_t.
    std::size_t cells() const {
        return static_cast<std::size_t>(frame.gridDim[0]) * frame.gridDim[1] * frame.gridDim[2];
    }
    // x fastest: in an 80 x 40 x 40 grid, (1, 2, 3) is 1 + 80 (2 + 40 * 3) = 9761.
    std::size_t index(int i, int j, int k) const {
        return static_cast<std::size_t>(i + frame.gridDim[0] * (j + frame.gridDim[1] * k));
    }
    // The grid's low corner is at (0, 0, 0); each centre lies sampleOffset of a cell past its
    // cell's low corner on every axis.
    Vec3 centre(int i, int j, int k) const {
        return {(i + frame.sampleOffset) * frame.cellSize[0],
                (j + frame.sampleOffset) * frame.cellSize[1],
                (k + frame.sampleOffset) * frame.cellSize[2]};
    }
};

Grid makeGrid(std::array<std::int32_t, 3> dim, std::array<double, 3> cell,
              const std::function<bool(const Vec3&)>& isSolid) {
    Grid g;
    g.frame.gridDim = dim;
    g.frame.cellSize = cell;
    g.frame.infinity = 1e12;
    // Undercut starts clear for markUndercut or the test to fill.
    g.solid.assign(g.cells(), 0);
    g.undercut.assign(g.cells(), 0);
    for (int k = 0; k < dim[2]; ++k) {
        for (int j = 0; j < dim[1]; ++j) {
            for (int i = 0; i < dim[0]; ++i) {
                g.solid[g.index(i, j, k)] = isSolid(g.centre(i, j, k)) ? 1 : 0;
            }
        }
    }
    return g;
}

// Undercut as the volume grid marks it on these parts: empty cells that no
// axis column opens (`labelled`) and that have no solid face neighbour.
void markUndercut(Grid& g, const std::function<bool(const Vec3&)>& labelled) {
    const auto& dim = g.frame.gridDim;
    for (int k = 0; k < dim[2]; ++k) {
        for (int j = 0; j < dim[1]; ++j) {
            for (int i = 0; i < dim[0]; ++i) {
                // Solid cells and cells in an opened column are never targets.
                if (g.solid[g.index(i, j, k)] != 0 || labelled(g.centre(i, j, k))) {
                    continue;
                }
                // A cell touching solid across a face is left out; neighbours outside the grid do
                // not count as solid.
                bool besideSolid = false;
                const int offsets[6][3] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                           {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
                for (const auto& o : offsets) {
                    const int a = i + o[0], b = j + o[1], c = k + o[2];
                    if (a >= 0 && b >= 0 && c >= 0 && a < dim[0] && b < dim[1] && c < dim[2] &&
                        g.solid[g.index(a, b, c)] != 0) {
                        besideSolid = true;
                    }
                }
                // Writes 0 as well as 1, so a second call overwrites earlier marks.
                g.undercut[g.index(i, j, k)] = besideSolid ? 0 : 1;
            }
        }
    }
}

std::size_t countSet(const std::vector<std::uint8_t>& cells) {
    return static_cast<std::size_t>(
        std::count_if(cells.begin(), cells.end(), [](std::uint8_t c) { return c != 0; }));
}

bool inside(double v, double lo, double hi) {
    // Strict bounds: a centre lying exactly on a bound is outside.
    return v > lo && v < hi;
}

// A blind T-slot in a 40 x 20 x 20 block at 0.5 mm cells: a neck open at the
// top over a wider chamber. The chamber's overhangs are the undercut.
Grid tSlot(double neckLo, double neckHi) {
    const auto neck = [=](const Vec3& p) {
        return inside(p.x, neckLo, neckHi) && inside(p.y, 4, 16) && inside(p.z, 14, 20);
    };
    const auto chamber = [](const Vec3& p) {
        return inside(p.x, 8, 32) && inside(p.y, 4, 16) && inside(p.z, 4, 14);
    };
    // 80 x 40 x 40 cells of 0.5 mm cover the 40 x 20 x 20 mm block, solid everywhere outside the
    // neck and chamber.
    Grid g = makeGrid({80, 40, 40}, {0.5, 0.5, 0.5},
                      [&](const Vec3& p) { return !neck(p) && !chamber(p); });
    // The z columns through the neck are opened from above.
    markUndercut(g,
                 [=](const Vec3& p) { return inside(p.x, neckLo, neckHi) && inside(p.y, 4, 16); });
    return g;
}

TEST(ToolReach, TSlotChamberBehindANarrowNeckIsUnreachable) {
    const Grid g = tSlot(19, 21);
    // The chamber holds 48 x 24 x 20 cell centres; less the 4 neck columns in x and the layer
    // beside solid on each wall, each overhang is 21 x 22 x 18 = 8316 cells, at 0.125 mm^3 a cell.
    ASSERT_EQ(countSet(g.undercut), 16632u);  // 2.079 cm^3 in two overhangs
    std::vector<std::uint8_t> unreachable;
    // No target is reached, so the result equals the undercut mask.
    const std::uint64_t count =
        computeToolReach({}, g.frame, VolumeGridOptions{}, g.solid, g.undercut, unreachable);
    EXPECT_EQ(count, 16632u);
    EXPECT_EQ(unreachable, g.undercut);
}

TEST(ToolReach, TSlotChamberBehindAWideNeckIsPartlyReachable) {
    // A 12 mm neck lets the tool into part of the chamber.
    const Grid g = tSlot(14, 26);
    const std::size_t undercut = countSet(g.undercut);
    ASSERT_GT(undercut, 0u);
    std::vector<std::uint8_t> unreachable;
    const std::uint64_t count =
        computeToolReach({}, g.frame, VolumeGridOptions{}, g.solid, g.undercut, unreachable);
    EXPECT_LT(count, undercut);
    EXPECT_EQ(count, countSet(unreachable));
    // Reach only clears cells: nothing outside the undercut may come back unreachable.
    for (std::size_t n = 0; n < g.cells(); ++n) {
        ASSERT_TRUE(unreachable[n] == 0 || g.undercut[n] != 0) << "cell " << n;
    }
}

struct SealedVoidCase {
    const char* name;
    double voidSize;  // mm, centred in a 10 mm block at 1 mm cells
    bool snap;
    std::uint64_t unreachable;
};

class SealedVoidTest : public ::testing::TestWithParam<SealedVoidCase> {};

// A sealed void is never a target. With snap, a core that touches the void's
// own empty skin everywhere (2 x 2 x 2) is removed; a 4 x 4 x 4 core holds a
// cell wrapped in unreachable cells and stays.
TEST_P(SealedVoidTest, SnapRemovesOnlyThinComponents) {
    const SealedVoidCase& c = GetParam();
    // For 4 mm, centres in (3, 7) give a void 4 cells a side; without its skin beside solid that
    // leaves a 2 x 2 x 2 core of 8 targets. For 6 mm the core is 4 x 4 x 4 = 64.
    const double lo = 5.0 - c.voidSize / 2.0, hi = 5.0 + c.voidSize / 2.0;
    Grid g = makeGrid({10, 10, 10}, {1.0, 1.0, 1.0}, [&](const Vec3& p) {
        return !(inside(p.x, lo, hi) && inside(p.y, lo, hi) && inside(p.z, lo, hi));
    });
    // No column opens a sealed void.
    markUndercut(g, [](const Vec3&) { return false; });
    VolumeGridOptions options;
    options.snapHeightMapToGrid = c.snap ? 1 : 0;
    std::vector<std::uint8_t> unreachable;
    // The void is not reached from the grid's boundary, so only the snap pass can change the
    // count.
    EXPECT_EQ(computeToolReach({}, g.frame, options, g.solid, g.undercut, unreachable),
              c.unreachable);
}

INSTANTIATE_TEST_SUITE_P(Voids, SealedVoidTest,
                         ::testing::Values(SealedVoidCase{"fourMmSnapOn", 4.0, true, 0},
                                           SealedVoidCase{"fourMmSnapOff", 4.0, false, 8},
                                           SealedVoidCase{"sixMmSnapOn", 6.0, true, 64},
                                           SealedVoidCase{"sixMmSnapOff", 6.0, false, 64}),
                         [](const auto& info) { return std::string(info.param.name); });

// The projection of a cell centre that tool reach uses.
double project(const Vec3& p, const Vec3& e) {
    // Keep the grouping: another order of additions can change the last bit and so the map cell a
    // centre rounds to.
    return p.x * e.x + (p.y * e.y + p.z * e.z);
}

// ---- The literal reference: every target on its own, every disc offset one
// by one, with none of the shortcuts of the fast walk, so that the two can be
// compared cell for cell. ----

std::uint64_t literalToolReach(const FlatIndexedMesh& mesh, const VoxelGridFrame& frame,
                               const VolumeGridOptions& options,
                               const std::vector<std::uint8_t>& solid,
                               const std::vector<std::uint8_t>& undercut,
                               std::vector<std::uint8_t>& unreachable) {
    const int nx = frame.gridDim[0], ny = frame.gridDim[1], nz = frame.gridDim[2];
    const auto at = [&](int i, int j, int k) {
        return static_cast<std::size_t>(i + nx * (j + ny * k));
    };
    const auto inGrid = [&](int i, int j, int k) {
        return i >= 0 && j >= 0 && k >= 0 && i < nx && j < ny && k < nz;
    };
    const int steps[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    // Start from the undercut mask and clear targets as they are reached; with no undercut there
    // is nothing to try.
    unreachable = undercut;
    if (countSet(undercut) == 0) {
        return 0;
    }
    // Exterior flood.
    std::vector<std::uint8_t> outside(solid.size(), 0);
    std::deque<std::array<int, 3>> queue;
    for (int k = 0; k < nz; ++k) {
        for (int j = 0; j < ny; ++j) {
            for (int i = 0; i < nx; ++i) {
                const bool boundary =
                    i == 0 || j == 0 || k == 0 || i == nx - 1 || j == ny - 1 || k == nz - 1;
                if (boundary && solid[at(i, j, k)] == 0) {
                    outside[at(i, j, k)] = 1;
                    queue.push_back({i, j, k});
                }
            }
        }
    }
    while (!queue.empty()) {
        const auto c = queue.front();
        queue.pop_front();
        for (const auto& s : steps) {
            const int i = c[0] + s[0], j = c[1] + s[1], k = c[2] + s[2];
            if (inGrid(i, j, k) && solid[at(i, j, k)] == 0 && outside[at(i, j, k)] == 0) {
                outside[at(i, j, k)] = 1;
                queue.push_back({i, j, k});
            }
        }
    }
    struct Target {
        int i, j, k;
        bool reached = false;
    };
    std::vector<Target> targets;
    for (int k = 0; k < nz; ++k) {
        for (int j = 0; j < ny; ++j) {
            for (int i = 0; i < nx; ++i) {
                // Only undercut cells the flood reached are targets; those in sealed voids stay
                // unreachable unless the snap pass clears them.
                if (undercut[at(i, j, k)] != 0 && outside[at(i, j, k)] != 0) {
                    targets.push_back({i, j, k});
                }
            }
        }
    }

    // The map spacing y is the smallest cell size and bigR the tool radius in map cells, rounded
    // up: a 3 mm tool on 0.5 mm cells gives r 1.5, bigR 3 and a disc of 29 offsets.
    const double r = options.toolDiameter / 2.0;
    const double y = std::min({frame.cellSize[0], frame.cellSize[1], frame.cellSize[2]});
    const int bigR = static_cast<int>(std::ceil(r / y));
    std::vector<std::pair<int, int>> disc;
    for (int dx = -bigR; dx <= bigR; ++dx) {
        for (int dy = -bigR; dy <= bigR; ++dy) {
            if (dx * dx + dy * dy <= bigR * bigR) {
                disc.push_back({dx, dy});
            }
        }
    }
    // Thin probes use the centre cell alone in place of the disc.
    const std::vector<std::pair<int, int>> single{{0, 0}};
    // Grid extents in mm; the grid spans 0 to box on each axis.
    const double box[3] = {nx * frame.cellSize[0], ny * frame.cellSize[1], nz * frame.cellSize[2]};

    // Directions in list order; a target reached once is not tried again, and the walk ends when
    // none are left.
    for (const ReachDirection& dir : collectReachDirections(mesh, options)) {
        std::vector<Target*> live;
        for (Target& t : targets) {
            if (!t.reached) {
                live.push_back(&t);
            }
        }
        if (live.empty()) {
            break;
        }
        const Vec3 d = dir.direction;
        // The helper only has to be far from parallel to d; e1 = h x d normalised and e2 = d x e1
        // give, for a unit d, the frame of the height map.
        const Vec3 h = std::fabs(d.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
        const Vec3 c = fmaCross(h, d);
        const double len = std::sqrt(fmaSq(c));
        const Vec3 e1{c.x / len, c.y / len, c.z / len};
        const Vec3 e2 = fmaCross(d, e1);
        const auto centre = [&](const Target& t) {
            return Vec3{(t.i + frame.sampleOffset) * frame.cellSize[0],
                        (t.j + frame.sampleOffset) * frame.cellSize[1],
                        (t.k + frame.sampleOffset) * frame.cellSize[2]};
        };
        // Bounds of the live targets across the map, and their deepest projection along d.
        double min1 = kInf, max1 = -kInf, min2 = kInf, max2 = -kInf, maxD = -kInf;
        for (const Target* t : live) {
            const Vec3 p = centre(*t);
            min1 = std::min(min1, project(p, e1));
            max1 = std::max(max1, project(p, e1));
            min2 = std::min(min2, project(p, e2));
            max2 = std::max(max2, project(p, e2));
            maxD = std::max(maxD, project(p, d));
        }
        // The map reaches a tool radius plus one cell beyond the targets.
        const double margin = r + y;
        double lo1, lo2, size1, size2;
        if (options.snapHeightMapToGrid != 0) {
            // Snap puts the map's low corner on a multiple of y, with sizes measured from there;
            // without snap the map is centred on the targets.
            lo1 = y * std::floor((min1 - margin) / y);
            lo2 = y * std::floor((min2 - margin) / y);
            size1 = margin + max1 - lo1;
            size2 = margin + max2 - lo2;
        } else {
            lo1 = min1 - margin;
            lo2 = min2 - margin;
            size1 = 2 * margin + (max1 - min1);
            size2 = 2 * margin + (max2 - min2);
        }
        // Two spare columns and rows beyond the truncated size.
        const int cols = static_cast<int>(std::trunc(size1 / y)) + 2;
        const int rows = static_cast<int>(std::trunc(size2 / y)) + 2;
        const auto onMap = [&](int m, int l) { return m >= 0 && l >= 0 && m < cols && l < rows; };
        const auto& offsets = dir.thinProbe != 0 ? single : disc;

        std::vector<std::pair<int, int>> cellOf(live.size());
        std::vector<bool> takesPart(live.size());
        std::vector<std::uint8_t> f1(static_cast<std::size_t>(cols * rows), 0), f2 = f1;
        for (std::size_t n = 0; n < live.size(); ++n) {
            const Vec3 p = centre(*live[n]);
            // Each target rounds to its nearest map cell; one off the map takes no part in this
            // direction and stays unreached here.
            const int m = static_cast<int>(std::round((project(p, e1) - lo1) / y));
            const int l = static_cast<int>(std::round((project(p, e2) - lo2) / y));
            cellOf[n] = {m, l};
            takesPart[n] = onMap(m, l);
            if (!takesPart[n]) {
                continue;
            }
            // f1 marks every map cell from which a footprint could cover a target: each target
            // cell spread by the offsets.
            for (const auto& [dx, dy] : offsets) {
                if (onMap(m + dx, l + dy)) {
                    f1[static_cast<std::size_t>((l + dy) * cols + m + dx)] = 1;
                }
            }
        }
        // f2 spreads f1 once more, since every cell under a footprint centred on an f1 cell needs
        // a height.
        for (int l = 0; l < rows; ++l) {
            for (int m = 0; m < cols; ++m) {
                if (f1[static_cast<std::size_t>(l * cols + m)] == 0) {
                    continue;
                }
                for (const auto& [dx, dy] : offsets) {
                    if (onMap(m + dx, l + dy)) {
                        f2[static_cast<std::size_t>((l + dy) * cols + m + dx)] = 1;
                    }
                }
            }
        }
        // Heights stay -kInf where f2 is clear or the ray misses the grid.
        std::vector<double> heights(static_cast<std::size_t>(cols * rows), -kInf);
        for (int l = 0; l < rows; ++l) {
            for (int m = 0; m < cols; ++m) {
                if (f2[static_cast<std::size_t>(l * cols + m)] == 0) {
                    continue;
                }
                // The map cell's point in the plane through the origin spanned by e1 and e2; its
                // ray runs from there along d.
                const double a = lo1 + m * y, b = lo2 + l * y;
                const double base[3] = {a * e1.x + b * e2.x, a * e1.y + b * e2.y,
                                        a * e1.z + b * e2.z};
                const double dv[3] = {d.x, d.y, d.z};
                double v = -kInf, u = kInf;
                bool missed = false;
                // Slab clipping: v and u become the ray's entry and exit; a component under 1e-12
                // counts as parallel, and the ray misses if its base lies outside that slab.
                for (int ax = 0; ax < 3; ++ax) {
                    if (std::fabs(dv[ax]) < 1e-12) {
                        missed = missed || base[ax] < 0 || base[ax] > box[ax];
                        continue;
                    }
                    const double t0 = (0 - base[ax]) / dv[ax], t1 = (box[ax] - base[ax]) / dv[ax];
                    v = std::max(v, std::min(t0, t1));
                    u = std::min(u, std::max(t0, t1));
                }
                if (missed || v >= u) {
                    continue;
                }
                // March no further than one cell past the deepest target; if no solid is met the
                // height is that stop.
                const double stop = std::min(u, y + maxD);
                double hgt = stop;
                // Samples start a quarter cell in and step by half a cell; the first one inside a
                // solid cell sets the height.
                for (double t = v + y / 4; t < stop; t += y / 2) {
                    const double ci = std::trunc((base[0] + t * dv[0]) / frame.cellSize[0]);
                    const double cj = std::trunc((base[1] + t * dv[1]) / frame.cellSize[1]);
                    const double ck = std::trunc((base[2] + t * dv[2]) / frame.cellSize[2]);
                    if (ci >= 0 && cj >= 0 && ck >= 0 && ci < nx && cj < ny && ck < nz &&
                        solid[at(int(ci), int(cj), int(ck))] != 0) {
                        hgt = t;
                        break;
                    }
                }
                heights[static_cast<std::size_t>(l * cols + m)] = hgt;
            }
        }
        // A footprint centred on an f1 cell can descend only to the lowest height under it; a
        // footprint cell off the map or without a height gives -kInf and ends the scan.
        std::vector<double> reach(static_cast<std::size_t>(cols * rows), -kInf);
        for (int l = 0; l < rows; ++l) {
            for (int m = 0; m < cols; ++m) {
                if (f1[static_cast<std::size_t>(l * cols + m)] == 0) {
                    continue;
                }
                double lowest = kInf;
                for (const auto& [dx, dy] : offsets) {
                    lowest =
                        onMap(m + dx, l + dy)
                            ? std::min(lowest,
                                       heights[static_cast<std::size_t>((l + dy) * cols + m + dx)])
                            : -kInf;
                    if (lowest == -kInf) {
                        break;
                    }
                }
                reach[static_cast<std::size_t>(l * cols + m)] = lowest;
            }
        }
        // A target is reached if some footprint covering it, centred within the offsets of its own
        // cell, descends to or past its depth along d.
        for (std::size_t n = 0; n < live.size(); ++n) {
            if (!takesPart[n]) {
                continue;
            }
            double value = -kInf;
            for (const auto& [dx, dy] : offsets) {
                const int m = cellOf[n].first + dx, l = cellOf[n].second + dy;
                if (onMap(m, l)) {
                    value = std::max(value, reach[static_cast<std::size_t>(l * cols + m)]);
                }
            }
            if (project(centre(*live[n]), d) <= value) {
                live[n]->reached = true;
            }
        }
    }
    // Reached targets are cleared only after all directions are done.
    for (const Target& t : targets) {
        if (t.reached) {
            unreachable[at(t.i, t.j, t.k)] = 0;
        }
    }

    // Snap pass: each face-connected component of unreachable cells stays only if some cell in it
    // is wrapped, with all 26 neighbours inside the grid and each solid or unreachable; otherwise
    // the whole component is cleared.
    if (options.snapHeightMapToGrid != 0) {
        std::vector<std::uint8_t> seen(solid.size(), 0);
        for (int k = 0; k < nz; ++k) {
            for (int j = 0; j < ny; ++j) {
                for (int i = 0; i < nx; ++i) {
                    if (unreachable[at(i, j, k)] == 0 || seen[at(i, j, k)] != 0) {
                        continue;
                    }
                    // comp doubles as the breadth-first queue, read at index q while it grows.
                    std::vector<std::array<int, 3>> comp{{i, j, k}};
                    seen[at(i, j, k)] = 1;
                    for (std::size_t q = 0; q < comp.size(); ++q) {
                        for (const auto& s : steps) {
                            const int a = comp[q][0] + s[0], b = comp[q][1] + s[1],
                                      c = comp[q][2] + s[2];
                            if (inGrid(a, b, c) && unreachable[at(a, b, c)] != 0 &&
                                seen[at(a, b, c)] == 0) {
                                seen[at(a, b, c)] = 1;
                                comp.push_back({a, b, c});
                            }
                        }
                    }
                    bool wrapped = false;
                    for (const auto& cc : comp) {
                        bool open = false;
                        for (int dz = -1; dz <= 1; ++dz) {
                            for (int dy = -1; dy <= 1; ++dy) {
                                for (int dx = -1; dx <= 1; ++dx) {
                                    const int a = cc[0] + dx, b = cc[1] + dy, c = cc[2] + dz;
                                    open =
                                        open || !inGrid(a, b, c) ||
                                        (solid[at(a, b, c)] == 0 && unreachable[at(a, b, c)] == 0);
                                }
                            }
                        }
                        wrapped = wrapped || !open;
                    }
                    if (!wrapped) {
                        for (const auto& cc : comp) {
                            unreachable[at(cc[0], cc[1], cc[2])] = 0;
                        }
                    }
                }
            }
        }
    }
    return countSet(unreachable);
}

// Two faces meeting along the edge from `a` to a + length * axis with normals
// `angleDeg` apart (0: coplanar).
void addCrease(FlatIndexedMesh& mesh, Vec3 a, Vec3 axis, double length, double angleDeg) {
    // The axis is normalised, then u and w complete an orthonormal frame around it.
    const double n = std::sqrt(fmaSq(axis));
    axis = {axis.x / n, axis.y / n, axis.z / n};
    const Vec3 helper = std::fabs(axis.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    Vec3 u = fmaCross(axis, helper);
    const double un = std::sqrt(fmaSq(u));
    u = {u.x / un, u.y / un, u.z / un};
    const Vec3 w = fmaCross(axis, u);
    // The second flap sits 180 - angleDeg from the first around the edge: 0 gives 180, both flaps
    // in one plane on opposite sides; 30 gives 150.
    const double theta = (180.0 - angleDeg) * M_PI / 180.0;
    const auto base = static_cast<std::uint64_t>(mesh.vertices.size());
    // Vertices: the two edge ends, a point 2 mm out along u, and the same point turned by theta.
    mesh.vertices.push_back(a);
    mesh.vertices.push_back(vecAdd(a, vecScale(axis, length)));
    mesh.vertices.push_back(vecAdd(a, vecScale(u, 2.0)));
    mesh.vertices.push_back(
        vecAdd(a, vecAdd(vecScale(u, 2.0 * std::cos(theta)), vecScale(w, 2.0 * std::sin(theta)))));
    // Both triangles use the shared edge, running it in opposite directions.
    mesh.indices.insert(mesh.indices.end(), {base, base + 1, base + 2, base + 1, base, base + 3});
}

// Random blocks carved by random boxes, some of them opening to the outside,
// with a random share of the empty cells marked as undercut; cells and tools
// of several sizes, snap on and off, and a mesh with creases so thin probes
// take part.
TEST(ToolReach, MatchesTheLiteralProcedureTargetByTarget) {
    // Fixed seed, so each trial's part and options repeat.
    std::mt19937 rng(20240611);
    const auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng);
    };
    const auto pick = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    FlatIndexedMesh creased;
    addCrease(creased, {0, 0, 0}, {1.0, 0.7, 0.4}, 5.0, 30.0);
    addCrease(creased, {9, 0, 0}, {-0.3, 1.0, 0.6}, 4.0, 20.0);
    // With default options: the six, two per crease (four here), then 384 sphere directions.
    ASSERT_EQ(collectReachDirections(creased, VolumeGridOptions{}).size(), 6u + 4u + 128u + 256u);

    std::size_t someReached = 0, someKept = 0;
    for (int trial = 0; trial < 200; ++trial) {
        const std::array<std::int32_t, 3> dim{pick(5, 14), pick(5, 14), pick(5, 14)};
        const std::array<double, 3> cell{uniform(0.3, 0.8), uniform(0.3, 0.8), uniform(0.3, 0.8)};
        std::vector<std::array<double, 6>> holes;
        // One to six carving boxes, each starting from 20% before the grid to 80% into it, so some
        // open to the outside, and spanning 15% to 60% of the grid.
        for (int h = pick(1, 6); h > 0; --h) {
            std::array<double, 6> box{};
            for (int a = 0; a < 3; ++a) {
                const double size =
                    dim[static_cast<std::size_t>(a)] * cell[static_cast<std::size_t>(a)];
                const double lo = uniform(-0.2, 0.8) * size;
                box[static_cast<std::size_t>(a)] = lo;
                box[static_cast<std::size_t>(a) + 3] = lo + uniform(0.15, 0.6) * size;
            }
            holes.push_back(box);
        }
        Grid g = makeGrid(dim, cell, [&](const Vec3& p) {
            return std::none_of(holes.begin(), holes.end(), [&](const auto& b) {
                return inside(p.x, b[0], b[3]) && inside(p.y, b[1], b[4]) &&
                       inside(p.z, b[2], b[5]);
            });
        });
        for (std::size_t n = 0; n < g.cells(); ++n) {
            // 70% of empty cells become targets, beside walls too, unlike markUndercut.
            g.undercut[n] = g.solid[n] == 0 && uniform(0, 1) < 0.7 ? 1 : 0;
        }
        VolumeGridOptions options;
        options.toolDiameter = uniform(0.4, 3.0);
        // Snap alternates; every third trial has an empty mesh and so no crease directions.
        options.snapHeightMapToGrid = trial % 2 == 0 ? 1 : 0;
        // Small direction counts, zero included, so short lists are tried as well.
        options.fibonacciDirections = static_cast<std::uint32_t>(pick(0, 24));
        options.extraFibonacciDirections = static_cast<std::uint32_t>(pick(0, 12));
        const FlatIndexedMesh mesh = trial % 3 == 0 ? FlatIndexedMesh{} : creased;

        std::vector<std::uint8_t> fast, literal;
        const std::uint64_t fastCount =
            computeToolReach(mesh, g.frame, options, g.solid, g.undercut, fast);
        const std::uint64_t literalCount =
            literalToolReach(mesh, g.frame, options, g.solid, g.undercut, literal);
        ASSERT_EQ(fastCount, literalCount) << "trial " << trial;
        ASSERT_EQ(fast, literal) << "trial " << trial;
        // Tallies over all trials, checked after the loop.
        someReached += countSet(g.undercut) - fastCount;
        someKept += fastCount;
    }
    // The cases exercise both outcomes.
    EXPECT_GT(someReached, 0u);
    EXPECT_GT(someKept, 0u);
}

struct CreaseCase {
    const char* name;
    Vec3 axis;
    double length;
    double angleDeg;
    bool probed;
};

class CreaseDirectionTest : public ::testing::TestWithParam<CreaseCase> {};

TEST_P(CreaseDirectionTest, OnlyModerateLongCreasesOffAxisAreProbed) {
    const CreaseCase& c = GetParam();
    FlatIndexedMesh mesh;
    addCrease(mesh, {1, 2, 3}, c.axis, c.length, c.angleDeg);
    VolumeGridOptions options;
    // Three plus two Fibonacci directions: the list is the six, the crease's two probes if any,
    // then five.
    options.fibonacciDirections = 3;
    options.extraFibonacciDirections = 2;
    const std::vector<ReachDirection> list = collectReachDirections(mesh, options);
    ASSERT_EQ(list.size(), 6u + (c.probed ? 2u : 0u) + 5u);
    for (std::size_t n = 0; n < list.size(); ++n) {
        // Probes come right after the six, at indices 6 and 7; no other entry is thin.
        EXPECT_EQ(list[n].thinProbe, c.probed && (n == 6 || n == 7) ? 1 : 0) << n;
    }
    if (c.probed) {
        // The axis, its largest component made positive, then its opposite.
        const double len = std::sqrt(fmaSq(c.axis));
        Vec3 a{c.axis.x / len, c.axis.y / len, c.axis.z / len};
        // Flip when the component of largest magnitude is negative: (0.2, -1, 0.5) becomes (-0.2,
        // 1, -0.5) before normalising.
        if (std::max({a.x, a.y, a.z}) < std::max({-a.x, -a.y, -a.z})) {
            a = {-a.x, -a.y, -a.z};
        }
        EXPECT_NEAR(list[6].direction.x, a.x, 1e-12);
        EXPECT_NEAR(list[6].direction.y, a.y, 1e-12);
        EXPECT_NEAR(list[6].direction.z, a.z, 1e-12);
        EXPECT_EQ(list[7].direction.x, -list[6].direction.x);
        EXPECT_EQ(list[7].direction.z, -list[6].direction.z);
    }
    options.snapHeightMapToGrid = 0;
    // With snap off no crease adds a direction.
    EXPECT_EQ(collectReachDirections(mesh, options).size(), 6u + 5u);
}

// Each rejected case changes one thing from the first: the angle, the length or the direction.
INSTANTIATE_TEST_SUITE_P(
    Creases, CreaseDirectionTest,
    ::testing::Values(CreaseCase{"thirtyDegrees", {1.0, 0.7, 0.4}, 5.0, 30.0, true},
                      CreaseCase{"negativeLargestComponent", {0.2, -1.0, 0.5}, 5.0, 30.0, true},
                      CreaseCase{"sixtyDegreesTooSharp", {1.0, 0.7, 0.4}, 5.0, 60.0, false},
                      CreaseCase{"coplanar", {1.0, 0.7, 0.4}, 5.0, 0.0, false},
                      CreaseCase{"halfADegreeTooFlat", {1.0, 0.7, 0.4}, 5.0, 0.5, false},
                      CreaseCase{"shorterThanTwoMm", {1.0, 0.7, 0.4}, 1.9, 30.0, false},
                      CreaseCase{"alongAnAxis", {0.0, 0.0, 1.0}, 5.0, 30.0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToolReach, AtMostSixtyFourCreaseAxes) {
    std::vector<ReachDirection> sphere;
    appendFibonacciDirections(sphere, 1000, 0.0);
    FlatIndexedMesh mesh;
    int creases = 0;
    for (const ReachDirection& s : sphere) {
        const Vec3& v = s.direction;
        // Every component above 0.1 keeps a direction off all axes; 70 such creases, 3 mm long and
        // 10 mm apart in z.
        if (creases < 70 && std::min({v.x, v.y, v.z}) > 0.1) {
            addCrease(mesh, {0, 0, 10.0 * creases}, v, 3.0, 30.0);
            ++creases;
        }
    }
    ASSERT_EQ(creases, 70);
    VolumeGridOptions options;
    const std::vector<ReachDirection> list = collectReachDirections(mesh, options);
    // Only 64 crease axes are taken: 128 thin probes between the six and the 384 sphere
    // directions.
    EXPECT_EQ(list.size(), 6u + 128u + 128u + 256u);
    EXPECT_EQ(std::count_if(list.begin(), list.end(),
                            [](const ReachDirection& d) { return d.thinProbe != 0; }),
              128);
}

TEST(ToolReach, FibonacciDirections) {
    // An existing entry stays first and keeps its thinProbe flag.
    std::vector<ReachDirection> list{{{9, 9, 9}, 1}};
    appendFibonacciDirections(list, 2, 0.25);
    ASSERT_EQ(list.size(), 3u);
    // With n = 2, z runs 0.5 then -0.5, the ring radius is sqrt(1 - z^2) = sqrt(0.75), and the
    // first angle is the offset 0.25.
    EXPECT_DOUBLE_EQ(list[1].direction.x, std::cos(0.25) * std::sqrt(0.75));
    EXPECT_DOUBLE_EQ(list[1].direction.y, std::sin(0.25) * std::sqrt(0.75));
    EXPECT_DOUBLE_EQ(list[1].direction.z, 0.5);
    EXPECT_DOUBLE_EQ(list[2].direction.x, std::cos(3.883222077450933 + 0.25) * std::sqrt(0.75));
    EXPECT_DOUBLE_EQ(list[2].direction.z, -0.5);
    EXPECT_EQ(list[2].thinProbe, 0);
    // A count of zero appends nothing.
    appendFibonacciDirections(list, 0, 0.0);
    EXPECT_EQ(list.size(), 3u);
}

struct BudgetCase {
    const char* name;
    double toolDiameter;
    double budget;
};

class ToolReachBudgetTest : public ::testing::TestWithParam<BudgetCase> {};

// Work beyond the budget, or a disc too wide for any height map, fails with
// its reason instead of running on.
TEST_P(ToolReachBudgetTest, FailsWithItsReason) {
    const BudgetCase& c = GetParam();
    const Grid g = tSlot(19, 21);
    VolumeGridOptions options;
    options.toolDiameter = c.toolDiameter;
    std::vector<std::uint8_t> unreachable;
    try {
        // The last argument replaces the default work budget.
        computeToolReach({}, g.frame, options, g.solid, g.undercut, unreachable, c.budget);
        FAIL() << "no failure";
    } catch (const ToolReachBudgetExceeded& e) {
        EXPECT_STREQ(e.what(), "tool reach work budget exceeded");
    }
}

// A 4 mm tool on the T-slot runs past a budget of 1e6; a 1000 mm disc fails even under the default
// budget.
INSTANTIATE_TEST_SUITE_P(Budgets, ToolReachBudgetTest,
                         ::testing::Values(BudgetCase{"smallBudget", 4.0, 1e6},
                                           BudgetCase{"discWiderThanAnyMap", 1000.0,
                                                      kToolReachWorkBudget}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The fast walk against the literal procedure on small parts, at
// several cell sizes, tools and direction sets. ----

// A part as a predicate on a cell centre and its extents (mm).
struct TablePart {
    // Part size in mm; the grid divides it evenly.
    std::array<double, 3> extent;
    std::function<bool(const Vec3&)> solid;
};

// The T-slot block with a 4 mm neck: a 3 mm tool reaches part of the chamber.
TablePart tSlotBlock() {
    // The neck spans z 13 to 21, from inside the chamber to past the top at 20, so it opens both.
    return {{40, 20, 20}, [](const Vec3& p) {
                const bool chamber = inside(p.x, 8, 32) && inside(p.y, 4, 16) && inside(p.z, 4, 14);
                const bool neck = inside(p.x, 18, 22) && inside(p.y, 4, 16) && inside(p.z, 13, 21);
                return !chamber && !neck;
            }};
}

// A base plate and an upright, with a hole through the plate and a 2 mm slot
// across its top, too narrow for the tools.
TablePart lBracket() {
    return {{30, 20, 26}, [](const Vec3& p) {
                // A base plate below z 6 with a through hole and a 2 mm slot above z 2, plus an
                // upright at x < 4 over the full height.
                const bool hole = inside(p.x, 12, 18) && inside(p.y, 8, 12);
                const bool slot = inside(p.x, 22, 24) && p.z > 2;
                return (p.z < 6 && !hole && !slot) || p.x < 4;
            }};
}

// A 20 mm cube with a blind hole from the top and a narrower one from the side.
TablePart cubeWithBlindHoles() {
    return {{20, 20, 20}, [](const Vec3& p) {
                // Top hole: radius 3 about x = y = 10, from z 8 up; side hole: radius 2 about y =
                // 10, z = 5, from x 0 to 8.
                const double top = (p.x - 10) * (p.x - 10) + (p.y - 10) * (p.y - 10);
                const double side = (p.y - 10) * (p.y - 10) + (p.z - 5) * (p.z - 5);
                return !(top < 9 && p.z > 8) && !(side < 4 && p.x < 8);
            }};
}

// A block with a blind dovetail groove, 6 mm wide at the top and 12 mm at its
// floor, 22 mm long and turned `turnDeg` from the y axis: its flanks overhang.
TablePart dovetailBlock(double turnDeg) {
    const double turn = turnDeg * M_PI / 180.0;
    const double c = std::cos(turn), s = std::sin(turn);
    return {{30, 30, 16}, [=](const Vec3& p) {
                // The groove's half-width is 3 + (16 - z) 3/8: 3 at the top, z 16, and 6 at the
                // floor, z 8, so the flanks lean outward going down.
                const double across = (p.x - 15) * c - (p.y - 15) * s;
                const double along = (p.x - 15) * s + (p.y - 15) * c;
                return !(p.z > 8 && std::fabs(along) < 11 &&
                         std::fabs(across) < 3 + (16 - p.z) * 3 / 8);
            }};
}

enum class Targets { columnsClosed, everyEmptyCell };

// Empty cells without a solid face neighbour that are targets: every one, or,
// as the volume grid marks them, those that no axis column from the grid's
// side reaches through empty cells.
void markTableUndercut(Grid& g, Targets targets) {
    const auto& dim = g.frame.gridDim;
    std::vector<std::uint8_t> open(g.cells(), 0);
    if (targets == Targets::columnsClosed) {
        // For each axis, every line along it is opened from both ends up to its first solid cell;
        // a line without solid opens entirely.
        for (int a = 0; a < 3; ++a) {
            const int b = (a + 1) % 3, c = (a + 2) % 3;
            for (int u = 0; u < dim[b]; ++u) {
                for (int v = 0; v < dim[c]; ++v) {
                    const auto at = [&](int w) {
                        std::array<int, 3> ijk{};
                        ijk[a] = w;
                        ijk[b] = u;
                        ijk[c] = v;
                        return g.index(ijk[0], ijk[1], ijk[2]);
                    };
                    for (int w = 0; w < dim[a] && g.solid[at(w)] == 0; ++w) {
                        open[at(w)] = 1;
                    }
                    for (int w = dim[a] - 1; w >= 0 && g.solid[at(w)] == 0; --w) {
                        open[at(w)] = 1;
                    }
                }
            }
        }
    }
    const int steps[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int k = 0; k < dim[2]; ++k) {
        for (int j = 0; j < dim[1]; ++j) {
            for (int i = 0; i < dim[0]; ++i) {
                const std::size_t n = g.index(i, j, k);
                // Solid and opened cells are never targets; the rest are targets unless a face
                // neighbour is solid.
                if (g.solid[n] != 0 || open[n] != 0) {
                    continue;
                }
                bool besideSolid = false;
                for (const auto& s : steps) {
                    const int a = i + s[0], b = j + s[1], c = k + s[2];
                    besideSolid =
                        besideSolid || (a >= 0 && b >= 0 && c >= 0 && a < dim[0] && b < dim[1] &&
                                        c < dim[2] && g.solid[g.index(a, b, c)] != 0);
                }
                g.undercut[n] = besideSolid ? 0 : 1;
            }
        }
    }
}

TablePart dovetailAlongY() {
    return dovetailBlock(0.0);
}

TablePart dovetailTurned() {
    return dovetailBlock(30.0);
}

struct PartCase {
    const char* name;
    TablePart (*part)();
    std::array<double, 3> cell;  // nominal, mm
    double toolDiameter;
    std::uint32_t fibonacci, extraFibonacci;
    bool snap;
    Targets targets;
    bool creased;  // the mesh adds crease directions, probed thin
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const PartCase& c, std::ostream* os) {
    *os << c.name;
}

class ToolReachOnPartsTest : public ::testing::TestWithParam<PartCase> {};

TEST_P(ToolReachOnPartsTest, MatchesTheLiteralProcedure) {
    const PartCase& c = GetParam();
    const TablePart part = c.part();
    std::array<std::int32_t, 3> dim{};
    std::array<double, 3> cell{};
    for (std::size_t a = 0; a < 3; ++a) {
        // The cell count rounds extent over the nominal size, then the cell is stretched to fill
        // the part exactly: 20 mm at 0.45 gives 44 cells of about 0.4545 mm.
        dim[a] = static_cast<std::int32_t>(std::lround(part.extent[a] / c.cell[a]));
        cell[a] = part.extent[a] / dim[a];
    }
    Grid g = makeGrid(dim, cell, part.solid);
    markTableUndercut(g, c.targets);
    const std::size_t undercut = countSet(g.undercut);
    // A part without targets would match trivially.
    ASSERT_GT(undercut, 0u);

    VolumeGridOptions options;
    options.toolDiameter = c.toolDiameter;
    options.fibonacciDirections = c.fibonacci;
    options.extraFibonacciDirections = c.extraFibonacci;
    options.snapHeightMapToGrid = c.snap ? 1 : 0;
    FlatIndexedMesh mesh;
    if (c.creased) {
        // The same creases as the random test, adding thin probes.
        addCrease(mesh, {0, 0, 0}, {1.0, 0.7, 0.4}, 5.0, 30.0);
        addCrease(mesh, {9, 0, 0}, {-0.3, 1.0, 0.6}, 4.0, 20.0);
    }
    std::vector<std::uint8_t> fast, literal;
    const std::uint64_t fastCount =
        computeToolReach(mesh, g.frame, options, g.solid, g.undercut, fast);
    const std::uint64_t literalCount =
        literalToolReach(mesh, g.frame, options, g.solid, g.undercut, literal);
    EXPECT_EQ(fastCount, literalCount);
    EXPECT_EQ(fast, literal);
    // Each part has targets the tool reaches and targets it does not.
    EXPECT_LT(fastCount, undercut);
    EXPECT_GT(fastCount, 0u);
}

// clang-format off
const PartCase kPartCases[] = {
    // name                        part                cell (mm)           tool  sphere sets  snap   targets                   creases
    {"tSlotRunOptions",            tSlotBlock,         {1.0, 1.0, 1.0},    2.0,  128, 256,    true,  Targets::columnsClosed,   false},
    {"tSlotHalfMm",                tSlotBlock,         {0.5, 0.5, 0.5},    3.0,  24, 8,       true,  Targets::columnsClosed,   false},
    {"tSlotUnevenCells",           tSlotBlock,         {0.6, 0.45, 0.55},  2.5,  16, 0,       false, Targets::columnsClosed,   false},
    {"tSlotEveryEmptyCell",        tSlotBlock,         {0.8, 0.8, 0.8},    2.0,  32, 16,      true,  Targets::everyEmptyCell,  true},
    {"lBracket",                   lBracket,           {0.5, 0.5, 0.5},    4.0,  24, 12,      true,  Targets::everyEmptyCell,  false},
    {"lBracketUnevenCells",        lBracket,           {0.7, 0.5, 0.6},    4.0,  16, 0,       false, Targets::everyEmptyCell,  true},
    {"blindHoles",                 cubeWithBlindHoles, {0.5, 0.5, 0.5},    5.0,  24, 8,       true,  Targets::everyEmptyCell,  false},
    {"blindHolesNarrowTool",       cubeWithBlindHoles, {0.4, 0.4, 0.4},    2.0,  12, 6,       false, Targets::everyEmptyCell,  true},
    {"dovetail",                   dovetailAlongY,     {0.5, 0.5, 0.5},    3.0,  24, 12,      true,  Targets::columnsClosed,   false},
    {"dovetailTurned",             dovetailTurned,     {0.5, 0.5, 0.5},    5.0,  32, 0,       true,  Targets::columnsClosed,   false},
    {"dovetailTurnedUnevenCells",  dovetailTurned,     {0.55, 0.45, 0.5},  2.5,  16, 8,       false, Targets::everyEmptyCell,  true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Parts, ToolReachOnPartsTest, ::testing::ValuesIn(kPartCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace tool_reach_test
}  // namespace vantrel
