/*
 * Checks buildEdgeMap and forEachEdge against a std::map reference. edgesByMap keys each
 * undirected edge by its (smaller, larger) vertex and records its first two faces in face order
 * and its use count. The random test expects forEachEdge to visit edges in the same ascending key
 * order with equal fields. A second test expects an index past 32 bits to be refused with corners
 * left empty, and the largest 32-bit index to be accepted.
 */
#include "analysis/faces/edge_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace vantrel {
namespace {

struct Uses {
    std::uint32_t faceA = 0;
    std::uint32_t faceB = 0;
    std::uint32_t uses = 0;
};

// Faces in order, corners in order: the first two users of each edge and
// their number, listed by (smaller, larger) end.
std::map<std::pair<std::uint64_t, std::uint64_t>, Uses> edgesByMap(const std::vector<Face>& faces) {
    std::map<std::pair<std::uint64_t, std::uint64_t>, Uses> edges;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        for (int k = 0; k < 3; ++k) {
            const std::uint64_t a = faces[f][k];
            const std::uint64_t b = faces[f][(k + 1) % 3];
            // A face with a repeated corner gives fewer edges: {2, 2, 5} skips (2, 2) and counts
            // (2, 5) twice, with faceA and faceB both this face.
            if (a == b) {
                continue;
            }
            Uses& u = edges[{std::min(a, b), std::max(a, b)}];
            // Only the first two users are recorded; a third or later use only raises the count.
            if (u.uses == 0) {
                u.faceA = static_cast<std::uint32_t>(f);
            } else if (u.uses == 1) {
                u.faceB = static_cast<std::uint32_t>(f);
            }
            ++u.uses;
        }
    }
    return edges;
}

// Random faces over few vertices (so edges repeat, with repeated corners),
// with dense indices and with indices spread far apart.
TEST(EdgeMap, SameEdgesAndUsersAsAnOrderedMap) {
    std::mt19937 rng(5);
    // Multiplying by 1000003 spreads indices far apart while keeping them within 32 bits (at most
    // 22 * 1000003).
    for (const std::uint64_t spread : {std::uint64_t{1}, std::uint64_t{1000003}}) {
        for (int trial = 0; trial < 200; ++trial) {
            // At most 23 vertices, so edges are shared and repeated often.
            std::uniform_int_distribution<std::uint64_t> vertex(0, 3 + trial % 20);
            std::vector<Face> faces(1 + trial % 50);
            for (Face& f : faces) {
                f = {vertex(rng) * spread, vertex(rng) * spread, vertex(rng) * spread};
            }
            const auto want = edgesByMap(faces);
            EdgeMap map;
            ASSERT_TRUE(buildEdgeMap(faces, map));
            auto it = want.begin();
            std::size_t n = 0;
            forEachEdge(map, [&](const EdgeMapEntry& e) {
                ++n;
                ASSERT_NE(it, want.end());
                EXPECT_EQ(e.vMin, it->first.first);
                EXPECT_EQ(e.vMax, it->first.second);
                EXPECT_EQ(e.faceA, it->second.faceA);
                EXPECT_EQ(e.uses, it->second.uses);
                // faceB is compared only for edges used at least twice, since the reference leaves
                // it 0 otherwise.
                if (e.uses >= 2) {
                    EXPECT_EQ(e.faceB, it->second.faceB);
                }
                ++it;
            });
            EXPECT_EQ(n, want.size()) << trial;
        }
    }
}

TEST(EdgeMap, RefusesIndicesBeyond32Bits) {
    EdgeMap map;
    // 0x100000000 is 2^32, the first index past 32 bits.
    EXPECT_FALSE(buildEdgeMap({{0, 1, 0x100000000ull}}, map));
    EXPECT_TRUE(map.corners.empty());
    // 0xffffffff is the largest index accepted; three distinct corners give three edges.
    EXPECT_TRUE(buildEdgeMap({{0, 1, 0xffffffffull}}, map));
    std::size_t n = 0;
    forEachEdge(map, [&](const EdgeMapEntry&) { ++n; });
    EXPECT_EQ(n, 3u);
}

}  // namespace
}  // namespace vantrel
