/*
 * Checks that each test solid is closed and consistently wound, that its signed volume matches a
 * hand-computed value, and that reversing its winding negates that volume. A directed-edge count
 * gives the closure test, and the faceted-corner area loss feeds the expected pocket volumes.
 */
#include "tests/support/feature_solids.h"
#include "tests/support/solid_meshes.h"
#include "tests/support/test_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <utility>

#include "meshcore/geometry/face_records.h"

namespace vantrel::test {
namespace {

using namespace vantrel::testmesh;

// Every directed edge used once and its reverse once: closed, consistently wound.
bool closedAndConsistent(const IndexedMesh& m) {
    std::map<std::pair<std::uint64_t, std::uint64_t>, int> directed;
    for (const Face& f : m.faces) {
        for (int k = 0; k < 3; ++k) {
            // Counts each directed edge a->b as its face's winding uses it.
            ++directed[{f[k], f[(k + 1) % 3]}];
        }
    }
    for (const auto& [edge, uses] : directed) {
        const auto back = directed.find({edge.second, edge.first});
        // A boundary edge has no reverse, and a flipped face uses some direction twice; either
        // case fails.
        if (uses != 1 || back == directed.end() || back->second != 1) {
            return false;
        }
    }
    return true;
}

// Area of a rounded corner's square left outside its facet polygon.
double cornerLoss(double r, int segments) {
    // The facets of a quarter circle make segments triangles of area 0.5 r^2 sin(pi / (2
    // segments)); the square r^2 minus their sum is the area lost.
    return r * r - 0.5 * segments * r * r * std::sin(std::numbers::pi / (2.0 * segments));
}

TEST(FeatureSolids, ClosedOutwardWithTheirVolumes) {
    const auto grid = [](std::initializer_list<double> v) { return std::vector<double>(v); };
    const Loop pocket = cornerLoop(10, 6, {2.0, 0.0, 1.5, 0.0}, 8);
    const Loop block = rectangleLoop(-20, -16, 20, 16);
    // Only the corners of radius 2.0 and 1.5 lose area; the zero radii leave sharp corners.
    const double pocketArea = 20.0 * 12.0 - cornerLoss(2.0, 8) - cornerLoss(1.5, 8);
    const double tan10 = std::tan(10.0 * std::numbers::pi / 180.0);
    struct Case {
        std::string name;
        IndexedMesh mesh;
        double volume;
    };
    const std::vector<Case> cases = {
        {"L",
         makeCellSolid(grid({0, 5, 20}), grid({0, 5, 20}), grid({0, 10}),
                       [](std::size_t i, std::size_t j, std::size_t) { return i == 0 || j == 0; }),
         (25.0 + 75.0 + 75.0) * 10.0},
        {"void",
         makeCellSolid(grid({0, 5, 15, 20}), grid({0, 9, 11, 20}), grid({0, 2, 8, 20}),
                       [](std::size_t i, std::size_t j, std::size_t k) {
                           // Every cell is filled except the middle one, 10 x 2 x 6 = 120, so the
                           // volume is 20^3 - 120.
                           return i != 1 || j != 1 || k != 1;
                       }),
         8000.0 - 120.0},
        {"pocket", makeHoledPrism(block, pocket, 0, 4, 10), 40.0 * 32.0 * 10.0 - pocketArea * 6.0},
        {"hole", makeHoledPrism(block, pocket, 0, 0, 10), (40.0 * 32.0 - pocketArea) * 10.0},
        {"wedge", makeWedge(20.0, 10.0, 10.0, 4), 10.0 * 10.0 * tan10 * 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(closedAndConsistent(c.mesh));
        // The tolerance scales with the volume, 1e-9 of it.
        EXPECT_NEAR(meshSignedVolume(c.mesh.vertices, c.mesh.faces), c.volume, 1e-9 * c.volume);
        const IndexedMesh inward = reversed(c.mesh);
        EXPECT_NEAR(meshSignedVolume(inward.vertices, inward.faces), -c.volume, 1e-9 * c.volume);
    }
}

}  // namespace
}  // namespace vantrel::test
