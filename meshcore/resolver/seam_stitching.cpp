#include "meshcore/resolver/seam_stitching.h"
#include "meshcore/vec3_math.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <unordered_map>
#include <vector>

#include "meshcore/input/edge_use_index.h"
#include "meshcore/input/mesh_checks32.h"

namespace vantrel {
namespace {

constexpr std::uint32_t kNoSeamIndex = std::numeric_limits<std::uint32_t>::max();
// cos(1 degree): patch members must be this parallel, covering faces this opposed.
constexpr double kParallelCosine = 0.99984769515;
constexpr double kPlaneTolerance = 0.001;
constexpr double kInsideTolerance = -1e-9;
constexpr double kCoveredFraction = 0.99;
constexpr int kSplitPasses = 32;
constexpr double kSplitSearchMargin = 0.01;
constexpr double kSplitMinT = 1e-6;
constexpr double kSplitMaxT = 0.999999;

// Cell keys are already well spread; hash them as they are.
struct IdentityHash {
    std::size_t operator()(std::uint64_t k) const { return static_cast<std::size_t>(k); }
};

std::uint64_t cellKey(std::int64_t i, std::int64_t j, std::int64_t k) {
    constexpr std::uint64_t kMask = 0x1fffff;
    return ((static_cast<std::uint64_t>(i) & kMask) << 42) |
           ((static_cast<std::uint64_t>(j) & kMask) << 21) |
           (static_cast<std::uint64_t>(k) & kMask);
}

using CellMap = std::unordered_map<std::uint64_t, std::vector<std::uint32_t>, IdentityHash>;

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
    plane.normal = length > 0.0 ? Vec3{n.x / length, n.y / length, n.z / length} : n;
    plane.offset = fmaDot(plane.normal, a);
    return plane;
}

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
    std::int64_t coord(double v, double lo) const {
        return static_cast<std::int64_t>(std::floor((v - lo) / cell));
    }
    std::array<std::int64_t, 3> cellOf(const Vec3& p) const {
        return {coord(p.x, min.x), coord(p.y, min.y), coord(p.z, min.z)};
    }
};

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

// The triangles of an edge-connected flat patch, and whether any of its sides
// is used by one triangle only.
struct Patch {
    std::vector<std::uint32_t> members;
    bool open = false;
    bool dropped = false;
};

std::vector<Patch> growPatches(const std::vector<Triangle32>& triangles,
                               const std::vector<TrianglePlane>& planes,
                               std::vector<std::uint32_t>& patchOf, WorkBudget& budget) {
    const EdgeUseIndex sides(triangles);
    std::vector<Patch> patches;
    std::vector<std::uint32_t> stack;
    for (std::size_t s = 0; s < triangles.size(); ++s) {
        if (patchOf[s] != kNoSeamIndex || !(planes[s].area > 0.0)) {
            continue;
        }
        const auto id = static_cast<std::uint32_t>(patches.size());
        patches.emplace_back();
        Patch& patch = patches.back();
        patchOf[s] = id;
        stack.push_back(static_cast<std::uint32_t>(s));
        while (!stack.empty()) {
            checkWorkBudget(budget);
            const std::uint32_t e = stack.back();
            stack.pop_back();
            patch.members.push_back(e);
            for (std::size_t k = 0; k < 3; ++k) {
                const std::span<const std::uint32_t> corners =
                    sides.corners(sides.edgeOfCorner(3 * std::size_t{e} + k));
                if (corners.size() == 1) {
                    patch.open = true;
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
    }
    return patches;
}

CellMap fillPatchGrid(const IndexedMesh32& mesh, const std::vector<TrianglePlane>& planes,
                      const BoxGrid& grid, WorkBudget& budget) {
    CellMap cells;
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
                    cells[cellKey(i, j, k)].push_back(static_cast<std::uint32_t>(t));
                }
            }
        }
    }
    return cells;
}

