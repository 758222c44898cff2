#include "analysis/grid/tool_reach.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>

#include "analysis/grid/reach_disc_filter.h"
#include "analysis/grid/voxel_cell_filters.h"
#include "meshcore/vec3_math.h"

namespace vantrel {
namespace {

constexpr double kReachInf = std::numeric_limits<double>::infinity();
// Memory guard: a height map holds four doubles per cell. Legal grids at the
// run's tool stay below about 1M cells (grid diagonal plus the margins).
constexpr double kMaxMapCells = 4194304.0;

class WorkMeter {
public:
    explicit WorkMeter(double budget) : budget_(budget) {}
    void charge(double units) {
        used_ += units;
        if (!(used_ <= budget_)) {
            throw ToolReachBudgetExceeded();
        }
    }

private:
    double budget_;
    double used_ = 0.0;
};

// Nearest integer, halves away from zero, for |x| < 2^52 (x - trunc(x) is
// exact). Without branches: the halves fall either way at random.
std::int64_t nearestInteger(double x) {
    const auto t = static_cast<std::int64_t>(x);
    const double f = x - static_cast<double>(t);
    return t + static_cast<std::int64_t>(f >= 0.5) - static_cast<std::int64_t>(f <= -0.5);
}

// Targets live in bricks of 8 x 8 x 8 cells. A brick's live targets lie within
// its bounds, so per direction one box of map cells and one depth interval
// hold them all: a bound on the reaches around the box settles most bricks
// as unreached at once, and only the others are tested target by target.
constexpr std::size_t kBrickShift = 3;
// Side of the square height-map tiles over which heights are laid out.
constexpr std::int64_t kTile = 8;
// March samples advance at most half a cell per step on every axis, so from a
// cell with no solid cell within K cells the next 2 (K - 1) samples cannot
// meet one either: two such clearances, and how many samples each skips.
constexpr std::int32_t kNearClearance = 3;
constexpr std::int32_t kFarClearance = 12;
constexpr std::uint8_t kNearClear = 1;
constexpr std::uint8_t kFarClear = 2;
constexpr int kNearSkip = 2 * (kNearClearance - 1);
constexpr int kFarSkip = 2 * (kFarClearance - 1);
// Marches longer than this many steps per grid cell, summed over the
// directions so far, pay for the clearance grids.
constexpr double kClearanceAfterSteps = 8.0;
// Marks a reached target in the per-target i sequence (i stays below 65535).
constexpr std::uint16_t kReachedTarget = std::numeric_limits<std::uint16_t>::max();

// One (j, k) row of a brick's targets, i ascending: the targets share the y
// and z parts of every projection, so projections along a row are monotonic.
struct TargetRow {
    std::uint16_t j, k;
    std::uint32_t start, count;  // into the per-target i sequence
};

struct TargetBrick {
    std::uint32_t rowStart, rowCount;   // into the rows
    std::uint32_t live;                 // targets not yet reached
    std::array<std::uint16_t, 3> lo{};  // bounds of the live targets, inclusive
    std::array<std::uint16_t, 3> hi{};
};

struct Interval {
    double lo, hi;
};

// A brick on one direction's map: the map cells of its on-map targets lie in
// [m0, m1] x [l0, l1] (empty when m0 > m1 or l0 > l1); depthLo <= p . d of
// each of its targets.
struct BrickView {
    std::int64_t m0, m1, l0, l1;
    double depthLo;
};

// A cell centre's projection on e is x e.x + (y e.y + z e.z): the bracket is
// shared by a target row, and x e.x comes from a table over i. Each table is
// monotonic and rounding keeps order, so the ends of a range bound every
// projection inside it.
struct ProjectionTables {
    std::vector<double> x;
    std::vector<double> y;
    std::vector<double> z;
    Vec3 e;

