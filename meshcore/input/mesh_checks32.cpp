#include "meshcore/input/mesh_checks32.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <deque>
#include <limits>
#include <unordered_map>

namespace vantrel {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
constexpr double kTwoPow63 = 9223372036854775808.0;

// Edge key -> 32-bit value, open addressing with the edge-key hash. Sized up
// front for the number of keys the caller can insert at most, so it never
// fills (load at most 0.8 when every key is distinct).
class EdgeKeyMap {
public:
    explicit EdgeKeyMap(std::size_t maxKeys)
        : slots_(std::bit_ceil(maxKeys + maxKeys / 4 + 16)), mask_(slots_.size() - 1) {}

    std::uint32_t* find(std::uint64_t key) {
        Slot& s = slots_[locate(key)];
        return s.value == kNone ? nullptr : &s.value;
    }
    // The value of `key`, inserted as `value` when absent.
    std::uint32_t& findOrInsert(std::uint64_t key, std::uint32_t value, bool& inserted) {
        Slot& s = slots_[locate(key)];
        inserted = s.value == kNone;
        if (inserted) {
            s = Slot{key, value};
        }
        return s.value;
    }

private:
    struct Slot {
        std::uint64_t key = 0;
        std::uint32_t value = kNone;  // kNone marks a free slot
    };
    std::size_t locate(std::uint64_t key) const {
        std::size_t i = edgeKeyHash(key) & mask_;
        while (slots_[i].value != kNone && slots_[i].key != key) {
            i = (i + 1) & mask_;
        }
        return i;
    }
    std::vector<Slot> slots_;
    std::size_t mask_;
};

std::array<std::pair<std::uint32_t, std::uint32_t>, 3> edgesOf(const Triangle32& t) {
    return {{{t[0], t[1]}, {t[1], t[2]}, {t[2], t[0]}}};
}

// Undirected edge -> the triangles using it, in ascending triangle order and,
// within a triangle, edge order (a triangle using an edge twice is listed twice).
class EdgeUseMap {
public:
    explicit EdgeUseMap(const std::vector<Triangle32>& triangles) : groups_(triangles.size() * 3) {
        std::vector<std::uint32_t> groupOfUse(triangles.size() * 3);
        std::vector<std::uint32_t> counts;
        for (std::size_t t = 0; t < triangles.size(); ++t) {
            const auto edges = edgesOf(triangles[t]);
            for (int e = 0; e < 3; ++e) {
                bool inserted = false;
                const std::uint32_t g =
                    groups_.findOrInsert(undirectedEdgeKey(edges[e].first, edges[e].second),
                                         static_cast<std::uint32_t>(counts.size()), inserted);
                if (inserted) {
                    counts.push_back(0);
                }
                ++counts[g];
                groupOfUse[t * 3 + e] = g;
            }
        }
        start_.assign(counts.size() + 1, 0);
        for (std::size_t g = 0; g < counts.size(); ++g) {
            start_[g + 1] = start_[g] + counts[g];
        }
        std::vector<std::uint32_t> next(start_.begin(), start_.end() - 1);
        uses_.resize(triangles.size() * 3);
        for (std::size_t u = 0; u < groupOfUse.size(); ++u) {
            uses_[next[groupOfUse[u]]++] = static_cast<std::uint32_t>(u / 3);
        }
    }

