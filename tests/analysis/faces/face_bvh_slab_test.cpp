// The plane slabs of the surface-area hierarchy prune only nodes whose faces
// the ray cannot hit: on fans of pages around one edge, where the slabs do
// the pruning, the single-hit queries answer as a search over rayAllHits does
// (which reads no slabs), for the thickness rays along the face normals, for
// rays from around the spine and for rays that graze the pages.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "analysis/faces/face_bvh.h"
#include "meshcore/vec3_math.h"
#include "tests/support/benchmark_parts.h"
#include "tests/support/ray_face_reference.h"

namespace vantrel {
namespace {

bool clearOverAllHits(const FaceBvh& bvh, const Vec3& o, const Vec3& d) {
    std::vector<RayHit> hits;
    rayAllHits(bvh, o, d, hits);
    return std::none_of(hits.begin(), hits.end(),
                        [](const RayHit& h) { return h.t > 0.0 && std::isfinite(h.t); });
}

Vec3 unitVector(const Vec3& v) {
    return vecScale(v, 1.0 / std::sqrt(plainDot(v, v)));
}

struct FanPagesCase {
    std::string name;
    double tilt = 0.0;  // rotation of the whole book about the x axis, radians
    Vec3 shift;
    bool ownCorners = false;  // every page on corners of its own, as the repair leaves them
};

IndexedMesh fanOfPages(const FanPagesCase& c) {
    const IndexedMesh book = test::makeTetraBook(240);
    IndexedMesh mesh;
    const double cs = std::cos(c.tilt);
    const double sn = std::sin(c.tilt);
    const auto place = [&](const Vec3& v) {
        return Vec3{v.x + c.shift.x, cs * v.y - sn * v.z + c.shift.y,
                    sn * v.y + cs * v.z + c.shift.z};
    };
    if (!c.ownCorners) {
        for (const Vec3& v : book.vertices) {
            mesh.vertices.push_back(place(v));
        }
        mesh.faces = book.faces;
        return mesh;
    }
    for (const Face& f : book.faces) {
        const auto b = static_cast<std::uint64_t>(mesh.vertices.size());
        for (const std::uint64_t v : f) {
            mesh.vertices.push_back(place(book.vertices[v]));
        }
        mesh.faces.push_back({b, b + 1, b + 2});
    }
    return mesh;
}

class FaceBvhSlabs : public testing::TestWithParam<FanPagesCase> {};

TEST_P(FaceBvhSlabs, SingleHitQueriesAgreeWithAllHits) {
    const FanPagesCase& c = GetParam();
    const IndexedMesh mesh = fanOfPages(c);
    FaceBvh bvh;
    buildFaceBvh(bvh, mesh.vertices, mesh.faces);
    ASSERT_TRUE(std::any_of(bvh.slabs.begin(), bvh.slabs.end(),
                            [](const FaceBvhNodeSlab& s) { return s.lo <= s.hi; }));
    const double tMin = 1e-6;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    int hitsSeen = 0;
    const auto check = [&](const Vec3& o, const Vec3& d, std::uint64_t exclude, int ray) {
        bool forward = false;
        ASSERT_NO_FATAL_FAILURE(
            test::expectSingleHitWalksMatchAllHits(bvh, o, d, exclude, tMin, ray, forward));
        hitsSeen += forward ? 1 : 0;
        EXPECT_EQ(rayIsClear(bvh, o, d), clearOverAllHits(bvh, o, d)) << ray;
    };
    int ray = 0;
    for (std::uint64_t f = 0; f < mesh.faces.size(); f += 3) {
        const Vec3& a = mesh.vertices[mesh.faces[f][0]];
        const Vec3& b = mesh.vertices[mesh.faces[f][1]];
        const Vec3& e = mesh.vertices[mesh.faces[f][2]];
        const Vec3 centroid = vecScale(vecAdd(vecAdd(a, b), e), 1.0 / 3.0);
        const Vec3 normal = unitVector(plainCross(vecSub(b, a), vecSub(e, a)));
        check(centroid, normal, f, ray++);
        // Along the page, tipped out of its plane by a hair.
        const Vec3 along = unitVector(vecSub(b, a));
        check(centroid, unitVector(vecAdd(along, vecScale(normal, 1e-9 * (f % 5)))), f, ray++);
        // From beside the spine, in any direction.
        const Vec3 spine = vecAdd(a, vecScale(vecSub(e, a), 0.01 * (f % 7)));
        check(spine, unitVector({unit(rng), unit(rng), unit(rng)}), kNoFace, ray++);
    }
    EXPECT_GT(hitsSeen, 300);
}

INSTANTIATE_TEST_SUITE_P(
    Fans, FaceBvhSlabs,
    testing::Values(FanPagesCase{"shared_corners", 0.0, {0.0, 0.0, 0.0}, false},
                    FanPagesCase{"own_corners", 0.0, {0.0, 0.0, 0.0}, true},
                    FanPagesCase{"tilted", 0.7, {0.0, 0.0, 0.0}, true},
                    FanPagesCase{"far_from_origin", 0.3, {2e4, -3e4, 5e3}, false}),
    [](const testing::TestParamInfo<FanPagesCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vantrel
