/*
 * Cleans a mesh in place before repair. It validates the mesh, drops opposite-wound duplicate face
 * pairs that hang as flaps on one edge, and drops degenerate faces. It then re-triangulates the
 * face left across each collapsed seam: first chains of two or more collinear seam vertices as
 * fans, then single seams as two halves. Edits go through an EdgeFaceIndex that tracks only chosen
 * edges, so every edge must be tracked with trackEdges before it is queried, and replaceFace keeps
 * the lists current. Unused vertices are removed last and the mesh is validated again, with each
 * step adding to the caller's counters.
 */
#include "meshcore/repair/production_cleanup.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "meshcore/input/mesh_repair_state.h"
#include "meshcore/input/sorted_face_index.h"
#include "meshcore/step_trace.h"

namespace vantrel {
namespace {

// Vertex indices are already spread, so the index itself is the hash.
struct VertexHash {
    std::size_t operator()(std::uint64_t v) const noexcept { return static_cast<std::size_t>(v); }
};
using VertexSet = std::unordered_set<std::uint64_t, VertexHash>;

// Seam chains run only for this many seams at most (the search is quadratic).
constexpr std::size_t kMaxChainSeams = 4096;

// Corner k is the edge from f[k] to the next vertex in winding order, matching
// EdgeFaceUse::corner.
UndirectedEdge cornerEdge(const Face& f, int k) {
    return makeUndirectedEdge(f[k], f[(k + 1) % 3]);
}

// Squared distance, used only for comparisons, so no square root is taken.
double sqd(const Vec3& p, const Vec3& q) {
    const double dx = p.x - q.x;
    const double dy = p.y - q.y;
    const double dz = p.z - q.z;
    return std::fma(dz, dz, std::fma(dx, dx, dy * dy));
}

// Negative when the angle at v is obtuse, i.e. v projects strictly inside a-b.
double dotFrom(const Vec3& v, const Vec3& a, const Vec3& b) {
    const Vec3 da{v.x - a.x, v.y - a.y, v.z - a.z};
    const Vec3 db{v.x - b.x, v.y - b.y, v.z - b.z};
    return std::fma(da.z, db.z, std::fma(da.x, db.x, da.y * db.y));
}

bool faceIsNonDegenerate(const IndexedMesh& mesh, const Face& f) {
    return isNonDegenerateFace(mesh.vertices[f[0]], mesh.vertices[f[1]], mesh.vertices[f[2]]);
}

UndirectedEdgeSet makeEdgeSet() {
    UndirectedEdgeSet set;
    set.max_load_factor(1.0f);
    return set;
}

VertexSet makeVertexSet() {
    VertexSet set;
    set.max_load_factor(1.0f);
    return set;
}

// An untracked edge counts as zero uses; this is only sound for edges trackEdgeKnownUnused has
// vouched for.
std::size_t useCount(const EdgeFaceIndex& index, const UndirectedEdge& edge) {
    const std::vector<EdgeFaceUse>* list = trackedUses(index, edge);
    return list == nullptr ? 0 : list->size();
}

// Adds every existing edge that touches one of `vertices`. Together with
// trackEdgeKnownUnused this keeps the "no use" checks honest: a face replaced
// earlier can bring a far vertex whose edge to the seam vertex was never
// tracked, yet may already exist.
void addEdgesTouching(const IndexedMesh& mesh, const VertexSet& vertices, UndirectedEdgeSet& out) {
    // An empty set skips the full face scan.
    if (vertices.empty()) {
        return;
    }
    for (const Face& f : mesh.faces) {
        for (int k = 0; k < 3; ++k) {
            const std::uint64_t p = f[k];
            const std::uint64_t q = f[(k + 1) % 3];
            // Corners with a repeated index give no real edge and are skipped.
            if (p != q && (vertices.count(p) != 0 || vertices.count(q) != 0)) {
                out.insert(makeUndirectedEdge(p, q));
            }
        }
    }
}

// Every edge that touches a watched vertex and has a use is tracked: those
// existing at the start were tracked up front, and every edge the cleanup
// creates is tracked before its face is. So an untracked one has no use and
// starts with an empty list, without a scan of the mesh.
void trackEdgeKnownUnused(EdgeFaceIndex& index, const UndirectedEdge& edge) {
    // try_emplace leaves an existing list untouched and only adds an empty one when the edge is
    // untracked, so a real use list is never cleared.
    index.uses.try_emplace(edge);
}

// Step: opposing duplicate pairs that hang as flaps on one edge. Also answers,
// per face left, whether it is non-degenerate, for the next step.
std::uint64_t dropOpposingFlaps(IndexedMesh& mesh, std::vector<std::uint8_t>& nonDegenerate) {
    const std::size_t n = mesh.faces.size();
    // nonDegenerate is indexed like mesh.faces and is compacted alongside it below.
    nonDegenerate.resize(n);
    // Faces with the same sorted indices: the groups of the sort by sorted
    // triple. Only groups of exactly two matter and each is judged on its own,
    // so the order in which groups are met does not change the outcome.
    struct Group {
        std::uint32_t first;
        std::uint32_t second;
        std::uint32_t size;
    };
    std::vector<Group> groups;
    std::unordered_map<std::uint32_t, std::uint32_t> groupOfFirst;
    SortedFaceIndex seen(mesh.faces, n);
    for (std::size_t i = 0; i < n; ++i) {
        const Face& f = mesh.faces[i];
        // Every face gets its flag, including those skipped for grouping on the next line.
        nonDegenerate[i] = faceIsNonDegenerate(mesh, f) ? 1 : 0;
        // Faces with a repeated index or zero area never join a group, so they are never dropped
        // here.
        if (f[0] == f[1] || f[1] == f[2] || f[0] == f[2] || nonDegenerate[i] == 0) {
            continue;
        }
        // insert hands back an earlier face with the same sorted indices, or kNone for the first
        // of its kind.
        const std::uint32_t earlier = seen.insert(static_cast<std::uint32_t>(i));
        if (earlier == SortedFaceIndex::kNone) {
            continue;
        }
        // Groups are keyed by the earlier face, so a third matching face grows the existing group
        // instead of opening a new one.
        const auto [it, added] =
            groupOfFirst.try_emplace(earlier, static_cast<std::uint32_t>(groups.size()));
        if (added) {
            groups.push_back({earlier, static_cast<std::uint32_t>(i), 2});
        } else {
            ++groups[it->second].size;
        }
    }

    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    UndirectedEdgeSet marked = makeEdgeSet();
    for (const Group& group : groups) {
        // Groups of three or more identical vertex sets are left alone.
        if (group.size != 2) {
            continue;
        }
        const Face& f = mesh.faces[group.first];
        const Face& g = mesh.faces[group.second];
        // r1, r2 and r3 are the three rotations of f with reversed winding, so g matches only when
        // it is f turned over.
        const Face r1{f[0], f[2], f[1]};
        const Face r2{f[2], f[1], f[0]};
        const Face r3{f[1], f[0], f[2]};
        if (g == r1 || g == r2 || g == r3) {
            pairs.emplace_back(group.first, group.second);
            for (int k = 0; k < 3; ++k) {
                // Only the pairs' edges are counted below.
                marked.insert(cornerEdge(f, k));
            }
        }
    }
    if (pairs.empty()) {
        return 0;
    }

    // Counts only the marked edges, so not a whole-mesh edge table.
    std::unordered_map<UndirectedEdge, std::uint64_t, UndirectedEdgeHash> counts;
    counts.max_load_factor(1.0f);
    for (const UndirectedEdge& e : marked) {
        counts.emplace(e, 0);
    }
    for (const Face& f : mesh.faces) {
        for (int k = 0; k < 3; ++k) {
            const auto it = counts.find(cornerEdge(f, k));
            if (it != counts.end()) {
                ++it->second;
            }
        }
    }
    std::vector<bool> drop(mesh.faces.size(), false);
    for (const auto& [f, g] : pairs) {
        std::array<std::uint64_t, 3> c{};
        for (int k = 0; k < 3; ++k) {
            // counts was seeded with every corner edge of each pair's first face, so operator[]
            // never inserts here.
            c[k] = counts[cornerEdge(mesh.faces[f], k)];
        }
        std::sort(c.begin(), c.end());
        // A flap has two edges used only by the pair and one shared with another two faces. For
        // example, a pair on edge ab beside two other faces gives counts bc=2, ca=2, ab=4. A pair
        // lying flat in a surface gives a different pattern and stays.
        if (c[0] == 2 && c[1] == 2 && c[2] == 4) {
            drop[f] = true;
            drop[g] = true;
        }
    }
    // Stable compaction keeps face order and keeps nonDegenerate aligned with the faces.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!drop[i]) {
            mesh.faces[kept] = mesh.faces[i];
            nonDegenerate[kept] = nonDegenerate[i];
            ++kept;
        }
    }
    const std::uint64_t removed = n - kept;
    mesh.faces.resize(kept);
    nonDegenerate.resize(kept);
    return removed;
}

