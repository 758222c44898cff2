// The plane slabs of the surface-area hierarchy prune only nodes whose faces
// the ray cannot hit: on fans of pages around one edge, where the slabs do
// the pruning, the single-hit queries answer as a search over rayAllHits does
// (which reads no slabs), for the thickness rays along the face normals, for
// rays from around the spine and for rays that graze the pages. The same on
// cone fans, whose nodes also get the planes of their fan, for rays that cross
// the axis, start at the apex or pass beside it; and on a sphere folded
// through its centre, whose nodes get beams, for rays from the centre that
// all its faces pass.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "analysis/faces/face_bvh.h"
#include "meshcore/vec3_math.h"
#include "tests/support/benchmark_parts.h"
#include "tests/support/flat_meshes.h"
#include "tests/support/large_meshes.h"
#include "tests/support/ray_face_reference.h"
#include "tests/support/test_meshes.h"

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

struct ConeFanCase {
    std::string name;
    IndexedMesh (*make)();
};

// The mesh moved to `shift` and turned about the x axis by `tilt`.
IndexedMesh placed(IndexedMesh mesh, double tilt, const Vec3& shift) {
    const double cs = std::cos(tilt);
    const double sn = std::sin(tilt);
    for (Vec3& v : mesh.vertices) {
        v = {v.x + shift.x, cs * v.y - sn * v.z + shift.y, sn * v.y + cs * v.z + shift.z};
    }
    return mesh;
}

class FaceBvhConeFans : public testing::TestWithParam<ConeFanCase> {};

TEST_P(FaceBvhConeFans, SingleHitQueriesAgreeWithAllHits) {
    const IndexedMesh mesh = GetParam().make();
    FaceBvh bvh;
    buildFaceBvh(bvh, mesh.vertices, mesh.faces);
    ASSERT_TRUE(std::any_of(bvh.fans.begin(), bvh.fans.end(), [](const FaceBvhNodeFan& f) {
        return f.lo[0] != -std::numeric_limits<float>::infinity();
    }));
    const Bounds3 box = test::boundsOf(mesh.vertices);
    const Vec3 centre = vecScale(vecAdd(box.min, box.max), 0.5);
    const double size = std::sqrt(plainDot(vecSub(box.max, box.min), vecSub(box.max, box.min)));
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    int hitsSeen = 0;
    int ray = 0;
    const auto check = [&](const Vec3& o, const Vec3& d, std::uint64_t exclude) {
        bool forward = false;
        ASSERT_NO_FATAL_FAILURE(
            test::expectSingleHitWalksMatchAllHits(bvh, o, d, exclude, 1e-7 * size, ray, forward));
        hitsSeen += forward ? 1 : 0;
        EXPECT_EQ(rayIsClear(bvh, o, d), clearOverAllHits(bvh, o, d)) << ray;
        ++ray;
    };
    for (std::uint64_t f = 0; f < mesh.faces.size(); f += 3) {
        const Face& face = mesh.faces[f];
        const Vec3& a = mesh.vertices[face[0]];
        const Vec3& b = mesh.vertices[face[1]];
        const Vec3& e = mesh.vertices[face[2]];
        const Vec3 centroid = vecScale(vecAdd(vecAdd(a, b), e), 1.0 / 3.0);
        // Into the part across the axis, and out of it.
        check(centroid, unitVector(plainCross(vecSub(b, a), vecSub(e, a))), f);
        // From each corner (the apex among them) and from the centre, anywhere.
        check(mesh.vertices[face[f % 3]], unitVector({unit(rng), unit(rng), unit(rng)}), kNoFace);
        check(centre, unitVector({unit(rng), unit(rng), unit(rng)}), kNoFace);
        // Across the part from outside, aimed at the face's centroid and at
        // the middle of its edges in turn: the edges between two faces of a
        // fan lie on the planes of the nodes that part them.
        const Vec3 d = unitVector({unit(rng), unit(rng), unit(rng)});
        check(vecSub(centroid, vecScale(d, size)), d, kNoFace);
        const Vec3& from = mesh.vertices[face[(f / 3) % 3]];
        const Vec3& to = mesh.vertices[face[(f / 3 + 1) % 3]];
        const Vec3 middle = vecScale(vecAdd(from, to), 0.5);
        check(vecSub(middle, vecScale(d, size)), d, kNoFace);
    }
    EXPECT_GT(hitsSeen, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Cones, FaceBvhConeFans,
    testing::Values(
        ConeFanCase{"bicone",
                    [] {
                        return testmesh::bipyramid(300, {0.0, 0.0, 0.0});
                    }},
        ConeFanCase{
            "tilted_far_bicone",
            [] {
                return placed(testmesh::bipyramid(300, {0.0, 0.0, 0.0}), 0.4, {3e4, -2e4, 1e4});
            }},
        ConeFanCase{"needle_bicone",
                    [] {
                        IndexedMesh m = testmesh::bipyramid(300, {0.0, 0.0, 0.0});
                        for (Vec3& v : m.vertices) {
                            v.z *= 30.0;
                        }
                        return m;
                    }},
        ConeFanCase{"fan_capped_cylinder", [] { return test::makeFanCappedCylinder(150); }},
        // Long faces that all pass the centre, whose nodes get beams instead.
        ConeFanCase{"folded_sphere", [] { return testmesh::foldedUvSphere(24, 12); }}),
    [](const testing::TestParamInfo<ConeFanCase>& info) { return info.param.name; });

// Beams go to the nodes of a shell folded through itself, whose faces all
// cross its centre, and to no node of a fan or of pages around one edge,
// whose fan planes bound them and whose hierarchy stays as it was.
TEST(FaceBvhBeams, GoToFoldedShellsAlone) {
    const auto beams = [](const IndexedMesh& mesh) {
        FaceBvh bvh;
        buildFaceBvh(bvh, mesh.vertices, mesh.faces);
        return std::count_if(bvh.fans.begin(), bvh.fans.end(), [](const FaceBvhNodeFan& f) {
            return f.lo[0] != -std::numeric_limits<float>::infinity() &&
                   f.normal[1][0] == -f.normal[0][0] && f.normal[1][1] == -f.normal[0][1] &&
                   f.normal[1][2] == -f.normal[0][2];
        });
    };
    EXPECT_GT(beams(test::makeFoldedTorus(40, 12)), 10);
    EXPECT_GT(beams(testmesh::foldedUvSphere(24, 12)), 0);
    EXPECT_EQ(beams(testmesh::bipyramid(300, {0.0, 0.0, 0.0})), 0);
    EXPECT_EQ(beams(test::makeTetraBook(240)), 0);
    EXPECT_EQ(beams(test::makeFanCappedCylinder(150)), 0);
    EXPECT_EQ(beams(testmesh::cubeSphere(12, 10.0, {1, 2, 3})), 0);
}

}  // namespace
}  // namespace vantrel
