#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantrel {

// Half-widths of the probe disc of radius R (in height-map cells) per row
// offset |dy| = 0..R: the disc holds the (dx, dy) with |dx| <= widths[|dy|],
// that is dx² + dy² <= R².
std::vector<std::int64_t> discHalfWidths(std::int64_t radius);

// Sliding minimum or maximum of width 2w + 1 centred on each cell of one row,
// cells beyond the row counting as -infinity (van Herk / Gil-Werman: linear in
// the row, whatever w).
class RowWindow {
public:
    void run(const double* in, double* out, std::size_t n, std::size_t w, bool takeMin);

private:
    std::vector<double> ext_, prefix_, suffix_;
};

// out(m, l) = extreme of in over the disc centred on (m, l) of a cols x rows
// image; cells off the image count as -infinity, so a minimum that leaves the
// image is -infinity and a maximum skips them. Exact, so it equals the
// offset-by-offset definition.
class DiscFilter {
public:
    void run(const std::vector<double>& in, std::vector<double>& out, std::size_t cols,
             std::size_t rows, const std::vector<std::int64_t>& widths, bool takeMin);

private:
    std::vector<double> rowImage_;
    RowWindow window_;
};

}  // namespace vantrel
