/*
 * Repairs open seams in three independent ways under a shared step and time budget.
 * dropCoveredOpenPatchesInPlace groups triangles into flat edge-connected patches, files every
 * triangle in a uniform box grid, and removes open patches lying almost entirely on an
 * opposite-facing kept patch. splitOpenEdgesAtVerticesInPlace runs SplitPasses up to 32 times,
 * each pass splitting open triangle sides at a vertex of another open side lying on them;
 * SplitPasses keeps edge use counts incrementally, so later passes revisit only triangles near
 * open sides. runSeamStep forwards to weldCoincidentOpenEdges, and checkWorkBudget ends any of the
 * others by throwing WorkBudgetExceeded.
 */
#include "meshcore/resolver/seam_stitching.h"
#include "meshcore/vec3_math.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/flat_key_index.h"
#include "common/key_hash.h"
#include "meshcore/input/edge_use_index.h"
#include "meshcore/input/mesh_checks32.h"

namespace vantrel {
namespace {

// Marks triangles with no patch (zero or non-finite area) and searches that found no vertex.
constexpr std::uint32_t kNoSeamIndex = std::numeric_limits<std::uint32_t>::max();
// cos(1 degree): patch members must be this parallel, covering faces this opposed.
constexpr double kParallelCosine = 0.99984769515;
// Largest gap between plane offsets, in model units, for two triangles to count as one plane.
constexpr double kPlaneTolerance = 0.001;
// Slightly negative, so a point on a triangle's edge, up to rounding, still counts as inside.
constexpr double kInsideTolerance = -1e-9;
constexpr double kCoveredFraction = 0.99;
// Upper bound on split passes; each pass may split a side left by the one before.
constexpr int kSplitPasses = 32;
// Search margin around a side and the starting best distance, so only vertices nearer than this
// qualify.
constexpr double kSplitSearchMargin = 0.01;
// Keeps the split point away from both ends, so a vertex at an endpoint's position cannot produce
// a near-zero-length side.
constexpr double kSplitMinT = 1e-6;
constexpr double kSplitMaxT = 0.999999;

// Each coordinate keeps its low 21 bits, two's complement for negatives, so keys repeat every 2^21
// cells per axis; every caller retests the geometry of what a key returns, so a shared key only
// adds candidates.
std::uint64_t cellKey(std::int64_t i, std::int64_t j, std::int64_t k) {
    constexpr std::uint64_t kMask = 0x1fffff;
    return ((static_cast<std::uint64_t>(i) & kMask) << 42) |
           ((static_cast<std::uint64_t>(j) & kMask) << 21) |
           (static_cast<std::uint64_t>(k) & kMask);
}

// Items filed under 64-bit cell keys, kept flat: the items of all cells in one
// array, cell by cell (CSR), each cell's items in the order they were added.
// Cells are numbered as they first appear.
class CellTable {
public:
    void clear() {
        cells_.clear();
        added_.clear();
        begin_.clear();
        items_.clear();
    }
    // Cells are numbered by insert on first sight; the item waits in the queue until build.
    void add(std::uint64_t key, std::uint32_t item) {
        added_.push_back({cells_.insert(key).first, item});
    }

    // Files the added items; call once after the last add.
    void build() {
        // Counting sort: counts per cell shifted by one, prefix-summed into start offsets, then
        // items placed through a per-cell cursor, which keeps each cell's items in add order. E.g.
        // adds to cells 1, 0, 1 give counts [0,1,2], offsets [0,1,3], and the items land in slots
        // 1, 0, 2.
        begin_.assign(cells_.size() + 1, 0);
        for (const Added& a : added_) {
            ++begin_[a.cell + 1];
        }
        for (std::size_t c = 1; c < begin_.size(); ++c) {
            begin_[c] += begin_[c - 1];
        }
        items_.resize(added_.size());
        std::vector<std::uint32_t> next(begin_.begin(), begin_.end() - 1);
        for (const Added& a : added_) {
            items_[next[a.cell]++] = a.item;
        }
        // Frees the queue's memory rather than just emptying it.
        added_ = {};
    }