// Only the dropped faces whose strictly longest edge has the apex projecting inside it yield a
// seam. Tie or right-angle faces are skipped.
std::vector<DegenerateSeam> collectSeams(const IndexedMesh& mesh,
                                         const std::vector<Face>& removed) {
    std::vector<DegenerateSeam> seams;
    for (const Face& f : removed) {
        DegenerateSeam s;
        if (findDegenerateSeam(mesh, f, s)) {
            seams.push_back(s);
        }
    }
    return seams;
}

struct SeamSplit {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::vector<std::uint64_t> vertices;  // a, the interior vertices, b, ordered from a
};

// For each distinct long edge a-b, this gathers the vertices of all seams that are collinear with
// a-b and project strictly inside it. It is quadratic in the seam count. Chains with at least two
// interior vertices are returned ordered from a, and their edges are added to `marked` for
// tracking.
std::vector<SeamSplit> findSeamSplits(const IndexedMesh& mesh,
                                      const std::vector<DegenerateSeam>& seams,
                                      UndirectedEdgeSet& marked) {
    const std::vector<Vec3>& p = mesh.vertices;
    std::vector<SeamSplit> splits;
    UndirectedEdgeSet handled = makeEdgeSet();
    for (const DegenerateSeam& seam : seams) {
        const std::uint64_t a = seam.a;
        const std::uint64_t b = seam.b;
        // A long edge shared by several seams is examined only once.
        if (!handled.insert(makeUndirectedEdge(a, b)).second) {
            continue;
        }
        std::vector<std::uint64_t> onEdge{a, b};
        VertexSet seen = makeVertexSet();
        seen.insert(a);
        seen.insert(b);
        for (const DegenerateSeam& other : seams) {
            for (const std::uint64_t v : {other.a, other.t, other.b}) {
                // A vertex counts only once, and only when triangle a-v-b is degenerate and the
                // angle at v is obtuse. A NaN dot product fails the test.
                if (seen.count(v) != 0 || isNonDegenerateFace(p[a], p[v], p[b]) ||
                    !(dotFrom(p[v], p[a], p[b]) < 0.0)) {
                    continue;
                }
                seen.insert(v);
                onEdge.push_back(v);
            }
        }
        // Fewer than two interior vertices is left to splitSingleSeams.
        if (onEdge.size() < 4) {
            continue;
        }
        // Interior vertices lie strictly between the ends, so a (distance 0) sorts first and b
        // last. The stable sort keeps gathering order on ties.
        std::stable_sort(onEdge.begin(), onEdge.end(), [&](std::uint64_t x, std::uint64_t y) {
            return sqd(p[a], p[x]) < sqd(p[a], p[y]);
        });
        marked.insert(makeUndirectedEdge(a, b));
        for (std::size_t i = 1; i < onEdge.size(); ++i) {
            marked.insert(makeUndirectedEdge(onEdge[i - 1], onEdge[i]));
        }
        splits.push_back({a, b, std::move(onEdge)});
    }
    return splits;
}

