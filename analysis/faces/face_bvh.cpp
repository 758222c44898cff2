#include "analysis/faces/face_bvh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "meshcore/vec3_math.h"

namespace vantrel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::size_t kStackSize = 64;

FaceBvhTriangle triangleOf(const std::vector<Vec3>& vertices, const Face& f) {
    const Vec3& a = vertices[f[0]];
    return {a, vecSub(vertices[f[1]], a), vecSub(vertices[f[2]], a)};
}

// ---------------------------------------------------------------------------
// Median split

constexpr std::uint32_t kLeafLimit = 9;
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

void buildMedianNode(FaceBvh& bvh, std::uint32_t node, std::uint32_t first, std::uint32_t count,
                     std::uint32_t depth) {
    Vec3 mn{kInf, kInf, kInf};
    Vec3 mx{-kInf, -kInf, -kInf};
    for (std::uint32_t i = first; i < first + count; ++i) {
        const std::uint32_t f = bvh.faceOrder[i];
        growMin(mn, bvh.boxMin[f]);
        growMax(mx, bvh.boxMax[f]);
    }
    bvh.nodes[node].min = mn;
    bvh.nodes[node].max = mx;
    if (count < kLeafLimit || depth > kMaxDepth) {
        bvh.nodes[node].first = first;
        bvh.nodes[node].count = count;
        return;
    }
    const double ex = mx.x - mn.x;
    const double ey = mx.y - mn.y;
    const double ez = mx.z - mn.z;
    int axis = 0;
    if (ex > ey) {
        axis = ex > ez ? 0 : 2;
    } else {
        axis = ey > ez ? 1 : 2;
    }
    const std::uint32_t half = count / 2;
    auto begin = bvh.faceOrder.begin() + first;
    // NaN keys go last so the comparator stays a strict weak order.
    const auto& centroids = bvh.centroids;
    std::nth_element(begin, begin + half, begin + count,
                     [&centroids, axis](std::uint32_t a, std::uint32_t b) {
                         const double ka = axisOf(centroids[a], axis);
                         const double kb = axisOf(centroids[b], axis);
                         if (std::isnan(kb)) {
                             return !std::isnan(ka);
                         }
                         return ka < kb;
                     });
    const auto left = static_cast<std::uint32_t>(bvh.nodes.size());
    bvh.nodes.emplace_back();
    bvh.nodes.emplace_back();
    bvh.nodes[node].count = 0;
    bvh.nodes[node].left = left;
    buildMedianNode(bvh, left, first, half, depth + 1);
    buildMedianNode(bvh, left + 1, first + half, count - half, depth + 1);
}

// ---------------------------------------------------------------------------
// Binned surface-area split

constexpr int kBins = 16;
constexpr std::uint32_t kSahMaxLeaf = 8;
// Ranges this small become leaves without weighing a split.
constexpr std::uint32_t kSahSmallLeaf = 4;
// Cost of one node visit relative to one face test.
constexpr double kSahTraversalCost = 1.0;
// Beyond this depth ranges are halved by count, so even 2^32 faces stay below
// the traversal stack's 64 entries on inputs that the cost would peel one
// face at a time.
constexpr std::uint32_t kSahBalancedDepth = 32;

// A face during the build: its widened box, rounded outward to float so that
// the partition passes move half the bytes.
struct BuildRef {
    std::array<float, 3> lo;
    std::array<float, 3> hi;
    std::uint32_t face;
};

struct FloatBox {
    std::array<float, 3> lo{std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::infinity()};
    std::array<float, 3> hi{-std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};

    void grow(const std::array<float, 3>& l, const std::array<float, 3>& h) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], l[a]);
            hi[a] = std::max(hi[a], h[a]);
        }
    }
    void grow(const FloatBox& b) { grow(b.lo, b.hi); }
    // Half the surface area; 0 for an empty box.
    double halfArea() const {
        const double dx = double(hi[0]) - lo[0];
        const double dy = double(hi[1]) - lo[1];
        const double dz = double(hi[2]) - lo[2];
        if (!(dx >= 0.0 && dy >= 0.0 && dz >= 0.0)) {
            return 0.0;
        }
        return dx * dy + dy * dz + dz * dx;
    }
};

