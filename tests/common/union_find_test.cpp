/*
 * Checks which root survives a join under attach and under uniteKeepSmaller, what each join
 * returns, that reset separates every member, and how groupByRoot orders its groups. A table of
 * join sequences gives the expected root of every member under each rule.
 */
#include "common/union_find.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace vantrel {
namespace {

using Join = std::pair<std::uint32_t, std::uint32_t>;

struct RootCase {
    const char* name;
    std::vector<Join> joins;
    std::vector<std::uint32_t> attachRoots;   // root of every member after attach(first, second)
    std::vector<std::uint32_t> smallerRoots;  // after uniteKeepSmaller(first, second)
};

class UnionFindRoots : public ::testing::TestWithParam<RootCase> {};

// Numberings built from roots depend on which root survives a join, so each
// rule must keep its root whatever the order of the joins.
TEST_P(UnionFindRoots, EachRuleKeepsItsRoot) {
    const RootCase& c = GetParam();
    const std::size_t n = c.attachRoots.size();
    BasicUnionFind<std::uint32_t> attached(n);
    BasicUnionFind<std::uint32_t> smaller(n);
    for (const auto& [a, b] : c.joins) {
        // attach puts the first member's set under the second's root, while uniteKeepSmaller keeps
        // the smaller root: for Chain, attach ends at root 3 and the other rule at root 0.
        attached.attach(a, b);
        smaller.uniteKeepSmaller(a, b);
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(attached.find(i), c.attachRoots[i]) << "attach, member " << i;
        EXPECT_EQ(smaller.find(i), c.smallerRoots[i]) << "smaller, member " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Joins, UnionFindRoots,
    ::testing::Values(
        RootCase{"Chain", {{0, 1}, {1, 2}, {2, 3}}, {3, 3, 3, 3}, {0, 0, 0, 0}},
        RootCase{"ChainBackwards", {{3, 2}, {2, 1}, {1, 0}}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        RootCase{"TwoSetsJoinedLate", {{1, 3}, {2, 4}, {3, 4}}, {0, 4, 4, 4, 4}, {0, 1, 1, 1, 1}},
        RootCase{"RepeatedJoin", {{1, 0}, {0, 1}, {1, 0}}, {0, 0, 2}, {0, 0, 2}}),
    [](const ::testing::TestParamInfo<RootCase>& info) { return info.param.name; });

TEST(UnionFind, JoinReportsWhetherSetsWereSeparate) {
    UnionFind sets(3);
    // A join returns true only when it merged two separate sets; repeating it in either order
    // returns false.
    EXPECT_TRUE(sets.attach(0, 1));
    EXPECT_FALSE(sets.attach(1, 0));
    EXPECT_TRUE(sets.uniteKeepSmaller(2, 0));
    EXPECT_FALSE(sets.uniteKeepSmaller(0, 2));
}

TEST(UnionFind, ResetSeparatesEveryMember) {
    BasicUnionFind<std::uint32_t> sets(2);
    sets.attach(0, 1);
    // reset to 3 both grows past the old size of 2 and undoes the earlier join.
    sets.reset(3);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sets.find(i), i);
    }
}

TEST(UnionFind, GroupsInOrderOfFirstMember) {
    UnionFind sets(6);
    sets.attach(1, 4);
    sets.attach(5, 0);
    sets.attach(3, 1);
    // Groups come in order of their smallest member, with members ascending within each group.
    const std::vector<std::vector<std::size_t>> expected{{0, 5}, {1, 3, 4}, {2}};
    EXPECT_EQ(groupByRoot(sets), expected);
}

}  // namespace
}  // namespace vantrel
