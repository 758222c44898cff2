#include "analysis/faces/face_bvh.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantrel {
namespace {

constexpr std::uint32_t kLeafLimit = 9;
constexpr std::uint32_t kMaxDepth = 48;
constexpr std::size_t kStackSize = 64;

Vec3 sub(const Vec3& a, const Vec3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

double dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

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

void buildFaceBvhNode(FaceBvh& bvh, std::uint32_t node, std::uint32_t first, std::uint32_t count,
                      std::uint32_t depth) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    Vec3 mn{inf, inf, inf};
    Vec3 mx{-inf, -inf, -inf};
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
    buildFaceBvhNode(bvh, left, first, half, depth + 1);
    buildFaceBvhNode(bvh, left + 1, first + half, count - half, depth + 1);
}

struct RaySlab {
    Vec3 origin;
    Vec3 inv;
};

double inverseOf(double d) {
    return d == 0.0 ? 1e300 : 1.0 / d;
}

RaySlab makeSlab(const Vec3& origin, const Vec3& direction) {
    return {origin, {inverseOf(direction.x), inverseOf(direction.y), inverseOf(direction.z)}};
}

// Entry and exit distances of the ray through a node's box.
void slabRange(const RaySlab& ray, const FaceBvhNode& node, double& tNear, double& tFar) {
    const double x0 = (node.min.x - ray.origin.x) * ray.inv.x;
    const double x1 = (node.max.x - ray.origin.x) * ray.inv.x;
    const double y0 = (node.min.y - ray.origin.y) * ray.inv.y;
    const double y1 = (node.max.y - ray.origin.y) * ray.inv.y;
    const double z0 = (node.min.z - ray.origin.z) * ray.inv.z;
    const double z1 = (node.max.z - ray.origin.z) * ray.inv.z;
    tNear = std::max(std::max(std::min(x0, x1), std::min(y0, y1)), std::min(z0, z1));
    tFar = std::min(std::min(std::max(x0, x1), std::max(y0, y1)), std::max(z0, z1));
}

// Distance along the ray to the face, or NaN when the ray misses it.
double intersectFace(const FaceBvh& bvh, std::uint64_t face, const Vec3& origin, const Vec3& d) {
    const Face& f = (*bvh.faces)[face];
    const Vec3& a = (*bvh.vertices)[f[0]];
    const Vec3 e1 = sub((*bvh.vertices)[f[1]], a);
    const Vec3 e2 = sub((*bvh.vertices)[f[2]], a);
    const Vec3 p = cross(d, e2);
    const double det = dot(e1, p);
    constexpr double miss = std::numeric_limits<double>::quiet_NaN();
    if (std::fabs(det) < 1e-12) {
        return miss;
    }
    const Vec3 s = sub(origin, a);
    const double u = dot(s, p) / det;
    const Vec3 q = cross(s, e1);
    const double v = dot(d, q) / det;
    const double t = dot(e2, q) / det;
    if (u >= -1e-9 && u <= 1.000000001 && v >= -1e-9 && u + v <= 1.000000001) {
        return t;
    }
    return miss;
}

double faceCosine(const FaceBvh& bvh, std::uint64_t face, const Vec3& d) {
    const Face& f = (*bvh.faces)[face];
    const Vec3& a = (*bvh.vertices)[f[0]];
    const Vec3 n = cross(sub((*bvh.vertices)[f[1]], a), sub((*bvh.vertices)[f[2]], a));
    const double len = std::sqrt(dot(n, n));
    if (!(len > 0.0) || !std::isfinite(len)) {
        return 0.0;
    }
    return dot({n.x / len, n.y / len, n.z / len}, d);
}

// Walks the nodes whose slab range the ray enters (keep(tNear, tFar) decides)
// and hands every face of a reached leaf to visit.
template <typename Keep, typename Visit>
void traverseRay(const FaceBvh& bvh, const RaySlab& ray, Keep keep, Visit visit) {
    std::uint32_t stack[kStackSize];
    std::size_t top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const FaceBvhNode& node = bvh.nodes[stack[--top]];
        double tNear = 0.0;
        double tFar = 0.0;
        slabRange(ray, node, tNear, tFar);
        if (!keep(tNear, tFar)) {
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
            visit(static_cast<std::uint64_t>(bvh.faceOrder[i]));
        }
    }
}

}  // namespace