// Outward rounding to float; beyond the float range the bound becomes the
// range's end or infinity, and NaN stays NaN (ignored when boxes are grown).
float roundDown(double v) {
    constexpr float kMax = std::numeric_limits<float>::max();
    if (std::isnan(v)) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    if (v > kMax) {
        return kMax;
    }
    if (v < -kMax) {
        return -std::numeric_limits<float>::infinity();
    }
    const auto f = static_cast<float>(v);
    return double(f) > v ? std::nextafter(f, -std::numeric_limits<float>::infinity()) : f;
}

float roundUp(double v) {
    return -roundDown(-v);
}

// The face test accepts points up to about 3e-9 of an edge outside the
// triangle, and the slab and face arithmetic round differently; a box widened
// by more than both never culls a face the test would accept.
BuildRef makeRef(const Vec3& lo, const Vec3& hi, std::uint32_t face) {
    BuildRef ref{};
    ref.face = face;
    const double l[3] = {lo.x, lo.y, lo.z};
    const double h[3] = {hi.x, hi.y, hi.z};
    for (int a = 0; a < 3; ++a) {
        const double pad =
            1e-8 * (h[a] - l[a]) + 1e-12 * std::max(std::fabs(l[a]), std::fabs(h[a]));
        ref.lo[a] = roundDown(l[a] - pad);
        ref.hi[a] = roundUp(h[a] + pad);
    }
    return ref;
}

float centerOf(const BuildRef& r, int axis) {
    return (r.lo[axis] + r.hi[axis]) * 0.5f;
}

// Boxes and centre bounds of a range of refs.
struct RangeBounds {
    FloatBox box;
    FloatBox centers;

    void add(const BuildRef& r) {
        box.grow(r.lo, r.hi);
        const std::array<float, 3> c = {centerOf(r, 0), centerOf(r, 1), centerOf(r, 2)};
        centers.grow(c, c);
    }
};

struct SahBuilder {
    std::vector<BuildRef>& refs;
    std::vector<FaceBvhNode>& nodes;

    struct Bin {
        FloatBox box;
        std::uint32_t count = 0;
    };

    static int binOf(float c, float lo, float scale, int binCount) {
        // NaN and negative keys fall into the first bin (max keeps its first
        // argument when the comparison fails).
        const float k = std::min(std::max(0.0f, (c - lo) * scale), float(binCount - 1));
        return static_cast<int>(k);
    }

    void build(std::uint32_t node, std::uint32_t first, std::uint32_t count, std::uint32_t depth,
               const RangeBounds& bounds) {
        nodes[node].min = {bounds.box.lo[0], bounds.box.lo[1], bounds.box.lo[2]};
        nodes[node].max = {bounds.box.hi[0], bounds.box.hi[1], bounds.box.hi[2]};
        RangeBounds left;
        RangeBounds right;
        std::uint32_t split = 0;
        if (count > kSahSmallLeaf && depth < kSahBalancedDepth) {
            split = costSplit(first, count, bounds, left, right);
        }
        if (split == 0) {
            if (count <= kSahMaxLeaf) {
                nodes[node].first = first;
                nodes[node].count = count;
                return;
            }
            split = countSplit(first, count, bounds.centers, left, right);
        }
        const auto child = static_cast<std::uint32_t>(nodes.size());
        nodes.emplace_back();
        nodes.emplace_back();
        nodes[node].count = 0;
        nodes[node].left = child;
        build(child, first, split, depth + 1, left);
        build(child + 1, first + split, count - split, depth + 1, right);
    }

    // Moves the refs that satisfy `goesLeft` to the front and returns their
    // number, gathering the bounds of both parts on the way.
    template <typename Pred>
    std::uint32_t partition(std::uint32_t first, std::uint32_t count, Pred goesLeft,
                            RangeBounds& left, RangeBounds& right) {
        std::uint32_t i = first;
        std::uint32_t j = first + count;
        while (i < j) {
            if (goesLeft(refs[i])) {
                left.add(refs[i]);
                ++i;
            } else {
                --j;
                std::swap(refs[i], refs[j]);
                right.add(refs[j]);
            }
        }
        return i - first;
    }