// Re-triangulates the face across each chain of collinear seam vertices.
void splitSeamChains(IndexedMesh& mesh, const std::vector<DegenerateSeam>& seams,
                     std::uint64_t& seamCount) {
    UndirectedEdgeSet marked = makeEdgeSet();
    std::vector<SeamSplit> splits = findSeamSplits(mesh, seams, marked);
    if (splits.empty()) {
        return;
    }
    const std::vector<Vec3>& p = mesh.vertices;
    // Longest chains are handled first.
    std::stable_sort(splits.begin(), splits.end(), [&](const SeamSplit& x, const SeamSplit& y) {
        return sqd(p[x.a], p[x.b]) > sqd(p[y.a], p[y.b]);
    });

    VertexSet interior = makeVertexSet();
    for (const SeamSplit& s : splits) {
        // The endpoints a and b are excluded, so only interior vertices are watched.
        interior.insert(s.vertices.begin() + 1, s.vertices.end() - 1);
    }
    // All existing edges at interior vertices are tracked before any face changes, which lets the
    // spoke check below trust an empty list.
    addEdgesTouching(mesh, interior, marked);
    EdgeFaceIndex index(mesh);
    trackEdges(index, marked);

    UndirectedEdgeSet farEdges = makeEdgeSet();
    for (const SeamSplit& s : splits) {
        const std::vector<EdgeFaceUse>* uses = trackedUses(index, makeUndirectedEdge(s.a, s.b));
        // Only a long edge with exactly one face left, the one across the dropped seam faces, is
        // split.
        if (uses == nullptr || uses->size() != 1) {
            continue;
        }
        const Face& f = mesh.faces[(*uses)[0].face];
        // The corner opposite the long edge is the apex c that every fan triangle shares.
        const std::uint64_t c = f[((*uses)[0].corner + 2) % 3];
        for (std::size_t i = 1; i + 1 < s.vertices.size(); ++i) {
            farEdges.insert(makeUndirectedEdge(s.vertices[i], c));
        }
    }
    // The far edges must be tracked before any replacement, while the index still matches the
    // unchanged mesh.
    trackEdges(index, farEdges);

    std::vector<Face> fan;
    for (const SeamSplit& s : splits) {
        const std::vector<EdgeFaceUse>* uses = trackedUses(index, makeUndirectedEdge(s.a, s.b));
        if (uses == nullptr || uses->size() != 1) {
            continue;
        }
        const EdgeFaceUse use = (*uses)[0];
        // The face is copied because replaceFace overwrites it.
        const Face f = mesh.faces[use.face];
        const std::uint64_t s0 = f[use.corner];
        const std::uint64_t s1 = f[(use.corner + 1) % 3];
        const std::uint64_t c = f[(use.corner + 2) % 3];

        std::vector<std::uint64_t> r = s.vertices;
        // The chain is re-sorted from the face's own first seam vertex so that the fan keeps the
        // face's winding.
        std::stable_sort(r.begin(), r.end(), [&](std::uint64_t x, std::uint64_t y) {
            return sqd(p[s0], p[x]) < sqd(p[s0], p[y]);
        });
        // The chain must span exactly the face's edge, from s0 to s1.
        if (r.front() != s0 || r.back() != s1) {
            continue;
        }
        fan.clear();
        bool ok = true;
        // Each sub-edge must have exactly one use, its face on the far side of the seam, and every
        // fan triangle must have area.
        for (std::size_t i = 1; ok && i < r.size(); ++i) {
            const std::vector<EdgeFaceUse>* side =
                trackedUses(index, makeUndirectedEdge(r[i - 1], r[i]));
            const Face tri{r[i - 1], r[i], c};
            ok = side != nullptr && side->size() == 1 && faceIsNonDegenerate(mesh, tri);
            fan.push_back(tri);
        }
        // Each spoke from an interior vertex to c must not exist yet, or the fan would duplicate
        // an edge.
        for (std::size_t i = 1; ok && i + 1 < r.size(); ++i) {
            const UndirectedEdge spoke = makeUndirectedEdge(r[i], c);
            trackEdgeKnownUnused(index, spoke);
            ok = useCount(index, spoke) == 0;
        }
        if (!ok) {
            continue;
        }
        // Chain a,u,v,b becomes three triangles and adds 2 to the count, one per interior vertex.
        replaceFace(index, use.face, fan);
        seamCount += r.size() - 2;
    }
}

// Splits the face across each remaining seam at the seam's apex.
void splitSingleSeams(IndexedMesh& mesh, const std::vector<DegenerateSeam>& seams,
                      std::uint64_t& seamCount) {
    // Tracks each seam's three edges plus every edge touching an apex, so the spoke check can
    // trust an empty list.
    UndirectedEdgeSet edges = makeEdgeSet();
    VertexSet apexes = makeVertexSet();
    for (const DegenerateSeam& s : seams) {
        edges.insert(makeUndirectedEdge(s.a, s.t));
        edges.insert(makeUndirectedEdge(s.t, s.b));
        edges.insert(makeUndirectedEdge(s.a, s.b));
        apexes.insert(s.t);
    }
    addEdgesTouching(mesh, apexes, edges);
    EdgeFaceIndex index(mesh);
    trackEdges(index, edges);

    UndirectedEdgeSet farEdges = makeEdgeSet();
    for (const DegenerateSeam& s : seams) {
        const std::vector<EdgeFaceUse>* uses = trackedUses(index, makeUndirectedEdge(s.a, s.b));
        if (uses != nullptr && uses->size() == 1) {
            const Face& f = mesh.faces[(*uses)[0].face];
            // Spokes from apex to far vertex are tracked before any face changes.
            farEdges.insert(makeUndirectedEdge(s.t, f[((*uses)[0].corner + 2) % 3]));
        }
    }
    trackEdges(index, farEdges);

    for (const DegenerateSeam& s : seams) {
        const std::vector<EdgeFaceUse>* uses = trackedUses(index, makeUndirectedEdge(s.a, s.b));
        // The long edge needs its single remaining face. Each short edge needs exactly one use,
        // the face beyond the dropped seam face. A seam already split in a fan, or by an earlier
        // seam here, fails these checks.
        if (uses == nullptr || uses->size() != 1 ||
            useCount(index, makeUndirectedEdge(s.a, s.t)) != 1 ||
            useCount(index, makeUndirectedEdge(s.t, s.b)) != 1) {
            continue;
        }
        const EdgeFaceUse use = (*uses)[0];
        const Face f = mesh.faces[use.face];
        const std::uint64_t s0 = f[use.corner];
        const std::uint64_t s1 = f[(use.corner + 1) % 3];
        const std::uint64_t c = f[(use.corner + 2) % 3];
        const UndirectedEdge spoke = makeUndirectedEdge(s.t, c);
        trackEdgeKnownUnused(index, spoke);
        // An existing spoke would give the mesh a repeated edge.
        if (useCount(index, spoke) != 0) {
            continue;
        }
        // Both halves keep the face's winding: s0 to t to c and t to s1 to c.
        const std::array<Face, 2> halves{Face{s0, s.t, c}, Face{s.t, s1, c}};
        if (!faceIsNonDegenerate(mesh, halves[0]) || !faceIsNonDegenerate(mesh, halves[1])) {
            continue;
        }
        replaceFace(index, use.face, halves);
        seamCount += 1;
    }
}

std::uint64_t removeOrphanVertices(IndexedMesh& mesh) {
    std::vector<bool> used(mesh.vertices.size(), false);
    for (const Face& f : mesh.faces) {
        // Face indices must be in range, as validateMeshBasics has checked.
        used[f[0]] = used[f[1]] = used[f[2]] = true;
    }
    const std::uint64_t removed =
        static_cast<std::uint64_t>(std::count(used.begin(), used.end(), false));
    if (removed == 0) {
        return 0;
    }
    // Renumbering keeps the relative order of the kept vertices.
    std::vector<std::uint64_t> renumber(mesh.vertices.size(), 0);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        if (used[i]) {
            renumber[i] = kept;
            mesh.vertices[kept++] = mesh.vertices[i];
        }
    }
    mesh.vertices.resize(kept);
    for (Face& f : mesh.faces) {
        for (std::uint64_t& v : f) {
            v = renumber[v];
        }
    }
    return removed;
}

}  // namespace

// Only edges that were not yet tracked are scanned, so the lists of tracked edges are never
// rebuilt or duplicated.
void trackEdges(EdgeFaceIndex& index, const UndirectedEdgeSet& edges) {
    UndirectedEdgeSet fresh = makeEdgeSet();
    for (const UndirectedEdge& e : edges) {
        if (index.uses.try_emplace(e).second) {
            fresh.insert(e);
        }
    }
    if (fresh.empty()) {
        return;
    }
    const std::vector<Face>& faces = index.mesh->faces;
    // The ascending scan gives each new list its uses in face order.
    for (std::uint64_t i = 0; i < faces.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            const UndirectedEdge e = cornerEdge(faces[i], k);
            if (fresh.count(e) != 0) {
                index.uses[e].push_back({i, k});
            }
        }
    }
}

