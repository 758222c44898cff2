/*
 * Checks splitVertexFans, which these tests expect to append one vertex copy for each extra fan of
 * triangles meeting at a vertex and to return how many copies it added. SharedMesh welds corners
 * by their exact coordinates through a map, so separate pieces touch only where their points
 * coincide. The fixtures build closed, touching and sheet-like meshes with it. A parameterized
 * test checks the count, the untouched old vertices and each corner's position, and a second test
 * checks which fan gets the copy and where it goes.
 */
#include "meshcore/resolver/vertex_fan_split.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <tuple>

#include "tests/support/test_meshes.h"

namespace vantrel {
namespace vertex_fan_split_test {

// Builds meshes whose pieces share a vertex wherever their positions coincide.
class SharedMesh {
public:
    // Returns the index of an earlier vertex with exactly equal coordinates, otherwise appends p
    // and records its index, so every repeated position maps to one vertex.
    std::uint32_t vertex(const Vec3& p) {
        const auto key = std::make_tuple(p.x, p.y, p.z);
        const auto found = index_.find(key);
        if (found != index_.end()) {
            return found->second;
        }
        const auto i = static_cast<std::uint32_t>(mesh_.vertices.size());
        mesh_.vertices.push_back(p);
        index_.emplace(key, i);
        return i;
    }
    void triangle(const Vec3& a, const Vec3& b, const Vec3& c) {
        mesh_.triangles.push_back({vertex(a), vertex(b), vertex(c)});
    }
    // The mesh's triangles in order, their corners joined to the points already here.
    void add(const IndexedMesh& m) {
        for (const Face& f : m.faces) {
            triangle(m.vertices[f[0]], m.vertices[f[1]], m.vertices[f[2]]);
        }
    }
    void tetrahedron(const Vec3& o, double s) { add(testmesh::cornerTetra(o, s)); }
    void box(const Vec3& lo, const Vec3& hi) { add(testmesh::box(lo, hi)); }
    // Appends a vertex that is not put in the index, so no triangle refers to it and vertex()
    // never reuses it; it returns the builder so calls can chain.
    SharedMesh& unused(const Vec3& p) {
        mesh_.vertices.push_back(p);
        return *this;
    }
    IndexedMesh32 mesh() const { return mesh_; }

private:
    IndexedMesh32 mesh_;
    std::map<std::tuple<double, double, double>, std::uint32_t> index_;
};

bool samePoint(const Vec3& a, const Vec3& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

IndexedMesh32 tetrahedron() {
    SharedMesh m;
    m.tetrahedron({0, 0, 0}, 1);
    return m.mesh();
}

// Two tetrahedra touching at their tips only, and an unused vertex after them.
IndexedMesh32 tetrahedraTouchingAtTip() {
    SharedMesh m;
    m.tetrahedron({0, 0, 0}, 1);
    // A negative size mirrors the tetrahedron through the origin, so the two pieces share only the
    // origin: 7 used vertices in all, as the order test asserts.
    m.tetrahedron({0, 0, 0}, -1);
    m.unused({9, 9, 9});
    return m.mesh();
}

IndexedMesh32 cubesSharingEdge() {
    SharedMesh m;
    m.box({0, 0, 0}, {1, 1, 1});
    // The second box starts at (1, 1, 0), so the two cubes share only the edge x = 1, y = 1;
    // contact along an edge is expected to add no vertex.
    m.box({1, 1, 0}, {2, 2, 1});
    return m.mesh();
}

IndexedMesh32 threeSheetsAtVertex() {
    SharedMesh m;
    // Each triangle meets the others only at the origin, so the origin carries three separate fans
    // and the two after the first need copies, giving 2 added.
    m.triangle({0, 0, 0}, {1, 0, 0}, {1, 1, 0});
    m.triangle({0, 0, 0}, {0, 1, 0}, {0, 1, 1});
    m.triangle({0, 0, 0}, {0, 0, 1}, {1, 0, 1});
    return m.mesh();
}

struct FanCase {
    std::string name;
    IndexedMesh32 mesh;
    std::uint64_t added;
};
// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const FanCase& c, std::ostream* os) {
    *os << c.name;
}

class VertexFanSplit : public ::testing::TestWithParam<FanCase> {};

TEST_P(VertexFanSplit, AddsOneVertexPerExtraFan) {
    const FanCase& c = GetParam();
    // The copy is split, and c.mesh stays as the reference it is compared against.
    IndexedMesh32 mesh = c.mesh;
    EXPECT_EQ(splitVertexFans(mesh), c.added);
    // ASSERT rather than EXPECT, so that the index loops below never run past the end of either
    // vector.
    ASSERT_EQ(mesh.vertices.size(), c.mesh.vertices.size() + c.added);
    ASSERT_EQ(mesh.triangles.size(), c.mesh.triangles.size());
    // Old vertices keep their place; every copy repeats the position of the
    // vertex its corners used before.
    for (std::size_t v = 0; v < c.mesh.vertices.size(); ++v) {
        EXPECT_TRUE(samePoint(mesh.vertices[v], c.mesh.vertices[v])) << "vertex " << v;
    }
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(samePoint(mesh.vertices[mesh.triangles[t][k]],
                                  c.mesh.vertices[c.mesh.triangles[t][k]]))
                << "triangle " << t << " corner " << k;
        }
    }
    if (c.added == 0) {
        // With no copies, every index must be exactly as before, not only the positions.
        EXPECT_EQ(mesh.triangles, c.mesh.triangles);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VertexFanSplit,
    ::testing::Values(FanCase{"empty", {}, 0}, FanCase{"closed_tetrahedron", tetrahedron(), 0},
                      FanCase{"tetrahedra_touching_at_tip", tetrahedraTouchingAtTip(), 1},
                      FanCase{"cubes_sharing_edge", cubesSharingEdge(), 0},
                      FanCase{"three_sheets_at_vertex", threeSheetsAtVertex(), 2}),
    [](const ::testing::TestParamInfo<FanCase>& info) { return info.param.name; });

TEST(VertexFanSplitOrder, LaterFanTakesCopyAppendedAfterAllVertices) {
    IndexedMesh32 mesh = tetrahedraTouchingAtTip();
    ASSERT_EQ(mesh.vertices.size(), 8u);  // 7 used, then the unused one
    ASSERT_EQ(splitVertexFans(mesh), 1u);
    // The first tetrahedron keeps the shared vertex 0, the second uses the copy.
    for (std::size_t t = 0; t < 4; ++t) {
        for (const std::uint32_t v : mesh.triangles[t]) {
            EXPECT_NE(v, 8u);
        }
    }
    int copyCorners = 0;
    // Triangles 4 to 7 are the second tetrahedron's, since SharedMesh appends pieces in order.
    for (std::size_t t = 4; t < 8; ++t) {
        for (const std::uint32_t v : mesh.triangles[t]) {
            EXPECT_NE(v, 0u);
            copyCorners += v == 8u;
        }
    }
    // Three of the second tetrahedron's faces meet at its tip, and its fourth face does not touch
    // it, so 3 corners use the copy.
    EXPECT_EQ(copyCorners, 3);
    EXPECT_EQ(mesh.vertices[7].x, 9.0);  // the unused vertex stayed where it was
}

}  // namespace vertex_fan_split_test
}  // namespace vantrel