    // Splits the range at the cheapest bin boundary and returns the size of
    // the left part, or 0 when a leaf is cheaper or no boundary separates the
    // centres.
    std::uint32_t costSplit(std::uint32_t first, std::uint32_t count, const RangeBounds& bounds,
                            RangeBounds& left, RangeBounds& right) {
        // Small ranges need fewer candidate boundaries.
        const int nb = static_cast<int>(std::min<std::uint32_t>(kBins, count));
        Bin bins[3][kBins];
        float lo[3];
        float scale[3];
        bool usable[3];
        for (int a = 0; a < 3; ++a) {
            lo[a] = bounds.centers.lo[a];
            const float extent = bounds.centers.hi[a] - lo[a];
            scale[a] = extent > 0.0f && std::isfinite(extent) ? float(nb) / extent : 0.0f;
            usable[a] = std::isfinite(scale[a]) && scale[a] > 0.0f;
            if (!usable[a]) {
                scale[a] = 0.0f;  // everything in the first bin, never a boundary
            }
        }
        if (!usable[0] && !usable[1] && !usable[2]) {
            return 0;
        }
        for (std::uint32_t i = first; i < first + count; ++i) {
            const BuildRef& r = refs[i];
            Bin& bx = bins[0][binOf(centerOf(r, 0), lo[0], scale[0], nb)];
            Bin& by = bins[1][binOf(centerOf(r, 1), lo[1], scale[1], nb)];
            Bin& bz = bins[2][binOf(centerOf(r, 2), lo[2], scale[2], nb)];
            ++bx.count;
            bx.box.grow(r.lo, r.hi);
            ++by.count;
            by.box.grow(r.lo, r.hi);
            ++bz.count;
            bz.box.grow(r.lo, r.hi);
        }
        double bestCost = kInf;
        int bestAxis = -1;
        int bestBin = 0;
        for (int a = 0; a < 3; ++a) {
            if (!usable[a]) {
                continue;
            }
            double rightCost[kBins] = {};
            FloatBox acc;
            std::uint32_t n = 0;
            for (int b = nb - 1; b > 0; --b) {
                acc.grow(bins[a][b].box);
                n += bins[a][b].count;
                rightCost[b] = n == 0 ? kInf : acc.halfArea() * n;
            }
            acc = FloatBox{};
            n = 0;
            for (int b = 0; b < nb - 1; ++b) {
                acc.grow(bins[a][b].box);
                n += bins[a][b].count;
                if (n == 0 || n == count) {
                    continue;
                }
                const double cost = acc.halfArea() * n + rightCost[b + 1];
                if (cost < bestCost) {
                    bestCost = cost;
                    bestAxis = a;
                    bestBin = b;
                }
            }
        }
        if (bestAxis < 0) {
            return 0;
        }
        const double area = bounds.box.halfArea();
        if (count <= kSahMaxLeaf && kSahTraversalCost * area + bestCost >= area * count) {
            return 0;
        }
        const float axisLo = lo[bestAxis];
        const float s = scale[bestAxis];
        return partition(
            first, count,
            [&](const BuildRef& r) {
                return binOf(centerOf(r, bestAxis), axisLo, s, nb) <= bestBin;
            },
            left, right);
    }

    // Halves the range at the median centre of its widest centre axis.
    std::uint32_t countSplit(std::uint32_t first, std::uint32_t count, const FloatBox& centers,
                             RangeBounds& left, RangeBounds& right) {
        int axis = 0;
        for (int a = 1; a < 3; ++a) {
            if (centers.hi[a] - centers.lo[a] > centers.hi[axis] - centers.lo[axis]) {
                axis = a;
            }
        }
        const std::uint32_t half = count / 2;
        auto begin = refs.begin() + first;
        std::nth_element(begin, begin + half, begin + count,
                         [axis](const BuildRef& a, const BuildRef& b) {
                             const float ka = centerOf(a, axis);
                             const float kb = centerOf(b, axis);
                             if (std::isnan(kb)) {
                                 return !std::isnan(ka);
                             }
                             return ka < kb;
                         });
        for (std::uint32_t i = first; i < first + half; ++i) {
            left.add(refs[i]);
        }
        for (std::uint32_t i = first + half; i < first + count; ++i) {
            right.add(refs[i]);
        }
        return half;
    }
};

