// The surface-area hierarchy's three ray queries against the face test over
// every face, on meshes whose boxes overlap heavily (fan caps), whose faces
// coincide (duplicates), whose long faces all cross one region (folded
// shells, which the build splits by direction), and with rays through shared
// edges and vertices, so that hits at equal t are common. Where the answer
// among equal-t hits is the walk's own (the nearest hit's face, the order of
// equal-t hits), a digest of every answer pins it.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "analysis/faces/face_bvh.h"
#include "tests/support/benchmark_parts.h"
#include "tests/support/large_meshes.h"
#include "tests/support/ray_face_reference.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace {

// The largest side of the mesh's bounding box.
double largestExtent(const IndexedMesh& m) {
    Vec3 lo = m.vertices.front();
    Vec3 hi = lo;
    for (const Vec3& v : m.vertices) {
        lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
        hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
    }
    return std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
}

Vec3 centroidOf(const IndexedMesh& m, std::size_t f) {
    const Vec3& a = m.vertices[m.faces[f][0]];
    const Vec3& b = m.vertices[m.faces[f][1]];
    const Vec3& c = m.vertices[m.faces[f][2]];
    return {(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3};
}

Vec3 unitNormalOf(const IndexedMesh& m, std::size_t f) {
    const Vec3& a = m.vertices[m.faces[f][0]];
    const Vec3& b = m.vertices[m.faces[f][1]];
    const Vec3& c = m.vertices[m.faces[f][2]];
    const Vec3 e1{b.x - a.x, b.y - a.y, b.z - a.z};
    const Vec3 e2{c.x - a.x, c.y - a.y, c.z - a.z};
    const Vec3 n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
    const double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    return {n.x / len, n.y / len, n.z / len};
}

struct Ray {
    Vec3 origin;
    Vec3 direction;
    std::uint64_t exclude;  // the face a ray from a centroid starts on
};

struct Lcg {
    std::uint64_t state;
    double next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return double(state >> 11) / double(1ULL << 53);
    }
    std::size_t below(std::size_t n) { return std::min(n - 1, std::size_t(next() * double(n))); }
};

// From every fourth face's centroid along both sides of its normal (the
// thickness rays); through vertices and edge midpoints, along an axis and
// obliquely, from outside the mesh; and random rays.
std::vector<Ray> raysFor(const IndexedMesh& m, double extent) {
    std::vector<Ray> rays;
    for (std::size_t f = 0; f < m.faces.size(); f += 4) {
        const Vec3 c = centroidOf(m, f);
        const Vec3 n = unitNormalOf(m, f);
        rays.push_back({c, n, f});
        rays.push_back({c, {-n.x, -n.y, -n.z}, f});
    }
    Lcg rng{0x5eed};
    const Vec3 axes[6] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
    for (int i = 0; i < 400; ++i) {
        const Face& f = m.faces[rng.below(m.faces.size())];
        const int k = static_cast<int>(rng.below(3));
        const Vec3& a = m.vertices[f[k]];
        const Vec3& b = m.vertices[f[(k + 1) % 3]];
        // Even rays through a vertex, odd ones through an edge's midpoint.
        const Vec3 target = i % 2 == 0 ? a
                                       : Vec3{a.x + (b.x - a.x) * 0.5, a.y + (b.y - a.y) * 0.5,
                                              a.z + (b.z - a.z) * 0.5};
        Vec3 d = axes[rng.below(6)];
        if (i % 4 >= 2) {
            d = {rng.next() - 0.5, rng.next() - 0.5, rng.next() - 0.5};
        }
        const double back = 2.0 * extent;
        rays.push_back(
            {{target.x - back * d.x, target.y - back * d.y, target.z - back * d.z}, d, kNoFace});
    }
    const Vec3 lo = m.vertices.front();
    for (int i = 0; i < 200; ++i) {
        rays.push_back(
            {{lo.x + extent * (2 * rng.next() - 0.5), lo.y + extent * (2 * rng.next() - 0.5),
              lo.z + extent * (2 * rng.next() - 0.5)},
             {rng.next() - 0.5, rng.next() - 0.5, rng.next() - 0.5},
             kNoFace});
    }
    return rays;
}

