/*
 * Tests the JSON writers for Vec3 and Mat3 in two forms. The strict writers, writeVec3Json and
 * writeMat3Json, throw std::invalid_argument when any member is NaN or infinite. The OrNull
 * writers print null for just those members. Each writer must return the stream it was given. The
 * expected strings show up to 17 significant digits with no trailing zeros, so 1.0 prints as 1 and
 * 0.1 prints as 0.10000000000000001.
 */
#include "bundle/manifest/vector_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vantrel {
namespace {

TEST(VectorJson, FiniteMembersPrintAsNumbers) {
    std::ostringstream out;
    writeVec3OrNull(out, Vec3{1.0, -0.5, 0.1});
    // 0.1 has no exact double, so the digits show the stored value rather than the literal.
    EXPECT_EQ(out.str(), "[1,-0.5,0.10000000000000001]");
    std::ostringstream m;
    // A default-constructed Mat3 prints as the identity matrix.
    writeMat3OrNull(m, Mat3{});
    EXPECT_EQ(m.str(), "[[1,0,0],[0,1,0],[0,0,1]]");
}

TEST(VectorJson, NonFiniteMembersPrintAsNull) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::ostringstream out;
    // Each non-finite member becomes null on its own, and the other members of its row print as
    // usual.
    writeMat3OrNull(out, Mat3{Vec3{nan, 1.0, -0.5}, Vec3{0.0, inf, 0.0}, Vec3{0.0, 0.0, 1.0}});
    EXPECT_EQ(out.str(), "[[null,1,-0.5],[0,null,0],[0,0,1]]");
}

// These are named so the parameter tables below can use them.
const double kVecInf = std::numeric_limits<double>::infinity();
const double kVecNaN = std::numeric_limits<double>::quiet_NaN();

// One vector, what writeVec3Json prints (empty: it throws) and what
// writeVec3OrNull prints.
struct Vec3Case {
    Vec3 v;
    std::string strict;
    std::string orNull;
};

class Vec3Json : public testing::TestWithParam<Vec3Case> {};

// When strict is empty, the strict writer must throw both the exception type and the exact
// message. Otherwise it must print the expected text. The OrNull writer is checked on every case.
TEST_P(Vec3Json, StrictFormThrowsWhereTheManifestFormPrintsNull) {
    const Vec3Case& c = GetParam();
    std::ostringstream strict;
    if (c.strict.empty()) {
        try {
            writeVec3Json(strict, c.v);
            // This line runs only if the writer returned instead of throwing.
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "non-finite value cannot be serialized");
        }
    } else {
        // Comparing addresses checks that the writer returns the same stream it was passed, which
        // lets calls be chained.
        EXPECT_EQ(&writeVec3Json(strict, c.v), &strict);
        EXPECT_EQ(strict.str(), c.strict);
    }
    std::ostringstream orNull;
    EXPECT_EQ(&writeVec3OrNull(orNull, c.v), &orNull);
    EXPECT_EQ(orNull.str(), c.orNull);
}

// The cases cover zero, a negative zero that keeps its sign, exponent forms, the largest double
// and the smallest denormal, and one non-finite value in each position.
INSTANTIATE_TEST_SUITE_P(
    VectorJson, Vec3Json,
    testing::Values(
        Vec3Case{{0.0, 0.0, 0.0}, "[0,0,0]", "[0,0,0]"},
        Vec3Case{{1.0, -0.5, 0.1}, "[1,-0.5,0.10000000000000001]", "[1,-0.5,0.10000000000000001]"},
        Vec3Case{{-0.0, 1e-05, 2.5e20},
                 "[-0,1.0000000000000001e-05,2.5e+20]",
                 "[-0,1.0000000000000001e-05,2.5e+20]"},
        Vec3Case{{std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                  -std::numeric_limits<double>::max()},
                 "[1.7976931348623157e+308,4.9406564584124654e-324,-1.7976931348623157e+308]",
                 "[1.7976931348623157e+308,4.9406564584124654e-324,-1.7976931348623157e+308]"},
        Vec3Case{{kVecNaN, 0.0, 0.0}, "", "[null,0,0]"},
        Vec3Case{{0.0, kVecInf, 0.0}, "", "[0,null,0]"},
        Vec3Case{{0.0, 0.0, -kVecInf}, "", "[0,0,null]"}));

struct Mat3Case {
    Mat3 m;
    std::string strict;  // empty: writeMat3Json throws
    std::string orNull;
};

class Mat3Json : public testing::TestWithParam<Mat3Case> {};

TEST_P(Mat3Json, RowsInOrderEachAsTheVectorWriterPrintsIt) {
    const Mat3Case& c = GetParam();
    std::ostringstream strict;
    if (c.strict.empty()) {
        // EXPECT_THROW checks only the exception type. The message is checked in the Vec3 test.
        EXPECT_THROW(writeMat3Json(strict, c.m), std::invalid_argument);
    } else {
        EXPECT_EQ(&writeMat3Json(strict, c.m), &strict);
        EXPECT_EQ(strict.str(), c.strict);
    }
    std::ostringstream orNull;
    writeMat3OrNull(orNull, c.m);
    EXPECT_EQ(orNull.str(), c.orNull);
}

INSTANTIATE_TEST_SUITE_P(
    VectorJson, Mat3Json,
    testing::Values(Mat3Case{Mat3{}, "[[1,0,0],[0,1,0],[0,0,1]]", "[[1,0,0],[0,1,0],[0,0,1]]"},
                    Mat3Case{Mat3{Vec3{0.1, 2.0, 3.0}, Vec3{4.0, -5.0, 6.0}, Vec3{7.0, 8.0, 0.5}},
                             "[[0.10000000000000001,2,3],[4,-5,6],[7,8,0.5]]",
                             "[[0.10000000000000001,2,3],[4,-5,6],[7,8,0.5]]"},
                    // A non-finite value in the last row only: the strict form still throws.
                    Mat3Case{
                        Mat3{Vec3{1.0, 0.0, 0.0}, Vec3{0.0, 1.0, 0.0}, Vec3{0.0, 0.0, kVecNaN}}, "",
                        "[[1,0,0],[0,1,0],[0,0,null]]"}));

}  // namespace
}  // namespace vantrel
