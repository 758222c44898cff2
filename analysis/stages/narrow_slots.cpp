/*
 * Finds narrow slots among a mesh's faces and charges their wall area and depth to per-width-bin
 * metrics. A SlotPass keeps the faces that have a valid positive gap, fall in a diameter bin and
 * are walls of some metric axis. It joins those that share an edge into groups, and for each group
 * it picks one wall axis, probing openness and depth when a probe is given. Its `bins_` table is
 * shared state: candidates fills it, processGroup clears the faces it drops, and calNarrowSlots
 * reads it through keptBin to take back fillets lying mostly in narrower slots.
 */
#include "analysis/stages/narrow_slots.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>

#include "analysis/angle_units.h"
#include "analysis/faces/axial_depth_index.h"
#include "analysis/faces/diameter_bins.h"
#include "common/flat_key_index.h"
#include "common/union_find.h"
#include "meshcore/vec3_math.h"

namespace vantrel {
namespace {

// Sentinel for a face with no bin; real bins must stay below it, and the `1u << bin` masks in
// processGroup need them below 32.
constexpr std::uint8_t kNoBin = 0xff;

// Edge-connected candidate groups: group g is members[starts[g], starts[g + 1]).
struct SlotGroups {
    std::vector<std::size_t> members;
    // One entry per group plus a closing one equal to members.size(), so group g has starts[g + 1]
    // - starts[g] members.
    std::vector<std::size_t> starts;
};

Vec3 slotNormalized(const Vec3& v) {
    const double len = std::sqrt(fmaSq(v));
    if (!(len > 0.0)) {
        return Vec3{0.0, 0.0, 0.0};
    }
    return vecScale(v, 1.0 / len);
}

// The diameter bin of a gap; a gap past the last bin is no slot.
std::uint8_t widthBin(double g) {
    const std::uint32_t bin = diameterBin(g);
    return bin < kDiameterBinCount ? static_cast<std::uint8_t>(bin) : kNoBin;
}

// One pass over the mesh and its gaps; the axes are tried Z, X, Y.
class SlotPass {
public:
    // The axes are stored Z, X, Y, so index 0 is Z and processGroup tries Z first. A face is a
    // wall of an axis when its normal's component along the axis is at most the sine of the
    // tolerance: with 10 degrees that sine is about 0.174, so a normal within 10 degrees of
    // perpendicular to the axis qualifies.
    SlotPass(const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
             const std::vector<FaceRecord>& records, const std::vector<double>& gap,
             const RayClearPredicate& probe, const NarrowSlotOptions& options, FaceMetrics& metrics)
        : vertices_(vertices),
          faces_(faces),
          records_(records),
          gap_(gap),
          probe_(probe),
          options_(options),
          metrics_(metrics),
          axes_{slotNormalized(metrics.axes.z), slotNormalized(metrics.axes.x),
                slotNormalized(metrics.axes.y)},
          sinWall_(std::sin(options.wallParallelToleranceDeg * kDegToRad)) {}

    bool isWall(std::size_t face, int k) const {
        return std::abs(fmaDot(records_[face].normal, axes_[k])) <= sinWall_;
    }

    // Faces whose gap is valid and binned and that are walls of some axis, in
    // face order; `bins` holds their bin, kNoBin for every other face.
    std::vector<std::size_t> candidates(const std::vector<std::uint8_t>& gapValid) {
        // Reset on every call and sized to the whole mesh, so any face number can index it later.
        bins_.assign(faces_.size(), kNoBin);
        std::vector<std::size_t> out;
        for (std::size_t f = 0; f < faces_.size(); ++f) {
            if (gapValid[f] == 0 || !(gap_[f] > 0.0)) {
                continue;
            }
            if (!isWall(f, 0) && !isWall(f, 1) && !isWall(f, 2)) {
                continue;
            }
            const std::uint8_t bin = widthBin(gap_[f]);
            if (bin == kNoBin) {
                continue;
            }
            bins_[f] = bin;
            out.push_back(f);
        }
        return out;
    }