    void build(const std::array<std::vector<double>, 3>& centre, const Vec3& axis) {
        e = axis;
        const auto fill = [](std::vector<double>& out, const std::vector<double>& c, double f) {
            out.resize(c.size());
            for (std::size_t i = 0; i < c.size(); ++i) {
                out[i] = c[i] * f;
            }
        };
        fill(x, centre[0], axis.x);
        fill(y, centre[1], axis.y);
        fill(z, centre[2], axis.z);
    }
    double rowPart(const TargetRow& r) const { return y[r.j] + z[r.k]; }
    Interval span(const TargetBrick& b) const {
        const auto [x0, x1] = std::minmax(x[b.lo[0]], x[b.hi[0]]);
        const auto [y0, y1] = std::minmax(y[b.lo[1]], y[b.hi[1]]);
        const auto [z0, z1] = std::minmax(z[b.lo[2]], z[b.hi[2]]);
        return {x0 + (y0 + z0), x1 + (y1 + z1)};
    }
};

// Extremes of the live targets' projections on e1, e2 and d.
struct TargetExtent {
    double min1 = kReachInf, max1 = -kReachInf;
    double min2 = kReachInf, max2 = -kReachInf;
    double maxD = -kReachInf;
};

// One direction's height map: its corner, cell size and cell counts.
struct MapFrame {
    double lo1, lo2, y;
    double colsD, rowsD;
    std::size_t cols, rows;
};

class ToolReach {
public:
    ToolReach(const VoxelGridFrame& frame, const VolumeGridOptions& options,
              const std::vector<std::uint8_t>& solid, std::vector<std::uint8_t>& unreachable,
              double budget)
        : frame_(frame),
          options_(options),
          solid_(solid),
          unreachable_(unreachable),
          meter_(budget),
          nx_(static_cast<std::size_t>(frame.gridDim[0])),
          ny_(static_cast<std::size_t>(frame.gridDim[1])),
          nz_(static_cast<std::size_t>(frame.gridDim[2])) {
        for (std::size_t a = 0; a < 3; ++a) {
            const auto n = static_cast<std::size_t>(frame.gridDim[a]);
            centre_[a].resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                centre_[a][i] = (static_cast<double>(i) + frame.sampleOffset) * frame.cellSize[a];
            }
            box_[a] = static_cast<double>(frame.gridDim[a]) * frame.cellSize[a];
        }
        cellY_ = std::min({frame.cellSize[0], frame.cellSize[1], frame.cellSize[2]});
        radius_ = 0.5 * options.toolDiameter;
    }

    void collectTargets(const std::vector<std::uint8_t>& undercut);
    bool hasTargets() const { return liveTargets_ != 0; }
    void probe(const std::vector<ReachDirection>& directions);
    void removeOpenComponents();

private:
    std::size_t cellIndex(std::size_t i, std::size_t j, std::size_t k) const {
        return i + nx_ * (j + ny_ * k);
    }

    // Calls visit with each of the up to six cells that share a face with cell c = (i, j, k).
    template <typename Visit>
    void forEachFaceNeighbour(std::size_t c, std::size_t i, std::size_t j, std::size_t k,
                              Visit&& visit) const {
        if (i + 1 < nx_) {
            visit(c + 1);
        }
        if (i > 0) {
            visit(c - 1);
        }
        if (j + 1 < ny_) {
            visit(c + nx_);
        }
        if (j > 0) {
            visit(c - nx_);
        }
        if (k + 1 < nz_) {
            visit(c + nx_ * ny_);
        }
        if (k > 0) {
            visit(c - nx_ * ny_);
        }
    }
    void probeDirection(const ReachDirection& direction);
    TargetExtent measureTargets(const ProjectionTables& p1, const ProjectionTables& p2,
                                const ProjectionTables& pd);
    void placeBricks(const MapFrame& map);
    void layOutHeights(const MapFrame& map, const Vec3& e1, const Vec3& e2, const Vec3& d,
                       double maxD, std::int64_t radius);
    // Per tile, an upper bound on the reaches of its cells whose heights
    // within R were laid out.
    void boundReaches(const MapFrame& map, std::int64_t radius);
    double reachBound(const MapFrame& map, const BrickView& v, std::int64_t radius) const;
    void testCandidates(const MapFrame& map, const ProjectionTables& p1, const ProjectionTables& p2,
                        const ProjectionTables& pd, const std::vector<std::int64_t>& widths);
    void dropReached(TargetBrick& brick);
    // The march's first solid hit along d from the grid box entry; counts its steps.
    double height(const Vec3& base, const Vec3& d, double maxD, double& steps) const;

    const VoxelGridFrame& frame_;
    const VolumeGridOptions& options_;
    const std::vector<std::uint8_t>& solid_;
    std::vector<std::uint8_t>& unreachable_;
    WorkMeter meter_;
    std::size_t nx_, ny_, nz_;
    std::array<std::vector<double>, 3> centre_;
    std::array<double, 3> box_{};
    double cellY_ = 0.0;
    double radius_ = 0.0;
    std::vector<std::int64_t> discWidths_;
    std::vector<std::int64_t> thinWidths_{0};
    std::vector<TargetBrick> bricks_;  // the bricks with live targets
    std::vector<TargetRow> rows_;
    std::vector<std::uint16_t> targetI_;
    std::uint64_t liveTargets_ = 0;
    double marchSteps_ = 0.0;
    // kNearClear and kFarClear per cell, built once the marches run long.
    std::vector<std::uint8_t> clearance_;
    // Per direction.
    std::vector<Interval> span1_, span2_, spanD_;
    std::vector<BrickView> views_;
    std::vector<std::uint32_t> candidates_;
    std::size_t tilesX_ = 0, tilesY_ = 0;
    std::vector<std::uint8_t> tileUsed_;
    std::vector<double> tileReach_, heights_, crop_, reach_, value_;
    DiscFilter filter_;
};

void ToolReach::collectTargets(const std::vector<std::uint8_t>& undercut) {
    const std::size_t cells = nx_ * ny_ * nz_;
    std::vector<std::uint8_t> exterior(cells, 0);
    std::vector<std::uint32_t> queue;
    std::size_t n = 0;
    for (std::size_t k = 0; k < nz_; ++k) {
        for (std::size_t j = 0; j < ny_; ++j) {
            for (std::size_t i = 0; i < nx_; ++i, ++n) {
                const bool boundary =
                    i == 0 || i + 1 == nx_ || j == 0 || j + 1 == ny_ || k == 0 || k + 1 == nz_;
                if (boundary && solid_[n] == 0) {
                    exterior[n] = 1;
                    queue.push_back(static_cast<std::uint32_t>(n));
                }
            }
        }
    }
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::size_t c = queue[head];
        const std::size_t i = c % nx_;
        const std::size_t j = (c / nx_) % ny_;
        const std::size_t k = c / (nx_ * ny_);
        const auto visit = [&](std::size_t m) {
            if (solid_[m] == 0 && exterior[m] == 0) {
                exterior[m] = 1;
                queue.push_back(static_cast<std::uint32_t>(m));
            }
        };
        forEachFaceNeighbour(c, i, j, k, visit);
    }
    queue = {};

