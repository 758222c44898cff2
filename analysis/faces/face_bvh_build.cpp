// Building the face hierarchy: the median split here, the surface-area split
// and its node planes in their own files.
#include "analysis/faces/face_bvh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "analysis/faces/face_bvh_hit_order.h"
#include "analysis/faces/face_bvh_slabs.h"
#include "analysis/faces/face_bvh_surface_area.h"
#include "analysis/faces/face_bvh_wide.h"

namespace vantrel {
namespace {

// A node with fewer faces than this (at most 8) becomes a leaf; with 9 or more it is split.
constexpr std::uint32_t kLeafLimit = 9;
// Nodes deeper than this become leaves whatever their count, so identical boxes cannot make the
// recursion run without end.
constexpr std::uint32_t kMaxDepth = 48;

double axisOf(const Vec3& v, int axis) {
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

void growMin(Vec3& acc, const Vec3& v) {
    acc.x = std::min(acc.x, v.x);
    acc.y = std::min(acc.y, v.y);
    acc.z = std::min(acc.z, v.z);
}

void growMax(Vec3& acc, const Vec3& v) {
    acc.x = std::max(acc.x, v.x);
    acc.y = std::max(acc.y, v.y);
    acc.z = std::max(acc.z, v.z);
}

// Builds node `node` over faceOrder[first, first + count) from the faces' boxes, then either makes
// it a leaf or splits it and recurses. Children are appended to bvh.nodes as a pair, so a node's
// children always sit at left and left + 1.
void buildMedianNode(FaceBvh& bvh, std::uint32_t node, std::uint32_t first, std::uint32_t count,
                     std::uint32_t depth) {
    const double inf = std::numeric_limits<double>::infinity();
    Vec3 mn{inf, inf, inf};
    Vec3 mx{-inf, -inf, -inf};
    for (std::uint32_t i = first; i < first + count; ++i) {
        const std::uint32_t f = bvh.faceOrder[i];
        growMin(mn, bvh.boxMin[f]);
        growMax(mx, bvh.boxMax[f]);
    }
    bvh.nodes[node].min = mn;
    bvh.nodes[node].max = mx;
    // Example: count 8 gives a leaf; count 9 splits into 4 and 5 faces.
    if (count < kLeafLimit || depth > kMaxDepth) {
        bvh.nodes[node].first = first;
        bvh.nodes[node].count = count;
        return;
    }
    const double ex = mx.x - mn.x;
    const double ey = mx.y - mn.y;
    const double ez = mx.z - mn.z;
    // Picks the longest extent of the box; on ties the later axis wins, so equal x and y extents
    // choose y or z.
    int axis = 0;
    if (ex > ey) {
        axis = ex > ez ? 0 : 2;
    } else {
        axis = ey > ez ? 1 : 2;
    }
    // The left child takes the smaller half; with count 9, half is 4 and the right child gets 5.
    const std::uint32_t half = count / 2;
    auto begin = bvh.faceOrder.begin() + first;
    // NaN keys go last so the comparator stays a strict weak order.
    const auto& centroids = bvh.centroids;
    // nth_element only partitions: after it, every face before begin + half has a centroid key no
    // greater than those after, in no set order within each side.
    std::nth_element(begin, begin + half, begin + count,
                     [&centroids, axis](std::uint32_t a, std::uint32_t b) {
                         const double ka = axisOf(centroids[a], axis);
                         const double kb = axisOf(centroids[b], axis);
                         if (std::isnan(kb)) {
                             return !std::isnan(ka);
                         }
                         return ka < kb;
                     });
    // Node indices are used rather than references here, because emplace_back may reallocate
    // `nodes`.
    const auto left = static_cast<std::uint32_t>(bvh.nodes.size());
    bvh.nodes.emplace_back();
    bvh.nodes.emplace_back();
    bvh.nodes[node].count = 0;
    bvh.nodes[node].left = left;
    buildMedianNode(bvh, left, first, half, depth + 1);
    buildMedianNode(bvh, left + 1, first + half, count - half, depth + 1);
}

}  // namespace

// Resets every field first, so a rebuild keeps nothing from an earlier mesh; without faces, nodes
// stays empty and the function returns.
void buildFaceBvh(FaceBvh& bvh, const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                  FaceBvhSplit split) {
    bvh.vertices = &vertices;
    bvh.faces = &faces;
    bvh.split = split;
    bvh.nodes.clear();
    bvh.faceOrder.clear();
    bvh.centroids.clear();
    bvh.boxMin.clear();
    bvh.boxMax.clear();
    bvh.alongNodes.clear();
    bvh.packedRoot = FaceBvhPackedNode{};
    bvh.packedPairs.clear();
    bvh.triangles.clear();
    bvh.wedgeRoot = FaceBvhWedge{};
    bvh.wedgePairs.clear();
    bvh.wedgeMarks.clear();
    bvh.slabs.clear();
    bvh.fans.clear();
    bvh.wide.clear();
    bvh.wideSlabs.clear();
    bvh.hitOrder = FaceBvhHitOrder{};
    if (faces.empty()) {
        return;
    }
    const std::size_t n = faces.size();
    // Only the median split orders faces by centroid.
    const bool median = split == FaceBvhSplit::median;
    bvh.centroids.reserve(median ? n : 0);
    bvh.boxMin.reserve(n);
    bvh.boxMax.reserve(n);
    // Each face's box is the exact double min and max of its three corners; the surface-area build
    // reads these same boxes.
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3& a = vertices[faces[i][0]];
        const Vec3& b = vertices[faces[i][1]];
        const Vec3& c = vertices[faces[i][2]];
        if (median) {
            bvh.centroids.push_back({(a.x + b.x + c.x) * 0.3333333333333333,
                                     (a.y + b.y + c.y) * 0.3333333333333333,
                                     (a.z + b.z + c.z) * 0.3333333333333333});
        }
        bvh.boxMin.push_back(
            {std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::min({a.z, b.z, c.z})});
        bvh.boxMax.push_back(
            {std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}), std::max({a.z, b.z, c.z})});
    }
    if (median) {
        bvh.faceOrder.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            bvh.faceOrder[i] = static_cast<std::uint32_t>(i);
        }
        bvh.nodes.emplace_back();
        buildMedianNode(bvh, 0, 0, static_cast<std::uint32_t>(n), 0);
    } else {
        // These steps run only after the hierarchy exists. boxMin, boxMax and alongNodes stay
        // available to all of them until they are released below.
        buildSurfaceAreaHierarchy(bvh);
        buildFaceBvhSlabs(bvh);
        buildFaceBvhWide(bvh);
        buildFaceBvhHitOrder(bvh);
    }
    // The faces' boxes serve the build alone.
    std::vector<Vec3>().swap(bvh.boxMin);
    std::vector<Vec3>().swap(bvh.boxMax);
    std::vector<std::uint32_t>().swap(bvh.alongNodes);
}

}  // namespace vantrel
