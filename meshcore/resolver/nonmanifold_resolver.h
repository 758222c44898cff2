#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meshcore/mesh_types.h"
#include "meshcore/resolver/hole_filling.h"
#include "meshcore/resolver/resolver_checks.h"

namespace vantrel {

// Every field must be finite and not negative. The defaults are the values the
// analysis run passes.
struct ResolverOptions {
    double weldTolerance = kWeldTolerance;  // > 0 switches on the weld check after every rung
    double reservedTolerance = 0.002;       // validated only
    double maxBoundsDrift = 0.01;           // fraction of the reference diagonal
    double timeBudgetMs = 0.0;              // 0: 5000 ms + 0.06 ms per welded triangle
};

// Printed as "unchanged", "repaired", "failed"; any other value prints as "failed".
enum class ResolverAction : std::int32_t { unchanged = 0, repaired = 1, failed = 2 };

// Fields in manifest order (keys "nonManifoldResolver" + field name).
struct ResolverResult {
    ResolverAction action = ResolverAction::failed;
    std::string rung;
    std::uint64_t verticesBefore = 0;
    std::uint64_t trianglesBefore = 0;
    std::uint64_t nonManifoldEdgesBefore = 0;
    std::uint64_t openEdgesBefore = 0;
    std::uint64_t nonManifoldEdgesWelded = 0;
    std::uint64_t openEdgesWelded = 0;
    std::uint64_t verticesAfter = 0;
    std::uint64_t trianglesAfter = 0;
    std::uint64_t collinearBoundaryEdgesSplit = 0;
    bool timedOut = false;
    std::vector<std::string> skipped;  // one entry per failed rung, then "시간초과" on a deadline
};

// One row of the ladder. mergeMode: 0 none, 1 merge, 2 fill holes then merge,
// 3 merge after the other steps.
struct ResolverRung {
    std::string_view name;
    bool piece = false;
    bool split = false;
    bool seam = false;
    bool hole = false;
    std::uint8_t mergeMode = 0;
    bool stitch = false;
};

inline constexpr std::size_t kResolverRungCount = 17;

// The rung name of the resolver's own 1e-5 weld, for a caller that adopts the welded copy when
// the weld alone closed the mesh.
inline constexpr const char* kWeldRungName = "용접";

// The ladder, cheapest rung first: name, piece, split, seam, hole, mergeMode, stitch.
inline constexpr std::array<ResolverRung, kResolverRungCount> kResolverRungs{{
    {"원본", false, false, false, false, 0, false},
    {"구멍", false, false, false, true, 0, false},
    {"조각", true, false, false, false, 0, false},
    {"조각+구멍", true, false, false, true, 0, false},
    {"병합", false, false, false, false, 1, false},
    {"병합+구멍", false, false, false, true, 1, false},
    {"조각+병합+구멍", true, false, false, true, 1, false},
    {"메움+병합", false, false, false, false, 2, false},
    {"메움+병합+구멍", false, false, false, true, 2, false},
    {"쪼개기+구멍+뒤병합", false, true, false, true, 3, false},
    {"쪼개기+구멍", false, true, false, true, 0, false},
    {"조각+쪼개기+구멍", true, true, false, true, 0, false},
    {"쪼개기+봉합+구멍+뒤병합", false, true, true, true, 3, false},
    {"쪼개기+봉합+구멍", false, true, true, true, 0, false},
    {"조각+쪼개기+봉합+구멍", true, true, true, true, 0, false},
    {"꿰매기", false, false, false, false, 0, true},
    {"꿰매기+구멍", false, false, false, true, 0, true},
}};

// The last merge of one resolver call. Several rungs merge the very same mesh
// (the unwelded input, or it with its holes filled), and the merge gives the
// same answer for the same mesh, so a rung that meets the mesh again takes
// that answer instead of merging once more.
struct MergeMemo {
    bool valid = false;
    IndexedMesh32 input;
    bool merged = false;
    IndexedMesh32 output;  // the merged mesh, when merged
    std::string message;   // the reason, when not
};

// What the rungs of one call found out about steps that several rungs repeat
// on the same mesh. Start 0 is the welded mesh, 1 the merged unwelded one;
// path = start + 2 when the vertex split ran.
struct RungMemo {
    std::array<std::int8_t, 2> pieceChanges{-1, -1};         // per start; -1 unknown
    std::array<std::int8_t, 4> seamChanges{-1, -1, -1, -1};  // per path, after no piece change
    // Why rungs without stitching failed from their path on: key path | hole << 2 |
    // mergeMode << 3, and the failure entry less the rung's name.
    std::vector<std::pair<std::uint32_t, std::string>> endings;
};

// Built once per call and read by every rung; a rung works on its own copy.
struct ResolverContext {
    IndexedMesh32 unwelded;
    IndexedMesh32 welded;
    ResolverOptions options;
    double deadlineMs = 0.0;
    Vec3 referenceExtents;  // meshExtents of the unwelded copy
    double referenceDiagonal = 1e-9;
    MonotonicMsClock clock;
    // Set for every rung but the first, which always runs to its end: a rung that passes the
    // deadline inside one of its steps then stops after that step, sets `timedOut` and fails
    // without an entry of its own, and the ladder ends as at its own deadline check.
    bool stopAtDeadline = false;
    // Kept across rungs; they change no answer, only save repeating work.
    mutable MergeMemo mergeMemo;
    mutable RungMemo rungMemo;
};

// What a successful rung hands back.
struct ResolverRungOutcome {
    IndexedMesh32 mesh;
    HoleFillStats holeFill;  // summed over the rung's hole-filling calls
    std::uint64_t collinearSplits = 0;
};

// Replaces the mesh only when the action is repaired. Never throws. When the
// weld alone leaves nothing open or non-manifold (action unchanged) and
// `weldedCopy` is given, it receives that welded copy, which differs from the
// untouched mesh when vertices were merged or triangles collapsed or repeated.
// `weldChanged`, when given, tells whether it does; then a welded copy equal
// to the mesh is not made.
ResolverResult resolveNonManifold(IndexedMesh32& mesh, const ResolverOptions& options,
                                  const MonotonicMsClock& clock = {},
                                  IndexedMesh32* weldedCopy = nullptr, bool* weldChanged = nullptr);

// On failure exactly one entry has been appended to result.skipped.
std::optional<ResolverRungOutcome> runResolverRung(const ResolverRung& rung,
                                                   const ResolverContext& context,
                                                   ResolverResult& result);

// Appends the rung's name followed by the reason (which begins with ':').
std::optional<ResolverRungOutcome> recordRungFailure(ResolverResult& result,
                                                     const ResolverRung& rung,
                                                     std::string_view reason);

void adoptRungOutcome(ResolverResult& result, IndexedMesh32& mesh, const ResolverRung& rung,
                      ResolverRungOutcome&& outcome);

// True when more than 4096 undirected edges are used exactly once: the
// resolver then leaves the mesh as it is.
bool hasTooManyOpenEdges(const EdgeUseCounts& counts);

}  // namespace vantrel