    // Two scans in ascending cell order: the first counts each brick's targets
    // and rows, the second files them, so a brick's rows come in (k, j) order.
    const std::size_t bx = ((nx_ - 1) >> kBrickShift) + 1;
    const std::size_t by = ((ny_ - 1) >> kBrickShift) + 1;
    const std::size_t bz = ((nz_ - 1) >> kBrickShift) + 1;
    const auto brickOf = [&](std::size_t i, std::size_t j, std::size_t k) {
        return (i >> kBrickShift) + bx * ((j >> kBrickShift) + by * (k >> kBrickShift));
    };
    constexpr std::uint64_t kNoRow = std::numeric_limits<std::uint64_t>::max();
    std::vector<std::uint32_t> targetCount(bx * by * bz, 0), rowCount(bx * by * bz, 0);
    std::vector<std::uint64_t> lastRow(bx * by * bz, kNoRow);
    const auto forEachTarget = [&](auto&& take) {
        std::size_t c = 0;
        for (std::size_t k = 0; k < nz_; ++k) {
            for (std::size_t j = 0; j < ny_; ++j) {
                for (std::size_t i = 0; i < nx_; ++i, ++c) {
                    if (undercut[c] != 0 && exterior[c] != 0) {
                        const std::size_t b = brickOf(i, j, k);
                        const std::uint64_t row = j + ny_ * k;
                        take(b, i, j, k, lastRow[b] != row);
                        lastRow[b] = row;
                    }
                }
            }
        }
    };
    forEachTarget([&](std::size_t b, std::size_t, std::size_t, std::size_t, bool newRow) {
        ++targetCount[b];
        rowCount[b] += newRow ? 1 : 0;
    });
    std::vector<std::uint32_t> brickIndex(bx * by * bz, 0);
    std::uint32_t targets = 0, rows = 0;
    for (std::size_t b = 0; b < targetCount.size(); ++b) {
        if (targetCount[b] == 0) {
            continue;
        }
        brickIndex[b] = static_cast<std::uint32_t>(bricks_.size());
        TargetBrick brick{rows, 0, targetCount[b], {}, {}};
        brick.lo.fill(std::numeric_limits<std::uint16_t>::max());
        bricks_.push_back(brick);
        // Until the second scan, a row's start is where the brick's targets begin.
        rows_.insert(rows_.end(), rowCount[b], TargetRow{0, 0, targets, 0});
        targets += targetCount[b];
        rows += rowCount[b];
    }
    targetI_.resize(targets);
    liveTargets_ = targets;
    lastRow.assign(lastRow.size(), kNoRow);
    forEachTarget([&](std::size_t b, std::size_t i, std::size_t j, std::size_t k, bool newRow) {
        TargetBrick& brick = bricks_[brickIndex[b]];
        if (newRow) {
            TargetRow& row = rows_[brick.rowStart + brick.rowCount];
            if (brick.rowCount > 0) {
                const TargetRow& before = rows_[brick.rowStart + brick.rowCount - 1];
                row.start = before.start + before.count;
            }
            row.j = static_cast<std::uint16_t>(j);
            row.k = static_cast<std::uint16_t>(k);
            ++brick.rowCount;
        }
        TargetRow& row = rows_[brick.rowStart + brick.rowCount - 1];
        targetI_[row.start + row.count++] = static_cast<std::uint16_t>(i);
        const std::array<std::size_t, 3> c{i, j, k};
        for (std::size_t a = 0; a < 3; ++a) {
            brick.lo[a] = std::min(brick.lo[a], static_cast<std::uint16_t>(c[a]));
            brick.hi[a] = std::max(brick.hi[a], static_cast<std::uint16_t>(c[a]));
        }
    });
}

