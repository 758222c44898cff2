#include "bundle/manifest/vector_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

namespace vantrel {
namespace {

TEST(VectorJson, FiniteMembersPrintAsNumbers) {
    std::ostringstream out;
    writeVec3OrNullJson(out, Vec3{1.0, -0.5, 0.1});
    EXPECT_EQ(out.str(), "[1,-0.5,0.10000000000000001]");
    std::ostringstream m;
    writeMat3OrNullJson(m, Mat3{});
    EXPECT_EQ(m.str(), "[[1,0,0],[0,1,0],[0,0,1]]");
}

TEST(VectorJson, NonFiniteMembersPrintAsNull) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::ostringstream out;
    writeMat3OrNullJson(out, Mat3{Vec3{nan, 1.0, -0.5}, Vec3{0.0, inf, 0.0}, Vec3{0.0, 0.0, 1.0}});
    EXPECT_EQ(out.str(), "[[null,1,-0.5],[0,null,0],[0,0,1]]");
}

}  // namespace
}  // namespace vantrel
