#include "analysis/grid/distance_transform.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

namespace vantrel {

void distanceTransform1d(const double* values, std::size_t count, double weight, double* out,
                         std::vector<std::size_t>& vertexWork, std::vector<double>& boundaryWork) {
    if (count == 0) {
        return;
    }
    const double inf = std::numeric_limits<double>::infinity();
    vertexWork.resize(count);
    // The boundaries, then the lifted value of each envelope vertex, so the
    // loop reads it back instead of recomputing it.
    boundaryWork.resize(2 * count + 1);
    std::size_t* v = vertexWork.data();
    double* z = boundaryWork.data();
    double* liftedV = z + count + 1;
    const auto lifted = [&](std::size_t p) {
        const double pd = static_cast<double>(p);
        return values[p] + weight * (pd * pd);
    };
    const double twiceWeight = 2.0 * weight;
    std::size_t k = 0;
    v[0] = 0;
    liftedV[0] = lifted(0);
    z[0] = -inf;
    z[1] = inf;
    for (std::size_t q = 1; q < count; ++q) {
        const double liftedQ = lifted(q);
        double s = 0.0;
        for (;;) {
            s = (liftedQ - liftedV[k]) / (twiceWeight * static_cast<double>(q - v[k]));
            // z[0] is -inf, so the envelope never empties.
            if (s > z[k]) {
                break;
            }
            --k;
        }
        ++k;
        v[k] = q;
        liftedV[k] = liftedQ;
        z[k] = s;
        z[k + 1] = inf;
    }
    k = 0;
    for (std::size_t q = 0; q < count; ++q) {
        const double qd = static_cast<double>(q);
        while (z[k + 1] < qd) {
            ++k;
        }
        const double gap = qd - static_cast<double>(v[k]);
        out[q] = weight * (gap * gap) + values[v[k]];
    }
}

namespace {

bool sameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The transform of a line of one repeated value, kept for the next such line
// of the same axis: most lines of a padded grid hold only the far value.
struct UniformLine {
    bool known = false;
    double value = 0.0;
    bool unchanged = false;  // the transform gave the value back in every cell
    std::vector<double> result;
};

}  // namespace

void distanceTransform3d(std::vector<double>& grid, const std::array<std::int64_t, 3>& dim,
                         const std::array<double, 3>& cellSize) {
    const std::size_t nx = static_cast<std::size_t>(dim[0]);
    const std::size_t ny = static_cast<std::size_t>(dim[1]);
    const std::size_t nz = static_cast<std::size_t>(dim[2]);
    std::vector<std::size_t> vertexWork;
    std::vector<double> boundaryWork;
    std::vector<double> line;
    std::vector<double> result;
    const std::size_t strides[3] = {1, nx, nx * ny};
    const std::size_t lengths[3] = {nx, ny, nz};
    for (int axis = 0; axis < 3; ++axis) {
        const std::size_t n = lengths[axis];
        const std::size_t stride = strides[axis];
        const double weight =
            cellSize[static_cast<std::size_t>(axis)] * cellSize[static_cast<std::size_t>(axis)];
        line.resize(n);
        result.resize(n);
        UniformLine uniform;
        // The lines of this axis start at the cells whose coordinate on it is 0;
        // the other two axes span the starts, the one of smaller stride inner.
        const int axisB = axis == 0 ? 1 : 0;
        const int axisC = axis == 2 ? 1 : 2;
        for (std::size_t c = 0; c < lengths[axisC]; ++c) {
            for (std::size_t b = 0; b < lengths[axisB]; ++b) {
                double* const start = grid.data() + b * strides[axisB] + c * strides[axisC];
                bool same = n > 0;
                for (std::size_t q = 0; q < n; ++q) {
                    line[q] = start[q * stride];
                    same = same && sameBits(line[q], line[0]);
                }
                if (same) {
                    // One transform per value: the same input gives the same output.
                    if (!uniform.known || !sameBits(uniform.value, line[0])) {
                        uniform.result.resize(n);
                        distanceTransform1d(line.data(), n, weight, uniform.result.data(),
                                            vertexWork, boundaryWork);
                        uniform.known = true;
                        uniform.value = line[0];
                        uniform.unchanged =
                            std::all_of(uniform.result.begin(), uniform.result.end(),
                                        [&](double v) { return sameBits(v, uniform.value); });
                    }
                    if (!uniform.unchanged) {
                        for (std::size_t q = 0; q < n; ++q) {
                            start[q * stride] = uniform.result[q];
                        }
                    }
                    continue;
                }
                distanceTransform1d(line.data(), n, weight, result.data(), vertexWork,
                                    boundaryWork);
                for (std::size_t q = 0; q < n; ++q) {
                    start[q * stride] = result[q];
                }
            }
        }
    }
}

}  // namespace vantrel
