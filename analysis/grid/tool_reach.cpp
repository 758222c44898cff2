#include "analysis/grid/tool_reach.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "meshcore/input/edge_use_index.h"
#include "meshcore/vec3_math.h"

namespace vantrel {
namespace {

constexpr double kReachInf = std::numeric_limits<double>::infinity();
constexpr double kSin1Deg = 0.01745240643728351;
constexpr double kSin45Deg = 0.7071067811865475;
constexpr double kCos1Deg = 0.9998476951563913;
constexpr double kGoldenAngle = 3.883222077450933;
constexpr double kExtraPhase = 0.7;
constexpr double kMinCreaseLength = 2.0;  // mm
constexpr std::size_t kMaxCreaseAxes = 64;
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

// Targets grouped by (j, k): a group's cells share the y and z parts of every
// projection, and its i ascend, so projections along the group are monotonic.
struct TargetGroup {
    std::uint16_t j, k;
    std::uint32_t start, count;  // into the per-target i sequence
};

// Nearest integer, halves away from zero, for |x| < 2^52 (x - trunc(x) is
// exact). Without branches: the halves fall either way at random.
std::int64_t nearestInteger(double x) {
    const auto t = static_cast<std::int64_t>(x);
    const double f = x - static_cast<double>(t);
    return t + static_cast<std::int64_t>(f >= 0.5) - static_cast<std::int64_t>(f <= -0.5);
}

// Half-widths of the probe disc per row offset |dy|: dx runs over -w..w.
std::vector<std::int64_t> discHalfWidths(std::int64_t radius) {
    std::vector<std::int64_t> widths(static_cast<std::size_t>(radius) + 1);
    for (std::int64_t dy = 0; dy <= radius; ++dy) {
        const std::int64_t rest = radius * radius - dy * dy;
        auto w = static_cast<std::int64_t>(std::sqrt(static_cast<double>(rest)));
        while (w * w > rest) {
            --w;
        }
        while ((w + 1) * (w + 1) <= rest) {
            ++w;
        }
        widths[static_cast<std::size_t>(dy)] = w;
    }
    return widths;
}

// Sliding minimum or maximum of width 2w + 1 centred on each cell of one row,
// cells beyond the row counting as -infinity (van Herk / Gil-Werman: linear in
// the row, whatever w).
class RowWindow {
public:
    void run(const double* in, double* out, std::size_t n, std::size_t w, bool takeMin) {
        const std::size_t width = 2 * w + 1;
        const std::size_t len = n + 2 * w;
        ext_.assign(len, -kReachInf);
        std::copy(in, in + n, ext_.begin() + static_cast<std::ptrdiff_t>(w));
        prefix_.resize(len);
        suffix_.resize(len);
        const auto pick = [takeMin](double x, double y) {
            return takeMin ? std::min(x, y) : std::max(x, y);
        };
        for (std::size_t x = 0; x < len; ++x) {
            prefix_[x] = x % width == 0 ? ext_[x] : pick(prefix_[x - 1], ext_[x]);
        }
        for (std::size_t x = len; x-- > 0;) {
            suffix_[x] =
                (x + 1) % width == 0 || x + 1 == len ? ext_[x] : pick(suffix_[x + 1], ext_[x]);
        }
        // The window of output m spans ext_[m .. m + width - 1].
        for (std::size_t m = 0; m < n; ++m) {
            out[m] = pick(suffix_[m], prefix_[m + width - 1]);
        }
    }

private:
    std::vector<double> ext_, prefix_, suffix_;
};

// out(m, l) = extreme of in over the disc centred on (m, l); off-map cells
// count as -infinity, so a minimum that leaves the map is -infinity and a
// maximum skips them. Exact, so it equals the offset-by-offset definition.
class DiscFilter {
public:
    void run(const std::vector<double>& in, std::vector<double>& out, std::size_t cols,
             std::size_t rows, const std::vector<std::int64_t>& widths, bool takeMin) {
        out.assign(cols * rows, takeMin ? kReachInf : -kReachInf);
        rowImage_.resize(cols * rows);
        std::int64_t imageWidth = -1;
        const auto radius = static_cast<std::int64_t>(widths.size()) - 1;
        for (std::int64_t dy = 0; dy <= radius; ++dy) {
            const std::int64_t w = widths[static_cast<std::size_t>(dy)];
            if (w != imageWidth) {
                for (std::size_t l = 0; l < rows; ++l) {
                    window_.run(in.data() + l * cols, rowImage_.data() + l * cols, cols,
                                static_cast<std::size_t>(w), takeMin);
                }
                imageWidth = w;
            }
            for (const std::int64_t sign : {std::int64_t{1}, std::int64_t{-1}}) {
                if (dy == 0 && sign < 0) {
                    break;
                }
                for (std::size_t l = 0; l < rows; ++l) {
                    const std::int64_t src = static_cast<std::int64_t>(l) + sign * dy;
                    double* o = out.data() + l * cols;
                    if (src < 0 || src >= static_cast<std::int64_t>(rows)) {
                        if (takeMin) {
                            std::fill_n(o, cols, -kReachInf);
                        }
                        continue;
                    }
                    const double* r = rowImage_.data() + static_cast<std::size_t>(src) * cols;
                    if (takeMin) {
                        for (std::size_t m = 0; m < cols; ++m) {
                            o[m] = std::min(o[m], r[m]);
                        }
                    } else {
                        for (std::size_t m = 0; m < cols; ++m) {
                            o[m] = std::max(o[m], r[m]);
                        }
                    }
                }
            }
        }
    }

private:
    std::vector<double> rowImage_;
    RowWindow window_;
};

std::int32_t largestComponentAxis(const Vec3& c) {
    const double ax = std::fabs(c.x), ay = std::fabs(c.y), az = std::fabs(c.z);
    if (ax >= ay && ax >= az) {
        return 0;
    }
    return ay >= az ? 1 : 2;
}

double reachComponent(const Vec3& v, std::int32_t axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

std::vector<Vec3> collectCreaseAxes(const FlatIndexedMesh& mesh) {
    const std::size_t faces = mesh.indices.size() / 3;
    std::vector<Vec3> normals(faces);
    for (std::size_t f = 0; f < faces; ++f) {
        const Vec3& a = mesh.vertices[mesh.indices[3 * f]];
        const Vec3& b = mesh.vertices[mesh.indices[3 * f + 1]];
        const Vec3& c = mesh.vertices[mesh.indices[3 * f + 2]];
        const Vec3 n = fmaCross(vecSub(b, a), vecSub(c, a));
        const double length = std::sqrt(fmaSq(n));
        if (length > 0.0) {
            normals[f] = {n.x / length, n.y / length, n.z / length};
        }
    }

    // Every later use of an edge meets the edge's first face, in face and
    // corner order.
    const EdgeUseIndex edges(std::span<const std::uint64_t>(mesh.indices.data(), 3 * faces));
    std::unordered_map<std::uint32_t, CreaseCandidate> candidates;
    for (std::size_t f = 0; f < faces; ++f) {
        for (std::size_t corner = 0; corner < 3; ++corner) {
            const std::uint64_t va = mesh.indices[3 * f + corner];
            const std::uint64_t vb = mesh.indices[3 * f + (corner + 1) % 3];
            const std::uint32_t first = edges.corners(edges.edgeOfCorner(3 * f + corner))[0];
            if (first == 3 * f + corner) {
                continue;
            }
            Vec3 c = fmaCross(normals[first / 3], normals[f]);
            const double sine = std::sqrt(fmaSq(c));
            if (!(sine >= kSin1Deg && sine <= kSin45Deg)) {
                continue;
            }
            c = {c.x / sine, c.y / sine, c.z / sine};
            if (reachComponent(c, largestComponentAxis(c)) < 0.0) {
                c = {-c.x, -c.y, -c.z};
            }
            const auto bin = [](double x) {
                return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::round(60.0 * x)) +
                                                  64);
            };
            const std::uint32_t binKey = (bin(c.x) << 16) | (bin(c.y) << 8) | bin(c.z);
            const double length = std::sqrt(fmaSq(vecSub(mesh.vertices[vb], mesh.vertices[va])));
            CreaseCandidate& candidate = candidates[binKey];
            candidate.edgeLength += length;
            candidate.sum = vecAdd(candidate.sum, vecScale(c, length));
        }
    }

