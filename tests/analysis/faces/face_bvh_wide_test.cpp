// The single-hit walks over the four-wide nodes against the same walks over
// the packed binary tree (the hierarchy with its wide nodes dropped): every
// answer, t and face, bit for bit, on meshes where the slabs (a fan of slivers
// around one edge), the planes (fan caps, for rays along an axis) or neither
// (a sphere, a soup) prune.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "analysis/faces/face_bvh.h"
#include "meshcore/mesh_types.h"
#include "tests/support/benchmark_parts.h"
#include "tests/support/large_meshes.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace face_bvh_wide_test {

// Two thousand separate triangles, each with its own three vertices within one unit of a random
// centre in [0, 10) on each axis. Face i therefore uses vertices 3i, 3i + 1 and 3i + 2. The fixed
// seed makes every run build the same soup.
IndexedMesh randomSoup() {
    std::mt19937 rng(97);
    std::uniform_real_distribution<double> coord(0.0, 10.0);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    IndexedMesh soup;
    for (std::uint64_t i = 0; i < 2000; ++i) {
        const Vec3 c{coord(rng), coord(rng), coord(rng)};
        for (int k = 0; k < 3; ++k) {
            soup.vertices.push_back({c.x + unit(rng), c.y + unit(rng), c.z + unit(rng)});
        }
        soup.faces.push_back({3 * i, 3 * i + 1, 3 * i + 2});
    }
    return soup;
}

struct WideCase {
    std::string name;
    // Called once per test run, so each case builds its mesh afresh.
    IndexedMesh (*make)();
};

const WideCase kCases[] = {
    {"sphere",
     [] {
         return testmesh::cubeSphere(24, 5.0, {1.0, -2.0, 0.5});
     }},
    {"fanCaps", [] { return test::makeFanCappedCylinder(600); }},
    {"sliverBook", [] { return test::makeTetraBook(800); }},
    {"soup", randomSoup},
};

Vec3 centroidOf(const IndexedMesh& m, std::size_t f) {
    const Vec3& a = m.vertices[m.faces[f][0]];
    const Vec3& b = m.vertices[m.faces[f][1]];
    const Vec3& c = m.vertices[m.faces[f][2]];
    return {(a.x + b.x + c.x) / 3.0, (a.y + b.y + c.y) / 3.0, (a.z + b.z + c.z) / 3.0};
}