    // The items of the cell, empty when it has none.
    std::span<const std::uint32_t> find(std::uint64_t key) const {
        const std::uint32_t cell = cells_.find(key);
        if (cell == CellIndex::kNotFound) {
            return {};
        }
        return {items_.data() + begin_[cell], items_.data() + begin_[cell + 1]};
    }

private:
    // Cell keys pack three counts into distinct bit fields; the index spreads them itself.
    using CellIndex = FlatKeyIndex<std::uint64_t, IdentityKeyHash>;
    struct Added {
        std::uint32_t cell;
        std::uint32_t item;
    };

    CellIndex cells_{0};
    std::vector<Added> added_;
    std::vector<std::uint32_t> begin_;  // per cell, then one past the last
    std::vector<std::uint32_t> items_;
};

// Half the cross-product length, the unit normal and normal·(first vertex), so a point p lies on
// the plane when normal·p equals offset.
struct TrianglePlane {
    double area = 0.0;
    Vec3 normal;
    double offset = 0.0;
};

TrianglePlane planeOf(const IndexedMesh32& mesh, const Triangle32& tri) {
    const Vec3& a = mesh.vertices[tri[0]];
    const Vec3 n = plainCross(vecSub(mesh.vertices[tri[1]], a), vecSub(mesh.vertices[tri[2]], a));
    const double length = std::sqrt(fmaDot(n, n));
    TrianglePlane plane;
    plane.area = length / 2.0;
    // A zero-length cross product keeps the zero normal; every user skips triangles whose area is
    // not positive, which also excludes NaN.
    plane.normal = length > 0.0 ? Vec3{n.x / length, n.y / length, n.z / length} : n;
    plane.offset = fmaDot(plane.normal, a);
    return plane;
}

// Tests c against each side of tri with n as the up direction: each cross product points along n
// when c is on the inner side, for a triangle wound the way n was computed.
bool liesInside(const IndexedMesh32& mesh, const Triangle32& tri, const Vec3& n, const Vec3& c) {
    const Vec3& a = mesh.vertices[tri[0]];
    const Vec3& b = mesh.vertices[tri[1]];
    const Vec3& d = mesh.vertices[tri[2]];
    return fmaDot(n, plainCross(vecSub(b, a), vecSub(c, a))) >= kInsideTolerance &&
           fmaDot(n, plainCross(vecSub(d, b), vecSub(c, b))) >= kInsideTolerance &&
           fmaDot(n, plainCross(vecSub(a, d), vecSub(c, d))) >= kInsideTolerance;
}

struct BoxGrid {
    Vec3 min;
    double cell = 0.0;
    // floor keeps cells below min negative instead of folding them into cell 0.
    std::int64_t coord(double v, double lo) const {
        return static_cast<std::int64_t>(std::floor((v - lo) / cell));
    }
    std::array<std::int64_t, 3> cellOf(const Vec3& p) const {
        return {coord(p.x, min.x), coord(p.y, min.y), coord(p.z, min.z)};
    }
};

// Cell size is 1/128 of the box diagonal, at least 0.001; e.g. a 100 by 100 by 0 box has a
// diagonal near 141.4 and cells near 1.1. Needs at least one vertex.
BoxGrid patchGrid(const std::vector<Vec3>& vertices) {
    Vec3 lo = vertices.front();
    Vec3 hi = lo;
    for (const Vec3& v : vertices) {
        lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
        hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
    }
    const Vec3 e = vecSub(hi, lo);
    BoxGrid grid;
    grid.min = lo;
    grid.cell = std::max(std::sqrt(fmaDot(e, e)) / 128.0, 0.001);
    return grid;
}

// Edge-connected flat patches: their triangles in the order grown, patch by
// patch in one array, and whether any side of a patch is used by one triangle only.
struct Patches {
    std::vector<std::uint32_t> members;
    std::vector<std::uint32_t> begin;  // per patch, then one past the last
    // Per patch: 1 when some side of a member had a single user.
    std::vector<char> open;
    // Per patch: set once the patch is chosen for removal; a dropped patch no longer covers
    // others.
    std::vector<char> dropped;