void ToolReach::probe(const std::vector<ReachDirection>& directions) {
    const double discRadius = std::ceil(radius_ / cellY_);
    // Every height map is at least 2R + 2 cells wide, so a disc too wide for
    // the map limit fails before any memory is taken for it.
    if (!(2.0 * discRadius + 2.0 <= std::sqrt(kMaxMapCells))) {
        throw ToolReachBudgetExceeded();
    }
    discWidths_ = discHalfWidths(static_cast<std::int64_t>(discRadius));
    for (const ReachDirection& direction : directions) {
        if (liveTargets_ == 0) {
            break;
        }
        probeDirection(direction);
        const auto cells = static_cast<double>(nx_ * ny_ * nz_);
        if (clearance_.empty() && marchSteps_ > kClearanceAfterSteps * cells) {
            clearance_.assign(nx_ * ny_ * nz_, 0);
            markSolidClearance(solid_, frame_.gridDim, kNearClearance, kNearClear, clearance_);
            markSolidClearance(solid_, frame_.gridDim, kFarClearance, kFarClear, clearance_);
        }
    }
}

double ToolReach::height(const Vec3& base, const Vec3& d, double maxD, double& steps) const {
    const std::array<double, 3> b{base.x, base.y, base.z};
    const std::array<double, 3> dir{d.x, d.y, d.z};
    double v = -kReachInf;
    double u = kReachInf;
    for (std::size_t a = 0; a < 3; ++a) {
        if (std::fabs(dir[a]) < 1e-12) {
            if (b[a] < 0.0 || b[a] > box_[a]) {
                return -kReachInf;
            }
            continue;
        }
        const double t0 = (0.0 - b[a]) / dir[a];
        const double t1 = (box_[a] - b[a]) / dir[a];
        v = std::max(v, std::min(t0, t1));
        u = std::min(u, std::max(t0, t1));
    }
    if (v >= u) {
        return -kReachInf;
    }
    const double stop = std::min(u, cellY_ + maxD);
    for (double t = v + cellY_ / 4.0; t < stop; t += cellY_ / 2.0) {
        steps += 1.0;
        const double x = b[0] + t * dir[0];
        const double y = b[1] + t * dir[1];
        const double z = b[2] + t * dir[2];
        const double ci = std::trunc(x / frame_.cellSize[0]);
        const double cj = std::trunc(y / frame_.cellSize[1]);
        const double ck = std::trunc(z / frame_.cellSize[2]);
        if (!(ci >= 0.0 && ci < static_cast<double>(nx_) && cj >= 0.0 &&
              cj < static_cast<double>(ny_) && ck >= 0.0 && ck < static_cast<double>(nz_))) {
            continue;
        }
        const std::size_t cell =
            cellIndex(static_cast<std::size_t>(ci), static_cast<std::size_t>(cj),
                      static_cast<std::size_t>(ck));
        if (solid_[cell] != 0) {
            return t;
        }
        if (clearance_.empty()) {
            continue;
        }
        // The samples skipped are stepped and counted all the same.
        const std::uint8_t clear = clearance_[cell];
        for (int skip = (clear & kFarClear) != 0    ? kFarSkip
                        : (clear & kNearClear) != 0 ? kNearSkip
                                                    : 0;
             skip > 0; --skip) {
            t += cellY_ / 2.0;
            if (!(t < stop)) {
                return stop;
            }
            steps += 1.0;
        }
    }
    return stop;
}

void ToolReach::probeDirection(const ReachDirection& direction) {
    const Vec3& d = direction.direction;
    const Vec3 h = std::fabs(d.x) < 0.9 ? Vec3{1.0, 0.0, 0.0} : Vec3{0.0, 1.0, 0.0};
    const Vec3 c = fmaCross(h, d);
    const double cLength = std::sqrt(fmaSq(c));
    const Vec3 e1{c.x / cLength, c.y / cLength, c.z / cLength};
    const Vec3 e2 = fmaCross(d, e1);
    ProjectionTables p1, p2, pd;
    p1.build(centre_, e1);
    p2.build(centre_, e2);
    pd.build(centre_, d);

    meter_.charge(static_cast<double>(liveTargets_));
    const TargetExtent t = measureTargets(p1, p2, pd);

    const double y = cellY_;
    const double margin = radius_ + y;
    MapFrame map{};
    map.y = y;
    double size1, size2;
    if (options_.snapHeightMapToGrid != 0) {
        map.lo1 = y * std::floor((t.min1 - margin) / y);
        map.lo2 = y * std::floor((t.min2 - margin) / y);
        size1 = margin + t.max1 - map.lo1;
        size2 = margin + t.max2 - map.lo2;
    } else {
        map.lo1 = t.min1 - margin;
        map.lo2 = t.min2 - margin;
        size1 = 2.0 * margin + (t.max1 - t.min1);
        size2 = 2.0 * margin + (t.max2 - t.min2);
    }
    map.colsD = std::trunc(size1 / y) + 2.0;
    map.rowsD = std::trunc(size2 / y) + 2.0;
    const std::vector<std::int64_t>& widths = direction.thinProbe != 0 ? thinWidths_ : discWidths_;
    const double discRows = static_cast<double>(2 * widths.size() - 1);
    if (!(map.colsD * map.rowsD <= kMaxMapCells)) {
        throw ToolReachBudgetExceeded();
    }
    // Charged as four disc passes over the whole map, each linear in the map
    // per disc row, however little of it the filters cover.
    meter_.charge(4.0 * map.colsD * map.rowsD * discRows);
    map.cols = static_cast<std::size_t>(map.colsD);
    map.rows = static_cast<std::size_t>(map.rowsD);

    // A target's value reads reaches within R of its cell, and a reach reads
    // heights within R of its own cell; so the heights within 2R of the
    // bricks' boxes are all any target needs, and a brick whose shallowest
    // target lies deeper than a bound on every reach within R of its box is
    // reached nowhere.
    const auto radius = static_cast<std::int64_t>(widths.size()) - 1;
    placeBricks(map);
    layOutHeights(map, e1, e2, d, t.maxD, radius);
    candidates_.clear();
    for (std::size_t b = 0; b < bricks_.size(); ++b) {
        const BrickView& v = views_[b];
        if (v.m0 <= v.m1 && v.l0 <= v.l1 && v.depthLo <= reachBound(map, v, radius)) {
            candidates_.push_back(static_cast<std::uint32_t>(b));
        }
    }
    if (candidates_.empty()) {
        return;
    }
    testCandidates(map, p1, p2, pd, widths);
    std::size_t kept = 0;
    for (const TargetBrick& brick : bricks_) {
        if (brick.live != 0) {
            bricks_[kept++] = brick;
        }
    }
    bricks_.resize(kept);
}