    std::vector<std::pair<std::uint32_t, CreaseCandidate>> ordered(candidates.begin(),
                                                                   candidates.end());
    // Equal lengths in key order, so the walk does not depend on the hash map.
    std::sort(ordered.begin(), ordered.end(), [](const auto& x, const auto& y) {
        if (x.second.edgeLength != y.second.edgeLength) {
            return x.second.edgeLength > y.second.edgeLength;
        }
        return x.first < y.first;
    });
    std::vector<Vec3> axes;
    for (const auto& [key, candidate] : ordered) {
        if (candidate.edgeLength < kMinCreaseLength || axes.size() >= kMaxCreaseAxes) {
            break;
        }
        const double length = std::sqrt(fmaSq(candidate.sum));
        if (!(length > 0.0)) {
            continue;
        }
        const Vec3 a{candidate.sum.x / length, candidate.sum.y / length, candidate.sum.z / length};
        if (std::fabs(a.x) >= kCos1Deg || std::fabs(a.y) >= kCos1Deg ||
            std::fabs(a.z) >= kCos1Deg) {
            continue;
        }
        const bool repeated = std::any_of(axes.begin(), axes.end(), [&](const Vec3& b) {
            return std::fabs(fmaDot(a, b)) >= kCos1Deg;
        });
        if (!repeated) {
            axes.push_back(a);
        }
    }
    return axes;
}

// A cell centre's projection on e is x e.x + (y e.y + z e.z): the bracket is
// shared by a target group, and x e.x comes from a table over i.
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
    double groupPart(const TargetGroup& g) const { return y[g.j] + z[g.k]; }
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
    bool hasTargets() const { return !groups_.empty(); }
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
    std::vector<TargetGroup> groups_;
    std::vector<std::uint16_t> targetI_;
    std::vector<std::uint32_t> targetMapCell_;
    std::vector<double> imageA_, imageB_, imageC_;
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
    n = 0;
    for (std::size_t k = 0; k < nz_; ++k) {
        for (std::size_t j = 0; j < ny_; ++j) {
            for (std::size_t i = 0; i < nx_; ++i, ++n) {
                if (undercut[n] != 0 && exterior[n] != 0) {
                    if (groups_.empty() || groups_.back().j != j || groups_.back().k != k) {
                        groups_.push_back({static_cast<std::uint16_t>(j),
                                           static_cast<std::uint16_t>(k),
                                           static_cast<std::uint32_t>(targetI_.size()), 0});
                    }
                    ++groups_.back().count;
                    targetI_.push_back(static_cast<std::uint16_t>(i));
                }
            }
        }
    }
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
        if (groups_.empty()) {
            break;
        }
        probeDirection(direction);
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
        if (ci >= 0.0 && ci < static_cast<double>(nx_) && cj >= 0.0 &&
            cj < static_cast<double>(ny_) && ck >= 0.0 && ck < static_cast<double>(nz_) &&
            solid_[cellIndex(static_cast<std::size_t>(ci), static_cast<std::size_t>(cj),
                             static_cast<std::size_t>(ck))] != 0) {
            return t;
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

    meter_.charge(static_cast<double>(targetI_.size()));
    double min1 = kReachInf, max1 = -kReachInf, min2 = kReachInf, max2 = -kReachInf,
           maxD = -kReachInf;
    for (const TargetGroup& g : groups_) {
        // Monotonic along the group, so its ends hold the extremes.
        const double b1 = p1.groupPart(g), b2 = p2.groupPart(g), bd = pd.groupPart(g);
        for (const std::uint16_t i : {targetI_[g.start], targetI_[g.start + g.count - 1]}) {
            const double s1 = p1.x[i] + b1;
            const double s2 = p2.x[i] + b2;
            min1 = std::min(min1, s1);
            max1 = std::max(max1, s1);
            min2 = std::min(min2, s2);
            max2 = std::max(max2, s2);
            maxD = std::max(maxD, pd.x[i] + bd);
        }
    }

    const double y = cellY_;
    const double margin = radius_ + y;
    double lo1, lo2, size1, size2;
    if (options_.snapHeightMapToGrid != 0) {
        lo1 = y * std::floor((min1 - margin) / y);
        lo2 = y * std::floor((min2 - margin) / y);
        size1 = margin + max1 - lo1;
        size2 = margin + max2 - lo2;
    } else {
        lo1 = min1 - margin;
        lo2 = min2 - margin;
        size1 = 2.0 * margin + (max1 - min1);
        size2 = 2.0 * margin + (max2 - min2);
    }
    const double colsD = std::trunc(size1 / y) + 2.0;
    const double rowsD = std::trunc(size2 / y) + 2.0;
    const std::vector<std::int64_t>& widths = direction.thinProbe != 0 ? thinWidths_ : discWidths_;
    const double discRows = static_cast<double>(2 * widths.size() - 1);
    if (!(colsD * rowsD <= kMaxMapCells)) {
        throw ToolReachBudgetExceeded();
    }
    // Four disc passes, each linear in the map per disc row.
    meter_.charge(4.0 * colsD * rowsD * discRows);
    const auto cols = static_cast<std::size_t>(colsD);
    const auto rows = static_cast<std::size_t>(rowsD);
    const std::size_t mapCells = cols * rows;

    // Targets that share a map cell share everything but their depth, so the
    // disc passes run once per map cell, not once per target.
    constexpr std::uint32_t kOffMap = std::numeric_limits<std::uint32_t>::max();
    imageA_.assign(mapCells, -kReachInf);
    targetMapCell_.resize(targetI_.size());
    // Plain pointers: the compiler cannot tell the stores from the tables.
    const std::uint16_t* targetI = targetI_.data();
    std::uint32_t* targetCell = targetMapCell_.data();
    double* footprint = imageA_.data();
    const double* x1 = p1.x.data();
    const double* x2 = p2.x.data();
    for (const TargetGroup& g : groups_) {
        const double b1 = p1.groupPart(g), b2 = p2.groupPart(g);
        const std::uint32_t end = g.start + g.count;
        for (std::uint32_t n = g.start; n < end; ++n) {
            const std::uint16_t i = targetI[n];
            const double mm = (x1[i] + b1 - lo1) / y;
            const double ll = (x2[i] + b2 - lo2) / y;
            // On the map exactly when the nearest integers fall in [0, cols) x [0, rows).
            if (mm > -0.5 && mm < colsD - 0.5 && ll > -0.5 && ll < rowsD - 0.5) {
                const std::size_t cell = static_cast<std::size_t>(nearestInteger(ll)) * cols +
                                         static_cast<std::size_t>(nearestInteger(mm));
                targetCell[n] = static_cast<std::uint32_t>(cell);
                footprint[cell] = 0.0;
            } else {
                targetCell[n] = kOffMap;
            }
        }
    }
    // Footprints as 0 (member) or -infinity: F1 in B, F2 in C.
    filter_.run(imageA_, imageB_, cols, rows, widths, false);
    filter_.run(imageB_, imageC_, cols, rows, widths, false);

    // Heights over F2, into C.
    for (std::size_t l = 0; l < rows; ++l) {
        double steps = 0.0;
        for (std::size_t m = 0; m < cols; ++m) {
            double& cell = imageC_[l * cols + m];
            if (cell < 0.0) {
                continue;
            }
            const double a = lo1 + static_cast<double>(m) * y;
            const double b = lo2 + static_cast<double>(l) * y;
            const Vec3 base{a * e1.x + b * e2.x, a * e1.y + b * e2.y, a * e1.z + b * e2.z};
            steps += 1.0;
            cell = height(base, d, maxD, steps);
        }
        meter_.charge(steps);
    }
    // Reach over F1, into A; elsewhere -infinity.
    filter_.run(imageC_, imageA_, cols, rows, widths, true);
    for (std::size_t n = 0; n < mapCells; ++n) {
        if (imageB_[n] < 0.0) {
            imageA_[n] = -kReachInf;
        }
    }
    // Value per map cell, into B.
    filter_.run(imageA_, imageB_, cols, rows, widths, false);

    std::size_t keptTargets = 0, keptGroups = 0;
    std::uint16_t* keptI = targetI_.data();
    const double* value = imageB_.data();
    const double* xd = pd.x.data();
    for (const TargetGroup& g : groups_) {
        const double bd = pd.groupPart(g);
        const auto start = static_cast<std::uint32_t>(keptTargets);
        const std::uint32_t end = g.start + g.count;
        for (std::uint32_t n = g.start; n < end; ++n) {
            const std::uint16_t i = keptI[n];
            const std::uint32_t cell = targetCell[n];
            if (cell != kOffMap && xd[i] + bd <= value[cell]) {
                unreachable_[cellIndex(i, g.j, g.k)] = 0;
            } else {
                keptI[keptTargets++] = i;
            }
        }
        if (keptTargets > start) {
            groups_[keptGroups++] = {g.j, g.k, start,
                                     static_cast<std::uint32_t>(keptTargets - start)};
        }
    }
    groups_.resize(keptGroups);
    targetI_.resize(keptTargets);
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

void appendFibonacciDirections(std::vector<ReachDirection>& list, std::uint32_t n, double phase) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const double z = 1.0 - (static_cast<double>(i) + 0.5) * 2.0 / static_cast<double>(n);
        const double rho = std::sqrt(std::max(std::fma(-z, z, 1.0), 0.0));
        const double theta = std::fma(static_cast<double>(i), kGoldenAngle, phase);
        list.push_back({{std::cos(theta) * rho, std::sin(theta) * rho, z}, 0});
    }
}

std::vector<ReachDirection> collectReachDirections(const FlatIndexedMesh& mesh,
                                                   const VolumeGridOptions& options) {
    std::vector<ReachDirection> list{
        {{-1.0, 0.0, 0.0}, 0}, {{1.0, 0.0, 0.0}, 0},  {{0.0, -1.0, 0.0}, 0},
        {{0.0, 1.0, 0.0}, 0},  {{0.0, 0.0, -1.0}, 0}, {{0.0, 0.0, 1.0}, 0},
    };
    if (options.snapHeightMapToGrid != 0) {
        for (const Vec3& a : collectCreaseAxes(mesh)) {
            list.push_back({a, 1});
            list.push_back({{-a.x, -a.y, -a.z}, 1});
        }
    }
    appendFibonacciDirections(list, options.fibonacciDirections, 0.0);
    if (options.extraFibonacciDirections >= 1) {
        appendFibonacciDirections(list, options.extraFibonacciDirections, kExtraPhase);
    }
    return list;
}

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