    // Triangles of the edge (a, b) in list order; empty when unused.
    std::pair<const std::uint32_t*, const std::uint32_t*> users(std::uint32_t a, std::uint32_t b) {
        const std::uint32_t* g = groups_.find(undirectedEdgeKey(a, b));
        if (g == nullptr) {
            return {nullptr, nullptr};
        }
        return {uses_.data() + start_[*g], uses_.data() + start_[*g + 1]};
    }
    // The group index of the edge (a, b), or kNone when unused.
    std::uint32_t group(std::uint32_t a, std::uint32_t b) {
        const std::uint32_t* g = groups_.find(undirectedEdgeKey(a, b));
        return g == nullptr ? kNone : *g;
    }
    std::size_t groupCount() const { return start_.size() - 1; }
    std::pair<const std::uint32_t*, const std::uint32_t*> groupUsers(std::uint32_t g) const {
        return {uses_.data() + start_[g], uses_.data() + start_[g + 1]};
    }
    std::size_t useCount(std::uint32_t a, std::uint32_t b) {
        const auto [first, last] = users(a, b);
        return static_cast<std::size_t>(last - first);
    }

private:
    EdgeKeyMap groups_;
    std::vector<std::uint32_t> start_;
    std::vector<std::uint32_t> uses_;
};

bool runsSameWay(const Triangle32& t, std::uint32_t e, std::uint32_t f) {
    return (t[0] == e && t[1] == f) || (t[1] == e && t[2] == f) || (t[2] == e && t[0] == f);
}

double tripleProduct(const Vec3& a, const Vec3& b, const Vec3& c) {
    const double x = std::fma(b.y, c.z, -(b.z * c.y));
    const double y = std::fma(b.x, c.z, -(b.z * c.x));
    const double z = std::fma(b.x, c.y, -(b.y * c.x));
    return std::fma(a.z, z, std::fma(a.x, x, -(a.y * y)));
}

// Open-edge grid key: both end points on the 1e-4 grid.
using GridKey = std::array<std::int64_t, 6>;

struct GridKeyHash {
    std::size_t operator()(const GridKey& k) const {
        std::uint64_t h = kFnvStart;
        for (const std::int64_t w : k) {
            h = fnvMixWord(h, static_cast<std::uint64_t>(w));
        }
        return static_cast<std::size_t>(h);
    }
};

std::int64_t gridCoordinate(double c) {
    // Within the limits the single-precision value / 1e-5 fits 64 bits, so
    // this tenth of it does too.
    return static_cast<std::int64_t>(std::round(static_cast<double>(static_cast<float>(c)) / 1e-4));
}

GridKey gridKeyOf(const Vec3& from, const Vec3& to) {
    return {gridCoordinate(from.x), gridCoordinate(from.y), gridCoordinate(from.z),
            gridCoordinate(to.x),   gridCoordinate(to.y),   gridCoordinate(to.z)};
}

std::uint32_t findRoot(std::vector<std::uint32_t>& parent, std::uint32_t x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

void join(std::vector<std::uint32_t>& parent, std::uint32_t fromA, std::uint32_t fromB) {
    const std::uint32_t ra = findRoot(parent, fromA);
    const std::uint32_t rb = findRoot(parent, fromB);
    if (ra != rb) {
        parent[ra] = rb;
    }
}

struct OpenEdge {
    std::uint32_t start;
    std::uint32_t end;
};

std::vector<OpenEdge> collectOpenEdges(const std::vector<Triangle32>& triangles) {
    EdgeUseMap uses(triangles);
    std::vector<OpenEdge> open;
    for (const Triangle32& t : triangles) {
        for (const auto& [a, b] : edgesOf(t)) {
            if (uses.useCount(a, b) == 1) {
                open.push_back({a, b});
            }
        }
    }
    return open;
}

// One pass of the open-edge weld; the number of pairs welded.
std::uint64_t weldPass(std::vector<Vec3>& vertices, std::vector<Triangle32>& triangles) {
    const std::vector<OpenEdge> open = collectOpenEdges(triangles);
    if (open.size() < 2) {
        return 0;
    }
    std::unordered_map<GridKey, std::vector<std::size_t>, GridKeyHash> byKey;
    byKey.max_load_factor(1.0f);
    byKey.reserve(open.size());
    std::vector<GridKey> keyOrder;  // first-appearance order: a fixed visiting order
    for (std::size_t i = 0; i < open.size(); ++i) {
        const GridKey key = gridKeyOf(vertices[open[i].start], vertices[open[i].end]);
        auto [it, inserted] = byKey.try_emplace(key);
        if (inserted) {
            keyOrder.push_back(key);
        }
        it->second.push_back(i);
    }

    std::vector<std::uint32_t> parent(vertices.size());
    for (std::size_t v = 0; v < parent.size(); ++v) {
        parent[v] = static_cast<std::uint32_t>(v);
    }
    std::vector<bool> matched(open.size(), false);
    std::uint64_t pairs = 0;
    for (const GridKey& key : keyOrder) {
        const std::vector<std::size_t>& list = byKey.find(key)->second;
        if (list.size() != 1 || matched[list[0]]) {
            continue;
        }
        const std::size_t a = list[0];
        const GridKey reversed{key[3], key[4], key[5], key[0], key[1], key[2]};
        const auto other = byKey.find(reversed);
        if (other == byKey.end() || other->second.size() != 1) {
            continue;
        }
        const std::size_t b = other->second[0];
        if (b == a || matched[b]) {
            continue;
        }
        const OpenEdge& ea = open[a];
        const OpenEdge& eb = open[b];
        const bool sameVertices = (ea.start == eb.start && ea.end == eb.end) ||
                                  (ea.start == eb.end && ea.end == eb.start);
        if (sameVertices) {
            continue;
        }
        join(parent, ea.start, eb.end);
        join(parent, ea.end, eb.start);
        matched[a] = true;
        matched[b] = true;
        ++pairs;
    }
    if (pairs == 0) {
        return 0;
    }

    std::vector<std::uint32_t> newIndex(vertices.size(), kNone);
    std::vector<std::uint32_t> remap(vertices.size());
    std::vector<Vec3> newVertices;
    for (std::size_t j = 0; j < vertices.size(); ++j) {
        const std::uint32_t r = findRoot(parent, static_cast<std::uint32_t>(j));
        if (newIndex[r] == kNone) {
            newIndex[r] = static_cast<std::uint32_t>(newVertices.size());
            newVertices.push_back(vertices[r]);
        }
        remap[j] = newIndex[r];
    }
    std::vector<Triangle32> newTriangles;
    newTriangles.reserve(triangles.size());
    for (const Triangle32& t : triangles) {
        const Triangle32 m{remap[t[0]], remap[t[1]], remap[t[2]]};
        if (m[0] != m[1] && m[1] != m[2] && m[0] != m[2]) {
            newTriangles.push_back(m);
        }
    }
    vertices = std::move(newVertices);
    triangles = std::move(newTriangles);
    return pairs;
}

}  // namespace

bool isWithinMeshLimits(const std::vector<Vec3>& vertices,
                        const std::vector<Triangle32>& triangles) {
    if (vertices.size() > kMaxMeshVertices || triangles.size() > kMaxMeshFaces) {
        return false;
    }
    for (const Vec3& v : vertices) {
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) {
            return false;
        }
        for (const double c : {v.x, v.y, v.z}) {
            const double s = static_cast<double>(static_cast<float>(c)) / kWeldTolerance;
            if (!std::isfinite(s) || std::fabs(s) > kTwoPow63) {
                return false;
            }
        }
    }
    for (const Triangle32& t : triangles) {
        if (t[0] >= vertices.size() || t[1] >= vertices.size() || t[2] >= vertices.size()) {
            return false;
        }
    }
    return true;
}