// Whether the open patch lies for at least 99 % of its area on an opposite-facing
// triangle of another patch that is still kept.
bool isCovered(const IndexedMesh32& mesh, const Patch& patch, std::uint32_t id,
               const std::vector<Patch>& patches, const std::vector<std::uint32_t>& patchOf,
               const std::vector<TrianglePlane>& planes, const BoxGrid& grid, const CellMap& cells,
               WorkBudget& budget) {
    double covered = 0.0;
    double total = 0.0;
    for (const std::uint32_t m : patch.members) {
        total += planes[m].area;
        const Triangle32& tri = mesh.triangles[m];
        const Vec3& a = mesh.vertices[tri[0]];
        const Vec3& b = mesh.vertices[tri[1]];
        const Vec3& c = mesh.vertices[tri[2]];
        const Vec3 centroid{(a.x + b.x + c.x) / 3.0, (a.y + b.y + c.y) / 3.0,
                            (a.z + b.z + c.z) / 3.0};
        const auto cell = grid.cellOf(centroid);
        const auto found = cells.find(cellKey(cell[0], cell[1], cell[2]));
        if (found == cells.end()) {
            continue;
        }
        for (const std::uint32_t t : found->second) {
            checkWorkBudget(budget);
            const std::uint32_t other = patchOf[t];
            if (other == kNoSeamIndex || other == id || patches[other].dropped) {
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
    return total > 0.0 && covered >= kCoveredFraction * total;
}

std::int64_t splitCell(double v) {
    return static_cast<std::int64_t>(std::floor(2.0 * v));
}

// The nearest vertex other than a and b lying strictly inside the side from
// b to a, closer than 0.01 to it; kNoSeamIndex when there is none.
std::uint32_t nearestVertexOnSide(const IndexedMesh32& mesh, std::uint32_t a, std::uint32_t b,
                                  const CellMap& grid, WorkBudget& budget) {
    const Vec3& pa = mesh.vertices[a];
    const Vec3& pb = mesh.vertices[b];
    const Vec3 d = vecSub(pa, pb);
    const double lengthSquared = fmaDot(d, d);
    if (!(lengthSquared > 0.0)) {
        return kNoSeamIndex;
    }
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
                const auto found = grid.find(cellKey(i, j, k));
                if (found == grid.end()) {
                    continue;
                }
                for (const std::uint32_t r : found->second) {
                    if (r == a || r == b) {
                        continue;
                    }
                    checkWorkBudget(budget);
                    const Vec3& pr = mesh.vertices[r];
                    const double t = std::fma(pr.z - pb.z, d.z,
                                              std::fma(pr.x - pb.x, d.x, d.y * (pr.y - pb.y))) /
                                     lengthSquared;
                    if (!(t > kSplitMinT && t < kSplitMaxT)) {
                        continue;
                    }
                    const Vec3 q{std::fma(t, d.x, pb.x) - pr.x, std::fma(t, d.y, pb.y) - pr.y,
                                 std::fma(t, d.z, pb.z) - pr.z};
                    const double distance = std::sqrt(fmaDot(q, q));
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

// One pass over the open sides; returns the number of splits.
std::size_t splitPass(IndexedMesh32& mesh, WorkBudget& budget) {
    const EdgeUseIndex sides(mesh.triangles);
    std::vector<OpenSide> open;
    std::vector<std::uint32_t> openVertices;
    // Triangle and side order keeps the competing splits of one pass reproducible.
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
        const Triangle32& tri = mesh.triangles[t];
        for (int k = 0; k < 3; ++k) {
            if (sides.useCount(sides.edgeOfCorner(3 * t + static_cast<std::size_t>(k))) != 1) {
                continue;
            }
            const std::uint64_t key = undirectedEdgeKey(tri[k], tri[(k + 1) % 3]);
            open.push_back({static_cast<std::uint32_t>(key & 0xffffffffu),
                            static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(t)});
            openVertices.push_back(open.back().a);
            openVertices.push_back(open.back().b);
        }
    }
    if (open.empty()) {
        return 0;
    }
    std::sort(openVertices.begin(), openVertices.end());
    openVertices.erase(std::unique(openVertices.begin(), openVertices.end()), openVertices.end());
    CellMap grid;
    for (const std::uint32_t v : openVertices) {
        const Vec3& p = mesh.vertices[v];
        grid[cellKey(splitCell(p.x), splitCell(p.y), splitCell(p.z))].push_back(v);
    }

    std::vector<bool> marked(mesh.triangles.size(), false);
    std::size_t splits = 0;
    for (const OpenSide& side : open) {
        checkWorkBudget(budget);
        if (marked[side.triangle]) {
            continue;
        }
        const std::uint32_t r = nearestVertexOnSide(mesh, side.a, side.b, grid, budget);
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
        if (which < 0) {
            continue;
        }
        const std::uint32_t x = tri[which];
        const std::uint32_t y = tri[(which + 1) % 3];
        const std::uint32_t z = tri[(which + 2) % 3];
        mesh.triangles[side.triangle] = {x, r, z};
        mesh.triangles.push_back({r, y, z});
        marked[side.triangle] = true;
        marked.push_back(true);
        ++splits;
    }
    return splits;
}

}  // namespace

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

void runSeamStep(IndexedMesh32& mesh) {
    IndexedMesh32 copy = mesh;
    if (weldCoincidentOpenEdges(copy.vertices, copy.triangles) > 0) {
        mesh = std::move(copy);
    }
}

IndexedMesh32 dropCoveredOpenPatches(const IndexedMesh32& mesh, double deadlineMs,
                                     const MonotonicMsClock& clock) {
    if (mesh.triangles.empty()) {
        return mesh;
    }
    WorkBudget budget{deadlineMs, 0, clock};
    const std::size_t triangleCount = mesh.triangles.size();
    std::vector<TrianglePlane> planes(triangleCount);
    for (std::size_t t = 0; t < triangleCount; ++t) {
        checkWorkBudget(budget);
        planes[t] = planeOf(mesh, mesh.triangles[t]);
    }
    std::vector<std::uint32_t> patchOf(triangleCount, kNoSeamIndex);
    std::vector<Patch> patches = growPatches(mesh.triangles, planes, patchOf, budget);
    const BoxGrid grid = patchGrid(mesh.vertices);
    const CellMap cells = fillPatchGrid(mesh, planes, grid, budget);

    bool anyDropped = false;
    for (std::size_t p = 0; p < patches.size(); ++p) {
        Patch& patch = patches[p];
        if (!patch.open || patch.members.empty()) {
            continue;
        }
        if (isCovered(mesh, patch, static_cast<std::uint32_t>(p), patches, patchOf, planes, grid,
                      cells, budget)) {
            patch.dropped = true;
            anyDropped = true;
        }
    }
    if (!anyDropped) {
        return mesh;
    }
    IndexedMesh32 result;
    result.vertices = mesh.vertices;
    for (std::size_t t = 0; t < triangleCount; ++t) {
        if (patchOf[t] == kNoSeamIndex || !patches[patchOf[t]].dropped) {
            result.triangles.push_back(mesh.triangles[t]);
        }
    }
    return result;
}

IndexedMesh32 splitOpenEdgesAtVertices(const IndexedMesh32& mesh, double deadlineMs,
                                       const MonotonicMsClock& clock) {
    IndexedMesh32 work = mesh;
    WorkBudget budget{deadlineMs, 0, clock};
    for (int pass = 0; pass < kSplitPasses; ++pass) {
        if (splitPass(work, budget) == 0) {
            break;
        }
    }
    return work;
}

}  // namespace vantrel
