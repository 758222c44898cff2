#include "analysis/stages/stage_volumes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "analysis/stages/volume_crossings.h"
#include "common/round_half_away.h"
#include "meshcore/geometry/face_records.h"

namespace vantrel {
namespace {

// Crossings kept for the process pass, over all six directions. Parts of
// stacked thin shells would otherwise grow the lists by gigabytes; ordinary
// million-face parts keep a few million.
constexpr std::size_t kCrossingBudget = 16777216;

double volumeComponent(const Vec3& v, int axis) {
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

void setComponent(Vec3& v, int axis, double value) {
    (axis == 0 ? v.x : (axis == 1 ? v.y : v.z)) = value;
}

const Vec3& axisRow(const Mat3& axes, int axis) {
    return axis == 0 ? axes.x : (axis == 1 ? axes.y : axes.z);
}

// Frame coordinates to analysis coordinates: the axes are the frame's rows.
Vec3 frameToAnalysis(const Mat3& axes, const Vec3& p) {
    return {axes.x.x * p.x + axes.y.x * p.y + axes.z.x * p.z,
            axes.x.y * p.x + axes.y.y * p.y + axes.z.y * p.z,
            axes.x.z * p.x + axes.y.z * p.y + axes.z.z * p.z};
}

Transform3x4 transformFromAxes(const Mat3& axes) {
    Transform3x4 t;
    for (int r = 0; r < 3; ++r) {
        t.m[r] = {volumeComponent(axes.x, r), volumeComponent(axes.y, r),
                  volumeComponent(axes.z, r), 0.0};
    }
    return t;
}

// Integers i with i h inside [lo, hi]; first > last when there is none.
std::pair<std::int64_t, std::int64_t> latticeRange(double lo, double hi, double h) {
    auto first = static_cast<std::int64_t>(std::ceil(lo / h));
    while (static_cast<double>(first) * h < lo) {
        ++first;
    }
    while (static_cast<double>(first - 1) * h >= lo) {
        --first;
    }
    auto last = static_cast<std::int64_t>(std::floor(hi / h));
    while (static_cast<double>(last) * h > hi) {
        --last;
    }
    while (static_cast<double>(last + 1) * h <= hi) {
        ++last;
    }
    return {first, last};
}

struct Grid {
    std::int64_t n[3] = {0, 0, 0};
    double origin[3] = {0.0, 0.0, 0.0};
    double h = 0.0;

    std::size_t cells() const { return static_cast<std::size_t>(n[0] * n[1] * n[2]); }
    std::size_t stride(int axis) const {
        return axis == 0 ? 1 : static_cast<std::size_t>(axis == 1 ? n[0] : n[0] * n[1]);
    }
    // round((coordinate - origin) / h), -1 outside the grid.
    std::int64_t cellOf(int axis, double coordinate) const {
        const double k = roundHalfAway((coordinate - origin[axis]) / h);
        if (!(k >= 0.0) || k >= static_cast<double>(n[axis])) {
            return -1;
        }
        return static_cast<std::int64_t>(k);
    }
    std::size_t index(std::int64_t x, std::int64_t y, std::int64_t z) const {
        return static_cast<std::size_t>((y + z * n[1]) * n[0] + x);
    }
};

bool testBit(const std::vector<std::uint64_t>& bits, std::size_t i) {
    return ((bits[i >> 6] >> (i & 63)) & 1u) != 0;
}
void setBit(std::vector<std::uint64_t>& bits, std::size_t i) {
    bits[i >> 6] |= std::uint64_t{1} << (i & 63);
}
void clearBit(std::vector<std::uint64_t>& bits, std::size_t i) {
    bits[i >> 6] &= ~(std::uint64_t{1} << (i & 63));
}

constexpr int kCross[3][2] = {{1, 2}, {2, 0}, {0, 1}};

struct Column {
    bool inGrid = false;      // both cross coordinates round into the grid
    std::size_t base = 0;     // cell index of the column's sample in sweep-axis cell 0
    std::uint32_t first = 0;  // into the direction's crossing store
    std::uint32_t count = 0;
};

struct DirectionSweep {
    double start = 0.0;   // sweep-axis coordinate of every column origin
    double length = 0.0;  // from the start to the far side of the box
    // Sweep-axis cell of the sample at distance m h, shared by every column:
    // -1 before the grid; the table ends where the samples leave it.
    std::vector<std::int64_t> along;
    std::vector<Column> columns;
    std::vector<double> t;
    std::vector<std::int8_t> cls;
};

std::vector<std::int64_t> alongCells(const Grid& grid, int axis, double start, double sign) {
    std::vector<std::int64_t> along;
    // The start lies at most two cells before the grid.
    for (std::int64_t m = 0; m <= grid.n[axis] + 4; ++m) {
        const double coordinate = start + sign * (static_cast<double>(m) * grid.h);
        const double k = roundHalfAway((coordinate - grid.origin[axis]) / grid.h);
        if (sign > 0.0 ? k >= static_cast<double>(grid.n[axis]) : k < 0.0) {
            break;
        }
        along.push_back(
            k >= 0.0 && k < static_cast<double>(grid.n[axis]) ? static_cast<std::int64_t>(k) : -1);
    }
    return along;
}

// Number of samples m h (m = 0, 1, ...) below `stop`.
std::int64_t samplesBelow(double stop, double h) {
    if (!(stop > 0.0)) {
        return 0;
    }
    auto m = static_cast<std::int64_t>(std::ceil(stop / h));
    while (m > 0 && static_cast<double>(m - 1) * h >= stop) {
        --m;
    }
    while (static_cast<double>(m) * h < stop) {
        ++m;
    }
    return m;
}

// Marks the empty cells between a leaving crossing and the next entering one
// (or the far side of the box) along every column of a positive sweep. The
// far side is measured from the column start, like every crossing.
void markCandidates(const Grid& grid, int axis, const DirectionSweep& sweep,
                    std::vector<std::uint64_t>& candidates) {
    const double h = grid.h;
    const std::size_t stride = grid.stride(axis);
    const auto samples = static_cast<std::int64_t>(sweep.along.size());
    for (const Column& col : sweep.columns) {
        if (!col.inGrid) {
            continue;
        }
        const std::uint32_t n = col.count;
        for (std::uint32_t k = 1; k <= n; ++k) {
            const std::int8_t left = sweep.cls[col.first + k - 1];
            const std::int8_t right = k == n ? -1 : sweep.cls[col.first + k];
            if (left != 1 || right != -1) {
                continue;
            }
            const double lo = sweep.t[col.first + k - 1];
            const double hi = k == n ? sweep.length : sweep.t[col.first + k];
            for (auto m = static_cast<std::int64_t>(std::floor(lo / h)) + 1; m < samples; ++m) {
                const double s = static_cast<double>(m) * h;
                if (!(s < hi)) {
                    break;
                }
                const std::int64_t along = sweep.along[static_cast<std::size_t>(m)];
                if (s > lo && along >= 0) {
                    setBit(candidates, col.base + static_cast<std::size_t>(along) * stride);
                }
            }
        }
    }
}

AnalysisResult volumeFailure(const char* text) {
    return makeResult(false, text);
}

AnalysisResult success() {
    return makeResult(true, "");
}

// What the phases of one volumes run share.
struct VolumesRun {
    const FaceBvh& faceBvh;
    const std::vector<Face>& faces;
    const Mat3& axes;
    const Vec3& frameMin;
    const Vec3& frameMax;
    const VolumesOptions& options;
    DirectionalVolumes& r;
    double extent[3] = {0.0, 0.0, 0.0};
    Grid grid{};
    // Empty cells a positive sweep saw between leaving and entering material;
    // the process pass takes away those it reaches.
    std::vector<std::uint64_t> candidates{};
    // Per cell: the reaching direction + 1, 7 for an undercut cell, 0 for none.
    std::vector<std::uint8_t> labels{};
    // Kept across rays so that a cast does not allocate.
    std::vector<RayHit> hits{};
    std::vector<VolumeCrossing> crossings{};
};

// The cell edge and the grid over the frame box; null, or why there is none.
const char* planGrid(VolumesRun& run) {
    const Vec3& lo = run.frameMin;
    const Vec3& hi = run.frameMax;
    double* e = run.extent;
    e[0] = hi.x - lo.x;
    e[1] = hi.y - lo.y;
    e[2] = hi.z - lo.z;
    if (!(e[0] > 0.0) || !(e[1] > 0.0) || !(e[2] > 0.0)) {
        return "degenerate bounding box";
    }
    const VolumesOptions& options = run.options;
    double h =
        options.volumesCellSize > 0.0 ? options.volumesCellSize : autoCellSize(e[0], e[1], e[2]);
    const double finest =
        std::max(std::max(e[0], e[1]), e[2]) / static_cast<double>(options.volumesGridResolution);
    // The nearest hundredth, where the voxel grid takes the next one up: each grid keeps the
    // sizes its published figures were made with.
    if (h < finest) {
        h = std::round(finest * 100.0) / 100.0;
    }
    // A resolution of 0 (which prepare refuses) would make h infinite.
    if (!(h > 0.0) || !std::isfinite(h)) {
        return "grid size collapsed to zero";
    }
    DirectionalVolumes& r = run.r;
    run.grid.h = h;
    r.gridSize = h;
    for (int a = 0; a < 3; ++a) {
        r.gridDim[a] = static_cast<std::int32_t>(std::ceil(e[a] / h) + 1.0);
        run.grid.n[a] = r.gridDim[a];
        run.grid.origin[a] = volumeComponent(lo, a);
        r.gridOrigin[a] = run.grid.origin[a];
    }
    return nullptr;
}

// Casts the columns of direction d (axis d / 2, positive when d is even),
// adding up its volumes and storing its crossings for the process pass.
// False when the crossings stored over all directions exceed the budget.
// The column loop works on local copies of the grid, the counter and the
// sums: written through the run, each store would make the compiler read
// them back after every cast.
bool sweepDirection(VolumesRun& run, int d, double orientation, DirectionSweep& sweep,
                    std::size_t& storedCrossings) {
    const Grid grid = run.grid;
    const double h = grid.h;
    const Vec3& frameMin = run.frameMin;
    const Vec3& frameMax = run.frameMax;
    DirectionalVolumes& r = run.r;
    std::vector<RayHit>& hits = run.hits;
    std::vector<VolumeCrossing>& crossings = run.crossings;
    const std::size_t faceCount = run.faces.size();
    std::uint8_t* const visible = r.visibleFaces[d].data();
    const double area = h * h;
    const int a = d / 2;
    const bool positive = d % 2 == 0;
    const int c1 = kCross[a][0];
    const int c2 = kCross[a][1];
    const double extent = run.extent[a];
    const double minA = volumeComponent(frameMin, a);
    const double maxA = volumeComponent(frameMax, a);
    sweep.start = positive ? h * (std::floor(minA / h) - 1.0) : h * (std::ceil(maxA / h) + 1.0);
    sweep.length = positive ? maxA - sweep.start : sweep.start - minA;
    sweep.along = alongCells(grid, a, sweep.start, positive ? 1.0 : -1.0);
    const double start = sweep.start;
    const double o = run.options.volumesMeasureFromBounds != 0
                         ? std::fabs((positive ? minA : maxA) - start)
                         : 0.0;
    const Vec3& axisDir = axisRow(run.axes, a);
    const Vec3 direction = positive ? axisDir : Vec3{-axisDir.x, -axisDir.y, -axisDir.z};
    const auto [first1, last1] =
        latticeRange(volumeComponent(frameMin, c1), volumeComponent(frameMax, c1), h);
    const auto [first2, last2] =
        latticeRange(volumeComponent(frameMin, c2), volumeComponent(frameMax, c2), h);
    std::size_t stored = storedCrossings;
    double penetrate = r.penetrateVol[a];
    double cavity = r.cavityVol[d];
    double support = r.supportVol[d];
    for (std::int64_t i = first1; i <= last1; ++i) {
        for (std::int64_t j = first2; j <= last2; ++j) {
            Vec3 p;
            setComponent(p, a, start);
            setComponent(p, c1, static_cast<double>(i) * h);
            setComponent(p, c2, static_cast<double>(j) * h);
            Column col;
            const std::int64_t cell1 = grid.cellOf(c1, volumeComponent(p, c1));
            const std::int64_t cell2 = grid.cellOf(c2, volumeComponent(p, c2));
            col.inGrid = cell1 >= 0 && cell2 >= 0;
            if (col.inGrid) {
                std::int64_t idx[3];
                idx[a] = 0;
                idx[c1] = cell1;
                idx[c2] = cell2;
                col.base = grid.index(idx[0], idx[1], idx[2]);
            }
            col.first = static_cast<std::uint32_t>(sweep.t.size());
            rayAllHits(run.faceBvh, frameToAnalysis(run.axes, p), direction, hits);
            if (hits.empty()) {
                penetrate += area * extent / 1000.0;
                sweep.columns.push_back(col);
                continue;
            }
            if (hits.front().face < faceCount) {
                visible[hits.front().face] = 1;
            }
            groupVolumeCrossings(hits, h, orientation, crossings);
            const std::size_t n = crossings.size();
            const double b = std::max(crossings[0].t - o, 0.0);
            if (n == 1) {
                penetrate += area * b / 1000.0;
            } else {
                cavity += area * b / 1000.0;
                double m = 0.0;
                for (std::size_t k = 0; 2 * k + 1 < n; ++k) {
                    m += crossings[2 * k + 1].t - crossings[2 * k].t;
                }
                const double last = std::max(crossings[n - 1].t - o, 0.0);
                support += area * std::max(last - m, 0.0) / 1000.0;
            }
            stored += n;
            if (stored > kCrossingBudget) {
                return false;
            }
            for (const VolumeCrossing& c : crossings) {
                sweep.t.push_back(c.t);
                sweep.cls.push_back(c.cls);
            }
            col.count = static_cast<std::uint32_t>(n);
            sweep.columns.push_back(col);
        }
    }
    storedCrossings = stored;
    r.penetrateVol[a] = penetrate;
    r.cavityVol[d] = cavity;
    r.supportVol[d] = support;
    if (positive) {
        markCandidates(grid, a, sweep, run.candidates);
    }
    return true;
}

// Process pass: the best-scored direction takes its reachable cells first.
// Answers how many candidates no direction reached.
std::size_t assignProcessCells(VolumesRun& run, const std::array<DirectionSweep, 6>& sweeps) {
    DirectionalVolumes& r = run.r;
    const Grid grid = run.grid;
    const double h = grid.h;
    std::array<int, 6> order{0, 1, 2, 3, 4, 5};
    auto score = [&](int d) { return r.cavityVol[d] + r.penetrateVol[d / 2]; };
    std::sort(order.begin(), order.end(), [&](int p, int q) {
        const double sp = score(p);
        const double sq = score(q);
        return sp != sq ? sp > sq : p > q;
    });
    run.labels.assign(grid.cells(), 0);
    // The cell walks below go through plain pointers and a local sum: a label
    // is a byte, and a byte stored through the run's vectors would make every
    // visit read their data pointers back.
    std::uint64_t* const candidates = run.candidates.data();
    std::uint8_t* const labels = run.labels.data();
    // Once every candidate is taken the remaining walks find nothing.
    std::size_t remaining = 0;
    for (const std::uint64_t word : run.candidates) {
        remaining += static_cast<std::size_t>(std::popcount(word));
    }
    const double cellVolume = h * h * h / 1000.0;
    // Every column of a direction samples the same sweep-axis cells. No cell
    // is met twice within one direction, so the walking order is free.
    struct Walk {
        std::size_t base;
        std::int64_t samples;
    };
    std::vector<Walk> walks;
    for (const int d : order) {
        if (remaining == 0) {
            break;
        }
        const DirectionSweep& sweep = sweeps[d];
        const std::size_t stride = grid.stride(d / 2);
        const auto layers = static_cast<std::int64_t>(sweep.along.size());
        walks.clear();
        for (const Column& col : sweep.columns) {
            if (!col.inGrid) {
                continue;
            }
            // A column that meets nothing passes the whole box: its cells are
            // reached straight from this side, like those before a first exit.
            double stop = sweep.length;
            if (col.count > 0) {
                const std::int8_t* cs = sweep.cls.data() + col.first;
                std::uint32_t k = 0;
                while (k < col.count && cs[k] != 1) {
                    ++k;
                }
                if (k == col.count) {
                    continue;
                }
                stop = sweep.t[col.first + k];
            }
            const std::int64_t samples = std::min(samplesBelow(stop, h), layers);
            if (samples > 0) {
                walks.push_back({col.base, samples});
            }
        }
        const auto label = static_cast<std::uint8_t>(d + 1);
        double reached = r.processVol[d];
        const auto visit = [&](std::size_t cell) {
            const std::uint64_t bit = std::uint64_t{1} << (cell & 63);
            std::uint64_t& word = candidates[cell >> 6];
            if ((word & bit) != 0) {
                word &= ~bit;
                labels[cell] = label;
                reached += cellVolume;
                --remaining;
            }
        };
        if (stride == 1) {
            // Along X a column's cells lie side by side: walk each column.
            for (const Walk& w : walks) {
                if (remaining == 0) {
                    break;
                }
                for (std::int64_t m = 0; m < w.samples; ++m) {
                    const std::int64_t along = sweep.along[static_cast<std::size_t>(m)];
                    if (along >= 0) {
                        visit(w.base + static_cast<std::size_t>(along));
                    }
                }
            }
        } else {
            // Along Y and Z neighbouring columns are near each other: walk them
            // together, one cell layer at a time.
            for (std::int64_t m = 0; !walks.empty() && remaining != 0; ++m) {
                const std::int64_t along = sweep.along[static_cast<std::size_t>(m)];
                if (along >= 0) {
                    const std::size_t offset = static_cast<std::size_t>(along) * stride;
                    for (const Walk& w : walks) {
                        visit(w.base + offset);
                    }
                }
                std::erase_if(walks, [m](const Walk& w) { return w.samples <= m + 1; });
            }
        }
        r.processVol[d] = reached;
    }
    return remaining;
}

// Solid cells: parity along +X rows, one change per group of hits at one
// distance, so a row through shared edges or vertices keeps its parity.
std::vector<std::uint64_t> solidCells(VolumesRun& run) {
    const Grid grid = run.grid;
    const double h = grid.h;
    const Vec3& frameMin = run.frameMin;
    std::vector<std::uint64_t> solid(run.candidates.size(), 0);
    std::vector<double> toggles;
    for (std::int64_t z = 0; z < grid.n[2]; ++z) {
        for (std::int64_t y = 0; y < grid.n[1]; ++y) {
            const Vec3 p{frameMin.x - 2.0 * h, frameMin.y + static_cast<double>(y) * h,
                         frameMin.z + static_cast<double>(z) * h};
            rayAllHits(run.faceBvh, frameToAnalysis(run.axes, p), run.axes.x, run.hits);
            solidToggleDistances(run.hits, h, toggles);
            std::size_t passed = 0;
            for (std::int64_t x = 0; x < grid.n[0]; ++x) {
                const double reach = static_cast<double>(x + 2) * h;
                while (passed < toggles.size() && toggles[passed] <= reach) {
                    ++passed;
                }
                if (passed % 2 == 1) {
                    setBit(solid, grid.index(x, y, z));
                }
            }
        }
    }
    return solid;
}

bool touchesSolid(const Grid& grid, const std::vector<std::uint64_t>& solid, std::int64_t x,
                  std::int64_t y, std::int64_t z) {
    for (std::int64_t dz = -1; dz <= 1; ++dz) {
        for (std::int64_t dy = -1; dy <= 1; ++dy) {
            for (std::int64_t dx = -1; dx <= 1; ++dx) {
                const std::int64_t qx = x + dx;
                const std::int64_t qy = y + dy;
                const std::int64_t qz = z + dz;
                if (qx < 0 || qy < 0 || qz < 0 || qx >= grid.n[0] || qy >= grid.n[1] ||
                    qz >= grid.n[2]) {
                    continue;
                }
                if (testBit(solid, grid.index(qx, qy, qz))) {
                    return true;
                }
            }
        }
    }
    return false;
}

// Undercut: candidates no direction reached, away from every solid cell.
// Labels them and, when cells are exported, records where they lie; answers
// their number.
std::size_t labelUndercutCells(VolumesRun& run, const std::vector<std::uint64_t>& solid) {
    const Grid grid = run.grid;
    DirectionalVolumes& r = run.r;
    std::vector<std::uint64_t>& candidates = run.candidates;
    std::size_t undercut = 0;
    const bool exportCells = run.options.volumesCellExport != 0;
    for (std::size_t w = 0; w < candidates.size(); ++w) {
        std::uint64_t bits = candidates[w];
        while (bits != 0) {
            const int bit = std::countr_zero(bits);
            bits &= bits - 1;
            const std::size_t cell = (w << 6) + static_cast<std::size_t>(bit);
            const auto x = static_cast<std::int64_t>(cell % static_cast<std::size_t>(grid.n[0]));
            const auto rest = static_cast<std::int64_t>(cell / static_cast<std::size_t>(grid.n[0]));
            const std::int64_t y = rest % grid.n[1];
            const std::int64_t z = rest / grid.n[1];
            if (touchesSolid(grid, solid, x, y, z)) {
                clearBit(candidates, cell);
                continue;
            }
            run.labels[cell] = 7;
            ++undercut;
            if (exportCells) {
                if (r.occupancy.empty()) {
                    r.occupancy.assign((grid.cells() + 63) / 64, 0);
                }
                setBit(r.occupancy, cell);
                const std::int64_t at[3] = {x, y, z};
                for (int a = 0; a < 3; ++a) {
                    const auto v = static_cast<std::int32_t>(at[a]);
                    r.occupiedMin[a] = r.occupiedMin[a] < 0 ? v : std::min(r.occupiedMin[a], v);
                    r.occupiedMax[a] = std::max(r.occupiedMax[a], v);
                }
            }
        }
    }
    return undercut;
}

// Lists the labelled cells, every stride-th one when they outnumber the
// export limit.
void exportLabelledCells(VolumesRun& run, std::size_t undercut) {
    const Grid grid = run.grid;
    const double h = grid.h;
    DirectionalVolumes& r = run.r;
    const std::vector<std::uint8_t>& labels = run.labels;
    r.occupiedCount = static_cast<std::uint32_t>(undercut);
    std::size_t total = 0;
    for (const std::uint8_t label : labels) {
        total += label != 0 ? 1 : 0;
    }
    r.voxelTotal = static_cast<std::uint32_t>(total);
    const std::size_t maxCells = run.options.volumesMaxExportCells;
    const std::size_t stride =
        maxCells > 0 && maxCells < total ? (total + maxCells - 1) / maxCells : 1;
    r.voxelStride = static_cast<std::uint32_t>(stride);
    std::size_t listed = 0;
    for (std::size_t c = 0; c < labels.size(); ++c) {
        if (labels[c] == 0) {
            continue;
        }
        if (listed++ % stride != 0) {
            continue;
        }
        const std::size_t x = c % static_cast<std::size_t>(grid.n[0]);
        const std::size_t y =
            (c / static_cast<std::size_t>(grid.n[0])) % static_cast<std::size_t>(grid.n[1]);
        const std::size_t z = c / static_cast<std::size_t>(grid.n[0] * grid.n[1]);
        r.exportedCellPositions.push_back(
            static_cast<float>(grid.origin[0] + static_cast<double>(x) * h));
        r.exportedCellPositions.push_back(
            static_cast<float>(grid.origin[1] + static_cast<double>(y) * h));
        r.exportedCellPositions.push_back(
            static_cast<float>(grid.origin[2] + static_cast<double>(z) * h));
        r.exportedCellLabels.push_back(labels[c]);
    }
}

AnalysisResult runVolumes(const FaceBvh& faceBvh, const std::vector<Vec3>& vertices,
                          const std::vector<Face>& faces, const Mat3& axes, const Vec3& frameMin,
                          const Vec3& frameMax, const VolumesOptions& options,
                          DirectionalVolumes& r) {
    if (faces.empty()) {
        return volumeFailure("no faces");
    }
    if (faceBvh.nodes.empty()) {
        return volumeFailure("bvh not built");
    }
    VolumesRun run{faceBvh, faces, axes, frameMin, frameMax, options, r};
    if (const char* problem = planGrid(run)) {
        return volumeFailure(problem);
    }
    if (options.volumesDirectional == 0 && options.volumesProcess == 0 &&
        options.volumesUndercut == 0 && options.volumesCellExport == 0) {
        return success();
    }
    run.candidates.assign((run.grid.cells() + 63) / 64, 0);
    for (auto& visible : r.visibleFaces) {
        visible.assign(faces.size(), 0);
    }

    // Entry and exit are read in the outward orientation, so a solid and its
    // inward-wound twin give the same volumes.
    const double orientation = meshSignedVolume(vertices, faces) < 0.0 ? -1.0 : 1.0;
    std::array<DirectionSweep, 6> sweeps;
    std::size_t storedCrossings = 0;
    for (int d = 0; d < 6; ++d) {
        if (!sweepDirection(run, d, orientation, sweeps[d], storedCrossings)) {
            return volumeFailure("volumes crossing budget exceeded");
        }
    }
    for (double& v : r.penetrateVol) {
        v /= 2.0;
    }
    if (options.volumesProcess == 0) {
        return success();
    }

    const std::size_t unreached = assignProcessCells(run, sweeps);
    sweeps = {};  // the column lists are done with; free them before the solid pass
    std::int32_t reached = 0;
    for (const double v : r.processVol) {
        reached += v > 0.01 ? 1 : 0;
    }
    r.processDirectionCount = std::max<std::int32_t>(2, reached);
    if (options.volumesUndercut == 0 && options.volumesCellExport == 0) {
        return success();
    }

    // Undercut cells are unreached candidates: without any, the solid cells
    // that would sort them out are not needed.
    const std::size_t undercut = unreached == 0 ? 0 : labelUndercutCells(run, solidCells(run));
    const double h = run.grid.h;
    r.undercutVol = h * h * h * static_cast<double>(undercut) / 1000.0;
    if (options.volumesCellExport != 0) {
        exportLabelledCells(run, undercut);
    }
    return success();
}

}  // namespace

AnalysisResult computeVolumes(const FaceBvh& faceBvh, const std::vector<Vec3>& vertices,
                              const std::vector<Face>& faces, const Mat3& axes,
                              const Vec3& frameMin, const Vec3& frameMax,
                              const VolumesOptions& options, DirectionalVolumes& out) {
    DirectionalVolumes result;
    result.gridToDisplayTransform = transformFromAxes(axes);
    AnalysisResult status =
        runVolumes(faceBvh, vertices, faces, axes, frameMin, frameMax, options, result);
    out = status.ok ? std::move(result) : DirectionalVolumes{};
    return status;
}

AnalysisResult computeVolumesIdentity(const FaceBvh& faceBvh, const std::vector<Vec3>& vertices,
                                      const std::vector<Face>& faces, const Vec3& frameMin,
                                      const Vec3& frameMax, const VolumesOptions& options,
                                      DirectionalVolumes& out) {
    return computeVolumes(faceBvh, vertices, faces, Mat3{}, frameMin, frameMax, options, out);
}

}  // namespace vantrel
