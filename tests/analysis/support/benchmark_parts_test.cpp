#include "tests/support/benchmark_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <utility>

#include "meshcore/geometry/face_records.h"
#include "meshcore/geometry/topology.h"

namespace vantrel::test {
namespace {

// Directed edges that are not used as often as their reverse: a consistently wound closed
// surface has none, whatever the number of faces on an edge.
std::size_t unmatchedDirectedEdges(const std::vector<Face>& faces) {
    std::map<std::pair<std::uint64_t, std::uint64_t>, int> balance;
    for (const Face& f : faces) {
        for (int k = 0; k < 3; ++k) {
            const std::uint64_t a = f[k];
            const std::uint64_t b = f[(k + 1) % 3];
            balance[{std::min(a, b), std::max(a, b)}] += a < b ? 1 : -1;
        }
    }
    std::size_t unmatched = 0;
    for (const auto& [edge, count] : balance) {
        unmatched += count != 0 ? 1 : 0;
    }
    return unmatched;
}

// A whole-run input stands for its kind of part only while every shell is closed and wound
// outward; small instances show it. The book's pages are closed too: its one non-manifold edge
// is the spine, and a page wound inward would take its volume off the total.
TEST(BenchmarkParts, ShellsAreClosedAndOutward) {
    struct Case {
        const char* name;
        IndexedMesh mesh;
        std::size_t faces;
        std::size_t nonManifoldEdges;
        double minVolumeMm3;
        double maxVolumeMm3;
    };
    // The spiky solid: the 2 mm base under 100 x 100 mm, plus 2,500 cones of radius 1 mm and
    // heights up to 10 mm, which the grid samples.
    const double base = 2.0 * 100.0 * 100.0;
    const double cones = 2500.0 * std::numbers::pi * 10.0 / 3.0;
    // The book: each page's volume is |spine| x r^2 x sin(angle) / 6.
    const double book = 1000.0 * 10.0 * 100.0 * std::sin(std::numbers::pi / 1000.0) / 6.0;
    const Case cases[] = {
        {"spiky", makeSpikyHeightfieldSolid(200), 2 * 200 * 200 + 12 * 200 - 2, 0, base,
         base + cones},
        {"book", makeTetraBook(1000), 4000, 1, book * (1.0 - 1e-9), book * (1.0 + 1e-9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.mesh.faces.size(), c.faces);
        std::vector<FaceRecord> records;
        ASSERT_TRUE(buildFaceRecords(c.mesh.vertices, c.mesh.faces, records).ok);
        TopologyResult topology;
        ASSERT_TRUE(computeTopology(c.mesh.vertices, c.mesh.faces, records, topology, 20000).ok);
        EXPECT_TRUE(topology.boundaryEdges.empty());
        EXPECT_EQ(topology.nonManifoldEdges.size(), c.nonManifoldEdges);
        EXPECT_EQ(topology.trappedVolumeCount, 0u);
        EXPECT_EQ(unmatchedDirectedEdges(c.mesh.faces), 0u);
        const double volume = meshSignedVolume(c.mesh.vertices, c.mesh.faces);
        EXPECT_GT(volume, c.minVolumeMm3);
        EXPECT_LT(volume, c.maxVolumeMm3);
    }
}

}  // namespace
}  // namespace vantrel::test