TargetExtent ToolReach::measureTargets(const ProjectionTables& p1, const ProjectionTables& p2,
                                       const ProjectionTables& pd) {
    const std::size_t count = bricks_.size();
    span1_.resize(count);
    span2_.resize(count);
    spanD_.resize(count);
    // Every target's projection lies in its brick's span, so an extreme lies in
    // a brick whose span reaches past the best bound any whole brick gives.
    double below1 = kReachInf, above1 = -kReachInf, below2 = kReachInf, above2 = -kReachInf,
           aboveD = -kReachInf;
    for (std::size_t b = 0; b < count; ++b) {
        span1_[b] = p1.span(bricks_[b]);
        span2_[b] = p2.span(bricks_[b]);
        spanD_[b] = pd.span(bricks_[b]);
        below1 = std::min(below1, span1_[b].hi);
        above1 = std::max(above1, span1_[b].lo);
        below2 = std::min(below2, span2_[b].hi);
        above2 = std::max(above2, span2_[b].lo);
        aboveD = std::max(aboveD, spanD_[b].lo);
    }
    TargetExtent t;
    for (std::size_t b = 0; b < count; ++b) {
        if (!(span1_[b].lo <= below1 || span1_[b].hi >= above1 || span2_[b].lo <= below2 ||
              span2_[b].hi >= above2 || spanD_[b].hi >= aboveD)) {
            continue;
        }
        const TargetBrick& brick = bricks_[b];
        for (std::uint32_t r = brick.rowStart; r < brick.rowStart + brick.rowCount; ++r) {
            const TargetRow& row = rows_[r];
            // Monotonic along the row, so its ends hold the extremes.
            const double b1 = p1.rowPart(row), b2 = p2.rowPart(row), bd = pd.rowPart(row);
            for (const std::uint16_t i :
                 {targetI_[row.start], targetI_[row.start + row.count - 1]}) {
                const double s1 = p1.x[i] + b1;
                const double s2 = p2.x[i] + b2;
                t.min1 = std::min(t.min1, s1);
                t.max1 = std::max(t.max1, s1);
                t.min2 = std::min(t.min2, s2);
                t.max2 = std::max(t.max2, s2);
                t.maxD = std::max(t.maxD, pd.x[i] + bd);
            }
        }
    }
    return t;
}

void ToolReach::placeBricks(const MapFrame& map) {
    views_.resize(bricks_.size());
    const auto last1 = static_cast<std::int64_t>(map.cols) - 1;
    const auto last2 = static_cast<std::int64_t>(map.rows) - 1;
    for (std::size_t b = 0; b < bricks_.size(); ++b) {
        // A target's map cell is the nearest integer to (s - lo) / Y, which lies
        // between the floor and the ceiling of the span's ends mapped alike.
        const auto cell = [&](double s, double lo, bool up) {
            const double q = (s - lo) / map.y;
            return static_cast<std::int64_t>(up ? std::ceil(q) : std::floor(q));
        };
        BrickView& v = views_[b];
        v.m0 = std::max<std::int64_t>(cell(span1_[b].lo, map.lo1, false), 0);
        v.m1 = std::min<std::int64_t>(cell(span1_[b].hi, map.lo1, true), last1);
        v.l0 = std::max<std::int64_t>(cell(span2_[b].lo, map.lo2, false), 0);
        v.l1 = std::min<std::int64_t>(cell(span2_[b].hi, map.lo2, true), last2);
        v.depthLo = spanD_[b].lo;
    }
}