bool isEdgeManifold(const std::vector<Triangle32>& triangles) {
    EdgeKeyMap directed(triangles.size() * 3);
    EdgeKeyMap undirected(triangles.size() * 3);
    for (const Triangle32& t : triangles) {
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) {
            return false;
        }
        for (const auto& [a, b] : edgesOf(t)) {
            bool inserted = false;
            directed.findOrInsert(directedEdgeKey(a, b), 1, inserted);
            if (!inserted) {
                return false;
            }
            std::uint32_t& uses = undirected.findOrInsert(undirectedEdgeKey(a, b), 0, inserted);
            if (++uses > 2) {
                return false;
            }
        }
    }
    return true;
}

bool orientTrianglesConsistently(const std::vector<Vec3>& vertices,
                                 std::vector<Triangle32>& triangles) {
    if (triangles.empty()) {
        return true;
    }
    if (!isWithinMeshLimits(vertices, triangles)) {
        return false;
    }
    EdgeUseMap uses(triangles);
    std::vector<std::uint32_t> component(triangles.size(), kNone);
    // Once a triangle has walked an edge, every user of that edge has a component, so later
    // walks of it would only compare windings; those comparisons are made once per edge after
    // the walk. The walk thus visits every edge's users once, in the same order as before.
    std::vector<std::uint8_t> walked(uses.groupCount(), 0);
    std::uint32_t components = 0;
    std::deque<std::uint32_t> queue;
    for (std::size_t s = 0; s < triangles.size(); ++s) {
        if (component[s] != kNone) {
            continue;
        }
        component[s] = components;
        queue.push_back(static_cast<std::uint32_t>(s));
        while (!queue.empty()) {
            const std::uint32_t c = queue.front();
            queue.pop_front();
            for (const auto& [e, f] : edgesOf(triangles[c])) {
                const std::uint32_t g = uses.group(e, f);
                if (walked[g] != 0) {
                    continue;
                }
                walked[g] = 1;
                const auto [first, last] = uses.groupUsers(g);
                for (const std::uint32_t* it = first; it != last; ++it) {
                    const std::uint32_t n = *it;
                    if (n == c || component[n] != kNone) {
                        continue;
                    }
                    component[n] = components;
                    if (runsSameWay(triangles[n], e, f)) {
                        std::swap(triangles[n][1], triangles[n][2]);
                    }
                    queue.push_back(n);
                }
            }
        }
        ++components;
    }

    // Every pair of triangles on one edge gets compared once both windings are final: the
    // windings conflict when two of them run along the edge the same way.
    bool consistent = true;
    for (std::uint32_t g = 0; g < uses.groupCount() && consistent; ++g) {
        const auto [first, last] = uses.groupUsers(g);
        const Triangle32& t0 = triangles[*first];
        std::uint32_t lo = 0;
        std::uint32_t hi = 0;
        for (const auto& [a, b] : edgesOf(t0)) {
            if (uses.group(a, b) == g) {
                lo = std::min(a, b);
                hi = std::max(a, b);
                break;
            }
        }
        std::uint32_t forward = 0;
        std::uint32_t backward = 0;
        for (const std::uint32_t* it = first; it != last; ++it) {
            if (it != first && *(it - 1) == *it) {
                continue;  // a triangle that uses the edge twice is listed twice
            }
            forward += runsSameWay(triangles[*it], lo, hi) ? 1 : 0;
            backward += runsSameWay(triangles[*it], hi, lo) ? 1 : 0;
        }
        consistent = forward < 2 && backward < 2;
    }

    std::vector<double> volume(components, 0.0);
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        const Triangle32& tri = triangles[t];
        volume[component[t]] += tripleProduct(vertices[tri[0]], vertices[tri[1]], vertices[tri[2]]);
    }
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        if (!(volume[component[t]] / 6.0 >= 0.0)) {
            std::swap(triangles[t][1], triangles[t][2]);
        }
    }
    return consistent;
}

std::uint64_t weldCoincidentOpenEdges(std::vector<Vec3>& vertices,
                                      std::vector<Triangle32>& triangles) {
    if (triangles.empty() || !isWithinMeshLimits(vertices, triangles)) {
        return 0;
    }
    if (collectOpenEdges(triangles).size() > 4096) {
        return 0;
    }
    std::uint64_t total = 0;
    for (int pass = 0; pass < 8; ++pass) {
        const std::uint64_t pairs = weldPass(vertices, triangles);
        if (pairs == 0) {
            break;
        }
        total += pairs;
    }
    return total;
}

}  // namespace vantrel
