#include "analysis/stages/volume_crossings.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace vantrel {
namespace {

constexpr double kCell = 0.5;
constexpr double kSameSpot = kCell * 1e-7;  // inside one group
constexpr double kApart = kCell * 1e-5;     // beyond one group

struct CrossingCase {
    const char* name;
    std::vector<RayHit> hits;
    double orientation;
    std::vector<VolumeCrossing> crossings;
    std::vector<double> toggles;
};

void PrintTo(const CrossingCase& c, std::ostream* os) {
    *os << c.name;
}

class VolumeCrossingsTest : public ::testing::TestWithParam<CrossingCase> {};

TEST_P(VolumeCrossingsTest, GroupsClassesAndParity) {
    const CrossingCase& c = GetParam();
    std::vector<VolumeCrossing> crossings{{99.0, 1}};  // replaced, not appended to
    groupVolumeCrossings(c.hits, kCell, c.orientation, crossings);
    ASSERT_EQ(crossings.size(), c.crossings.size());
    for (std::size_t i = 0; i < crossings.size(); ++i) {
        EXPECT_EQ(crossings[i].t, c.crossings[i].t) << i;
        EXPECT_EQ(crossings[i].cls, c.crossings[i].cls) << i;
    }
    std::vector<double> toggles{99.0};
    solidToggleDistances(c.hits, kCell, toggles);
    EXPECT_EQ(toggles, c.toggles);
}

INSTANTIATE_TEST_SUITE_P(
    Rays, VolumeCrossingsTest,
    ::testing::Values(
        CrossingCase{"noHits", {}, 1.0, {}, {}},
        CrossingCase{"throughSolid", {{1, 0, -1}, {3, 1, 1}}, 1.0, {{1, -1}, {3, 1}}, {1, 3}},
        // A ray through the shared edge of two faces on each side: one crossing each.
        CrossingCase{"throughSharedEdges",
                     {{1, 0, -0.6}, {1 + kSameSpot, 1, -0.8}, {3, 2, 1}, {3, 3, 1}},
                     1.0,
                     {{1, -1}, {3, 1}},
                     {1, 3}},
        // Six faces around a vertex at one distance still count once.
        CrossingCase{"throughSharedVertex",
                     {{2, 0, 0.5}, {2, 1, 0.5}, {2, 2, 0.7}, {2, 3, 0.7}, {2, 4, 1}, {2, 5, 1}},
                     1.0,
                     {{2, 1}},
                     {2}},
        // Hits just beyond the group reach form their own crossings.
        CrossingCase{"apartHitsSeparate",
                     {{1, 0, -1}, {1 + kApart, 1, 1}},
                     1.0,
                     {{1, -1}, {1 + kApart, 1}},
                     {1, 1 + kApart}},
        // A ridge touched from outside: faces seen from both sides. The class
        // is "leaving"; inside/outside is not changed.
        CrossingCase{"touchesRidge",
                     {{1, 0, -0.7}, {1, 1, 0.7}, {2, 2, -1}, {4, 3, 1}},
                     1.0,
                     {{1, 1}, {2, -1}, {4, 1}},
                     {2, 4}},
        CrossingCase{"grazingFace",
                     {{1, 0, -1}, {2, 1, 5e-5}, {3, 2, 1}},
                     1.0,
                     {{1, -1}, {2, 0}, {3, 1}},
                     {1, 2, 3}},
        // Two nested outward shells: the entering run and the leaving run each
        // merge into one crossing at the run's last group.
        CrossingCase{"nestedShellsMerge",
                     {{1, 0, -1}, {2, 1, -1}, {3, 2, 1}, {4, 3, 1}},
                     1.0,
                     {{2, -1}, {4, 1}},
                     {1, 2, 3, 4}},
        // The same hits of a mesh wound inward read in its outward orientation.
        CrossingCase{"inwardMesh",
                     {{1, 0, 1}, {3, 1, -1}, {5, 2, 1}, {7, 3, -1}},
                     -1.0,
                     {{1, -1}, {3, 1}, {5, -1}, {7, 1}},
                     {1, 3, 5, 7}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vantrel
