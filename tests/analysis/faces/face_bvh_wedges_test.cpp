// Rays along an axis skip nodes by their planes across the strip their faces
// fill. Those planes must only skip faces the face test rejects: on fan caps
// (flat on each axis in turn, near the origin and far from it), rays along the
// axis through points at and around the face test's tolerance band answer
// exactly as the face test over every face, and as the same tree without its
// planes, hit order included.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "analysis/faces/face_bvh.h"
#include "tests/support/large_meshes.h"
#include "tests/support/ray_face_reference.h"

namespace vantrel {
namespace {

struct WedgeCase {
    const char* name;
    std::uint32_t segments;
    int axis;      // the cylinder's axis
    Vec3 offset;   // added to every vertex
    double scale;  // of every coordinate before the offset
};

// The fan-capped cylinder lying along `axis`.
IndexedMesh meshOf(const WedgeCase& c) {
    IndexedMesh m = test::makeFanCappedCylinder(c.segments);
    for (Vec3& v : m.vertices) {
        const Vec3 s{v.x * c.scale, v.y * c.scale, v.z * c.scale};
        const Vec3 turned =
            c.axis == 2 ? s : (c.axis == 0 ? Vec3{s.z, s.x, s.y} : Vec3{s.y, s.z, s.x});
        v = {turned.x + c.offset.x, turned.y + c.offset.y, turned.z + c.offset.z};
    }
    return m;
}

Vec3 axisVector(int axis, double sign) {
    return {axis == 0 ? sign : 0.0, axis == 1 ? sign : 0.0, axis == 2 ? sign : 0.0};
}

double& along(Vec3& v, int axis) {
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

struct AxisRay {
    Vec3 origin;
    Vec3 direction;
};

// Along the axis both ways: from points of faces at barycentric weights on,
// just inside and just outside the face test's band (-1e-9 and 1 + 1e-9),
// from their corners and edge midpoints, and through the faces' centroids
// from beyond the mesh.
std::vector<AxisRay> axisRays(const IndexedMesh& m, int axis, double extent) {
    const double weights[][2] = {{-1.5e-9, 0.3},    {-1e-9, 0.3},      {-0.5e-9, 0.3},
                                 {0.3, -1.5e-9},    {0.3, -1e-9},      {0.5, 0.5 + 0.5e-9},
                                 {0.5, 0.5 + 1e-9}, {0.5, 0.5 + 2e-9}, {0.0, 0.0},
                                 {1.0, 0.0},        {0.5, 0.0},        {1.0 / 3, 1.0 / 3}};
    std::vector<AxisRay> rays;
    // A step of 4k + 1 meets all four kinds of face of the cylinder in turn.
    const std::size_t step = m.faces.size() / 600 * 4 + 1;
    for (std::size_t f = 0; f < m.faces.size(); f += step) {
        const Vec3& a = m.vertices[m.faces[f][0]];
        const Vec3& b = m.vertices[m.faces[f][1]];
        const Vec3& c = m.vertices[m.faces[f][2]];
        for (const auto& w : weights) {
            Vec3 p{a.x + w[0] * (b.x - a.x) + w[1] * (c.x - a.x),
                   a.y + w[0] * (b.y - a.y) + w[1] * (c.y - a.y),
                   a.z + w[0] * (b.z - a.z) + w[1] * (c.z - a.z)};
            for (const double sign : {1.0, -1.0}) {
                rays.push_back({p, axisVector(axis, sign)});
                Vec3 outside = p;
                along(outside, axis) -= sign * 2.0 * extent;
                rays.push_back({outside, axisVector(axis, sign)});
            }
        }
    }
    return rays;
}

void expectSameHits(const std::vector<RayHit>& got, const std::vector<RayHit>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].face, want[i].face);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i].t), std::bit_cast<std::uint64_t>(want[i].t));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i].cosine),
                  std::bit_cast<std::uint64_t>(want[i].cosine));
    }
}

class FaceBvhWedgeTest : public ::testing::TestWithParam<WedgeCase> {};

