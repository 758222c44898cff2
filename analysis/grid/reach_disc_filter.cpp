/*
 * Computes min or max filters over a circular disc of cells on a row-major image. discHalfWidths
 * gives the disc's integer half-width for each row offset. For each distinct half-width,
 * DiscFilter runs RowWindow, a 1-D sliding extreme, along every row. It then folds the row image
 * from the rows above and below into the output. RowWindow and DiscFilter keep their work buffers
 * between calls.
 */
#include "analysis/grid/reach_disc_filter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantrel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

// widths[dy] is the largest w with w^2 + dy^2 <= radius^2; for example, radius 3 gives 3, 2, 2, 0.
std::vector<std::int64_t> discHalfWidths(std::int64_t radius) {
    std::vector<std::int64_t> widths(static_cast<std::size_t>(radius) + 1);
    for (std::int64_t dy = 0; dy <= radius; ++dy) {
        const std::int64_t rest = radius * radius - dy * dy;
        auto w = static_cast<std::int64_t>(std::sqrt(static_cast<double>(rest)));
        // These two loops correct floating sqrt rounding in either direction, so w is the exact
        // integer floor.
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

namespace {

template <bool takeMin>
double pick(double x, double y) {
    return takeMin ? std::min(x, y) : std::max(x, y);
}

// Prefix extremes restart at every multiple of `width`, suffix extremes at
// every block end, so the window of output m is covered by the suffix of its
// first block and the prefix of its last.
template <bool takeMin>
void slidingExtreme(const double* ext, double* prefix, double* suffix, double* out, std::size_t n,
                    std::size_t width) {
    // The padded input holds n + width - 1 cells, so every output window fits inside it.
    const std::size_t len = n + width - 1;
    for (std::size_t start = 0; start < len; start += width) {
        const std::size_t end = std::min(start + width, len);
        prefix[start] = ext[start];
        for (std::size_t x = start + 1; x < end; ++x) {
            prefix[x] = pick<takeMin>(prefix[x - 1], ext[x]);
        }
        suffix[end - 1] = ext[end - 1];
        for (std::size_t x = end - 1; x-- > start;) {
            suffix[x] = pick<takeMin>(suffix[x + 1], ext[x]);
        }
    }
    for (std::size_t m = 0; m < n; ++m) {
        // Window [m, m + width - 1] spans at most two blocks, so the suffix from m joined with the
        // prefix up to its end covers it exactly; for width 3 and m = 1, suffix[1] covers cells 1
        // to 2 and prefix[3] covers cell 3.
        out[m] = pick<takeMin>(suffix[m], prefix[m + width - 1]);
    }
}

}  // namespace

void RowWindow::run(const double* in, double* out, std::size_t n, std::size_t w, bool takeMin) {
    // A zero half-width is a one-cell window, so the row passes through unchanged.
    if (w == 0) {
        std::copy(in, in + n, out);
        return;
    }
    const std::size_t width = 2 * w + 1;
    const std::size_t len = n + 2 * w;
    ext_.resize(len);
    // Both borders are padded with -inf: under max a padding cell never wins, while under min any
    // window touching a border yields -inf.
    std::fill_n(ext_.begin(), w, -kInf);
    std::copy(in, in + n, ext_.begin() + static_cast<std::ptrdiff_t>(w));
    std::fill_n(ext_.begin() + static_cast<std::ptrdiff_t>(w + n), w, -kInf);
    prefix_.resize(len);
    suffix_.resize(len);
    if (takeMin) {
        slidingExtreme<true>(ext_.data(), prefix_.data(), suffix_.data(), out, n, width);
    } else {
        slidingExtreme<false>(ext_.data(), prefix_.data(), suffix_.data(), out, n, width);
    }
}

void DiscFilter::run(const std::vector<double>& in, std::vector<double>& out, std::size_t cols,
                     std::size_t rows, const std::vector<std::int64_t>& widths, bool takeMin) {
    // Each output cell starts at the neutral value of its operation.
    out.assign(cols * rows, takeMin ? kInf : -kInf);
    rowImage_.resize(cols * rows);
    std::int64_t imageWidth = -1;
    const auto radius = static_cast<std::int64_t>(widths.size()) - 1;
    for (std::int64_t dy = 0; dy <= radius; ++dy) {
        const std::int64_t w = widths[static_cast<std::size_t>(dy)];
        // Consecutive offsets with equal half-widths reuse the row image instead of recomputing
        // it.
        if (w != imageWidth) {
            for (std::size_t l = 0; l < rows; ++l) {
                window_.run(in.data() + l * cols, rowImage_.data() + l * cols, cols,
                            static_cast<std::size_t>(w), takeMin);
            }
            imageWidth = w;
        }
        // Each offset is applied to the rows below and above; offset 0 is applied only once.
        for (const std::int64_t sign : {std::int64_t{1}, std::int64_t{-1}}) {
            if (dy == 0 && sign < 0) {
                break;
            }
            for (std::size_t l = 0; l < rows; ++l) {
                const std::int64_t src = static_cast<std::int64_t>(l) + sign * dy;
                double* o = out.data() + l * cols;
                // When the source row lies off the image, a min sets the output row to -inf,
                // matching the border padding, while a max skips that row.
                if (src < 0 || src >= static_cast<std::int64_t>(rows)) {
                    if (takeMin) {
                        std::fill_n(o, cols, -kInf);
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

}  // namespace vantrel
