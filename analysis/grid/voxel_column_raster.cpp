#include "analysis/grid/voxel_column_raster.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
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

// Rows of a triangle's box narrower than this many samples are tested whole.
constexpr std::int32_t kNarrowRowSamples = 8;

// Narrows the samples [lo, hi] of one row at u = pu to those edge s -> e may
// accept. insideEdge accepts only where its cross product is at least
// -tolerance; `margin` exceeds that tolerance plus the rounding of the cross
// product for every sample between ptLo and ptHi many times over, so every
// accepted sample lies on the kept side of the line where the exact cross
// product is -margin, and two samples of slack cover the rounding of that
// line's crossing of the row. Samples left in the range still take the full
// test. Edges far too long for a cell's precision narrow nothing.
void narrowToEdge(const PlaneCorner& s, const PlaneCorner& e, double pu, double ptLo, double ptHi,
                  double minT, double cellT, std::int32_t& lo, std::int32_t& hi) {
    const double first = (e.t - s.t) * (pu - s.u);
    const double du = e.u - s.u;
    if (du == 0.0) {
        return;
    }
    const double reach = std::max(std::fabs(ptLo - s.t), std::fabs(ptHi - s.t));
    const double margin = 1e-10 * (std::fabs(first) + std::fabs(du) * reach + 1.0);
    // The cross product is first - du * (pt - s.t): at least -margin on one
    // side of pt = s.t + offset.
    const double offset = (first + margin) / du;
    const double scale = std::fabs(s.t) + std::fabs(offset) + std::fabs(minT);
    if (!(scale < 1e9 * cellT)) {
        return;
    }
    const double index = (s.t + offset - minT) / cellT - kVoxelSampleOffset;
    if (du > 0.0) {
        const double last = std::floor(index) + 2.0;
        if (last < hi) {
            hi = last < lo - 1.0 ? lo - 1 : static_cast<std::int32_t>(last);
        }
    } else {
        const double start = std::ceil(index) - 2.0;
        if (start > lo) {
            lo = start > hi + 1.0 ? hi + 1 : static_cast<std::int32_t>(start);
        }
    }
}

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
          countT_(countT),
          countU_(countU) {}

    std::size_t faceCount() const { return mesh_.indices.size() / 3; }

    // Calls emit(column, t, flag) for every crossing of face f with the
    // columns in rows u of [firstRow, lastRow]; true when it emitted any.
    template <typename Emit>
    bool visitFace(std::size_t f, std::int32_t firstRow, std::int32_t lastRow, Emit&& emit) const {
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
            return false;
        }
        PlaneCorner p0{component(a, axisT_), component(a, axisU_), ia};
        PlaneCorner p1{component(b, axisT_), component(b, axisU_), ib};
        PlaneCorner p2{component(c, axisT_), component(c, axisU_), ic};
        if (along < 0.0) {
            std::swap(p1, p2);
        }
        const auto [t0, t1] = sampleRange(std::min({p0.t, p1.t, p2.t}),
                                          std::max({p0.t, p1.t, p2.t}), minT_, cellT_, countT_);
        if (t0 > t1) {
            return false;
        }
        const auto [faceU0, faceU1] = sampleRange(
            std::min({p0.u, p1.u, p2.u}), std::max({p0.u, p1.u, p2.u}), minU_, cellU_, countU_);
        const std::int32_t u0 = std::max(faceU0, firstRow);
        const std::int32_t u1 = std::min(faceU1, lastRow);
        if (u0 > u1) {
            return false;
        }
        const double nt = component(n, axisT_);
        const double nu = component(n, axisU_);
        const double planeOffset = fmaDot(n, a);
        const std::int8_t flag = along > 0.0 ? 1 : -1;
        bool emitted = false;
        // Narrowing a row costs about as much as testing a few samples.
        const bool narrowRows = t1 - t0 >= kNarrowRowSamples;
        const double ptLo = std::fma(t0 + kVoxelSampleOffset, cellT_, minT_);
        const double ptHi = std::fma(t1 + kVoxelSampleOffset, cellT_, minT_);
        for (std::int32_t u = u0; u <= u1; ++u) {
            const double pu = std::fma(u + kVoxelSampleOffset, cellU_, minU_);
            // A sliver's box holds many more samples than the sliver: each
            // row tests only those its edges may accept.
            std::int32_t rowT0 = t0;
            std::int32_t rowT1 = t1;
            if (narrowRows) {
                narrowToEdge(p0, p1, pu, ptLo, ptHi, minT_, cellT_, rowT0, rowT1);
                narrowToEdge(p1, p2, pu, ptLo, ptHi, minT_, cellT_, rowT0, rowT1);
                narrowToEdge(p2, p0, pu, ptLo, ptHi, minT_, cellT_, rowT0, rowT1);
            }
            for (std::int32_t t = rowT0; t <= rowT1; ++t) {
                const double pt = std::fma(t + kVoxelSampleOffset, cellT_, minT_);
                if (!insideEdge(p0, p1, pt, pu) || !insideEdge(p1, p2, pt, pu) ||
                    !insideEdge(p2, p0, pt, pu)) {
                    continue;
                }
                const double hit = (planeOffset - nt * pt - nu * pu) / along - minA_;
                if (hit >= -slack_ && hit <= extent_ + slack_) {
                    emit(static_cast<std::size_t>(u) * static_cast<std::size_t>(countT_) +
                             static_cast<std::size_t>(t),
                         static_cast<float>(hit), flag);
                    emitted = true;
                }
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
    // Most faces of a fine mesh fall between the column centres: the fill
    // pass walks only those that met a column here, still in index order.
    std::vector<std::size_t> crossingFaces;
    const std::size_t faceCount = visitor.faceCount();
    for (std::size_t f = 0; f < faceCount; ++f) {
        if (visitor.visitFace(f, 0, countU - 1, [&offsets](std::size_t column, float, std::int8_t) {
                ++offsets[column + 1];
            })) {
            crossingFaces.push_back(f);
        }
    }
    std::partial_sum(offsets.begin(), offsets.end(), offsets.begin());

    ColumnCrossingTable band;
    std::vector<std::size_t> next;
    std::int32_t firstRow = 0;
    while (firstRow < countU) {
        const std::size_t first = static_cast<std::size_t>(firstRow) * rowLength;
        std::int32_t lastRow = firstRow;
        while (lastRow + 1 < countU &&
               offsets[static_cast<std::size_t>(lastRow + 2) * rowLength] - offsets[first] <=
                   bandCrossings) {
            ++lastRow;
        }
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
        for (const std::size_t f : crossingFaces) {
            visitor.visitFace(f, firstRow, lastRow, fill);
        }
        ColumnCrossing* const crossings = band.crossings.data();
        for (std::size_t c = 0; c + 1 < band.offsets.size(); ++c) {
            sortColumn(crossings + band.offsets[c], crossings + band.offsets[c + 1]);
        }
        consume(first, band);
        firstRow = lastRow + 1;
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