// A unit box, every face once more on the same corners, two faces again on
// copies of their corners, and one face reversed: coincident faces whose hits
// tie exactly.
IndexedMesh duplicatedBox() {
    IndexedMesh m = testmesh::box({0, 0, 0}, {1, 1, 1});
    const std::size_t faces = m.faces.size();
    for (std::size_t f = 0; f < faces; ++f) {
        m.faces.push_back(m.faces[f]);
    }
    for (std::size_t f : {std::size_t{0}, std::size_t{5}}) {
        const Face original = m.faces[f];
        Face copy{};
        for (int k = 0; k < 3; ++k) {
            m.vertices.push_back(m.vertices[original[k]]);
            copy[k] = m.vertices.size() - 1;
        }
        m.faces.push_back(copy);
    }
    m.faces.push_back({m.faces[3][0], m.faces[3][2], m.faces[3][1]});
    return m;
}

struct ReferenceCase {
    const char* name;
    IndexedMesh (*make)();
    std::uint64_t digest;  // of every answer, in the order the queries give them
};

class FaceBvhReferenceTest : public ::testing::TestWithParam<ReferenceCase> {};

void mix(std::uint64_t& h, std::uint64_t v) {
    h = (h ^ v) * 0x100000001b3ULL;
}

TEST_P(FaceBvhReferenceTest, QueriesAnswerAsTheFaceTestOverEveryFace) {
    const IndexedMesh m = GetParam().make();
    FaceBvh bvh;
    buildFaceBvh(bvh, m.vertices, m.faces);
    const double extent = largestExtent(m);
    const double tMin = 1e-7 * extent;
    std::uint64_t digest = 0xcbf29ce484222325ULL;
    int tiedRays = 0;
    std::vector<RayHit> all;
    const std::vector<Ray> rays = raysFor(m, extent);
    for (std::size_t r = 0; r < rays.size(); ++r) {
        SCOPED_TRACE(r);
        const Ray& ray = rays[r];
        std::vector<std::pair<double, std::uint64_t>> want;
        for (std::size_t f = 0; f < m.faces.size(); ++f) {
            const double t = test::rayFaceReference(m, f, ray.origin, ray.direction);
            if (t >= 0.0) {
                want.push_back({t, f});
            }
        }
        std::sort(want.begin(), want.end());

        // All hits: the same t in the same order, and the same faces at each t.
        rayAllHits(bvh, ray.origin, ray.direction, all);
        ASSERT_EQ(all.size(), want.size());
        std::vector<std::pair<double, std::uint64_t>> got;
        for (std::size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(all[i].t, want[i].first);
            got.push_back({all[i].t, all[i].face});
            mix(digest, all[i].face);
            mix(digest, std::bit_cast<std::uint64_t>(all[i].t));
            mix(digest, std::bit_cast<std::uint64_t>(all[i].cosine));
        }
        std::sort(got.begin(), got.end());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].second, want[i].second);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i].first),
                      std::bit_cast<std::uint64_t>(want[i].first));
        }
        for (std::size_t i = 1; i < want.size(); ++i) {
            tiedRays += want[i].first == want[i - 1].first;
        }

        // Nearest and first hit past tMin without the start face, and from 0.
        for (const auto& [from, exclude] :
             {std::pair{tMin, ray.exclude}, std::pair{0.0, kNoFace}}) {
            double nearest = -1.0;
            std::vector<std::uint64_t> nearestFaces;
            std::uint64_t first = kNoFace;
            double firstT = -1.0;
            for (const auto& [t, f] : want) {
                if (f == exclude) {
                    continue;
                }
                if (from < t && (nearest < 0.0 || t <= nearest)) {
                    if (t != nearest) {
                        nearestFaces.clear();
                    }
                    nearest = t;
                    nearestFaces.push_back(f);
                }
                if (t >= from && (first == kNoFace || t < firstT || (t == firstT && f < first))) {
                    first = f;
                    firstT = t;
                }
            }
            std::uint64_t face = 0;
            const double t = rayNearestHit(bvh, ray.origin, ray.direction, exclude, &face, from);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(t), std::bit_cast<std::uint64_t>(nearest));
            if (nearest < 0.0) {
                EXPECT_EQ(face, kNoFace);
            } else {
                EXPECT_NE(std::find(nearestFaces.begin(), nearestFaces.end(), face),
                          nearestFaces.end());
            }
            mix(digest, face);
            RayHit hit;
            const bool found = rayFirstHitFrom(bvh, ray.origin, ray.direction, exclude, from, hit);
            ASSERT_EQ(found, first != kNoFace);
            if (found) {
                EXPECT_EQ(hit.face, first);
                EXPECT_EQ(std::bit_cast<std::uint64_t>(hit.t),
                          std::bit_cast<std::uint64_t>(firstT));
            }
        }
        const bool clear =
            std::none_of(want.begin(), want.end(), [](const auto& h) { return h.first > 0.0; });
        EXPECT_EQ(rayIsClear(bvh, ray.origin, ray.direction), clear);
    }
    EXPECT_GT(tiedRays, 20);  // the meshes and rays do make ties
    EXPECT_EQ(digest, GetParam().digest) << std::hex << digest;
}