void buildSurfaceArea(FaceBvh& bvh) {
    const auto n = static_cast<std::uint32_t>(bvh.faceOrder.size());
    std::vector<BuildRef> refs;
    refs.reserve(n);
    RangeBounds all;
    for (std::uint32_t i = 0; i < n; ++i) {
        refs.push_back(makeRef(bvh.boxMin[i], bvh.boxMax[i], i));
        all.add(refs.back());
    }
    // Every leaf holds a face, so 2n - 1 nodes always suffice; pages that the
    // tree does not reach are never touched.
    bvh.nodes.reserve(2 * std::size_t{n} - 1);
    bvh.nodes.emplace_back();
    SahBuilder builder{refs, bvh.nodes};
    builder.build(0, 0, n, 0, all);
    bvh.triangles.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        bvh.faceOrder[i] = refs[i].face;
        bvh.triangles.push_back(triangleOf(*bvh.vertices, (*bvh.faces)[refs[i].face]));
    }
    // Children are appended in pairs after the root, so node i >= 1 is slot
    // (i - 1) % 2 of pair (i - 1) / 2. The boxes are floats already.
    const auto pack = [&bvh](const FaceBvhNode& node) {
        FaceBvhPackedNode p;
        p.min[0] = static_cast<float>(node.min.x);
        p.min[1] = static_cast<float>(node.min.y);
        p.min[2] = static_cast<float>(node.min.z);
        p.max[0] = static_cast<float>(node.max.x);
        p.max[1] = static_cast<float>(node.max.y);
        p.max[2] = static_cast<float>(node.max.z);
        p.count = node.count;
        p.index = node.count > 0 ? node.first : (node.left - 1) / 2;
        return p;
    };
    bvh.packedRoot = pack(bvh.nodes[0]);
    bvh.packedPairs.resize((bvh.nodes.size() - 1) / 2);
    for (std::size_t i = 1; i < bvh.nodes.size(); ++i) {
        bvh.packedPairs[(i - 1) / 2].node[(i - 1) % 2] = pack(bvh.nodes[i]);
    }
}

// ---------------------------------------------------------------------------
// Ray queries

struct RaySlab {
    Vec3 origin;
    Vec3 inv;
    bool flat[3];  // the direction component is exactly 0
};

RaySlab makeSlab(const Vec3& origin, const Vec3& direction) {
    RaySlab ray{origin, {}, {direction.x == 0.0, direction.y == 0.0, direction.z == 0.0}};
    ray.inv = {ray.flat[0] ? 0.0 : 1.0 / direction.x, ray.flat[1] ? 0.0 : 1.0 / direction.y,
               ray.flat[2] ? 0.0 : 1.0 / direction.z};
    return ray;
}

// Entry and exit distances of one axis. A ray parallel to the axis's planes
// never crosses them: inside the closed slab it is unconstrained, outside it
// misses, even when it lies exactly in a bounding plane.
[[gnu::always_inline]] inline bool axisRange(double origin, double inv, bool flat, double lo,
                                             double hi, double& t0, double& t1) {
    if (flat) {
        t0 = -kInf;
        t1 = kInf;
        return origin >= lo && origin <= hi;
    }
    const double a = (lo - origin) * inv;
    const double b = (hi - origin) * inv;
    t0 = std::min(a, b);
    t1 = std::max(a, b);
    return true;
}

// Entry and exit distances of the ray through a node's box; false when a
// direction component of 0 leaves the ray outside the box.
[[gnu::always_inline]] inline bool slabRange(const RaySlab& ray, const FaceBvhNode& node,
                                             double& tNear, double& tFar) {
    double x0, x1, y0, y1, z0, z1;
    if (!axisRange(ray.origin.x, ray.inv.x, ray.flat[0], node.min.x, node.max.x, x0, x1) ||
        !axisRange(ray.origin.y, ray.inv.y, ray.flat[1], node.min.y, node.max.y, y0, y1) ||
        !axisRange(ray.origin.z, ray.inv.z, ray.flat[2], node.min.z, node.max.z, z0, z1)) {
        return false;
    }
    tNear = std::max(std::max(x0, y0), z0);
    tFar = std::min(std::min(x1, y1), z1);
    return true;
}

[[gnu::always_inline]] inline bool slabRange(const RaySlab& ray, const FaceBvhPackedNode& node,
                                             double& tNear, double& tFar) {
    double x0, x1, y0, y1, z0, z1;
    if (!axisRange(ray.origin.x, ray.inv.x, ray.flat[0], node.min[0], node.max[0], x0, x1) ||
        !axisRange(ray.origin.y, ray.inv.y, ray.flat[1], node.min[1], node.max[1], y0, y1) ||
        !axisRange(ray.origin.z, ray.inv.z, ray.flat[2], node.min[2], node.max[2], z0, z1)) {
        return false;
    }
    tNear = std::max(std::max(x0, y0), z0);
    tFar = std::min(std::min(x1, y1), z1);
    return true;
}

