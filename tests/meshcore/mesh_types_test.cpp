/*
 * Pins meshDigest to known values and shows that it hashes raw bit patterns and order: -0.0, a
 * swap of two vertices, or a rotated face each change it. Also checks narrowing to IndexedMesh32,
 * which round-trips faces and digest for indices up to 4294967295 and refuses larger ones.
 */
#include "meshcore/mesh_types.h"

#include <gtest/gtest.h>

#include <utility>

namespace vantrel {
namespace {

IndexedMesh unitTriangle() {
    IndexedMesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.faces = {{0, 1, 2}};
    return m;
}

TEST(MeshDigest, KnownValues) {
    EXPECT_EQ(meshDigest({}, {}), 0xa31e272015f12c43ull);
    const IndexedMesh m = unitTriangle();
    EXPECT_EQ(meshDigest(m.vertices, m.faces), 0x0575e4978d8a1a22ull);
}

TEST(MeshDigest, HashesBitPatternsAndOrder) {
    IndexedMesh m = unitTriangle();
    const auto base = meshDigest(m.vertices, m.faces);
    IndexedMesh negZero = m;
    negZero.vertices[0].x = -0.0;
    EXPECT_NE(meshDigest(negZero.vertices, negZero.faces), base);
    IndexedMesh swapped = m;
    std::swap(swapped.vertices[1], swapped.vertices[2]);
    EXPECT_NE(meshDigest(swapped.vertices, swapped.faces), base);
    IndexedMesh rotated = m;
    // This is the same triangle with the same winding, only started at another corner, and the
    // digest still changes.
    rotated.faces[0] = {1, 2, 0};
    EXPECT_NE(meshDigest(rotated.vertices, rotated.faces), base);
}

TEST(IndexedMesh32Conversion, LimitsAndRoundTrip) {
    IndexedMesh m = unitTriangle();
    // 4294967295 is 2^32 - 1, the largest 32-bit index. It points past the three vertices, but the
    // conversion accepts it, since only the width is checked.
    m.faces.push_back({0, 1, 4294967295ull});
    IndexedMesh32 narrow;
    ASSERT_TRUE(toIndexedMesh32(m, narrow));
    const IndexedMesh back = fromIndexedMesh32(std::move(narrow));
    EXPECT_EQ(back.faces, m.faces);
    EXPECT_EQ(meshDigest(back.vertices, back.faces), meshDigest(m.vertices, m.faces));

    // 4294967296 is 2^32, one past the 32-bit range.
    m.faces.push_back({4294967296ull, 0, 1});
    IndexedMesh32 tooWide;
    EXPECT_FALSE(toIndexedMesh32(m, tooWide));

    IndexedMesh empty;
    IndexedMesh32 emptyOut;
    EXPECT_TRUE(toIndexedMesh32(empty, emptyOut));
}

}  // namespace
}  // namespace vantrel
