/*
 * Checks the two mesh comparisons. sameFaceTriples matches faces position by position but treats
 * each face as an unordered index triple. sameVertices compares coordinates by value and in order,
 * so -0.0 equals 0.0 and NaN never equals itself.
 */
#include "meshcore/mesh_comparison.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantrel {
namespace {

TEST(SameFaceTriples, ComparesPositionByPosition) {
    const std::vector<Face> a{{0, 1, 2}, {2, 3, 4}};
    EXPECT_TRUE(sameFaceTriples(a, {{0, 2, 1}, {4, 3, 2}}));
    EXPECT_FALSE(sameFaceTriples(a, {{2, 3, 4}, {0, 1, 2}}));
    EXPECT_FALSE(sameFaceTriples(a, {{0, 1, 2}}));
    EXPECT_FALSE(sameFaceTriples(a, {{0, 1, 2}, {2, 3, 5}}));
    EXPECT_TRUE(sameFaceTriples({}, {}));
}

TEST(SameVertices, ComparesByValueInOrder) {
    const std::vector<Vec3> a{{0, 1, 2}, {-0.0, 3, 4}};
    EXPECT_TRUE(sameVertices(a, {{0, 1, 2}, {0.0, 3, 4}}));
    EXPECT_FALSE(sameVertices(a, {{-0.0, 3, 4}, {0, 1, 2}}));
    EXPECT_FALSE(sameVertices(a, {{0, 1, 2}}));
    EXPECT_FALSE(sameVertices({{NAN, 0, 0}}, {{NAN, 0, 0}}));
    EXPECT_TRUE(sameVertices({}, {}));
}

}  // namespace
}  // namespace vantrel
