#include "analysis/faces/face_bvh.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include <immintrin.h>

#include "analysis/faces/face_bvh_lanes.h"
#include "analysis/faces/face_bvh_leaf_tests.h"
#include "analysis/faces/face_bvh_ray_range.h"
#include "meshcore/vec3_math.h"

namespace vantrel {
namespace {

constexpr std::size_t kStackSize = 64;

FaceBvhTriangle triangleOf(const std::vector<Vec3>& vertices, const Face& f) {
    const Vec3& a = vertices[f[0]];
    return {a, vecSub(vertices[f[1]], a), vecSub(vertices[f[2]], a)};
}

// ---------------------------------------------------------------------------
// Ray queries

using namespace face_ray;

// The face at position `i` of faceOrder.
[[gnu::always_inline]] inline FaceBvhTriangle triangleAt(const FaceBvh& bvh, std::uint32_t i) {
    if (!bvh.triangles.empty()) {
        const FaceBvhTrianglePair& pair = bvh.triangles[i / 2];
        const std::size_t k = i % 2;
        return {{pair.a[0][k], pair.a[1][k], pair.a[2][k]},
                {pair.e1[0][k], pair.e1[1][k], pair.e1[2][k]},
                {pair.e2[0][k], pair.e2[1][k], pair.e2[2][k]}};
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
    // Most faces a walk reaches are clear misses; those are rejected from the
    // numerators of u and v (sign-corrected, against the widened bounds times
    // |det|) without dividing. Whatever is left, NaN included, takes the full
    // test below, whose values and decisions alone decide.
    const Vec3 s = vecSub(origin, tri.a);
    const double uNum = plainDot(s, p);
    const double absDet = std::fabs(det);
    const double uSigned = det < 0.0 ? -uNum : uNum;
    if (uSigned < kBaryLow * absDet || uSigned > kBaryHigh * absDet) {
        return miss;
    }
    const Vec3 q = plainCross(s, tri.e1);
    const double vNum = plainDot(d, q);
    const double vSigned = det < 0.0 ? -vNum : vNum;
    if (vSigned < kBaryLow * absDet || uSigned + vSigned > kBaryHigh * absDet) {
        return miss;
    }
    const double u = uNum / det;
    if (!(u >= -1e-9 && u <= 1.000000001)) {
        return miss;
    }
    const double v = vNum / det;
    if (!(v >= -1e-9 && u + v <= 1.000000001)) {
        return miss;
    }
    return plainDot(tri.e2, q) / det;
}

// A bound widened by a relative 1e-12, as the barycentric bounds are, so that
// a numerator past it times |det| puts the quotient strictly past the exact
// bound. Near 0 (where the products could lose precision or a quotient round
// to 0) and when not finite it rejects nothing.
double widenedBound(double bound, double outward) {
    if (!std::isfinite(bound) || !(std::fabs(bound) >= 1e-280)) {
        return outward * kInf;
    }
    return bound + outward * std::fabs(bound) * 1e-12;
}

// The window of a query accepting distances in [lo, hi].
HitWindow hitWindow(double lo, double hi) {
    return {widenedBound(lo, -1.0), widenedBound(hi, 1.0)};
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

// A node waiting in a walk of the packed tree, with its slab range.
struct PendingNode {
    const FaceBvhPackedNode* node;
    double tNear;
    double tFar;
};

// The next waiting node of a walk's stack that keep still accepts, or null
// when none is left.
template <typename Keep>
[[gnu::always_inline]] inline const FaceBvhPackedNode* nextKept(const PendingNode* stack,
                                                                std::size_t& top, Keep& keep) {
    while (top > 0) {
        const PendingNode& p = stack[--top];
        if (keep(p.tNear, p.tFar)) {
            return p.node;
        }
    }
    return nullptr;
}

// The child of a pair a walk enters first; the other waits on the stack with
// its range.
[[gnu::always_inline]] inline const FaceBvhPackedNode* enterFirst(const FaceBvhNodePair& pair,
                                                                  bool rightFirst, double ln,
                                                                  double lf, double rn, double rf,
                                                                  PendingNode* stack,
                                                                  std::size_t& top) {
    if (rightFirst) {
        stack[top++] = {&pair.node[0], ln, lf};
        return &pair.node[1];
    }
    stack[top++] = {&pair.node[1], rn, rf};
    return &pair.node[0];
}

// The window type of walks whose leaf test skips no faces by distance.
struct NoWindow {};

// Leaves the least-hit walks visit depth first before they turn nearest first.
constexpr int kDepthFirstLeaves = 128;

// The distance a node's range is reached at: its entry distance, or for a
// two-sided walk the nearer end on either side, 0 when it holds the origin.
template <bool kTwoSided>
[[gnu::always_inline]] inline double reachedAt(double tNear, double tFar) {
    if constexpr (kTwoSided) {
        return std::max(std::max(tNear, -tFar), 0.0);
    } else {
        (void)tFar;
        return tNear;
    }
}

// The rest of a least-hit walk (see traverseOrderedWith) nearest first: the
// `top` waiting nodes of `stack` move to a heap by the distance they are
// reached at, and the nearest is entered next. The children's ranges and
// acceptance are the depth-first walk's; the leaf test also skips faces
// outside window(), the distances the query still accepts.
template <bool kTwoSided, bool kPairBoxes, typename Keep, typename Visit, typename Window>
[[gnu::noinline]] void finishNearestFirst(const FaceBvh& bvh, const RaySlab& ray, Keep& keep,
                                          Visit& visit, Window& window,
                                          const FaceBvhNodeSlab* slabs, const PendingNode* stack,
                                          std::size_t top) {
    struct Waiting {
        const FaceBvhPackedNode* node;
        double tNear;
        double tFar;
        double reached;
    };
    // One heap for every walk; the program runs single-threaded.
    static std::vector<Waiting> heap;
    heap.clear();
    const auto later = [](const Waiting& l, const Waiting& r) { return l.reached > r.reached; };
    const auto push = [&](const FaceBvhPackedNode* node, double near, double far) {
        heap.push_back({node, near, far, reachedAt<kTwoSided>(near, far)});
        std::push_heap(heap.begin(), heap.end(), later);
    };
    for (std::size_t k = 0; k < top; ++k) {
        push(stack[k].node, stack[k].tNear, stack[k].tFar);
    }
    const FaceBvhNodePair* pairs = bvh.packedPairs.data();
    const bool planes =
        ray.axis >= 0 && !bvh.wedgePairs.empty() && bvh.wedgeMarks.size() == bvh.wedgePairs.size();
    const FaceBvhTrianglePair* triangles = bvh.triangles.data();
    const FaceBvhNodeFan* fans = fansFor(bvh, slabs);
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), later);
        const Waiting next = heap.back();
        heap.pop_back();
        if (!keep(next.tNear, next.tFar)) {
            continue;
        }
        const FaceBvhPackedNode& node = *next.node;
        if (node.count != 0) {
            const std::uint32_t first = node.index;
            const std::uint32_t end = first + node.count;
            const std::uint32_t base = first & ~1u;
            std::uint32_t may =
                kWindowedLeafMask(triangles, first, end, ray.origin, ray.direction, window());
            may &= ~((1u << (first - base)) - 1u);
            may &= (end - base >= 32 ? ~0u : (1u << (end - base)) - 1u);
            for (; may != 0; may &= may - 1) {
                if (visit(base + static_cast<std::uint32_t>(std::countr_zero(may)))) {
                    return;
                }
            }
            continue;
        }
        const FaceBvhNodePair& pair = pairs[node.index];
        double near[2] = {0.0, 0.0};
        double far[2] = {0.0, 0.0};
        bool accepted[2] = {true, true};
        if constexpr (kPairBoxes) {
            slabRangePair(ray, pair, near[0], far[0], near[1], far[1]);
        } else {
            accepted[0] = slabRange(ray, pair.node[0], near[0], far[0]);
            accepted[1] = slabRange(ray, pair.node[1], near[1], far[1]);
        }
        for (int k = 0; k < 2; ++k) {
            if (slabs != nullptr) {
                clipToSlab(ray, slabs[2 * std::size_t{node.index} + k], near[k], far[k]);
            }
            if (fans != nullptr) {
                clipToFan(ray, fans[2 * std::size_t{node.index} + k], near[k], far[k]);
            }
            accepted[k] = accepted[k] && keep(near[k], far[k]);
            if (planes && bvh.wedgeMarks[node.index] != 0) {
                accepted[k] = accepted[k] && wedgeKeeps(ray, bvh.wedgePairs[node.index].node[k]);
            }
            if (accepted[k]) {
                __builtin_prefetch(&pair.node[k]);
                push(&pair.node[k], near[k], far[k]);
            }
        }
    }
}

// Front-to-back walk of the packed tree: of two accepted children the nearer
// is entered first and the other waits with its slab range, checked again when
// popped (a nearest-hit query may have found something closer meanwhile). The
// build keeps the depth below the stack size, so nothing is ever dropped.
// A two-sided walk (hits on both sides of the origin) orders children by
// their distance from the origin instead of their entry distance.
// `slabs`, when given, narrows every node's range by its slab. With
// kPairBoxes, for rays without a direction component of 0, both boxes of a
// pair are tested at once; a ray along an axis or a plane skips most boxes on
// the first test of a flat component, which the two-box test cannot.
// A least-hit walk (a window other than NoWindow: the answer is the least
// (t, face) a keep bounded by the best hit so far lets through, whatever the
// order) finds most answers within a few leaves. Where the ray starts inside
// many boxes, as in a fan of slivers around one edge, the order between
// children that both hold the origin is blind and can sweep a whole subtree
// along the ray before it meets the nearby faces; so past a hundred or so leaves
// such a walk finishes nearest first (finishNearestFirst).
template <bool kTwoSided, bool kPairBoxes, typename Keep, typename Visit,
          typename Window = NoWindow>
void traverseOrderedWith(const FaceBvh& bvh, const RaySlab& ray, Keep keep, Visit visit,
                         const FaceBvhNodeSlab* slabs, Window window = {}) {
    PendingNode stack[kStackSize];
    [[maybe_unused]] int leavesLeft = kDepthFirstLeaves;
    std::size_t top = 0;
    double tNear = 0.0;
    double tFar = 0.0;
    const FaceBvhPackedNode* current = &bvh.packedRoot;
    if (!slabRange(ray, *current, tNear, tFar)) {
        return;
    }
    const FaceBvhNodeFan* fans = fansFor(bvh, slabs);
    if (slabs != nullptr) {
        clipToSlab(ray, slabs[-1], tNear, tFar);
    }
    if (fans != nullptr) {
        clipToFan(ray, fans[-1], tNear, tFar);
    }
    if (!keep(tNear, tFar) || !wedgeKeeps(ray, bvh.wedgeRoot)) {
        return;
    }
    const FaceBvhNodePair* pairs = bvh.packedPairs.data();
    // Only rays along an axis read the planes.
    const bool planes =
        ray.axis >= 0 && !bvh.wedgePairs.empty() && bvh.wedgeMarks.size() == bvh.wedgePairs.size();
    const FaceBvhWedgePair* wedges = planes ? bvh.wedgePairs.data() : nullptr;
    const std::uint8_t* marks = planes ? bvh.wedgeMarks.data() : nullptr;
    // The walk is bound by memory latency: start loading what a node leads to
    // as soon as it is accepted.
    // A leaf's faces span several cache lines; asking for all of them (and
    // their indices, read for every hit) at once overlaps their misses.
    const FaceBvhTrianglePair* triangles = bvh.triangles.data();
    const std::uint32_t* order = bvh.faceOrder.data();
    const auto prefetch = [&](const FaceBvhPackedNode& node) {
        if (node.count == 0) {
            __builtin_prefetch(&pairs[node.index]);
            return;
        }
        const char* first = reinterpret_cast<const char*>(triangles + node.index / 2);
        const char* end =
            reinterpret_cast<const char*>(triangles + (node.index + node.count + 1) / 2);
        for (const char* line = first; line < end; line += 64) {
            __builtin_prefetch(line);
        }
        __builtin_prefetch(end - 1);
        __builtin_prefetch(order + node.index);
    };
    for (;;) {
        if (current->count == 0) {
            const FaceBvhNodePair& pair = pairs[current->index];
            double ln = 0.0, lf = 0.0, rn = 0.0, rf = 0.0;
            bool l = true;
            bool r = true;
            if constexpr (kPairBoxes) {
                slabRangePair(ray, pair, ln, lf, rn, rf);
            } else {
                l = slabRange(ray, pair.node[0], ln, lf);
                r = slabRange(ray, pair.node[1], rn, rf);
            }
            // A walk without a window visits the children in the order of
            // their boxes alone, so that the slabs and fans only drop nodes
            // and the faces it meets come in the order they always did.
            const double boxLn = ln, boxLf = lf, boxRn = rn, boxRf = rf;
            if (slabs != nullptr) {
                const FaceBvhNodeSlab* own = slabs + 2 * std::size_t{current->index};
                clipToSlab(ray, own[0], ln, lf);
                clipToSlab(ray, own[1], rn, rf);
            }
            if (fans != nullptr) {
                const FaceBvhNodeFan* own = fans + 2 * std::size_t{current->index};
                clipToFan(ray, own[0], ln, lf);
                clipToFan(ray, own[1], rn, rf);
            }
            l = l && keep(ln, lf);
            r = r && keep(rn, rf);
            if (wedges != nullptr && marks[current->index] != 0) {
                const FaceBvhWedgePair& planes = wedges[current->index];
                l = l && wedgeKeeps(ray, planes.node[0]);
                r = r && wedgeKeeps(ray, planes.node[1]);
            }
            if (l && r) {
                prefetch(pair.node[0]);
                prefetch(pair.node[1]);
                const auto closer = [](double near0, double far0, double near1, double far1) {
                    if constexpr (kTwoSided) {
                        return std::max(std::max(near0, -far0), 0.0) <
                               std::max(std::max(near1, -far1), 0.0);
                    } else {
                        (void)far0;
                        (void)far1;
                        return near0 < near1;
                    }
                };
                const bool rightFirst = std::is_same_v<Window, NoWindow>
                                            ? closer(boxRn, boxRf, boxLn, boxLf)
                                            : closer(rn, rf, ln, lf);
                current = enterFirst(pair, rightFirst, ln, lf, rn, rf, stack, top);
                continue;
            }
            if (l || r) {
                current = &pair.node[l ? 0 : 1];
                prefetch(*current);
                continue;
            }
        } else {
            // The leaf's faces through the miss tests; visit sees the others
            // in leaf order, as it would see all of them. A leaf may start or
            // end half-way through a pair.
            const std::uint32_t first = current->index;
            const std::uint32_t end = first + current->count;
            const std::uint32_t base = first & ~1u;
            std::uint32_t may = kLeafMask(triangles, first, end, ray.origin, ray.direction);
            may &= ~((1u << (first - base)) - 1u);
            may &= (end - base >= 32 ? ~0u : (1u << (end - base)) - 1u);
            for (; may != 0; may &= may - 1) {
                if (visit(base + static_cast<std::uint32_t>(std::countr_zero(may)))) {
                    return;
                }
            }
            if constexpr (!std::is_same_v<Window, NoWindow>) {
                if (--leavesLeft == 0) [[unlikely]] {
                    finishNearestFirst<kTwoSided, kPairBoxes>(bvh, ray, keep, visit, window, slabs,
                                                              stack, top);
                    return;
                }
            }
        }
        current = nextKept(stack, top, keep);
        if (current == nullptr) {
            return;
        }
    }
}

template <bool kTwoSided = false, typename Keep, typename Visit, typename Window = NoWindow>
void traverseOrdered(const FaceBvh& bvh, const RaySlab& ray, Keep keep, Visit visit,
                     const FaceBvhNodeSlab* slabs, Window window = {}) {
    if (ray.flat[0] || ray.flat[1] || ray.flat[2]) {
        traverseOrderedWith<kTwoSided, false>(bvh, ray, keep, visit, slabs, window);
    } else {
        traverseOrderedWith<kTwoSided, true>(bvh, ray, keep, visit, slabs, window);
    }
}

// A lane of a wide node waiting in the wide walk, with its range.
struct WidePending {
    std::uint32_t child;
    std::uint32_t id;
    double tNear;
    double tFar;
};

// A wide node pushes at most three lanes for every two levels of the packed
// tree, whose depth stays below kStackSize.
constexpr std::size_t kWideStackSize = 2 * kStackSize;
constexpr std::uint32_t kWideCountMask = 31;

// traverseOrderedWith over the wide nodes, for walks whose answer does not
// depend on the order they visit nodes in. Every lane gets the range, slab
// and planes its packed node gets there; the packed nodes between a wide node
// and its lanes are not tested, which only lets more nodes through (their
// boxes hold their lanes' boxes, and their slabs and planes, like their
// lanes', hold every point the face test accepts). Past kDepthFirstLeaves
// leaves the waiting lanes go, as packed nodes, to finishNearestFirst.
// Kept in one piece: split into helpers it ran 7 to 8% more instructions per ray.
template <int kWidth, bool kTwoSided, typename Keep, typename Visit, typename Window,
          typename KeepLanes>
[[gnu::always_inline]] inline void traverseWide(const FaceBvh& bvh, const RaySlab& ray, Keep& keep,
                                                Visit& visit, const FaceBvhNodeSlab* slabs,
                                                Window& window, KeepLanes& keepLanes) {
    double tNear = 0.0;
    double tFar = 0.0;
    if (!slabRange(ray, bvh.packedRoot, tNear, tFar)) {
        return;
    }
    const FaceBvhNodeFan* fans = fansFor(bvh, slabs);
    if (slabs != nullptr) {
        clipToSlab(ray, slabs[-1], tNear, tFar);
    }
    if (fans != nullptr) {
        clipToFan(ray, fans[-1], tNear, tFar);
    }
    if (!keep(tNear, tFar) || !wedgeKeeps(ray, bvh.wedgeRoot)) {
        return;
    }
    const bool planes =
        ray.axis >= 0 && !bvh.wedgePairs.empty() && bvh.wedgeMarks.size() == bvh.wedgePairs.size();
    const FaceBvhWedgePair* wedges = planes ? bvh.wedgePairs.data() : nullptr;
    const std::uint8_t* marks = planes ? bvh.wedgeMarks.data() : nullptr;
    const FaceBvhWideNode* nodes = bvh.wide.data();
    const double origin[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const double inv[3] = {ray.inv.x, ray.inv.y, ray.inv.z};
    const FaceBvhWideSlabs* wideSlabs = slabs != nullptr && bvh.wideSlabs.size() == bvh.wide.size()
                                            ? bvh.wideSlabs.data()
                                            : nullptr;
    const FaceBvhTrianglePair* triangles = bvh.triangles.data();
    const std::uint32_t* order = bvh.faceOrder.data();
    const auto prefetch = [&](std::uint32_t child, std::uint32_t id) {
        const std::uint32_t count = id & kWideCountMask;
        if (count == 0) {
            const char* node = reinterpret_cast<const char*>(nodes + child);
            __builtin_prefetch(node);
            __builtin_prefetch(node + 64);
            if (wideSlabs != nullptr) {
                const char* slab = reinterpret_cast<const char*>(wideSlabs + child);
                __builtin_prefetch(slab);
                __builtin_prefetch(slab + sizeof(FaceBvhWideSlabs) - 1);
            }
            return;
        }
        const char* first = reinterpret_cast<const char*>(triangles + child / 2);
        const char* end = reinterpret_cast<const char*>(triangles + (child + count + 1) / 2);
        for (const char* line = first; line < end; line += 64) {
            __builtin_prefetch(line);
        }
        __builtin_prefetch(end - 1);
        __builtin_prefetch(order + child);
    };
    WidePending stack[kWideStackSize];
    std::size_t top = 0;
    [[maybe_unused]] int leavesLeft = kDepthFirstLeaves;
    std::uint32_t child = 0;
    std::uint32_t id = 0;
    for (;;) {
        const std::uint32_t count = id & kWideCountMask;
        if (count == 0) {
            const FaceBvhWideNode& node = nodes[child];
            double near[4];
            double far[4];
            unsigned kept = 0;
            unsigned lanes = wide_lanes::boxRanges<kWidth>(node, origin, inv, ray.flat, near, far);
            if (wideSlabs != nullptr) {
                // A slab only narrows a range, so a lane whose box range
                // keep turns down needs no slab.
                lanes &= wide_lanes::keptLanes<kWidth>(near, far, keepLanes());
                if (lanes != 0) {
                    wide_lanes::clipToSlabs<kWidth>(wideSlabs[child], ray.origin, ray.direction,
                                                    near, far);
                }
            } else if (slabs != nullptr) {
                for (unsigned l = lanes; l != 0; l &= l - 1) {
                    const int k = std::countr_zero(l);
                    clipToSlab(ray, slabs[node.id[k] >> 5], near[k], far[k]);
                }
            }
            if (fans != nullptr) {
                for (unsigned l = lanes; l != 0; l &= l - 1) {
                    const int k = std::countr_zero(l);
                    clipToFan(ray, fans[node.id[k] >> 5], near[k], far[k]);
                }
            }
            kept = lanes & wide_lanes::keptLanes<kWidth>(near, far, keepLanes());
            if (wedges != nullptr) {
                for (unsigned l = kept; l != 0; l &= l - 1) {
                    const int k = std::countr_zero(l);
                    const std::uint32_t packed = node.id[k] >> 5;
                    if (marks[packed / 2] != 0 &&
                        !wedgeKeeps(ray, wedges[packed / 2].node[packed % 2])) {
                        kept &= ~(1u << k);
                    }
                }
            }
            if (kept != 0) {
                // The nearest lane is entered next; the others wait, the
                // nearer of them on top.
                int lane[4];
                double reach[4];
                int n = 0;
                for (; kept != 0; kept &= kept - 1) {
                    const int k = std::countr_zero(kept);
                    const double r = reachedAt<kTwoSided>(near[k], far[k]);
                    int j = n++;
                    for (; j > 0 && reach[j - 1] < r; --j) {
                        lane[j] = lane[j - 1];
                        reach[j] = reach[j - 1];
                    }
                    lane[j] = k;
                    reach[j] = r;
                }
                for (int j = 0; j + 1 < n; ++j) {
                    const int k = lane[j];
                    prefetch(node.child[k], node.id[k]);
                    stack[top++] = {node.child[k], node.id[k], near[k], far[k]};
                }
                child = node.child[lane[n - 1]];
                id = node.id[lane[n - 1]];
                prefetch(child, id);
                continue;
            }
        } else {
            const std::uint32_t first = child;
            const std::uint32_t end = first + count;
            const std::uint32_t base = first & ~1u;
            std::uint32_t may = kLeafMask(triangles, first, end, ray.origin, ray.direction);
            may &= ~((1u << (first - base)) - 1u);
            may &= (end - base >= 32 ? ~0u : (1u << (end - base)) - 1u);
            for (; may != 0; may &= may - 1) {
                if (visit(base + static_cast<std::uint32_t>(std::countr_zero(may)))) {
                    return;
                }
            }
            if constexpr (!std::is_same_v<Window, NoWindow>) {
                if (--leavesLeft == 0) [[unlikely]] {
                    PendingNode pending[kWideStackSize];
                    for (std::size_t k = 0; k < top; ++k) {
                        const std::uint32_t packed = stack[k].id >> 5;
                        pending[k] = {&bvh.packedPairs[packed / 2].node[packed % 2], stack[k].tNear,
                                      stack[k].tFar};
                    }
                    if (ray.flat[0] || ray.flat[1] || ray.flat[2]) {
                        finishNearestFirst<kTwoSided, false>(bvh, ray, keep, visit, window, slabs,
                                                             pending, top);
                    } else {
                        finishNearestFirst<kTwoSided, true>(bvh, ray, keep, visit, window, slabs,
                                                            pending, top);
                    }
                    return;
                }
            }
        }
        for (;;) {
            if (top == 0) {
                return;
            }
            const WidePending& p = stack[--top];
            if (keep(p.tNear, p.tFar)) {
                child = p.child;
                id = p.id;
                break;
            }
        }
    }
}

// traverseWide with SSE2 and with AVX, which the processor has or not.
template <bool kTwoSided, typename Keep, typename Visit, typename Window, typename KeepLanes>
void traverseWidePairs(const FaceBvh& bvh, const RaySlab& ray, Keep& keep, Visit& visit,
                       const FaceBvhNodeSlab* slabs, Window& window, KeepLanes& keepLanes) {
    traverseWide<2, kTwoSided>(bvh, ray, keep, visit, slabs, window, keepLanes);
}

template <bool kTwoSided, typename Keep, typename Visit, typename Window, typename KeepLanes>
__attribute__((target("avx2"))) void traverseWideQuads(const FaceBvh& bvh, const RaySlab& ray,
                                                       Keep& keep, Visit& visit,
                                                       const FaceBvhNodeSlab* slabs, Window& window,
                                                       KeepLanes& keepLanes) {
    traverseWide<4, kTwoSided>(bvh, ray, keep, visit, slabs, window, keepLanes);
}

const bool kWideQuads = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

// The least exit distance of a node that may hold a hit at t >= tMin. A hit
// lies in its face's box and so in every box above it; the surface-area boxes
// are widened past the rounding of both computations, but half of tMin leaves
// room for any rounding and still skips the faces around a ray's start. The
// median split's exact boxes skip nothing on this account.
double reachOf(const FaceBvh& bvh, double tMin) {
    return bvh.split == FaceBvhSplit::surfaceArea && tMin > 0.0 ? 0.5 * tMin : 0.0;
}

// The greatest entry distance of a node that may hold a hit at t <= best. A
// box flat on an axis plane through 0 is not widened on that axis, and a
// face's t can round a few units in the last place below the box's entry
// there; a relative 1e-9 covers that and costs nothing elsewhere.
[[gnu::always_inline]] inline double entryLimit(double best) {
    return best + 1e-9 * std::fabs(best);
}

// Hands the faceOrder position of every face of every leaf the ray reaches to
// visit, which returns true to stop the walk.
// With a window (see traverseOrderedWith) the walk answers a least hit.
template <bool kTwoSided = false, typename Keep, typename Visit, typename Window = NoWindow>
void traverseRay(const FaceBvh& bvh, const RaySlab& ray, Keep keep, Visit visit,
                 const FaceBvhNodeSlab* slabs = nullptr, Window window = {}) {
    if (bvh.split == FaceBvhSplit::median) {
        traverseStacked(bvh, ray, keep, visit);
    } else {
        traverseOrdered<kTwoSided>(bvh, ray, keep, visit, slabs, window);
    }
}

// The walk of traverseRay for walks whose answer does not depend on the
// order they visit nodes in, over the wide nodes where the hierarchy has them.
// keepLanes() gives keep as wide_lanes::Bounds.
template <bool kTwoSided = false, typename Keep, typename Visit, typename KeepLanes,
          typename Window = NoWindow>
void traverseRayAnyOrder(const FaceBvh& bvh, const RaySlab& ray, Keep keep, KeepLanes keepLanes,
                         Visit visit, const FaceBvhNodeSlab* slabs, Window window = {}) {
    if (bvh.split == FaceBvhSplit::median) {
        traverseStacked(bvh, ray, keep, visit);
    } else if (!bvh.wide.empty()) {
        if (kWideQuads) {
            traverseWideQuads<kTwoSided>(bvh, ray, keep, visit, slabs, window, keepLanes);
        } else {
            traverseWidePairs<kTwoSided>(bvh, ray, keep, visit, slabs, window, keepLanes);
        }
    } else {
        traverseOrdered<kTwoSided>(bvh, ray, keep, visit, slabs, window);
    }
}

// The walk traverseOrderedWith makes without slabs, fans or a window, over
// the tree without direction splits (see FaceBvhHitOrder): visit gets the
// places of its leaves' faces in its leaf order. The node planes it leaves
// out drop only nodes whose faces the ray misses.
template <typename Keep, typename Visit>
void traverseUnsplit(const FaceBvhHitOrder& order, const RaySlab& ray, Keep keep, Visit visit) {
    PendingNode stack[kStackSize];
    std::size_t top = 0;
    double tNear = 0.0;
    double tFar = 0.0;
    const FaceBvhPackedNode* current = &order.root;
    if (!slabRange(ray, *current, tNear, tFar) || !keep(tNear, tFar)) {
        return;
    }
    for (;;) {
        if (current->count == 0) {
            const FaceBvhNodePair& pair = order.pairs[current->index];
            double ln = 0.0, lf = 0.0, rn = 0.0, rf = 0.0;
            const bool l = slabRange(ray, pair.node[0], ln, lf) && keep(ln, lf);
            const bool r = slabRange(ray, pair.node[1], rn, rf) && keep(rn, rf);
            if (l && r) {
                current = enterFirst(pair, rn < ln, ln, lf, rn, rf, stack, top);
                continue;
            }
            if (l || r) {
                current = &pair.node[l ? 0 : 1];
                continue;
            }
        } else {
            for (std::uint32_t i = current->index; i < current->index + current->count; ++i) {
                if (visit(i)) {
                    return;
                }
            }
        }
        current = nextKept(stack, top, keep);
        if (current == nullptr) {
            return;
        }
    }
}

bool earlierHit(const RayHit& a, const RayHit& b) {
    return a.t < b.t;
}

// Where the build split by directions, hits at equal distances in the order
// they came before: std::sort leaves equal hits in an order that depends on
// the order it is given, so the hits go back to the order the walk over the
// tree without those splits meets them in (depth first, the child entered
// first by its box first, a leaf's faces in leaf order), and are sorted again.
void keepUnsplitOrder(const FaceBvh& bvh, const RaySlab& ray, std::vector<RayHit>& out) {
    const FaceBvhHitOrder& order = bvh.hitOrder;
    if (order.position.empty()) {
        return;
    }
    bool tied = false;
    for (std::size_t i = 1; i < out.size() && !tied; ++i) {
        tied = out[i].t == out[i - 1].t;
    }
    if (!tied) {
        return;
    }
    // A hit's path from the root, one bit per level set where it goes to the
    // child entered second; two leaves' paths first differ where the walk
    // parts them.
    struct Placed {
        std::uint64_t path[2];
        std::uint32_t position;
        RayHit hit;
    };
    std::vector<Placed> placed;
    placed.reserve(out.size());
    for (const RayHit& hit : out) {
        Placed p{{0, 0}, order.position[hit.face], hit};
        const FaceBvhPackedNode* node = &order.root;
        for (int depth = 0; node->count == 0; ++depth) {
            const FaceBvhNodePair& pair = order.pairs[node->index];
            double ln = 0.0, lf = 0.0, rn = 0.0, rf = 0.0;
            slabRange(ray, pair.node[0], ln, lf);
            slabRange(ray, pair.node[1], rn, rf);
            const bool right = p.position >= order.rightStart[node->index];
            if (right != (rn < ln)) {
                p.path[depth / 64] |= std::uint64_t{1} << (63 - depth % 64);
            }
            node = &pair.node[right ? 1 : 0];
        }
        placed.push_back(p);
    }
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        if (a.path[0] != b.path[0]) {
            return a.path[0] < b.path[0];
        }
        if (a.path[1] != b.path[1]) {
            return a.path[1] < b.path[1];
        }
        return a.position < b.position;
    });
    for (std::size_t i = 0; i < placed.size(); ++i) {
        out[i] = placed[i].hit;
    }
    std::sort(out.begin(), out.end(), earlierHit);
}

}  // namespace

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
        },
        slabsFor(bvh, origin, direction));
    std::sort(out.begin(), out.end(), earlierHit);
    keepUnsplitOrder(bvh, ray, out);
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
    const double reach = reachOf(bvh, tMin);
    const auto keep = [&](double tNear, double tFar) {
        return tFar >= std::max(tNear, reach) && tNear <= entryLimit(best);
    };
    // The face's index is read only for a hit that would count.
    const auto consider = [&](const FaceBvhTriangle& tri, const auto& faceOf) {
        const double t = intersectFace(tri, origin, direction);
        if (tMin < t && t < best) {
            const std::uint64_t face = faceOf();
            if (face != excludeFace) {
                best = t;
                if (outFace != nullptr) {
                    *outFace = face;
                }
            }
        }
        return false;
    };
    if (!bvh.hitOrder.faceOrder.empty()) {
        // The first of equal hits the walk meets is its answer, so it walks
        // the tree without direction splits, as it always did.
        const std::vector<std::uint32_t>& order = bvh.hitOrder.faceOrder;
        traverseUnsplit(bvh.hitOrder, ray, keep, [&](std::uint32_t i) {
            return consider(triangleOf(*bvh.vertices, (*bvh.faces)[order[i]]),
                            [&] { return std::uint64_t{order[i]}; });
        });
    } else {
        traverseRay(bvh, ray, keep, [&](std::uint32_t i) {
            return consider(triangleAt(bvh, i), [&] { return std::uint64_t{bvh.faceOrder[i]}; });
        });
    }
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
    traverseRayAnyOrder(
        bvh, ray, [](double tNear, double tFar) { return tFar >= std::max(tNear, 0.0); },
        [] {
            return wide_lanes::Bounds{0.0, kInf};
        },
        [&](std::uint32_t i) {
            const double t = intersectFace(triangleAt(bvh, i), origin, direction);
            clear = !(0.0 < t && t < kInf);
            return !clear;
        },
        slabsFor(bvh, origin, direction));
    return clear;
}