TEST_P(FaceBvhWedgeTest, AxisRaysAnswerAsWithoutPlanesAndAsTheFaceTest) {
    const WedgeCase& c = GetParam();
    const IndexedMesh m = meshOf(c);
    FaceBvh bvh;
    buildFaceBvh(bvh, m.vertices, m.faces);
    FaceBvh plain = bvh;
    plain.wedgeRoot = FaceBvhWedge{};
    plain.wedgePairs.clear();
    plain.wedgeMarks.clear();
    // The fan caps do get planes across the cylinder's axis.
    std::size_t planes = 0;
    for (const FaceBvhWedgePair& pair : bvh.wedgePairs) {
        for (const FaceBvhWedge& w : pair.node) {
            planes += w.u[c.axis] == 0.0f;
        }
    }
    EXPECT_GT(planes, c.segments / 32);

    const double extent = 200.0 * c.scale;
    const double tMin = 1e-7 * extent;
    std::vector<RayHit> got;
    std::vector<RayHit> want;
    int hitRays = 0;
    const std::vector<AxisRay> rays = axisRays(m, c.axis, extent);
    for (std::size_t r = 0; r < rays.size(); ++r) {
        SCOPED_TRACE(r);
        const AxisRay& ray = rays[r];
        rayAllHits(bvh, ray.origin, ray.direction, got);
        rayAllHits(plain, ray.origin, ray.direction, want);
        expectSameHits(got, want);
        // Every face the face test accepts, and no other.
        std::vector<std::pair<double, std::uint64_t>> reference;
        for (std::size_t f = 0; f < m.faces.size(); ++f) {
            const double t = test::rayFaceReference(m, f, ray.origin, ray.direction);
            if (t >= 0.0) {
                reference.push_back({t, f});
            }
        }
        std::vector<std::pair<double, std::uint64_t>> found;
        for (const RayHit& h : got) {
            found.push_back({h.t, h.face});
        }
        std::sort(reference.begin(), reference.end());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, reference);
        hitRays += !got.empty();

        for (const double from : {0.0, tMin}) {
            RayHit gotF, gotB, wantF, wantB;
            const unsigned gotBoth =
                rayFirstHitsBothWays(bvh, ray.origin, ray.direction, kNoFace, from, gotF, gotB);
            const unsigned wantBoth =
                rayFirstHitsBothWays(plain, ray.origin, ray.direction, kNoFace, from, wantF, wantB);
            ASSERT_EQ(gotBoth, wantBoth);
            if ((gotBoth & 1u) != 0) {
                EXPECT_EQ(gotF.face, wantF.face);
                EXPECT_EQ(std::bit_cast<std::uint64_t>(gotF.t),
                          std::bit_cast<std::uint64_t>(wantF.t));
            }
            if ((gotBoth & 2u) != 0) {
                EXPECT_EQ(gotB.face, wantB.face);
                EXPECT_EQ(std::bit_cast<std::uint64_t>(gotB.t),
                          std::bit_cast<std::uint64_t>(wantB.t));
            }
            std::uint64_t gotFace = 0;
            std::uint64_t wantFace = 0;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(
                          rayNearestHit(bvh, ray.origin, ray.direction, kNoFace, &gotFace, from)),
                      std::bit_cast<std::uint64_t>(rayNearestHit(plain, ray.origin, ray.direction,
                                                                 kNoFace, &wantFace, from)));
            EXPECT_EQ(gotFace, wantFace);
        }
        EXPECT_EQ(rayIsClear(bvh, ray.origin, ray.direction),
                  rayIsClear(plain, ray.origin, ray.direction));
    }
    EXPECT_GT(hitRays, static_cast<int>(rays.size() / 2));
}

INSTANTIATE_TEST_SUITE_P(
    FanCaps, FaceBvhWedgeTest,
    ::testing::Values(WedgeCase{"alongZ", 3000, 2, {0.0, 0.0, 0.0}, 1.0},
                      WedgeCase{"alongX", 3000, 0, {0.0, 0.0, 0.0}, 1.0},
                      WedgeCase{"alongYFarOff", 3000, 1, {-4.0e5, 7.0e5, 3.0e5}, 1.0},
                      WedgeCase{"alongZSmall", 3000, 2, {0.5, -0.25, 0.125}, 1e-3}),
    [](const ::testing::TestParamInfo<WedgeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel
