/*
 * Replaces degenerate sliver triangles (caps) by flipping each cap's long edge with the face
 * across it, keeping the face count. splitContainmentSeamCaps collects every degenerate face and
 * requires each to be a bounded interior cap. On a copy, it checks that caps border one another
 * only in chains, then flips caps in repeated passes. A cap whose long-edge neighbour is an
 * unflipped cap waits for a later pass. Any failed check rejects the whole set.
 */
#include "meshcore/repair/containment_seam_caps.h"

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "common/union_find.h"
#include "meshcore/geometry/triangle_pair.h"
#include "meshcore/repair/production_cleanup.h"

namespace vantrel {
namespace {

constexpr const char* kBudgetExceeded = "containment seam cap budget exceeded";
constexpr const char* kNotBoundedCap = "containment seam is not a bounded interior cap";
constexpr const char* kNoStableSplit = "containment seam has no stable boundary-preserving split";
constexpr const char* kFaceCountChanged = "containment seam split changed the face count";

// A degenerate face's index with its seam as findDegenerateSeam fills it: long edge a-b and apex
// t.
struct Cap {
    std::uint64_t face = 0;
    DegenerateSeam seam;
};

SeamCapResult rejected(std::uint64_t count, const char* message) {
    SeamCapResult r;
    r.status = kSeamCapRejected;
    r.capCount = count;
    r.message = message;
    return r;
}

// The apex projects well inside the long edge and lies off its line, but by
// no more than the degeneracy tolerance.
bool isBoundedInteriorCap(const IndexedMesh& mesh, const DegenerateSeam& s) {
    const Vec3& a = mesh.vertices[s.a];
    const Vec3& b = mesh.vertices[s.b];
    const Vec3& t = mesh.vertices[s.t];
    const Vec3 d{b.x - a.x, b.y - a.y, b.z - a.z};
    const Vec3 e{t.x - a.x, t.y - a.y, t.z - a.z};
    // x is |d|^2 and p is d·e, so p/x is where t projects along a-b; that ratio must lie strictly
    // between 1e-6 and 0.999999.
    const double x = std::fma(d.z, d.z, std::fma(d.y, d.y, std::fma(d.x, d.x, 0.0)));
    const double p = std::fma(d.z, e.z, std::fma(d.y, e.y, std::fma(d.x, e.x, 0.0)));
    if (!(x * 1e-6 < p && p < x * 0.999999)) {
        return false;
    }
    // w is |d×e|^2, which is |d|^2 times the squared distance of t from line a-b. So w <=
    // x^2·1e-28 bounds that distance by 1e-14·|d|, for example 1e-13 mm on a 10 mm edge. w > 0
    // excludes an exactly collinear apex, and NaN fails every test.
    const double cx = std::fma(d.y, e.z, -(d.z * e.y));
    const double cy = std::fma(d.z, e.x, -(d.x * e.z));
    const double cz = std::fma(d.x, e.y, -(d.y * e.x));
    const double w = std::fma(cz, cz, std::fma(cy, cy, std::fma(cx, cx, 0.0)));
    return std::isfinite(w) && w > 0.0 && w <= x * x * 1e-28;
}

bool runsFrom(const Face& f, std::uint64_t from, std::uint64_t to) {
    for (int k = 0; k < 3; ++k) {
        if (f[k] == from && f[(k + 1) % 3] == to) {
            return true;
        }
    }
    return false;
}

// The face across `edge` from `face` exists and runs from -> to there.
bool neighbourRuns(const EdgeFaceIndex& index, std::uint64_t face, std::uint64_t from,
                   std::uint64_t to) {
    const std::optional<EdgeFaceUse> other =
        otherFaceAcross(index, makeUndirectedEdge(from, to), face);
    if (!other) {
        return false;
    }
    const Face& g = index.mesh->faces[other->face];
    // Callers pass the edge reversed from its direction in `face`, so this checks that the
    // neighbour is wound consistently with `face`.
    return g[other->corner] == from && g[(other->corner + 1) % 3] == to;
}

Vec3 faceNormal(const IndexedMesh& mesh, const Face& f) {
    const Vec3& p0 = mesh.vertices[f[0]];
    return fmaCross(vecSub(mesh.vertices[f[1]], p0), vecSub(mesh.vertices[f[2]], p0));
}

// A replacement face must be non-degenerate and face the same side as the reference normal, with a
// positive, finite dot product.
bool keepsOrientation(const IndexedMesh& mesh, const Face& tri, const Vec3& reference) {
    const Vec3& p0 = mesh.vertices[tri[0]];
    if (isDegenerateTriangle(p0, mesh.vertices[tri[1]], mesh.vertices[tri[2]])) {
        return false;
    }
    const double d = fmaDot(faceNormal(mesh, tri), reference);
    return std::isfinite(d) && d > 0.0;
}

// Every cap edge has one neighbour, and caps that border caps form chains.
bool capsFormChains(const EdgeFaceIndex& index, const std::vector<Cap>& caps,
                    const std::vector<std::optional<std::size_t>>& capAt) {
    // A cap edge with no face across it rejects. Each cap may border at most two caps, and every
    // cap-to-cap border must attach successfully.
    UnionFind sets(caps.size());
    std::vector<int> capNeighbours(caps.size(), 0);
    for (std::size_t i = 0; i < caps.size(); ++i) {
        const Face f = index.mesh->faces[caps[i].face];
        for (int k = 0; k < 3; ++k) {
            const std::optional<EdgeFaceUse> other =
                otherFaceAcross(index, makeUndirectedEdge(f[k], f[(k + 1) % 3]), caps[i].face);
            if (!other) {
                return false;
            }
            const std::optional<std::size_t> j = capAt[other->face];
            if (!j || *j < i) {
                continue;  // not a cap, or a border already joined from the other side
            }
            if (++capNeighbours[i] > 2 || ++capNeighbours[*j] > 2) {
                return false;
            }
            if (!sets.attach(i, *j)) {
                return false;
            }
        }
    }
    return true;
}

enum class FlipOutcome { flipped, deferred, failed };

// Flips the long edge shared by cap (u, v, t) and the face across it (v, u, s) into diagonal t-s,
// giving (v, t, s) and (t, u, s); the four outer edges keep their directions.
FlipOutcome flipCap(EdgeFaceIndex& index, const Cap& cap,
                    const std::vector<std::optional<std::size_t>>& capAt,
                    const std::vector<bool>& unflipped) {
    IndexedMesh& m = *index.mesh;
    const std::uint64_t t = cap.seam.t;
    const std::optional<EdgeFaceUse> across =
        otherFaceAcross(index, makeUndirectedEdge(cap.seam.a, cap.seam.b), cap.face);
    if (!across) {
        return FlipOutcome::failed;
    }
    const std::optional<std::size_t> acrossCap = capAt[across->face];
    // The face across is a cap not yet flipped, so the caller retries this cap in a later pass.
    if (acrossCap && unflipped[*acrossCap]) {
        return FlipOutcome::deferred;
    }
    const Face f = m.faces[across->face];
    const std::uint64_t v = f[across->corner];
    const std::uint64_t u = f[(across->corner + 1) % 3];
    const std::uint64_t s = f[(across->corner + 2) % 3];
    // The cap must run u -> v, opposite to the face across, or the pair is not consistently wound.
    if (!runsFrom(m.faces[cap.face], u, v)) {
        return FlipOutcome::failed;
    }
    UndirectedEdgeSet spokes;
    spokes.max_load_factor(1.0f);
    spokes.insert(makeUndirectedEdge(t, s));
    spokes.insert(makeUndirectedEdge(v, s));
    spokes.insert(makeUndirectedEdge(u, s));
    trackEdges(index, spokes);
    const std::vector<EdgeFaceUse>* diagonal = trackedUses(index, makeUndirectedEdge(t, s));
    // t-s must be tracked and have no use yet, so the flip never adds a second use of an existing
    // edge.
    if (diagonal == nullptr || !diagonal->empty()) {
        return FlipOutcome::failed;
    }
    // All four faces around the quad must exist and be wound consistently with it.
    if (!neighbourRuns(index, across->face, s, u) || !neighbourRuns(index, across->face, v, s) ||
        !neighbourRuns(index, cap.face, t, v) || !neighbourRuns(index, cap.face, u, t)) {
        return FlipOutcome::failed;
    }
    // The face across supplies the reference normal, because the cap was selected as degenerate.
    const Vec3 reference = faceNormal(m, f);
    const Face first{v, t, s};
    const Face second{t, u, s};
    if (!keepsOrientation(m, first, reference) || !keepsOrientation(m, second, reference)) {
        return FlipOutcome::failed;
    }
    replaceFace(index, across->face, std::span<const Face>(&first, 1));
    replaceFace(index, cap.face, std::span<const Face>(&second, 1));
    return FlipOutcome::flipped;
}

}  // namespace

SeamCapResult splitContainmentSeamCaps(const IndexedMesh& mesh) {
    std::vector<Cap> caps;
    std::uint64_t met = 0;
    // Every degenerate face must be a bounded cap; one that is not rejects the mesh instead of
    // being skipped.
    for (std::uint64_t i = 0; i < mesh.faces.size(); ++i) {
        const Face& f = mesh.faces[i];
        if (!isDegenerateTriangle(mesh.vertices[f[0]], mesh.vertices[f[1]], mesh.vertices[f[2]])) {
            continue;
        }
        ++met;
        // The budget check comes before the push, so at most kSeamCapBudget caps are kept, and the
        // next degenerate face rejects with met = budget + 1.
        if (caps.size() == kSeamCapBudget) {
            return rejected(met, kBudgetExceeded);
        }
        Cap cap{i, {}};
        if (!findDegenerateSeam(mesh, f, cap.seam) || !isBoundedInteriorCap(mesh, cap.seam)) {
            return rejected(met, kNotBoundedCap);
        }
        caps.push_back(cap);
    }
    if (caps.empty()) {
        return SeamCapResult{};
    }

    // All edits happen on this copy through its EdgeFaceIndex; `mesh` is only read.
    IndexedMesh m = mesh;
    EdgeFaceIndex index(m);
    std::vector<std::optional<std::size_t>> capAt(m.faces.size());
    UndirectedEdgeSet capEdges;
    capEdges.max_load_factor(1.0f);
    for (std::size_t i = 0; i < caps.size(); ++i) {
        const Face& f = m.faces[caps[i].face];
        capAt[caps[i].face] = i;
        for (int k = 0; k < 3; ++k) {
            capEdges.insert(makeUndirectedEdge(f[k], f[(k + 1) % 3]));
        }
    }
    // Tracking the cap edges lets capsFormChains and flipCap find the face across any cap edge.
    trackEdges(index, capEdges);
    if (!capsFormChains(index, caps, capAt)) {
        return rejected(caps.size(), kNoStableSplit);
    }

    std::vector<bool> unflipped(caps.size(), true);
    std::size_t remaining = caps.size();
    // Passes repeat while at least one cap flips. A pass in which every remaining cap defers
    // rejects; for example, two caps that share their long edge each wait for the other.
    while (remaining > 0) {
        bool progressed = false;
        for (std::size_t i = 0; i < caps.size(); ++i) {
            if (!unflipped[i]) {
                continue;
            }
            const FlipOutcome outcome = flipCap(index, caps[i], capAt, unflipped);
            if (outcome == FlipOutcome::failed) {
                return rejected(caps.size(), kNoStableSplit);
            }
            if (outcome == FlipOutcome::flipped) {
                unflipped[i] = false;
                --remaining;
                progressed = true;
            }
        }
        if (!progressed) {
            return rejected(caps.size(), kNoStableSplit);
        }
    }

    if (m.faces.size() != mesh.faces.size()) {
        return rejected(caps.size(), kFaceCountChanged);
    }
    SeamCapResult result;
    result.status = kSeamCapSplit;
    result.capCount = caps.size();
    result.mesh = std::move(m);
    return result;
}

}  // namespace vantrel
