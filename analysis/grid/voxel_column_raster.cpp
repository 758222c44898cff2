#include "analysis/grid/voxel_column_raster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <utility>

#include "meshcore/fma_clones.h"
#include "meshcore/vec3_math.h"

namespace vantrel {
namespace {

double component(const Vec3& v, int axis) {
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

// Corner of a triangle projected onto the column plane, with its vertex index
// (the index breaks ties for points on an edge line).
struct PlaneCorner {
    double t = 0.0;
    double u = 0.0;
    std::uint64_t index = 0;
};

// A point on the line of edge s -> e belongs to the triangle only when the edge
// runs from the smaller to the larger vertex index; a neighbour that shares the
// edge runs it the other way, so exactly one of the two counts the point.
bool insideEdge(const PlaneCorner& s, const PlaneCorner& e, double pt, double pu) {
    const double first = (e.t - s.t) * (pu - s.u);
    const double second = (e.u - s.u) * (pt - s.t);
    const double cross = first - second;
    const double tolerance = 1e-11 * (std::fabs(first) + std::fabs(second) + 1.0);
    if (cross > tolerance) {
        return true;
    }
    if (cross < -tolerance) {
        return false;
    }
    return s.index < e.index;
}

// Faces whose box holds fewer samples are tested sample by sample: bounding
// the rows first costs about as much as testing a few samples.
constexpr std::int64_t kBoundedBoxSamples = 6;

// Sample indices a row's bound keeps beyond the line it is taken from. The
// bound is evaluated with about fifteen roundings, each at most 2^-53 of the
// edge's scale (below `kBoundScaleLimit` samples), and a sample's own position
// is rounded by at most 2^-53 of |position| + (index + 1) cell sizes, again
// within the scale plus the grid's samples: together below 2e-6 of a sample,
// fifty times less than the slack.
constexpr double kBoundSlack = 1e-4;
constexpr double kBoundScaleLimit = 1e9;

// How one edge s -> e of a counter-clockwise face bounds the samples of a row
// at u = pu. The exact test (insideEdge) stays the judge; the bound only
// decides which samples it needs to see:
// - samples outside [lower, upper] are rejected by insideEdge whatever their
//   tie, so they are not tested;
// - samples inside [lowerInside, upperInside] of every edge are accepted by
//   all three insideEdge calls, so they are not tested either.
// insideEdge compares the rounded cross product dt (pu - s.u) - du (pt - s.t)
// (dt, du the rounded edge differences) with its tolerance. With U and R the
// largest |pu - s.u| and |pt - s.t| over the face's box, the tolerance plus the
// rounding of the cross product stay below a ninth of
// margin = 1e-10 (|dt| U + |du| R + 1), so every sample insideEdge accepts has
// an exact cross product above -margin / 9, and every sample whose exact cross
// product is at least margin is accepted. Both are half-planes bounded by
// lines parallel to the edge, pt = s.t + (pu - s.u) dt / du -+ margin / |du|:
// an upper bound on pt where du > 0, a lower one where du < 0. Their crossing
// with the row, in sample index units, is evaluated with a per-face slope and
// `kBoundSlack` further out (outer) or in (inside). A horizontal edge
// (du == 0) decides whole rows: its cross product does not depend on pt.
// Edges whose bound would lie too far out for a sample's precision (scale at
// or above `kBoundScaleLimit` samples) bound nothing and leave every sample
// to the exact test.
struct EdgeRowBound {
    enum class Kind : std::uint8_t { Upper, Lower, Row, None };
    Kind kind = Kind::None;
    double startU = 0.0;
    double slope = 0.0;   // sample indices per unit of pu - s.u
    double outer = 0.0;   // index of the outer bound where pu = s.u
    double inside = 0.0;  // index of the inside bound where pu = s.u
};

EdgeRowBound edgeRowBound(const PlaneCorner& s, const PlaneCorner& e, double reachU, double reachT,
                          double minT, double inverseCell) {
    EdgeRowBound bound;
    bound.startU = s.u;
    const double dt = e.t - s.t;
    const double du = e.u - s.u;
    if (du == 0.0) {
        bound.kind = EdgeRowBound::Kind::Row;
        return bound;
    }
    const double inverseDu = 1.0 / du;
    const double margin = 1e-10 * (std::fabs(dt) * reachU + std::fabs(du) * reachT + 1.0);
    const double along = dt * inverseDu;
    const double offset = margin * std::fabs(inverseDu);
    const double scale =
        (std::fabs(along) * reachU + std::fabs(s.t) + offset + std::fabs(minT)) * inverseCell;
    if (!(scale < kBoundScaleLimit)) {
        return bound;
    }
    const double out = du > 0.0 ? offset : -offset;
    const double slack = du > 0.0 ? kBoundSlack : -kBoundSlack;
    bound.kind = du > 0.0 ? EdgeRowBound::Kind::Upper : EdgeRowBound::Kind::Lower;
    bound.slope = along * inverseCell;
    bound.outer = ((s.t + out) - minT) * inverseCell - kVoxelSampleOffset + slack;
    bound.inside = ((s.t - out) - minT) * inverseCell - kVoxelSampleOffset - slack;
    return bound;
}

// The samples of one row a face's edges leave to test: [first, last] may hold
// a crossing, and [insideFirst, insideLast] (possibly empty) lie inside all
// three edges.
struct RowSamples {
    std::int32_t first = 1;
    std::int32_t last = 0;
    std::int32_t insideFirst = 1;
    std::int32_t insideLast = 0;
};

// The three edges' bounds of a counter-clockwise face whose box holds the
// samples [t0, t1] x [u0, u1] (at t- and u-positions ptLo..ptHi, puLo..puHi).
class FaceRowBounds {
public:
    FaceRowBounds(const std::array<PlaneCorner, 3>& corners, std::int32_t t0, std::int32_t t1,
                  double ptLo, double ptHi, double puLo, double puHi, double minT,
                  double inverseCellT)
        : corners_(corners), t0_(t0), t1_(t1) {
        for (std::size_t k = 0; k < 3; ++k) {
            const PlaneCorner& s = corners[k];
            edges_[k] = edgeRowBound(
                s, corners[(k + 1) % 3], std::max(std::fabs(puLo - s.u), std::fabs(puHi - s.u)),
                std::max(std::fabs(ptLo - s.t), std::fabs(ptHi - s.t)), minT, inverseCellT);
            interior_ = interior_ && edges_[k].kind != EdgeRowBound::Kind::None;
        }
    }

    RowSamples row(double pu) const {
        double lo = t0_;
        double hi = t1_;
        double insideLo = t0_;
        double insideHi = t1_;
        bool open = true;
        for (std::size_t k = 0; k < 3; ++k) {
            const EdgeRowBound& edge = edges_[k];
            const double d = pu - edge.startU;
            switch (edge.kind) {
                case EdgeRowBound::Kind::Upper:
                    hi = std::min(hi, std::floor(std::fma(d, edge.slope, edge.outer)));
                    insideHi = std::min(insideHi, std::floor(std::fma(d, edge.slope, edge.inside)));
                    break;
                case EdgeRowBound::Kind::Lower:
                    lo = std::max(lo, std::ceil(std::fma(d, edge.slope, edge.outer)));
                    insideLo = std::max(insideLo, std::ceil(std::fma(d, edge.slope, edge.inside)));
                    break;
                case EdgeRowBound::Kind::Row:
                    // Any pt gives this edge the same cross product.
                    open =
                        open && insideEdge(corners_[k], corners_[(k + 1) % 3], corners_[k].t, pu);
                    break;
                case EdgeRowBound::Kind::None:
                    break;
            }
        }
        RowSamples samples;
        if (!open || !(lo <= hi)) {
            return samples;
        }
        samples.first = static_cast<std::int32_t>(lo);
        samples.last = static_cast<std::int32_t>(hi);
        if (interior_ && insideLo <= insideHi) {
            samples.insideFirst = static_cast<std::int32_t>(insideLo);
            samples.insideLast = static_cast<std::int32_t>(insideHi);
        }
        return samples;
    }

private:
    std::array<PlaneCorner, 3> corners_;
    std::array<EdgeRowBound, 3> edges_{};
    std::int32_t t0_;
    std::int32_t t1_;
    // Whether every edge bounds the rows, so the inside bounds prove a sample in.
    bool interior_ = true;
};

// First and last sample index whose centre lies within [lo, hi], clamped to
// the grid; first > last when none does.
std::pair<std::int32_t, std::int32_t> sampleRange(double lo, double hi, double gridMin, double cell,
                                                  std::int32_t count) {
    const double first = std::ceil(((lo - gridMin) - kVoxelSampleOffset * cell) / cell);
    const double last = std::floor(((hi - gridMin) - kVoxelSampleOffset * cell) / cell);
    const double top = static_cast<double>(count - 1);
    // The negated comparisons also turn NaN into an empty range.
    if (!(first <= top) || !(last >= 0.0) || !(first <= last)) {
        return {1, 0};
    }
    return {static_cast<std::int32_t>(std::max(first, 0.0)),
            static_cast<std::int32_t>(std::min(last, top))};
}

// The rows [first, last] in which a face met a column centre; first > last
// when it met none.
struct RowSpan {
    std::int32_t first = 1;
    std::int32_t last = 0;

    bool empty() const { return first > last; }
    void add(std::int32_t row) {
        if (empty()) {
            first = row;
        }
        last = row;
    }
};

// The crossings of the columns along one axis, face by face.
class CrossingVisitor {
public:
    CrossingVisitor(const FlatIndexedMesh& mesh, const Bounds3& bounds, int axis,
                    const std::array<double, 3>& cellSize, std::int32_t countT, std::int32_t countU)
        : mesh_(mesh),
          axis_(axis),
          axisT_((axis + 1) % 3),
          axisU_((axis + 2) % 3),
          minA_(component(bounds.min, axis)),
          minT_(component(bounds.min, axisT_)),
          minU_(component(bounds.min, axisU_)),
          extent_(component(bounds.max, axis) - minA_),
          slack_((extent_ + 1.0) * 1e-6),
          cellT_(cellSize[static_cast<std::size_t>(axisT_)]),
          cellU_(cellSize[static_cast<std::size_t>(axisU_)]),
          inverseCellT_(1.0 / cellT_),
          countT_(countT),
          countU_(countU) {}

    std::size_t faceCount() const { return mesh_.indices.size() / 3; }

    // Calls emit(column, t, flag) for every crossing of face f with the
    // columns in rows u of [firstRow, lastRow]; returns the rows in which it
    // emitted any.
    template <typename Emit>
    RowSpan visitFace(std::size_t f, std::int32_t firstRow, std::int32_t lastRow,
                      Emit&& emit) const {
        const std::uint64_t ia = mesh_.indices[3 * f];
        const std::uint64_t ib = mesh_.indices[3 * f + 1];
        const std::uint64_t ic = mesh_.indices[3 * f + 2];
        const Vec3& a = mesh_.vertices[ia];
        const Vec3& b = mesh_.vertices[ib];
        const Vec3& c = mesh_.vertices[ic];
        const Vec3 n = fmaCross(vecSub(b, a), vecSub(c, a));
        const double along = component(n, axis_);
        // The normal's axis component is also twice the projected signed area.
        if (along == 0.0) {
            return {};
        }
        std::array<PlaneCorner, 3> p{PlaneCorner{component(a, axisT_), component(a, axisU_), ia},
                                     PlaneCorner{component(b, axisT_), component(b, axisU_), ib},
                                     PlaneCorner{component(c, axisT_), component(c, axisU_), ic}};
        if (along < 0.0) {
            std::swap(p[1], p[2]);
        }
        const auto [t0, t1] =
            sampleRange(std::min({p[0].t, p[1].t, p[2].t}), std::max({p[0].t, p[1].t, p[2].t}),
                        minT_, cellT_, countT_);
        if (t0 > t1) {
            return {};
        }
        const auto [faceU0, faceU1] =
            sampleRange(std::min({p[0].u, p[1].u, p[2].u}), std::max({p[0].u, p[1].u, p[2].u}),
                        minU_, cellU_, countU_);
        const std::int32_t u0 = std::max(faceU0, firstRow);
        const std::int32_t u1 = std::min(faceU1, lastRow);
        if (u0 > u1) {
            return {};
        }
        const double nt = component(n, axisT_);
        const double nu = component(n, axisU_);
        const double planeOffset = fmaDot(n, a);
        const std::int8_t flag = along > 0.0 ? 1 : -1;
        RowSpan emitted;
        // Emits the crossing at sample t of row u when the sample lies inside
        // the face (proven, or by the exact test).
        const auto visitSample = [&](std::int32_t u, double pu, std::int32_t t, bool provenInside) {
            const double pt = std::fma(t + kVoxelSampleOffset, cellT_, minT_);
            if (!provenInside &&
                (!insideEdge(p[0], p[1], pt, pu) || !insideEdge(p[1], p[2], pt, pu) ||
                 !insideEdge(p[2], p[0], pt, pu))) {
                return;
            }
            const double hit = (planeOffset - nt * pt - nu * pu) / along - minA_;
            if (hit >= -slack_ && hit <= extent_ + slack_) {
                emit(static_cast<std::size_t>(u) * static_cast<std::size_t>(countT_) +
                         static_cast<std::size_t>(t),
                     static_cast<float>(hit), flag);
                emitted.add(u);
            }
        };
        // A sliver's box holds many more samples than the sliver: each row
        // tests only the samples near its edges.
        if (std::int64_t{t1 - t0 + 1} * std::int64_t{faceU1 - faceU0 + 1} < kBoundedBoxSamples) {
            for (std::int32_t u = u0; u <= u1; ++u) {
                const double pu = std::fma(u + kVoxelSampleOffset, cellU_, minU_);
                for (std::int32_t t = t0; t <= t1; ++t) {
                    visitSample(u, pu, t, false);
                }
            }
            return emitted;
        }
        const FaceRowBounds bounds(p, t0, t1, std::fma(t0 + kVoxelSampleOffset, cellT_, minT_),
                                   std::fma(t1 + kVoxelSampleOffset, cellT_, minT_),
                                   std::fma(faceU0 + kVoxelSampleOffset, cellU_, minU_),
                                   std::fma(faceU1 + kVoxelSampleOffset, cellU_, minU_), minT_,
                                   inverseCellT_);
        for (std::int32_t u = u0; u <= u1; ++u) {
            const double pu = std::fma(u + kVoxelSampleOffset, cellU_, minU_);
            const RowSamples row = bounds.row(pu);
            for (std::int32_t t = row.first; t <= row.last; ++t) {
                visitSample(u, pu, t, t >= row.insideFirst && t <= row.insideLast);
            }
        }
        return emitted;
    }

private:
    const FlatIndexedMesh& mesh_;
    int axis_;
    int axisT_;
    int axisU_;
    double minA_;
    double minT_;
    double minU_;
    double extent_;
    double slack_;
    double cellT_;
    double cellU_;
    double inverseCellT_;
    std::int32_t countT_;
    std::int32_t countU_;
};

// Sorts one column's crossings by t. Up to 16 of them, std::sort runs a plain
// insertion sort, which keeps equal t in face order; so does this one, without
// the call. Longer columns keep std::sort's own order of equal t.
void sortColumn(ColumnCrossing* first, ColumnCrossing* last) {
    const auto less = [](const ColumnCrossing& l, const ColumnCrossing& r) { return l.t < r.t; };
    if (last - first > 16) {
        std::sort(first, last, less);
        return;
    }
    if (last - first < 2) {
        return;
    }
    for (ColumnCrossing* i = first + 1; i < last; ++i) {
        const ColumnCrossing value = *i;
        ColumnCrossing* j = i;
        for (; j > first && less(value, *(j - 1)); --j) {
            *j = *(j - 1);
        }
        *j = value;
    }
}

}  // namespace

VANTREL_FMA_CLONES void rasterizeColumnBands(const FlatIndexedMesh& mesh, const Bounds3& bounds,
                                             int axis, const std::array<double, 3>& cellSize,
                                             std::int32_t countT, std::int32_t countU,
                                             std::size_t bandCrossings,
                                             const ColumnBandConsumer& consume) {
    // Counted first, then filled band by band into one buffer of the band's
    // exact size: where many faces stack over the same columns, the crossings
    // of a whole axis far outweigh the mesh, and lists grown per column would
    // add their spare capacity and freed blocks on top.
    const auto rowLength = static_cast<std::size_t>(countT);
    const std::size_t columnCount = rowLength * static_cast<std::size_t>(countU);
    std::vector<std::size_t> offsets(columnCount + 1, 0);
    const CrossingVisitor visitor(mesh, bounds, axis, cellSize, countT, countU);
    // Most faces of a fine mesh fall between the column centres, and a
    // sliver meets a centre in few of the rows its box spans: the fill pass
    // walks only the faces that met a column here, still in index order, and
    // only over the rows in which they did.
    struct CrossingFace {
        std::size_t face;
        RowSpan rows;
    };
    std::vector<CrossingFace> crossingFaces;
    const std::size_t faceCount = visitor.faceCount();
    for (std::size_t f = 0; f < faceCount; ++f) {
        const RowSpan rows = visitor.visitFace(
            f, 0, countU - 1,
            [&offsets](std::size_t column, float, std::int8_t) { ++offsets[column + 1]; });
        if (!rows.empty()) {
            crossingFaces.push_back({f, rows});
        }
    }
    std::partial_sum(offsets.begin(), offsets.end(), offsets.begin());

    // Bands of whole rows, each as many as fit the budget and at least one;
    // the buffer takes the largest band's size once, so that no band moves
    // or copies the crossings of the one before.
    std::vector<std::pair<std::int32_t, std::int32_t>> bands;
    std::size_t largestBand = 0;
    for (std::int32_t firstRow = 0; firstRow < countU;) {
        const std::size_t first = static_cast<std::size_t>(firstRow) * rowLength;
        std::int32_t lastRow = firstRow;
        while (lastRow + 1 < countU &&
               offsets[static_cast<std::size_t>(lastRow + 2) * rowLength] - offsets[first] <=
                   bandCrossings) {
            ++lastRow;
        }
        bands.emplace_back(firstRow, lastRow);
        largestBand =
            std::max(largestBand,
                     offsets[static_cast<std::size_t>(lastRow + 1) * rowLength] - offsets[first]);
        firstRow = lastRow + 1;
    }

    ColumnCrossingTable band;
    band.crossings.reserve(largestBand);
    std::vector<std::size_t> next;
    for (const auto& [firstRow, lastRow] : bands) {
        const std::size_t first = static_cast<std::size_t>(firstRow) * rowLength;
        const std::size_t end = static_cast<std::size_t>(lastRow + 1) * rowLength;
        band.offsets.assign(offsets.begin() + static_cast<std::ptrdiff_t>(first),
                            offsets.begin() + static_cast<std::ptrdiff_t>(end + 1));
        for (std::size_t& offset : band.offsets) {
            offset -= offsets[first];
        }
        band.crossings.resize(band.offsets.back());
        next.assign(band.offsets.begin(), band.offsets.end() - 1);
        const auto fill = [&band, &next, first](std::size_t column, float t, std::int8_t flag) {
            band.crossings[next[column - first]++] = {t, flag};
        };
        for (const CrossingFace& crossing : crossingFaces) {
            const std::int32_t from = std::max(firstRow, crossing.rows.first);
            const std::int32_t to = std::min(lastRow, crossing.rows.last);
            if (from <= to) {
                visitor.visitFace(crossing.face, from, to, fill);
            }
        }
        ColumnCrossing* const crossings = band.crossings.data();
        for (std::size_t c = 0; c + 1 < band.offsets.size(); ++c) {
            sortColumn(crossings + band.offsets[c], crossings + band.offsets[c + 1]);
        }
        consume(first, band);
    }
}

void rasterizeColumns(const FlatIndexedMesh& mesh, const Bounds3& bounds, int axis,
                      const std::array<double, 3>& cellSize, std::int32_t countT,
                      std::int32_t countU, ColumnCrossingTable& columns) {
    columns = {};
    rasterizeColumnBands(
        mesh, bounds, axis, cellSize, countT, countU, std::numeric_limits<std::size_t>::max(),
        [&columns](std::size_t, const ColumnCrossingTable& band) { columns = band; });
}

}  // namespace vantrel