// The face at position `i` of faceOrder.
[[gnu::always_inline]] inline FaceBvhTriangle triangleAt(const FaceBvh& bvh, std::uint32_t i) {
    if (!bvh.triangles.empty()) {
        return bvh.triangles[i];
    }
    return triangleOf(*bvh.vertices, (*bvh.faces)[bvh.faceOrder[i]]);
}

// Distance along the ray to the face, or NaN when the ray misses it.
[[gnu::always_inline]] inline double intersectFace(const FaceBvhTriangle& tri, const Vec3& origin,
                                                   const Vec3& d) {
    const Vec3 p = plainCross(d, tri.e2);
    const double det = plainDot(tri.e1, p);
    constexpr double miss = std::numeric_limits<double>::quiet_NaN();
    if (std::fabs(det) < 1e-12) {
        return miss;
    }
    const Vec3 s = vecSub(origin, tri.a);
    const double u = plainDot(s, p) / det;
    const Vec3 q = plainCross(s, tri.e1);
    const double v = plainDot(d, q) / det;
    const double t = plainDot(tri.e2, q) / det;
    if (u >= -1e-9 && u <= 1.000000001 && v >= -1e-9 && u + v <= 1.000000001) {
        return t;
    }
    return miss;
}

double faceCosine(const FaceBvhTriangle& tri, const Vec3& d) {
    const Vec3 n = plainCross(tri.e1, tri.e2);
    const double len = std::sqrt(plainDot(n, n));
    if (!(len > 0.0) || !std::isfinite(len)) {
        return 0.0;
    }
    return plainDot({n.x / len, n.y / len, n.z / len}, d);
}

// Reference walk of the median split: every node whose slab range keep(tNear,
// tFar) accepts pushes its left and then its right child.
template <typename Keep, typename Visit>
void traverseStacked(const FaceBvh& bvh, const RaySlab& ray, Keep keep, Visit visit) {
    std::uint32_t stack[kStackSize];
    std::size_t top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const FaceBvhNode& node = bvh.nodes[stack[--top]];
        double tNear = 0.0;
        double tFar = 0.0;
        if (!slabRange(ray, node, tNear, tFar) || !keep(tNear, tFar)) {
            continue;
        }
        if (node.count == 0) {
            // Both children or neither, so a full stack never splits a pair.
            if (top + 2 <= kStackSize) {
                stack[top++] = node.left;
                stack[top++] = node.left + 1;
            }
            continue;
        }
        for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
            if (visit(i)) {
                return;
            }
        }
    }
}

// Front-to-back walk of the packed tree: of two accepted children the nearer
// is entered first and the other waits with its slab range, checked again when
// popped (a nearest-hit query may have found something closer meanwhile). The
// build keeps the depth below the stack size, so nothing is ever dropped.
template <typename Keep, typename Visit>
void traverseOrdered(const FaceBvh& bvh, const RaySlab& ray, Keep keep, Visit visit) {
    struct Pending {
        const FaceBvhPackedNode* node;
        double tNear;
        double tFar;
    };
    Pending stack[kStackSize];
    std::size_t top = 0;
    double tNear = 0.0;
    double tFar = 0.0;
    const FaceBvhPackedNode* current = &bvh.packedRoot;
    if (!slabRange(ray, *current, tNear, tFar) || !keep(tNear, tFar)) {
        return;
    }
    const FaceBvhNodePair* pairs = bvh.packedPairs.data();
    for (;;) {
        if (current->count == 0) {
            const FaceBvhNodePair& pair = pairs[current->index];
            double ln = 0.0, lf = 0.0, rn = 0.0, rf = 0.0;
            const bool l = slabRange(ray, pair.node[0], ln, lf) && keep(ln, lf);
            const bool r = slabRange(ray, pair.node[1], rn, rf) && keep(rn, rf);
            if (l && r) {
                if (rn < ln) {
                    stack[top++] = {&pair.node[0], ln, lf};
                    current = &pair.node[1];
                } else {
                    stack[top++] = {&pair.node[1], rn, rf};
                    current = &pair.node[0];
                }
                continue;
            }
            if (l || r) {
                current = &pair.node[l ? 0 : 1];
                continue;
            }
        } else {
            const std::uint32_t end = current->index + current->count;
            for (std::uint32_t i = current->index; i < end; ++i) {
                if (visit(i)) {
                    return;
                }
            }
        }
        for (;;) {
            if (top == 0) {
                return;
            }
            const Pending& p = stack[--top];
            if (keep(p.tNear, p.tFar)) {
                current = p.node;
                break;
            }
        }
    }
}