void ToolReach::layOutHeights(const MapFrame& map, const Vec3& e1, const Vec3& e2, const Vec3& d,
                              double maxD, std::int64_t radius) {
    const std::int64_t reach = 2 * radius;
    tilesX_ = (map.cols + kTile - 1) / kTile;
    tilesY_ = (map.rows + kTile - 1) / kTile;
    tileUsed_.assign(tilesX_ * tilesY_, 0);
    const auto last1 = static_cast<std::int64_t>(map.cols) - 1;
    const auto last2 = static_cast<std::int64_t>(map.rows) - 1;
    for (const BrickView& v : views_) {
        if (v.m0 > v.m1 || v.l0 > v.l1) {
            continue;
        }
        const std::int64_t tx0 = std::max<std::int64_t>(v.m0 - reach, 0) / kTile;
        const std::int64_t tx1 = std::min(v.m1 + reach, last1) / kTile;
        const std::int64_t ty0 = std::max<std::int64_t>(v.l0 - reach, 0) / kTile;
        const std::int64_t ty1 = std::min(v.l1 + reach, last2) / kTile;
        for (std::int64_t ty = ty0; ty <= ty1; ++ty) {
            std::uint8_t* used = tileUsed_.data() + static_cast<std::size_t>(ty) * tilesX_;
            std::fill(used + tx0, used + tx1 + 1, std::uint8_t{1});
        }
    }
    heights_.assign(map.cols * map.rows, -kReachInf);
    const double y = map.y;
    for (std::size_t ty = 0; ty < tilesY_; ++ty) {
        for (std::size_t tx = 0; tx < tilesX_; ++tx) {
            if (tileUsed_[ty * tilesX_ + tx] == 0) {
                continue;
            }
            const std::size_t mEnd = std::min(map.cols, (tx + 1) * kTile);
            const std::size_t lEnd = std::min(map.rows, (ty + 1) * kTile);
            double steps = 0.0;
            for (std::size_t l = ty * kTile; l < lEnd; ++l) {
                for (std::size_t m = tx * kTile; m < mEnd; ++m) {
                    const double a = map.lo1 + static_cast<double>(m) * y;
                    const double b = map.lo2 + static_cast<double>(l) * y;
                    const Vec3 base{a * e1.x + b * e2.x, a * e1.y + b * e2.y, a * e1.z + b * e2.z};
                    steps += 1.0;
                    heights_[l * map.cols + m] = height(base, d, maxD, steps);
                }
            }
            meter_.charge(steps);
            marchSteps_ += steps;
        }
    }
    boundReaches(map, radius);
}

void ToolReach::boundReaches(const MapFrame& map, std::int64_t radius) {
    // A reach is the least height over the disc, so the least over a few of
    // the disc's cells bounds it from above: the centre, the four ends of the
    // axes and four diagonal cells. Heights that a narrow opening lets run
    // deep fall away unless the opening is wide enough for most of the disc.
    const auto diagonal =
        static_cast<std::int64_t>(std::floor(static_cast<double>(radius) / std::sqrt(2.0)));
    const std::array<std::array<std::int64_t, 2>, 8> offsets{{{radius, 0},
                                                              {-radius, 0},
                                                              {0, radius},
                                                              {0, -radius},
                                                              {diagonal, diagonal},
                                                              {diagonal, -diagonal},
                                                              {-diagonal, diagonal},
                                                              {-diagonal, -diagonal}}};
    const auto cols = static_cast<std::int64_t>(map.cols);
    const auto rows = static_cast<std::int64_t>(map.rows);
    tileReach_.assign(tilesX_ * tilesY_, -kReachInf);
    for (std::size_t ty = 0; ty < tilesY_; ++ty) {
        for (std::size_t tx = 0; tx < tilesX_; ++tx) {
            if (tileUsed_[ty * tilesX_ + tx] == 0) {
                continue;
            }
            const auto mEnd = std::min(cols, static_cast<std::int64_t>((tx + 1) * kTile));
            const auto lEnd = std::min(rows, static_cast<std::int64_t>((ty + 1) * kTile));
            double highest = -kReachInf;
            for (auto l = static_cast<std::int64_t>(ty * kTile); l < lEnd; ++l) {
                for (auto m = static_cast<std::int64_t>(tx * kTile); m < mEnd; ++m) {
                    double reach = heights_[static_cast<std::size_t>(l * cols + m)];
                    for (const auto& [dm, dl] : offsets) {
                        const std::int64_t om = m + dm, ol = l + dl;
                        reach = om < 0 || om >= cols || ol < 0 || ol >= rows
                                    ? -kReachInf
                                    : std::min(reach,
                                               heights_[static_cast<std::size_t>(ol * cols + om)]);
                    }
                    highest = std::max(highest, reach);
                }
            }
            tileReach_[ty * tilesX_ + tx] = highest;
        }
    }
}

