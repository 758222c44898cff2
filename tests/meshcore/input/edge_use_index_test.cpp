#include "meshcore/input/edge_use_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace vantrel {
namespace {

struct EdgeTableCase {
    const char* name;
    std::vector<Triangle32> triangles;
};

// Every edge as (low, high) with its corners, ascending, from one sort of all sides.
std::vector<std::pair<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint32_t>>>
referenceEdges(const std::vector<Triangle32>& triangles) {
    std::vector<std::pair<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t>> sides;
    for (std::uint32_t c = 0; c < 3 * triangles.size(); ++c) {
        const Triangle32& t = triangles[c / 3];
        const std::uint32_t a = t[c % 3];
        const std::uint32_t b = t[(c % 3 + 1) % 3];
        sides.push_back({{std::min(a, b), std::max(a, b)}, c});
    }
    std::sort(sides.begin(), sides.end());
    std::vector<std::pair<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint32_t>>> out;
    for (const auto& [edge, corner] : sides) {
        if (out.empty() || out.back().first != edge) {
            out.push_back({edge, {}});
        }
        out.back().second.push_back(corner);
    }
    return out;
}

void expectMatchesReference(const EdgeUseIndex& index, const std::vector<Triangle32>& triangles) {
    const auto expected = referenceEdges(triangles);
    ASSERT_EQ(index.edgeCount(), expected.size());
    for (std::uint32_t g = 0; g < expected.size(); ++g) {
        EXPECT_EQ(index.low(g), expected[g].first.first) << "edge " << g;
        EXPECT_EQ(index.high(g), expected[g].first.second) << "edge " << g;
        const std::span<const std::uint32_t> corners = index.corners(g);
        EXPECT_EQ(std::vector<std::uint32_t>(corners.begin(), corners.end()), expected[g].second)
            << "edge " << g;
        for (const std::uint32_t c : corners) {
            EXPECT_EQ(index.edgeOfCorner(c), g) << "corner " << c;
        }
        EXPECT_EQ(index.find(expected[g].first.second, expected[g].first.first), g);
    }
}

class EdgeUseIndexTable : public ::testing::TestWithParam<EdgeTableCase> {};

// Both forms of the triangle list give the same edges, in key order, each
// with its corners ascending.
TEST_P(EdgeUseIndexTable, TrianglesAndFlatIndicesGiveTheSortedEdges) {
    const std::vector<Triangle32>& triangles = GetParam().triangles;
    expectMatchesReference(EdgeUseIndex(triangles), triangles);
    std::vector<std::uint64_t> flat;
    for (const Triangle32& t : triangles) {
        flat.insert(flat.end(), t.begin(), t.end());
    }
    expectMatchesReference(EdgeUseIndex(std::span<const std::uint64_t>(flat)), triangles);
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, EdgeUseIndexTable,
    ::testing::Values(EdgeTableCase{"Empty", {}},
                      EdgeTableCase{"Tetrahedron", {{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {2, 3, 0}}},
                      // One edge used by three triangles, listed out of vertex order.
                      EdgeTableCase{"ThreeFacesOnAnEdge", {{5, 1, 2}, {1, 5, 3}, {4, 5, 1}}},
                      // A collapsed triangle: a side from a vertex to itself, and an edge
                      // used twice by one triangle.
                      EdgeTableCase{"CollapsedTriangle", {{2, 2, 7}, {7, 2, 0}}},
                      // Indices far apart, with unused vertices between.
                      EdgeTableCase{"SparseIndices", {{900, 3, 40}, {40, 3, 7}}}),
    [](const ::testing::TestParamInfo<EdgeTableCase>& info) { return info.param.name; });

TEST(EdgeUseIndex, FindsNoEdgeBetweenUnjoinedVertices) {
    const EdgeUseIndex index(std::vector<Triangle32>{{0, 1, 2}});
    EXPECT_EQ(index.find(0, 3), EdgeUseIndex::kNoEdge);
    EXPECT_EQ(index.find(9, 1), EdgeUseIndex::kNoEdge);
}

}  // namespace
}  // namespace vantrel
