#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/faces/face_bvh.h"
#include "meshcore/mesh_types.h"

namespace vantrel::test {

// The face hierarchy's ray-triangle test written out plainly, for brute-force
// references over every face: t of the hit (negative behind the origin), or
// NaN for a miss or a ray parallel to the face.
inline double rayFaceReference(const IndexedMesh& m, std::size_t f, const Vec3& o, const Vec3& d) {
    const Vec3& a = m.vertices[m.faces[f][0]];
    const Vec3& b = m.vertices[m.faces[f][1]];
    const Vec3& c = m.vertices[m.faces[f][2]];
    const Vec3 e1{b.x - a.x, b.y - a.y, b.z - a.z};
    const Vec3 e2{c.x - a.x, c.y - a.y, c.z - a.z};
    const Vec3 p{d.y * e2.z - d.z * e2.y, d.z * e2.x - d.x * e2.z, d.x * e2.y - d.y * e2.x};
    const double det = e1.x * p.x + e1.y * p.y + e1.z * p.z;
    const double miss = std::nan("");
    if (std::fabs(det) < 1e-12) {
        return miss;
    }
    const Vec3 s{o.x - a.x, o.y - a.y, o.z - a.z};
    const double u = (s.x * p.x + s.y * p.y + s.z * p.z) / det;
    const Vec3 q{s.y * e1.z - s.z * e1.y, s.z * e1.x - s.x * e1.z, s.x * e1.y - s.y * e1.x};
    const double v = (d.x * q.x + d.y * q.y + d.z * q.z) / det;
    const bool in = u >= -1e-9 && u <= 1.000000001 && v >= -1e-9 && u + v <= 1.000000001;
    return in ? (e2.x * q.x + e2.y * q.y + e2.z * q.z) / det : miss;
}

// The first hit as rayAllHits gives it after the fact: the smallest t >= tMin on a face other
// than `exclude`, the lowest face index among equal t.
inline bool firstHitFromAllHits(const FaceBvh& bvh, const Vec3& o, const Vec3& d,
                                std::uint64_t exclude, double tMin, RayHit& best) {
    std::vector<RayHit> hits;
    rayAllHits(bvh, o, d, hits);
    bool found = false;
    for (const RayHit& h : hits) {
        if (h.face == exclude || !(h.t >= tMin)) {
            continue;
        }
        if (!found || h.t < best.t || (h.t == best.t && h.face < best.face)) {
            best = h;
            found = true;
        }
    }
    return found;
}

// Checks both single-hit walks, one way and both ways, against firstHitFromAllHits for one
// ray; `forwardHit` tells whether the ray hits anything going forward. `ray` labels failures.
inline void expectSingleHitWalksMatchAllHits(const FaceBvh& bvh, const Vec3& o, const Vec3& d,
                                             std::uint64_t exclude, double tMin, int ray,
                                             bool& forwardHit) {
    RayHit want;
    RayHit wantBack;
    const bool forward = firstHitFromAllHits(bvh, o, d, exclude, tMin, want);
    const bool backward = firstHitFromAllHits(bvh, o, {-d.x, -d.y, -d.z}, exclude, tMin, wantBack);
    forwardHit = forward;
    RayHit got;
    ASSERT_EQ(rayFirstHitFrom(bvh, o, d, exclude, tMin, got), forward) << ray;
    if (forward) {
        EXPECT_EQ(got.t, want.t) << ray;
        EXPECT_EQ(got.face, want.face) << ray;
    }
    RayHit gotF;
    RayHit gotB;
    const unsigned found = rayFirstHitsBothWays(bvh, o, d, exclude, tMin, gotF, gotB);
    ASSERT_EQ(found, (forward ? 1u : 0u) | (backward ? 2u : 0u)) << ray;
    if (forward) {
        EXPECT_EQ(gotF.t, want.t) << ray;
        EXPECT_EQ(gotF.face, want.face) << ray;
    }
    if (backward) {
        EXPECT_EQ(gotB.t, wantBack.t) << ray;
        EXPECT_EQ(gotB.face, wantBack.face) << ray;
    }
}

}  // namespace vantrel::test