// The two-sided first hit against two first-hit queries, one per sense, face
// and t bit for bit; also with a subnormal direction component, whose
// infinite inverse leaves the one walk's symmetry.
TEST_P(FaceBvhReferenceTest, BothWaysAnswersAsAFirstHitPerSense) {
    const IndexedMesh m = GetParam().make();
    const double extent = largestExtent(m);
    const double tMin = 1e-7 * extent;
    std::vector<Ray> rays = raysFor(m, extent);
    for (std::size_t r = 0; r < rays.size(); r += 50) {
        Ray tiny = rays[r];
        tiny.direction.y = 1e-310;
        rays.push_back(tiny);
    }
    for (const FaceBvhSplit split : {FaceBvhSplit::surfaceArea, FaceBvhSplit::median}) {
        SCOPED_TRACE(static_cast<int>(split));
        FaceBvh bvh;
        buildFaceBvh(bvh, m.vertices, m.faces, split);
        int both = 0;
        for (std::size_t r = 0; r < rays.size(); ++r) {
            SCOPED_TRACE(r);
            const Ray& ray = rays[r];
            const Vec3 reverse{-ray.direction.x, -ray.direction.y, -ray.direction.z};
            for (const auto& [from, exclude] :
                 {std::pair{tMin, ray.exclude}, std::pair{0.0, kNoFace}}) {
                RayHit wantF, wantB, gotF, gotB;
                const bool foundF =
                    rayFirstHitFrom(bvh, ray.origin, ray.direction, exclude, from, wantF);
                const bool foundB = rayFirstHitFrom(bvh, ray.origin, reverse, exclude, from, wantB);
                const unsigned found =
                    rayFirstHitsBothWays(bvh, ray.origin, ray.direction, exclude, from, gotF, gotB);
                ASSERT_EQ(found, (foundF ? 1u : 0u) | (foundB ? 2u : 0u));
                if (foundF) {
                    EXPECT_EQ(gotF.face, wantF.face);
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(gotF.t),
                              std::bit_cast<std::uint64_t>(wantF.t));
                }
                if (foundB) {
                    EXPECT_EQ(gotB.face, wantB.face);
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(gotB.t),
                              std::bit_cast<std::uint64_t>(wantB.t));
                }
                both += found == 3u;
            }
        }
        EXPECT_GT(both, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, FaceBvhReferenceTest,
    ::testing::Values(ReferenceCase{"sphere",
                                    [] {
                                        return testmesh::cubeSphere(6, 10.0, {1, 2, 3});
                                    },
                                    18188386233644369734ULL},
                      ReferenceCase{"fanCappedCylinder",
                                    [] { return test::makeFanCappedCylinder(96); },
                                    79461078823079907ULL},
                      ReferenceCase{"blockPlate", [] { return test::makeBlockPlate(3, 9); },
                                    14639350567894989693ULL},
                      ReferenceCase{"spikyHeightfield",
                                    [] { return test::makeSpikyHeightfieldSolid(12); },
                                    2297529148153512978ULL},
                      ReferenceCase{"duplicatedBox", duplicatedBox, 16652366224621036297ULL},
                      // Two fans whose faces' boxes all hold the axis that the
                      // inward rays cross, and a shell folded through itself.
                      ReferenceCase{"bicone",
                                    [] {
                                        return testmesh::bipyramid(160, {1, 2, 3});
                                    },
                                    12337918802779662888ULL},
                      ReferenceCase{"foldedSphere", [] { return testmesh::foldedUvSphere(24, 12); },
                                    1860789131787208194ULL},
                      // Long faces that all cross the centre, which the build
                      // halves by direction (the folded sphere too): the
                      // digest is the one the hierarchy without those splits
                      // gave, equal hits in the order it met them.
                      ReferenceCase{"foldedTorus", [] { return test::makeFoldedTorus(40, 12); },
                                    13668893446333727421ULL}),
    [](const ::testing::TestParamInfo<ReferenceCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace vantrel