    std::size_t size() const { return open.size(); }
    std::span<const std::uint32_t> of(std::size_t p) const {
        return {members.data() + begin[p], members.data() + begin[p + 1]};
    }
};

// Depth-first flood fill over shared sides. A neighbour joins when it is unassigned, has positive
// area, and its normal is within 1 degree and its offset within 0.001 of the triangle that reached
// it, not of the seed, so a patch can bend slowly across many members. Triangles without positive
// area get no patch; patchOf must arrive filled with kNoSeamIndex.
Patches growPatches(const std::vector<Triangle32>& triangles,
                    const std::vector<TrianglePlane>& planes, std::vector<std::uint32_t>& patchOf,
                    WorkBudget& budget) {
    const EdgeUseIndex sides(triangles);
    Patches patches;
    patches.members.reserve(triangles.size());
    patches.begin.push_back(0);
    std::vector<std::uint32_t> stack;
    for (std::size_t s = 0; s < triangles.size(); ++s) {
        if (patchOf[s] != kNoSeamIndex || !(planes[s].area > 0.0)) {
            continue;
        }
        const auto id = static_cast<std::uint32_t>(patches.size());
        bool open = false;
        patchOf[s] = id;
        stack.push_back(static_cast<std::uint32_t>(s));
        while (!stack.empty()) {
            checkWorkBudget(budget);
            const std::uint32_t e = stack.back();
            stack.pop_back();
            patches.members.push_back(e);
            for (std::size_t k = 0; k < 3; ++k) {
                // All corners on this side's edge, including e's own; with more than two users
                // every one of them is a candidate.
                const std::span<const std::uint32_t> corners =
                    sides.corners(sides.edgeOfCorner(3 * std::size_t{e} + k));
                // Only e uses the side, so the patch is open even if no neighbour ever joins.
                if (corners.size() == 1) {
                    open = true;
                }
                for (const std::uint32_t corner : corners) {
                    const std::uint32_t t = corner / 3;
                    checkWorkBudget(budget);
                    if (t == e || patchOf[t] != kNoSeamIndex || !(planes[t].area > 0.0) ||
                        fmaDot(planes[e].normal, planes[t].normal) < kParallelCosine ||
                        std::fabs(planes[t].offset - planes[e].offset) > kPlaneTolerance) {
                        continue;
                    }
                    patchOf[t] = id;
                    stack.push_back(t);
                }
            }
        }
        patches.begin.push_back(static_cast<std::uint32_t>(patches.members.size()));
        patches.open.push_back(open ? 1 : 0);
    }
    patches.dropped.assign(patches.size(), 0);
    return patches;
}

// Files each triangle with positive area in every cell of the cell box spanned by its three
// vertices, which can include cells the triangle does not touch; isCovered retests each candidate
// exactly.
void fillPatchGrid(const IndexedMesh32& mesh, const std::vector<TrianglePlane>& planes,
                   const BoxGrid& grid, WorkBudget& budget, CellTable& cells) {
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
        if (!(planes[t].area > 0.0)) {
            continue;
        }
        const Triangle32& tri = mesh.triangles[t];
        std::array<std::int64_t, 3> lo = grid.cellOf(mesh.vertices[tri[0]]);
        std::array<std::int64_t, 3> hi = lo;
        for (int k = 1; k < 3; ++k) {
            const auto c = grid.cellOf(mesh.vertices[tri[k]]);
            for (int axis = 0; axis < 3; ++axis) {
                lo[axis] = std::min(lo[axis], c[axis]);
                hi[axis] = std::max(hi[axis], c[axis]);
            }
        }
        for (std::int64_t i = lo[0]; i <= hi[0]; ++i) {
            for (std::int64_t j = lo[1]; j <= hi[1]; ++j) {
                for (std::int64_t k = lo[2]; k <= hi[2]; ++k) {
                    checkWorkBudget(budget);
                    cells.add(cellKey(i, j, k), static_cast<std::uint32_t>(t));
                }
            }
        }
    }
    cells.build();
}

// Whether the open patch lies for at least 99 % of its area on an opposite-facing
// triangle of another patch that is still kept.
bool isCovered(const IndexedMesh32& mesh, std::uint32_t id, const Patches& patches,
               const std::vector<std::uint32_t>& patchOf, const std::vector<TrianglePlane>& planes,
               const BoxGrid& grid, const CellTable& cells, WorkBudget& budget) {
    double covered = 0.0;
    double total = 0.0;
    // Each member counts once toward the total, and by its area as covered when its centroid lies
    // on a qualifying triangle. E.g. members of area 3 and 1 with only the first covered give 3 of
    // 4, 75 %, below the 99 % needed.
    for (const std::uint32_t m : patches.of(id)) {
        total += planes[m].area;
        const Triangle32& tri = mesh.triangles[m];
        const Vec3& a = mesh.vertices[tri[0]];
        const Vec3& b = mesh.vertices[tri[1]];
        const Vec3& c = mesh.vertices[tri[2]];
        const Vec3 centroid{(a.x + b.x + c.x) / 3.0, (a.y + b.y + c.y) / 3.0,
                            (a.z + b.z + c.z) / 3.0};
        // Only the centroid's cell is looked up; every triangle whose box holds the centroid was
        // filed there.
        const auto cell = grid.cellOf(centroid);
        for (const std::uint32_t t : cells.find(cellKey(cell[0], cell[1], cell[2]))) {
            checkWorkBudget(budget);
            const std::uint32_t other = patchOf[t];
            // Triangles without a patch, the patch itself and patches already dropped never cover;
            // the last rule means of two sheets covering each other, the first tested drops and
            // the other stays.
            if (other == kNoSeamIndex || other == id || patches.dropped[other] != 0) {
                continue;
            }
            const TrianglePlane& plane = planes[t];
            const bool counts =
                fmaDot(planes[m].normal, plane.normal) <= -kParallelCosine &&
                std::fabs(fmaDot(plane.normal, centroid) - plane.offset) <= kPlaneTolerance &&
                liesInside(mesh, mesh.triangles[t], plane.normal, centroid);
            if (counts) {
                covered += planes[m].area;
                break;
            }
        }
    }
    // An empty or zero total area never counts as covered.
    return total > 0.0 && covered >= kCoveredFraction * total;
}

// Cells of 0.5 units for the open-vertex grid of SplitPasses.
std::int64_t splitCell(double v) {
    return static_cast<std::int64_t>(std::floor(2.0 * v));
}

// The nearest vertex other than a and b lying strictly inside the side from
// b to a, closer than 0.01 to it; kNoSeamIndex when there is none.
std::uint32_t nearestVertexOnSide(const IndexedMesh32& mesh, std::uint32_t a, std::uint32_t b,
                                  const CellTable& grid, WorkBudget& budget) {
    const Vec3& pa = mesh.vertices[a];
    const Vec3& pb = mesh.vertices[b];
    const Vec3 d = vecSub(pa, pb);
    const double lengthSquared = fmaDot(d, d);
    if (!(lengthSquared > 0.0)) {
        return kNoSeamIndex;
    }
    // The cells of the side's box widened by the margin on each axis.
    const std::int64_t x0 = splitCell(std::min(pa.x, pb.x) - kSplitSearchMargin);
    const std::int64_t x1 = splitCell(std::max(pa.x, pb.x) + kSplitSearchMargin);
    const std::int64_t y0 = splitCell(std::min(pa.y, pb.y) - kSplitSearchMargin);
    const std::int64_t y1 = splitCell(std::max(pa.y, pb.y) + kSplitSearchMargin);
    const std::int64_t z0 = splitCell(std::min(pa.z, pb.z) - kSplitSearchMargin);
    const std::int64_t z1 = splitCell(std::max(pa.z, pb.z) + kSplitSearchMargin);
    std::uint32_t best = kNoSeamIndex;
    double bestDistance = kSplitSearchMargin;
    for (std::int64_t i = x0; i <= x1; ++i) {
        for (std::int64_t j = y0; j <= y1; ++j) {
            for (std::int64_t k = z0; k <= z1; ++k) {
                // A long diagonal side spans mostly empty cells; each one is
                // work, or the scan would escape the budget and the deadline.
                checkWorkBudget(budget);
                for (const std::uint32_t r : grid.find(cellKey(i, j, k))) {
                    if (r == a || r == b) {
                        continue;
                    }
                    checkWorkBudget(budget);
                    const Vec3& pr = mesh.vertices[r];
                    // t is the projection of r onto the side measured from b, 0 at b and 1 at a;
                    // e.g. b=(0,0,0), a=(2,0,0), r=(1,0.005,0) give t=0.5 and distance 0.005.
                    const double t = std::fma(pr.z - pb.z, d.z,
                                              std::fma(pr.x - pb.x, d.x, d.y * (pr.y - pb.y))) /
                                     lengthSquared;
                    if (!(t > kSplitMinT && t < kSplitMaxT)) {
                        continue;
                    }
                    const Vec3 q{std::fma(t, d.x, pb.x) - pr.x, std::fma(t, d.y, pb.y) - pr.y,
                                 std::fma(t, d.z, pb.z) - pr.z};
                    const double distance = std::sqrt(fmaDot(q, q));
                    // Strictly less, so among equally near vertices the first found, in cell then
                    // add order, wins.
                    if (distance < bestDistance) {
                        bestDistance = distance;
                        best = r;
                    }
                }
            }
        }
    }
    return best;
}

struct OpenSide {
    std::uint32_t a;  // larger vertex index
    std::uint32_t b;  // smaller vertex index
    std::uint32_t triangle;
};

// What the split passes of one call share. The sides open at a pass's start
// are those of the triangles that had an open side at the previous pass's
// start or that it split or added: a split only adds uses to edges, but for
// the split side, whose only other users are triangles of the same pass. So
// after one index of the whole mesh, a pass costs in proportion to the open
// sides and the splits, not to the mesh.
class SplitPasses {
public:
    explicit SplitPasses(const IndexedMesh32& mesh)
        : start_(mesh.triangles), marked_(mesh.triangles.size(), 0) {}

