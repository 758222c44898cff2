#include "meshcore/geometry/topology.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "common/union_find.h"

namespace vantrel {
namespace {

constexpr std::uint64_t kIndexLimit = std::uint64_t{1} << 32;
constexpr std::uint32_t kNoTopologyIndex = std::numeric_limits<std::uint32_t>::max();

AnalysisResult fail(TopologyResult& out, EvidenceState state, const char* message) {
    out = TopologyResult{};
    out.state = state;
    return makeResult(false, message);
}

// Turns per-bucket counts (the last slot unused) into bucket ends, the last
// slot holding the total.
void bucketEnds(std::vector<std::size_t>& counts) {
    std::partial_sum(counts.begin(), counts.end() - 1, counts.begin());
    counts.back() = counts.size() > 1 ? counts[counts.size() - 2] : 0;
}

// One use of an undirected edge, stored in the bucket of its smaller end.
struct EdgeUse {
    std::uint32_t high;  // larger end
    std::uint32_t face;
};

// Every use of every undirected edge, grouped by smaller end and, inside a
// group, ordered by larger end and face: walking the buckets in order visits
// the edges in ascending (min << 32) | max key order, each edge's uses as one
// run. A counting sort keeps this linear in the face count. The edge-use
// index (meshcore/input/edge_use_index.h) reads faces in the same order, but
// its second full counting sort and its per-corner edge numbers cost about 1.5
// times the time and a third more peak heap on a million faces
// (bench_topology), so topology keeps this leaner table.
struct EdgeUseTable {
    std::vector<std::size_t> begin;  // per smaller end, plus one
    std::vector<EdgeUse> uses;
};

EdgeUseTable buildEdgeUses(const std::vector<Face>& faces, std::size_t vertexCount) {
    EdgeUseTable table;
    table.begin.assign(vertexCount + 1, 0);
    for (const Face& f : faces) {
        for (int k = 0; k < 3; ++k) {
            const std::uint64_t u = f[k];
            const std::uint64_t w = f[(k + 1) % 3];
            if (u != w) {
                ++table.begin[std::min(u, w)];
            }
        }
    }
    bucketEnds(table.begin);
    table.uses.resize(table.begin[vertexCount]);
    // Filling backwards from each bucket's end leaves begin[v] at its start.
    for (std::size_t j = faces.size(); j-- > 0;) {
        const Face& f = faces[j];
        for (int k = 3; k-- > 0;) {
            const std::uint64_t u = f[k];
            const std::uint64_t w = f[(k + 1) % 3];
            if (u != w) {
                table.uses[--table.begin[std::min(u, w)]] = EdgeUse{
                    static_cast<std::uint32_t>(std::max(u, w)), static_cast<std::uint32_t>(j)};
            }
        }
    }
    for (std::size_t v = 0; v < vertexCount; ++v) {
        std::sort(table.uses.begin() + static_cast<std::ptrdiff_t>(table.begin[v]),
                  table.uses.begin() + static_cast<std::ptrdiff_t>(table.begin[v + 1]),
                  [](const EdgeUse& x, const EdgeUse& y) {
                      return x.high != y.high ? x.high < y.high : x.face < y.face;
                  });
    }
    return table;
}

// Calls visit(low, high, first use index, use count) for every edge in
// ascending key order.
template <typename Visit>
void forEachEdge(const EdgeUseTable& table, Visit&& visit) {
    const std::size_t vertexCount = table.begin.size() - 1;
    for (std::size_t v = 0; v < vertexCount; ++v) {
        std::size_t i = table.begin[v];
        const std::size_t end = table.begin[v + 1];
        while (i < end) {
            std::size_t runEnd = i + 1;
            while (runEnd < end && table.uses[runEnd].high == table.uses[i].high) {
                ++runEnd;
            }
            visit(static_cast<std::uint32_t>(v), table.uses[i].high, i, runEnd - i);
            i = runEnd;
        }
    }
}

// Joins faces through shared edges and numbers the sets by their smallest
// face; false when the sets outnumber the budget.
bool assignComponents(const EdgeUseTable& edges, std::size_t faceCount, std::uint32_t budget,
                      TopologyResult& out) {
    BasicUnionFind<std::uint32_t> sets(faceCount);
    forEachEdge(edges, [&](std::uint32_t, std::uint32_t, std::size_t first, std::size_t n) {
        for (std::size_t i = 1; i < n; ++i) {
            sets.uniteKeepSmaller(edges.uses[first].face, edges.uses[first + i].face);
        }
    });
    std::vector<std::uint32_t> componentOfRoot(faceCount, kNoTopologyIndex);
    out.faceComponent.resize(faceCount);
    for (std::size_t j = 0; j < faceCount; ++j) {
        const std::uint32_t root = sets.find(static_cast<std::uint32_t>(j));
        std::uint32_t c = componentOfRoot[root];
        if (c == kNoTopologyIndex) {
            if (out.componentCount == budget) {
                return false;
            }
            c = out.componentCount++;
            componentOfRoot[root] = c;
            out.components.emplace_back().valid = true;
            out.componentArea.push_back(0.0);
        }
        TopologyComponent& comp = out.components[c];
        comp.faces.push_back(static_cast<std::uint32_t>(j));
        ++comp.faceCount;
        out.faceComponent[j] = c;
    }
    out.bodyCount = out.componentCount;
    return true;
}

// Lists every edge not used by exactly two faces, in ascending key order.
void classifyEdges(const EdgeUseTable& edges, TopologyResult& out) {
    forEachEdge(
        edges, [&](std::uint32_t low, std::uint32_t high, std::size_t first, std::size_t n) {
            if (n == 2) {
                return;
            }
            const std::uint32_t c = out.faceComponent[edges.uses[first].face];
            out.components[c].openEdgeUses.push_back(
                TopologyEdgeUse{low, high, static_cast<std::uint32_t>(n)});
            (n == 1 ? out.boundaryEdges : out.nonManifoldEdges).push_back(TopologyEdge{low, high});
        });
}

// Per vertex the faces that name it, once per corner, in ascending face order.
struct VertexIncidence {
    std::vector<std::size_t> begin;  // per vertex, plus one
    std::vector<std::uint32_t> faces;
};

VertexIncidence buildIncidence(const std::vector<Face>& faces, std::size_t vertexCount) {
    VertexIncidence inc;
    inc.begin.assign(vertexCount + 1, 0);
    for (const Face& f : faces) {
        for (int k = 0; k < 3; ++k) {
            ++inc.begin[f[k]];
        }
    }
    bucketEnds(inc.begin);
    inc.faces.resize(inc.begin[vertexCount]);
    for (std::size_t j = faces.size(); j-- > 0;) {
        for (int k = 3; k-- > 0;) {
            inc.faces[--inc.begin[faces[j][k]]] = static_cast<std::uint32_t>(j);
        }
    }
    return inc;
}

// Number of face fans around v: incident positions joined through shared
// edges that end at v.
class FanCounter {
public:
    std::uint32_t count(std::uint32_t v, const std::uint32_t* positions, std::size_t n,
                        const std::vector<Face>& faces) {
        // Each spoke is (other end << 32) | position, so the sort of the packed words is the
        // sort of the pairs.
        spokes_.clear();
        for (std::size_t p = 0; p < n; ++p) {
            const Face& f = faces[positions[p]];
            for (int k = 0; k < 3; ++k) {
                const std::uint64_t u = f[k];
                const std::uint64_t w = f[(k + 1) % 3];
                if (u == w || (u != v && w != v)) {
                    continue;
                }
                const std::uint64_t other = u == v ? w : u;
                spokes_.push_back((other & 0xFFFFFFFFu) << 32 | (p & 0xFFFFFFFFu));
            }
        }
        sortSpokes();
        sets_.reset(n);
        std::size_t groups = n;
        for (std::size_t i = 1; i < spokes_.size(); ++i) {
            if ((spokes_[i] >> 32) == (spokes_[i - 1] >> 32) &&
                sets_.uniteKeepSmaller(static_cast<std::uint32_t>(spokes_[i]),
                                       static_cast<std::uint32_t>(spokes_[i - 1]))) {
                --groups;
            }
        }
        return static_cast<std::uint32_t>(groups);
    }

private:
    // A vertex has a handful of spokes, where an insertion sort beats the general one.
    void sortSpokes() {
        constexpr std::size_t kInsertionLimit = 32;
        if (spokes_.size() > kInsertionLimit) {
            std::sort(spokes_.begin(), spokes_.end());
            return;
        }
        std::uint64_t* a = spokes_.data();
        for (std::size_t i = 1; i < spokes_.size(); ++i) {
            const std::uint64_t key = a[i];
            std::size_t j = i;
            for (; j > 0 && a[j - 1] > key; --j) {
                a[j] = a[j - 1];
            }
            a[j] = key;
        }
    }