// Uses on untracked edges are not recorded.
void registerFace(EdgeFaceIndex& index, std::uint64_t face) {
    const Face f = index.mesh->faces[face];
    for (int k = 0; k < 3; ++k) {
        const auto it = index.uses.find(cornerEdge(f, k));
        if (it != index.uses.end()) {
            it->second.push_back({face, k});
        }
    }
}

void replaceFace(EdgeFaceIndex& index, std::uint64_t face, std::span<const Face> newFaces) {
    if (newFaces.empty()) {
        return;
    }
    std::vector<Face>& faces = index.mesh->faces;
    // The old face's uses are removed before it is overwritten, so its edge lists never point at a
    // face that no longer has that edge.
    const Face old = faces[face];
    for (int k = 0; k < 3; ++k) {
        const auto it = index.uses.find(cornerEdge(old, k));
        if (it != index.uses.end()) {
            std::erase_if(it->second, [face](const EdgeFaceUse& u) { return u.face == face; });
        }
    }
    faces[face] = newFaces[0];
    registerFace(index, face);
    // Appended faces are registered at their new indices, one after another.
    for (std::size_t i = 1; i < newFaces.size(); ++i) {
        faces.push_back(newFaces[i]);
        registerFace(index, faces.size() - 1);
    }
}

std::optional<EdgeFaceUse> otherFaceAcross(const EdgeFaceIndex& index, const UndirectedEdge& edge,
                                           std::uint64_t face) {
    const std::vector<EdgeFaceUse>* list = trackedUses(index, edge);
    if (list == nullptr || list->size() != 2) {
        return std::nullopt;
    }
    const bool first = (*list)[0].face == face;
    const bool second = (*list)[1].face == face;
    // Both true means the edge is listed twice for the face, and both false means the face is not
    // on it. Neither case has an answer.
    if (first == second) {
        return std::nullopt;
    }
    return first ? (*list)[1] : (*list)[0];
}

const std::vector<EdgeFaceUse>* trackedUses(const EdgeFaceIndex& index,
                                            const UndirectedEdge& edge) {
    const auto it = index.uses.find(edge);
    return it == index.uses.end() ? nullptr : &it->second;
}

