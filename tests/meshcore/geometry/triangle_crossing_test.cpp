// The crossing refinement of self-intersection collection, on hand-made pairs
// and against exact constructions on random grid-aligned pairs.
#include "meshcore/geometry/triangle_crossing.h"

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/intersections.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "meshcore/geometry/self_intersections.h"
#include "meshcore/geometry/triangle_pair.h"
#include "tests/support/mesh_transforms.h"

namespace vantrel {
namespace {

using Tri = std::array<Vec3, 3>;

struct CrossingCase {
    const char* name;
    Tri a;
    Tri b;
    bool cross;
};

class TriangleCrossing : public ::testing::TestWithParam<CrossingCase> {};

TEST_P(TriangleCrossing, EitherOrderAndWinding) {
    const CrossingCase& c = GetParam();
    const Tri ra{c.a[0], c.a[2], c.a[1]};
    const Tri rb{c.b[1], c.b[0], c.b[2]};
    for (const auto& [a, b] :
         {std::pair{c.a, c.b}, std::pair{c.b, c.a}, std::pair{ra, rb}, std::pair{rb, c.a}}) {
        EXPECT_EQ(trianglesCrossAlongSegment(a, b), c.cross);
    }
}

// A lies in z = 0 over x in [0, 10], y in [0, 10] below the diagonal y = x.
constexpr Tri kFloor{Vec3{0, 0, 0}, Vec3{10, 0, 0}, Vec3{10, 10, 0}};

const CrossingCase kCrossingCases[] = {
    // B stands in y = 5 and its span on the line y = 5, z = 0 runs from x = 5
    // to 10, exactly A's own span there: every end lies on an edge of both.
    {"spansEndOnEachOthersEdges", kFloor, {Vec3{5, 5, -5}, Vec3{15, 5, -5}, Vec3{5, 5, 5}}, true},
    {"crossThroughInteriors", kFloor, {Vec3{4, 2, -3}, Vec3{9, 2, -3}, Vec3{6, 2, 4}}, true},
    // B's span on y = 5 is x in [0, 5]: it meets A's span [5, 10] in one point.
    {"spansMeetInAPoint", kFloor, {Vec3{0, 5, -5}, Vec3{5, 5, -5}, Vec3{5, 5, 5}}, false},
    {"spansApart", kFloor, {Vec3{-4, 5, -5}, Vec3{2, 5, -5}, Vec3{2, 5, 5}}, false},
    // B's lowest edge lies in A: B does not reach below A's plane.
    {"edgeRestingInTheFace", kFloor, {Vec3{4, 2, 0}, Vec3{9, 2, 0}, Vec3{6, 2, 4}}, false},
    {"cornerRestingInTheFace", kFloor, {Vec3{6, 2, 0}, Vec3{4, 1, 4}, Vec3{9, 3, 4}}, false},
    {"faceOnFace", kFloor, {Vec3{2, 1, 0}, Vec3{8, 1, 0}, Vec3{8, 6, 0}}, false},
    // Perpendicular faces meeting along their common edge.
    {"sharedEdgeFolded", kFloor, {Vec3{0, 0, 0}, Vec3{10, 0, 0}, Vec3{5, 0, 5}}, false},
    // A shared corner, B reaching through A's interior from it.
    {"throughFromASharedCorner", kFloor, {Vec3{0, 0, 0}, Vec3{10, 5, -5}, Vec3{10, 5, 5}}, true},
    // B barely dips below A's plane, within the coplanarity tolerance.
    {"dipWithinTolerance", kFloor, {Vec3{4, 2, -1e-15}, Vec3{9, 2, -1e-15}, Vec3{6, 2, 4}}, false},
};

INSTANTIATE_TEST_SUITE_P(Pairs, TriangleCrossing, ::testing::ValuesIn(kCrossingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Exact reference: the interiors cross along a segment when each triangle has
// corners strictly on both sides of the other's plane and the two meet in a
// segment of positive length.
using Exact = CGAL::Exact_predicates_exact_constructions_kernel;

Exact::Triangle_3 exactTriangle(const Tri& t) {
    const auto p = [](const Vec3& v) { return Exact::Point_3(v.x, v.y, v.z); };
    return {p(t[0]), p(t[1]), p(t[2])};
}

bool strictlyOnBothSides(const Exact::Triangle_3& t, const Exact::Triangle_3& plane) {
    bool pos = false;
    bool neg = false;
    for (int i = 0; i < 3; ++i) {
        const CGAL::Orientation o = CGAL::orientation(plane[0], plane[1], plane[2], t[i]);
        pos = pos || o == CGAL::POSITIVE;
        neg = neg || o == CGAL::NEGATIVE;
    }
    return pos && neg;
}

bool exactlyCrossAlongSegment(const Tri& a, const Tri& b) {
    const Exact::Triangle_3 ta = exactTriangle(a);
    const Exact::Triangle_3 tb = exactTriangle(b);
    if (!strictlyOnBothSides(ta, tb) || !strictlyOnBothSides(tb, ta)) {
        return false;
    }
    const auto meet = CGAL::intersection(ta, tb);
    if (!meet) {
        return false;
    }
    const Exact::Segment_3* segment = boost::get<Exact::Segment_3>(&*meet);
    return segment != nullptr && segment->source() != segment->target();
}

// Two faces over small integer corners, coincident corners welded into one
// index as the reader does, run through the collection.
TEST(TriangleCrossingExact, RandomGridPairsAgreeWithExactConstructions) {
    std::mt19937_64 rng(28);
    std::uniform_int_distribution<int> coordinate(-2, 2);
    int settledCrossings = 0;
    int touchingAmbiguous = 0;
    for (int sample = 0; sample < 40000; ++sample) {
        std::array<Vec3, 6> corners;
        for (Vec3& p : corners) {
            p = {double(coordinate(rng)), double(coordinate(rng)), double(coordinate(rng))};
        }
        IndexedMesh raw;
        raw.vertices.assign(corners.begin(), corners.end());
        raw.faces = {{0, 1, 2}, {3, 4, 5}};
        const IndexedMesh m = testmesh::weldedByPosition(raw);
        SelfIntersectionReport report;
        if (!collectSelfIntersections(m.vertices, m.faces, 10, report).ok) {
            continue;  // a degenerate face
        }
        const Tri a{corners[0], corners[1], corners[2]};
        const Tri b{corners[3], corners[4], corners[5]};
        std::uint32_t inspections = 0;
        bool exceeded = false;
        const std::vector<TriangleBox> boxes = {triangleBounds(a[0], a[1], a[2]),
                                                triangleBounds(b[0], b[1], b[2])};
        const TrianglePairContext context{m.vertices, m.faces, boxes};
        const TrianglePairClass plain =
            *classifyTrianglePair(context, 0, 1, true, inspections, exceeded);
        std::ostringstream where;
        where << "sample " << sample << ":";
        for (const Vec3& p : corners) {
            where << " (" << p.x << ", " << p.y << ", " << p.z << ")";
        }
        if (plain != TrianglePairClass::ambiguous) {
            // Settled by the pair tests, whose answers are checked elsewhere;
            // the collection keeps them.
            EXPECT_EQ(report.totalPairCount, plain == TrianglePairClass::intersecting ? 1u : 0u)
                << where.str();
            EXPECT_EQ(report.ambiguousPairCountLowerBound, 0u) << where.str();
            continue;
        }
        if (exactlyCrossAlongSegment(a, b)) {
            ++settledCrossings;
            EXPECT_EQ(report.totalPairCount, 1u) << where.str();
            EXPECT_EQ(report.ambiguousPairCountLowerBound, 0u) << where.str();
        } else {
            ++touchingAmbiguous;
            EXPECT_EQ(report.totalPairCount, 0u) << where.str();
            EXPECT_EQ(report.ambiguousPairCountLowerBound, 1u) << where.str();
        }
    }
    // The draw holds both kinds the refinement must tell apart.
    EXPECT_GT(settledCrossings, 50);
    EXPECT_GT(touchingAmbiguous, 50);
}

}  // namespace
}  // namespace vantrel