    std::vector<std::uint64_t> spokes_;
    BasicUnionFind<std::uint32_t> sets_;
};

// computeTopology over any list of face areas: areaOf(j) gives face j's.
template <class AreaOf>
AnalysisResult computeTopologyFrom(const std::vector<Vec3>& vertices,
                                   const std::vector<Face>& faces, std::size_t areaCount,
                                   AreaOf areaOf, TopologyResult& out,
                                   std::uint32_t componentBudget) {
    out = TopologyResult{};
    if (faces.empty()) {
        return fail(out, EvidenceState::invalid, "no faces");
    }
    if (faces.size() != areaCount) {
        return fail(out, EvidenceState::invalid, "face/triangle count mismatch");
    }
    if (faces.size() >= kIndexLimit || vertices.size() >= kIndexLimit) {
        return fail(out, EvidenceState::unavailable, "topology index range exceeded");
    }
    for (const Vec3& p : vertices) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
            return fail(out, EvidenceState::invalid, "non-finite vertex coordinate");
        }
    }
    const std::size_t vertexCount = vertices.size();
    for (std::size_t j = 0; j < faces.size(); ++j) {
        const double area = areaOf(j);
        if (!std::isfinite(area) || area < 0.0) {
            return fail(out, EvidenceState::invalid, "non-finite triangle area");
        }
        const Face& f = faces[j];
        if (f[0] >= vertexCount || f[1] >= vertexCount || f[2] >= vertexCount) {
            return fail(out, EvidenceState::invalid, "face vertex index out of range");
        }
    }