bool findDegenerateSeam(const IndexedMesh& mesh, const Face& face, DegenerateSeam& seam) {
    if (face[0] == face[1] || face[1] == face[2] || face[0] == face[2]) {
        return false;
    }
    const Vec3& p0 = mesh.vertices[face[0]];
    const Vec3& p1 = mesh.vertices[face[1]];
    const Vec3& p2 = mesh.vertices[face[2]];
    const double l0 = sqd(p0, p1);
    const double l1 = sqd(p1, p2);
    const double l2 = sqd(p0, p2);
    DegenerateSeam s;
    // Only a strictly longest edge qualifies, so ties return false. The apex is the vertex
    // opposite that edge.
    if (l0 > l1 && l0 > l2) {
        s = {face[0], face[2], face[1]};
    } else if (l1 > l0 && l1 > l2) {
        s = {face[1], face[0], face[2]};
    } else if (l2 > l0 && l2 > l1) {
        s = {face[0], face[1], face[2]};
    } else {
        return false;
    }
    // For example, with a=(0,0,0), b=(2,0,0) and t=(1,0.01,0), the dot product is −1+0.0001 < 0,
    // so t is a seam apex. A NaN also fails this test.
    if (!(dotFrom(mesh.vertices[s.t], mesh.vertices[s.a], mesh.vertices[s.b]) < 0.0)) {
        return false;
    }
    seam = s;
    return true;
}

MeshCheckResult cleanProductionMesh(IndexedMesh& mesh, std::uint64_t& opposingDuplicatesDropped,
                                    std::uint64_t& degenerateFacesDropped,
                                    std::uint64_t& degenerateSeamsSplit,
                                    std::uint64_t& orphanVerticesRemoved) {
    {
        // A mesh that fails the basic checks is returned untouched.
        const StepTimer step("validate");
        MeshCheckResult basics = validateMeshBasics(mesh);
        if (!basics.ok) {
            return basics;
        }
    }

    std::vector<std::uint8_t> nonDegenerate;
    {
        const StepTimer step("opposingFlaps");
        opposingDuplicatesDropped += dropOpposingFlaps(mesh, nonDegenerate);
    }

    std::vector<Face> degenerate;
    {
        const StepTimer step("degenerateFaces");
        // The compaction runs only when some face is degenerate. The removed faces are kept to
        // locate their seams.
        if (std::find(nonDegenerate.begin(), nonDegenerate.end(), 0) != nonDegenerate.end()) {
            std::size_t kept = 0;
            for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
                if (nonDegenerate[i] != 0) {
                    mesh.faces[kept++] = mesh.faces[i];
                } else {
                    degenerate.push_back(mesh.faces[i]);
                }
            }
            mesh.faces.resize(kept);
        }
        // The flags are freed, since the face list no longer matches them.
        nonDegenerate = {};
        degenerateFacesDropped += degenerate.size();
    }

    if (!degenerate.empty()) {
        const StepTimer step("seams");
        const std::vector<DegenerateSeam> chainSeams = collectSeams(mesh, degenerate);
        // Chains need at least two seams. Beyond kMaxChainSeams the quadratic search is skipped
        // and single seams still run.
        if (chainSeams.size() >= 2 && chainSeams.size() <= kMaxChainSeams) {
            splitSeamChains(mesh, chainSeams, degenerateSeamsSplit);
        }
        // Seams depend only on the removed faces and vertex positions, so the same seams come
        // back. Those the chain step split fail the single-seam use checks.
        const std::vector<DegenerateSeam> seams = collectSeams(mesh, degenerate);
        if (!seams.empty()) {
            splitSingleSeams(mesh, seams, degenerateSeamsSplit);
        }
    }

    {
        const StepTimer step("orphans");
        orphanVerticesRemoved += removeOrphanVertices(mesh);
    }
    // The mesh is validated again after all edits.
    const StepTimer step("validate");
    return validateMeshBasics(mesh);
}

}  // namespace vantrel