    // Edge-connected candidate groups by root, ascending; members in face order.
    SlotGroups groups(const std::vector<std::size_t>& cands) {
        // Sized to the whole mesh so faces serve as their own set indices; only candidates are
        // ever joined.
        UnionFind sets(faces_.size());
        // Only the candidates' edges, so not the whole mesh's edge map. The
        // first face to name an edge owns it and every later one joins it.
        FlatKeyIndex<std::uint64_t, std::hash<std::uint64_t>> edges(cands.size() * 3);
        std::vector<std::size_t> owner;
        owner.reserve(cands.size() * 3);
        for (const std::size_t f : cands) {
            for (int k = 0; k < 3; ++k) {
                const std::uint64_t a = faces_[f][k];
                const std::uint64_t b = faces_[f][(k + 1) % 3];
                // Ordering the endpoints gives both faces on an edge the same key; keys stay
                // distinct only while vertex indices fit in 32 bits.
                const std::uint64_t key = (std::min(a, b) << 32) | std::max(a, b);
                // `owner` is read at the edge's index right after push_back, so new keys must
                // receive indices 0, 1, 2… in insertion order.
                const auto [edge, isNew] = edges.insert(key);
                if (isNew) {
                    owner.push_back(f);
                }
                const std::size_t first = owner[edge];
                if (first != f) {
                    sets.attach(f, first);
                }
            }
        }
        // Roots are faces: the groups are laid out by ascending root, counted
        // in the sets' table, which is free once every root is known.
        std::vector<std::size_t> roots(cands.size());
        for (std::size_t i = 0; i < cands.size(); ++i) {
            roots[i] = sets.find(cands[i]);
        }
        // Counting sort by root. Each root is counted, the counts become starting offsets in
        // ascending root order, and then the candidates are placed. Example: candidate roots 5, 2,
        // 5 give starts 0, 1, 3 and members second, first, third. The union-find is unusable
        // afterwards.
        std::vector<std::size_t>& next = sets.parent;
        std::fill(next.begin(), next.end(), 0);
        for (const std::size_t r : roots) {
            ++next[r];
        }
        SlotGroups out;
        std::size_t at = 0;
        for (std::size_t& slot : next) {
            if (slot != 0) {
                out.starts.push_back(at);
                const std::size_t size = slot;
                slot = at;
                at += size;
            }
        }
        out.starts.push_back(at);
        out.members.resize(at);
        for (std::size_t i = 0; i < cands.size(); ++i) {
            out.members[next[roots[i]]++] = cands[i];
        }
        return out;
    }

    // Axes are tried Z, X, Y, and an axis qualifies when its walls hold at least half the group's
    // area. Without a probe, or when half the area is under minProbeHalfArea, the first qualifying
    // axis is taken at once and bestDepth stays -1. Otherwise only open axes count and the
    // shallowest wins; a later axis must be shallower by more than 1e-9, so near ties keep the
    // earlier axis.
    void processGroup(std::span<const std::size_t> members) {
        double area = 0.0;
        for (const std::size_t f : members) {
            area += records_[f].area;
        }
        const double half = 0.5 * area;
        int bestAxis = -1;
        double bestDepth = -1.0;
        for (int k = 0; k < 3; ++k) {
            double wallArea = 0.0;
            for (const std::size_t f : members) {
                if (isWall(f, k)) {
                    wallArea += records_[f].area;
                }
            }
            if (wallArea < half) {
                continue;
            }
            if (!probe_ || half < options_.minProbeHalfArea) {
                bestAxis = k;
                break;
            }
            if (!isOpen(members, k)) {
                continue;
            }
            const double depth = slotDepth(members, k);
            if (bestAxis < 0 || depth < bestDepth - 1e-9) {
                bestAxis = k;
                bestDepth = depth;
            }
        }

        // With no axis, the whole group goes to the unexplained total and every member loses its
        // bin, so the fillet pass will not count it as slot area.
        if (bestAxis < 0) {
            for (const std::size_t f : members) {
                metrics_.slotUnexplainedWallArea =
                    std::fma(records_[f].area * 0.5, 0.01, metrics_.slotUnexplainedWallArea);
                bins_[f] = kNoBin;
            }
            return;
        }
        unsigned binSet = 0;
        // Only walls of the chosen axis stay kept; binSet gathers their bins for the depth step.
        for (const std::size_t f : members) {
            if (!isWall(f, bestAxis)) {
                bins_[f] = kNoBin;
                continue;
            }
            const std::uint8_t bin = bins_[f];
            metrics_.slotWallAreaDia[bin] =
                std::fma(records_[f].area * 0.5, 0.01, metrics_.slotWallAreaDia[bin]);
            metrics_.slotFaces.push_back(SlotFaceEntry{static_cast<std::uint32_t>(f), bin});
            binSet |= 1u << bin;
        }
        // Groups below the probe size record area but no depth.
        if (binSet == 0 || half < options_.minProbeHalfArea) {
            return;
        }
        // Still -1 when the axis was taken without a probe, so the depth is measured here.
        if (bestDepth < 0.0) {
            bestDepth = slotDepth(members, bestAxis);
        }
        // Each bin present in the group keeps its greatest depth over all groups.
        for (std::uint32_t bin = 0; bin < kDiameterBinCount; ++bin) {
            if ((binSet & (1u << bin)) != 0) {
                metrics_.slotMaxDepthDia[bin] = std::max(metrics_.slotMaxDepthDia[bin], bestDepth);
            }
        }
    }

