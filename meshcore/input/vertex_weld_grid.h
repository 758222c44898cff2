#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "meshcore/mesh_types.h"

namespace vantrel {

// Integer cell of a point: floor(p / epsilon) per axis.
struct WeldCell {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t z = 0;
    friend bool operator==(const WeldCell&, const WeldCell&) = default;
};

// Cell -> first vertex created in it, kept per block of 4x4x4 cells: a block
// holds the mask of its occupied cells (and, with one cell, that cell's
// vertex), so a 27-cell neighbourhood search costs a few block probes instead
// of 27 cell probes. The layout never influences which vertex a corner welds to.
class WeldCellMap {
public:
    WeldCellMap();
    ~WeldCellMap();
    WeldCellMap(WeldCellMap&&) noexcept;
    WeldCellMap& operator=(WeldCellMap&&) noexcept;
    WeldCellMap(const WeldCellMap&) = delete;
    WeldCellMap& operator=(const WeldCellMap&) = delete;

    void reserve(std::size_t cells);
    std::size_t size() const;
    std::optional<std::uint64_t> find(const WeldCell& cell) const;
    // Registers `vertex` in `cell` unless the cell already has one; true when
    // it was registered.
    bool insertIfAbsent(const WeldCell& cell, std::uint64_t vertex);
    // A small cache of corners p with the vertex v they weld to, for pairs
    // where v is registered in p's cell and equals p, which stay true for the
    // life of the grid.
    std::optional<std::uint64_t> recall(const Vec3& p) const;
    void remember(const Vec3& p, std::uint64_t vertex);
    // Hint that `p` is about to be welded with `epsilon`: starts loading the
    // table lines its search is likely to read.
    void prefetch(const Vec3& p, double epsilon) const;
    // Occupied cells of the 3x3x3 neighbourhood of `centre` (no wrap-around),
    // each with its visiting position (dx+1)*9 + (dy+1)*3 + (dz+1), ascending.
    // `vertex` is the cell's vertex when known without a find(), else ~0.
    struct Neighbour {
        WeldCell cell;
        int position = 0;
        std::uint64_t vertex = ~std::uint64_t{0};
    };
    int occupiedNeighbours(const WeldCell& centre, std::array<Neighbour, 27>& out) const;

private:
    struct Tables;
    std::unique_ptr<Tables> tables_;
};

// Weld state of one read.
struct VertexWeldGrid {
    double epsilon = 1e-6;  // cell size and per-axis weld tolerance, millimetres
    std::vector<Vec3> vertices;
    WeldCellMap cells;
};

// Welds three corners into the grid; appends the face when its three indices
// are distinct. Fails only when a corner's cell lies outside the 64-bit range.
AnalysisResult weldTriangle(const std::array<Vec3, 3>& corners, VertexWeldGrid& grid,
                            std::vector<Face>& faces);

}  // namespace vantrel