    // One pass over the open sides; returns the number of splits.
    std::size_t run(IndexedMesh32& mesh, WorkBudget& budget);

private:
    // Current number of triangles using the undirected edge a-b: the incremental count once this
    // call has touched it, else the count in the mesh as it came, 0 for an edge it did not have.
    std::uint32_t useCount(std::uint32_t a, std::uint32_t b) const {
        const auto found = changed_.find(undirectedEdgeKey(a, b));
        if (found != changed_.end()) {
            return found->second;
        }
        const std::uint32_t edge = start_.find(a, b);
        return edge == EdgeUseIndex::kNoEdge ? 0 : start_.useCount(edge);
    }
    // Adds delta to each side of tri, first copying the starting count into changed_ so start_
    // stays as it came.
    void countSides(const Triangle32& tri, std::int32_t delta) {
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = tri[k];
            const std::uint32_t b = tri[(k + 1) % 3];
            const auto [it, added] = changed_.try_emplace(undirectedEdgeKey(a, b), 0u);
            if (added) {
                const std::uint32_t edge = start_.find(a, b);
                it->second = edge == EdgeUseIndex::kNoEdge ? 0 : start_.useCount(edge);
            }
            it->second = static_cast<std::uint32_t>(static_cast<std::int32_t>(it->second) + delta);
        }
    }
    // Stores the side with its endpoints taken from the undirected key, and lists both endpoints
    // for the open-vertex grid.
    void addOpenSide(const Triangle32& tri, int k, std::size_t t) {
        const std::uint64_t key = undirectedEdgeKey(tri[k], tri[(k + 1) % 3]);
        open_.push_back({static_cast<std::uint32_t>(key & 0xffffffffu),
                         static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(t)});
        openVertices_.push_back(open_.back().a);
        openVertices_.push_back(open_.back().b);
    }
    void collectOpenSides(const IndexedMesh32& mesh);