// Hands the faceOrder position of every face of every leaf the ray reaches to
// visit, which returns true to stop the walk.
template <typename Keep, typename Visit>
void traverseRay(const FaceBvh& bvh, const RaySlab& ray, Keep keep, Visit visit) {
    if (bvh.split == FaceBvhSplit::median) {
        traverseStacked(bvh, ray, keep, visit);
    } else {
        traverseOrdered(bvh, ray, keep, visit);
    }
}

}  // namespace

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
    bvh.packedRoot = FaceBvhPackedNode{};
    bvh.packedPairs.clear();
    bvh.triangles.clear();
    if (faces.empty()) {
        return;
    }
    const std::size_t n = faces.size();
    bvh.faceOrder.reserve(n);
    bvh.centroids.reserve(n);
    bvh.boxMin.reserve(n);
    bvh.boxMax.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3& a = vertices[faces[i][0]];
        const Vec3& b = vertices[faces[i][1]];
        const Vec3& c = vertices[faces[i][2]];
        bvh.faceOrder.push_back(static_cast<std::uint32_t>(i));
        bvh.centroids.push_back({(a.x + b.x + c.x) * 0.3333333333333333,
                                 (a.y + b.y + c.y) * 0.3333333333333333,
                                 (a.z + b.z + c.z) * 0.3333333333333333});
        bvh.boxMin.push_back(
            {std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::min({a.z, b.z, c.z})});
        bvh.boxMax.push_back(
            {std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}), std::max({a.z, b.z, c.z})});
    }
    if (split == FaceBvhSplit::median) {
        bvh.nodes.emplace_back();
        buildMedianNode(bvh, 0, 0, static_cast<std::uint32_t>(n), 0);
    } else {
        buildSurfaceArea(bvh);
    }
}

void rayAllHits(const FaceBvh& bvh, const Vec3& origin, const Vec3& direction,
                std::vector<RayHit>& out) {
    out.clear();
    if (bvh.nodes.empty()) {
        return;
    }
    const RaySlab ray = makeSlab(origin, direction);
    traverseRay(
        bvh, ray,
        [](double tNear, double tFar) {
            return !std::isnan(tNear) && tFar >= std::max(tNear, 0.0);
        },
        [&](std::uint32_t i) {
            const FaceBvhTriangle tri = triangleAt(bvh, i);
            const double t = intersectFace(tri, origin, direction);
            if (t >= 0.0) {
                out.push_back({t, bvh.faceOrder[i], faceCosine(tri, direction)});
            }
            return false;
        });
    std::sort(out.begin(), out.end(), [](const RayHit& a, const RayHit& b) { return a.t < b.t; });
}

double rayNearestHit(const FaceBvh& bvh, const Vec3& origin, const Vec3& direction,
                     std::uint64_t excludeFace, std::uint64_t* outFace, double tMin) {
    if (outFace != nullptr) {
        *outFace = kNoFace;
    }
    if (bvh.nodes.empty()) {
        return -1.0;
    }
    const RaySlab ray = makeSlab(origin, direction);
    double best = kInf;
    traverseRay(
        bvh, ray,
        [&](double tNear, double tFar) { return tFar >= std::max(tNear, 0.0) && tNear <= best; },
        [&](std::uint32_t i) {
            const std::uint64_t face = bvh.faceOrder[i];
            if (face == excludeFace) {
                return false;
            }
            const double t = intersectFace(triangleAt(bvh, i), origin, direction);
            if (tMin < t && t < best) {
                best = t;
                if (outFace != nullptr) {
                    *outFace = face;
                }
            }
            return false;
        });
    return std::isfinite(best) ? best : -1.0;
}

bool rayIsClear(const FaceBvh& bvh, const Vec3& origin, const Vec3& direction) {
    if (bvh.nodes.empty()) {
        return true;
    }
    // Any hit the nearest-hit query would accept decides, so the walk stops at
    // the first one.
    const RaySlab ray = makeSlab(origin, direction);
    bool clear = true;
    traverseRay(
        bvh, ray, [](double tNear, double tFar) { return tFar >= std::max(tNear, 0.0); },
        [&](std::uint32_t i) {
            const double t = intersectFace(triangleAt(bvh, i), origin, direction);
            clear = !(0.0 < t && t < kInf);
            return !clear;
        });
    return clear;
}

}  // namespace vantrel