double ToolReach::reachBound(const MapFrame& map, const BrickView& v, std::int64_t radius) const {
    const std::int64_t tx0 = std::max<std::int64_t>(v.m0 - radius, 0) / kTile;
    const std::int64_t tx1 =
        std::min(v.m1 + radius, static_cast<std::int64_t>(map.cols) - 1) / kTile;
    const std::int64_t ty0 = std::max<std::int64_t>(v.l0 - radius, 0) / kTile;
    const std::int64_t ty1 =
        std::min(v.l1 + radius, static_cast<std::int64_t>(map.rows) - 1) / kTile;
    double bound = -kReachInf;
    for (std::int64_t ty = ty0; ty <= ty1; ++ty) {
        const double* row = tileReach_.data() + static_cast<std::size_t>(ty) * tilesX_;
        for (std::int64_t tx = tx0; tx <= tx1; ++tx) {
            bound = std::max(bound, row[tx]);
        }
    }
    return bound;
}

void ToolReach::testCandidates(const MapFrame& map, const ProjectionTables& p1,
                               const ProjectionTables& p2, const ProjectionTables& pd,
                               const std::vector<std::int64_t>& widths) {
    // The filters run over the candidates' boxes widened by 2R: a disc that
    // leaves this window there also leaves the map, so inside the window's
    // targets the reaches and values equal those over the whole map.
    const auto reach2 = 2 * (static_cast<std::int64_t>(widths.size()) - 1);
    std::int64_t m0 = std::numeric_limits<std::int64_t>::max(), l0 = m0;
    std::int64_t m1 = -1, l1 = -1;
    for (const std::uint32_t b : candidates_) {
        m0 = std::min(m0, views_[b].m0);
        m1 = std::max(m1, views_[b].m1);
        l0 = std::min(l0, views_[b].l0);
        l1 = std::max(l1, views_[b].l1);
    }
    m0 = std::max<std::int64_t>(m0 - reach2, 0);
    l0 = std::max<std::int64_t>(l0 - reach2, 0);
    m1 = std::min(m1 + reach2, static_cast<std::int64_t>(map.cols) - 1);
    l1 = std::min(l1 + reach2, static_cast<std::int64_t>(map.rows) - 1);
    const auto cols = static_cast<std::size_t>(m1 - m0 + 1);
    const auto rows = static_cast<std::size_t>(l1 - l0 + 1);
    crop_.resize(cols * rows);
    for (std::size_t l = 0; l < rows; ++l) {
        const double* from = heights_.data() + (static_cast<std::size_t>(l0) + l) * map.cols +
                             static_cast<std::size_t>(m0);
        std::copy(from, from + cols, crop_.data() + l * cols);
    }
    filter_.run(crop_, reach_, cols, rows, widths, true);
    filter_.run(reach_, value_, cols, rows, widths, false);

    const double y = map.y;
    const double* x1 = p1.x.data();
    const double* x2 = p2.x.data();
    const double* xd = pd.x.data();
    const double* value = value_.data();
    for (const std::uint32_t b : candidates_) {
        // The values themselves bound the brick more tightly than the tiles did.
        const BrickView& v = views_[b];
        double highest = -kReachInf;
        for (std::int64_t l = v.l0; l <= v.l1; ++l) {
            const double* row = value + static_cast<std::size_t>(l - l0) * cols;
            for (std::int64_t m = v.m0; m <= v.m1; ++m) {
                highest = std::max(highest, row[m - m0]);
            }
        }
        if (v.depthLo > highest) {
            continue;
        }
        TargetBrick& brick = bricks_[b];
        std::uint32_t reached = 0;
        for (std::uint32_t r = brick.rowStart; r < brick.rowStart + brick.rowCount; ++r) {
            const TargetRow& row = rows_[r];
            const double b1 = p1.rowPart(row), b2 = p2.rowPart(row), bd = pd.rowPart(row);
            std::uint16_t* targetI = targetI_.data() + row.start;
            for (std::uint32_t n = 0; n < row.count; ++n) {
                const std::uint16_t i = targetI[n];
                const double mm = (x1[i] + b1 - map.lo1) / y;
                const double ll = (x2[i] + b2 - map.lo2) / y;
                // On the map exactly when the nearest integers fall in [0, cols) x [0, rows).
                if (!(mm > -0.5 && mm < map.colsD - 0.5 && ll > -0.5 && ll < map.rowsD - 0.5)) {
                    continue;
                }
                const auto cell = static_cast<std::size_t>(nearestInteger(ll) - l0) * cols +
                                  static_cast<std::size_t>(nearestInteger(mm) - m0);
                if (xd[i] + bd <= value[cell]) {
                    unreachable_[cellIndex(i, row.j, row.k)] = 0;
                    targetI[n] = kReachedTarget;
                    ++reached;
                }
            }
        }
        if (reached != 0) {
            brick.live -= reached;
            liveTargets_ -= reached;
            dropReached(brick);
        }
    }
}

