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
// NaN for a miss or a ray parallel to the face. Compiled once, with the support
// library's optimisation, since the references call it for every face and ray.
double rayFaceReference(const IndexedMesh& m, std::size_t f, const Vec3& o, const Vec3& d);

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
