#include "analysis/stages/stage_sharp_edges.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/analysis/stages/stage_fixtures.h"
#include "tests/support/feature_solids.h"
#include "tests/support/solid_meshes.h"
#include "tests/support/test_meshes.h"

namespace vantrel::test {
namespace {

using namespace vantrel::testmesh;

SharpEdgeOptions withMaxInterior(double deg) {
    SharpEdgeOptions o;
    o.sharpMaxInteriorDeg = deg;
    return o;
}

struct Case {
    std::string name;
    IndexedMesh mesh;
    SharpEdgeOptions options;
    std::uint32_t candidates;
    std::uint32_t chains;
    double chainLen;
    double minAngle;
    std::uint32_t dropped;
    double droppedLen;
    double maxChainLen;
};

TEST(SharpEdges, ChainsOfSolids) {
    const std::vector<Case> cases = {
        // The 10 mm knife edge of four collinear edges is one chain.
        {"20-degree wedge", makeWedge(20.0, 10.0, 10.0, 4), {}, 4, 1, 10.0, 20.0, 0, 0.0, 10.0},
        // A lone sharp edge has too few edges and never counts as a chain length.
        {"single-edge wedge", makeWedge(20.0, 10.0, 10.0, 1), {}, 1, 0, 0.0, 0.0, 1, 10.0, 0.0},
        // Enough edges, too short.
        {"4 mm wedge", makeWedge(20.0, 10.0, 4.0, 4), {}, 4, 0, 0.0, 0.0, 1, 4.0, 4.0},
        // 25 degrees is below the 30-degree limit, 35 above it.
        {"25-degree wedge", makeWedge(25.0, 10.0, 10.0, 4), {}, 4, 1, 10.0, 25.0, 0, 0.0, 10.0},
        {"35-degree wedge", makeWedge(35.0, 10.0, 10.0, 4), {}, 0, 0, 0.0, 0.0, 0, 0.0, 0.0},
        {"cube", box({0, 0, 0}, {10, 10, 10}), {}, 0, 0, 0.0, 0.0, 0, 0.0, 0.0},
        // With a 91-degree limit all twelve cube edges qualify and, sharing
        // vertices whatever their directions, form one chain.
        {"cube, 91-degree limit", box({0, 0, 0}, {10, 10, 10}), withMaxInterior(91.0), 12, 1, 120.0,
         90.0, 0, 0.0, 120.0},
    };
    for (const Case& c : cases) {
        for (const bool inward : {false, true}) {
            SCOPED_TRACE(c.name + (inward ? ", wound inward" : ""));
            const auto p = prepare(inward ? reversed(c.mesh) : c.mesh);
            SharpEdgesResult out;
            const AnalysisResult r =
                findSharpEdges(p->mesh.vertices, p->mesh.faces, p->records, c.options, out);
            ASSERT_TRUE(r.ok) << r.message;
            EXPECT_EQ(out.candidateEdgeCount, c.candidates);
            EXPECT_EQ(out.chainCount, c.chains);
            EXPECT_NEAR(out.chainLen, c.chainLen, 1e-9);
            EXPECT_NEAR(out.minAngleDeg, c.minAngle, 1e-9);
            EXPECT_EQ(out.droppedChainCount, c.dropped);
            EXPECT_NEAR(out.droppedLen, c.droppedLen, 1e-9);
            EXPECT_NEAR(out.maxChainLen, c.maxChainLen, 1e-9);
            double listed = 0.0;
            for (std::size_t i = 0; i < out.edges.size(); ++i) {
                const SharpEdge& e = out.edges[i];
                listed += e.length;
                EXPECT_LT(e.v0, e.v1);
                if (i > 0) {
                    const SharpEdge& prev = out.edges[i - 1];
                    EXPECT_TRUE(prev.v0 < e.v0 || (prev.v0 == e.v0 && prev.v1 < e.v1));
                }
            }
            EXPECT_NEAR(listed, c.chainLen, 1e-9);
        }
    }
}

// The convex test reads the face-record normals: records of an inward mesh
// that were not turned outward see the knife edge as concave.
TEST(SharpEdges, UnturnedInwardRecordsSeeNoKnifeEdge) {
    const IndexedMesh m = reversed(makeWedge(20.0, 10.0, 10.0, 4));
    std::vector<FaceRecord> records;
    ASSERT_TRUE(buildFaceRecords(m.vertices, m.faces, records).ok);
    SharpEdgesResult out;
    ASSERT_TRUE(findSharpEdges(m.vertices, m.faces, records, {}, out).ok);
    EXPECT_EQ(out.candidateEdgeCount, 0u);
}

TEST(SharpEdges, MinimumEdgeLengthAndMismatch) {
    const auto p = prepare(makeWedge(20.0, 10.0, 10.0, 4));
    SharpEdgeOptions o;
    o.sharpMinEdgeLen = 2.6;  // each knife edge is 2.5 long
    SharpEdgesResult out;
    ASSERT_TRUE(findSharpEdges(p->mesh.vertices, p->mesh.faces, p->records, o, out).ok);
    EXPECT_EQ(out.candidateEdgeCount, 0u);

    std::vector<FaceRecord> fewer = p->records;
    fewer.pop_back();
    out.chainCount = 3;
    const AnalysisResult r = findSharpEdges(p->mesh.vertices, p->mesh.faces, fewer, {}, out);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "triangles/faces size mismatch");
    EXPECT_EQ(out.chainCount, 0u);
}

}  // namespace
}  // namespace vantrel::test
