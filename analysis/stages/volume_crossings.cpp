/*
 * Splits one ray's hits, sorted by t, into groups that lie within a millionth of a cell of each
 * group's first hit. Each hit in a group is read as grazing, leaving or entering from the sign of
 * its cosine. groupVolumeCrossings turns the groups into classed crossings, and
 * solidToggleDistances turns them into the distances where the ray switches between inside and
 * outside.
 */
#include "analysis/stages/volume_crossings.h"

#include <cmath>
#include <cstddef>

namespace vantrel {
namespace {

constexpr double kGrazingCosine = 1e-4;

struct HitGroup {
    double t = 0.0;
    std::size_t end = 0;  // one past the group's last hit
    bool grazing = false;
    bool leaving = false;
    bool entering = false;
};

HitGroup nextGroup(const std::vector<RayHit>& hits, std::size_t first, double reach,
                   double orientation) {
    HitGroup g;
    g.t = hits[first].t;
    const double limit = g.t + reach;
    std::size_t j = first;
    for (; j < hits.size() && hits[j].t <= limit; ++j) {
        const double c = orientation * hits[j].cosine;
        // A product within 1e-4 of zero means the ray runs along the face; an orientation of -1
        // swaps leaving and entering.
        if (std::fabs(c) < kGrazingCosine) {
            g.grazing = true;
        } else if (c >= kGrazingCosine) {
            g.leaving = true;
        } else {
            g.entering = true;
        }
    }
    g.end = j;
    return g;
}

}  // namespace

void groupVolumeCrossings(const std::vector<RayHit>& hits, double cellSize, double orientation,
                          std::vector<VolumeCrossing>& out) {
    out.clear();
    const double reach = cellSize * kCrossingGroupFraction;
    for (std::size_t i = 0; i < hits.size();) {
        const HitGroup g = nextGroup(hits, i, reach, orientation);
        i = g.end;
        // Grazing outranks everything else in a group, and a group with both leaving and entering
        // faces counts as leaving: cosines +0.5 and -0.5 give class 1.
        const std::int8_t cls = g.grazing ? 0 : (g.leaving ? 1 : -1);
        if (!out.empty() && out.back().cls == cls) {
            // A run keeps the distance of its last group: leaving groups at t=2 and then t=3 give
            // one crossing at t=3.
            out.back().t = g.t;
        } else {
            out.push_back({g.t, cls});
        }
    }
}

void solidToggleDistances(const std::vector<RayHit>& hits, double cellSize,
                          std::vector<double>& out) {
    out.clear();
    const double reach = cellSize * kCrossingGroupFraction;
    for (std::size_t i = 0; i < hits.size();) {
        const HitGroup g = nextGroup(hits, i, reach, 1.0);
        i = g.end;
        // Only groups holding both leaving and entering faces are dropped; a group of grazing
        // faces alone still yields a distance.
        if (!(g.leaving && g.entering)) {
            out.push_back(g.t);
        }
    }
}

}  // namespace vantrel