// The unnormalised cross product (b - a) x (c - a). Its length is twice the face's area, and its
// direction follows the winding.
Vec3 normalOf(const IndexedMesh& m, std::size_t f) {
    const Vec3& a = m.vertices[m.faces[f][0]];
    const Vec3& b = m.vertices[m.faces[f][1]];
    const Vec3& c = m.vertices[m.faces[f][2]];
    const Vec3 u{b.x - a.x, b.y - a.y, b.z - a.z};
    const Vec3 v{c.x - a.x, c.y - a.y, c.z - a.z};
    return {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
}

struct Ray {
    Vec3 origin;
    Vec3 direction;
    std::uint64_t exclude;
    double tMin;
};

// Thickness rays from face centroids along the normals, rays along each axis
// from the centroids (the planes' rays), and random rays from around the
// mesh, some from far outside the slabs' gate.
std::vector<Ray> raysFor(const IndexedMesh& m) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // Seeding the bounds from vertex 0 needs a mesh with at least one vertex. Every case here has
    // one.
    Vec3 lo = m.vertices[0];
    Vec3 hi = m.vertices[0];
    for (const Vec3& v : m.vertices) {
        lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
        hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
    }
    // The largest extent scales both the nonzero tMin and how far the random origins reach.
    const double size = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
    std::vector<Ray> rays;
    // This aims for about 1500 sampled faces. The soup's 2000 faces give a stride of 1, so every
    // face is sampled; 4800 faces would give a stride of 3.
    const std::size_t stride = std::max<std::size_t>(1, m.faces.size() / 1500);
    for (std::size_t f = 0; f < m.faces.size(); f += stride) {
        const Vec3 c = centroidOf(m, f);
        const Vec3 n = normalOf(m, f);
        // Every third sampled face starts its rays at t = 0; the others skip the first 1e-7 of the
        // mesh's size. Both start conditions therefore reach both walks.
        const double tMin = (f / stride) % 3 == 0 ? 0.0 : 1e-7 * size;
        // The ray goes against the face's normal and excludes the face itself, so it cannot report
        // its own start.
        rays.push_back({c, {-n.x, -n.y, -n.z}, f, tMin});
        // The axis cycles with the face index. With a stride of 1, faces 0, 1 and 2 get x, y and
        // z.
        const int axis = static_cast<int>(f % 3);
        const Vec3 along{axis == 0 ? 1.0 : 0.0, axis == 1 ? 1.0 : 0.0, axis == 2 ? 1.0 : 0.0};
        rays.push_back({c, along, kNoFace, tMin});
    }
    for (int r = 0; r < 1500; ++r) {
        // One ray in ten starts up to four sizes from the centre, well outside the mesh. The rest
        // start within 0.6 of the size, so they can start inside the bounds or just beyond them.
        const double reach = r % 10 == 0 ? 4.0 * size : 0.6 * size;
        const Vec3 centre{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
        const Vec3 o{centre.x + reach * unit(rng), centre.y + reach * unit(rng),
                     centre.z + reach * unit(rng)};
        // Directions are uniform in a cube and are left unnormalised.
        rays.push_back({o, {unit(rng), unit(rng), unit(rng)}, kNoFace, 0.0});
    }
    return rays;
}

class WideWalkTest : public ::testing::TestWithParam<WideCase> {};

TEST_P(WideWalkTest, AnswersAsThePackedTreeDoes) {
    const IndexedMesh mesh = GetParam().make();
    // Each mesh is built once; the copy below shares every part of the hierarchy except the wide
    // nodes and their slabs, so any difference in answers comes from the four-wide walk alone.
    FaceBvh wide;
    buildFaceBvh(wide, mesh.vertices, mesh.faces);
    // With no wide nodes both trees would walk the same way and every comparison below would pass
    // trivially.
    ASSERT_FALSE(wide.wide.empty());
    FaceBvh packed = wide;
    packed.wide.clear();
    packed.wideSlabs.clear();
    int forwardHits = 0;
    int backwardHits = 0;
    int clear = 0;
    const std::vector<Ray> rays = raysFor(mesh);
    for (std::size_t i = 0; i < rays.size(); ++i) {
        const Ray& r = rays[i];
        RayHit want;
        RayHit got;
        const bool found = rayFirstHitFrom(packed, r.origin, r.direction, r.exclude, r.tMin, want);
        ASSERT_EQ(rayFirstHitFrom(wide, r.origin, r.direction, r.exclude, r.tMin, got), found) << i;
        if (found) {
            // t is compared exactly, so the two walks must agree bit for bit and not just nearly.
            EXPECT_EQ(got.t, want.t) << i;
            EXPECT_EQ(got.face, want.face) << i;
        }
        RayHit wantF, wantB, gotF, gotB;
        // Bit 1 reports a forward hit and bit 2 a backward hit. The whole mask must match before
        // the hits are compared.
        const unsigned both =
            rayFirstHitsBothWays(packed, r.origin, r.direction, r.exclude, r.tMin, wantF, wantB);
        ASSERT_EQ(rayFirstHitsBothWays(wide, r.origin, r.direction, r.exclude, r.tMin, gotF, gotB),
                  both)
            << i;
        if ((both & 1u) != 0) {
            EXPECT_EQ(gotF.t, wantF.t) << i;
            EXPECT_EQ(gotF.face, wantF.face) << i;
            ++forwardHits;
        }
        if ((both & 2u) != 0) {
            EXPECT_EQ(gotB.t, wantB.t) << i;
            EXPECT_EQ(gotB.face, wantB.face) << i;
            ++backwardHits;
        }
        // The clear test takes no excluded face or tMin, so it answers for the whole ray.
        const bool isClear = rayIsClear(packed, r.origin, r.direction);
        EXPECT_EQ(rayIsClear(wide, r.origin, r.direction), isClear) << i;
        clear += isClear ? 1 : 0;
    }
    // The rays meet faces both ways and miss too, so every branch is compared.
    EXPECT_GT(forwardHits, 0);
    EXPECT_GT(backwardHits, 0);
    EXPECT_GT(clear, 0);
}

INSTANTIATE_TEST_SUITE_P(Meshes, WideWalkTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WideCase>& info) {
                             // The case names become the test names, so they must stay valid gtest
                             // identifiers.
                             return info.param.name;
                         });

}  // namespace face_bvh_wide_test
}  // namespace vantrel