bool rayFirstHitFrom(const FaceBvh& bvh, const Vec3& origin, const Vec3& direction,
                     std::uint64_t excludeFace, double tMin, RayHit& hit) {
    if (bvh.nodes.empty()) {
        return false;
    }
    const RaySlab ray = makeSlab(origin, direction);
    double best = kInf;
    std::uint64_t bestFace = kNoFace;
    const double reach = reachOf(bvh, tMin);
    // A node entered exactly at the best distance may still hold a lower face
    // index at that distance, so only nodes beyond it are skipped.
    traverseRayAnyOrder(
        bvh, ray,
        [&](double tNear, double tFar) {
            return tFar >= std::max(tNear, reach) && tNear <= entryLimit(best);
        },
        [&] {
            return wide_lanes::Bounds{reach, entryLimit(best)};
        },
        [&](std::uint32_t i) {
            const double t = intersectFace(triangleAt(bvh, i), origin, direction);
            if (t >= tMin && t <= best) {
                const std::uint64_t face = bvh.faceOrder[i];
                if (face != excludeFace && (t < best || face < bestFace)) {
                    best = t;
                    bestFace = face;
                }
            }
            return false;
        },
        slabsFor(bvh, origin, direction), [&] { return hitWindow(tMin, best); });
    if (bestFace == kNoFace) {
        return false;
    }
    hit = {best, bestFace, 0.0};
    return true;
}

