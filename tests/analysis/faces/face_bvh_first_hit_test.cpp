#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "analysis/faces/face_bvh.h"
#include "tests/support/ray_face_reference.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace {

TEST(RayFirstHitFrom, AgreesWithAllHitsOnATriangleSoup) {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> coord(0.0, 10.0);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    IndexedMesh soup;
    for (int i = 0; i < 600; ++i) {
        const Vec3 c{coord(rng), coord(rng), coord(rng)};
        for (int k = 0; k < 3; ++k) {
            soup.vertices.push_back({c.x + unit(rng), c.y + unit(rng), c.z + unit(rng)});
        }
        const auto b = static_cast<std::uint64_t>(3 * i);
        soup.faces.push_back({b, b + 1, b + 2});
    }
    FaceBvh bvh;
    buildFaceBvh(bvh, soup.vertices, soup.faces);
    int hitsSeen = 0;
    for (int r = 0; r < 3000; ++r) {
        const Vec3 o{coord(rng), coord(rng), coord(rng)};
        Vec3 d{unit(rng), unit(rng), unit(rng)};
        if (r % 7 == 0) {
            d = {r % 2 == 0 ? 1.0 : -1.0, 0.0, 0.0};  // zero direction components
        }
        const std::uint64_t exclude = r % 3 == 0 ? kNoFace : static_cast<std::uint64_t>(r % 600);
        const double tMin = (r % 5) * 0.5;
        RayHit want;
        RayHit got;
        const bool expected = test::firstHitFromAllHits(bvh, o, d, exclude, tMin, want);
        ASSERT_EQ(rayFirstHitFrom(bvh, o, d, exclude, tMin, got), expected) << r;
        if (expected) {
            ++hitsSeen;
            EXPECT_EQ(got.t, want.t) << r;
            EXPECT_EQ(got.face, want.face) << r;
        }
    }
    EXPECT_GT(hitsSeen, 1000);
}

// Thousands of slivers around one edge, as in a stack of thin plates on one
// hinge: a ray from a face or near the edge starts inside many boxes, which
// takes the walks far past their first leaves before they settle.
TEST(RayFirstHitFrom, BothWalksAgreeWithAllHitsInAFanOfSlivers) {
    constexpr int kSlivers = 12000;
    IndexedMesh fan;
    fan.vertices.push_back({0.0, 0.0, 0.0});
    fan.vertices.push_back({0.0, 0.0, 1.0});
    for (int i = 0; i < kSlivers; ++i) {
        const double a = 0.5 * static_cast<double>(i) / kSlivers;
        fan.vertices.push_back({std::cos(a), std::sin(a), 0.5 + 0.3 * std::sin(7.0 * a)});
        fan.faces.push_back({0, 1, static_cast<std::uint64_t>(2 + i)});
    }
    FaceBvh bvh;
    buildFaceBvh(bvh, fan.vertices, fan.faces);
    std::mt19937 rng(777);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    int hitsSeen = 0;
    for (int r = 0; r < 1500; ++r) {
        const auto face = static_cast<std::uint64_t>((r * 7919) % kSlivers);
        const Vec3& tip = fan.vertices[2 + face];
        Vec3 o{tip.x / 3.0, tip.y / 3.0, (1.0 + tip.z) / 3.0};
        Vec3 d{-tip.y, tip.x, 0.0};
        std::uint64_t exclude = face;
        if (r % 2 == 1) {
            o = {1e-3 * unit(rng), 1e-3 * unit(rng), 0.5 + 0.4 * unit(rng)};
            d = {unit(rng), unit(rng), 0.1 * unit(rng)};
            exclude = kNoFace;
        }
        const double tMin = r % 3 == 0 ? 0.0 : 1e-9;
        bool forward = false;
        ASSERT_NO_FATAL_FAILURE(
            test::expectSingleHitWalksMatchAllHits(bvh, o, d, exclude, tMin, r, forward));
        hitsSeen += forward ? 1 : 0;
    }
    EXPECT_GT(hitsSeen, 500);
}

// The box's faces 2-3 lie at z = 1; a ray up from z = 0 meets them at t = 1,
// through the shared diagonal of both at (0.5, 0.5).
TEST(RayFirstHitFrom, StartDistanceIsInclusiveAndTiesGoToTheLowerFace) {
    const IndexedMesh box = testmesh::box({0, 0, 0}, {1, 1, 1});
    FaceBvh bvh;
    buildFaceBvh(bvh, box.vertices, box.faces);
    RayHit hit;
    ASSERT_TRUE(rayFirstHitFrom(bvh, {0.25, 0.75, 0.0}, {0, 0, 1}, kNoFace, 1.0, hit));
    EXPECT_EQ(hit.t, 1.0);
    ASSERT_TRUE(rayFirstHitFrom(bvh, {0.5, 0.5, 0.0}, {0, 0, 1}, kNoFace, 0.5, hit));
    EXPECT_EQ(hit.t, 1.0);
    EXPECT_EQ(hit.face, 2u);
    ASSERT_TRUE(rayFirstHitFrom(bvh, {0.5, 0.5, 0.0}, {0, 0, 1}, 2, 0.5, hit));
    EXPECT_EQ(hit.face, 3u);
    // Only the floor at t = 0 remains below the start distance.
    EXPECT_FALSE(
        rayFirstHitFrom(bvh, {0.25, 0.75, 0.0}, {0, 0, 1}, kNoFace, std::nextafter(1.0, 2.0), hit));
    const FaceBvh empty{};
    EXPECT_FALSE(rayFirstHitFrom(empty, {0, 0, 0}, {0, 0, 1}, kNoFace, 0.0, hit));
}

}  // namespace
}  // namespace vantrel