    const EdgeUseIndex start_;  // the edges of the mesh as it came
    std::unordered_map<std::uint64_t, std::uint32_t, EdgeKeyHash> changed_;  // current use counts
    bool first_ = true;
    std::vector<std::uint32_t> candidates_;  // ascending triangles that may have open sides
    std::vector<OpenSide> open_;
    std::vector<std::uint32_t> openVertices_;
    std::vector<char> marked_;  // per triangle of the mesh as it came, reset after each pass
    CellTable grid_;
};

void SplitPasses::collectOpenSides(const IndexedMesh32& mesh) {
    open_.clear();
    openVertices_.clear();
    // Triangle and side order keeps the competing splits of one pass reproducible.
    if (first_) {
        first_ = false;
        // First pass: every side of the mesh as it came with a single user, read from start_
        // directly.
        for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
            for (int k = 0; k < 3; ++k) {
                if (start_.useCount(start_.edgeOfCorner(3 * t + static_cast<std::size_t>(k))) ==
                    1) {
                    addOpenSide(mesh.triangles[t], k, t);
                }
            }
        }
        return;
    }
    // Later passes recheck only the candidates, against current counts.
    for (const std::uint32_t t : candidates_) {
        const Triangle32& tri = mesh.triangles[t];
        for (int k = 0; k < 3; ++k) {
            if (useCount(tri[k], tri[(k + 1) % 3]) == 1) {
                addOpenSide(tri, k, t);
            }
        }
    }
}

std::size_t SplitPasses::run(IndexedMesh32& mesh, WorkBudget& budget) {
    collectOpenSides(mesh);
    if (open_.empty()) {
        return 0;
    }
    // Each vertex is filed once even when several open sides share it.
    std::sort(openVertices_.begin(), openVertices_.end());
    openVertices_.erase(std::unique(openVertices_.begin(), openVertices_.end()),
                        openVertices_.end());
    grid_.clear();
    for (const std::uint32_t v : openVertices_) {
        const Vec3& p = mesh.vertices[v];
        grid_.add(cellKey(splitCell(p.x), splitCell(p.y), splitCell(p.z)), v);
    }
    grid_.build();

    // The next pass looks again at this pass's open triangles and at the ones it adds.
    candidates_.clear();
    // open_ is grouped by triangle, so checking the last entry keeps candidates unique and
    // ascending.
    for (const OpenSide& side : open_) {
        if (candidates_.empty() || candidates_.back() != side.triangle) {
            candidates_.push_back(side.triangle);
        }
    }
    std::size_t splits = 0;
    for (const OpenSide& side : open_) {
        checkWorkBudget(budget);
        // A triangle is split at most once per pass; after its first split its stored corners no
        // longer match its other open sides.
        if (marked_[side.triangle] != 0) {
            continue;
        }
        // Only vertices of open sides can be chosen, as only they were filed in grid_.
        const std::uint32_t r = nearestVertexOnSide(mesh, side.a, side.b, grid_, budget);
        if (r == kNoSeamIndex) {
            continue;
        }
        const Triangle32 tri = mesh.triangles[side.triangle];
        int which = -1;
        for (int k = 0; k < 3 && which < 0; ++k) {
            const std::uint32_t p = tri[k];
            const std::uint32_t q = tri[(k + 1) % 3];
            if ((p == side.a && q == side.b) || (p == side.b && q == side.a)) {
                which = k;
            }
        }
        // Skips a side that no longer appears in the stored triangle.
        if (which < 0) {
            continue;
        }
        const std::uint32_t x = tri[which];
        const std::uint32_t y = tri[(which + 1) % 3];
        const std::uint32_t z = tri[(which + 2) % 3];
        // The split keeps the winding: side x→y becomes x→r and r→y. E.g. (4,7,9) split at 12 on
        // side 4-7 becomes (4,12,9) in place plus (12,7,9) appended; counts change by -1 on 4-7,
        // +1 on 4-12 and 12-7, +2 on 12-9, and stay on 7-9 and 9-4.
        const Triangle32 kept{x, r, z};
        const Triangle32 added{r, y, z};
        countSides(tri, -1);
        countSides(kept, 1);
        countSides(added, 1);
        mesh.triangles[side.triangle] = kept;
        // The appended triangle's index exceeds every earlier one, keeping candidates ascending.
        candidates_.push_back(static_cast<std::uint32_t>(mesh.triangles.size()));
        mesh.triangles.push_back(added);
        marked_[side.triangle] = 1;
        ++splits;
    }
    // Only triangles of open_ can be marked, so clearing them resets the array; the resize covers
    // the appended triangles.
    for (const OpenSide& side : open_) {
        marked_[side.triangle] = 0;
    }
    marked_.resize(mesh.triangles.size(), 0);
    return splits;
}

}  // namespace