void buildFaceBvh(FaceBvh& bvh, const std::vector<Vec3>& vertices, const std::vector<Face>& faces) {
    bvh.vertices = &vertices;
    bvh.faces = &faces;
    bvh.nodes.clear();
    bvh.faceOrder.clear();
    bvh.centroids.clear();
    bvh.boxMin.clear();
    bvh.boxMax.clear();
    if (faces.empty()) {
        return;
    }
    const std::size_t n = faces.size();
    bvh.faceOrder.resize(n);
    bvh.centroids.resize(n);
    bvh.boxMin.resize(n);
    bvh.boxMax.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3& a = vertices[faces[i][0]];
        const Vec3& b = vertices[faces[i][1]];
        const Vec3& c = vertices[faces[i][2]];
        bvh.faceOrder[i] = static_cast<std::uint32_t>(i);
        bvh.centroids[i] = {(a.x + b.x + c.x) * 0.3333333333333333,
                            (a.y + b.y + c.y) * 0.3333333333333333,
                            (a.z + b.z + c.z) * 0.3333333333333333};
        bvh.boxMin[i] = {std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}),
                         std::min({a.z, b.z, c.z})};
        bvh.boxMax[i] = {std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}),
                         std::max({a.z, b.z, c.z})};
    }
    bvh.nodes.emplace_back();
    buildFaceBvhNode(bvh, 0, 0, static_cast<std::uint32_t>(n), 0);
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
        [&](std::uint64_t face) {
            const double t = intersectFace(bvh, face, origin, direction);
            if (t >= 0.0) {
                out.push_back({t, face, faceCosine(bvh, face, direction)});
            }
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
    double best = std::numeric_limits<double>::infinity();
    traverseRay(
        bvh, ray,
        [&](double tNear, double tFar) { return tFar >= std::max(tNear, 0.0) && tNear <= best; },
        [&](std::uint64_t face) {
            if (face == excludeFace) {
                return;
            }
            const double t = intersectFace(bvh, face, origin, direction);
            if (tMin < t && t < best) {
                best = t;
                if (outFace != nullptr) {
                    *outFace = face;
                }
            }
        });
    return std::isfinite(best) ? best : -1.0;
}

bool rayIsClear(const FaceBvh& bvh, const Vec3& origin, const Vec3& direction) {
    return rayNearestHit(bvh, origin, direction, kNoFace, nullptr, 0.0) < 0.0;
}

}  // namespace vantrel

namespace vantrel {

bool rayFirstHitFrom(const FaceBvh& bvh, const Vec3& origin, const Vec3& direction,
                     std::uint64_t excludeFace, double tMin, RayHit& hit) {
    if (bvh.nodes.empty()) {
        return false;
    }
    const RaySlab ray = makeSlab(origin, direction);
    double best = std::numeric_limits<double>::infinity();
    std::uint64_t bestFace = kNoFace;
    // Nearer child first, so the best hit shrinks early and prunes the rest;
    // the answer does not depend on the order.
    std::uint32_t stack[kStackSize];
    double entry[kStackSize];
    std::size_t top = 0;
    {
        double tNear = 0.0;
        double tFar = 0.0;
        slabRange(ray, bvh.nodes[0], tNear, tFar);
        if (!(tFar >= std::max(tNear, 0.0))) {
            return false;
        }
        stack[top] = 0;
        entry[top++] = tNear;
    }
    while (top > 0) {
        --top;
        if (!(entry[top] <= best)) {
            continue;
        }
        const FaceBvhNode& node = bvh.nodes[stack[top]];
        if (node.count == 0) {
            double nearL = 0.0;
            double farL = 0.0;
            double nearR = 0.0;
            double farR = 0.0;
            slabRange(ray, bvh.nodes[node.left], nearL, farL);
            slabRange(ray, bvh.nodes[node.left + 1], nearR, farR);
            const bool keepL = farL >= std::max(nearL, 0.0) && nearL <= best;
            const bool keepR = farR >= std::max(nearR, 0.0) && nearR <= best;
            if (top + 2 > kStackSize) {
                continue;
            }
            // Pushed last, popped first.
            if (keepL && keepR && nearL <= nearR) {
                stack[top] = node.left + 1;
                entry[top++] = nearR;
                stack[top] = node.left;
                entry[top++] = nearL;
            } else {
                if (keepL) {
                    stack[top] = node.left;
                    entry[top++] = nearL;
                }
                if (keepR) {
                    stack[top] = node.left + 1;
                    entry[top++] = nearR;
                }
            }
            continue;
        }
        for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
            const std::uint64_t face = bvh.faceOrder[i];
            if (face == excludeFace) {
                continue;
            }
            const double t = intersectFace(bvh, face, origin, direction);
            if (t >= tMin && (t < best || (t == best && face < bestFace))) {
                best = t;
                bestFace = face;
            }
        }
    }
    if (bestFace == kNoFace) {
        return false;
    }
    hit.t = best;
    hit.face = bestFace;
    hit.cosine = 0.0;
    return true;
}

}  // namespace vantrel