    bool keptBin(std::size_t face) const { return bins_[face] != kNoBin; }

private:
    // Open when a ray from the middle of the gap in front of one of the three
    // largest wall faces leaves the part along either sense of the axis.
    bool isOpen(std::span<const std::size_t> members, int k) const {
        // Only the three largest walls are probed, with ties going to the lower face index, which
        // caps the rays per axis at six. Each start point is the centroid pushed half the gap
        // along the face normal. `probe_` is true when the ray meets no face, so one clear ray in
        // either sense along the axis makes the axis open.
        std::vector<std::size_t> walls;
        for (const std::size_t f : members) {
            if (isWall(f, k)) {
                walls.push_back(f);
            }
        }
        const std::size_t probed = std::min<std::size_t>(3, walls.size());
        std::partial_sort(walls.begin(), walls.begin() + static_cast<std::ptrdiff_t>(probed),
                          walls.end(), [this](std::size_t a, std::size_t b) {
                              if (records_[a].area != records_[b].area) {
                                  return records_[a].area > records_[b].area;
                              }
                              return a < b;
                          });
        const Vec3 up = axes_[k];
        const Vec3 down = vecScale(up, -1.0);
        for (std::size_t i = 0; i < probed; ++i) {
            const FaceRecord& r = records_[walls[i]];
            const Vec3 p = vecAdd(r.centroid, vecScale(r.normal, gap_[walls[i]] * 0.5));
            if (probe_(p, up) || probe_(p, down)) {
                return true;
            }
        }
        return false;
    }

    // Depth along axis k of the group's walls of that axis, -1 without any.
    double slotDepth(std::span<const std::size_t> members, int k) {
        // Collects every corner of the axis's walls and their extent [lo, hi] along the axis;
        // `reference` ends as the last such wall in member order. Each axis's depth index is built
        // on first use and reused by later groups.
        std::vector<std::uint32_t> list;
        double lo = std::numeric_limits<double>::infinity();
        double hi = -std::numeric_limits<double>::infinity();
        std::size_t reference = 0;
        bool any = false;
        for (const std::size_t f : members) {
            if (!isWall(f, k)) {
                continue;
            }
            for (const std::uint64_t v : faces_[f]) {
                list.push_back(static_cast<std::uint32_t>(v));
                const double h = fmaDot(vertices_[v], axes_[k]);
                lo = std::min(lo, h);
                hi = std::max(hi, h);
            }
            reference = f;
            any = true;
        }
        if (!any) {
            return -1.0;
        }
        if (!depthIndex_[k]) {
            depthIndex_[k].emplace(AxialDepthIndex{vertices_, faces_, records_, axes_[k],
                                                   options_.cornerEndFacingDeg});
        }
        return axialDepth(*depthIndex_[k], list, reference, lo, hi);
    }

