/*
 * Repairs a mesh with open or non-manifold edges by trying a fixed ladder of rungs in order until
 * one gives a closed mesh that passes the bounds and volume checks. resolveNonManifold checks the
 * input, welds and counts edges, and stops early when the weld alone closes the mesh. Otherwise it
 * builds a ResolverContext holding the unwelded and welded meshes, reference extents and a
 * deadline. Each rung copies its start mesh, runs its merge, piece, split and seam steps, then
 * finishRung's stitch, fill, late merge and checks. A failing rung appends a reason to
 * result.skipped, and memos in the context let later rungs reuse merges and known failures.
 */
#include "meshcore/resolver/nonmanifold_resolver.h"
#include "meshcore/resolver/resolver_texts.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "meshcore/input/mesh_checks32.h"
#include "meshcore/resolver/hole_filling.h"
#include "meshcore/resolver/manifold_round_trip.h"
#include "meshcore/resolver/resolver_checks.h"
#include "meshcore/resolver/resolver_fragments.h"
#include "meshcore/resolver/resolver_weld.h"
#include "meshcore/resolver/seam_stitching.h"
#include "meshcore/step_trace.h"

namespace vantrel {
namespace {

// Input with more open edges than this is returned before any weld or copy is made.
constexpr std::uint64_t kMaxOpenEdges = 4096;
// Limit on closed components for rungs that merge; a result with more fails the rung with
// kTooManyLumps.
constexpr std::uint64_t kMaxMergedLumps = 256;

// Refuses NaN, infinities and negatives; -0.0 passes because it is not less than zero.
bool isValidOption(double value) {
    return std::isfinite(value) && !(value < 0.0);
}

bool hasValidOptions(const ResolverOptions& options) {
    return isValidOption(options.weldTolerance) && isValidOption(options.reservedTolerance) &&
           isValidOption(options.maxBoundsDrift) && isValidOption(options.timeBudgetMs);
}

std::string count(std::uint64_t value) {
    return std::to_string(value);
}

// Failure reason listing the open and non-manifold edge counts, then the hole-filling counters and
// the collinear split count.
std::string unclosedWithCounters(const EdgeUseCounts& edges, const ResolverRungOutcome& outcome) {
    const HoleFillStats& s = outcome.holeFill;
    namespace t = resolver_text;
    return t::kUnclosedOpen + count(edges.openEdges) + t::kUnclosedNonManifold +
           count(edges.nonManifoldEdges) + t::kUnclosedLoops + count(s.loops) + t::kUnclosedFilled +
           count(s.filled) + t::kUnclosedTangled + count(s.tangled) + t::kUnclosedUnfinished +
           count(s.unfinished) + t::kUnclosedLarge + count(s.large) + t::kUnclosedSplits +
           count(outcome.collinearSplits) + ")";
}

std::string unclosed(const ClosureCheck& check) {
    return resolver_text::kUnclosedOpen + count(check.openEdges) +
           resolver_text::kUnclosedNonManifold + count(check.nonManifoldEdges) + ")";
}

}  // namespace

bool hasTooManyOpenEdges(const EdgeUseCounts& counts) {
    return counts.openEdges > kMaxOpenEdges;
}

// The reason is appended straight after the rung name, with no separator; answers nullopt so a
// rung can return it directly.
std::optional<ResolverRungOutcome> recordRungFailure(ResolverResult& result,
                                                     const ResolverRung& rung,
                                                     std::string_view reason) {
    std::string entry(rung.name);
    entry += reason;
    result.skipped.push_back(std::move(entry));
    return std::nullopt;
}

void adoptRungOutcome(ResolverResult& result, IndexedMesh32& mesh, const ResolverRung& rung,
                      ResolverRungOutcome&& outcome) {
    // Counts are read from outcome.mesh before its arrays are moved out below, which would leave
    // them empty.
    result.action = ResolverAction::repaired;
    result.rung = std::string(rung.name);
    result.verticesAfter = outcome.mesh.vertices.size();
    result.trianglesAfter = outcome.mesh.triangles.size();
    result.collinearBoundaryEdgesSplit = outcome.collinearSplits;
    mesh.vertices = std::move(outcome.mesh.vertices);
    mesh.triangles = std::move(outcome.mesh.triangles);
}

namespace {

bool passedDeadlineInRung(const ResolverContext& context, ResolverResult& result) {
    // Only counts when stopAtDeadline is set; the ladder clears it for the first rung, so these
    // checks never cut the first rung short.
    if (context.stopAtDeadline && readMonotonicMs(context.clock) > context.deadlineMs) {
        result.timedOut = true;
        return true;
    }
    return false;
}

}  // namespace

namespace {

// The rung from its stitch step on, on the mesh its earlier steps left.
std::optional<ResolverRungOutcome> finishRung(const ResolverRung& rung,
                                              const ResolverContext& context,
                                              ResolverResult& result,
                                              ResolverRungOutcome& outcome) {
    // Works on outcome.mesh in place; on success the whole outcome is moved out to the caller.
    IndexedMesh32& w = outcome.mesh;
    if (rung.stitch) {
        try {
            // A failed rung drops its mesh, so both steps may work on it in place.
            dropCoveredOpenPatchesInPlace(w, context.deadlineMs, context.clock);
            splitOpenEdgesAtVerticesInPlace(w, context.deadlineMs, context.clock);
        } catch (const WorkBudgetExceeded& e) {
            return recordRungFailure(result, rung,
                                     std::string(resolver_text::kStitchAborted) + e.what());
        }
    }
    if (rung.hole) {
        // mergeMode 3 is passed to fillHoles as a flag and also triggers the late merge below.
        fillHoles(w, outcome.holeFill, outcome.collinearSplits, rung.mergeMode == 3,
                  context.deadlineMs, context.clock);
    } else {
        // Rungs without hole filling still make the triangle winding consistent before the checks.
        orientTrianglesConsistently(w.vertices, w.triangles);
    }
    if (passedDeadlineInRung(context, result)) {
        return std::nullopt;
    }
    // mergeMode 3 merges after filling, modes 1 and 2 merge before everything in runResolverRung,
    // and mode 0 never merges.
    if (rung.mergeMode == 3 &&
        !runMergeStep(w, result, rung, resolver_text::kLateMergeLabel, context.mergeMemo)) {
        return std::nullopt;
    }
    if (passedDeadlineInRung(context, result)) {
        return std::nullopt;
    }

    const EdgeUseCounts edges = countEdgeUses(w);
    // Any open edge left fails the rung at once, and the reason carries the hole-filling counters.
    if (edges.openEdges != 0) {
        return recordRungFailure(result, rung, unclosedWithCounters(edges, outcome));
    }
    // Runs before checkClosedMesh, so the component count tested below is taken on its result.
    dropFlatLumps(w);
    ClosureCheck check;
    if (!checkClosedMesh(w, check)) {
        return recordRungFailure(result, rung, unclosed(check));
    }
    // Only merging rungs face the lump limit: 300 components fail a rung with mergeMode 1 but not
    // one with mergeMode 0.
    if (rung.mergeMode != 0 && check.componentCount > kMaxMergedLumps) {
        return recordRungFailure(result, rung,
                                 resolver_text::kTooManyLumps + count(check.componentCount) +
                                     resolver_text::kTooManyLumpsLimit + count(kMaxMergedLumps) +
                                     ")");
    }
    std::string message;
    if (!checkBoundsAndVolume(w, check, context.referenceExtents, message,
                              context.referenceDiagonal, context.options.maxBoundsDrift)) {
        return recordRungFailure(result, rung, message);
    }
    // With welding enabled, the result is tested for non-manifold edges that welding it would
    // create; if any appear, pinched vertices are spread and closure, bounds and volume are
    // checked once more.
    if (context.options.weldTolerance > 0.0) {
        const EdgeUseCounts rewelded = countEdgeUses(weldMeshVertices(w, false));
        if (rewelded.nonManifoldEdges != 0) {
            if (!spreadPinchedVertices(w)) {
                return recordRungFailure(result, rung, resolver_text::kWeldNotSurvived);
            }
            // A fresh record, so nothing from the first check carries into the second.
            check = ClosureCheck{};
            if (!checkClosedMesh(w, check)) {
                return recordRungFailure(result, rung, resolver_text::kSpreadBroke);
            }
            message.clear();
            if (!checkBoundsAndVolume(w, check, context.referenceExtents, message,
                                      context.referenceDiagonal, context.options.maxBoundsDrift)) {
                return recordRungFailure(result, rung, resolver_text::kAfterSpread + message);
            }
        }
    }
    // The move is needed because outcome is a reference; a plain return would copy the whole mesh
    // into the optional.
    return std::move(outcome);
}

}  // namespace

std::optional<ResolverRungOutcome> runResolverRung(const ResolverRung& rung,
                                                   const ResolverContext& context,
                                                   ResolverResult& result) {
    const StepTimer step("rung");
    ResolverRungOutcome outcome;
    IndexedMesh32& w = outcome.mesh;
    // Modes 1 and 2 merge first and start from the unwelded input; the other modes start from the
    // welded mesh.
    const bool mergeFirst = rung.mergeMode == 1 || rung.mergeMode == 2;
    const IndexedMesh32& start = mergeFirst ? context.unwelded : context.welded;
    noteMeshCopy(start.vertices.size() * sizeof(Vec3) +
                 start.triangles.size() * sizeof(Triangle32));
    w = start;

    // Mode 2 fills holes before merging; since that alters the mesh, such rungs are never treated
    // as pristine below.
    if (rung.mergeMode == 2) {
        fillHoles(w, outcome.holeFill, outcome.collinearSplits, true, context.deadlineMs,
                  context.clock);
        if (passedDeadlineInRung(context, result)) {
            return std::nullopt;
        }
    }
    if (mergeFirst &&
        !runMergeStep(w, result, rung, resolver_text::kMergeLabel, context.mergeMemo)) {
        return std::nullopt;
    }
    if (passedDeadlineInRung(context, result)) {
        return std::nullopt;
    }

    // While every piece and seam step leaves the mesh as it is, the mesh is
    // fixed by the start, the merge and the split alone, and so is the rest of
    // a rung without stitching: what an earlier rung met there repeats.
    RungMemo& memo = context.rungMemo;
    // base picks the start (0 welded, 1 unwelded and merged), and path adds 2 when the split runs,
    // giving indices 0 to 3 into memo.seamChanges.
    const std::size_t base = mergeFirst ? 1 : 0;
    const std::size_t path = base + (rung.split ? 2 : 0);
    // Pristine means the mesh is still exactly what the start, merge and split produce, so facts
    // memoised about that mesh apply to it.
    bool pristine = rung.mergeMode != 2;
    // Key of the rest of the rung: bits 0-1 path, bit 2 hole filling, bits 3 and up mergeMode;
    // merge mode 1 with split and hole gives 3 | 4 | 8 = 15.
    const std::uint32_t ending = static_cast<std::uint32_t>(path) | (rung.hole ? 4u : 0u) |
                                 (std::uint32_t{rung.mergeMode} << 3);
    // Looks up a reason stored by an earlier rung with the same key; only while pristine and
    // without stitching, which changes what follows.
    const auto repeatEnding = [&]() -> const std::string* {
        if (!pristine || rung.stitch) {
            return nullptr;
        }
        for (const auto& [key, reason] : memo.endings) {
            if (key == ending) {
                return &reason;
            }
        }
        return nullptr;
    };
    if (rung.piece) {
        // A stored 0 means dropSmallFragments left this start mesh unchanged before, so it is
        // skipped; any other value runs it.
        std::int8_t& changes = memo.pieceChanges[base];
        if (!pristine || changes != 0) {
            const std::size_t before = w.triangles.size();
            dropSmallFragments(w);
            const bool changed = w.triangles.size() != before;
            // Only a run on a pristine mesh says something about the start mesh, so only it is
            // stored.
            if (pristine) {
                changes = changed ? 1 : 0;
            }
            pristine = pristine && !changed;
        }
    }
    // Same memo for the seam step, keyed by path because the split comes before it.
    const bool seamKnownUnchanged = rung.seam && pristine && memo.seamChanges[path] == 0;
    // When no seam step will change the mesh, a known ending is answered before the split even
    // runs.
    if (!rung.seam || seamKnownUnchanged) {
        if (const std::string* reason = repeatEnding()) {
            return recordRungFailure(result, rung, *reason);
        }
    }
    if (rung.split) {
        splitNonManifoldVertices(w);
    }
    if (rung.seam && !seamKnownUnchanged) {
        const bool changed = runSeamStep(w);
        if (pristine) {
            memo.seamChanges[path] = changed ? 1 : 0;
        }
        pristine = pristine && !changed;
        // Checked again after a seam step run here; it finds something only if that step left the
        // mesh unchanged.
        if (const std::string* reason = repeatEnding()) {
            return recordRungFailure(result, rung, *reason);
        }
    }
    if (passedDeadlineInRung(context, result)) {
        return std::nullopt;
    }

    // Entry count before finishRung, so exactly one new entry marks a plain failure with a single
    // reason.
    const std::size_t entries = result.skipped.size();
    const double finishStart = readMonotonicMs(context.clock);
    std::optional<ResolverRungOutcome> finished = finishRung(rung, context, result, outcome);
    // Kept only when the hole filling cannot have reached its time cap, which
    // would make the answer depend on the clock.
    const double cap = std::min(context.deadlineMs - finishStart, kHoleFillCapMs);
    // A stored reason is the skipped entry minus the rung-name prefix, so a later rung with the
    // same key can prefix its own name.
    if (!finished && pristine && !rung.stitch && !result.timedOut &&
        result.skipped.size() == entries + 1 &&
        readMonotonicMs(context.clock) - finishStart < cap) {
        memo.endings.emplace_back(ending, result.skipped.back().substr(rung.name.size()));
    }
    return finished;
}

ResolverResult resolveNonManifold(IndexedMesh32& mesh, const ResolverOptions& options,
                                  const MonotonicMsClock& clock, IndexedMesh32* weldedCopy,
                                  bool* weldChanged) {
    ResolverResult result;
    // Before and after start equal, so an early return reports no change.
    result.verticesBefore = result.verticesAfter = mesh.vertices.size();
    result.trianglesBefore = result.trianglesAfter = mesh.triangles.size();
    if (weldChanged != nullptr) {
        *weldChanged = false;
    }
    // Bad input or options return without touching the mesh and without setting an action here.
    if (mesh.vertices.empty() || mesh.triangles.empty() || !hasValidOptions(options) ||
        !isWithinMeshLimits(mesh.vertices, mesh.triangles)) {
        return result;
    }
    try {
        // One count of the input serves the open-edge limit and the counts before the weld.
        EdgeUseCounts before;
        {
            const StepTimer step("countBefore");
            before = countEdgeUses(mesh);
            if (hasTooManyOpenEdges(before)) {
                return result;
            }
        }
        // The budget clock starts after the open-edge count, so that count is not charged to the
        // ladder.
        const double startMs = readMonotonicMs(clock);
        result.nonManifoldEdgesBefore = before.nonManifoldEdges;
        result.openEdgesBefore = before.openEdges;

        // The weld keeps vertex and triangle order, so a weld that merges no
        // vertex and drops no triangle gives the mesh itself: then neither the
        // copy nor its edge count is made.
        IndexedMesh32 weldedMesh;
        bool weldChangedMesh = false;
        {
            const StepTimer step("weld");
            weldChangedMesh = weldMeshVerticesIfChanged(mesh, true, weldedMesh);
        }
        EdgeUseCounts welded = before;
        if (weldChangedMesh) {
            const StepTimer step("countWelded");
            welded = countEdgeUses(weldedMesh);
        }
        if (weldChanged != nullptr) {
            *weldChanged = weldChangedMesh;
        }
        result.nonManifoldEdgesWelded = welded.nonManifoldEdges;
        result.openEdgesWelded = welded.openEdges;
        // The weld alone closes the mesh: the caller's mesh stays as given and only weldedCopy may
        // receive the welded form.
        if (welded.nonManifoldEdges == 0 && welded.openEdges == 0) {
            result.action = ResolverAction::unchanged;
            // Filled when the weld changed something, or with the input itself when the caller did
            // not ask via weldChanged; a caller told false gets nothing written.
            if (weldedCopy != nullptr && (weldChangedMesh || weldChanged == nullptr)) {
                *weldedCopy = weldChangedMesh ? std::move(weldedMesh) : mesh;
            }
            return result;
        }
        // The ladder needs a welded mesh even when welding changed nothing.
        if (!weldChangedMesh) {
            weldedMesh = mesh;
        }

        // Only the ladder needs a copy of the input: the rungs start from it.
        ResolverContext context;
        {
            const StepTimer step("copy");
            noteMeshCopy(mesh.vertices.size() * sizeof(Vec3) +
                         mesh.triangles.size() * sizeof(Triangle32));
            context.unwelded = mesh;
        }
        context.welded = std::move(weldedMesh);

        const Vec3 e = meshExtents(context.unwelded);
        context.referenceExtents = e;
        // Diagonal of the extents, floored at 1e-9 so a flat or empty box still gives a positive
        // scale; extents 3, 4 and 12 give 13.
        context.referenceDiagonal =
            std::max(std::sqrt(std::fma(e.z, e.z, std::fma(e.x, e.x, e.y * e.y))), 1e-9);
        // Default budget is 5000 ms plus 0.06 ms per welded triangle: 100000 triangles give 11000
        // ms.
        const double budgetMs =
            options.timeBudgetMs > 0.0
                ? options.timeBudgetMs
                : std::fma(static_cast<double>(context.welded.triangles.size()), 0.06, 5000.0);
        context.deadlineMs = startMs + budgetMs;
        context.options = options;
        context.clock = clock;

        const StepTimer ladder("ladder");
        for (std::size_t i = 0; i < kResolverRungs.size(); ++i) {
            // The deadline is checked between rungs only from the second on, so the first rung
            // always starts.
            if (i > 0 && readMonotonicMs(clock) > context.deadlineMs) {
                result.skipped.emplace_back(resolver_text::kTimedOut);
                result.timedOut = true;
                break;
            }
            context.stopAtDeadline = i > 0;
            std::optional<ResolverRungOutcome> outcome =
                runResolverRung(kResolverRungs[i], context, result);
            // The first rung that succeeds ends the ladder, and its mesh replaces the caller's.
            if (outcome) {
                adoptRungOutcome(result, mesh, kResolverRungs[i], std::move(*outcome));
                return result;
            }
            // A rung stopped by the deadline ends the ladder with one kTimedOut entry.
            if (result.timedOut) {
                result.skipped.emplace_back(resolver_text::kTimedOut);
                break;
            }
        }
        result.action = ResolverAction::failed;
    } catch (...) {
        result.action = ResolverAction::failed;
    }
    return result;
}

}  // namespace vantrel