void ToolReach::dropReached(TargetBrick& brick) {
    brick.lo.fill(std::numeric_limits<std::uint16_t>::max());
    brick.hi.fill(0);
    std::uint32_t keptRows = 0;
    for (std::uint32_t r = brick.rowStart; r < brick.rowStart + brick.rowCount; ++r) {
        TargetRow row = rows_[r];
        std::uint32_t kept = 0;
        for (std::uint32_t n = 0; n < row.count; ++n) {
            const std::uint16_t i = targetI_[row.start + n];
            if (i != kReachedTarget) {
                targetI_[row.start + kept++] = i;
            }
        }
        if (kept == 0) {
            continue;
        }
        row.count = kept;
        rows_[brick.rowStart + keptRows++] = row;
        const std::array<std::uint16_t, 3> lo{targetI_[row.start], row.j, row.k};
        const std::array<std::uint16_t, 3> hi{targetI_[row.start + kept - 1], row.j, row.k};
        for (std::size_t a = 0; a < 3; ++a) {
            brick.lo[a] = std::min(brick.lo[a], lo[a]);
            brick.hi[a] = std::max(brick.hi[a], hi[a]);
        }
    }
    brick.rowCount = keptRows;
}

void ToolReach::removeOpenComponents() {
    const std::size_t cells = nx_ * ny_ * nz_;
    std::vector<std::uint8_t> visited(cells, 0);
    std::vector<std::size_t> reachComponent;
    const auto closed = [&](std::size_t i, std::size_t j, std::size_t k) {
        if (i == 0 || j == 0 || k == 0 || i + 1 >= nx_ || j + 1 >= ny_ || k + 1 >= nz_) {
            return false;
        }
        for (std::size_t kk = k - 1; kk <= k + 1; ++kk) {
            for (std::size_t jj = j - 1; jj <= j + 1; ++jj) {
                for (std::size_t ii = i - 1; ii <= i + 1; ++ii) {
                    const std::size_t m = cellIndex(ii, jj, kk);
                    if (solid_[m] == 0 && unreachable_[m] == 0) {
                        return false;
                    }
                }
            }
        }
        return true;
    };
    for (std::size_t start = 0; start < cells; ++start) {
        if (unreachable_[start] == 0 || visited[start] != 0) {
            continue;
        }
        reachComponent.clear();
        reachComponent.push_back(start);
        visited[start] = 1;
        bool keep = false;
        for (std::size_t head = 0; head < reachComponent.size(); ++head) {
            const std::size_t c = reachComponent[head];
            const std::size_t i = c % nx_;
            const std::size_t j = (c / nx_) % ny_;
            const std::size_t k = c / (nx_ * ny_);
            keep = keep || closed(i, j, k);
            const auto visit = [&](std::size_t m) {
                if (unreachable_[m] != 0 && visited[m] == 0) {
                    visited[m] = 1;
                    reachComponent.push_back(m);
                }
            };
            forEachFaceNeighbour(c, i, j, k, visit);
        }
        if (!keep) {
            for (const std::size_t c : reachComponent) {
                unreachable_[c] = 0;
            }
        }
    }
}

}  // namespace

std::uint64_t computeToolReach(const FlatIndexedMesh& mesh, const VoxelGridFrame& frame,
                               const VolumeGridOptions& options,
                               const std::vector<std::uint8_t>& solid,
                               const std::vector<std::uint8_t>& undercut,
                               std::vector<std::uint8_t>& unreachable) {
    return computeToolReach(mesh, frame, options, solid, undercut, unreachable,
                            kToolReachWorkBudget);
}

std::uint64_t computeToolReach(const FlatIndexedMesh& mesh, const VoxelGridFrame& frame,
                               const VolumeGridOptions& options,
                               const std::vector<std::uint8_t>& solid,
                               const std::vector<std::uint8_t>& undercut,
                               std::vector<std::uint8_t>& unreachable, double workBudget) {
    unreachable = undercut;
    if (std::none_of(undercut.begin(), undercut.end(), [](std::uint8_t c) { return c != 0; })) {
        return 0;
    }
    // Targets keep their coordinates in 16 bits and the flood its cells in 32.
    const auto cells = static_cast<double>(frame.gridDim[0]) * frame.gridDim[1] * frame.gridDim[2];
    for (const std::int32_t n : frame.gridDim) {
        if (n > std::numeric_limits<std::uint16_t>::max() ||
            cells > std::numeric_limits<std::uint32_t>::max()) {
            throw std::invalid_argument("tool reach grid exceeds its supported size");
        }
    }
    ToolReach reach(frame, options, solid, unreachable, workBudget);
    reach.collectTargets(undercut);
    if (reach.hasTargets()) {
        reach.probe(collectReachDirections(mesh, options));
    }
    if (options.snapHeightMapToGrid != 0) {
        reach.removeOpenComponents();
    }
    return static_cast<std::uint64_t>(std::count_if(unreachable.begin(), unreachable.end(),
                                                    [](std::uint8_t c) { return c != 0; }));
}

}  // namespace vantrel