// Each call is one step, and past kWorkBudgetSteps it throws. The clock is read on steps 1, 257,
// 513 and so on, so even the first call checks the deadline while later checks stay cheap.
void checkWorkBudget(WorkBudget& budget) {
    ++budget.steps;
    if (budget.steps > kWorkBudgetSteps) {
        throw WorkBudgetExceeded("work budget exceeded");
    }
    if (budget.steps % 256 == 1) {
        const double now = readMonotonicMs(budget.clock);
        if (now >= budget.deadlineMs) {
            throw WorkBudgetExceeded("time budget exceeded");
        }
    }
}

bool runSeamStep(IndexedMesh32& mesh) {
    // The weld changes nothing unless it welds a pair.
    return weldCoincidentOpenEdges(mesh.vertices, mesh.triangles) > 0;
}

// Vertices are never touched; only triangles of dropped patches go, patches being tested in order,
// and the rest keep their order. Returns whether any triangle went.
bool dropCoveredOpenPatchesInPlace(IndexedMesh32& mesh, double deadlineMs,
                                   const MonotonicMsClock& clock) {
    if (mesh.triangles.empty()) {
        return false;
    }
    WorkBudget budget{deadlineMs, 0, clock};
    const std::size_t triangleCount = mesh.triangles.size();
    std::vector<TrianglePlane> planes(triangleCount);
    for (std::size_t t = 0; t < triangleCount; ++t) {
        checkWorkBudget(budget);
        planes[t] = planeOf(mesh, mesh.triangles[t]);
    }
    std::vector<std::uint32_t> patchOf(triangleCount, kNoSeamIndex);
    Patches patches = growPatches(mesh.triangles, planes, patchOf, budget);
    // The box grid spans every vertex, used or not.
    const BoxGrid grid = patchGrid(mesh.vertices);
    CellTable cells;
    fillPatchGrid(mesh, planes, grid, budget, cells);

    bool anyDropped = false;
    for (std::size_t p = 0; p < patches.size(); ++p) {
        // Closed patches are never dropped.
        if (patches.open[p] == 0 || patches.of(p).empty()) {
            continue;
        }
        if (isCovered(mesh, static_cast<std::uint32_t>(p), patches, patchOf, planes, grid, cells,
                      budget)) {
            patches.dropped[p] = 1;
            anyDropped = true;
        }
    }
    if (!anyDropped) {
        return false;
    }
    std::size_t kept = 0;
    // Triangles without a patch, such as zero-area ones, are always kept.
    for (std::size_t t = 0; t < triangleCount; ++t) {
        if (patchOf[t] == kNoSeamIndex || patches.dropped[patchOf[t]] == 0) {
            mesh.triangles[kept++] = mesh.triangles[t];
        }
    }
    mesh.triangles.resize(kept);
    return true;
}

// Works on a copy, so the input is unchanged, also when the budget throws.
IndexedMesh32 dropCoveredOpenPatches(const IndexedMesh32& mesh, double deadlineMs,
                                     const MonotonicMsClock& clock) {
    IndexedMesh32 work = mesh;
    dropCoveredOpenPatchesInPlace(work, deadlineMs, clock);
    return work;
}

// One budget spans all passes; a throw leaves the splits done so far in mesh.
void splitOpenEdgesAtVerticesInPlace(IndexedMesh32& mesh, double deadlineMs,
                                     const MonotonicMsClock& clock) {
    WorkBudget budget{deadlineMs, 0, clock};
    SplitPasses passes(mesh);
    // Stops early once a pass splits nothing.
    for (int pass = 0; pass < kSplitPasses; ++pass) {
        if (passes.run(mesh, budget) == 0) {
            break;
        }
    }
}

// Works on a copy, so the input is unchanged, also when the budget throws.
IndexedMesh32 splitOpenEdgesAtVertices(const IndexedMesh32& mesh, double deadlineMs,
                                       const MonotonicMsClock& clock) {
    IndexedMesh32 work = mesh;
    splitOpenEdgesAtVerticesInPlace(work, deadlineMs, clock);
    return work;
}

}  // namespace vantrel