unsigned rayFirstHitsBothWays(const FaceBvh& bvh, const Vec3& origin, const Vec3& direction,
                              std::uint64_t excludeFace, double tMin, RayHit& forward,
                              RayHit& backward) {
    const Vec3 reverse{-direction.x, -direction.y, -direction.z};
    const RaySlab ray = makeSlab(origin, direction);
    // Negating the direction negates every product and quotient of the slab
    // and face tests exactly, so one walk sees both senses: a box's range
    // [tNear, tFar] is [-tFar, -tNear] backwards and a face's t is -t. A NaN
    // would break that symmetry (min and max order it by position), and it
    // arises only from a non-finite origin or inverse; those take two walks.
    const bool finite = std::isfinite(origin.x) && std::isfinite(origin.y) &&
                        std::isfinite(origin.z) && std::isfinite(ray.inv.x) &&
                        std::isfinite(ray.inv.y) && std::isfinite(ray.inv.z);
    if (bvh.nodes.empty() || !finite) {
        unsigned found = 0;
        found |= rayFirstHitFrom(bvh, origin, direction, excludeFace, tMin, forward) ? 1u : 0u;
        found |= rayFirstHitFrom(bvh, origin, reverse, excludeFace, tMin, backward) ? 2u : 0u;
        return found;
    }
    double bestF = kInf;
    double bestB = kInf;
    std::uint64_t faceF = kNoFace;
    std::uint64_t faceB = kNoFace;
    const double reach = reachOf(bvh, tMin);
    traverseRayAnyOrder<true>(
        bvh, ray,
        [&](double tNear, double tFar) {
            return (tFar >= std::max(tNear, reach) && tNear <= entryLimit(bestF)) ||
                   (-tNear >= std::max(-tFar, reach) && -tFar <= entryLimit(bestB));
        },
        [&] {
            return wide_lanes::Bounds{reach, entryLimit(bestF), true, entryLimit(bestB)};
        },
        [&](std::uint32_t i) {
            const double t = intersectFace(triangleAt(bvh, i), origin, direction);
            if (t >= tMin && t <= bestF) {
                const std::uint64_t face = bvh.faceOrder[i];
                if (face != excludeFace && (t < bestF || face < faceF)) {
                    bestF = t;
                    faceF = face;
                }
            }
            const double back = -t;
            if (back >= tMin && back <= bestB) {
                const std::uint64_t face = bvh.faceOrder[i];
                if (face != excludeFace && (back < bestB || face < faceB)) {
                    bestB = back;
                    faceB = face;
                }
            }
            return false;
        },
        slabsFor(bvh, origin, direction), [&] { return hitWindow(-bestB, bestF); });
    unsigned found = 0;
    if (faceF != kNoFace) {
        forward = {bestF, faceF, 0.0};
        found |= 1u;
    }
    if (faceB != kNoFace) {
        backward = {bestB, faceB, 0.0};
        found |= 2u;
    }
    return found;
}

}  // namespace vantrel
