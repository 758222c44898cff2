#include "meshcore/repair/containment_seam_caps.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "meshcore/geometry/triangle_pair.h"
#include "meshcore/input/mesh_repair_state.h"
#include "tests/support/repair_fixtures.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace containment_seam_caps_test {

// Off-line offset of a cap apex: inside the degeneracy tolerance for edges of
// unit length, yet not on the line.
constexpr double kLift = 1e-15;

// Outward tetrahedron u=0, v=1, S=2, X=3 with the face (u, v, X) fanned at the
// apex 4 and the cap (u, v, apex) closing the shell between F = (0, 2, 1) and
// the fan.
// cappedTetra puts the apex at 40 % of the edge u-v.
using testmesh::cappedTetra;
using testmesh::cappedTetraAt;
using testmesh::cappedTetraSplit;

// Cap A = (u, tB, tA) lies across the long edge of cap B = (u, v, tB); only B
// borders a plain face with its long edge, so B flips first.
IndexedMesh capChain() {
    IndexedMesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0},           {0, 1, 0},
                  {0, 0, 1}, {0.6, kLift, kLift}, {0.3, kLift, kLift}};
    m.faces = {{0, 4, 5}, {0, 1, 4}, {0, 2, 1}, {0, 5, 3},
               {5, 4, 3}, {4, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    return m;
}
IndexedMesh capChainSplit() {
    IndexedMesh m = capChain();
    m.faces = {{5, 0, 2}, {4, 5, 2}, {1, 4, 2}, {0, 5, 3},
               {5, 4, 3}, {4, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    return m;
}

IndexedMesh apexNearEnd() {
    return cappedTetraAt({5e-7, kLift, kLift});
}
IndexedMesh apexOnLine() {
    return cappedTetraAt({0.4, 0, 0});
}

IndexedMesh capOnBoundary() {
    IndexedMesh m = cappedTetra();
    m.faces.erase(m.faces.begin());
    return m;
}

IndexedMesh looseCaps(int n) {
    IndexedMesh m;
    for (int i = 0; i < n; ++i) {
        const double x = 2.0 * i;
        const std::uint64_t base = m.vertices.size();
        m.vertices.push_back({x, 0, 0});
        m.vertices.push_back({x + 1, 0, 0});
        m.vertices.push_back({x + 0.4, kLift, kLift});
        m.faces.push_back({base, base + 1, base + 2});
    }
    return m;
}
IndexedMesh sixtyFourCaps() {
    return looseCaps(64);
}
IndexedMesh sixtyFiveCaps() {
    return looseCaps(65);
}

struct CapCase {
    const char* name;
    IndexedMesh (*build)();
    std::int32_t status;
    std::uint64_t count;
    const char* message;
    IndexedMesh (*split)();  // the split mesh for status split
};
void PrintTo(const CapCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr const char* kNotBounded = "containment seam is not a bounded interior cap";
constexpr const char* kNoSplit = "containment seam has no stable boundary-preserving split";

std::vector<CapCase> capCases() {
    return {
        {"NoCaps", [] { return testmesh::cornerTetra(); }, kSeamCapNoCaps, 0, "", nullptr},
        {"OneCapInClosedShell", cappedTetra, kSeamCapSplit, 1, "", cappedTetraSplit},
        {"ChainOfTwoCaps", capChain, kSeamCapSplit, 2, "", capChainSplit},
        {"ApexBelowProjectionBound", apexNearEnd, kSeamCapRejected, 1, kNotBounded, nullptr},
        {"ApexExactlyOnLine", apexOnLine, kSeamCapRejected, 1, kNotBounded, nullptr},
        {"LongEdgeOnBoundary", capOnBoundary, kSeamCapRejected, 1, kNoSplit, nullptr},
        {"SixtyFourCapsWithinBudget", sixtyFourCaps, kSeamCapRejected, 64, kNoSplit, nullptr},
        {"SixtyFiveCaps", sixtyFiveCaps, kSeamCapRejected, 65,
         "containment seam cap budget exceeded", nullptr},
    };
}

class SeamCaps : public ::testing::TestWithParam<CapCase> {};

TEST_P(SeamCaps, StatusCountAndMesh) {
    const CapCase& c = GetParam();
    const IndexedMesh input = c.build();
    const SeamCapResult r = splitContainmentSeamCaps(input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.capCount, c.count);
    EXPECT_EQ(r.message, c.message);
    if (c.split == nullptr) {
        EXPECT_TRUE(r.mesh.vertices.empty());
        EXPECT_TRUE(r.mesh.faces.empty());
        return;
    }
    const IndexedMesh expected = c.split();
    EXPECT_EQ(r.mesh.faces, expected.faces);
    EXPECT_EQ(r.mesh.vertices.size(), input.vertices.size());
    for (const Face& f : r.mesh.faces) {
        EXPECT_FALSE(isDegenerateTriangle(r.mesh.vertices[f[0]], r.mesh.vertices[f[1]],
                                          r.mesh.vertices[f[2]]));
    }
    // Still one closed shell, wound as before.
    IndexedMesh oriented;
    const MeshCheckResult o = orientMeshTopology(r.mesh, oriented);
    EXPECT_TRUE(o.ok) << o.message;
    EXPECT_EQ(oriented.faces, r.mesh.faces);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SeamCaps, ::testing::ValuesIn(capCases()),
                         [](const ::testing::TestParamInfo<CapCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(SeamCaps, CapsClosingACycleAreRejected) {
    // Three caps around vertex 0 border each other in a ring; their outer
    // edges border plain faces up to vertex 4, so only the ring is at fault.
    IndexedMesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0.5, kLift, 0}, {0.25, 0, kLift}, {0.5, 1, 1}};
    m.faces = {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {2, 1, 4}, {3, 2, 4}, {1, 3, 4}};
    const SeamCapResult r = splitContainmentSeamCaps(m);
    EXPECT_EQ(r.status, kSeamCapRejected);
    EXPECT_EQ(r.message, kNoSplit);
    EXPECT_EQ(r.capCount, 3u);
    EXPECT_TRUE(r.mesh.faces.empty());
}

}  // namespace containment_seam_caps_test
}  // namespace vantrel