    {
        // Scoped so that the edge table is gone before the vertex fans are
        // counted, which lowers the peak memory on large meshes.
        const EdgeUseTable edges = buildEdgeUses(faces, vertexCount);
        if (!assignComponents(edges, faces.size(), componentBudget, out)) {
            return fail(out, EvidenceState::unavailable, "component budget exceeded");
        }
        classifyEdges(edges, out);
    }

    {
        const VertexIncidence inc = buildIncidence(faces, vertexCount);
        FanCounter fans;
        std::vector<std::int64_t> lastGiven(out.componentCount, -1);
        for (std::size_t v = 0; v < vertexCount; ++v) {
            const std::size_t n = inc.begin[v + 1] - inc.begin[v];
            if (n == 0) {
                continue;
            }
            const std::uint32_t* positions = inc.faces.data() + inc.begin[v];
            const std::uint32_t fanCount =
                fans.count(static_cast<std::uint32_t>(v), positions, n, faces);
            if (fanCount == 1) {
                continue;
            }
            const auto vertex = static_cast<std::uint32_t>(v);
            out.nonManifoldVertices.push_back(vertex);
            for (std::size_t p = 0; p < n; ++p) {
                const std::uint32_t c = out.faceComponent[positions[p]];
                if (lastGiven[c] != static_cast<std::int64_t>(v)) {
                    lastGiven[c] = static_cast<std::int64_t>(v);
                    out.components[c].nonManifoldVertexFans.push_back(
                        TopologyVertexFan{vertex, fanCount});
                }
            }
        }
    }

    double net = 0.0;
    for (std::uint32_t c = 0; c < out.componentCount; ++c) {
        TopologyComponent& comp = out.components[c];
        const Vec3 r = vertices[faces[comp.faces.front()][0]];
        Vec3 lo = r;
        Vec3 hi = r;
        double area = 0.0;
        double sum = 0.0;
        double compensation = 0.0;
        for (const std::uint32_t j : comp.faces) {
            area = std::fma(areaOf(j), 0.01, area);
            const Vec3& pa = vertices[faces[j][0]];
            const Vec3& pb = vertices[faces[j][1]];
            const Vec3& pc = vertices[faces[j][2]];
            for (const Vec3* p : {&pa, &pb, &pc}) {
                lo = Vec3{std::min(lo.x, p->x), std::min(lo.y, p->y), std::min(lo.z, p->z)};
                hi = Vec3{std::max(hi.x, p->x), std::max(hi.y, p->y), std::max(hi.z, p->z)};
            }
            const Vec3 a{pa.x - r.x, pa.y - r.y, pa.z - r.z};
            const Vec3 b{pb.x - r.x, pb.y - r.y, pb.z - r.z};
            const Vec3 cc{pc.x - r.x, pc.y - r.y, pc.z - r.z};
            const double cx = std::fma(b.y, cc.z, -(b.z * cc.y));
            const double cy = std::fma(b.z, cc.x, -(b.x * cc.z));
            const double cz = std::fma(b.x, cc.y, -(b.y * cc.x));
            const double term = std::fma(a.z, cz, std::fma(a.x, cx, a.y * cy)) / 6000.0;
            // Kahan compensation keeps large shells from losing small faces.
            const double y = term - compensation;
            const double t = sum + y;
            compensation = (t - sum) - y;
            sum = t;
        }
        out.componentArea[c] = area;
        if (!std::isfinite(sum)) {
            return fail(out, EvidenceState::invalid, "non-finite signed volume");
        }
        comp.bboxMin = lo;
        comp.bboxMax = hi;
        comp.boundsFinite = std::isfinite(lo.x) && std::isfinite(lo.y) && std::isfinite(lo.z) &&
                            std::isfinite(hi.x) && std::isfinite(hi.y) && std::isfinite(hi.z);
        comp.closed = comp.openEdgeUses.empty();
        comp.signedVolume = sum;
        net += sum;
        if (sum < 0.0) {
            ++out.trappedVolumeCount;
        }
    }
    out.netVolume = std::fabs(net);
    out.state = EvidenceState::valid;
    return makeResult(true, "");
}

}  // namespace

AnalysisResult computeTopology(const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                               const std::vector<FaceRecord>& records, TopologyResult& out,
                               std::uint32_t componentBudget) {
    return computeTopologyFrom(
        vertices, faces, records.size(), [&records](std::size_t j) { return records[j].area; }, out,
        componentBudget);
}

AnalysisResult computeTopology(const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                               std::span<const double> areas, TopologyResult& out,
                               std::uint32_t componentBudget) {
    return computeTopologyFrom(
        vertices, faces, areas.size(), [&areas](std::size_t j) { return areas[j]; }, out,
        componentBudget);
}

}  // namespace vantrel
