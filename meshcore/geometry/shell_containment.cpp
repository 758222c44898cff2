/*
 * Decides which closed shells of a mesh lie inside which others, after checking that no shell
 * touches itself and no two shells cross. ContainmentRun::run validates the component evidence and
 * builds face and shell boxes. It then runs a self pass over each closed shell, using either a box
 * sweep or a BVH walk, followed by a cross pass over shell pairs whose boxes overlap; each pair in
 * the cross pass gets ray-parity point-in-shell tests. Every pass adds to the counters of one
 * ShellContainmentResult, so the candidate, inspection and traversal budgets cover the whole run,
 * and the first failure stops it. The three entry points differ only in verdict-only mode and an
 * optional self-intersection collection.
 */
#include "meshcore/geometry/shell_containment.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "meshcore/geometry/containment_sweep.h"
#include "meshcore/geometry/fan_pairs.h"
#include "meshcore/geometry/shell_overlap_proof.h"
#include "meshcore/geometry/sweep_overlaps.h"
#include "meshcore/geometry/triangle_pair.h"
#include "meshcore/step_trace.h"

namespace vantrel {

namespace {

using Class = TrianglePairClass;

// Pair kind passed to classification: a self pair also adds to pairCount or ambiguousPairCount and
// sets a selfPair witness, while a cross pair only sets a crossPair witness.
constexpr std::uint8_t kSelfPair = 1;
constexpr std::uint8_t kCrossPair = 2;

// (3, 5, 7), (5, 2, 3), (-2, 4, 1), (1, -2, 3) and (-2, -1, 2) normalised and
// rounded to 15 significant digits; kept as written so every build casts the
// same rays.
constexpr std::array<Vec3, 5> kPointInShellDirections = {{
    {0.329292779969071, 0.548821299948451, 0.768349819927832},
    {0.811107105653813, 0.324442842261525, 0.486664263392288},
    {-0.436435780471985, 0.87287156094397, 0.218217890235992},
    {0.267261241912424, -0.534522483824849, 0.801783725737273},
    {-0.666666666666667, -0.333333333333333, 0.666666666666667},
}};

// NaN-transparent in the first operand.
double largerOf(double a, double b) {
    // When b is NaN the comparison is false, so a is returned; when a is NaN it is returned as
    // well.
    return a < b ? b : a;
}

// Axis 0 is x and 1 is y; any other value selects z.
double axisCoord(const Vec3& v, int axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

bool finitePoint(const Vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Componentwise hull of two boxes; readComponents uses it to grow a shell's box one face at a
// time.
TriangleBox unitedBox(const TriangleBox& a, const TriangleBox& b) {
    TriangleBox u;
    u.min = {std::min(a.min.x, b.min.x), std::min(a.min.y, b.min.y), std::min(a.min.z, b.min.z)};
    u.max = {std::max(a.max.x, b.max.x), std::max(a.max.y, b.max.y), std::max(a.max.z, b.max.z)};
    return u;
}

// boxesOverlap, inlined for the per-candidate test.
inline bool boxesOverlapInline(const TriangleBox& a, const TriangleBox& b) {
    // Bounds are inclusive, so boxes that only share a face, an edge or a corner count as
    // overlapping.
    return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y &&
           a.min.z <= b.max.z && b.min.z <= a.max.z;
}

// `outer` contains `inner`, boundaries included.
bool boxContains(const TriangleBox& outer, const TriangleBox& inner) {
    // The condition is negated rather than inverted, so a NaN coordinate on either box also makes
    // the test fail.
    for (int axis = 0; axis < 3; ++axis) {
        if (!(axisCoord(outer.min, axis) <= axisCoord(inner.min, axis) &&
              axisCoord(outer.max, axis) >= axisCoord(inner.max, axis))) {
            return false;
        }
    }
    return true;
}

// Longest extent of the box, never below kToleranceFloor, so a margin scaled from it stays
// positive even for a flat or point-sized box.
double largestSide(const TriangleBox& box) {
    double e = box.max.x - box.min.x;
    e = largerOf(e, box.max.y - box.min.y);
    e = largerOf(e, box.max.z - box.min.z);
    return largerOf(e, kToleranceFloor);
}

// Contact confined to a plane that bounds both shells' boxes cannot be a
// crossing: neither shell has material beyond that plane.
bool boundaryMarginTouch(const TriangleBox& f, const TriangleBox& g, const TriangleBox& shellA,
                         const TriangleBox& shellB) {
    // On each axis, lo and hi bound the overlap of the two face boxes. Only when they are exactly
    // equal is the contact confined to one plane. Example: f spans x in [0,1] and g spans x in
    // [1,2], so lo = hi = 1. The contact counts as explained only if 1 equals a min or max x of
    // shell A's box and also of shell B's box. No tolerance is used.
    for (int axis = 0; axis < 3; ++axis) {
        const double lo = std::max(axisCoord(f.min, axis), axisCoord(g.min, axis));
        const double hi = std::min(axisCoord(f.max, axis), axisCoord(g.max, axis));
        if (lo != hi) {
            continue;
        }
        const bool onA = lo == axisCoord(shellA.min, axis) || lo == axisCoord(shellA.max, axis);
        const bool onB = lo == axisCoord(shellB.min, axis) || lo == axisCoord(shellB.max, axis);
        if (onA && onB) {
            return true;
        }
    }
    return false;
}

// A ray is undecidable when it runs through a face's plane from a point on that plane, passes too
// close to an edge, a vertex or its own origin, or meets two faces at nearly the same distance.
enum class RayAnswer : std::uint8_t { outside = 0, inside = 1, undecidable = 2 };

// Sample verdicts; undecided covers both too few decisive rays and rays that
// disagree.
enum class Verdict : std::uint8_t { undecided, outside, inside };

// State for one run over one input. The class keeps references to the vertices, faces, components
// and the result, so these must outlive it. budget_ starts with a limit of 0 until reset sets it.
class ContainmentRun {
public:
    ContainmentRun(const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                   const std::vector<TopologyComponent>& components, ShellContainmentResult& result,
                   bool verdictOnly, SelfIntersectionRide* ride = nullptr)
        : vertices_(vertices),
          faces_(faces),
          components_(components),
          r_(result),
          verdictOnly_(verdictOnly),
          ride_(ride),
          budget_{r_.bvhNodeChecks, r_.bvhLeafChecks, 0, r_.bvhBudgetExceeded} {}

    // The order of steps matters. reset clears the result, and the component-count and finiteness
    // checks run before any geometry. readComponents must fill boxes_ before context_ is set and
    // before any pass. Self passes run before the cross pass. After the cross pass, cavities are
    // counted as checked shells with odd nesting depth. Example: a shell inside two others has
    // depth 2 and is not counted, while a shell inside one has depth 1 and is.
    AnalysisResult run() {
        reset();
        // A ride is cleared even when the run fails early, so a caller never sees a previous run's
        // collection.
        if (ride_ != nullptr) {
            ride_->collected = false;
            ride_->result = {};
            ride_->report = {};
        }
        if (components_.size() > kContainmentComponentBudget) {
            return fail(EvidenceState::unavailable, ContainmentFailureKind::componentBudget,
                        "containment component budget exceeded");
        }
        for (const Vec3& v : vertices_) {
            if (!finitePoint(v)) {
                return fail(EvidenceState::invalid, ContainmentFailureKind::invalidInput,
                            "non-finite vertex coordinate");
            }
        }
        {
            const StepTimer step("readComponents");
            if (!readComponents()) {
                return outcome_;
            }
        }
        // Set only here, after readComponents has filled boxes_; classification uses it.
        context_ = {vertices_, faces_, boxes_};
        startRide();
        // Only closed shells (geometryContainmentChecked) get a self pass. Open components are
        // skipped here and also in the cross pass.
        for (std::uint32_t i = 0; i < components_.size(); ++i) {
            if (r_.components[i].geometryContainmentChecked && !selfPass(i)) {
                return outcome_;
            }
        }
        const StepTimer step("crossPass");
        if (!crossPass()) {
            return outcome_;
        }
        // touching_ holds the pairs that passed with contact. If cavityTouchingItsContainer
        // reports a hit among them, the run fails the same way as an ambiguous point test.
        if (cavityTouchingItsContainer(r_.components, touching_)) {
            pointInShellFailure();
            return outcome_;
        }
        std::uint32_t cavities = 0;
        for (const ShellComponentContainment& c : r_.components) {
            if (c.geometryContainmentChecked && c.nestingDepth % 2 == 1) {
                ++cavities;
            }
        }
        r_.cavityCount = cavities;
        r_.state = EvidenceState::valid;
        return makeResult(true, "");
    }

private:
    void reset() {
        // Every result field goes back to its default, so counters, witness and flags start at
        // zero for each run. One entry is made per input component.
        r_ = ShellContainmentResult{};
        r_.candidateBudget = containmentCandidateBudget(faces_.size());
        r_.components.assign(components_.size(), ShellComponentContainment{});
        // The BVH walks use the same cap as the candidate budget.
        budget_.limit = r_.candidateBudget;
    }

    AnalysisResult fail(EvidenceState state, ContainmentFailureKind kind, std::string message) {
        r_.state = state;
        r_.failureKind = kind;
        // A failed run reports no cavity count. outcome_ keeps the failure so that run can return
        // it after a bool helper reports false.
        r_.cavityCount.reset();
        outcome_ = makeResult(false, std::move(message));
        return outcome_;
    }

    // Bool form of fail for the passes. false means the run is over and outcome_ holds its result.
    bool stop(EvidenceState state, ContainmentFailureKind kind, std::string message) {
        fail(state, kind, std::move(message));
        return false;
    }

    // A walk or a cast that stopped on a budget.
    bool shellGeometryBudgetFailure() {
        // candidateBudgetExceeded is also set when a BVH walk ran out, so the BVH flag is checked
        // first to pick the message. Each message includes the count spent. When neither flag is
        // set, the geometry inspection budget is blamed.
        if (r_.candidateBudgetExceeded) {
            const std::string message =
                r_.bvhBudgetExceeded
                    ? "containment BVH traversal budget exceeded: " +
                          std::to_string(std::uint64_t{r_.bvhNodeChecks} + r_.bvhLeafChecks)
                    : "containment candidate pair budget exceeded: " +
                          std::to_string(r_.candidatePairs);
            return stop(EvidenceState::unavailable, ContainmentFailureKind::candidateBudget,
                        message);
        }
        return stop(EvidenceState::unavailable, ContainmentFailureKind::geometryBudget,
                    "containment geometry inspection budget exceeded");
    }

    bool pointInShellFailure() {
        // An ambiguous verdict after the inspections ran out is reported as a budget failure, not
        // as ambiguity.
        if (r_.geometryBudgetExceeded) {
            return shellGeometryBudgetFailure();
        }
        return stop(EvidenceState::unavailable, ContainmentFailureKind::pointInShell,
                    "point-in-shell samples are ambiguous or conflicting");
    }

    bool invalidInput(EvidenceState state, const char* message) {
        return stop(state, ContainmentFailureKind::invalidInput, message);
    }

    // Validates the component evidence against the mesh and fills the face
    // and component boxes.
    bool readComponents() {
        // listed marks each face claimed by some component. A face index that is out of range or
        // claimed twice fails the partition check. distinct counts claimed faces, so any face left
        // unclaimed fails coverage. Example: four faces and components {0,1} and {2} give distinct
        // = 3, so the check fails. Degenerate triangles and closed components with open-edge or
        // non-manifold evidence are reported as unavailable, while broken evidence is reported as
        // invalid.
        const std::size_t faceCount = faces_.size();
        boxes_.assign(faceCount, TriangleBox{});
        shellBoxes_.assign(components_.size(), TriangleBox{});
        std::vector<std::uint8_t> listed(faceCount, 0);
        std::uint64_t distinct = 0;
        for (std::size_t i = 0; i < components_.size(); ++i) {
            const TopologyComponent& c = components_[i];
            if (!c.valid || c.faceCount != c.faces.size() || !c.boundsFinite ||
                !finitePoint(c.bboxMin) || !finitePoint(c.bboxMax)) {
                return invalidInput(EvidenceState::invalid, "invalid topology component evidence");
            }
            if (c.faces.empty()) {
                return invalidInput(EvidenceState::invalid, "empty topology component evidence");
            }
            for (std::size_t k = 0; k < c.faces.size(); ++k) {
                const std::uint32_t f = c.faces[k];
                if (f >= faceCount || listed[f] != 0) {
                    return invalidInput(EvidenceState::invalid,
                                        "component face evidence is not a partition");
                }
                listed[f] = 1;
                ++distinct;
                const Face& face = faces_[f];
                if (face[0] >= vertices_.size() || face[1] >= vertices_.size() ||
                    face[2] >= vertices_.size()) {
                    return invalidInput(EvidenceState::invalid, "face vertex index out of range");
                }
                const Vec3& a = vertices_[face[0]];
                const Vec3& b = vertices_[face[1]];
                const Vec3& cc = vertices_[face[2]];
                // A repeated vertex index is rejected before isDegenerateTriangle is called, which
                // covers zero-area faces that share an index.
                if (face[0] == face[1] || face[1] == face[2] || face[0] == face[2] ||
                    isDegenerateTriangle(a, b, cc)) {
                    return invalidInput(EvidenceState::unavailable,
                                        "degenerate containment triangle");
                }
                boxes_[f] = triangleBounds(a, b, cc);
                // Components are known to be non-empty here, so the first face seeds the shell box
                // and every later face widens it.
                shellBoxes_[i] = k == 0 ? boxes_[f] : unitedBox(shellBoxes_[i], boxes_[f]);
            }
            if (c.closed && (!c.openEdgeUses.empty() || !c.nonManifoldVertexFans.empty())) {
                return invalidInput(EvidenceState::unavailable,
                                    "closed component has non-manifold topology evidence");
            }
            // Only closed components are marked, and that mark is what gates the self pass, the
            // cross pass and the cavity count.
            r_.components[i].geometryContainmentChecked = c.closed;
        }
        if (distinct != faceCount) {
            return invalidInput(EvidenceState::invalid,
                                "component face evidence does not cover the input mesh");
        }
        return true;
    }

    // Empty when a budget ran out.
    std::optional<Class> testContainmentCandidate(std::uint32_t f, std::uint32_t g,
                                                  std::uint8_t kind, std::uint32_t first,
                                                  std::uint32_t second) {
        // The check comes before the increment, so candidatePairs never passes candidateBudget.
        // The candidate after the last allowed one sets the flag and is not tested.
        if (r_.candidatePairs == r_.candidateBudget) {
            r_.candidateBudgetExceeded = true;
            return std::nullopt;
        }
        ++r_.candidatePairs;
        return classifyCandidate(f, g, kind, first, second);
    }

    // A self pair's candidate test after its budget step, when only the
    // verdict counts: a self pair never fails the run, so all that matters is
    // the inspection it may spend.
    // Both enumerations of the self pass visit only pairs whose boxes overlap.
    std::optional<Class> chargeSelfCandidate(std::uint32_t f, std::uint32_t g) {
        // In verdict-only mode, a pair sharing a vertex index is reported disjoint with no
        // inspection. Any other pair spends one inspection through chargeTrianglePairInspection
        // and is also reported disjoint. In this mode a self pass therefore never sets a witness
        // or adds to pairCount.
        const Face& a = faces_[f];
        const Face& b = faces_[g];
        for (const std::uint64_t v : a) {
            if (v == b[0] || v == b[1] || v == b[2]) {
                return Class::disjoint;  // a shared vertex costs no inspection
            }
        }
        if (!chargeTrianglePairInspection(context_, f, g, r_.geometryInspections,
                                          r_.geometryBudgetExceeded)) {
            return std::nullopt;
        }
        return Class::disjoint;
    }

    std::optional<Class> selfCandidate(std::uint32_t f, std::uint32_t g, std::uint32_t i) {
        if (verdictOnly_) {
            return chargeSelfCandidate(f, g);
        }
        // A pair proven apart holds nothing for the counts, the witness or a
        // collection, and spends no inspection.
        if (boxesFlatAtOneLevel(boxes_[f], boxes_[g]) && fanFacesApart(vertices_, faces_, f, g)) {
            return Class::disjoint;
        }
        // The self pass's enumerations visit only pairs whose boxes overlap.
        const std::optional<Class> cls = classifyOverlapping(f, g, kSelfPair, i, i);
        // The collector receives every classified pair, including an empty result, until it
        // reports that it has ended.
        if (collector_ && !collector_->ended()) {
            collector_->take(f, g, cls);
        }
        return cls;
    }

    // Both walks visit the same pairs in the same order when the one closed
    // shell lists every face in face order: the sweep sorts by box and face
    // index either way, and the hierarchy is built from the same list. The
    // candidate budget and the inspection counter start at 0 for both, so
    // they run out at the same pair.
    void startRide() {
        // Collection starts only when a ride was given, the run is not verdict-only, there is
        // exactly one component, it is closed, and its faces are listed as 0, 1, 2 and so on.
        // These conditions make the self pass match the one the collector expects.
        if (ride_ == nullptr || verdictOnly_ || components_.size() != 1 ||
            !r_.components[0].geometryContainmentChecked) {
            return;
        }
        const std::vector<std::uint32_t>& listed = components_[0].faces;
        for (std::size_t k = 0; k < listed.size(); ++k) {
            if (listed[k] != k) {
                return;
            }
        }
        // A true return from startSelfIntersections leaves collection off, and ride_->collected
        // stays false.
        if (startSelfIntersections(faces_.size(), ride_->pairLimit, ride_->report)) {
            return;
        }
        ride_->collected = true;
        collector_.emplace(vertices_, faces_, ride_->pairLimit, ride_->report);
    }

    // The collection's outcome once the self pass of the one shell ended.
    void finishRide(bool ran) {
        if (!collector_) {
            return;
        }
        // Precedence: a collector that ended on its own reports stopped. Otherwise a finished pass
        // reports complete, an exhausted BVH walk reports its node plus leaf checks, and any other
        // stop reports the sweep's candidate count.
        if (collector_->ended()) {
            ride_->result = collector_->stopped();
        } else if (ran) {
            ride_->result = collector_->complete();
        } else if (r_.bvhBudgetExceeded) {
            ride_->result = collector_->hierarchyBudgetReached(std::uint64_t{r_.bvhNodeChecks} +
                                                               r_.bvhLeafChecks);
        } else {
            ride_->result = collector_->sweepBudgetReached(r_.candidatePairs);
        }
        collector_.reset();
    }

    // The candidate test after its budget step.
    std::optional<Class> classifyCandidate(std::uint32_t f, std::uint32_t g, std::uint8_t kind,
                                           std::uint32_t first, std::uint32_t second) {
        // A pair whose boxes do not overlap is disjoint without spending an inspection.
        if (!boxesOverlapInline(boxes_[f], boxes_[g])) {
            return Class::disjoint;
        }
        return classifyOverlapping(f, g, kind, first, second);
    }

    // classifyCandidate of a pair whose boxes are known to overlap.
    std::optional<Class> classifyOverlapping(std::uint32_t f, std::uint32_t g, std::uint8_t kind,
                                             std::uint32_t first, std::uint32_t second) {
        // An empty result means the inspection budget ran out during classification.
        const std::optional<Class> cls = classifyTrianglePair(
            context_, f, g, kind == kSelfPair, r_.geometryInspections, r_.geometryBudgetExceeded);
        if (!cls || *cls == Class::disjoint) {
            return cls;
        }
        // Only the first non-disjoint pair of the run becomes the witness; later ones still update
        // the counts.
        if (r_.witness.kind == ContainmentWitnessKind::none) {
            ContainmentWitness& w = r_.witness;
            w.kind = kind == kSelfPair ? ContainmentWitnessKind::selfPair
                                       : ContainmentWitnessKind::crossPair;
            w.ambiguous = *cls == Class::ambiguous;
            w.firstComponent = first;
            w.secondComponent = second;
            w.firstFace = f;
            w.secondFace = g;
            w.vertex.reset();
            w.sharedVertexIndices = sharedVertexIndices(faces_[f], faces_[g]);
        }
        // Any non-disjoint self result other than intersecting is counted as ambiguous. Cross
        // pairs add to neither count.
        if (kind == kSelfPair) {
            if (*cls == Class::intersecting) {
                ++r_.pairCount;
            } else {
                ++r_.ambiguousPairCount;
            }
        }
        return cls;
    }

    std::span<const std::uint32_t> facesOf(std::uint32_t c) const { return components_[c].faces; }

    // Each component's hierarchy is built at most once, when first needed, and kept for later
    // cross pairs. The cache gets one slot per component on first use.
    const ShellBvh& bvhOf(std::uint32_t c) {
        if (bvhs_.empty()) {
            bvhs_.resize(components_.size());
        }
        if (!bvhs_[c]) {
            bvhs_[c] = std::make_unique<ShellBvh>(buildShellBvh(facesOf(c), boxes_));
        }
        return *bvhs_[c];
    }

    // The self pass's BVH visitor. When only the verdict counts, every pair of
    // two leaves whose faces all share one vertex is free of inspections, so
    // such leaf pairs are only counted against the candidate budget. On a full
    // walk, only leaf pairs proven apart as a whole are counted: their pairs
    // add nothing to the counts, the witness or a collection, and spend no
    // inspection.
    struct SelfVisitor {
        ContainmentRun& run;
        std::uint32_t component;
        FanLeafProofs& proofs;

        // True only when one more candidate fit in the budget.
        bool count() { return countUpTo(1) == 1; }
        // Takes up to n candidates against the budget; fewer when it runs out.
        std::uint64_t countUpTo(std::uint64_t n) {
            ShellContainmentResult& r = run.r_;
            // Example: budget 100, 98 spent, n = 5. room is 2, so candidatePairs becomes 100, the
            // exceeded flag is set and 2 is returned. When n fits, it is at most the 32-bit
            // budget, so the cast cannot truncate.
            const std::uint64_t room = r.candidateBudget - r.candidatePairs;
            if (n <= room) {
                r.candidatePairs += static_cast<std::uint32_t>(n);
                return n;
            }
            r.candidatePairs = r.candidateBudget;
            r.candidateBudgetExceeded = true;
            return room;
        }
        bool operator()(std::uint32_t f, std::uint32_t g) {
            // The budget is charged first. A false return, from budget or inspections, ends the
            // walk.
            return count() && run.selfCandidate(f, g, component).has_value();
        }
        // x and y are leaf indices. In verdict-only mode, two leaves qualify when both report the
        // same shared vertex and it is not kNoVertex. Otherwise they qualify when the proofs show
        // them apart.
        bool onlyCounts(std::int32_t x, std::int32_t y) const {
            if (run.verdictOnly_) {
                const std::uint64_t v = proofs.sharedVertex(x);
                return v != FanLeafProofs::kNoVertex && v == proofs.sharedVertex(y);
            }
            return proofs.apart(x, y);
        }
    };

    // ambiguousBefore lets exact reflect only the ambiguous pairs found in this shell. The BVH is
    // used when the sweep's estimated candidate count exceeds the whole candidate budget, so a
    // dense shell never starts a sweep it cannot finish.
    bool selfPass(std::uint32_t i) {
        const std::uint32_t ambiguousBefore = r_.ambiguousPairCount;
        ShellSweep sweep;
        {
            const StepTimer step("sweepAxis");
            sweep = estimateSweepAxis(facesOf(i), boxes_);
        }
        bool ran = false;
        if (r_.candidateBudget < sweep.candidateEstimate) {
            const ShellBvh* tree = nullptr;
            {
                const StepTimer step("buildTree");
                tree = &bvhOf(i);
            }
            const StepTimer step("walkTree");
            FanLeafProofs proofs(vertices_, faces_, *tree);
            SelfVisitor visit{*this, i, proofs};
            // A traversal budget stop also sets candidateBudgetExceeded, so
            // shellGeometryBudgetFailure reports it as a candidate-budget failure with the BVH
            // message.
            ran = walkShellBvhSelf(*tree, boxes_, budget_, visit);
            if (r_.bvhBudgetExceeded) {
                r_.candidateBudgetExceeded = true;
            }
        } else {
            const StepTimer step("sweep");
            // The sweep order is computed only on this path; the estimate alone served to choose
            // it.
            orderSweepAxis(sweep, facesOf(i), boxes_);
            ran = selfSweep(sweep, i);
        }
        // finishRide runs before the failure check, so a collection gets its budget outcome even
        // when the pass fails.
        finishRide(ran);
        if (!ran) {
            return shellGeometryBudgetFailure();
        }
        // True only when this shell's pass found no new ambiguous self pair.
        r_.components[i].exact = r_.ambiguousPairCount == ambiguousBefore;
        return true;
    }

    // The self sweep enumeration: every candidate counts against the budget,
    // but only those whose boxes overlap need a test, so those are the ones
    // visited, with the count each would have found.
    bool selfSweep(const ShellSweep& sweep, std::uint32_t i) {
        // index is the candidate's position in the full enumeration, skipped non-overlapping
        // candidates included. Example: base 10 and index 4 set candidatePairs to 15 before the
        // test, so a budget failure inside the test reports the true count. The final count then
        // comes from candidates, and the scan is limited to the remaining budget.
        const std::uint32_t base = r_.candidatePairs;
        const SweepOverlapVisitor visit = [&](std::uint32_t f, std::uint32_t g,
                                              std::uint64_t index) {
            r_.candidatePairs = static_cast<std::uint32_t>(base + index + 1);
            return selfCandidate(f, g, i).has_value();
        };
        std::uint64_t candidates = 0;
        const SweepOverlapScan scan =
            scanSelfSweepOverlaps(sweep, boxes_, r_.candidateBudget - base, visit, candidates);
        r_.candidatePairs = static_cast<std::uint32_t>(base + candidates);
        if (scan == SweepOverlapScan::limitReached) {
            r_.candidateBudgetExceeded = true;
        }
        return scan == SweepOverlapScan::complete;
    }

    bool crossPass() {
        // Each unordered pair of closed shells is visited once, with a < b. Pairs whose shell
        // boxes do not overlap are skipped entirely, since neither can touch or contain the other.
        const auto count = static_cast<std::uint32_t>(components_.size());
        for (std::uint32_t a = 0; a < count; ++a) {
            if (!r_.components[a].geometryContainmentChecked) {
                continue;
            }
            for (std::uint32_t b = a + 1; b < count; ++b) {
                if (!r_.components[b].geometryContainmentChecked ||
                    !boxesOverlap(shellBoxes_[a], shellBoxes_[b])) {
                    continue;
                }
                if (!crossPair(a, b)) {
                    return false;
                }
            }
        }
        return true;
    }

    // The candidate test of face f of shell a against face g of shell b (the
    // pair in cross_), noting contact and whether the shells' bounding planes
    // explain it; false when a budget ran out.
    bool crossShellCandidate(std::uint32_t f, std::uint32_t g) {
        const std::uint32_t a = cross_.first;
        const std::uint32_t b = cross_.second;
        // a and b come from cross_, which crossPair sets before any candidate is visited.
        const std::optional<Class> cls = testContainmentCandidate(f, g, kCrossPair, a, b);
        if (!cls) {
            return false;
        }
        if (*cls != Class::disjoint) {
            cross_.contact = true;
            // Faces whose contact lies on a shared bounding plane are kept per side for
            // facesOutside. Any other contact marks the pair unexplained.
            if (!boundaryMarginTouch(boxes_[f], boxes_[g], shellBoxes_[a], shellBoxes_[b])) {
                cross_.unexplained = true;
            } else {
                cross_.explained.first.push_back(f);
                cross_.explained.second.push_back(g);
            }
        }
        return true;
    }

    bool crossPair(std::uint32_t a, std::uint32_t b) {
        // Checked before the increment, like the candidate budget.
        if (r_.pairChecks == kContainmentPairCheckBudget) {
            return stop(EvidenceState::unavailable, ContainmentFailureKind::componentPairBudget,
                        "containment component-pair budget exceeded");
        }
        ++r_.pairChecks;
        // Contact state starts fresh for each shell pair.
        cross_ = CrossContact{};
        cross_.first = a;
        cross_.second = b;
        const auto visit = [this](std::uint32_t f, std::uint32_t g) {
            return crossShellCandidate(f, g);
        };
        const ShellSweep sweep = estimateCrossSweep(facesOf(a), facesOf(b), boxes_);
        bool ran = false;
        // Unlike the self pass, this compares the estimate against the budget still remaining
        // after earlier passes.
        if (r_.candidateBudget - r_.candidatePairs < sweep.candidateEstimate) {
            ran = walkShellBvhPair(bvhOf(a), bvhOf(b), boxes_, budget_, visit);
            if (r_.bvhBudgetExceeded) {
                r_.candidateBudgetExceeded = true;
            }
        } else {
            ran = sweepCrossPairs(sweep, boxes_, visit);
        }
        if (!ran) {
            return shellGeometryBudgetFailure();
        }
        // One unexplained contact fails the pair, even if all other contacts were explained.
        if (cross_.unexplained) {
            return stop(EvidenceState::unavailable, ContainmentFailureKind::unprovenContact,
                        "cross-shell contact lacks a no-crossing proof");
        }
        const bool contact = cross_.contact;
        // Both point tests must run before facesOutside, because facesOutside reads the
        // containingComponents that pointInShell fills. A short-circuited false means outcome_
        // already holds the failure.
        if (!pointInShell(a, b, contact) || !pointInShell(b, a, contact) ||
            !facesOutside(a, b, cross_.explained.first) ||
            !facesOutside(b, a, cross_.explained.second)) {
            return false;
        }
        if (contact) {
            // Only pairs that passed every test with contact are recorded for the cavity check.
            touching_.push_back({a, b});
        }
        return true;
    }

    // Ray parity of `p` along `d` against every face of shell `u`; empty when
    // the inspection budget ran out.
    std::optional<RayAnswer> cast(const Vec3& p, const Vec3& d, std::uint32_t u) {
        // Uses Möller–Trumbore ray–triangle intersection. pv = d × e2 and det = e1 · pv. b1 and b2
        // are barycentric coordinates and t is the distance along d. Each face costs one
        // inspection from the budget shared with pair classification, checked before spending it.
        // The first undecidable face ends the cast at once.
        hits_.clear();
        for (const std::uint32_t f : facesOf(u)) {
            if (r_.geometryInspections >= kGeometryInspectionBudget) {
                r_.geometryBudgetExceeded = true;
                return std::nullopt;
            }
            ++r_.geometryInspections;
            const Face& face = faces_[f];
            const Vec3& a = vertices_[face[0]];
            const Vec3 e1 = vecSub(vertices_[face[1]], a);
            const Vec3 e2 = vecSub(vertices_[face[2]], a);
            const Vec3 pv = fmaCross(d, e2);
            const double det = fmaDot(e1, pv);
            const Vec3 s = vecSub(p, a);
            // A zero det means the ray is parallel to the face's plane. If p lies in that plane
            // within a relative 1e-14 tolerance, the ray is undecidable; otherwise the face cannot
            // be hit.
            if (det == 0.0) {
                const Vec3 n = fmaCross(e1, e2);
                if (std::fabs(fmaDot(n, s)) <=
                    std::sqrt(fmaSq(n) * largerOf(fmaSq(s), 1.0)) * 1e-14) {
                    return RayAnswer::undecidable;
                }
                continue;
            }
            const double tolDet =
                largerOf(std::sqrt(fmaSq(e2) * fmaSq(e1) * fmaSq(d)) * 1e-14, kToleranceFloor);
            // A det this small relative to the edge and direction lengths is treated like a
            // grazing ray.
            if (std::fabs(det) <= tolDet) {
                return RayAnswer::undecidable;
            }
            const double inv = 1.0 / det;
            const double b1 = fmaDot(s, pv) * inv;
            const Vec3 q = fmaCross(s, e1);
            const double b2 = fmaDot(d, q) * inv;
            const double t = fmaDot(e2, q) * inv;
            // A hit clearly outside the triangle or behind the origin, beyond a 1e-12 slack, is
            // ignored.
            if (b1 < -1e-12 || b2 < -1e-12 || b1 + b2 > 1.000000000001 || t < -1e-12) {
                continue;
            }
            // A hit within the slack of an edge, a vertex or the origin could go either way, so
            // the whole ray is undecidable.
            if (b1 <= 1e-12 || b2 <= 1e-12 || b1 + b2 >= 0.999999999999 || t <= 1e-12) {
                return RayAnswer::undecidable;
            }
            hits_.push_back(t);
        }
        std::sort(hits_.begin(), hits_.end());
        // After sorting, two hits at nearly the same distance, such as one crossing through an
        // edge shared by two faces, make the parity unreliable.
        for (std::size_t k = 1; k < hits_.size(); ++k) {
            const double t1 = hits_[k - 1];
            const double t2 = hits_[k];
            if (std::fabs(t2 - t1) <= largerOf(std::fabs(t1), std::fabs(t2)) * 1e-12) {
                return RayAnswer::undecidable;
            }
        }
        return hits_.size() % 2 == 1 ? RayAnswer::inside : RayAnswer::outside;
    }

    // Empty when the inspection budget ran out.
    std::optional<Verdict> sampleVerdict(const Vec3& p, std::uint32_t u) {
        // Casts up to five rays. Undecidable rays are skipped, but one decisive ray that disagrees
        // with an earlier one makes the sample undecided at once. At least two agreeing decisive
        // rays are required. Example: inside, undecidable, inside, undecidable, undecidable gives
        // inside with two decisive rays; a single decisive ray gives undecided.
        Verdict answer = Verdict::undecided;
        int decisive = 0;
        for (const Vec3& d : kPointInShellDirections) {
            const std::optional<RayAnswer> ray = cast(p, d, u);
            if (!ray) {
                return std::nullopt;
            }
            if (*ray == RayAnswer::undecidable) {
                continue;
            }
            const Verdict v = *ray == RayAnswer::inside ? Verdict::inside : Verdict::outside;
            if (answer == Verdict::undecided) {
                answer = v;
                decisive = 1;
            } else if (v != answer) {
                return Verdict::undecided;
            } else {
                ++decisive;
            }
        }
        return decisive >= 2 ? answer : Verdict::undecided;
    }

    // Distinct vertex indices of the shell's faces, ascending.
    const std::vector<std::uint64_t>& samplesOf(std::uint32_t c) {
        // Built once per component on first use and kept for later pairs involving the same shell.
        if (samples_.empty()) {
            samples_.resize(components_.size());
        }
        std::vector<std::uint64_t>& list = samples_[c];
        if (list.empty()) {
            for (const std::uint32_t f : facesOf(c)) {
                list.insert(list.end(), faces_[f].begin(), faces_[f].end());
            }
            std::sort(list.begin(), list.end());
            list.erase(std::unique(list.begin(), list.end()), list.end());
        }
        return list;
    }

    std::uint64_t firstSampleOf(std::uint32_t c) const {
        // The smallest vertex index of the shell, found without building the sorted list. It
        // equals samplesOf(c)[0], so the loop in pointInShell resumes from position 1 without
        // repeating it.
        std::uint64_t first = faces_[components_[c].faces[0]][0];
        for (const std::uint32_t f : facesOf(c)) {
            for (const std::uint64_t v : faces_[f]) {
                first = std::min(first, v);
            }
        }
        return first;
    }

    // Whether shell `v` lies inside shell `u`, recorded in v's entry.
    bool pointInShell(std::uint32_t v, std::uint32_t u, bool contact) {
        // With no contact and u's box not containing v's box, v cannot be inside u and no ray is
        // cast. A strict margin is claimed only without contact and when v's box lies inside u's
        // by more than 1e-12 times the larger longest side on every axis. Example: longest sides
        // 10 and 2 give a margin of 1e-11.
        const TriangleBox& bu = shellBoxes_[u];
        const TriangleBox& bv = shellBoxes_[v];
        const bool contains = boxContains(bu, bv);
        if (!contact && !contains) {
            return true;
        }
        bool strictMargin = false;
        if (!contact) {
            const double margin = 1e-12 * largerOf(largestSide(bu), largestSide(bv));
            strictMargin = true;
            for (int axis = 0; axis < 3; ++axis) {
                strictMargin = strictMargin &&
                               axisCoord(bu.min, axis) < axisCoord(bv.min, axis) - margin &&
                               axisCoord(bu.max, axis) > axisCoord(bv.max, axis) + margin;
            }
        }
        // A strict margin settles the verdict with the first sample, the
        // smallest vertex index; the full sample list is built only when needed.
        Verdict verdict = Verdict::undecided;
        // Undecided samples are skipped and two conflicting decisive samples fail. The
        // strict-margin early stop applies only when the first sample is decisive; otherwise every
        // vertex of v is tried.
        for (std::size_t position = 0;; ++position) {
            std::uint64_t index = 0;
            if (position == 0) {
                index = firstSampleOf(v);
            } else {
                const std::vector<std::uint64_t>& samples = samplesOf(v);
                if (position >= samples.size()) {
                    break;
                }
                index = samples[position];
            }
            const std::optional<Verdict> sample = sampleVerdict(vertices_[index], u);
            if (!sample) {
                return shellGeometryBudgetFailure();
            }
            if (*sample == Verdict::undecided) {
                continue;
            }
            if (verdict != Verdict::undecided && *sample != verdict) {
                return pointInShellFailure();
            }
            verdict = *sample;
            if (position == 0 && strictMargin) {
                break;
            }
        }
        // Without a single decisive sample there is no verdict.
        if (verdict == Verdict::undecided) {
            return pointInShellFailure();
        }
        if (verdict == Verdict::inside) {
            // An inside verdict must agree with the boxes: u's box must contain v's, and v's box
            // must not also contain u's, as equal boxes would.
            if (!contains || boxContains(bv, bu)) {
                return pointInShellFailure();
            }
            // nestingDepth counts every shell found to contain v, and its parity decides the
            // cavity count in run.
            r_.components[v].containingComponents.push_back(u);
            ++r_.components[v].nestingDepth;
        }
        return true;
    }

    // Faces of shell v that met shell u in explained contacts: unless u
    // contains v, none may reach inside u, else the two overlap in volume.
    bool facesOutside(std::uint32_t v, std::uint32_t u, std::vector<std::uint32_t>& contactFaces) {
        // Nothing to prove when no contact was explained on v's side, or when u already contains
        // v, since contact from inside is then expected.
        const std::vector<std::uint32_t>& containing = r_.components[v].containingComponents;
        if (contactFaces.empty() ||
            std::find(containing.begin(), containing.end(), u) != containing.end()) {
            return true;
        }
        // Adapts sampleVerdict to the proof's answer type. An exhausted inspection budget becomes
        // budgetExceeded.
        const ShellPointTest test = [&](const Vec3& p) {
            const std::optional<Verdict> sample = sampleVerdict(p, u);
            if (!sample) {
                return ShellPointAnswer::budgetExceeded;
            }
            return *sample == Verdict::outside  ? ShellPointAnswer::outside
                   : *sample == Verdict::inside ? ShellPointAnswer::inside
                                                : ShellPointAnswer::undecided;
        };
        switch (proveFacesOutsideShell(vertices_, faces_, contactFaces, shellBoxes_[u], test)) {
            case ShellOverlapProof::proven:
                return true;
            case ShellOverlapProof::budgetExceeded:
                return shellGeometryBudgetFailure();
            case ShellOverlapProof::faceInside:
                break;
        }
        // A face found inside u, with u not containing v, means the two shells overlap in volume.
        return pointInShellFailure();
    }

    const std::vector<Vec3>& vertices_;
    const std::vector<Face>& faces_;
    const std::vector<TopologyComponent>& components_;
    ShellContainmentResult& r_;
    bool verdictOnly_;
    SelfIntersectionRide* ride_;
    // Present only between startRide and finishRide of the single shell's self pass.
    std::optional<SelfIntersectionCollector> collector_;
    BvhTraversalBudget budget_;
    TrianglePairContext context_;
    std::vector<TriangleBox> boxes_;
    std::vector<TriangleBox> shellBoxes_;
    // Lazily sized caches indexed by component number, shared by the self and cross passes.
    std::vector<std::unique_ptr<ShellBvh>> bvhs_;
    std::vector<std::vector<std::uint64_t>> samples_;
    // Scratch space for cast, cleared at the start of each ray.
    std::vector<double> hits_;
    std::vector<TouchingShells> touching_;  // pairs that passed with contact
    // The shell pair of the cross pass at hand and what its candidates met.
    struct CrossContact {
        std::uint32_t first = 0;
        std::uint32_t second = 0;
        bool contact = false;
        // Set once, and never cleared while the same pair is being examined.
        bool unexplained = false;  // some contact the bounding planes do not explain
        ShellContactFaces explained;
    } cross_;
    // Result of the most recent fail, returned by run when a helper reports false.
    AnalysisResult outcome_;
};

}  // namespace

std::uint32_t containmentCandidateBudget(std::uint64_t faceCount) {
    // Allows 1024 candidates per face, with the face count capped at 2,000,000, so the product
    // (2,048,000,000) fits in 32 bits. The result is never below kContainmentMinCandidateBudget.
    // Example: 1000 faces give 1,024,000.
    const std::uint64_t perFace = std::min<std::uint64_t>(faceCount, 2000000) * 1024;
    return static_cast<std::uint32_t>(
        std::max<std::uint64_t>(kContainmentMinCandidateBudget, perFace));
}

bool sameContainmentComponents(const std::vector<TopologyComponent>& a,
                               const std::vector<TopologyComponent>& b) {
    // Compares bit patterns, so 0.0 and -0.0 differ while NaNs with identical bits are equal.
    const auto samePoint = [](const Vec3& p, const Vec3& q) {
        return std::bit_cast<std::array<std::uint64_t, 3>>(p) ==
               std::bit_cast<std::array<std::uint64_t, 3>>(q);
    };
    // The fields ContainmentRun reads, and nothing else.
    const auto same = [&](const TopologyComponent& c, const TopologyComponent& d) {
        return c.valid == d.valid && c.faceCount == d.faceCount && c.faces == d.faces &&
               c.boundsFinite == d.boundsFinite && samePoint(c.bboxMin, d.bboxMin) &&
               samePoint(c.bboxMax, d.bboxMax) && c.closed == d.closed &&
               c.openEdgeUses.empty() == d.openEdgeUses.empty() &&
               c.nonManifoldVertexFans.empty() == d.nonManifoldVertexFans.empty();
    };
    // Uses the four-iterator form, so lists of different length compare unequal; order matters.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
}

AnalysisResult computeStrictShellContainment(const std::vector<Vec3>& vertices,
                                             const std::vector<Face>& faces,
                                             const std::vector<TopologyComponent>& components,
                                             ShellContainmentResult& result) {
    // Full run: self pairs are classified and counted, with no collection.
    return ContainmentRun(vertices, faces, components, result, false).run();
}

AnalysisResult computeStrictShellContainmentCollecting(
    const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
    const std::vector<TopologyComponent>& components, ShellContainmentResult& result,
    SelfIntersectionRide& ride) {
    // Full run that also fills ride when the mesh is one closed shell listed in face order.
    return ContainmentRun(vertices, faces, components, result, false, &ride).run();
}

AnalysisResult computeShellContainmentVerdict(const std::vector<Vec3>& vertices,
                                              const std::vector<Face>& faces,
                                              const std::vector<TopologyComponent>& components,
                                              ShellContainmentResult& result) {
    // Verdict-only run: self pairs spend inspections but never add to the counts or set a witness.
    return ContainmentRun(vertices, faces, components, result, true).run();
}

}  // namespace vantrel