    const std::vector<Vec3>& vertices_;
    const std::vector<Face>& faces_;
    const std::vector<FaceRecord>& records_;
    const std::vector<double>& gap_;
    const RayClearPredicate& probe_;
    const NarrowSlotOptions& options_;
    FaceMetrics& metrics_;
    std::array<Vec3, 3> axes_;
    double sinWall_;
    std::vector<std::uint8_t> bins_;
    std::array<std::optional<AxialDepthIndex>, 3> depthIndex_;
};

void resetSlotFields(FaceMetrics& metrics) {
    metrics.slotWallAreaDia = {};
    metrics.slotMaxDepthDia = {};
    metrics.slotExplainedFilletCount = 0;
    metrics.slotUnexplainedWallArea = 0.0;
    metrics.slotFaces.clear();
    metrics.slotsComputed = 0;
}

}  // namespace

AnalysisResult calNarrowSlots(const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                              const std::vector<FaceRecord>& faceRecords,
                              const std::vector<double>& gap,
                              const std::vector<std::uint8_t>& gapValid,
                              const RayClearPredicate& slotProbe, const NarrowSlotOptions& options,
                              FaceMetrics& metrics) {
    // Reset before the size check, so a failure still leaves the slot fields cleared and
    // slotsComputed at 0.
    resetSlotFields(metrics);
    const std::size_t faceCount = faces.size();
    if (faceRecords.size() != faceCount || gap.size() != faceCount ||
        gapValid.size() != faceCount) {
        return makeResult(false, "calNarrowSlots: face / gap size mismatch");
    }

    SlotPass pass(vertices, faces, faceRecords, gap, slotProbe, options, metrics);
    // Order matters: candidates fills bins_, and each processGroup may clear bins that keptBin
    // reads in the fillet loop below.
    const std::vector<std::size_t> cands = pass.candidates(gapValid);
    const SlotGroups groups = pass.groups(cands);
    for (std::size_t g = 0; g + 1 < groups.starts.size(); ++g) {
        pass.processGroup(std::span<const std::size_t>(groups.members)
                              .subspan(groups.starts[g], groups.starts[g + 1] - groups.starts[g]));
    }
    // Groups are processed by root, not by face; sorting by face then bin gives a fixed order.
    std::sort(metrics.slotFaces.begin(), metrics.slotFaces.end(),
              [](const SlotFaceEntry& a, const SlotFaceEntry& b) {
                  return a.face != b.face ? a.face < b.face : a.bin < b.bin;
              });

    // A fillet whose gap area lies mostly in slots narrower than itself is a
    // slot wall, not a corner a tool must reach.
    for (std::size_t i = 0; i < metrics.axialFillets.size(); ++i) {
        AxialFilletRecord& rec = metrics.axialFillets[i];
        // Skips fillets already taken back, unreachable ones, those without a positive diameter
        // and those with no faces.
        if (rec.excludedBySlot != 0 || rec.unreachable != 0 || !(rec.diameter > 0.0) ||
            rec.faces.empty()) {
            continue;
        }
        double total = 0.0;
        double slotArea = 0.0;
        for (const std::uint32_t f : rec.faces) {
            if (f >= faceCount || gapValid[f] == 0 || !(gap[f] > 0.0)) {
                continue;
            }
            total += faceRecords[f].area;
            if (pass.keptBin(f) && gap[f] < rec.diameter) {
                slotArea += faceRecords[f].area;
            }
        }
        // A fillet is taken back when its slot area reaches filletGapShare of its gap area: with
        // 0.45 and a total of 10, a slot area of 4.5 qualifies and 4.4 does not.
        if (!(total > 0.0) || !(slotArea >= total * options.filletGapShare)) {
            continue;
        }
        rec.excludedBySlot = 1;
        metrics.slotExplainedFilletCount += 1;
        withdrawAxialFillet(rec, metrics);
        for (AxialSegment& seg : metrics.axialSegments) {
            if (seg.filletIndex == static_cast<std::int32_t>(i)) {
                seg.bin = -3;
            }
        }
    }
    if (metrics.slotExplainedFilletCount > 0) {
        recomputeAxialFilletMaxDepth(metrics);
    }
    metrics.slotsComputed = 1;
    return makeResult(true, "");
}

}  // namespace vantrel
