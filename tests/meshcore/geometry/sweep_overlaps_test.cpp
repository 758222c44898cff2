/*
 * Checks scanSelfSweepOverlaps against a plain nested-loop walk of the same sweep. Random triangle
 * boxes go through chooseSweepAxis. Both walks must then report the same overlapping pairs with
 * the same candidate indices, the same candidate count and the same end state, over a range of
 * limits. A second test stops the visitor partway and checks where the count ends.
 */
#include "meshcore/geometry/sweep_overlaps.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <vector>

namespace vantrel {
namespace sweep_overlaps_test {

using Visit = std::tuple<std::uint32_t, std::uint32_t, std::uint64_t>;

struct Reference {
    std::vector<Visit> visits;  // overlapping candidates below the limit
    std::uint64_t total = 0;    // candidates of the whole sweep
};

// The plain enumeration, counting every candidate: each face against every
// later face in sweep order whose interval starts within its own.
Reference reference(const ShellSweep& sweep, std::span<const TriangleBox> boxes,
                    std::uint64_t limit) {
    // Reads the coordinate on the sweep axis: 0 is x, 1 is y, anything else z.
    const auto coord = [axis = sweep.axis](const Vec3& v) {
        return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
    };
    Reference r;
    const std::vector<std::uint32_t>& list = sweep.faces;
    for (std::size_t j = 0; j < list.size(); ++j) {
        const double reach = coord(boxes[list[j]].max);
        // The walk ends at the first later face whose start exceeds reach. A face starting exactly
        // at reach is still a candidate, because the test is !(min > reach).
        for (std::size_t k = j + 1; k < list.size() && !(coord(boxes[list[k]].min) > reach); ++k) {
            // Overlaps are recorded only below the limit, each tagged with the candidate index
            // before the increment. The total keeps counting past the limit, so a limit of 0 still
            // returns the whole count.
            if (r.total < limit && boxesOverlap(boxes[list[j]], boxes[list[k]])) {
                r.visits.emplace_back(list[j], list[k], r.total);
            }
            ++r.total;
        }
    }
    return r;
}

// Random boxes of triangles; `size` is the extent of each relative to the
// unit cube they are spread over. The first `large` triangles span it.
std::vector<TriangleBox> randomBoxes(std::size_t n, double size, unsigned seed,
                                     std::size_t large = 0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> at(0.0, 1.0);
    std::vector<TriangleBox> boxes;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3 a{at(rng), at(rng), at(rng)};
        // Each of the other two corners lies within size / 2 of a on every axis.
        const auto near = [&](const Vec3& p) {
            return Vec3{p.x + size * (at(rng) - 0.5), p.y + size * (at(rng) - 0.5),
                        p.z + size * (at(rng) - 0.5)};
        };
        boxes.push_back(triangleBounds(a, near(a), near(a)));
    }
    for (std::size_t i = 0; i < large && i < n; ++i) {
        // The large triangles replace earlier entries only after all small boxes are drawn, so the
        // remaining boxes match those drawn with the same seed and no large ones. Each runs from x
        // in -4..-3 to x in 4..5, across the whole unit cube along x.
        boxes[i] = triangleBounds({at(rng) - 4, 0, 0}, {at(rng) + 4, 1, 0}, {0.5, 0.5, at(rng)});
    }
    return boxes;
}

struct DensityCase {
    const char* name;
    std::size_t faces;
    double size;
    std::size_t large;
};

class SweepOverlaps : public testing::TestWithParam<DensityCase> {};

// Sparse sweeps are walked candidate by candidate, dense ones through the
// hierarchy; both must see exactly what the plain enumeration sees.
TEST_P(SweepOverlaps, MatchTheEnumeration) {
    const DensityCase& c = GetParam();
    // Four seeds per density, each giving a different random layout.
    for (unsigned seed = 1; seed <= 4; ++seed) {
        const std::vector<TriangleBox> boxes = randomBoxes(c.faces, c.size, seed, c.large);
        std::vector<std::uint32_t> all(boxes.size());
        for (std::uint32_t i = 0; i < all.size(); ++i) {
            all[i] = i;
        }
        const ShellSweep sweep = chooseSweepAxis(all, boxes);
        // A limit of 0 records nothing but counts every candidate, and that count must equal the
        // estimate the sweep reported.
        const std::uint64_t total = reference(sweep, boxes, 0).total;
        ASSERT_EQ(total, sweep.candidateEstimate);
        // Limits below, at and above the total. Below it, the scan must stop at exactly limit
        // candidates with limitReached. At or above it, the scan must complete with the full
        // count.
        for (const std::uint64_t limit :
             {std::uint64_t{0}, total / 3, total - 1, total, total + 5}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " limit " << limit);
            const Reference expected = reference(sweep, boxes, limit);
            std::vector<Visit> seen;
            std::uint64_t candidates = 0;
            const SweepOverlapScan scan = scanSelfSweepOverlaps(
                sweep, boxes, limit,
                [&](std::uint32_t f, std::uint32_t g, std::uint64_t index) {
                    seen.emplace_back(f, g, index);
                    // Returning true keeps the scan going.
                    return true;
                },
                candidates);
            EXPECT_EQ(seen, expected.visits);
            if (limit < total) {
                EXPECT_EQ(scan, SweepOverlapScan::limitReached);
                EXPECT_EQ(candidates, limit);
            } else {
                EXPECT_EQ(scan, SweepOverlapScan::complete);
                EXPECT_EQ(candidates, total);
            }
        }
    }
}

// Sparse uses 2000 tiny boxes, Dense 600 boxes near the unit cube's size. The last two cases add
// 12 or 100 of the x-long triangles among 2000 medium boxes.
INSTANTIATE_TEST_SUITE_P(Densities, SweepOverlaps,
                         testing::Values(DensityCase{"Sparse", 2000, 0.02, 0},
                                         DensityCase{"Dense", 600, 0.9, 0},
                                         DensityCase{"DenseAlongTheAxisOnly", 2000, 0.25, 0},
                                         // Kept out of the hierarchy.
                                         DensityCase{"FewLargeAmongSmall", 2000, 0.25, 12},
                                         // Too many to keep out.
                                         DensityCase{"ManyLarge", 2000, 0.25, 100}),
                         [](const testing::TestParamInfo<DensityCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(SweepOverlaps, StopsWhereTheVisitorSays) {
    // The Dense parameters, with a seed of their own.
    const std::vector<TriangleBox> boxes = randomBoxes(600, 0.9, 7);
    std::vector<std::uint32_t> all(boxes.size());
    for (std::uint32_t i = 0; i < all.size(); ++i) {
        all[i] = i;
    }
    const ShellSweep sweep = chooseSweepAxis(all, boxes);
    const Reference expected = reference(sweep, boxes, sweep.candidateEstimate);
    // At least 101 overlaps must exist, so that the stop falls inside the walk.
    ASSERT_GT(expected.visits.size(), 100u);
    std::size_t visits = 0;
    std::uint64_t candidates = 0;
    const SweepOverlapScan scan = scanSelfSweepOverlaps(
        sweep, boxes, sweep.candidateEstimate,
        [&](std::uint32_t, std::uint32_t, std::uint64_t) { return ++visits < 100; }, candidates);
    EXPECT_EQ(scan, SweepOverlapScan::stopped);
    EXPECT_EQ(visits, 100u);
    // The stopping candidate counts.
    EXPECT_EQ(candidates, std::get<2>(expected.visits[99]) + 1);
}

}  // namespace sweep_overlaps_test
}  // namespace vantrel
