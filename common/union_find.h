#pragma once

#include <cstddef>
#include <limits>
#include <vector>

namespace vantrel {

// Disjoint sets over 0..n-1 whose find points every visited node at its
// grandparent. The index type sets the memory per member: 32-bit sets halve
// the table on large meshes. Which root survives a union decides numberings
// built from roots, so callers pick the rule: `attach` keeps the root they
// name, `uniteKeepSmaller` keeps the smaller root.
template <typename Index>
struct BasicUnionFind {
    std::vector<Index> parent;

    BasicUnionFind() = default;
    explicit BasicUnionFind(std::size_t n) { reset(n); }

    void reset(std::size_t n) {
        parent.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            parent[i] = static_cast<Index>(i);
        }
    }

    Index find(Index x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    }

    // Attaches the root of `later` under the root of `keep`; false when the
    // two were already one set.
    bool attach(Index later, Index keep) {
        const Index rl = find(later);
        const Index rk = find(keep);
        return linkRoots(rl, rk);
    }

    // Joins the two sets under the smaller root, so every root is its set's
    // smallest member whatever the order of unions; false when already one set.
    bool uniteKeepSmaller(Index a, Index b) {
        const Index ra = find(a);
        const Index rb = find(b);
        return ra < rb ? linkRoots(rb, ra) : linkRoots(ra, rb);
    }

    // Puts root `from` under root `to`; false when they are one root.
    bool linkRoots(Index from, Index to) {
        if (from == to) {
            return false;
        }
        parent[from] = to;
        return true;
    }
};

using UnionFind = BasicUnionFind<std::size_t>;

// The members 0..n-1 grouped by root, each group in member order, the groups
// in the order of their first member.
template <typename Index>
std::vector<std::vector<std::size_t>> groupByRoot(BasicUnionFind<Index>& sets) {
    const std::size_t n = sets.parent.size();
    std::vector<std::vector<std::size_t>> groups;
    std::vector<std::size_t> slot(n, std::numeric_limits<std::size_t>::max());
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t root = sets.find(static_cast<Index>(i));
        if (slot[root] == std::numeric_limits<std::size_t>::max()) {
            slot[root] = groups.size();
            groups.emplace_back();
        }
        groups[slot[root]].push_back(i);
    }
    return groups;
}

}  // namespace vantrel
