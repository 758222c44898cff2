#pragma once

#include <cstddef>
#include <limits>
#include <vector>

namespace vantrel {

// Disjoint sets over 0..n-1 whose find points every visited node at its
// grandparent. Callers attach roots themselves: which root survives a union
// differs between the edge chains and the slot groups.
struct UnionFind {
    std::vector<std::size_t> parent;

    explicit UnionFind(std::size_t n) : parent(n) {
        for (std::size_t i = 0; i < n; ++i) {
            parent[i] = i;
        }
    }

    std::size_t find(std::size_t x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    }

    // Attaches the root of `later` under the root of `keep`.
    void attach(std::size_t later, std::size_t keep) {
        const std::size_t rl = find(later);
        const std::size_t rk = find(keep);
        if (rl != rk) {
            parent[rl] = rk;
        }
    }
};

// The members 0..n-1 grouped by root, each group in member order, the groups
// in the order of their first member.
inline std::vector<std::vector<std::size_t>> groupByRoot(UnionFind& sets) {
    const std::size_t n = sets.parent.size();
    std::vector<std::vector<std::size_t>> groups;
    std::vector<std::size_t> slot(n, std::numeric_limits<std::size_t>::max());
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t root = sets.find(i);
        if (slot[root] == std::numeric_limits<std::size_t>::max()) {
            slot[root] = groups.size();
            groups.emplace_back();
        }
        groups[slot[root]].push_back(i);
    }
    return groups;
}

}  // namespace vantrel
